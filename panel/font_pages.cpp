// The Fonts page: the font path as a list of elements of four kinds (font directories, font servers, the
// Windows fonts, the global aliases), each with its own add and configure step; font substitution and the
// default cursor and text fonts.
#include <windows.h>
#include <commdlg.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "connection.h"
#include "font_path.h"
#include "font_system.h"
#include "ini.h"
#include "log.h"
#include "panel_internal.h"
#include "posted_messages.h"
#include "server_main.h"
#include "shell.h"

// Edits the X font path as entries of a list box, together with the font defaults. FONTS is the
// page's dialog procedure: on opening, FillPath splits EditedSettings.FontPath into the list, the
// buttons change the list, and PathFromList joins it again when the user presses OK or applies the
// path at once. Adding an entry first asks FPEADD for its kind; font servers and the Windows fonts
// then have dialogs of their own, which pass the entry's text back through the shared
// editedElement. Functions that change the list finish with ListChanged, which brings the scroll
// width and the move buttons up to date.
INT_PTR CALLBACK FPEADD(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK FPESERVERFONTDLG(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK FPEWINDOWSFONTDLG(HWND, UINT, WPARAM, LPARAM);

namespace {

enum : int {
  kPathList = 50, kCursorFont = 51, kTextFont = 52, kSubstitution = 53, kAdd = 54, kDelete = 55, kConfigure = 56,
  kMoveUp = 57, kMoveDown = 58, kSetPath = 770,
};
constexpr int kAddTemplate = 769, kServerTemplate = 771, kWindowsTemplate = 772;
constexpr unsigned kTextFirstSubstitution = 10872, kTextLastSubstitution = 10874;
constexpr unsigned kTextUnknownKind = 1615;
constexpr unsigned kTextFirstKind = 525, kTextLastKind = 528, kTextFirstDescription = 520;
constexpr unsigned kTextIndexFilter = 10852, kTextChooseDirectory = 10857;
constexpr unsigned kTextTcp = 10862, kTextDefaultPort = 10867;
constexpr unsigned kKeyFontFileEditor = 11252, kKeyTextEditor = 11342, kKeyGlobalAliasFile = 11312;
const char kWindowsFontsElement[] = "Microsoft Windows Fonts";
const char kGlobalAliasesElement[] = "Global Aliases";
constexpr size_t kElementSize = 256;

// The values 0 to 3 are also the list positions in the FPEADD dialog, whose result AddElement
// casts to this type, so the order here and the order of the kind texts must agree.
enum class Kind { kDirectory = 0, kFontServer = 1, kWindowsFonts = 2, kGlobalAliases = 3, kUnknown = -1 };

// An invalid index makes LB_GETTEXTLEN return a negative value, which gives an empty string. The
// buffer has one extra byte for the terminator that LB_GETTEXT writes, and it is trimmed off
// afterwards.
std::string ListText(HWND list, int index) {
  LRESULT length = SendMessageA(list, LB_GETTEXTLEN, index, 0);
  if (length < 0) return "";
  std::string text(static_cast<size_t>(length) + 1, '\0');
  SendMessageA(list, LB_GETTEXT, index, reinterpret_cast<LPARAM>(&text[0]));
  text.resize(static_cast<size_t>(length));
  return text;
}

// The two fixed names are tested first, then the font server form, and what remains is a directory
// if a font path type accepts it.
Kind KindOf(const std::string& element) {
  if (element == kWindowsFontsElement) return Kind::kWindowsFonts;
  if (element == kGlobalAliasesElement) return Kind::kGlobalAliases;
  size_t slash = element.find('/');
  // The colon must come after the slash: "tcp/fonthost:7100" is a font server, while in "C:/fonts"
  // the colon comes first and the entry goes on to the directory test.
  if (slash != std::string::npos && element.find(':', slash) != std::string::npos) return Kind::kFontServer;
  return FindFontPathType(element.c_str()) >= 0 ? Kind::kDirectory : Kind::kUnknown;
}

// The element text a sub-dialog edits, in and out.
std::string editedElement;

// The user picks the fonts.dir index file, and the directory that holds it becomes the entry.
bool AddDirectory(HWND page, std::string* element) {
  char dir[260], path[260];
  PrivateDirectory(dir, sizeof dir);
  if (!ChooseFile(page, kTextIndexFilter, kTextChooseDirectory, "fonts.dir", dir, path, sizeof path)) return false;
  // Upper case lets the comparison below match the file name however it was typed; the entry is
  // stored in upper case too. "C:\fonts\misc\fonts.dir" becomes "C:\FONTS\MISC".
  CharUpperA(path);
  std::string chosen = path;
  const std::string index = "\\FONTS.DIR";
  // The length test keeps the subtraction from wrapping on a short path. A path with another
  // ending is kept whole.
  if (chosen.size() >= index.size() && chosen.compare(chosen.size() - index.size(), index.size(), index) == 0)
    chosen.erase(chosen.size() - index.size());
  *element = chosen;
  return true;
}

// Returns true only when *element holds text for the list. It is false after a cancelled dialog
// and also where an editor is opened on existing files, because the entry itself does not change
// then.
bool AddOrConfigure(HWND page, Kind kind, std::string* element, bool adding) {
  switch (kind) {
    case Kind::kDirectory:
      if (adding) return AddDirectory(page, element);
      RunEditorOn(page, kKeyFontFileEditor, element->c_str(), true);
      return false;
    case Kind::kFontServer:
      // Set before the dialog runs, because the dialog fills its fields from this string while it
      // opens. An empty string leaves the defaults in place.
      editedElement = adding ? "" : *element;
      if (RunDialog(kServerTemplate, page, FPESERVERFONTDLG) != IDOK) return false;
      *element = editedElement;
      return true;
    case Kind::kWindowsFonts:
      // The dialog replaces this text on OK. It comes back empty when no option was checked, and
      // ConfigureElement then removes the entry.
      editedElement = *element;
      if (RunDialog(kWindowsTemplate, page, FPEWINDOWSFONTDLG) != IDOK) return false;
      *element = editedElement;
      return true;
    case Kind::kGlobalAliases: {
      // There is nothing to ask for here: the entry is a fixed name, and the alias file is named
      // by an ini setting.
      if (adding) {
        *element = kGlobalAliasesElement;
        return true;
      }
      char file[128] = "";
      GetIniString(kKeyGlobalAliasFile, IniDefaultId(kKeyGlobalAliasFile), file, sizeof file);
      RunEditorOn(page, kKeyTextEditor, file, false);
      return false;
    }
    default:
      return false;
  }
}

// List box messages sent by the program do not raise LBN_SELCHANGE, so the same notification is
// posted by hand and reaches FollowSelection through FONTS.
void ListChanged(HWND page) {
  MyPostMessage(page, WM_COMMAND, MAKEWPARAM(kPathList, LBN_SELCHANGE), reinterpret_cast<LPARAM>(GetDlgItem(page, kPathList)));
}

// The list scrolls sideways as far as its longest entry, so that long paths can be read whole.
void FitListExtent(HWND list) {
  HDC dc = GetDC(list);
  if (!dc) return;
  // The text is measured in the list's own font, since a fresh DC would use another one. The old
  // font is put back before the DC is released.
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(list, WM_GETFONT, 0, 0)));
  int widest = 0;
  int count = static_cast<int>(SendMessageA(list, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    std::string text = ListText(list, i);
    SIZE size{};
    if (GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size)) widest = std::max(widest, static_cast<int>(size.cx));
  }
  SelectObject(dc, old);
  ReleaseDC(list, dc);
  // The width is worked out anew on each call, so it also shrinks when the longest entry goes.
  // Four pixels are added as a margin: 310 becomes 314.
  SendMessageA(list, LB_SETHORIZONTALEXTENT, widest + 4, 0);
}

// With no selection the index is -1 and both move buttons are disabled. With three entries and the
// last one selected, index 2, only moving up is possible.
void FollowSelection(HWND page) {
  HWND list = GetDlgItem(page, kPathList);
  FitListExtent(list);
  int selected = static_cast<int>(SendMessageA(list, LB_GETCURSEL, 0, 0));
  int count = static_cast<int>(SendMessageA(list, LB_GETCOUNT, 0, 0));
  EnableWindow(GetDlgItem(page, kMoveUp), selected > 0);
  EnableWindow(GetDlgItem(page, kMoveDown), selected >= 0 && selected < count - 1);
}

// Starting at -1 searches the whole list. LB_FINDSTRINGEXACT ignores case, so entries that differ
// only in case count as the same.
bool Listed(HWND list, const std::string& text) {
  return SendMessageA(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text.c_str())) != LB_ERR;
}

