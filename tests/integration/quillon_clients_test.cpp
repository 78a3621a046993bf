// Stock X clients (xwininfo, xlsatoms, xprop, xlsfonts, xset, xmodmap, xdpyinfo) and real Windows input (xdotool on
// Wine's display) against quillon32.exe under Wine, checked against the screen, the predefined atoms, the keyboard
// map and the runtime folder's font files and INI.
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "quillon_server.h"

namespace {

using quillon_test::Lines;
using quillon_test::ReadAll;
using quillon_test::Trim;

using quillon_test::ClientRun;

constexpr const char* kPredefinedAtoms[] = {
    "PRIMARY",          "SECONDARY",      "ARC",
    "ATOM",             "BITMAP",         "CARDINAL",
    "COLORMAP",         "CURSOR",         "CUT_BUFFER0",
    "CUT_BUFFER1",      "CUT_BUFFER2",    "CUT_BUFFER3",
    "CUT_BUFFER4",      "CUT_BUFFER5",    "CUT_BUFFER6",
    "CUT_BUFFER7",      "DRAWABLE",       "FONT",
    "INTEGER",          "PIXMAP",         "POINT",
    "RECTANGLE",        "RESOURCE_MANAGER", "RGB_COLOR_MAP",
    "RGB_BEST_MAP",     "RGB_BLUE_MAP",   "RGB_DEFAULT_MAP",
    "RGB_GRAY_MAP",     "RGB_GREEN_MAP",  "RGB_RED_MAP",
    "STRING",           "VISUALID",       "WINDOW",
    "WM_COMMAND",       "WM_HINTS",       "WM_CLIENT_MACHINE",
    "WM_ICON_NAME",     "WM_ICON_SIZE",   "WM_NAME",
    "WM_NORMAL_HINTS",  "WM_SIZE_HINTS",  "WM_ZOOM_HINTS",
    "MIN_SPACE",        "NORM_SPACE",     "MAX_SPACE",
    "END_SPACE",        "SUPERSCRIPT_X",  "SUPERSCRIPT_Y",
    "SUBSCRIPT_X",      "SUBSCRIPT_Y",    "UNDERLINE_POSITION",
    "UNDERLINE_THICKNESS", "STRIKEOUT_ASCENT", "STRIKEOUT_DESCENT",
    "ITALIC_ANGLE",     "X_HEIGHT",       "QUAD_WIDTH",
    "WEIGHT",           "POINT_SIZE",     "RESOLUTION",
    "COPYRIGHT",        "NOTICE",         "FONT_NAME",
    "FAMILY_NAME",      "FULL_NAME",      "CAP_HEIGHT",
    "WM_CLASS",         "WM_TRANSIENT_FOR",
};
static_assert(sizeof kPredefinedAtoms / sizeof kPredefinedAtoms[0] == 68, "68 predefined atoms");

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// X font-name wildcards: '*' any run, '?' one character; case does not matter.
bool MatchesPattern(const std::string& name, const std::string& pattern) {
  size_t n = 0, p = 0, starP = std::string::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || std::tolower(pattern[p]) == std::tolower(name[n]))) {
      ++n, ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++, starN = n;
    } else if (starP != std::string::npos) {
      p = starP + 1, n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The font directory as the test reads it: fonts.dir (name -> file) and fonts.ali (alias -> name).
struct FontDirectory {
  std::map<std::string, std::string> files;    // lower-case font name -> file name
  std::map<std::string, std::string> aliases;  // lower-case alias -> lower-case target

  bool Load(const std::string& dir) {
    std::vector<std::string> dirLines = Lines(ReadAll(dir + "/fonts.dir"));
    if (dirLines.empty()) return false;
    for (size_t i = 1; i < dirLines.size(); ++i) {
      std::string line = Trim(dirLines[i]);
      size_t space = line.find_first_of(" \t");
      if (space != std::string::npos) files[Lower(Trim(line.substr(space)))] = line.substr(0, space);
    }
    for (const std::string& raw : Lines(ReadAll(dir + "/fonts.ali"))) {
      std::string line = Trim(raw);
      if (line.empty() || line[0] == '!' || line == "FILE_NAMES_ALIASES") continue;
      size_t space = line.find_first_of(" \t");
      if (space == std::string::npos) continue;
      std::string target = Trim(line.substr(space));
      if (target.size() >= 2 && target.front() == '"' && target.back() == '"') target = target.substr(1, target.size() - 2);
      aliases[Lower(line.substr(0, space))] = Lower(target);
    }
    return !files.empty();
  }

  std::set<std::string> NamesMatching(const std::string& pattern) const {
    std::set<std::string> names;
    for (const auto& entry : files)
      if (MatchesPattern(entry.first, pattern)) names.insert(entry.first);
    for (const auto& entry : aliases)
      if (MatchesPattern(entry.first, pattern)) names.insert(entry.first);
    return names;
  }

  // The file behind a name, through a few levels of aliases; empty when there is none.
  std::string FileOf(std::string name) const {
    name = Lower(name);
    for (int depth = 0; depth < 8; ++depth) {
      auto file = files.find(name);
      if (file != files.end()) return file->second;
      auto alias = aliases.find(name);
      if (alias == aliases.end()) return "";
      name = alias->second;
    }
    return "";
  }

};

// The font ascent and descent of a PCF file's accelerator table (the BDF one when present).
bool ReadPcfAscentDescent(const std::string& path, int* ascent, int* descent) {
  std::string data = ReadAll(path);
  auto le32 = [&](size_t at) -> uint32_t {
    const auto* b = reinterpret_cast<const uint8_t*>(data.data()) + at;
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
  };
  auto be32 = [&](size_t at) -> uint32_t {
    const auto* b = reinterpret_cast<const uint8_t*>(data.data()) + at;
    return static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
  };
  if (data.size() < 8 || data.compare(0, 4, "\1fcp") != 0) return false;
  uint32_t tables = le32(4);
  if (tables > 64 || 8 + tables * 16ull > data.size()) return false;
  constexpr uint32_t kAccelerators = 1u << 1, kBdfAccelerators = 1u << 8;
  uint64_t chosen = 0;
  for (uint32_t i = 0; i < tables; ++i) {
    uint32_t type = le32(8 + i * 16), offset = le32(8 + i * 16 + 12);
    if (type == kBdfAccelerators || (type == kAccelerators && chosen == 0)) chosen = offset;
  }
  if (chosen == 0 || chosen + 20 > data.size()) return false;
  bool msbFirst = (le32(chosen) & 4u) != 0;
  auto value = [&](size_t at) { return static_cast<int32_t>(msbFirst ? be32(at) : le32(at)); };
  *ascent = value(chosen + 12);
  *descent = value(chosen + 16);
  return true;
}

// The value of KEY= in an INI file's text.
std::string IniValue(const std::string& text, const std::string& key) {
  for (const std::string& line : Lines(text))
    if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
  return "";
}

// The rest of the first line that starts (after blanks) with label, trimmed; empty when there is none.
std::string FieldAfter(const std::string& text, const std::string& label) {
  for (const std::string& line : Lines(text)) {
    std::string t = Trim(line);
    if (t.compare(0, label.size(), label) == 0) return Trim(t.substr(label.size()));
  }
  return "";
}

bool HasLine(const std::string& text, const std::string& wanted) {
  for (const std::string& line : Lines(text))
    if (Trim(line) == wanted) return true;
  return false;
}

// Requests that stock clients send and the server does not answer yet (Xlib's XSync and XCloseDisplay send
// GetInputFocus). A client that ends on a BadRequest for one of these, and on nothing else, did its work;
// empty the list as the requests land.
const std::set<std::string> kNotBuiltYet = {};

// True when the client finished and either succeeded or failed only on requests of the tolerated lists.
::testing::AssertionResult Succeeded(const ClientRun& run, const std::set<std::string>& alsoNotBuilt = {}) {
  if (!run.finished) return ::testing::AssertionFailure() << run.Describe();
  if (run.exitCode == 0) return ::testing::AssertionSuccess();
  int tolerated = 0;
  for (const std::string& line : Lines(run.err)) {
    std::string t = Trim(line);
    if (t.empty() || t.rfind("Serial number of failed request:", 0) == 0 ||
        t.rfind("Current serial number in output stream:", 0) == 0)
      continue;
    if (t.rfind("X Error of failed request:", 0) == 0 && t.find("BadRequest") != std::string::npos) continue;
    size_t open = t.find('('), close = t.find(')');
    if (t.rfind("Major opcode of failed request:", 0) == 0 && open != std::string::npos && close > open) {
      std::string name = t.substr(open + 1, close - open - 1);
      if (kNotBuiltYet.count(name) || alsoNotBuilt.count(name)) {
        ++tolerated;
        continue;
      }
    }
    return ::testing::AssertionFailure() << "unexpected: " << t << "\n" << run.Describe();
  }
  if (tolerated == 0) return ::testing::AssertionFailure() << run.Describe();
  return ::testing::AssertionSuccess();
}

class QuillonClients : public quillon_test::ServerTest {
 protected:
  static std::string FontDir() { return Runtime() + "/fonts/misc"; }

  void SetUp() override {
    ServerTest::SetUp();
    if (HasFatalFailure()) return;
    WatchLog("xvfb.out");
    StartServer();
  }

  void TearDown() override {
    Release();
    ServerTest::TearDown();
  }

  // A client of our own that stays connected, so that the server does not reset between the stock clients.
  const xcb_screen_t* Hold() {
    int screen = 0;
    keeper_ = xcb_connect(server.Address().c_str(), &screen);
    if (xcb_connection_has_error(keeper_)) return nullptr;
    return xcb_setup_roots_iterator(xcb_get_setup(keeper_)).data;
  }
  xcb_connection_t* Keeper() const { return keeper_; }
  void Release() {
    if (keeper_) xcb_disconnect(keeper_);
    keeper_ = nullptr;
  }

  ClientRun Run(const std::vector<std::string>& argv) { return server.RunClient(argv); }

 private:
  xcb_connection_t* keeper_ = nullptr;
};

TEST_F(QuillonClients, XwininfoShowsAnEmptyRootCoveringTheScreen) {
  const xcb_screen_t* screen = Hold();
  ASSERT_NE(nullptr, screen) << "xcb could not connect";
  char rootId[32];
  std::snprintf(rootId, sizeof rootId, "0x%x", screen->root);

  ClientRun tree = Run({"xwininfo", "-root", "-tree"});
  ASSERT_TRUE(Succeeded(tree));
  EXPECT_EQ(std::string(rootId) + " (the root window) (has no name)", FieldAfter(tree.out, "Root window id:"))
      << tree.out;
  EXPECT_EQ("0x0 (none)", FieldAfter(tree.out, "Parent window id:")) << tree.out;
  EXPECT_TRUE(HasLine(tree.out, "0 children.")) << tree.out;

  // The root's geometry as GetGeometry itself answers it.
  xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(Keeper(), xcb_get_geometry(Keeper(), screen->root), nullptr);
  ASSERT_NE(nullptr, geometry);
  EXPECT_EQ(0, geometry->x);
  EXPECT_EQ(0, geometry->y);
  EXPECT_EQ(screen->width_in_pixels, geometry->width);
  EXPECT_EQ(screen->height_in_pixels, geometry->height);
  EXPECT_EQ(0, geometry->border_width);
  free(geometry);
}

TEST_F(QuillonClients, XwininfoShowsTheRootGeometry) {
  const xcb_screen_t* screen = Hold();
  ASSERT_NE(nullptr, screen) << "xcb could not connect";
  ClientRun stats = Run({"xwininfo", "-root"});
  ASSERT_TRUE(Succeeded(stats));
  EXPECT_EQ(std::to_string(screen->width_in_pixels), FieldAfter(stats.out, "Width:")) << stats.out;
  EXPECT_EQ(std::to_string(screen->height_in_pixels), FieldAfter(stats.out, "Height:")) << stats.out;
  EXPECT_EQ("0", FieldAfter(stats.out, "Absolute upper-left X:")) << stats.out;
  EXPECT_EQ("0", FieldAfter(stats.out, "Absolute upper-left Y:")) << stats.out;
}

TEST_F(QuillonClients, XlsatomsListsThePredefinedAtoms) {
  ClientRun run = Run({"xlsatoms", "-range", "1-68"});
  ASSERT_TRUE(Succeeded(run));
  std::string expected;
  for (int i = 0; i < 68; ++i) expected += std::to_string(i + 1) + "\t" + kPredefinedAtoms[i] + "\n";
  EXPECT_EQ(expected, run.out);
}

TEST_F(QuillonClients, PropertySetByOneClientIsReadByAnother) {
  ASSERT_NE(nullptr, Hold()) << "xcb could not connect";
  ASSERT_TRUE(Succeeded(Run({"xprop", "-root", "-f", "_QTEST", "8s", "-set", "_QTEST", "hello"})));
  ClientRun read = Run({"xprop", "-root", "_QTEST"});
  ASSERT_TRUE(Succeeded(read));
  EXPECT_EQ("_QTEST(STRING) = \"hello\"\n", read.out);
}

// A new atom lives as long as some client keeps the server from resetting, and goes with the reset.
TEST_F(QuillonClients, AtomsSurviveWhileAClientStaysAndVanishWithTheReset) {
  ASSERT_NE(nullptr, Hold()) << "xcb could not connect";
  ASSERT_TRUE(Succeeded(Run({"xprop", "-root", "-f", "_QRESET", "8s", "-set", "_QRESET", "x"})));
  ClientRun before = Run({"xlsatoms", "-name", "_QRESET"});
  ASSERT_TRUE(Succeeded(before));
  int atom = std::atoi(before.out.c_str());
  EXPECT_GT(atom, 68);
  EXPECT_EQ(std::to_string(atom) + "\t_QRESET\n", before.out);

  Release();  // the last client leaves: the server resets
  ClientRun after = Run({"xlsatoms", "-name", "_QRESET"});
  ASSERT_TRUE(Succeeded(after));
  EXPECT_EQ("", after.out);
  ClientRun predefined = Run({"xlsatoms", "-range", "68-68"});
  ASSERT_TRUE(Succeeded(predefined));
  EXPECT_EQ("68\tWM_TRANSIENT_FOR\n", predefined.out);
}

// Each client here is the last to leave, so every round is a new generation. The rounds also grow the
// dispatcher's time slice past the point where the wait pumps Windows messages before it returns buffered
// requests: a client's batch, served ten requests a turn, must not wait for the pump's 1-second tick
// between turns.
TEST_F(QuillonClients, BatchesAfterResetsAreAnsweredWithoutWaitingForTheTick) {
  constexpr int kRounds = 5, kBatch = 100;
  for (int round = 0; round < kRounds; ++round) {
    // Long enough for the pump's input countdown to run down after the reset's own window traffic.
    if (round > 0) std::this_thread::sleep_for(std::chrono::seconds(2));
    int screen = 0;
    xcb_connection_t* c = xcb_connect(server.Address().c_str(), &screen);
    ASSERT_FALSE(xcb_connection_has_error(c)) << "round " << round;
    auto start = std::chrono::steady_clock::now();
    std::vector<xcb_get_atom_name_cookie_t> cookies;
    for (int i = 0; i < kBatch; ++i) cookies.push_back(xcb_get_atom_name(c, 1));
    xcb_flush(c);
    int answered = 0;
    for (xcb_get_atom_name_cookie_t cookie : cookies) {
      xcb_get_atom_name_reply_t* reply = xcb_get_atom_name_reply(c, cookie, nullptr);
      if (reply && std::string(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply)) == "PRIMARY")
        ++answered;
      free(reply);
    }
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    xcb_disconnect(c);
    EXPECT_EQ(kBatch, answered) << "round " << round;
    // Stalling a tick per turn would take about ten seconds.
    EXPECT_LT(seconds, 4.0) << "round " << round;
  }
}

