// The control panel: eight picture buttons, one per configuration page, their captions and a status line
// that names what the current button's page does. Modeless while the server runs, modal in a "-config" run.
#include "about_dialog.h"
#include "config_dialog.h"
#include "custom_controls.h"
#include "panel_internal.h"
#include "posted_messages.h"
#include "shell.h"
#include "shell_windows.h"
#include "window_utilities.h"

namespace {

// Builds the panel window, turns button clicks and menu commands into configuration pages, and
// keeps the captions and status line in step with the current button. OpenControlPanel is the
// entry: it brings forward a running page or an existing panel before it creates a new one.
// CPWNDPROC is the window procedure of the class and handles requests sent by the registered
// message; the rest goes through DefDlgProcA to CONTROLPANEL. ControlPanelWindow and Panel hold
// the state of the one open panel, and DestroyPanel resets them. Modal and modeless runs differ in
// how the panel is recorded and closed.
constexpr int kPanelTemplate = 256;
constexpr int kFirstButton = 272, kLastButton = 279;
constexpr int kCaptionOffset = 80;        // caption id = button id + 80
constexpr unsigned kStatusTextOffset = 230;  // status text = button id + 230
constexpr int kStatusLine = 298;
constexpr int kFirstCaption = 352, kLastCaption = 359;
enum : int { kMenuExit = 2, kMenuAbout = 299, kMenuContents = 300, kMenuSearch = 301, kMenuHelpOnHelp = 302 };
const char kPanelClass[] = "QLControlPanel";

// dialogFont is the font handed over by WM_SETFONT and is not deleted here. captionFont and
// statusFont are made by InitPanel and deleted by DestroyPanel.
struct PanelState {
  HFONT dialogFont = nullptr;
  HFONT captionFont = nullptr;
  HFONT statusFont = nullptr;
  HWND lastCaption = nullptr;
};
PanelState Panel;
bool classRegistered = false;

// Registers once and remembers it. A failure leaves classRegistered false, so the next attempt to
// open the panel tries again.
bool RegisterPanelClass() {
  if (classRegistered) return true;
  if (!RegisterCustomControls(ServerInstance)) return false;
  WNDCLASSA c{};
  c.lpfnWndProc = CPWNDPROC;
  // A dialog class with its own window procedure must reserve these bytes, because DefDlgProcA
  // keeps its dialog state there.
  c.cbWndExtra = DLGWINDOWEXTRA;
  c.hInstance = ServerInstance;
  c.hIcon = LoadIconA(ServerInstance, "mcpicon");
  c.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  c.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  c.lpszMenuName = "ControlPanelMenu";
  c.lpszClassName = kPanelClass;
  classRegistered = RegisterClassA(&c) != 0;
  return classRegistered;
}

// Makes a new font that the caller must delete, or returns null when there is no font to copy. The
// sign of the height survives the scaling: -13 at 5/4 becomes -65 / 4, which is -16.
HFONT ScaledNormalFont(HFONT font, int numerator, int denominator) {
  LOGFONTA description;
  if (!font || !GetObjectA(font, sizeof description, &description)) return nullptr;
  description.lfWeight = FW_NORMAL;
  description.lfHeight = description.lfHeight * numerator / denominator;
  // Width 0 lets Windows pick the width that suits the new height; the old width would distort the
  // letters.
  description.lfWidth = 0;
  return CreateFontIndirectA(&description);
}

// Relies on WM_SETFONT having come before WM_INITDIALOG, since both fonts are derived from
// Panel.dialogFont.
void InitPanel(HWND panel) {
  Panel.captionFont = NormalWeightFont(Panel.dialogFont);
  Panel.statusFont = ScaledNormalFont(Panel.dialogFont, 5, 4);
  for (int id = kFirstCaption; id <= kLastCaption; ++id)
    SendDlgItemMessageA(panel, id, WM_SETFONT, reinterpret_cast<WPARAM>(Panel.captionFont), FALSE);
  HWND status = GetDlgItem(panel, kStatusLine);
  SendMessageA(status, WM_SETFONT, reinterpret_cast<WPARAM>(Panel.statusFont), FALSE);
  RECT client, line;
  GetClientRect(panel, &client);
  GetWindowRect(status, &line);
  int height = line.bottom - line.top;
  MoveWindow(status, 0, client.bottom - height, client.right, height, FALSE);
  // The modal call does not return until the panel closes, so the handle must be recorded here. In
  // the modeless case OpenControlPanel stores it from the return value.
  if (IsConfigurationRun()) {
    ControlPanelWindow = panel;
  } else {
    RegisterModelessDialog(panel, 0);
  }
}

// Un-highlights the previous caption before the new one, so a button that becomes current twice
// running ends up highlighted. Button 272 has caption 352 and status text 502.
void ButtonBecameCurrent(HWND panel, int id) {
  if (Panel.lastCaption) PostMessageA(Panel.lastCaption, kStaticSetLook, 0, kStaticNormal);
  Panel.lastCaption = GetDlgItem(panel, id + kCaptionOffset);
  if (Panel.lastCaption) PostMessageA(Panel.lastCaption, kStaticSetLook, 0, kStaticHighlighted);
  char text[128];
  LoadText(static_cast<unsigned>(id) + kStatusTextOffset, text, sizeof text);
  SetDlgItemTextA(panel, kStatusLine, text);
}

// A modal dialog must be ended with EndDialog, while a modeless one has to be destroyed; either
// way WM_DESTROY leads to DestroyPanel.
void ClosePanel(HWND panel) {
  if (IsConfigurationRun()) {
    EndDialog(panel, 0);
  } else {
    DestroyWindow(panel);
  }
}

void MenuCommand(HWND panel, int id) {
  switch (id) {
    // The value 2 is also IDCANCEL, the command the dialog manager sends for Escape.
    case kMenuExit:
      ClosePanel(panel);
      break;
    case kMenuAbout:
      ShowAboutDialog(panel);
      break;
    case kMenuContents:
      WinHelpA(panel, HelpFileName, HELP_CONTENTS, 0);
      break;
    case kMenuSearch:
      if (IsBeforeWindows310()) {
        WinHelpA(panel, HelpFileName, HELP_CONTENTS, 0);
      } else {
        WinHelpA(panel, HelpFileName, HELP_PARTIALKEY, reinterpret_cast<ULONG_PTR>(""));
      }
      break;
    case kMenuHelpOnHelp:
      WinHelpA(panel, HelpFileName, HELP_HELPONHELP, 0);
      break;
    default:
      // A button's id gets here without a control handle when CPWNDPROC posts it; focus moves to
      // the button before its page opens.
      if (id >= kFirstButton && id <= kLastButton) {
        SetFocus(GetDlgItem(panel, id));
        OpenControlPanelPage(panel, id);
      }
      break;
  }
}

void DestroyPanel(HWND panel) {
  ControlPanelWindow = nullptr;
  DeleteObject(Panel.captionFont);
  DeleteObject(Panel.statusFont);
  Panel.captionFont = Panel.statusFont = nullptr;
  // The caption dies with the panel; a handle left here would be posted to when the next panel's
  // first button becomes current.
  Panel.lastCaption = nullptr;
  WinHelpA(panel, HelpFileName, HELP_QUIT, 0);
  if (!IsConfigurationRun()) UnregisterModelessDialog(panel);
}

}  // namespace

