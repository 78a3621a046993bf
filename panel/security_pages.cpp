// The Security page (host list, authorization file and XDMCP modes, the special host), its three mode
// dialogs, and the Display Manager Selection dialog through which the user picks a willing XDMCP manager.
#include <windows.h>
#include <commdlg.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "access_control.h"
#include "config_dialog.h"
#include "connection.h"
#include "ini.h"
#include "message_boxes.h"
#include "panel_internal.h"
#include "shell.h"
#include "window_utilities.h"
#include "xdmcp.h"

namespace {

enum : int { kModes = 181, kSpecialHost = 182, kConfigure = 183, kEnable = 184 };
constexpr unsigned kTextFirstMode = 2701, kTextEnabled = 2705, kTextDisabled = 2706, kTextEnable = 2707,
                   kTextDisable = 2708, kTextXdmcpNeedsTcp = 1520;
// Row i of the mode list stands for bit 1 << i of SecurityMode, for text kTextFirstMode + i and
// for entry i of SecurityDialogTable, so the order of all of these has to change together.
constexpr int kModeCount = 3;

void FillHostNames(HWND dialog, int id) { EnumerateTransportHosts(AddUniqueListString, GetDlgItem(dialog, id)); }

std::string Loaded(unsigned id) {
  char text[128];
  LoadText(id, text, sizeof text);
  return text;
}

// LB_GETTEXT takes no buffer size, so the length is asked for first, and a line of 160 characters
// or more reads as empty. For a bad index the length is LB_ERR (-1), which passes the test, and
// the initialiser supplies the empty result.
std::string ModeLine(HWND page, int index) {
  char text[160] = "";
  if (SendDlgItemMessageA(page, kModes, LB_GETTEXTLEN, index, 0) >= static_cast<LRESULT>(sizeof text)) return "";
  SendDlgItemMessageA(page, kModes, LB_GETTEXT, index, reinterpret_cast<LPARAM>(text));
  return text;
}

// The page keeps no flags of its own: the state of a mode is read back from the words in its list
// line. This holds only while the "enabled" text occurs neither in the "disabled" text nor in a
// mode caption; the search is case-sensitive.
bool LineEnabled(HWND page, int index) { return ModeLine(page, index).find(Loaded(kTextEnabled)) != std::string::npos; }

// A list box cannot change the text of a row, so the row is deleted and inserted again. The count
// test lets InitSecurity fill the empty list through the same function, provided it goes in the
// order 0, 1, 2. Deleting a selected row loses the selection, which the caller has to restore.
void SetModeLine(HWND page, int index, bool enabled) {
  std::string line = Loaded(kTextFirstMode + static_cast<unsigned>(index)) + "\t" + Loaded(enabled ? kTextEnabled : kTextDisabled);
  HWND list = GetDlgItem(page, kModes);
  if (SendMessageA(list, LB_GETCOUNT, 0, 0) > index) SendMessageA(list, LB_DELETESTRING, index, 0);
  SendMessageA(list, LB_INSERTSTRING, index, reinterpret_cast<LPARAM>(line.c_str()));
}

// The button names the action and not the state, so an enabled mode shows the "disable" text. With
// no selection the mode counts as disabled and Configure is greyed.
void FollowModeSelection(HWND page) {
  int index = SelectedIndex(page, kModes);
  bool enabled = index >= 0 && LineEnabled(page, index);
  SetDlgItemTextA(page, kEnable, Loaded(enabled ? kTextDisable : kTextEnable).c_str());
  EnableWindow(GetDlgItem(page, kConfigure), enabled);
}

void InitSecurity(HWND page) {
  // Has to come before FillHostNames below, which enumerates the transports' hosts. The WM_DESTROY
  // case of SECURITY undoes it under the same condition.
  if (IsConfigurationRun()) InitialiseTransports();
  size_t longest = 0;
  for (int i = 0; i < kModeCount; ++i) longest = std::max(longest, Loaded(kTextFirstMode + i).size());
  // Tab stops are measured in dialog units, four to an average character width. With a longest
  // caption of 20 characters the second column starts at 81, just past it.
  int tab = static_cast<int>(4 * longest + 1);
  SendDlgItemMessageA(page, kModes, LB_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(&tab));
  // A SecurityMode of 5, for example, shows rows 0 and 2 as enabled and row 1 as disabled.
  for (int i = 0; i < kModeCount; ++i) SetModeLine(page, i, EditedSettings.SecurityMode & (1 << i));
  SelectIndex(page, kModes, 0);
  FillHostNames(page, kSpecialHost);
  ShowBoundedText(page, kSpecialHost, EditedSettings.SpecialHost, sizeof EditedSettings.SpecialHost);
  FollowModeSelection(page);
}

// Reached by the Configure button and by a double click on the list. The double click works even
// while the button is greyed, so the enabled state is tested again here. The mode dialogs store
// their own results on OK, so the result of RunDialog is not needed.
void ConfigureMode(HWND page) {
  int index = SelectedIndex(page, kModes);
  if (index < 0 || index >= kModeCount || !LineEnabled(page, index)) return;
  // Row 2 is the XDMCP mode, which is refused with a warning unless TCP/IP is among the available
  // transports.
  if (index == 2 && !(AvailableTransportMask() & kTransportTcpIp)) {
    WarnOn(page, kTextXdmcpNeedsTcp);
    return;
  }
  RunDialog(SecurityDialogTable[index].templateId, page, SecurityDialogTable[index].procedure);
}

// Builds the mode word afresh from the list lines: rows 0 and 2 enabled give 1 | 4 = 5. Bits above
// the three modes do not survive a save.
void SaveSecurity(HWND page) {
  ServerSettings& s = EditedSettings;
  int32_t mode = 0;
  for (int i = 0; i < kModeCount; ++i)
    if (LineEnabled(page, i)) mode |= 1 << i;
  s.SecurityMode = mode;
  ReadBoundedText(page, kSpecialHost, s.SpecialHost, sizeof s.SpecialHost);
}

// ---- Host based.

enum : int { kHosts = 190, kAddHosts = 191, kRemoveHost = 192, kHostsGroup = 193, kHostName = 194, kAuthorize = 195, kMarker = 196 };
constexpr unsigned kTextCannotAddHost = 1430;

// Changes the height of the dialog and leaves its position and width alone. Both rectangles are in
// screen coordinates, so the difference is a full window height with the caption included: a
// window top of 100 and a control bottom of 400 give 300. With top set, the control itself is cut
// off too.
void SizeToControl(HWND dialog, int id, bool top) {
  RECT control, whole;
  GetWindowRect(GetDlgItem(dialog, id), &control);
  GetWindowRect(dialog, &whole);
  int bottom = top ? control.top : control.bottom;
  SetWindowPos(dialog, nullptr, 0, 0, whole.right - whole.left, bottom - whole.top, SWP_NOMOVE | SWP_NOZORDER);
}

void FollowHostList(HWND dialog) {
  EnableWindow(GetDlgItem(dialog, kRemoveHost), SendDlgItemMessageA(dialog, kHosts, LB_GETCOUNT, 0, 0) > 0);
}

// The dialog starts folded, cut off above the group for adding hosts. The controls down there are
// disabled as well, because the Tab key could otherwise move into controls that are out of sight.
void InitHosts(HWND dialog) {
  EnumerateAllowedHostNames(AddUniqueListString, GetDlgItem(dialog, kHosts));
  SelectIndex(dialog, kHosts, 0);
  FollowHostList(dialog);
  EnableWindow(GetDlgItem(dialog, kHostName), FALSE);
  EnableWindow(GetDlgItem(dialog, kAuthorize), FALSE);
  // 127 characters and a terminator fill the 128-byte name buffer in AuthorizeHost.
  SendDlgItemMessageA(dialog, kHostName, CB_LIMITTEXT, 127, 0);
  SizeToControl(dialog, kHostsGroup, true);
}

// Unfolds the lower part. The Add button is disabled for good, so this runs once per dialog. The
// focus moves to the name field, and the Enter key now authorizes the typed host instead of
// closing the dialog.
void OpenHostsPart(HWND dialog) {
  EnableWindow(GetDlgItem(dialog, kAddHosts), FALSE);
  EnableWindow(GetDlgItem(dialog, kHostName), TRUE);
  EnableWindow(GetDlgItem(dialog, kAuthorize), TRUE);
  FillHostNames(dialog, kHostName);
  SizeToControl(dialog, kMarker, false);
  SendMessageA(dialog, DM_SETDEFID, kAuthorize, 0);
  SetFocus(GetDlgItem(dialog, kHostName));
}

// Adds the typed name to the list if it resolves. The address serves merely as proof and is
// dropped; the access list itself does not change until SaveHosts.
void AuthorizeHost(HWND dialog) {
  char name[128] = "";
  ReadBoundedText(dialog, kHostName, name, sizeof name);
  if (!name[0]) return;
  HWND list = GetDlgItem(dialog, kHosts);
  // A start of -1 searches the whole list, without regard to case. LB_ERR is -1, so any result
  // from 0 up means that the host is already listed.
  if (SendMessageA(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(name)) >= 0) return;
  uint8_t address[64];
  int length = sizeof address, family = 0;
  if (ResolveHostName(name, address, &length, &family)) {
    // LB_ADDSTRING returns the row the name landed in, which in a sorted list need not be the
    // last, and that row gets selected.
    SendMessageA(list, LB_SETCURSEL, SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name)), 0);
    FollowHostList(dialog);
    return;
  }
  // The loaded text serves as the format string, so the resource has to contain exactly one %s,
  // for the host name, and no other conversion.
  char format[64] = "", text[256];
  LoadText(kTextCannotAddHost, format, sizeof format);
  std::snprintf(text, sizeof text, format, name);
  ShowMessage(dialog, text, MB_OK | MB_ICONEXCLAMATION);
}

