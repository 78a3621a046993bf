// The window procedures of the server's windows: the root, the frames of X top-level windows, the control
// window (with the splash), and HostWindowProc, which the root and the frames share.
#include <windows.h>

#include "dc_record.h"
#include "deferred_calls.h"
#include "desktop_settings.h"
#include "desktop_texts.h"
#include "dispatch.h"
#include "host_window_ops.h"
#include "ini.h"
#include "keyboard_messages.h"
#include "message_boxes.h"
#include "window_procedures.h"
#include "pending_services.h"
#include "pointer_input.h"
#include "posted_messages.h"
#include "resource_cache.h"
#include "server_main.h"
#include "shell.h"
#include "shell_windows.h"
#include "window_utilities.h"

namespace {

bool FastMode() { return (DesktopSettings.serverOptions & kServerOptionFastMode) != 0; }
// The root asks this when it fills, erases and takes mouse buttons, so all three conditions must
// give those places the same answer.
bool RootIsTransparent() {
  return MultipleWindowMode && (DesktopSettings.windowManagementOptions & kWmRootTransparent) && !IsBeforeWindows310();
}

// Cancelling changes nothing. After OK, ShellQuitting is set before the exit request, so whatever
// runs during shutdown already sees it; the root's WM_ACTIVATE, for one, still drops the palette
// focus then.
void AskToEndSession(HWND window) {
  if (!AskOkCancel(window, TextById(kTextEndsXSession))) return;
  ShellQuitting = true;
  RequestServerExit();
}

// The setting is scaled by 1000, so 3 becomes 3000. The callback and host together identify the
// call: a window losing activation cancels it with the same pair.
void ScheduleFastBackingStore(HostWindow* host) {
  ScheduleDeferredCall(DesktopSettings.fastBackingStoreDelay * 1000, 0, FastBackingStoreCallback, host);
}

// Paints before the server runs only fill the window and collect the rectangle for X to expose later.
void FillBeforeServerRuns(HWND window, HDC hdc, const RECT& rect) {
  // A class background is either a real brush handle or a system colour index plus one. Values
  // below 32 are taken as the latter: COLOR_WINDOW is 5, is stored as 6 and becomes 5 again here.
  // Zero means no background, and nothing is filled. Only the brush created here is deleted, since
  // the class brush is still in use by its class.
  auto brushValue = static_cast<uintptr_t>(GetClassLongPtrA(window, GCLP_HBRBACKGROUND));
  if (brushValue >= 32) {
    FillRect(hdc, &rect, reinterpret_cast<HBRUSH>(brushValue));
  } else if (brushValue > 0) {
    HBRUSH brush = CreateSolidBrush(GetSysColor(static_cast<int>(brushValue - 1)));
    FillRect(hdc, &rect, brush);
    DeleteObject(brush);
  }
}

// What remains pending is kept as one rectangle, the bounding box of the difference, so it may
// cover too much but never too little. With (0,0)-(100,100) pending, painting the top 40 rows
// leaves (0,40)-(100,100), while painting only a hole in the middle leaves the whole rectangle
// pending.
void SubtractPainted(HostWindow* host, const RECT& painted) {
  RECT& pending = host->pendingExposure;
  HRGN a = CreateRectRgnIndirect(&pending);
  HRGN b = CreateRectRgnIndirect(&painted);
  CombineRgn(a, a, b, RGN_DIFF);
  GetRgnBox(a, &pending);
  DeleteObject(a);
  DeleteObject(b);
}

void PaintIcon(HWND window, HostWindow* host) {
  PAINTSTRUCT paint;
  HDC hdc = BeginPaint(window, &paint);
  DefWindowProcA(window, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0);
  RECT rect;
  GetClientRect(window, &rect);
  // The window's own icon goes before the class icon. It is centred in the client area: in a width
  // of 36, a 32-pixel icon starts at x = 2.
  HICON icon = host->icon ? host->icon : reinterpret_cast<HICON>(GetClassLongPtrA(window, GCLP_HICON));
  if (icon)
    DrawIcon(hdc, (rect.right - GetSystemMetrics(SM_CXICON)) / 2, (rect.bottom - GetSystemMetrics(SM_CYICON)) / 2,
             icon);
  EndPaint(window, &paint);
}

void PaintHostWindow(HWND window, HostWindow* host) {
  // This return comes before PaintNesting is raised, so the counter stays balanced.
  if (IsIconic(window) && !FrameShowsIconWindow(host)) {
    PaintIcon(window, host);
    return;
  }
  // BeginPaint can send WM_ERASEBKGND to this same window. While the counter is above zero, that
  // handler does not post kHostUpdate; without it, a paint could queue the next one.
  ++PaintNesting;
  HDC hdc = host->dc ? host->dc->hdc : nullptr;
  // The clip on the host's lasting DC is lifted before BeginPaint; when the server runs, the
  // record's clipRegion is selected again before X is told of the exposure.
  if (hdc) SelectClipRgn(hdc, SharedGdi.NoClipRegion);
  PAINTSTRUCT paint;
  BeginPaint(window, &paint);
  RECT painted = paint.rcPaint;
  sysRealizeDefaultPalette();
  if (ServerRunning) {
    if (hdc) SelectClipRgn(hdc, host->dc->clipRegion);
    HRGN region = CreateRectRgnIndirect(&painted);
    if (region) sysExposeFromPaint(host, region);
    SubtractPainted(host, painted);
  } else {
    if (!(host == RootHostWindow && RootIsTransparent())) FillBeforeServerRuns(window, paint.hdc, painted);
    // UnionRect keeps the bounding box: (0,0)-(10,10) joined with (20,20)-(30,30) gives
    // (0,0)-(30,30). An empty rectangle adds nothing, so the first paint simply sets the value.
    UnionRect(&host->pendingExposure, &host->pendingExposure, &painted);
  }
  EndPaint(window, &paint);
  --PaintNesting;
}

LRESULT HandleHostUserMessage(HWND window, WPARAM code, LPARAM lParam) {
  // The count goes down before the code is looked at, so unknown codes are counted off too. The
  // test keeps a WM_USER that was never counted from taking it below zero.
  if (WmUserInFlight > 0) --WmUserInFlight;
  switch (code) {
    case kHostUpdate:
      UpdateWindow(window);
      break;
    case kHostFetchSelection:
      FetchSelectionToClipboard(lParam);
      break;
    case kHostFrameMove:
      RunFrameMove();
      break;
    case kHostWmEvents:
      qwmDrainEvents();
      break;
    case kHostRedrawCaption:
      // WM_NCACTIVATE makes the default procedure redraw the caption in the state given by wParam,
      // so the caption comes to match whether this window is the active one at that moment.
      PostMessageA(window, WM_NCACTIVATE, window == GetActiveTopWindow(), 0);
      break;
    default:
      break;
  }
  return 0;
}

void ActivateFrame(HWND window, HostWindow* host, WPARAM wParam, LPARAM lParam) {
  bool activated = LOWORD(wParam) != WA_INACTIVE;
  HWND other = reinterpret_cast<HWND>(lParam);
  // The stacking is synchronised on every activation, and on deactivation unless an unminimised
  // frame yields to another server window. In that case a frame being activated does the work in
  // its own call. HIWORD(wParam) is nonzero when this window is minimised.
  if (activated || !(IsServerWindow(other) && HIWORD(wParam) == 0)) qwmSyncStacking();
  if (activated) {
    if (FastMode()) ScheduleFastBackingStore(host);
    // Installation waits, so a frame that is active only briefly has it cancelled below before it
    // happens.
    ScheduleDeferredCall(DesktopSettings.installIconColormapDelay * 1000, 0, InstallIconColormapCallback, host);
    return;
  }
  // Between two server windows the palette focus passes straight to the other one. Only when
  // activation leaves the server is it cleared and this host's colormap released.
  if (IsServerWindow(other)) {
    sysPaletteFocus(other, HostWindowOf(other));
  } else {
    sysPaletteFocus(nullptr, nullptr);
    qwmInstallColormap(host, false);
  }
  if (FastMode()) {
    // The pending call goes first, so it cannot run for a host that is no longer active.
    CancelDeferredCalls(0, FastBackingStoreCallback, host, false);
    sysTrackCoveredWindows(host, 1);
  }
  CancelDeferredCalls(0, InstallIconColormapCallback, host, false);
}

// The tracking limits of a frame: client sizes through the X window's size hints, then frame sizes again.
void FrameMinMaxInfo(HWND window, HostWindow* host, MINMAXINFO* info) {
  // The default procedure runs first because the code below adjusts its limits rather than
  // starting from nothing.
  DefWindowProcA(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(info));
  RECT outer, inner;
  GetWindowRect(window, &outer);
  GetClientRect(window, &inner);
  // The client rectangle starts at 0,0, so its right and bottom are its size. An outer width of
  // 808 around a client width of 800 gives a borderWidth of 8.
  int borderWidth = (outer.right - outer.left) - inner.right, borderHeight = (outer.bottom - outer.top) - inner.bottom;
  if (DesktopSettings.windowManagementOptions & kWmWindowsLargerThanDisplay) info->ptMaxTrackSize = POINT{30000, 30000};
  // An icon's rectangles say nothing about the borders of the restored frame, so only the display
  // limit above is changed for it.
  if (!host || IsIconic(window)) return;
  info->ptMinTrackSize.y += 2;
  int minWidth = info->ptMinTrackSize.x - borderWidth, minHeight = info->ptMinTrackSize.y - borderHeight;
  int maxWidth = info->ptMaxTrackSize.x - borderWidth, maxHeight = info->ptMaxTrackSize.y - borderHeight;
  // A scrolling frame need not grow beyond its contents, and the size hints are left aside. With a
  // border of 8, a limit of 1036 becomes 1028 of client width; a virtualWidth of 800 cuts that to
  // 800, and the frame limit ends at 808.
  if (host->flags & kHostHasScrollBars) {
    if (maxWidth > host->virtualWidth) maxWidth = host->virtualWidth;
    if (maxHeight > host->virtualHeight) maxHeight = host->virtualHeight;
  } else if (ManagedWindow* record = ManagedWindowOfFrame(host)) {
    if (!(record->flags & kManagedOverrideRedirect)) {
      ApplySizeHints(&record->sizeHints, &minWidth, &minHeight);
      ApplySizeHints(&record->sizeHints, &maxWidth, &maxHeight);
    }
  }
  info->ptMinTrackSize = POINT{minWidth + borderWidth, minHeight + borderHeight};
  info->ptMaxTrackSize = POINT{maxWidth + borderWidth, maxHeight + borderHeight};
}

// A menu or dialog runs its own message loop, so clients are served from here while it idles. The
// flag stays set until another kind of message reaches HostWindowProc, and the root's timer serves
// clients as long as it is set.
void EnterModalIdle(HWND window) {
  InModalLoop = true;
  ModalLoopWindow = window;
  if (ServerRunning && DesktopSettings.idleMode) ServeClientsOnce();
}

}  // namespace