TEST_F(QuillonClients, XlsfontsListsNamesOfTheFontDirectory) {
  FontDirectory fonts;
  ASSERT_TRUE(fonts.Load(FontDir())) << "no fonts.dir in " << FontDir();
  ASSERT_TRUE(fonts.aliases.count("fixed")) << "fonts.ali has no alias fixed";
  ASSERT_NE(nullptr, Hold()) << "xcb could not connect";

  ClientRun fixed = Run({"xlsfonts", "-fn", "fixed"});
  ASSERT_TRUE(Succeeded(fixed));
  EXPECT_EQ("fixed\n", Lower(fixed.out));

  const std::string pattern = "*-fixed-medium-r-normal--13-*";
  std::set<std::string> expected = fonts.NamesMatching(pattern);
  ASSERT_FALSE(expected.empty());
  ClientRun listed = Run({"xlsfonts", "-fn", pattern});
  ASSERT_TRUE(Succeeded(listed));
  std::set<std::string> got;
  for (const std::string& line : Lines(listed.out))
    if (!line.empty()) got.insert(Lower(line));
  EXPECT_EQ(expected, got);

  ClientRun none = Run({"xlsfonts", "-fn", "*-no-such-family-*"});
  EXPECT_EQ("", none.out) << none.Describe();
}