// Replaces the access list with the rows of the dialog: it is cleared first, so hosts removed from
// the list lose their access. This acts at once and does not pass through EditedSettings, so
// cancelling the Security page afterwards does not take it back.
void SaveHosts(HWND dialog) {
  HCURSOR old = SetCursor(LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_WAIT)));
  ClearAllowedHosts();
  // Without a file name, or when the file does not open, the hosts are still allowed but are not
  // written out.
  void* file = HostsFileName[0] ? OpenHostsFileForWrite(HostsFileName) : nullptr;
  HWND list = GetDlgItem(dialog, kHosts);
  int count = static_cast<int>(SendMessageA(list, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    char name[128] = "";
    // LB_GETTEXT cannot be given a limit, so a row that would not fit the buffer is skipped.
    if (SendMessageA(list, LB_GETTEXTLEN, i, 0) >= static_cast<LRESULT>(sizeof name)) continue;
    SendMessageA(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(name));
    AllowHostByName(name);
    if (file) WriteHostsFileLine(name, file);
  }
  if (file) CloseHostsFile(file);
  SetCursor(old);
}

// ---- XDMCP based.

enum : int {
  kXdmcpMode = 200, kHostLabel = 201, kXdmcpHost = 202, kDisplayId = 204, kKey = 205, kNewId = 206,
  kOneSession = 207, kSelectFirst = 208, kXdmcpTimeout = 210,
};
constexpr unsigned kTextFirstXdmcpMode = 2541, kTextLastXdmcpMode = 2543, kTextIdPrefix = 421;
constexpr unsigned kKeyDisplayManagementOptions = 10392;

