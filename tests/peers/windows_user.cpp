// windows_user COMMAND: plays the user at the Windows desktop of a running server, with input that only
// Windows itself can make.
//   "altgr KEY"  brings the server's root window to the front and types KEY (a letter) under AltGr as a
//                Windows keyboard reports it: left Control and then the extended right Alt go down together,
//                the key is pressed and released, then Control and right Alt come up; exits 1 when no root
//                window exists, 2 when the input was not taken;
//   "answer-box" waits up to 15 s for a message box, prints "title=<caption>" and "text=<its text>" and
//                presses its OK button; exits 1 when no box came.
#include <windows.h>

#include <cctype>
#include <cstdio>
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

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "altgr") == 0) return TypeUnderAltGr(argv[2][0]);
  if (argc >= 2 && std::strcmp(argv[1], "answer-box") == 0) return AnswerBox();
  return 3;
}