void FillPath(HWND page) {
  HWND list = GetDlgItem(page, kPathList);
  // The length is bounded by the array, so a setting that fills it without a terminator is still
  // read correctly.
  std::string path(EditedSettings.FontPath, strnlen(EditedSettings.FontPath, sizeof EditedSettings.FontPath));
  std::string piece;
  // The loop runs one step past the end and treats that step as a comma, which flushes the last
  // piece: for "A;B" the step i = 3 adds "B".
  for (size_t i = 0; i <= path.size(); ++i) {
    char c = i < path.size() ? path[i] : ',';
    if (c == '\t' || c == ',' || c == ';') {
      // Empty pieces are skipped, so the trailing comma written by PathFromList does not come back
      // as a blank entry.
      if (!piece.empty()) SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(piece.c_str()));
      piece.clear();
    } else {
      piece += c;
    }
  }
  SendMessageA(list, LB_SETCURSEL, 0, 0);
  ListChanged(page);
}

// Every entry followed by ","; false when the list does not fit the setting.
bool PathFromList(HWND page, char* path, size_t size) {
  HWND list = GetDlgItem(page, kPathList);
  std::string joined;
  int count = static_cast<int>(SendMessageA(list, LB_GETCOUNT, 0, 0));
  // Entries "A" and "B" give "A,B,".
  for (int i = 0; i < count; ++i) joined += ListText(list, i) + ",";
  // A length equal to the size is refused too, because the terminator needs a byte: a buffer of 10
  // takes at most 9 characters. Nothing is written to `path` in that case.
  if (joined.size() >= size) return false;
  std::memcpy(path, joined.c_str(), joined.size() + 1);
  return true;
}