void OpenControlPanelPage(HWND owner, int id) {
  // The page number goes in the high byte: button 272 gives 2 << 8 = 512 and button 279 gives 9 <<
  // 8 = 2304. Other ids are ignored.
  if (id >= kFirstButton && id <= kLastButton) RunConfigurationPage(owner, (id - 270) << 8);
}

INT_PTR CALLBACK CONTROLPANEL(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SETFONT:
      Panel.dialogFont = reinterpret_cast<HFONT>(wParam);
      return FALSE;
    case WM_INITDIALOG:
      InitPanel(panel);
      return TRUE;
    case WM_CTLCOLORDLG:
      return reinterpret_cast<INT_PTR>(GetStockObject(WHITE_BRUSH));
    // The test against panel keeps the message from being sent straight back to this procedure.
    case WM_ENTERIDLE:
      // A page's modal loop is idle: the control window serves the X clients.
      if (ControlWindow && ControlWindow != panel) SendMessageA(ControlWindow, message, wParam, lParam);
      return FALSE;
    case WM_COMMAND: {
      int id = LOWORD(wParam);
      // A control sends its window handle in lParam, a menu sends 0. Notification code 0 is a
      // button click.
      if (lParam) {
        if (HIWORD(wParam) == 0) OpenControlPanelPage(panel, id);
        if (HIWORD(wParam) == kBitmapButtonBecameCurrent) ButtonBecameCurrent(panel, id);
      } else {
        MenuCommand(panel, id);
      }
      return TRUE;
    }
    case WM_DESTROY:
      DestroyPanel(panel);
      return FALSE;
    default:
      return FALSE;
  }
}

LRESULT CALLBACK CPWNDPROC(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
  // For kQmConfigure, lParam carries a button id. The command is posted, not run here, so that the
  // activation below happens before the page's modal loop starts; it is dropped if a page is
  // already running.
  if (message == QuillonMessageId && (wParam == kQmShowYourself || wParam == kQmConfigure)) {
    if (wParam == kQmConfigure && lParam != 0 && !ConfigurationPageRunning())
      MyPostMessage(panel, WM_COMMAND, static_cast<WPARAM>(lParam), 0);
    // This is the open page or message box if the panel has one, otherwise the panel itself, so a
    // disabled owner is not given the focus.
    HWND popup = GetLastActivePopup(panel);
    ActivateTopWindow(popup);
    ShowWindow(popup, SW_SHOWNORMAL);
    SetFocus(popup);
  }
  return DefDlgProcA(panel, message, wParam, lParam);
}

void OpenControlPanel(uint32_t shellFlags) {
  if (BringRunningPageForward()) return;
  if (ControlPanelWindow && IsWindow(ControlPanelWindow)) {
    ShowWindow(ControlPanelWindow, SW_SHOWNORMAL);
    SetForegroundWindow(ControlPanelWindow);
    SetFocus(ControlPanelWindow);
    return;
  }
  if (!RegisterPanelClass()) return;
  // Returns only after the panel has closed. ClosePanel asks IsConfigurationRun instead of this
  // flag, so the two must agree.
  if (shellFlags & kShellConfig) {
    DialogBoxParamA(ServerInstance, MAKEINTRESOURCEA(kPanelTemplate), nullptr, CONTROLPANEL, 0);
    return;
  }
  ControlPanelWindow = CreateDialogParamA(ServerInstance, MAKEINTRESOURCEA(kPanelTemplate), nullptr, CONTROLPANEL, 0);
  if (ControlPanelWindow) ShowWindow(ControlPanelWindow, SW_SHOWNORMAL);
}
