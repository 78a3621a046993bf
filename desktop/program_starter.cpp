/*
 * Builds the menu of Program Starter description files and carries out the shell's menu commands.
 * BuildProgramStarterMenu scans the private directory, records file names in numbered slots and
 * derives each command number from its slot; HandleShellCommand and RunProgramStarterFile turn the
 * number back into a file to start. The slots are therefore valid until the next rebuild. The
 * shared popups are hung into system menus here and must be taken out again before a window goes.
 */
#include "program_starter.h"

#include <cstdio>
#include <cstring>

#include "desktop_texts.h"
#include "ini.h"
#include "message_boxes.h"
#include "pending_services.h"
#include "shell.h"
#include "shell_windows.h"
#include "window_utilities.h"

char ProgramStarterProgram[128] = "LAP.EXE";
char CopyAreaToolProgram[128] = "QWSNAP.EXE";

// The Program Starter program scrambles its fields with the same five keys.
const char* const ProgramStarterKeys[kProgramStarterFields] = {"QuillonHostKey", "QuillonUserName", "RemoteCommandLine",
                                                               "QuillonLogin", "StarterTitle"};
// Longest length accepted for each field, in file order. ReadField relies on these staying within
// its 128-byte buffer.
const int ProgramStarterFieldLimits[kProgramStarterFields] = {19, 19, 99, 19, 99};

namespace {

enum : unsigned {
  kSectionProgramStarter = 10792,
  kKeyPrivateDir = 10797,
  kTextRunItem = 409,
  kTextEditPopup = 414,
  kTextCannotFindStarter = 3800,
  kTextCannotFindCopyArea = 3900,
};

// Room for 13 characters and the terminator, enough for a short 8.3 name.
char slotNames[kProgramStarterSlots][14];
int slotCount = 0;

// The directory of the description files, with its final backslash; "" when not set.
std::string PrivateDirectory() {
  char section[64] = "", key[64] = "", directory[261] = "";
  MyLoadString(kSectionProgramStarter, section, sizeof section);
  MyLoadString(kKeyPrivateDir, key, sizeof key);
  GetIniStringIn(section, key, "", directory, sizeof directory);
  std::string result = directory;
  if (!result.empty() && result.back() != '\\') result += '\\';
  return result;
}

// Words are stored low byte first: bytes 04 00 read as 4. False means the file ended early.
bool ReadWord(FILE* file, uint16_t* value) {
  uint8_t b[2];
  if (std::fread(b, 1, 2, file) != 2) return false;
  *value = static_cast<uint16_t>(b[0] | b[1] << 8);
  return true;
}

// A field is a length word followed by that many scrambled bytes; length 0 gives an empty string.
bool ReadField(FILE* file, int index, std::string* out) {
  uint16_t length = 0;
  if (!ReadWord(file, &length)) return false;
  // A field beyond its limit is not the Program Starter's: the file is treated as unreadable.
  if (length > ProgramStarterFieldLimits[index]) return false;
  uint8_t data[128];
  if (length && std::fread(data, 1, length, file) != length) return false;
  char text[129];
  UnscrambleField(data, length, ProgramStarterKeys[index], text);
  *out = text;
  return true;
}

// Drops the last extension and lowers ASCII capitals: "XTERM.LAP" becomes "xterm".
std::string ItemTextFromFileName(const char* name) {
  std::string text = name;
  size_t dot = text.rfind('.');
  if (dot != std::string::npos) text.erase(dot);
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool StartProgram(const std::string& commandLine, unsigned failureText) {
  // WinExec reports failure by a value below 32.
  if (WinExec(commandLine.c_str(), SW_SHOWNORMAL) >= 32) return true;
  SystemWarningBox(nullptr, TextById(failureText));
  return false;
}

void AppendPopup(HMENU menu, HMENU popup, unsigned textId) {
  char text[64] = "";
  if (MyLoadString(textId, text, sizeof text)) AppendMenuA(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), text);
}

}  // namespace