// Empty text and entries already in the list are dropped silently, leaving the list and the
// selection as they were.
void InsertBeforeSelection(HWND page, const std::string& text) {
  HWND list = GetDlgItem(page, kPathList);
  if (text.empty() || Listed(list, text)) return;
  int selected = static_cast<int>(SendMessageA(list, LB_GETCURSEL, 0, 0));
  // Without a selection the index is -1, which LB_INSERTSTRING takes as the end of the list. It
  // returns the real position, and that is selected next.
  int at = static_cast<int>(SendMessageA(list, LB_INSERTSTRING, selected, reinterpret_cast<LPARAM>(text.c_str())));
  SendMessageA(list, LB_SETCURSEL, at, 0);
  ListChanged(page);
}

void AddElement(HWND page) {
  INT_PTR kind = RunDialog(kAddTemplate, page, FPEADD);
  // Rejects the -1 that FPEADD returns on cancel, and makes the cast to Kind below valid.
  if (kind < 0 || kind > 3) return;
  std::string element;
  if (AddOrConfigure(page, static_cast<Kind>(kind), &element, true)) InsertBeforeSelection(page, element);
}

// Also runs on a double click in the list. An entry of unknown kind gets a warning and stays
// unchanged.
void ConfigureElement(HWND page) {
  HWND list = GetDlgItem(page, kPathList);
  int selected = static_cast<int>(SendMessageA(list, LB_GETCURSEL, 0, 0));
  if (selected < 0) return;
  std::string old = ListText(list, selected), element = old;
  Kind kind = KindOf(old);
  if (kind == Kind::kUnknown) {
    WarnOn(page, kTextUnknownKind);
    return;
  }
  if (!AddOrConfigure(page, kind, &element, false) || element == old) return;
  // The old entry is removed before the duplicate check. As that check ignores case, an edit that
  // changed only upper and lower case would otherwise find the old entry and be lost.
  SendMessageA(list, LB_DELETESTRING, selected, 0);
  if (!element.empty() && !Listed(list, element)) {
    SendMessageA(list, LB_INSERTSTRING, selected, reinterpret_cast<LPARAM>(element.c_str()));
    SendMessageA(list, LB_SETCURSEL, selected, 0);
  } else {
    // The new text is empty or already listed elsewhere, so the entry disappears and the one
    // before it is selected.
    SendMessageA(list, LB_SETCURSEL, selected > 0 ? selected - 1 : 0, 0);
  }
  ListChanged(page);
}

void DeleteElement(HWND page) {
  HWND list = GetDlgItem(page, kPathList);
  int selected = static_cast<int>(SendMessageA(list, LB_GETCURSEL, 0, 0));
  if (selected < 0) return;
  SendMessageA(list, LB_DELETESTRING, selected, 0);
  // Deleting entry 2 selects entry 1; deleting entry 0 selects the one that moved up into its
  // place.
  SendMessageA(list, LB_SETCURSEL, selected > 0 ? selected - 1 : 0, 0);
  ListChanged(page);
}

