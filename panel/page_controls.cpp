// Small control helpers shared by the configuration pages: string-table choices, check boxes bound to
// settings bits, bounded texts and checked numbers, the editors, help and the file chooser.
#include <windows.h>
#include <commdlg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ini.h"
#include "message_boxes.h"
#include "panel_internal.h"
#include "shell_windows.h"
#include "window_utilities.h"

namespace {

constexpr unsigned kTextExecuteFailed = 1550;
constexpr unsigned kTextNumberRange = 1556;
constexpr unsigned kKeyPrivateDir = 11202;

// List and combo boxes use different message numbers for the same action, so the helpers below ask
// for the class first. Whatever isn't a list box is treated as a combo box.
bool IsListBox(HWND control) {
  char name[16] = "";
  GetClassNameA(control, name, sizeof name);
  return lstrcmpiA(name, "ListBox") == 0;
}

}  // namespace

// The buffer is emptied first, so a missing string still leaves a terminated text. A size of zero
// or less leaves it untouched.
void LoadText(unsigned id, char* buffer, int size) {
  if (size <= 0) return;
  buffer[0] = '\0';
  LoadStringA(ServerInstance, id, buffer, size);
}

void AddStrings(HWND dialog, int id, unsigned first, unsigned last) {
  HWND control = GetDlgItem(dialog, id);
  UINT add = IsListBox(control) ? LB_ADDSTRING : CB_ADDSTRING;
  // Both ends are included: 100 to 102 adds three entries. A missing string is added as an empty
  // entry, so in an unsorted box the index stays text - first.
  for (unsigned text = first; text <= last; ++text) {
    char buffer[256];
    LoadText(text, buffer, sizeof buffer);
    SendMessageA(control, add, 0, reinterpret_cast<LPARAM>(buffer));
  }
}