TEST_F(QuillonClients, XlsfontsLongListingShowsThePcfMetrics) {
  FontDirectory fonts;
  ASSERT_TRUE(fonts.Load(FontDir())) << "no fonts.dir in " << FontDir();
  std::string file = fonts.FileOf("6x13");
  ASSERT_FALSE(file.empty()) << "6x13 is not in the font directory";
  int ascent = 0, descent = 0;
  ASSERT_TRUE(ReadPcfAscentDescent(FontDir() + "/" + file, &ascent, &descent)) << file;

  ClientRun run = Run({"xlsfonts", "-ll", "-fn", "6x13"});
  ASSERT_TRUE(Succeeded(run));
  EXPECT_EQ(std::to_string(ascent), FieldAfter(run.out, "ascent:")) << run.out;
  EXPECT_EQ(std::to_string(descent), FieldAfter(run.out, "descent:")) << run.out;
  EXPECT_EQ("Fixed", FieldAfter(run.out, "FAMILY_NAME")) << run.out;
  EXPECT_EQ("13", FieldAfter(run.out, "PIXEL_SIZE")) << run.out;
}

TEST_F(QuillonClients, XsetShowsTheFontPathOfTheIni) {
  std::string fontPath = IniValue(ReadAll(Runtime() + "/QUILLON.INI"), "FontPath");
  ASSERT_FALSE(fontPath.empty()) << "QUILLON.INI has no FontPath";
  ClientRun run = Run({"xset", "q"});
  // xset q also asks for the screen-saver settings, which are not built yet.
  ASSERT_TRUE(Succeeded(run, {"X_GetScreenSaver"}));
  std::vector<std::string> lines = Lines(run.out);
  auto heading = std::find(lines.begin(), lines.end(), "Font Path:");
  ASSERT_NE(lines.end(), heading) << run.out;
  ASSERT_NE(lines.end(), heading + 1) << run.out;
  EXPECT_EQ(fontPath, Trim(*(heading + 1)));
}