// XOR with the repeating key, so the same call scrambles and unscrambles. The key must not be
// empty when there is data, and out needs length + 1 bytes.
void UnscrambleField(const uint8_t* data, int length, const char* key, char* out) {
  size_t keyLength = std::strlen(key);
  for (int i = 0; i < length; ++i) out[i] = static_cast<char>(data[i] ^ static_cast<uint8_t>(key[i % keyLength]));
  out[length > 0 ? length : 0] = '\0';
}

// Returns the file's version, or 0 if it cannot be opened or read. Fields read before a failure
// stay filled, so callers must test the result before using them.
int ReadProgramStarterFile(const char* path, std::string fields[kProgramStarterFields]) {
  for (int i = 0; i < kProgramStarterFields; ++i) fields[i].clear();
  FILE* file = std::fopen(path, "rb");
  if (!file) return 0;
  uint16_t first = 0, version = 0, check = 0;
  uint8_t unused[4];
  // The header is two words, four skipped bytes and a third word; the first and third words must
  // both be 4.
  bool ok = ReadWord(file, &first) && ReadWord(file, &version) && std::fread(unused, 1, 4, file) == 4 &&
            ReadWord(file, &check) && first == 4 && check == 4;
  uint8_t byte = 0;
  // One byte between the third and fourth fields is read only to step over it.
  ok = ok && ReadField(file, 0, &fields[0]) && ReadField(file, 1, &fields[1]) && ReadField(file, 2, &fields[2]) &&
       std::fread(&byte, 1, 1, file) == 1 && ReadField(file, 3, &fields[3]);
  if (ok && version >= kProgramStarterTitleVersion) ok = ReadField(file, 4, &fields[4]);
  std::fclose(file);
  return ok ? version : 0;
}

// Empties and refills the same popup, so menus that already show it stay attached. Returns the
// number of items, counting the Run item, which is added even when no directory is set.
int BuildProgramStarterMenu() {
  HMENU menu = ClientsPopupMenu;
  slotCount = 0;
  if (!menu) return 0;
  while (GetMenuItemCount(menu) > 0) DeleteMenu(menu, 0, MF_BYPOSITION);
  std::string directory = PrivateDirectory();
  int items = 0;
  if (!directory.empty()) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((directory + "*.lap").c_str(), &found);
    for (bool more = search != INVALID_HANDLE_VALUE; more && slotCount < kProgramStarterSlots;
         more = FindNextFileA(search, &found) != FALSE) {
      // A name too long for a slot is replaced by its short alternate name; the check below keeps
      // the strcpy within bounds.
      const char* name = std::strlen(found.cFileName) <= 13 ? found.cFileName : found.cAlternateFileName;
      if (!*name || std::strlen(name) > 13) continue;
      int slot = slotCount++;
      std::strcpy(slotNames[slot], name);
      std::string fields[kProgramStarterFields];
      int version = ReadProgramStarterFile((directory + name).c_str(), fields);
      // An unreadable file has version 0 and so is listed under its file name, as are files older
      // than titles.
      std::string text = version < kProgramStarterTitleVersion ? ItemTextFromFileName(name) : fields[4];
      if (text.empty()) continue;
      // Steps of 16 leave the low four bits clear, since Windows uses them itself in
      // WM_SYSCOMMAND. The number follows the slot, not the menu position, because a file with an
      // empty title takes a slot but no item.
      AppendMenuA(menu, MF_STRING, kProgramStarterFirstCommand + 16 * slot, text.c_str());
      ++items;
    }
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
  }
  char run[64] = "&Run...";
  MyLoadString(kTextRunItem, run, sizeof run);
  AppendMenuA(menu, MF_STRING, 0x1060, run);
  return items + 1;
}

const char* ProgramStarterFileName(int slot) { return slot >= 0 && slot < slotCount ? slotNames[slot] : ""; }