// Broadcasting needs no host; the other modes keep OK greyed until the host field has text. Just
// the first character matters, so it does no harm that a long name is cut to the buffer.
void FollowXdmcpHost(HWND dialog) {
  bool broadcast = SelectedIndex(dialog, kXdmcpMode) == 0;
  char host[32] = "";
  GetDlgItemTextA(dialog, kXdmcpHost, host, sizeof host);
  EnableWindow(GetDlgItem(dialog, IDOK), broadcast || host[0]);
}

// Brings the dependent controls in line with the mode. The changed flag is true for a choice by
// the user and false during set-up, when the stored tick of the select-first box has to stay.
void FollowXdmcpMode(HWND dialog, bool changed) {
  int mode = SelectedIndex(dialog, kXdmcpMode);
  bool broadcast = mode == 0;
  EnableWindow(GetDlgItem(dialog, kXdmcpHost), !broadcast);
  EnableWindow(GetDlgItem(dialog, kHostLabel), !broadcast);
  if (broadcast) SetDlgItemTextA(dialog, kXdmcpHost, "");
  bool selectFirstAllowed = mode != 1;
  HWND selectFirst = GetDlgItem(dialog, kSelectFirst);
  // The box is greyed in mode 1 alone, so a disabled box here means that the user has just left
  // mode 1, and it takes its configured default. Going from mode 0 to 2 finds it enabled and keeps
  // the user's tick. The test has to come before EnableWindow below.
  if (changed && selectFirstAllowed && !IsWindowEnabled(selectFirst)) {
    int defaults = GetIniInt(kKeyDisplayManagementOptions, IniDefaultId(kKeyDisplayManagementOptions));
    SetCheck(dialog, kSelectFirst, defaults & 2);
  }
  EnableWindow(selectFirst, selectFirstAllowed);
  FollowXdmcpHost(dialog);
}