LRESULT HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // A message other than these two is taken as a sign that the modal loop is over. Idle and timer
  // messages also arrive inside such a loop and so prove nothing.
  if (message != WM_ENTERIDLE && message != WM_TIMER) InModalLoop = false;
  // A host moved or restacked within a request has other programs' windows above it.
  if (message == WM_WINDOWPOSCHANGED) sysForgetWindowsAbove();
  // The host comes in as the creation parameter and is stored in the window's extra bytes at
  // offset 0, so the window class must reserve room for a pointer there. The window and its DC are
  // recorded before the default handling.
  if (message == WM_CREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
    auto* host = static_cast<HostWindow*>(create->lpCreateParams);
    SetWindowLongPtrA(window, 0, reinterpret_cast<LONG_PTR>(host));
    if (host) {
      host->window = window;
      host->dc = NewHostDcRecord(host, GetDC(window));
    }
    return DefWindowProcA(window, message, wParam, lParam);
  }
  HostWindow* host = HostWindowOf(window);
  // Messages such as WM_NCCREATE arrive before WM_CREATE has attached a host; they get the default
  // handling, as does a window created without one.
  if (!host) return DefWindowProcA(window, message, wParam, lParam);
  switch (message) {
    case WM_SETFOCUS:
      if (ServerRunning) {
        SyncModifierKeys();
        SaveWindowsLockState();
      }
      return DefWindowProcA(window, message, wParam, lParam);
    case WM_KILLFOCUS:
      // Unlike saving, restoring does not depend on ServerRunning, so it also happens when focus
      // is lost after the server has stopped.
      RestoreWindowsLockState();
      return DefWindowProcA(window, message, wParam, lParam);
    case WM_PAINT:
      PaintHostWindow(window, host);
      return 0;
    case WM_ERASEBKGND:
      // Before the server runs, returning 0 reports the background as not erased, and
      // PaintHostWindow fills it. Only a transparent root or a plain icon leaves the erasing to
      // Windows.
      if (!ServerRunning) {
        bool erases = (host == RootHostWindow && RootIsTransparent()) ||
                      (IsIconic(window) && !FrameShowsIconWindow(host));
        return erases ? DefWindowProcA(window, message, wParam, lParam) : 0;
      }
      // With the server running nothing is erased here, as X paints the background. The posted
      // update makes the paint follow soon, and returning 1 tells Windows that no erasing is left
      // to do.
      if (!PaintNesting) PostUserMessage(window, WM_USER, kHostUpdate, 0);
      return 1;
    case WM_SYSCOLORCHANGE:
      if (Ctl3dRegistered) Ctl3dColorChange();
      if (GdiOwnsSystemColours()) {
        // Validating the window drops the repaint that a colour change would bring, except for an
        // icon that Windows draws.
        if (!IsIconic(window) || FrameShowsIconWindow(host)) ValidateRect(window, nullptr);
        return 0;
      }
      return DefWindowProcA(window, message, wParam, lParam);
    case WM_SETCURSOR:
      if (LOWORD(lParam) == HTCLIENT && CurrentXCursor) {
        SetCursor(CurrentXCursor);
        return 0;
      }
      return DefWindowProcA(window, message, wParam, lParam);
    case WM_QUERYDRAGICON:
      return reinterpret_cast<LRESULT>(host->icon);
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
      return HandleKeyMessage(window, message, wParam, lParam) ? 0 : DefWindowProcA(window, message, wParam, lParam);
    case WM_HSCROLL:
    case WM_VSCROLL:
      // The high word is the thumb position, read as signed. UpdateWindow then paints the
      // uncovered strip at once, without waiting for the message queue to empty.
      ScrollHostWindow(host, message == WM_HSCROLL ? 0 : 1, LOWORD(wParam), static_cast<short>(HIWORD(wParam)));
      UpdateWindow(window);
      return 0;
    case WM_INITMENU:
      UpdateEditMenu(reinterpret_cast<HMENU>(wParam));
      return 0;
    case WM_ENTERIDLE:
      EnterModalIdle(window);
      // Serving clients can destroy this very window, so it is checked again before the message is
      // passed on.
      if (IsWindow(window)) DefWindowProcA(window, message, wParam, lParam);
      return 0;
    case WM_PALETTECHANGED:
      // The window that changed the palette gets this broadcast too. Answering its own change
      // would realise the palette again and could go round in circles.
      if (ServerRunning && reinterpret_cast<HWND>(wParam) != window) sysRealizeOwnerPalette(window);
      return 0;
    case WM_USER:
      return HandleHostUserMessage(window, wParam, lParam);
    default:
      // The range ends at the middle button's double click, so wheel messages go to the default
      // procedure.
      if (message >= WM_MOUSEFIRST && message <= WM_MBUTTONDBLCLK && HandleMouseMessage(window, message, wParam, lParam))
        return 0;
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

LRESULT CALLBACK WTYWNDPROC(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  // This comes before all other handling: a message taken here goes no further, and its answer is
  // in result.
  if (DeferCommsBusyMessage(window, message, wParam, lParam, &result)) return result;
  HostWindow* host = HostWindowOf(window);
  // An id that is still zero must not match, or WM_NULL, which is message 0, would be taken for
  // it.
  if (QuillonMessageId && message == QuillonMessageId) return HandleQuillonMessage(window, wParam, lParam);
  if (DesktopMessageId && message == DesktopMessageId && !IsConfigurationOnlyRun())
    return HandleDesktopMessage(window, wParam, lParam);
  switch (message) {
    case WM_DESTROY:
      WinHelpA(window, HelpFileName, HELP_QUIT, 0);
      // Only the root ends the message loop; destroying a frame or the control window does not
      // post a quit.
      PostQuitMessage(0);
      return 0;
    case WM_MOVE:
      if (host) {
        POINT origin{0, 0};
        ClientToScreen(window, &origin);
        // The shift goes by where X's own origin lies on the screen: a client area at x = 100
        // scrolled by 30 puts it at 70.
        ShiftCachedRegions(origin.x - host->scrollX, origin.y - host->scrollY);
      }
      // In this mode the root is held at 0,0. Once it is there, the call changes no position and
      // brings no further WM_MOVE, so this does not repeat.
      if (MultipleWindowMode) SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      return DefWindowProcA(window, message, wParam, lParam);
    case WM_SIZE:
      LayoutHostWindow(host, wParam == SIZE_MINIMIZED);
      return DefWindowProcA(window, message, wParam, lParam);
    case WM_ACTIVATE:
      if (host && ServerRunning && FastMode()) {
        if (LOWORD(wParam) != WA_INACTIVE) {
          ScheduleFastBackingStore(host);
        } else {
          CancelDeferredCalls(0, FastBackingStoreCallback, host, false);
          sysTrackCoveredWindows(host, 1);
        }
      }
      if (LOWORD(wParam) == WA_INACTIVE && (ServerRunning || ShellQuitting)) sysPaletteFocus(nullptr, nullptr);
      return DefWindowProcA(window, message, wParam, lParam);
    case WM_SETFOCUS:
      if (ServerRunning) sysPaletteFocus(window, host);
      return HostWindowProc(window, message, wParam, lParam);
    case WM_CLOSE:
      if (!MultipleWindowMode) AskToEndSession(window);
      return 0;
    case WM_ERASEBKGND:
      // GW_HWNDNEXT gives the window below, so a root already at the bottom is left alone.
      // Otherwise it is pushed beneath the others before being erased.
      if (MultipleWindowMode && (DesktopSettings.windowManagementOptions & kWmRootVisible) && ServerRunning &&
          GetWindow(window, GW_HWNDNEXT))
        SetWindowPos(window, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      return HostWindowProc(window, message, wParam, lParam);
    case WM_ENDSESSION:
      // A zero wParam means the Windows session is not ending after all. When it is, the cleanup
      // must finish before returning, since Windows may end the process afterwards.
      if (wParam) {
        ShellQuitting = true;
        DestroyHostWindow(RootHostWindow);
        ShutdownConnections();
      }
      return 0;
    case WM_SETCURSOR:
      if (MultipleWindowMode) {
        DWORD pos = GetMessagePos();
        // The high word of lParam is the mouse message that caused the cursor query. It is posted
        // on as the code, together with the pointer's screen position.
        PostUserMessage(window, HIWORD(lParam), 0, static_cast<LPARAM>(pos));
        // Calling every spot client area lets HostWindowProc set the X cursor anywhere on the
        // root.
        lParam = MAKELPARAM(HTCLIENT, HIWORD(lParam));
      }
      return HostWindowProc(window, message, wParam, lParam);
    case WM_GETMINMAXINFO:
      if (DesktopSettings.windowManagementOptions & kWmWindowsLargerThanDisplay) {
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        if (!host || IsIconic(window)) {
          info->ptMaxTrackSize = POINT{30000, 30000};
        } else {
          RECT rect;
          GetWindowRect(window, &rect);
          // The frame may grow until all of the virtual screen shows: an outer width of 808 with
          // 800 of client and 1000 of virtual width gives 1008.
          info->ptMaxTrackSize = POINT{rect.right - rect.left + host->virtualWidth - host->clientWidth,
                                       rect.bottom - rect.top + host->virtualHeight - host->clientHeight};
        }
        if (MultipleWindowMode) info->ptMaxSize = info->ptMaxTrackSize;
      }
      return DefWindowProcA(window, message, wParam, lParam);
    case WM_SYSCOMMAND:
      if (host && FastMode()) {
        sysTrackCoveredWindows(host, 1);
        if (window == GetActiveTopWindow()) ScheduleFastBackingStore(host);
      }
      return HandleShellCommand(window, message, wParam, lParam);
    case WM_TIMER:
      // The timer is handled without going through HostWindowProc, so a second of waiting neither
      // ends the modal state nor stops clients from being served in it.
      if (InputCountdown > 0) --InputCountdown;
      OnSecondTick();
      if (InModalLoop && ServerRunning && DesktopSettings.idleMode) ServeClientsOnce();
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
      // Clicks on a transparent root belong to the Windows desktop. While the capture is held for
      // some reason, they stay with X, so that a button's release is not lost to it.
      if (RootIsTransparent() && !CaptureReasons) {
        PostMessageA(GetDesktopWindow(), message, wParam, lParam);
        return DefWindowProcA(window, message, wParam, lParam);
      }
      return HostWindowProc(window, message, wParam, lParam);
    case WM_RBUTTONDOWN:
      if (!MultipleWindowMode) return HostWindowProc(window, message, wParam, lParam);
      if (!(ShellFlags & kShellDeskToolOwnsRoot)) {
        // The coordinates are signed: a low word of 0xFFF6 means -10, not 65526, as can happen
        // with a monitor to the left. The menu's choices go to ControlWindow, which hands
        // WM_COMMAND to HandleShellCommand.
        POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        ClientToScreen(window, &at);
        TrackPopupMenu(ClientsPopupMenu, TPM_RIGHTBUTTON, at.x, at.y, 0, ControlWindow, nullptr);
      }
      return 0;
    default:
      return HostWindowProc(window, message, wParam, lParam);
  }
}

LRESULT CALLBACK WTYSUBWNDPROC(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (DeferCommsBusyMessage(window, message, wParam, lParam, &result)) return result;
  HostWindow* host = HostWindowOf(window);
  switch (message) {
    case WM_MOVE:
      if (host) {
        host->originX = static_cast<short>(LOWORD(lParam));
        host->originY = static_cast<short>(HIWORD(lParam));
        // With the origin set to the client area's screen position, drawing on this DC takes
        // screen coordinates: for a frame at 100,50 the point 100,50 lands on the client area's
        // corner.
        if (host->dc) SetWindowOrgEx(host->dc->hdc, host->originX, host->originY, nullptr);
        if (ServerRunning && (!IsIconic(window) || FrameShowsIconWindow(host))) {
          RECT client;
          GetClientRect(window, &client);
          // Windows reports a move before the size change that goes with it. If the client size
          // differs already, or the frame is coming back from an icon, a full layout is done
          // instead of a mere move.
          bool resized = client.right != host->clientWidth || client.bottom != host->clientHeight;
          if (resized || (!IsIconic(window) && (host->flags & kHostMinimised))) {
            LayoutHostWindow(host, IsIconic(window) != FALSE);
          } else if (qwmFrameMoved(host, host->originX - host->scrollX, host->originY - host->scrollY) < 0) {
            RECT rect;
            GetWindowRect(window, &rect);
            DeferFrameMove(host, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
          }
        }
      }
      return 0;
    case WM_SIZE:
      if (host) {
        bool minimised = wParam == SIZE_MINIMIZED;
        // This skips a second layout when WM_MOVE has already brought the host to the new size.
        // Minimising and restoring never count as unchanged.
        bool unchanged = !minimised && !(host->flags & kHostMinimised) && LOWORD(lParam) == host->clientWidth &&
                         HIWORD(lParam) == host->clientHeight;
        if (!unchanged) LayoutHostWindow(host, minimised);
      }
      return 0;
    case WM_CLOSE:
      if ((DesktopSettings.windowManagementOptions & kWmCloseWarning) &&
          !AskOkCancel(window, TextById(kTextMayTerminateClient)))
        return 0;
      // The default procedure is not called, as it would destroy the frame at once; what becomes
      // of the window is left to qwmCloseWindow.
      qwmCloseWindow(host);
      return 0;
    case WM_SHOWWINDOW: {
      // The default handling comes first, so the layout works on the window's state after it.
      LRESULT shown = DefWindowProcA(window, message, wParam, lParam);
      if (host) LayoutHostWindow(host, IsIconic(window) != FALSE);
      return shown;
    }
    case WM_ACTIVATE:
      if (host && ServerRunning) ActivateFrame(window, host, wParam, lParam);
      return HostWindowProc(window, message, wParam, lParam);
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      if (host && ServerRunning) {
        if (message == WM_SETFOCUS) {
          qwmInstallColormap(host, true);
          sysPaletteFocus(window, host);
        }
        qwmFocusChange(host, message == WM_SETFOCUS);
      }
      return HostWindowProc(window, message, wParam, lParam);
    case WM_GETMINMAXINFO:
      FrameMinMaxInfo(window, host, reinterpret_cast<MINMAXINFO*>(lParam));
      // FrameMinMaxInfo has already called the default procedure; calling it again could overwrite
      // the limits.
      return 0;
    case WM_WINDOWPOSCHANGED:
      if (ServerRunning) ScheduleStackingSync();
      // The message must reach the default procedure, since that is what sends WM_MOVE and
      // WM_SIZE, on which the cases above depend.
      return HostWindowProc(window, message, wParam, lParam);
    case WM_SYSCOMMAND: {
      // Windows uses the low four bits of a system command itself, so 0xF012 has to be compared as
      // 0xF010, which is SC_MOVE.
      UINT command = static_cast<UINT>(wParam) & 0xFFF0;
      bool shellCommand = command == 0x1060 || command == 0x10D0 || command == 0x10E0 || command == 0x10F0 ||
                          (command >= 0x1200 && command <= 0x1400);
      if (shellCommand) return HandleShellCommand(window, message, wParam, lParam);
      if (host && FastMode()) {
        sysTrackCoveredWindows(host, 1);
        if (window == GetActiveTopWindow()) ScheduleFastBackingStore(host);
      }
      // The window manager's own items use all the bits of their command.
      UINT item = static_cast<UINT>(wParam);
      if (host) HandleFrameMenuCommand(host, item);
      // Items from 0x4000 up to just below SC_SIZE end here, as Windows has no meaning for them.
      // SC_CLOSE, 0xF060, goes on to the default procedure, which turns it into WM_CLOSE.
      if (item >= 0x4000 && item < SC_SIZE) return 0;
      return DefWindowProcA(window, message, wParam, lParam);
    }
    default:
      return HostWindowProc(window, message, wParam, lParam);
  }
}

LRESULT CALLBACK WTYCONTROLPROC(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The control window and the splash share this procedure, and the handle tells them apart.
  bool isSplash = window != ControlWindow;
  // Broadcasts skip WS_CHILD windows, so the root window of multiple-window mode (a child of the desktop)
  // never hears a starting instance ask who runs: the control window passes the question on.
  if (QuillonMessageId && message == QuillonMessageId && wParam == kQmWhoIsRunning && !isSplash && RootWindow &&
      RootWindow != window)
    return SendMessageA(RootWindow, message, wParam, lParam);
  switch (message) {
    case WM_DESTROY:
      WinHelpA(window, HelpFileName, HELP_QUIT, 0);
      return DefWindowProcA(window, message, wParam, lParam);
    case WM_PAINT:
      if (isSplash) {
        PAINTSTRUCT paint;
        HDC hdc = BeginPaint(window, &paint);
        sysPaintSplash(hdc);
        EndPaint(window, &paint);
        return 0;
      }
      return DefWindowProcA(window, message, wParam, lParam);
    case WM_CLOSE:
      AskToEndSession(window);
      return 0;
    case WM_QUERYOPEN:
      // Refusing WM_QUERYOPEN keeps the minimised control window an icon.
      return 0;
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
      if (isSplash) {
        // A key or a click dismisses the splash, but Shift, Control and Space do not.
        if (message == WM_KEYDOWN && (wParam == VK_SHIFT || wParam == VK_CONTROL || wParam == VK_SPACE))
          return DefWindowProcA(window, message, wParam, lParam);
        ReleaseCapture();
        DestroyServerWindow(window);
        return 0;
      }
      return DefWindowProcA(window, message, wParam, lParam);
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_SYSCHAR:
      LetWindowsSeeKey(message, window, wParam, lParam);
      return DefWindowProcA(window, message, wParam, lParam);
    case WM_COMMAND:
    case WM_SYSCOMMAND:
      return HandleShellCommand(window, message, wParam, lParam);
    case WM_INITMENU:
      UpdateEditMenu(reinterpret_cast<HMENU>(wParam));
      return 0;
    case WM_ENTERIDLE:
      // Nothing in this procedure clears the flag; the next suitable message to reach
      // HostWindowProc does.
      InModalLoop = true;
      if (ServerRunning && DesktopSettings.idleMode) ServeClientsOnce();
      DefWindowProcA(window, message, wParam, lParam);
      return 0;
    case WM_USER:
      // Whatever its code, WM_USER destroys the window here, so the codes that hosts understand
      // must not be sent to these windows.
      DestroyServerWindow(window);
      return 0;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}