int RunProgramStarterFile(HWND, UINT command) {
  // Reverses the numbering: first command + 32 gives slot 2. A command below the first wraps to a
  // huge unsigned value and fails the range test.
  int slot = static_cast<int>((command - kProgramStarterFirstCommand) / 16);
  if (slot < 0 || slot >= slotCount) return -1;
  // The path goes as one quoted argument: a blank in the folder or the name must not split it.
  std::string commandLine = std::string(ProgramStarterProgram) + " \"" + PrivateDirectory() + slotNames[slot] + "\"";
  return StartProgram(commandLine, kTextCannotFindStarter) ? 0 : -1;
}

void AddSystemMenuItems(HWND window) {
  HMENU menu = GetSystemMenu(window, FALSE);
  if (!menu) return;
  if (EditPopupMenu) AppendPopup(menu, EditPopupMenu, kTextEditPopup);
  // The clients popup goes to the control window alone, and not while the desk tool flag is set.
  if (window == ControlWindow && !(ShellFlags & kShellDeskToolOwnsRoot) && ClientsPopupMenu)
    AppendPopup(menu, ClientsPopupMenu, kTextClientsPopup);
}

// Returns the position of the first item whose text matches, or -1. Both texts are cut to 32
// characters by their buffers, so longer captions still compare equal.
int FindMenuItemByString(HMENU menu, unsigned textId) {
  char wanted[33] = "", text[33];
  MyLoadString(textId, wanted, sizeof wanted);
  int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    text[0] = '\0';
    GetMenuStringA(menu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
    if (std::strncmp(text, wanted, 32) == 0) return i;
  }
  return -1;
}

// The shared popups are taken out, not destroyed, before a window's system menu goes.
void RemoveSystemMenuItems(HWND window) {
  HMENU menu = GetSystemMenu(window, FALSE);
  if (!menu) return;
  for (unsigned id : {static_cast<unsigned>(kTextEditPopup), static_cast<unsigned>(kTextClientsPopup)}) {
    int at = FindMenuItemByString(menu, id);
    if (at >= 0) RemoveMenu(menu, static_cast<UINT>(at), MF_BYPOSITION);
  }
}

LRESULT HandleShellCommand(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Clears the four bits that Windows may set in a system command, so the cases below match.
  UINT command = static_cast<UINT>(wParam) & 0xFFF0;
  if (command >= kProgramStarterFirstCommand && command <= 0x1400) {
    RunProgramStarterFile(window, command);
    return 0;
  }
  switch (command) {
    case 0x1010:
      ShowAboutDialog(window);
      return 0;
    case 0x1040:
      OpenControlPanel(ShellFlags);
      return 0;
    case 0x1050:
      if (AskOkCancel(window, TextById(kTextEndsXSession))) RequestRestart();
      return 0;
    case 0x1060:
      StartProgram(ProgramStarterProgram, kTextCannotFindStarter);
      return 0;
    case 0x1070:
      WinHelpA(window, HelpFileName, HELP_CONTENTS, 0);
      return 0;
    case 0x1090:
      // HELP_PARTIALKEY came with Windows 3.1; earlier systems get the contents page.
      if (IsBeforeWindows310()) {
        WinHelpA(window, HelpFileName, HELP_CONTENTS, 0);
      } else {
        WinHelpA(window, HelpFileName, HELP_PARTIALKEY, reinterpret_cast<ULONG_PTR>(""));
      }
      return 0;
    case 0x10C0:
      WinHelpA(window, HelpFileName, HELP_HELPONHELP, 0);
      return 0;
    case 0x10D0:
      StartProgram(CopyAreaToolProgram, kTextCannotFindCopyArea);
      return 0;
    case 0x10E0:
      CopyXSelectionToClipboard();
      return 0;
    case 0x10F0:
      PasteClipboardToX();
      return 0;
    default:
      // Unknown system commands must reach Windows, or moving, sizing and closing from the system
      // menu would stop working.
      return message == WM_SYSCOMMAND ? DefWindowProcA(window, message, wParam, lParam) : 0;
  }
}
