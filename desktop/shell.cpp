// Start-up and end of the Windows application around the X server.
#include "shell.h"

#include <cstring>
#include <initializer_list>

#include "dc_record.h"
#include "deferred_calls.h"
#include "desk_hook.h"
#include "desktop_settings.h"
#include "desktop_texts.h"
#include "heap.h"
#include "host_window_ops.h"
#include "ini.h"
#include "message_boxes.h"
#include "window_procedures.h"
#include "pending_services.h"
#include "posted_messages.h"
#include "resource_cache.h"
#include "shell_windows.h"
#include "window_utilities.h"

HWND RootWindow = nullptr;
char HelpFileName[256] = "QUILLON.HLP";
HMENU ClientsPopupMenu = nullptr;
HMENU EditPopupMenu = nullptr;
bool Ctl3dRegistered = false;

namespace {

char lowerCommandText[10] = "&Lower";
// Records that InitApplication switched the hook on, so that ShutdownShell switches it off only
// then.
bool focusFollowsMouseOn = false;

// Leaves the buffer's built-in default in place when the string is missing, and cuts a longer text
// to the buffer's size.
void LoadText(unsigned id, char* buffer, int size) {
  char text[257];
  if (MyLoadString(id, text, sizeof text) > 0) lstrcpynA(buffer, text, size);
}

bool RegisterClassWith(const char* name, WNDPROC procedure, HICON icon, HBRUSH background, UINT style) {
  WNDCLASSA wc{};
  wc.style = style;
  wc.lpfnWndProc = procedure;
  // Reserves room for one pointer in each window of the class.
  wc.cbWndExtra = sizeof(void*);
  wc.hInstance = ServerInstance;
  wc.hIcon = icon;
  wc.hbrBackground = background;
  wc.lpszClassName = name;
  return RegisterClassA(&wc) != 0;
}

bool AtLeastWindows310() { return !IsBeforeWindows310(); }

}  // namespace

namespace {
// Outside the function because ProbeWindowProc fills it while FindRunningInstance waits.
RunningInstance probeFound;
}

LRESULT CALLBACK ProbeWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != QuillonMessageId) return DefWindowProcA(window, message, wParam, lParam);
  if (wParam == kQmFlagsReply) probeFound.flags = static_cast<UINT>(lParam);
  // A reply naming the probe itself is ignored, so this start cannot take its own window for a
  // running instance.
  if (wParam == kQmRootReply && reinterpret_cast<HWND>(lParam) != window) probeFound.root = reinterpret_cast<HWND>(lParam);
  return 0;
}

// Broadcasts a question from a hidden one-pixel window and collects the replies. Messages sent to
// the probe are delivered while SendMessageTimeoutA waits, so the result can be read without a
// message loop. A null root means that nobody answered.
RunningInstance FindRunningInstance() {
  RunningInstance& found = probeFound;
  found = RunningInstance{nullptr, 0};
  WNDCLASSA wc{};
  wc.lpfnWndProc = ProbeWindowProc;
  wc.hInstance = ServerInstance;
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  wc.lpszClassName = "tmp";
  RegisterClassA(&wc);
  HWND probe = CreateWindowA("tmp", "", WS_OVERLAPPEDWINDOW, 0, 0, 1, 1, nullptr, nullptr, ServerInstance, nullptr);
  if (probe) {
    // Synchronous as SendMessage, but a hung instance cannot hang this start.
    DWORD_PTR ignored;
    SendMessageTimeoutA(HWND_BROADCAST, QuillonMessageId, kQmWhoIsRunning, reinterpret_cast<LPARAM>(probe),
                        SMTO_ABORTIFHUNG, 5000, &ignored);
    if (found.root)
      SendMessageTimeoutA(found.root, QuillonMessageId, kQmAskFlags, reinterpret_cast<LPARAM>(probe), SMTO_ABORTIFHUNG,
                          5000, &ignored);
    DestroyWindow(probe);
  }
  UnregisterClassA("tmp", ServerInstance);
  return found;
}