void InitXdmcpDialog(HWND dialog) {
  const ServerSettings& s = EditedSettings;
  AddStrings(dialog, kXdmcpMode, kTextFirstXdmcpMode, kTextLastXdmcpMode);
  // A stored mode outside 0 to 2 is shown as 0, broadcast.
  SelectIndex(dialog, kXdmcpMode, s.XdmcpMode >= 0 && s.XdmcpMode <= 2 ? s.XdmcpMode : 0);
  FillHostNames(dialog, kXdmcpHost);
  ShowBoundedText(dialog, kXdmcpHost, s.DisplayHost, sizeof s.DisplayHost);
  // The stored id may fill its array with no terminator, so the length is bounded by the array
  // size.
  std::string id(s.XdmcpDisplayId, strnlen(s.XdmcpDisplayId, sizeof s.XdmcpDisplayId));
  SetDlgItemTextA(dialog, kDisplayId, id.c_str());
  ShowBoundedText(dialog, kKey, s.XdmcpKey, sizeof s.XdmcpKey);
  SetCheck(dialog, kOneSession, s.DisplayManagementOptions & 1);
  SetCheck(dialog, kSelectFirst, s.DisplayManagementOptions & 2);
  ShowNumber(dialog, kXdmcpTimeout, s.XdmcpTimeout);
  // Comes last because it reads the mode and the host name set above.
  FollowXdmcpMode(dialog, false);
}

// Proposes an id made of the prefix text and five digits: a random 421 gives "00421" after the
// prefix. The remainder keeps the number at 32767 or less, so five digits are enough, and with a
// prefix of up to 31 characters the result fits in 40 bytes. Nothing is stored until OK.
void NewDisplayId(HWND dialog) {
  char prefix[32] = "", id[40];
  LoadText(kTextIdPrefix, prefix, sizeof prefix);
  std::snprintf(id, sizeof id, "%s%05u", prefix, static_cast<unsigned>(std::rand() % 32768));
  SetDlgItemTextA(dialog, kDisplayId, id);
}

// The timeout is the one field that can be refused, so it is read before anything is stored. On
// false the settings are untouched and the dialog stays open.
bool SaveXdmcp(HWND dialog) {
  ServerSettings& s = EditedSettings;
  int32_t timeout = 0;
  if (!ReadNumber(dialog, kXdmcpTimeout, 1, 3600, &timeout)) return false;
  s.XdmcpMode = SelectedIndex(dialog, kXdmcpMode);
  ReadBoundedText(dialog, kXdmcpHost, s.DisplayHost, sizeof s.DisplayHost);
  ReadBoundedText(dialog, kDisplayId, s.XdmcpDisplayId, sizeof s.XdmcpDisplayId);
  ReadBoundedText(dialog, kKey, s.XdmcpKey, sizeof s.XdmcpKey);
  s.XdmcpTimeout = timeout;
  // The word is built anew from the two boxes; both ticked give 3.
  s.DisplayManagementOptions = (IsChecked(dialog, kOneSession) ? 1 : 0) | (IsChecked(dialog, kSelectFirst) ? 2 : 0);
  return true;
}

// ---- User based.

enum : int { kBrowse = 215, kAuthorizationFile = 216 };
constexpr unsigned kTextAllFiles = 10902, kTextAuthorizationTitle = 10912, kTextAuthorizationMissing = 1530;

// Greys OK while the file field is empty. Four bytes are enough to tell, since the text is cut to
// fit.
void FollowAuthorizationText(HWND dialog) {
  char text[4] = "";
  GetDlgItemTextA(dialog, kAuthorizationFile, text, sizeof text);
  EnableWindow(GetDlgItem(dialog, IDOK), text[0] != '\0');
}

// ---- Display Manager Selection.

