// windows_user COMMAND: plays the user at the Windows desktop of a running server, with input that only
// Windows itself can make.
//   "altgr KEY"  brings the server's root window to the front and types KEY (a letter) under AltGr as a
//                Windows keyboard reports it: left Control and then the extended right Alt go down together,
//                the key is pressed and released, then Control and right Alt come up; exits 1 when no root
//                window exists, 2 when the input was not taken;
//   "answer-box" waits up to 15 s for a message box, prints "title=<caption>" and "text=<its text>" and
//                presses its OK button; exits 1 when no box came;
//   "cover X Y W H MS" shows a top-most window at that screen rectangle for MS milliseconds and prints
//                "covering" once it is shown;
//   "frames"     prints one line per visible frame of X windows, top of the z-order first:
//                "<title>|<client x>,<client y>,<client width>,<client height>|<iconic 0/1>";
//   "frame TITLE close|minimize|restore|activate|move X Y|size WIDTH HEIGHT"
//                acts on the frame with that title as the user would (the size is the client size);
//                exits 1 when no such frame exists.
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

INPUT Key(WORD virtualKey, bool extended, bool up) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = virtualKey;
  input.ki.wScan = static_cast<WORD>(MapVirtualKeyA(virtualKey, MAPVK_VK_TO_VSC));
  input.ki.dwFlags = (extended ? KEYEVENTF_EXTENDEDKEY : 0) | (up ? KEYEVENTF_KEYUP : 0);
  return input;
}

int TypeUnderAltGr(char letter) {
  HWND root = FindWindowA("Quillon", nullptr);
  if (!root) return 1;
  SetForegroundWindow(root);
  Sleep(200);
  WORD key = static_cast<WORD>(std::toupper(static_cast<unsigned char>(letter)));
  // One call, as a keyboard delivers the pair: the Control press is queued before right Alt arrives.
  INPUT down[] = {Key(VK_LCONTROL, false, false), Key(VK_RMENU, true, false), Key(key, false, false),
                  Key(key, false, true)};
  INPUT up[] = {Key(VK_LCONTROL, false, true), Key(VK_RMENU, true, true)};
  if (SendInput(4, down, sizeof(INPUT)) != 4) return 2;
  Sleep(100);
  return SendInput(2, up, sizeof(INPUT)) == 2 ? 0 : 2;
}

// The longest static text of the box: its message (the icon is a static control without text).
BOOL CALLBACK KeepLongestStatic(HWND child, LPARAM found) {
  char className[16], text[512];
  GetClassNameA(child, className, sizeof className);
  if (lstrcmpiA(className, "Static") != 0) return TRUE;
  GetWindowTextA(child, text, sizeof text);
  auto* longest = reinterpret_cast<char*>(found);
  if (std::strlen(text) > std::strlen(longest)) lstrcpynA(longest, text, 512);
  return TRUE;
}

int AnswerBox() {
  for (int tries = 0; tries < 150; ++tries) {
    HWND box = FindWindowA("#32770", nullptr);
    if (box && IsWindowVisible(box)) {
      char title[256] = "", text[512] = "";
      GetWindowTextA(box, title, sizeof title);
      EnumChildWindows(box, KeepLongestStatic, reinterpret_cast<LPARAM>(text));
      std::printf("title=%s\ntext=%s\n", title, text);
      std::fflush(stdout);
      PostMessageA(box, WM_COMMAND, IDOK, 0);
      return 0;
    }
    Sleep(100);
  }
  return 1;
}

struct FrameSearch {
  const char* title;
  HWND found;
  bool list;
};

BOOL CALLBACK VisitFrame(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<FrameSearch*>(data);
  char className[32] = "", title[256] = "";
  GetClassNameA(window, className, sizeof className);
  if (std::strcmp(className, "QuillonSW") != 0) return TRUE;
  GetWindowTextA(window, title, sizeof title);
  if (search->list) {
    if (!IsWindowVisible(window)) return TRUE;
    RECT client;
    GetClientRect(window, &client);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    std::printf("%s|%ld,%ld,%ld,%ld|%d\n", title, origin.x, origin.y, client.right, client.bottom,
                IsIconic(window) ? 1 : 0);
    return TRUE;
  }
  if (std::strcmp(title, search->title) != 0) return TRUE;
  search->found = window;
  return FALSE;
}

int ActOnFrame(int argc, char** argv) {
  FrameSearch search{argv[2], nullptr, false};
  EnumWindows(VisitFrame, reinterpret_cast<LPARAM>(&search));
  HWND frame = search.found;
  if (!frame) return 1;
  const char* action = argv[3];
  if (std::strcmp(action, "close") == 0) {
    PostMessageA(frame, WM_CLOSE, 0, 0);
  } else if (std::strcmp(action, "minimize") == 0) {
    PostMessageA(frame, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  } else if (std::strcmp(action, "restore") == 0) {
    PostMessageA(frame, WM_SYSCOMMAND, SC_RESTORE, 0);
  } else if (std::strcmp(action, "activate") == 0) {
    SetForegroundWindow(frame);
  } else if (argc >= 6 && (std::strcmp(action, "move") == 0 || std::strcmp(action, "size") == 0)) {
    RECT outer, client;
    GetWindowRect(frame, &outer);
    GetClientRect(frame, &client);
    if (action[0] == 'm') {
      SetWindowPos(frame, nullptr, std::atoi(argv[4]), std::atoi(argv[5]), 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    } else {
      int extraWidth = (outer.right - outer.left) - client.right, extraHeight = (outer.bottom - outer.top) - client.bottom;
      SetWindowPos(frame, nullptr, 0, 0, std::atoi(argv[4]) + extraWidth, std::atoi(argv[5]) + extraHeight,
                   SWP_NOMOVE | SWP_NOZORDER);
    }
  } else {
    return 3;
  }
  return 0;
}

// A top-most Windows window over part of the screen, as another program's window would lie over the server's.
int Cover(char** argv) {
  int x = std::atoi(argv[2]), y = std::atoi(argv[3]), width = std::atoi(argv[4]), height = std::atoi(argv[5]);
  DWORD lasts = static_cast<DWORD>(std::atoi(argv[6]));
  HWND cover = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, "STATIC", "cover",
                               WS_POPUP | WS_VISIBLE, x, y, width, height, nullptr, nullptr, nullptr, nullptr);
  if (!cover) return 1;
  UpdateWindow(cover);
  std::printf("covering\n");
  std::fflush(stdout);
  DWORD end = GetTickCount() + lasts;
  MSG message;
  while (GetTickCount() < end) {
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    Sleep(10);
  }
  DestroyWindow(cover);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 7 && std::strcmp(argv[1], "cover") == 0) return Cover(argv);
  if (argc >= 3 && std::strcmp(argv[1], "altgr") == 0) return TypeUnderAltGr(argv[2][0]);
  if (argc >= 2 && std::strcmp(argv[1], "answer-box") == 0) return AnswerBox();
  if (argc >= 2 && std::strcmp(argv[1], "frames") == 0) {
    FrameSearch search{nullptr, nullptr, true};
    EnumWindows(VisitFrame, reinterpret_cast<LPARAM>(&search));
    std::fflush(stdout);
    return 0;
  }
  if (argc >= 4 && std::strcmp(argv[1], "frame") == 0) return ActOnFrame(argc, argv);
  return 3;
}