void AddUniqueListString(const char* text, void* control) {
  HWND box = static_cast<HWND>(control);
  bool list = IsListBox(box);
  // Starting at -1 searches the whole box. The match covers the full text but ignores case, and a
  // negative result means it isn't there.
  if (SendMessageA(box, list ? LB_FINDSTRINGEXACT : CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                   reinterpret_cast<LPARAM>(text)) < 0)
    SendMessageA(box, list ? LB_ADDSTRING : CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
}

// An index of -1 clears the selection.
void SelectIndex(HWND dialog, int id, int index) {
  HWND control = GetDlgItem(dialog, id);
  SendMessageA(control, IsListBox(control) ? LB_SETCURSEL : CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

// Gives -1 when nothing is selected, so check before using the result as an array index.
int SelectedIndex(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  return static_cast<int>(SendMessageA(control, IsListBox(control) ? LB_GETCURSEL : CB_GETCURSEL, 0, 0));
}

void SetCheck(HWND dialog, int id, bool checked) { CheckDlgButton(dialog, id, checked ? BST_CHECKED : BST_UNCHECKED); }
bool IsChecked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

// Other bits keep their value: clearing 4 in a word of 5 leaves 1.
void SetBits(int32_t* word, int32_t bits, bool on) { *word = on ? (*word | bits) : (*word & ~bits); }

// size is that of the settings buffer with its terminator, so 32 allows 31 characters. It must be
// at least 1.
void ShowBoundedText(HWND dialog, int id, const char* text, size_t size) {
  HWND control = GetDlgItem(dialog, id);
  char name[16] = "";
  GetClassNameA(control, name, sizeof name);
  UINT limit = lstrcmpiA(name, "ComboBox") == 0 ? CB_LIMITTEXT : EM_LIMITTEXT;
  SendMessageA(control, limit, size - 1, 0);
  // strnlen stops at the buffer's end, so a text that fills it without a terminator is still shown
  // correctly.
  std::string shown(text, strnlen(text, size));
  SetWindowTextA(control, shown.c_str());
}

void ReadBoundedText(HWND dialog, int id, char* buffer, size_t size) {
  if (size == 0) return;
  buffer[0] = '\0';
  GetDlgItemTextA(dialog, id, buffer, static_cast<int>(size));
  buffer[size - 1] = '\0';
}

void ShowNumber(HWND dialog, int id, long value) {
  char text[24];
  std::snprintf(text, sizeof text, "%ld", value);
  SetDlgItemTextA(dialog, id, text);
}

// On failure *value is unchanged and the user has already been told, so the caller need only keep
// the page open.
bool ReadNumber(HWND dialog, int id, long low, long high, int32_t* value) {
  char text[32] = "";
  GetDlgItemTextA(dialog, id, text, sizeof text);
  char* end = nullptr;
  long long parsed = std::strtoll(text, &end, 10);
  // The whole field must be a number: an empty field and "12a" are both refused. A number too long
  // for strtoll comes back as its extreme value and fails the range check.
  bool whole = end != text && *end == '\0';
  if (whole && parsed >= low && parsed <= high) {
    *value = static_cast<int32_t>(parsed);
    return true;
  }
  char format[128], message[192];
  LoadText(kTextNumberRange, format, sizeof format);
  std::snprintf(message, sizeof message, format, low, high);
  ShowMessage(dialog, message, MB_OK | MB_ICONEXCLAMATION);
  HWND control = GetDlgItem(dialog, id);
  SetFocus(control);
  // Selects the whole text, so that typing replaces the refused number.
  SendMessageA(control, EM_SETSEL, 0, -1);
  return false;
}

void RunEditorOn(HWND dialog, unsigned programKey, const char* file, bool upperCase) {
  char program[128] = "";
  GetIniString(programKey, IniDefaultId(programKey), program, sizeof program);
  std::string command = std::string(program) + " " + file;
  // Changes the whole command line, the program's name as well as the file's.
  if (upperCase) CharUpperA(&command[0]);
  // WinExec reports success with a value above 31. It doesn't wait for the editor to be closed, so
  // the file may still be unedited when this returns.
  if (WinExec(command.c_str(), SW_SHOWNORMAL) >= 32) return;
  char text[160] = "";
  LoadText(kTextExecuteFailed, text, sizeof text);
  ShowMessage(dialog, (std::string(text) + command).c_str(), MB_OK | MB_ICONEXCLAMATION);
}

void PageHelp(HWND dialog, unsigned context) {
  if (context == 0) {
    WinHelpA(dialog, HelpFileName, HELP_QUIT, 0);
  } else {
    WinHelpA(dialog, HelpFileName, HELP_CONTEXT, context);
  }
}

bool HandleCancelAndHelp(HWND dialog, WPARAM wParam, unsigned helpContext) {
  switch (LOWORD(wParam)) {
    case IDCANCEL:
      EndDialog(dialog, FALSE);
      return true;
    case kHelpButton:
      PageHelp(dialog, helpContext);
      return true;
    default:
      return false;
  }
}

bool ChooseFile(HWND owner, unsigned filterId, unsigned titleId, const char* startName, const char* startDir,
                char* path, size_t size) {
  char filter[160] = "", title[80] = "";
  // The last byte is held back and stays zero, because the chooser needs two zeros at the end of
  // the list.
  LoadText(filterId, filter, sizeof filter - 1);
  // Turns "Text|*.txt|" into the zero-separated pairs the chooser expects. The loop goes on past
  // each zero it writes, since it tests the next character.
  for (char* c = filter; *c; ++c)
    if (*c == '|') *c = '\0';
  LoadText(titleId, title, sizeof title);
  // path is used both ways: it offers startName at first and receives the chosen file.
  std::snprintf(path, size, "%s", startName);
  OPENFILENAMEA chooser{};
  chooser.lStructSize = sizeof chooser;
  chooser.hwndOwner = owner;
  chooser.lpstrFilter = filter;
  chooser.lpstrFile = path;
  chooser.nMaxFile = static_cast<DWORD>(size);
  chooser.lpstrInitialDir = startDir;
  chooser.lpstrTitle = title;
  chooser.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
  return GetOpenFileNameA(&chooser) != 0;
}

void PrivateDirectory(char* buffer, size_t size) {
  buffer[0] = '\0';
  GetIniString(kKeyPrivateDir, 0, buffer, static_cast<int>(size));
  if (buffer[0]) return;
  GetModuleFileNameA(nullptr, buffer, static_cast<DWORD>(size));
  // Cuts the program's path at its last backslash: "C:\Server\x.exe" becomes "C:\Server", with no
  // backslash at the end, so callers must add one before a file name.
  if (char* slash = std::strrchr(buffer, '\\')) *slash = '\0';
}

bool FileExists(const char* path) {
  OFSTRUCT info;
  // An empty path counts as missing. OF_EXIST opens the file and closes it again, so no handle is
  // left to release.
  return path[0] && OpenFile(path, &info, OF_EXIST) != HFILE_ERROR;
}

void WarnOn(HWND owner, unsigned textId) { ShowMessage(owner, TextById(textId), MB_OK | MB_ICONEXCLAMATION); }