constexpr int kSelectionTemplate = 4;
constexpr int kManagers = 5;

// Ends with the selected row, or -1 on Cancel. The row number is later handed to
// ChooseWillingManager, so the rows have to stay in the order of the walk.
INT_PTR CALLBACK DISPLAYSELECTION(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      ResetWillingManagerWalk();
      char host[256], status[256];
      int hostLength = sizeof host, statusLength = sizeof status;
      while (NextWillingManager(host, &hostLength, status, &statusLength)) {
        std::string line = host;
        // A host "alpha" with the status "ready" is listed as "alpha (ready)"; with an empty
        // status the host stands alone.
        if (status[0]) line += std::string(" (") + status + ")";
        SendDlgItemMessageA(dialog, kManagers, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
        // The lengths are passed by pointer and may come back changed, so each call is given the
        // full buffer sizes again.
        hostLength = sizeof host;
        statusLength = sizeof status;
      }
      SelectIndex(dialog, kManagers, 0);
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case kManagers:
          if (HIWORD(wParam) == LBN_DBLCLK) EndDialog(dialog, SelectedIndex(dialog, kManagers));
          return TRUE;
        case IDOK:
          EndDialog(dialog, SelectedIndex(dialog, kManagers));
          return TRUE;
        case IDCANCEL:
          EndDialog(dialog, -1);
          return TRUE;
        case kHelpButton:
          PageHelp(dialog, kHelpDisplayManagerSelection);
          return TRUE;
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}

}  // namespace

// Enabling and disabling modes changes just the list lines; they reach EditedSettings through
// SaveSecurity on OK.
INT_PTR CALLBACK SECURITY(HWND page, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      InitSecurity(page);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          SaveSecurity(page);
          EndDialog(page, TRUE);
          return TRUE;
        case kModes:
          if (HIWORD(wParam) == LBN_SELCHANGE) FollowModeSelection(page);
          if (HIWORD(wParam) == LBN_DBLCLK) ConfigureMode(page);
          return TRUE;
        case kEnable: {
          int index = SelectedIndex(page, kModes);
          if (index < 0) return TRUE;
          SetModeLine(page, index, !LineEnabled(page, index));
          // SetModeLine has deleted and reinserted the row, so the selection is set again before
          // FollowModeSelection reads it.
          SelectIndex(page, kModes, index);
          FollowModeSelection(page);
          return TRUE;
        }
        case kConfigure:
          ConfigureMode(page);
          return TRUE;
        default:
          return HandleCancelAndHelp(page, wParam, kHelpSecurity);
      }
    // Balances InitSecurity. WM_DESTROY arrives however the page is closed, so OK and Cancel need
    // no clean-up of their own.
    case WM_DESTROY:
      if (IsConfigurationRun()) TerminateTransports();
      return FALSE;
    default:
      return FALSE;
  }
}

INT_PTR CALLBACK SECURITYHOSTBASED(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      InitHosts(dialog);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          SaveHosts(dialog);
          EndDialog(dialog, TRUE);
          return TRUE;
        case kAddHosts:
          OpenHostsPart(dialog);
          return TRUE;
        case kAuthorize:
          AuthorizeHost(dialog);
          return TRUE;
        case kHostName:
          if (HIWORD(wParam) == CBN_DBLCLK) AuthorizeHost(dialog);
          return TRUE;
        case kRemoveHost: {
          int index = SelectedIndex(dialog, kHosts);
          // Removes the row from the dialog's list; the host keeps its access until OK runs
          // SaveHosts.
          if (index >= 0) SendDlgItemMessageA(dialog, kHosts, LB_DELETESTRING, index, 0);
          // The selection moves to the row above: removing row 3 selects row 2, and removing row 0
          // selects the new row 0.
          SelectIndex(dialog, kHosts, index > 0 ? index - 1 : 0);
          FollowHostList(dialog);
          return TRUE;
        }
        default:
          return HandleCancelAndHelp(dialog, wParam, kHelpHostBasedSecurity);
      }
    default:
      return FALSE;
  }
}