// Moves the selected entry by -1 or 1. A move past either end, or without a selection, does
// nothing.
void MoveElement(HWND page, int by) {
  HWND list = GetDlgItem(page, kPathList);
  int selected = static_cast<int>(SendMessageA(list, LB_GETCURSEL, 0, 0));
  int count = static_cast<int>(SendMessageA(list, LB_GETCOUNT, 0, 0));
  int to = selected + by;
  if (selected < 0 || to < 0 || to >= count) return;
  std::string text = ListText(list, selected);
  SendMessageA(list, LB_DELETESTRING, selected, 0);
  // `to` is right for the shortened list as well. Moving B down in A, B, C leaves A, C after the
  // deletion, and inserting at 2 gives A, C, B.
  SendMessageA(list, LB_INSERTSTRING, to, reinterpret_cast<LPARAM>(text.c_str()));
  SendMessageA(list, LB_SETCURSEL, to, 0);
  ListChanged(page);
}

// Stores the list in the edited settings and hands it to the font system at once, without closing
// the page. A refusal is only logged, and the edited setting keeps the new path.
void SetPathNow(HWND page) {
  char path[sizeof EditedSettings.FontPath];
  if (!PathFromList(page, path, sizeof path)) return;
  std::memcpy(EditedSettings.FontPath, path, sizeof path);
  if (int error = SetFontPathFromString(path)) WriteLog("The font path from the Fonts page was refused (X error %d)\n", error);
}

void InitFonts(HWND page) {
  const ServerSettings& s = EditedSettings;
  FillPath(page);
  AddStrings(page, kSubstitution, kTextFirstSubstitution, kTextLastSubstitution);
  // A stored value outside 0 to 2 is shown as the first choice.
  SelectIndex(page, kSubstitution, s.AutomaticAliasing >= 0 && s.AutomaticAliasing <= 2 ? s.AutomaticAliasing : 0);
  ShowBoundedText(page, kCursorFont, s.CursorFont, sizeof s.CursorFont);
  ShowBoundedText(page, kTextFont, s.DefaultFont, sizeof s.DefaultFont);
  // In a configuration run the path cannot be applied at once, so the button is disabled.
  if (ShellFlags & kShellConfig) EnableWindow(GetDlgItem(page, kSetPath), FALSE);
}

bool SaveFonts(HWND page) {
  ServerSettings& s = EditedSettings;
  char path[sizeof s.FontPath];
  // The path comes first because it is the step that can fail: nothing has been stored by then,
  // and FONTS keeps the page open.
  if (!PathFromList(page, path, sizeof path)) return false;
  std::memcpy(s.FontPath, path, sizeof path);
  ReadBoundedText(page, kCursorFont, s.CursorFont, sizeof s.CursorFont);
  ReadBoundedText(page, kTextFont, s.DefaultFont, sizeof s.DefaultFont);
  s.AutomaticAliasing = SelectedIndex(page, kSubstitution);
  return true;
}

// ---- Font server elements: transport "/" host ":" port ["/" catalogue].

enum : int { kServerHost = 80, kServerTransport = 81, kServerPort = 82, kServerCatalogue = 83 };

// An entry without a host is useless, so OK is enabled only while the host field has text.
void FollowHost(HWND dialog) {
  char host[32] = "";
  GetDlgItemTextA(dialog, kServerHost, host, sizeof host);
  EnableWindow(GetDlgItem(dialog, IDOK), host[0] != '\0');
}