// Stock twm with its default configuration and xcalc find every font they ask for (Helvetica, the Symbol
// font) on the prepared font path: they keep running and warn of nothing. The C locale, as a UTF-8 one makes
// twm's font set want charsets that no bitmap font here carries, on any server.
TEST_F(QuillonClients, TwmAndXcalcFindTheirFontsOnThePreparedPath) {
  for (const char* client : {"twm", "xcalc"}) {
    ClientRun run = server.RunClient({"env", "LANG=C", "LC_ALL=C", "HOME=" + workDir, client}, 4000);
    EXPECT_FALSE(run.finished) << client << " ended:\n" << run.Describe();
    EXPECT_EQ("", run.err) << client;
  }
}

// The keyboard map of the server (the built-in US map) as xmodmap prints it.
TEST_F(QuillonClients, XmodmapPrintsTheKeymapAndTheModifiers) {
  ClientRun keys = Run({"xmodmap", "-pke"});
  ASSERT_TRUE(Succeeded(keys));
  EXPECT_NE(std::string::npos, keys.out.find("keycode  38 = a A")) << keys.out;
  EXPECT_NE(std::string::npos, keys.out.find("keycode  50 = Shift_L")) << keys.out;
  ClientRun modifiers = Run({"xmodmap", "-pm"});
  ASSERT_TRUE(Succeeded(modifiers));
  std::string shift = FieldAfter(modifiers.out, "shift");
  EXPECT_NE(std::string::npos, shift.find("Shift_L (0x32)")) << modifiers.out;
  EXPECT_NE(std::string::npos, FieldAfter(modifiers.out, "control").find("Control_L")) << modifiers.out;
}

