// The registered messages by which instances, the control panel and desktop tools talk to the root window.
#include <windows.h>

#include "desk_hook.h"
#include "desktop_texts.h"
#include "ini.h"
#include "config_dialog.h"
#include "pending_services.h"
#include "posted_messages.h"
#include "shell.h"
#include "shell_windows.h"
#include "window_utilities.h"

namespace {

// In multiple window mode the ShowWindow call is left out and the control window is just activated
// and given the focus.
void ShowControlWindow() {
  if (!MultipleWindowMode) ShowWindow(ControlWindow, SW_SHOWNORMAL);
  ActivateTopWindow(ControlWindow);
  SetFocus(ControlWindow);
}

void RemoveClientsItem() {
  HMENU menu = GetSystemMenu(ControlWindow, FALSE);
  char wanted[64] = "", text[64];
  MyLoadString(kTextClientsPopup, wanted, sizeof wanted);
  // Counts down from the last item and stops at the first match, so one removal per call is enough
  // and the shift in positions after RemoveMenu does not matter.
  for (int i = GetMenuItemCount(menu) - 1; i >= 0; --i) {
    if (GetMenuStringA(menu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION) && lstrcmpA(text, wanted) == 0) {
      RemoveMenu(menu, static_cast<UINT>(i), MF_BYPOSITION);  // the popup itself stays for the root's right click
      break;
    }
  }
  DrawMenuBar(ControlWindow);
}

}  // namespace

LRESULT HandleQuillonMessage(HWND window, WPARAM code, LPARAM lParam) {
  switch (code) {
    case kQmRestart:
      RequestRestart();
      break;
    case kQmWhoIsRunning:
      // A broadcast also reaches its sender, and lParam carries the asking window. Without this
      // test the root window would answer its own question.
      if (reinterpret_cast<HWND>(lParam) != window)
        SendMessageA(HWND_BROADCAST, QuillonMessageId, kQmRootReply, reinterpret_cast<LPARAM>(window));
      break;
    case kQmClose:
      MyPostMessage(ControlWindow, WM_CLOSE, 0, 0);
      break;
    case kQmShowYourself:
      if (ControlPanelWindow) {
        MyPostMessage(ControlPanelWindow, QuillonMessageId, code, lParam);
      } else {
        ShowControlWindow();
      }
      break;
    case kQmConfigure:
      if (ControlPanelWindow) {
        MyPostMessage(ControlPanelWindow, QuillonMessageId, code, lParam);
      } else if (IsConfigurationOnlyRun()) {
        ShowControlWindow();
      } else if (lParam == 0) {
        OpenControlPanel(ShellFlags);
      } else {
        // The start page travels with kStartPageBias added, so that zero can mean no page. A value
        // of kStartPageBias + 3 becomes 3 << 8 = 768 here.
        RunConfigurationDialog(static_cast<int>((lParam - kStartPageBias) << 8));
      }
      break;
    case kQmAskFlags:
      if (reinterpret_cast<HWND>(lParam) != window)
        SendMessageA(reinterpret_cast<HWND>(lParam), QuillonMessageId, kQmFlagsReply, static_cast<LPARAM>(ShellFlags));
      break;
    default:
      break;
  }
  return 0;
}

LRESULT HandleDesktopMessage(HWND window, WPARAM code, LPARAM lParam) {
  char text[64] = "";
  switch (code) {
    case kDmToolTakesRoot:
      // The flag is set once the hook has accepted the root window, and it records that the
      // clients item was taken out of the system menu.
      if (MultipleWindowMode && DeskHookAddWindow(RootWindow, 19, 2)) {
        RemoveClientsItem();
        ShellFlags |= kShellDeskToolOwnsRoot;
      }
      break;
    case kDmToolLetsGo:
      BuildProgramStarterMenu();
      // Puts back what kDmToolTakesRoot removed. Clearing the flag afterwards keeps a repeated
      // message from appending the popup a second time.
      if (ShellFlags & kShellDeskToolOwnsRoot) {
        MyLoadString(kTextClientsPopup, text, sizeof text);
        AppendMenuA(GetSystemMenu(ControlWindow, FALSE), MF_POPUP, reinterpret_cast<UINT_PTR>(ClientsPopupMenu), text);
        DrawMenuBar(ControlWindow);
        ShellFlags &= ~kShellDeskToolOwnsRoot;
      }
      if (MultipleWindowMode) DeskHookDeleteWindow(RootWindow);
      break;
    case kDmRootAnnounced:
      if (reinterpret_cast<HWND>(lParam) != RootWindow && IsWindows3x()) ShellFlags |= kShellDeskToolOwnsRoot;
      break;
    default:
      break;
  }
  return 0;
}