// Fills in the defaults first and then overwrites them with whatever parts editedElement contains,
// so adding and configuring share this path.
void InitServerDialog(HWND dialog) {
  AddStrings(dialog, kServerTransport, kTextTcp, kTextTcp);
  SelectIndex(dialog, kServerTransport, 0);
  char port[256] = "";
  LoadText(kTextDefaultPort, port, sizeof port);
  ShowBoundedText(dialog, kServerPort, port, 256);
  ShowBoundedText(dialog, kServerCatalogue, "", 256);
  ShowBoundedText(dialog, kServerHost, "", 32);
  EnumerateTransportHosts(AddUniqueListString, GetDlgItem(dialog, kServerHost));
  const std::string& text = editedElement;
  size_t slash = text.find('/');
  if (!text.empty() && slash != std::string::npos) {
    std::string transport = text.substr(0, slash);
    SendDlgItemMessageA(dialog, kServerTransport, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(transport.c_str()));
    // "tcp/fonthost:7100/all" splits into transport "tcp", host "fonthost", port "7100" and
    // catalogue "all". Port and catalogue are optional, and a missing one leaves its default.
    size_t colon = text.find(':', slash + 1);
    std::string host = text.substr(slash + 1, colon == std::string::npos ? std::string::npos : colon - slash - 1);
    AddUniqueListString(host.c_str(), GetDlgItem(dialog, kServerHost));
    // Cut to 31 characters because the host is read back into 32-byte buffers.
    SetDlgItemTextA(dialog, kServerHost, host.substr(0, 31).c_str());
    if (colon != std::string::npos) {
      size_t next = text.find('/', colon + 1);
      SetDlgItemTextA(dialog, kServerPort, text.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1).substr(0, 255).c_str());
      if (next != std::string::npos) SetDlgItemTextA(dialog, kServerCatalogue, text.substr(next + 1).substr(0, 255).c_str());
    }
  }
  // Last, because it reads the host field that the steps above may have filled.
  FollowHost(dialog);
}

// Puts the fields together in the form InitServerDialog takes apart. An empty catalogue also drops
// its slash, giving "tcp/fonthost:7100".
std::string ServerElementText(HWND dialog) {
  char transport[32] = "", host[32] = "", port[256] = "", catalogue[256] = "";
  ReadBoundedText(dialog, kServerTransport, transport, sizeof transport);
  ReadBoundedText(dialog, kServerHost, host, sizeof host);
  ReadBoundedText(dialog, kServerPort, port, sizeof port);
  ReadBoundedText(dialog, kServerCatalogue, catalogue, sizeof catalogue);
  std::string text = std::string(transport) + "/" + host + ":" + port;
  if (catalogue[0]) text += std::string("/") + catalogue;
  return text;
}

// ---- The Windows fonts element.

enum : int { kFirstClass = 90, kLastClass = 92, kFirstDependent = 93, kLastDependent = 99, kMinSize = 97, kMaxSize = 99 };
// Ties a check box to its bit in FontsOptions.
struct OptionBox {
  int id;
  int32_t bit;
};
// Used for both loading and saving, so the two cannot disagree. Boxes 90 and 92 checked together
// give 2 | 0x20 = 0x22.
const OptionBox kFontClassBoxes[] = {{90, 2}, {91, 4}, {92, 0x20}, {93, 8}, {94, 0x10}, {95, 1}};

// The controls from 93 to 99, which include both size fields, are enabled only while at least one
// of boxes 90 to 92 is checked.
void FollowClasses(HWND dialog) {
  bool any = IsChecked(dialog, 90) || IsChecked(dialog, 91) || IsChecked(dialog, 92);
  EnableDialogControls(dialog, kFirstDependent, kLastDependent, any);
}

}  // namespace

INT_PTR CALLBACK FONTS(HWND page, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      InitFonts(page);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          // If saving fails, the page stays open with the user's list intact.
          if (SaveFonts(page)) EndDialog(page, TRUE);
          return TRUE;
        case kPathList:
          // Reached by the user's own selection and by the notification that ListChanged posts.
          if (HIWORD(wParam) == LBN_SELCHANGE) FollowSelection(page);
          if (HIWORD(wParam) == LBN_DBLCLK) ConfigureElement(page);
          return TRUE;
        case kAdd:
          AddElement(page);
          return TRUE;
        case kConfigure:
          ConfigureElement(page);
          return TRUE;
        case kDelete:
          DeleteElement(page);
          return TRUE;
        case kMoveUp:
          MoveElement(page, -1);
          return TRUE;
        case kMoveDown:
          MoveElement(page, 1);
          return TRUE;
        case kSetPath:
          SetPathNow(page);
          return TRUE;
        default:
          return HandleCancelAndHelp(page, wParam, kHelpFonts);
      }
    default:
      return FALSE;
  }
}