// Keyboard and pointer controls set by one xset are reported by the next.
TEST_F(QuillonClients, XsetChangesAndReportsTheControls) {
  ASSERT_NE(nullptr, Hold()) << "xcb could not connect";  // the settings live as long as the generation
  ASSERT_TRUE(Succeeded(Run({"xset", "b", "80", "440", "50", "m", "3/1", "6", "led", "3"})));
  ClientRun run = Run({"xset", "q"});
  ASSERT_TRUE(Succeeded(run, {"X_GetScreenSaver"}));
  EXPECT_EQ("80    bell pitch:  440    bell duration:  50", FieldAfter(run.out, "bell percent:")) << run.out;
  EXPECT_EQ("3/1    threshold:  6", FieldAfter(run.out, "acceleration:")) << run.out;
  EXPECT_NE(std::string::npos, FieldAfter(run.out, "auto repeat:").find("LED mask:  00000004")) << run.out;
}

TEST_F(QuillonClients, XdpyinfoDescribesTheDisplay) {
  ClientRun run = Run({"xdpyinfo"});
  ASSERT_TRUE(Succeeded(run, {"X_GetScreenSaver"}));
  EXPECT_EQ("minimum 8, maximum 146", FieldAfter(run.out, "keycode range:")) << run.out;
  EXPECT_NE(std::string::npos, run.out.find("number of screens:    1")) << run.out;
  EXPECT_EQ("Tarnwell Limited.", FieldAfter(run.out, "vendor string:")) << run.out;
  EXPECT_EQ("5", FieldAfter(run.out, "vendor release number:")) << run.out;
  EXPECT_EQ("2", FieldAfter(run.out, "number of extensions:")) << run.out;
  EXPECT_TRUE(HasLine(run.out, "SHAPE")) << run.out;
  EXPECT_TRUE(HasLine(run.out, "MIT-SUNDRY-NONSTANDARD")) << run.out;
  EXPECT_EQ("24 planes", FieldAfter(run.out, "depth of root window:")) << run.out;
  EXPECT_NE(std::string::npos, FieldAfter(run.out, "default visual id:").find("0x")) << run.out;
  EXPECT_EQ("TrueColor", FieldAfter(run.out, "class:")) << "the root visual comes first: " << run.out;
}

