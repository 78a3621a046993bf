// The page runner: each configuration page is a modal dialog on a fresh copy of the settings, with the
// server's windows disabled and F1 turned into the page's Help button; OK saves what changed and offers a
// restart when something needs one.
#include <cstring>

#include "client.h"
#include "config_dialog.h"
#include "ini.h"
#include "message_boxes.h"
#include "panel_internal.h"
#include "posted_messages.h"
#include "shell.h"
#include "window_utilities.h"

ServerSettings EditedSettings;

namespace {

constexpr unsigned kTextRestartQuestion = 2800;

// Indexed by template >> 8.
const DialogTableEntry ConfigDialogTable[10] = {
    {0, nullptr},          {0, nullptr},      {512, SERVER},     {768, FONTS},        {1024, SECURITY},
    {1280, DEVICES},       {1536, CLIPBOARD}, {1792, GRAPHICS},  {2048, COLOR},       {2304, DIAGNOSTICS},
};

int pageNesting = 0;
HWND runningPage = nullptr;
DLGPROC runningProcedure = nullptr;
HHOOK messageFilter = nullptr;

// Every page runs through this, which remembers the page's window for a second request.
INT_PTR CALLBACK PageShell(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) runningPage = page;
  return runningProcedure ? runningProcedure(page, message, wParam, lParam) : FALSE;
}

}  // namespace

const DialogTableEntry WindowModeDialogTable[2] = {{513, WINDOWMODESINGLE}, {514, WINDOWMODEMULTIPLE}};
const DialogTableEntry SecurityDialogTable[3] = {
    {1025, SECURITYHOSTBASED}, {1026, SECURITYUSERBASED}, {1027, SECURITYXDMCPBASED}};

bool IsConfigurationRun() { return IsConfigurationOnlyRun(); }

bool BringRunningPageForward() {
  if (pageNesting == 0) return false;
  if (runningPage && IsWindow(runningPage)) {
    ShowWindow(runningPage, SW_SHOWNORMAL);
    BringWindowToTop(runningPage);
  }
  return true;
}
bool ConfigurationPageRunning() { return pageNesting > 0; }

LRESULT CALLBACK MSGFILTER(int code, WPARAM wParam, LPARAM lParam) {
  auto* message = reinterpret_cast<MSG*>(lParam);
  if (code == MSGF_DIALOGBOX && message && message->message == WM_KEYDOWN && message->wParam == VK_F1) {
    // The dialog itself: an editable combo's edit field is a grandchild of it.
    HWND parent = GetParent(message->hwnd);
    while (parent && (GetWindowLongA(parent, GWL_STYLE) & WS_CHILD)) parent = GetParent(parent);
    if (parent) MyPostMessage(parent, WM_COMMAND, kHelpButton, 0);
  }
  return CallNextHookEx(messageFilter, code, wParam, lParam);
}

namespace {

struct DialogStart {
  DLGPROC procedure;
  LPARAM parameter;
};

// Every dialog of the panel runs through this: a dialog's modal loop tells its owner (another dialog) when it
// is idle, and the control window serves the X clients then; a dialog that ends closes its help.
INT_PTR CALLBACK DialogShell(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* start = reinterpret_cast<DialogStart*>(lParam);
    SetWindowLongPtrA(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(start->procedure));
    return start->procedure(dialog, message, wParam, start->parameter);
  }
  if (message == WM_ENTERIDLE && ControlWindow && ControlWindow != dialog) SendMessageA(ControlWindow, message, wParam, lParam);
  if (message == WM_DESTROY) PageHelp(dialog, 0);
  auto procedure = reinterpret_cast<DLGPROC>(GetWindowLongPtrA(dialog, DWLP_USER));
  return procedure ? procedure(dialog, message, wParam, lParam) : FALSE;
}

}  // namespace

INT_PTR RunDialog(int templateId, HWND owner, DLGPROC procedure, LPARAM parameter) {
  DialogStart start = {procedure, parameter};
  // The dialog's modal loop serves the clients: a new generation waits until it ends.
  HoldGenerationReset();
  INT_PTR result =
      DialogBoxParamA(ServerInstance, MAKEINTRESOURCEA(templateId), owner, DialogShell, reinterpret_cast<LPARAM>(&start));
  ReleaseGenerationReset();
  return result;
}

namespace {

INT_PTR RunPage(HWND owner, int templateId) {
  unsigned index = static_cast<unsigned>(templateId) >> 8;
  if (index >= sizeof ConfigDialogTable / sizeof ConfigDialogTable[0] || !ConfigDialogTable[index].procedure) return 0;
  // Pages share one edited copy: a second request brings the open page forward instead of nesting.
  if (BringRunningPageForward()) return 0;
  HCURSOR old = SetCursor(LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_WAIT)));
  ++pageNesting;
  std::memset(&EditedSettings, 0, sizeof EditedSettings);
  LoadServerSettings(&EditedSettings);
  EnableOwnWindows(false);
  messageFilter = SetWindowsHookExA(WH_MSGFILTER, MSGFILTER, nullptr, GetCurrentThreadId());
  SetCursor(old);

  runningProcedure = ConfigDialogTable[index].procedure;
  INT_PTR result = RunDialog(ConfigDialogTable[index].templateId, owner, PageShell);
  runningPage = nullptr;
  runningProcedure = nullptr;
  if (result == IDOK) {
    old = SetCursor(LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_WAIT)));
    int restarts = SaveServerSettings(EditedSettings);
    // The profile cache is written out now, so that the file on disk says what was saved.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, IniFileName);
    SetCursor(old);
    if (restarts > 0 && !IsConfigurationRun() && AskYesNo(owner, TextById(kTextRestartQuestion))) RequestRestart();
  }
  if (messageFilter) UnhookWindowsHookEx(messageFilter);
  messageFilter = nullptr;
  EnableOwnWindows(true);
  --pageNesting;
  return result;
}

}  // namespace

INT_PTR RunConfigurationPage(HWND owner, int templateId) { return RunPage(owner, templateId); }

// The owner takes the modal loop's idle messages, through which the X clients are served meanwhile: the
// panel, a server window that is active, or the control window.
void RunConfigurationDialog(int templateId) {
  HWND active = GetActiveTopWindow();
  HWND owner = ControlPanelWindow ? ControlPanelWindow : (IsServerWindow(active) ? active : ControlWindow);
  RunPage(owner, templateId);
}

void EnableDialogControls(HWND dialog, int firstId, int lastId, bool enable) {
  for (int id = firstId; id <= lastId; ++id)
    if (HWND control = GetDlgItem(dialog, id)) EnableWindow(control, enable);
}

HFONT NormalWeightFont(HFONT font) {
  LOGFONTA description;
  if (!font || !GetObjectA(font, sizeof description, &description)) return nullptr;
  description.lfWeight = FW_NORMAL;
  return CreateFontIndirectA(&description);
}
