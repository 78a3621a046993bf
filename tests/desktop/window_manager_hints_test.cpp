// The window manager's reading of ICCCM and Motif hints into a managed record, its Motif system-menu
// items, and the Program Starter's Clients menu built from description files.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ini.h"
#include "managed_windows.h"
#include "private_ini.h"
#include "program_starter.h"
#include "shell_windows.h"
#include "temp_dir.h"

namespace {

// A record as it stands before any property has been read. Menu functions that are not recognised
// get their command numbers from 0x4023 upwards.
ManagedWindow Record(uint32_t flags = 0) {
  ManagedWindow record{};
  record.flags = flags;
  record.nextUnknownCommand = 0x4023;
  record.wmState = kNoWmState;
  record.useProgramPosition = true;
  return record;
}

// ---- Motif hints

TEST(MotifHints, FunctionsAllExceptCloseOnANormalWindow) {
  ManagedWindow record = Record();
  // Word 0 says which words count; 1 stands for the functions in word 1. There bit 0 means all
  // functions except those listed, so 0x21 takes close (0x20) from the full set 0x3E and leaves
  // 0x1E.
  const uint32_t hints[4] = {1, 0x21, 0, 0};
  ComputeMotifHints(&record, hints, 4, false);
  EXPECT_EQ(record.functions, 0x1Eu);
  // Without the close function the frame's system menu loses Close.
  HWND window = CreateWindowA("STATIC", "", WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 100, 100, nullptr, nullptr,
                              GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  HostWindow frame{};
  frame.window = window;
  SetupFrameMenu(&record, &frame);
  HMENU menu = GetSystemMenu(window, FALSE);
  // GetMenuState answers -1 for an item that does not exist. Move is looked up as well, to show
  // that the menu itself is there.
  EXPECT_EQ(GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND), static_cast<UINT>(-1));
  EXPECT_NE(GetMenuState(menu, SC_MOVE, MF_BYCOMMAND), static_cast<UINT>(-1));
  DestroyWindow(window);
}

TEST(MotifHints, DefaultsAndDecorationRules) {
  ManagedWindow normal = Record(), transient = Record(kManagedTransient), popup = Record(kManagedOverrideRedirect);
  ComputeMotifHints(&normal, nullptr, 0, false);
  ComputeMotifHints(&transient, nullptr, 0, false);
  ComputeMotifHints(&popup, nullptr, 0, false);
  // A normal window gets every decoration and function. A transient one lacks minimise and
  // maximise in both sets: 0x7E less 0x60 is 0x1E, and 0x3E less 0x18 is 0x26. An
  // override-redirect window gets none.
  EXPECT_EQ(normal.decorations, 0x7Eu);
  EXPECT_EQ(normal.functions, 0x3Eu);
  EXPECT_EQ(transient.decorations, 0x1Eu);
  EXPECT_EQ(transient.functions, 0x26u);
  EXPECT_EQ(popup.decorations | popup.functions, 0u);
  EXPECT_EQ(FrameStyleOf(&popup), static_cast<DWORD>(WS_POPUP));
  // A menu decoration brings the title; resize handles bring the border.
  ManagedWindow menuOnly = Record();
  // Flag 2 makes word 2, the decorations, count. Three words are enough here, as the input mode in
  // word 3 is not announced.
  const uint32_t decorations[3] = {2, 0, kDecorMenu | kDecorResizeH};
  ComputeMotifHints(&menuOnly, decorations, 3, false);
  EXPECT_EQ(menuOnly.decorations, kDecorMenu | kDecorTitle | kDecorResizeH | kDecorBorder);
  // Functions that are gone take their buttons and handles along.
  ManagedWindow noResize = Record();
  // Decorations are not given, so the defaults apply first and then lose what the missing resize,
  // minimise and maximise functions would have served.
  const uint32_t functions[2] = {1, kFuncMove | kFuncClose};
  ComputeMotifHints(&noResize, functions, 2, false);
  EXPECT_EQ(noResize.decorations & (kDecorResizeH | kDecorMinimize | kDecorMaximize), 0u);
  // A full-modal request is refused while another full-modal window is active.
  ManagedWindow modal = Record();
  // Flag 4 makes word 3, the input mode, count. The last argument of the call tells whether
  // another full-modal window is active; if so the mode falls back to 0.
  const uint32_t input[4] = {4, 0, 0, 2};
  ComputeMotifHints(&modal, input, 4, true);
  EXPECT_EQ(modal.inputMode, 0u);
  ComputeMotifHints(&modal, input, 4, false);
  EXPECT_EQ(modal.inputMode, 2u);
}

// ---- Colormap windows

// f.next_cmap and f.prev_cmap through a list of three: index -1 is the window's own colormap, skipped when
// the window is listed itself.
TEST(ColormapWindows, StepsWrapAroundTheList) {
  struct Case {
    int current, step;
    bool selfListed;
    int expected;
  };
  // With the window unlisted the ring is -1, 0, 1, 2, so a step on from 2 gives -1. With it listed
  // the ring is 0, 1, 2 and the same step gives 0. A start at -1 steps back to 2 in both.
  const Case cases[] = {
      {1, 0, false, 1},   {0, 1, true, 1},    {2, 1, true, 0},   {2, 1, false, -1}, {-1, 1, false, 0},
      {0, -1, true, 2},   {0, -1, false, -1}, {-1, -1, true, 2}, {-1, -1, false, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NextColormapIndex(c.current, c.step, 3, c.selfListed), c.expected)
        << c.current << " by " << c.step << (c.selfListed ? " (listed)" : "");
  EXPECT_EQ(NextColormapIndex(-1, 1, 0, false), -1) << "an empty list keeps the window's own";
}

// ---- Motif menus

struct MenuItem {
  std::string text;
  UINT command;
  bool grayed;
};

// Reads a menu back by position, so that the order of the items is checked along with their text,
// command and state.
std::vector<MenuItem> Items(HMENU menu) {
  std::vector<MenuItem> items;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    char text[80] = "";
    GetMenuStringA(menu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
    UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
    items.push_back({text, GetMenuItemID(menu, i), (state & MF_GRAYED) != 0});
  }
  return items;
}

TEST(MotifMenu, ItemsFromTheMenuText) {
  WindowManagerAtoms[kAtomWmDeleteWindow] = 301;
  WindowManagerAtoms[kAtomWmTakeFocus] = 302;
  WindowManagerAtoms[kAtomWmSaveYourself] = 303;
  ManagedWindow record = Record();
  // Only the delete message counts as listed by the window, so 301 is enabled below and 302 is
  // grayed.
  record.motifMessages = kProtocolDelete;
  const std::string text =
      "\"Restore\" _R f.normalize\n"
      "Mystery f.unheard_of\n"
      "Another f.no_such_thing\n"
      "Close f.send_msg 301\n"
      "Focus f.send_msg 302\n"
      "Sep f.separator\n"
      "Minimise f.minimize\n";
  HMENU menu = CreatePopupMenu();
  ParseMotifMenu(&record, text.data(), static_cast<uint32_t>(text.size()), true, menu);
  std::vector<MenuItem> items = Items(menu);
  // Seven lines give six items, as the separator adds none to the count; Minimise therefore
  // follows Focus directly.
  ASSERT_EQ(items.size(), 6u);
  // The mnemonic _R becomes the ampersand before the first R of the label.
  EXPECT_EQ(items[0].text, "&Restore");
  EXPECT_EQ(items[0].command, static_cast<UINT>(SC_RESTORE));
  // Lines with unknown functions are kept as grayed items, and each takes the next number from
  // nextUnknownCommand, so that no two share a command.
  EXPECT_EQ(items[1].command, 0x4023u);
  EXPECT_TRUE(items[1].grayed);
  EXPECT_EQ(items[2].command, 0x4024u);
  // f.send_msg: a message the window listed in _MOTIF_WM_MESSAGES is enabled, another is grayed.
  EXPECT_EQ(items[3].command, 0x401Fu);
  EXPECT_FALSE(items[3].grayed);
  EXPECT_TRUE(items[4].grayed);
  EXPECT_EQ(items[5].command, static_cast<UINT>(SC_MINIMIZE));
  EXPECT_EQ(record.menuFunctions, kFuncMinimize);
  DestroyMenu(menu);
  // A transient window gets no minimise item.
  ManagedWindow transient = Record(kManagedTransient);
  menu = CreatePopupMenu();
  ParseMotifMenu(&transient, text.data(), static_cast<uint32_t>(text.size()), true, menu);
  // The six items of before less Minimise.
  EXPECT_EQ(Items(menu).size(), 5u);
  DestroyMenu(menu);
  // Read false only marks the frame for rebuilding.
  ManagedWindow marked = Record();
  // No menu is needed for this call, since the text is not turned into items.
  ParseMotifMenu(&marked, text.data(), static_cast<uint32_t>(text.size()), false, nullptr);
  EXPECT_TRUE(marked.flags & kManagedRebuildFrame);
}

// ---- Size hints

// WM_NORMAL_HINTS words: flags, x, y, width, height, min w/h, max w/h, inc w/h, aspects (4), base w/h, gravity.
std::vector<uint32_t> NormalHints(uint32_t flags) { std::vector<uint32_t> w(18, 0); w[0] = flags; return w; }
// Flag bits of word 0. They announce words 5 and 6, 7 and 8, 9 and 10, and 15 and 16, in that
// order.
constexpr uint32_t kPMinSize = 0x10, kPMaxSize = 0x20, kPResizeInc = 0x40, kPBaseSize = 0x100;

// Runs the property words through BuildSizeHints for a window at 10, 20 on a fresh record. The
// plain popup style keeps caption and sizing border out of the sums.
SizeHints Build(const std::vector<uint32_t>& words, int width = 300, int height = 200) {
  ManagedWindow record = Record();
  record.frameStyle = WS_POPUP;
  BuildSizeHints(&record, true, 10, 20, width, height, words.data(), static_cast<uint32_t>(words.size()), 1280, 1024,
                 false);
  return record.sizeHints;
}

TEST(SizeHints, IncrementsFromTheBase) {
  SizeHints hints{};
  hints.minWidth = hints.minHeight = 1;
  hints.maxWidth = hints.maxHeight = 30000;
  hints.baseWidth = hints.baseHeight = 3;
  hints.widthInc = hints.heightInc = 10;
  // Below the base a value rounds up toward it; above, down to a step; the minimum holds.
  struct { int in, out; } cases[] = {{103, 103}, {108, 103}, {113, 113}, {250, 243}, {2, 3}};
  // Widths are base plus whole steps: 108 falls to 3 + 10 * 10 = 103 and 250 to 3 + 24 * 10 = 243,
  // while 2 lies below the base and becomes 3.
  for (auto c : cases) {
    int width = c.in, height = 150;
    ApplySizeHints(&hints, &width, &height);
    EXPECT_EQ(width, c.out) << "width " << c.in;
  }
  // The minimum wins over the steps: 50 would give 43, and the result is 120 itself although 113
  // and 123 are the nearest steps.
  hints.minWidth = 120;
  int width = 50, height = 150;
  ApplySizeHints(&hints, &width, &height);
  EXPECT_EQ(width, 120);
}

TEST(SizeHints, TheFramesMinimumIsRaisedToAStep) {
  std::vector<uint32_t> words = NormalHints(kPResizeInc | kPBaseSize);
  words[9] = 7, words[10] = 7, words[15] = 3, words[16] = 3;
  SizeHints hints = Build(words);
  EXPECT_GE(hints.minWidth, GetSystemMetrics(SM_CXMINTRACK));
  // The system's smallest frame width is raised to a multiple of the increment; a width of 120,
  // say, would become 126.
  EXPECT_EQ(hints.minWidth % 7, 0);
  EXPECT_EQ(hints.widthInc, 7);
  EXPECT_EQ(hints.baseWidth, 3);
}

TEST(SizeHints, MinimumAboveTheCurrentSizeStaysAtIt) {
  std::vector<uint32_t> words = NormalHints(kPMinSize);
  // The window is 300 by 200, so a minimum of 500 by 400 would not fit its present size and is
  // brought down to it.
  words[5] = 500, words[6] = 400;
  SizeHints hints = Build(words, 300, 200);
  EXPECT_EQ(hints.minWidth, 300);
  EXPECT_EQ(hints.minHeight, 200);
}

TEST(SizeHints, BadValuesNeverReachADivisionNorMakeHugeFrames) {
  // Increments are announced but words 9 and 10 stay 0. They have to become 1, because
  // ApplySizeHints works in steps of them.
  std::vector<uint32_t> words = NormalHints(kPResizeInc | kPMaxSize);
  words[7] = 50000, words[8] = 50000;  // maximum beyond what a frame can be
  SizeHints hints = Build(words);
  EXPECT_EQ(hints.widthInc, 1);
  EXPECT_EQ(hints.heightInc, 1);
  EXPECT_EQ(hints.maxWidth, 30000);
  int width = 40000, height = 40000;
  // Both sizes lie above the limit of 30000 that replaced the 50000 asked for, so they are cut to
  // it.
  ApplySizeHints(&hints, &width, &height);
  EXPECT_EQ(width, 30000);
  EXPECT_EQ(height, 30000);
  // A property too short to be WM_NORMAL_HINTS is ignored.
  std::vector<uint32_t> shortOne = {kPMinSize, 0, 0, 0, 0, 250, 250};
  SizeHints ignored = Build(shortOne);
  // Seven words are too few, so the 250 in word 5 must not come through, although its flag is set.
  EXPECT_LT(ignored.minWidth, 250);
  // The old 15-word form gives its position.
  std::vector<uint32_t> old(15, 0);
  // Flag word 0 is left at zero: the position is taken from words 1 and 2 all the same, in place
  // of the 10, 20 that Build passes.
  old[1] = 70, old[2] = 80;
  SizeHints placed = Build(old);
  EXPECT_EQ(placed.x, 70);
  EXPECT_EQ(placed.y, 80);
}

// ---- Program Starter

std::string Field(int index, const std::string& text) {
  std::string out;
  out += static_cast<char>(text.size() & 0xFF);
  out += static_cast<char>(text.size() >> 8);
  const char* key = ProgramStarterKeys[index];
  for (size_t i = 0; i < text.size(); ++i) out += static_cast<char>(text[i] ^ key[i % std::strlen(key)]);
  return out;
}

// Puts together a description file. The version is stored low byte first, so 1040 is 10 04 in hex.
// From 1040 on a title field and eight more bytes follow the four fields that older files have.
std::string LapFile(int version, const std::string& title) {
  std::string bytes = {4, 0, static_cast<char>(version & 0xFF), static_cast<char>(version >> 8), 0, 0, 0, 0, 4, 0};
  bytes += Field(0, "host") + Field(1, "user") + Field(2, "xterm -ls") + std::string(1, '\0') + Field(3, "login");
  if (version >= 1040) bytes += Field(4, title) + std::string(8, '\0');
  return bytes;
}

class ProgramStarterMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    ClientsPopupMenu = CreatePopupMenu();
    char section[64], key[64];
    // Section and key names come from the string resources; the entry made with them points the
    // menu at the temporary folder.
    MyLoadString(10792, section, sizeof section);
    MyLoadString(10797, key, sizeof key);
    WritePrivateProfileStringA(section, key, dir_.path().c_str(), IniFileName);
  }
  void TearDown() override {
    DestroyMenu(ClientsPopupMenu);
    ClientsPopupMenu = nullptr;
  }
  // No test names this member; it is there for what its construction and destruction do around
  // each test. Members are destroyed after TearDown has run.
  PrivateIniFile ini_;
  TempDir dir_;
};