// Focus and pointer through libxcb: a mapped window takes the focus and QueryPointer reports the
// pointer's screen.
TEST_F(QuillonClients, FocusMovesToAWindowAndBack) {
  const xcb_screen_t* screen = Hold();
  ASSERT_NE(nullptr, screen) << "xcb could not connect";
  xcb_connection_t* c = Keeper();
  xcb_window_t w = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 10, 10, 50, 50, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, 0, nullptr);
  xcb_map_window(c, w);
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, w, XCB_CURRENT_TIME);
  xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
  ASSERT_NE(nullptr, focus);
  EXPECT_EQ(w, focus->focus);
  EXPECT_EQ(XCB_INPUT_FOCUS_PARENT, focus->revert_to);
  free(focus);
  xcb_destroy_window(c, w);
  focus = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
  ASSERT_NE(nullptr, focus);
  EXPECT_EQ(screen->root, focus->focus);  // reverted to the parent
  free(focus);
  xcb_query_pointer_reply_t* pointer = xcb_query_pointer_reply(c, xcb_query_pointer(c, screen->root), nullptr);
  ASSERT_NE(nullptr, pointer);
  EXPECT_EQ(screen->root, pointer->root);
  EXPECT_TRUE(pointer->same_screen);
  free(pointer);
}

// A click on the server's Windows window (xdotool on Wine's Xvfb, turned into mouse messages by Wine)
// arrives as a ButtonPress at the same place in the X window under the pointer.
TEST_F(QuillonClients, AClickOnTheWindowsScreenReachesTheWindowUnderThePointer) {
  const xcb_screen_t* screen = Hold();
  ASSERT_NE(nullptr, screen) << "xcb could not connect";
  xcb_connection_t* c = Keeper();
  xcb_window_t w = xcb_generate_id(c);
  uint32_t mask = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 300, 300, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_EVENT_MASK, &mask);
  xcb_map_window(c, w);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

  std::vector<std::string> env = {"DISPLAY=:" + std::to_string(server.xvfbDisplay())};
  std::string id = ServerWindowOnXvfb();
  ASSERT_FALSE(id.empty()) << "no window of the server on Wine's display";
  // The X screen starts at the client area, inside the frame Wine draws within its window: compare two clicks.
  auto clickAt = [&](int x, int y, xcb_button_press_event_t* press) {
    quillon_test::ChildProcess click;
    std::string why;
    if (!click.Start({"xdotool", "mousemove", "--window", id, std::to_string(x), std::to_string(y), "click", "1"}, env,
                     workDir, workDir + "/xdotool-click.out", &why))
      return false;
    int status = 0;
    if (!click.WaitExit(10000, &status)) return false;
    bool pressed = false, released = false;
    for (int waited = 0; waited < 5000 && !released; waited += 50) {
      while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
        uint8_t code = e->response_type & 0x7F;
        if (code == XCB_BUTTON_PRESS && !pressed) {
          *press = *reinterpret_cast<xcb_button_press_event_t*>(e);
          pressed = true;
        }
        if (code == XCB_BUTTON_RELEASE) released = true;
        free(e);
      }
      if (!released) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pressed && released;
  };
  xcb_button_press_event_t first{}, second{};
  ASSERT_TRUE(clickAt(50, 60, &first)) << "no ButtonPress and ButtonRelease reached the client";
  ASSERT_TRUE(clickAt(150, 110, &second));
  EXPECT_EQ(1, first.detail);
  EXPECT_EQ(w, first.event);
  EXPECT_EQ(100, second.event_x - first.event_x);
  EXPECT_EQ(50, second.event_y - first.event_y);
  EXPECT_EQ(second.root_x, second.event_x);  // the window sits at the root's origin
  EXPECT_LE(first.event_x, 50);
  EXPECT_LE(first.event_y, 60);
}