// Ends with the position of the chosen kind, or -1 on cancel. IDCANCEL itself would not do as a
// result, since its value 2 is also a valid kind.
INT_PTR CALLBACK FPEADD(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  constexpr int kKinds = 60, kDescription = 61;
  auto describe = [dialog] {
    int index = SelectedIndex(dialog, kKinds);
    char text[128] = "";
    // The descriptions are consecutive texts in list order: position 2 loads text 522. With
    // nothing selected the description is cleared.
    if (index >= 0) LoadText(kTextFirstDescription + static_cast<unsigned>(index), text, sizeof text);
    SetDlgItemTextA(dialog, kDescription, text);
  };
  switch (message) {
    case WM_INITDIALOG:
      AddStrings(dialog, kKinds, kTextFirstKind, kTextLastKind);
      SelectIndex(dialog, kKinds, 0);
      describe();
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case kKinds:
          if (HIWORD(wParam) == LBN_SELCHANGE) describe();
          if (HIWORD(wParam) == LBN_DBLCLK) EndDialog(dialog, SelectedIndex(dialog, kKinds));
          return TRUE;
        case IDOK:
          EndDialog(dialog, SelectedIndex(dialog, kKinds));
          return TRUE;
        case IDCANCEL:
          EndDialog(dialog, -1);
          return TRUE;
        case kHelpButton:
          PageHelp(dialog, kHelpNewFontPathObject);
          return TRUE;
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}

INT_PTR CALLBACK FPESERVERFONTDLG(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      // In a configuration run the transports are started just for this dialog, before
      // InitServerDialog asks them for hosts. WM_DESTROY shuts them down again under the same
      // condition.
      if (ShellFlags & kShellConfig) InitialiseTransports();
      InitServerDialog(dialog);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case kServerHost:
          if (HIWORD(wParam) == CBN_EDITCHANGE || HIWORD(wParam) == CBN_SELCHANGE) {
            // When CBN_SELCHANGE arrives, the edit field does not hold the new choice yet. The
            // text is therefore copied from the list first, so that FollowHost sees the new host.
            if (HIWORD(wParam) == CBN_SELCHANGE) {
              int index = SelectedIndex(dialog, kServerHost);
              char text[32] = "";
              // A name of 32 characters or more would not fit with its terminator. It leaves the
              // host empty, and OK is then disabled.
              if (index >= 0 && SendDlgItemMessageA(dialog, kServerHost, CB_GETLBTEXTLEN, index, 0) < 32)
                SendDlgItemMessageA(dialog, kServerHost, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text));
              SetDlgItemTextA(dialog, kServerHost, text);
            }
            FollowHost(dialog);
          }
          return TRUE;
        case IDOK:
          // Read while the controls still exist; AddOrConfigure picks the string up once the
          // dialog has ended with IDOK.
          editedElement = ServerElementText(dialog);
          EndDialog(dialog, IDOK);
          return TRUE;
        default:
          return HandleCancelAndHelp(dialog, wParam, kHelpFontServer);
      }
    case WM_DESTROY:
      if (ShellFlags & kShellConfig) TerminateTransports();
      return FALSE;
    default:
      return FALSE;
  }
}

// Unlike the font server dialog, this one keeps its details in EditedSettings, and the list entry
// is just a fixed name.
INT_PTR CALLBACK FPEWINDOWSFONTDLG(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  ServerSettings& s = EditedSettings;
  switch (message) {
    case WM_INITDIALOG:
      for (const OptionBox& box : kFontClassBoxes) SetCheck(dialog, box.id, s.FontsOptions & box.bit);
      ShowNumber(dialog, kMinSize, s.MinFontSize);
      ShowNumber(dialog, kMaxSize, s.MaxFontSize);
      FollowClasses(dialog);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case 90:
        case 91:
        case 92:
          FollowClasses(dialog);
          return TRUE;
        case IDOK: {
          int32_t low = 0, high = 0;
          // Both sizes are read before anything is stored, so a number that is refused leaves the
          // settings unchanged and the dialog open.
          if (!ReadNumber(dialog, kMinSize, 1, 999, &low) || !ReadNumber(dialog, kMaxSize, 1, 999, &high)) return TRUE;
          // Rebuilt from zero, so bits without a box in kFontClassBoxes are cleared.
          s.FontsOptions = 0;
          for (const OptionBox& box : kFontClassBoxes)
            if (IsChecked(dialog, box.id)) s.FontsOptions |= box.bit;
          s.MinFontSize = low;
          s.MaxFontSize = high;
          // With no box checked the entry's text is empty, which adds nothing or removes the
          // existing entry.
          editedElement = s.FontsOptions ? kWindowsFontsElement : "";
          EndDialog(dialog, IDOK);
          return TRUE;
        }
        default:
          return HandleCancelAndHelp(dialog, wParam, kHelpWindowsFonts);
      }
    default:
      return FALSE;
  }
}