// Loads the class names and reads the command line before registering anything, since the
// registrations depend on both the names and the window mode. The first class that fails stops the
// rest and gives false.
bool RegisterServerClasses(HINSTANCE instance, int argc, char** argv) {
  LoadText(kTextRootClass, RootClassName, sizeof RootClassName);
  LoadText(kTextFrameClass, FrameClassName, sizeof FrameClassName);
  LoadText(kTextControlClass, ControlClassName, sizeof ControlClassName);  // "QuillonCo": cut to the buffer
  LoadText(kTextServerTitle, ServerTitle, sizeof ServerTitle);
  GetIniString(kKeyHelpFile, IniDefaultId(kKeyHelpFile), HelpFileName, sizeof HelpFileName);
  LoadText(kTextLowerCommand, lowerCommandText, sizeof lowerCommandText);
  ReserveServerSlot();
  ParseCommandLine(argc, argv);
  HICON logo = LoadIconA(instance, "alogo");
  // Windows takes a system colour number plus 1 in place of a brush handle; the 1 keeps colour 0
  // apart from no brush.
  HBRUSH rootBackground = MultipleWindowMode ? reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_BACKGROUND + 1))
                                             : static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
  HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  return RegisterClassWith(RootClassName, WTYWNDPROC, logo, rootBackground,
                           CS_OWNDC | (MultipleWindowMode ? CS_DBLCLKS : 0)) &&
         RegisterClassWith(FrameClassName, WTYSUBWNDPROC, nullptr, white, CS_OWNDC) &&
         RegisterClassWith(ControlClassName, WTYCONTROLPROC, logo, white, 0);
}