// xev, a stock client, reports a click and a key typed on the Windows screen.
TEST_F(QuillonClients, XevSeesAScriptedClickMotionAndKey) {
  ASSERT_NE(nullptr, Hold()) << "xcb could not connect";
  quillon_test::ChildProcess xev;
  std::string problem, output = workDir + "/xev.out";
  ASSERT_TRUE(xev.Start({"stdbuf", "-oL", "xev", "-geometry", "300x300+0+0"}, {"DISPLAY=" + server.Address()}, workDir,
                        output, &problem))
      << problem;
  std::vector<std::string> env = {"DISPLAY=:" + std::to_string(server.xvfbDisplay())};
  std::string id = ServerWindowOnXvfb();
  ASSERT_FALSE(id.empty()) << "no window of the server on Wine's display";
  std::this_thread::sleep_for(std::chrono::seconds(1));  // xev maps its window
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"xdotool", "mousemove", "--window", id, "150", "150", "click", "1"},
        std::vector<std::string>{"xdotool", "mousemove", "--window", id, "170", "160"},
        std::vector<std::string>{"xdotool", "key", "a"}}) {
    quillon_test::ChildProcess tool;
    ASSERT_TRUE(tool.Start(command, env, workDir, workDir + "/xdotool.out", &problem)) << problem;
    int status = 0;
    ASSERT_TRUE(tool.WaitExit(10000, &status));
  }
  std::string seen;
  for (int waited = 0; waited < 5000; waited += 250) {
    seen = ReadAll(output);
    if (seen.find("KeyRelease event") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  xev.Stop();
  EXPECT_NE(std::string::npos, seen.find("ButtonPress event")) << seen;
  EXPECT_NE(std::string::npos, seen.find("ButtonRelease event")) << seen;
  EXPECT_NE(std::string::npos, seen.find("MotionNotify event")) << seen;
  EXPECT_NE(std::string::npos, seen.find("keysym 0x61, a)")) << seen;
  EXPECT_NE(std::string::npos, seen.find("KeyRelease event")) << seen;
}

// A window of one client under a window of another: when the upper one goes (unmapped, destroyed, or its
// client gone) the lower one is sent Expose events for exactly the part it had covered.
TEST_F(QuillonClients, AWindowThatGoesExposesWhatItCoveredOfAnotherClientsWindow) {
  const xcb_screen_t* screen = Hold();
  ASSERT_NE(nullptr, screen) << "xcb could not connect";
  xcb_connection_t* lower = Keeper();
  xcb_window_t below = xcb_generate_id(lower);
  uint32_t exposureMask = XCB_EVENT_MASK_EXPOSURE;
  xcb_create_window(lower, XCB_COPY_FROM_PARENT, below, screen->root, 20, 20, 100, 100, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &exposureMask);
  xcb_map_window(lower, below);
  bool checkPlace = false;
  auto exposedArea = [&](int* events) {
    free(xcb_get_input_focus_reply(lower, xcb_get_input_focus(lower), nullptr));
    long area = 0;
    *events = 0;
    while (xcb_generic_event_t* e = xcb_poll_for_event(lower)) {
      if ((e->response_type & 0x7F) == XCB_EXPOSE) {
        auto* expose = reinterpret_cast<xcb_expose_event_t*>(e);
        EXPECT_EQ(below, expose->window);
        if (checkPlace) {  // inside the part the upper window covered
          EXPECT_GE(expose->x, 40);
          EXPECT_GE(expose->y, 40);
        }
        area += static_cast<long>(expose->width) * expose->height;
        ++*events;
      }
      free(e);
    }
    return area;
  };
  int events = 0;
  // The mapping's exposure may come in parts (the Windows window's own paint among them).
  long mapped = 0;
  for (int waited = 0; waited < 3000 && mapped < 100 * 100; waited += 100) {
    mapped += exposedArea(&events);
    if (mapped < 100 * 100) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  exposedArea(&events);
  checkPlace = true;

  enum class Goes { Unmapped, Destroyed, ClientLeaves };
  for (Goes goes : {Goes::Unmapped, Goes::Destroyed, Goes::ClientLeaves}) {
    SCOPED_TRACE(static_cast<int>(goes));
    int n = 0;
    xcb_connection_t* upper = xcb_connect(server.Address().c_str(), &n);
    ASSERT_FALSE(xcb_connection_has_error(upper));
    xcb_window_t above = xcb_generate_id(upper);
    xcb_create_window(upper, XCB_COPY_FROM_PARENT, above, screen->root, 60, 60, 100, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(upper, above);
    free(xcb_get_input_focus_reply(upper, xcb_get_input_focus(upper), nullptr));
    EXPECT_EQ(0, exposedArea(&events)) << "covering exposes nothing";
    if (goes == Goes::Unmapped) xcb_unmap_window(upper, above);
    if (goes == Goes::Destroyed) xcb_destroy_window(upper, above);
    if (goes != Goes::ClientLeaves) free(xcb_get_input_focus_reply(upper, xcb_get_input_focus(upper), nullptr));
    xcb_disconnect(upper);
    long area = 0;
    for (int waited = 0; waited < 3000 && area < 60 * 60; waited += 100) {
      area += exposedArea(&events);
      if (area < 60 * 60) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(60 * 60, area);
    EXPECT_GE(events, 1);
  }
}

}  // namespace