INT_PTR CALLBACK SECURITYUSERBASED(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  ServerSettings& s = EditedSettings;
  switch (message) {
    case WM_INITDIALOG:
      ShowBoundedText(dialog, kAuthorizationFile, s.Authorization, sizeof s.Authorization);
      FollowAuthorizationText(dialog);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case kAuthorizationFile:
          // An edit control also reports EN_CHANGE when a program sets its text, so OK follows a
          // file picked with Browse too.
          if (HIWORD(wParam) == EN_CHANGE) FollowAuthorizationText(dialog);
          return TRUE;
        case kBrowse: {
          char current[128] = "", dir[260] = "", path[260];
          ReadBoundedText(dialog, kAuthorizationFile, current, sizeof current);
          // The file dialog starts in the directory of the current entry, cut at the last
          // backslash: "C:\x\auth" gives "C:\x". With no entry it starts in the private directory.
          if (current[0]) {
            std::snprintf(dir, sizeof dir, "%s", current);
            if (char* slash = std::strrchr(dir, '\\')) *slash = '\0';
          } else {
            PrivateDirectory(dir, sizeof dir);
          }
          if (ChooseFile(dialog, kTextAllFiles, kTextAuthorizationTitle, "*.*", dir, path, sizeof path))
            ShowBoundedText(dialog, kAuthorizationFile, path, sizeof s.Authorization);
          return TRUE;
        }
        case IDOK: {
          // Has the size of the setting itself, so the memcpy below fills the setting exactly.
          char file[sizeof s.Authorization];
          ReadBoundedText(dialog, kAuthorizationFile, file, sizeof file);
          // A file that does not exist leaves the setting as it was and the dialog open.
          if (!FileExists(file)) {
            WarnOn(dialog, kTextAuthorizationMissing);
            return TRUE;
          }
          std::memcpy(s.Authorization, file, sizeof file);
          EndDialog(dialog, TRUE);
          return TRUE;
        }
        default:
          return HandleCancelAndHelp(dialog, wParam, kHelpUserBasedSecurity);
      }
    default:
      return FALSE;
  }
}

INT_PTR CALLBACK SECURITYXDMCPBASED(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      InitXdmcpDialog(dialog);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case kXdmcpMode:
          if (HIWORD(wParam) == CBN_SELCHANGE) FollowXdmcpMode(dialog, true);
          return TRUE;
        case kXdmcpHost:
          if (HIWORD(wParam) == CBN_EDITCHANGE || HIWORD(wParam) == CBN_SELCHANGE) PostMessageA(dialog, WM_USER, 0, 0);
          return TRUE;
        case kNewId:
          NewDisplayId(dialog);
          return TRUE;
        case IDOK:
          // A refused timeout keeps the dialog open for correction.
          if (SaveXdmcp(dialog)) EndDialog(dialog, TRUE);
          return TRUE;
        default:
          return HandleCancelAndHelp(dialog, wParam, kHelpXdmcpBasedSecurity);
      }
    case WM_USER:
      // After a selection the combo's text is the new entry only once the notification has returned.
      FollowXdmcpHost(dialog);
      return TRUE;
    default:
      return FALSE;
  }
}

// Runs the selection dialog and returns the chosen row, or -1 if it was cancelled or a
// configuration page is already running. The program's own windows are disabled for as long as the
// dialog is up, and every path that disables them enables them again.
int SelectDisplayManager() {
  if (ConfigurationPageRunning()) return -1;
  EnableOwnWindows(false);
  // The hook is limited to this thread and to the time of the dialog. If it cannot be installed,
  // the dialog runs without it.
  HHOOK filter = SetWindowsHookExA(WH_MSGFILTER, MSGFILTER, nullptr, GetCurrentThreadId());
  INT_PTR chosen = RunDialog(kSelectionTemplate, ControlWindow, DISPLAYSELECTION);
  if (filter) UnhookWindowsHookEx(filter);
  EnableOwnWindows(true);
  return static_cast<int>(chosen);
}

// The chooser the XDMCP display side runs when it does not take the first willing manager.
bool ChooseDisplayManagerByDialog() {
  int index = SelectDisplayManager();
  return index >= 0 && ChooseWillingManager(index);
}

// Joins the prefix text and a text for the visual class: a negative class uses text 10722, class 0
// uses 10723 and class 5 uses 10728. The result is cut to 31 characters.
std::string XdmcpDisplayClass(int visualClass) {
  std::string name = Loaded(kTextIdPrefix) + Loaded(visualClass < 0 ? 10722 : 10723 + static_cast<unsigned>(visualClass));
  return name.substr(0, 31);
}