// Makes a popup only if it does not exist yet, so a repeated call keeps the handles that system
// menus may already hold.
void CreateShellMenus() {
  CreateSharedGdiObjects();
  if (!ClientsPopupMenu) ClientsPopupMenu = CreatePopupMenu();
  if (!EditPopupMenu) {
    EditPopupMenu = CreatePopupMenu();
    AppendMenuA(EditPopupMenu, MF_STRING, 0x10E0, "&Copy from X Selection");
    AppendMenuA(EditPopupMenu, MF_STRING, 0x10F0, "&Paste to X Selection");
    AppendMenuA(EditPopupMenu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(EditPopupMenu, MF_STRING, 0x10D0, "Copy &Area");
  }
  // Raises the cursor's display count by one on a machine without a mouse; FreeShellMenus lowers
  // it again, so the two calls must stay paired.
  if (!GetSystemMetrics(SM_MOUSEPRESENT)) ShowCursor(TRUE);
}

void FreeShellMenus() {
  if (ClientsPopupMenu) DestroyMenu(ClientsPopupMenu);
  if (EditPopupMenu) DestroyMenu(EditPopupMenu);
  // Cleared so that CreateShellMenus builds new popups instead of reusing dead handles.
  ClientsPopupMenu = EditPopupMenu = nullptr;
  DeleteSharedGdiObjects();
  if (!GetSystemMetrics(SM_MOUSEPRESENT)) ShowCursor(FALSE);
}

namespace {

void AddControlMenuItems() {
  HMENU menu = GetSystemMenu(ControlWindow, FALSE);
  if (!menu) return;
  char text[64];
  AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  if (MyLoadString(kTextControlPanelItem, text, sizeof text)) AppendMenuA(menu, MF_STRING, 0x1040, text);
  if (MyLoadString(kTextRestartItem, text, sizeof text)) AppendMenuA(menu, MF_STRING, 0x1050, text);
  AddSystemMenuItems(ControlWindow);
  // Fills the popup that was just attached; the handle stays the same, so order does not matter to
  // the menu.
  BuildProgramStarterMenu();
  HMENU help = CreatePopupMenu();
  AppendMenuA(help, MF_STRING, 0x1070, "&Contents");
  AppendMenuA(help, MF_STRING, 0x1090, "&Search for Help on...");
  AppendMenuA(help, MF_STRING, 0x10C0, "&How to Use Help");
  AppendMenuA(help, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(help, MF_STRING, 0x1010, "&About Quillon...");
  if (MyLoadString(kTextHelpPopup, text, sizeof text))
    AppendMenuA(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(help), text);
}

void ShowSplash() {
  HBITMAP picture = LoadBitmapA(ServerInstance, "qlcolor");
  if (!picture) return;  // no splash picture in this build
  BITMAP info;
  GetObjectA(picture, sizeof info, &info);
  // The bitmap was loaded only to be measured. On a 640-pixel-wide display, a 300-pixel picture
  // with 1-pixel borders gives a 302-pixel window at column 169.
  DeleteObject(picture);
  int width = info.bmWidth + 2 * GetSystemMetrics(SM_CXBORDER);
  int height = info.bmHeight + 2 * GetSystemMetrics(SM_CYBORDER);
  HWND splash = CreateWindowExA(0, ControlClassName, nullptr, WS_POPUP | WS_BORDER,
                                (GetSystemMetrics(SM_CXSCREEN) - width) / 2, (GetSystemMetrics(SM_CYSCREEN) - height) / 2,
                                width, height, nullptr, nullptr, ServerInstance, nullptr);
  if (!splash) return;
  ShowWindow(splash, SW_SHOWNOACTIVATE);
  UpdateWindow(splash);
  MyPostMessage(splash, WM_USER, 0, 0);
}

}  // namespace

// Sizes the X screen, creates the root window and, in multiple-window mode, a separate control
// window, then sets up palettes and menus. On false, windows made so far are left in place.
// InitApplication must have registered the classes and made the popups first.
bool CreateRootWindows(int showCommand) {
  int displayWidth = GetSystemMetrics(SM_CXSCREEN), displayHeight = GetSystemMetrics(SM_CYSCREEN);
  int caption = MultipleWindowMode ? 0 : GetSystemMetrics(SM_CYCAPTION);
  int screenWidth = DesktopSettings.displayWidth > displayWidth ? DesktopSettings.displayWidth : displayWidth;
  int minimumHeight = displayHeight - caption;
  // The X screen is never smaller than the display less one caption. With a 1024x768 display, a
  // 20-pixel caption and no larger size set, single-window mode gets 1024x748.
  int screenHeight = DesktopSettings.displayHeight > minimumHeight ? DesktopSettings.displayHeight : minimumHeight;
  SetXScreenSize(screenWidth, screenHeight);
  int width = displayWidth, height = displayHeight;
  if (DesktopSettings.windowManagementOptions & kWmWindowsLargerThanDisplay) {
    width = screenWidth > displayWidth ? screenWidth : displayWidth;
    // The caption is added back because this is the window's height: a 1000-row X screen needs
    // 1020 rows here.
    height = screenHeight + caption > displayHeight ? screenHeight + caption : displayHeight;
  }
  char title[64] = "";
  if (MultipleWindowMode) {
    MyLoadString(kTextRootWindowTitle, title, sizeof title);
    DWORD extended = (DesktopSettings.windowManagementOptions & kWmRootTransparent) && AtLeastWindows310()
                         ? WS_EX_TRANSPARENT : 0;
    RootHostWindow = CreateHostWindow(GetDesktopWindow(), 0, 0, width, height, title,
                                      WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, extended, RootClassName, nullptr);
  } else {
    lstrcpynA(title, ServerTitle, sizeof title);
    // The client area is the display below one caption, as the X screen is: the frame's borders lie outside
    // the display as a maximised window's do, else they would hide the screen's last columns and rows.
    RECT frame = {0, caption, width, height};
    // Grows the wanted client area outwards by the borders and caption, so left and top can become
    // negative.
    AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
    RootHostWindow = CreateHostWindow(nullptr, frame.left, frame.top, frame.right - frame.left,
                                      frame.bottom - frame.top, title, WS_OVERLAPPEDWINDOW, 0, RootClassName, nullptr);
    if (RootHostWindow) {
      RootHostWindow->virtualWidth = screenWidth;
      RootHostWindow->virtualHeight = screenHeight;
      RootHostWindow->scrollX = RootHostWindow->scrollY = 0;
    }
  }
  if (!RootHostWindow) return false;
  RootWindow = RootHostWindow->window;
  ShiftCachedRegions(RootHostWindow->originX, RootHostWindow->originY);
  if (MultipleWindowMode) {
    ControlWindow = CreateWindowA(ControlClassName, ServerTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, ServerInstance, nullptr);
    if (!ControlWindow) return false;
    HMENU menu = GetSystemMenu(ControlWindow, FALSE);
    for (UINT command : {SC_RESTORE, SC_MINIMIZE, SC_MAXIMIZE, SC_SIZE}) DeleteMenu(menu, command, MF_BYCOMMAND);
    // With those four commands gone, the standard menu begins with Move and a separator; this
    // removes the separator at position 1.
    DeleteMenu(menu, 1, MF_BYPOSITION);
    if (!IsConfigurationOnlyRun()) {
      ShowWindow(ControlWindow, SW_SHOWMINIMIZED);
      if (DesktopSettings.windowManagementOptions & kWmRootVisible) ShowWindow(RootWindow, SW_SHOWNOACTIVATE);
    }
  } else {
    if (DesktopSettings.windowManagementOptions & kWmScrollBars) SetRootScrollBars(RootHostWindow, true);
    ShowWindow(RootWindow, showCommand);
    // In single-window mode one window plays both parts, so code that uses ControlWindow works in
    // either mode.
    ControlWindow = RootWindow;
  }
  UpdateWindow(RootWindow);
  // Cleared before the broadcast, because a receiver may answer while SendMessageA waits.
  // AddSystemMenuItems and InitApplication read the flag only afterwards.
  ShellFlags &= ~kShellDeskToolOwnsRoot;
  SendMessageA(HWND_BROADCAST, DesktopMessageId, kDmRootAnnounced, reinterpret_cast<LPARAM>(RootWindow));
  if (!IsConfigurationOnlyRun()) ShowSplash();
  HDC rootDc = GetDC(RootWindow);
  sysInitPalettes(rootDc);
  ReleaseDC(RootWindow, rootDc);
  sysPaletteFocus(RootWindow, RootHostWindow);
  if (MultipleWindowMode) sysPaletteFocus(nullptr, nullptr);
  // Needs ControlWindow, which both branches above have set by now.
  AddControlMenuItems();
  DesktopDisplayDc = NewMemoryDcRecord();
  return DesktopDisplayDc != nullptr;
}

// Returns false both on failure and when another instance is already running, and the caller
// should then end. The message numbers must be registered before the probe, which asks its
// question with one of them.
bool InitApplication(HINSTANCE instance, HINSTANCE, int showCommand, int argc, char** argv) {
  ServerInstance = instance;
  LoadIniNames();
  QuillonMessageId = RegisterWindowMessageA("QuillonMessage");
  DesktopMessageId = RegisterWindowMessageA("DesktopMessage");
  Ctl3dRegistered = Ctl3dRegister(instance);
  if (Ctl3dRegistered) Ctl3dAutoSubclass(instance);
  // Undoes the Ctl3d registration, and nothing else, on each early exit.
  auto fail = [&] {
    if (Ctl3dRegistered) Ctl3dUnregister(instance);
    Ctl3dRegistered = false;
    return false;
  };
  // A restarted process does not look for others: the one that launched it may still be there and
  // would make it quit.
  if (!(ShellFlags & kShellRestart)) {
    RunningInstance running = FindRunningInstance();
    if (running.root) {
      if (running.flags & kShellConfig) WarningBox(nullptr, TextById(kTextBeingConfigured));
      // Hands this start's purpose to the running instance, either opening the configuration at
      // the wanted page or showing itself, and then gives up.
      if (ShellFlags & kShellConfig) {
        PostMessageA(running.root, QuillonMessageId, kQmConfigure, ShellStartPage);
      } else {
        PostMessageA(running.root, QuillonMessageId, kQmShowYourself, 0);
      }
      return fail();
    }
  }
  if (!RegisterServerClasses(instance, argc, argv)) return fail();
  if (ShellFlags & kShellConfig) {
    PrepareFontsForDialogs();
    showCommand = SW_HIDE;
  }
  CreateShellMenus();
  if (!CreateRootWindows(showCommand)) return fail();
  if (IsConfigurationOnlyRun()) return true;
  if (MultipleWindowMode && (ShellFlags & kShellDeskToolOwnsRoot)) DeskHookAddWindow(RootWindow, 19, 2);
  // Hooking the focus needs multiple-window mode, the user's option and at least Windows 3.1.
  if (MultipleWindowMode && (DesktopSettings.windowManagementOptions & kWmFocusFollowsMouse) && AtLeastWindows310()) {
    DeskHookMouseFocus(7, 0);
    focusFollowsMouseOn = true;
  }
  InvalidateRect(RootWindow, nullptr, TRUE);
  ScheduleDeferredCall(4000, 0, ScreenSaverPoll, nullptr);
  return true;
}

// Only marks the server for ending; the message pump sees ShellQuitting and returns 2. The new
// process is launched separately by StartRestartedInstance.
void RequestRestart() {
  ShellQuitting = true;
  RequestServerExit();
  RestartRequested = true;
}

// Undoes InitApplication under matching conditions, so hooks that a configuration run never set
// are not removed. Other programs are told before the menus and palettes go.
void ShutdownShell() {
  if (!(ShellFlags & kShellConfig)) {
    if (MultipleWindowMode && (ShellFlags & kShellDeskToolOwnsRoot)) DeskHookDeleteWindow(RootWindow);
    if (focusFollowsMouseOn) DeskHookMouseFocus(0, 0);
    focusFollowsMouseOn = false;
  }
  if (QuillonMessageId) SendMessageA(HWND_BROADCAST, QuillonMessageId, kQmShellEnded, 0);
  if (Ctl3dRegistered) Ctl3dUnregister(ServerInstance);
  Ctl3dRegistered = false;
  FreeShellMenus();
  sysFreePalettes();
}

void StartRestartedInstance(int argc, char** argv) {
  // A cut-off module path would start some other program, or none.
  char module[MAX_PATH + 1] = "";
  DWORD length = GetModuleFileNameA(nullptr, module, sizeof module);
  // GetModuleFileNameA fills the buffer and returns its size when the path does not fit, so such a
  // length is refused, as is 0 for failure.
  if (length == 0 || length >= MAX_PATH) return;
  if (IsWindows3x()) {
    // Holds a helper name of 127 characters, a blank, the longest accepted path and the
    // terminator.
    char helper[128], command[128 + 2 + MAX_PATH];
    GetIniString(kKeyServerRestart, IniDefaultId(kKeyServerRestart), helper, sizeof helper);
    wsprintfA(command, "%s %s", helper, module);
    WinExec(command, SW_HIDE);
  } else {
    // Other systems start the module directly, with a command line rebuilt from this run's
    // arguments.
    WinExec(RestartCommandLine(module, argc, argv).c_str(), SW_SHOWNORMAL);
  }
}