TEST_F(ProgramStarterMenu, TitlesNamesGapsAndTheLimit) {
  dir_.Write("MyHost.lap", LapFile(1039, ""));
  dir_.Write("titled.lap", LapFile(1040, "Remote xterm"));
  dir_.Write("empty.lap", LapFile(1040, ""));
  // The length is given because the text contains zero bytes, at which a plain string literal
  // would end.
  dir_.Write("broken.lap", std::string("\5\0\0\0", 4));
  for (int i = 0; i < 30; ++i) dir_.Write("f" + std::to_string(i) + ".lap", LapFile(1039, ""));
  int items = BuildProgramStarterMenu();
  std::vector<MenuItem> menu = Items(ClientsPopupMenu);
  ASSERT_EQ(static_cast<int>(menu.size()), items);
  EXPECT_EQ(menu.back().text, "&Run...");
  EXPECT_EQ(menu.back().command, 0x1060u);
  // 34 files fill the 32 slots (which ones is the folder listing's order); each listed file has the command of
  // its slot, and the empty title keeps its slot without an item.
  auto itemOf = [&](int slot) -> const MenuItem* {
    // Commands of neighbouring slots lie 16 apart: slot 0 has 0x1200 and slot 31 has 0x13F0.
    for (const MenuItem& item : menu)
      if (item.command == 0x1200u + 16 * slot) return &item;
    return nullptr;
  };
  // Starts at 1 for the Run item. The total is 33, or 32 if empty.lap is among the listed files.
  int expectedItems = 1;
  for (int slot = 0; slot < 32; ++slot) {
    std::string file = ProgramStarterFileName(slot);
    ASSERT_FALSE(file.empty()) << "slot " << slot;
    const MenuItem* item = itemOf(slot);
    if (file == "empty.lap") {
      EXPECT_EQ(item, nullptr);
      continue;
    }
    ++expectedItems;
    ASSERT_NE(item, nullptr) << file;
    // Without a title, MyHost.lap is shown in lower case and the others by their name less the
    // four characters of the extension. That holds for broken.lap too: it cannot be read, yet
    // keeps its item.
    std::string expected = file == "MyHost.lap" ? "myhost" : file == "titled.lap" ? "Remote xterm" : file.substr(0, file.size() - 4);
    EXPECT_EQ(item->text, expected);
  }
  EXPECT_EQ(items, expectedItems);
  std::string fields[kProgramStarterFields];
  EXPECT_EQ(ReadProgramStarterFile(dir_.File("titled.lap").c_str(), fields), 1040);
  EXPECT_EQ(fields[2], "xterm -ls");
  EXPECT_EQ(ReadProgramStarterFile(dir_.File("broken.lap").c_str(), fields), 0);
  // Slots run from 0 to 31; one past the end gives an empty name rather than a null pointer.
  EXPECT_STREQ(ProgramStarterFileName(32), "");
}

TEST_F(ProgramStarterMenu, NoFolderGivesOnlyRun) {
  // A null value deletes the entry that SetUp wrote, so no folder is configured.
  WritePrivateProfileStringA("ProgramStarter", "ProgramStarterPrivateDir", nullptr, IniFileName);
  EXPECT_EQ(BuildProgramStarterMenu(), 1);
  EXPECT_EQ(Items(ClientsPopupMenu)[0].command, 0x1060u);
}

}  // namespace
