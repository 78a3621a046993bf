// shell_peer COMMAND: a Windows peer for the shell's integration tests, talking to a running server the way
// other instances and desktop tools do.
//   "probe"     asks who runs as a starting instance does (broadcast code 2, then code 6 to the root that
//               answered) and prints "root=<handle> flags=<flags>"; exits 1 when nobody answers;
//   "send CODE" sends QuillonMessage CODE to the root window (found by its class) and exits 0;
//   "minimize"  minimises the root window; "iconic" exits 0 when it is minimised, 2 when it is not.
// Every command exits 1 when no root window exists.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr UINT kTimeoutMs = 5000;
UINT QuillonMessageId;
HWND FoundRoot;
LPARAM FoundFlags = -1;

LRESULT CALLBACK ProbeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != QuillonMessageId) return DefWindowProcA(window, message, wParam, lParam);
  if (wParam == 7) FoundFlags = lParam;
  if (wParam == 8 && reinterpret_cast<HWND>(lParam) != window) FoundRoot = reinterpret_cast<HWND>(lParam);
  return 0;
}

int Probe() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = ProbeProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "QuillonShellPeer";
  RegisterClassA(&wc);
  HWND probe = CreateWindowA(wc.lpszClassName, "", WS_OVERLAPPEDWINDOW, 0, 0, 1, 1, nullptr, nullptr, wc.hInstance,
                             nullptr);
  if (!probe) return 3;
  DWORD_PTR ignored;
  SendMessageTimeoutA(HWND_BROADCAST, QuillonMessageId, 2, reinterpret_cast<LPARAM>(probe), SMTO_ABORTIFHUNG,
                      kTimeoutMs, &ignored);
  if (FoundRoot)
    SendMessageTimeoutA(FoundRoot, QuillonMessageId, 6, reinterpret_cast<LPARAM>(probe), SMTO_ABORTIFHUNG, kTimeoutMs,
                        &ignored);
  DestroyWindow(probe);
  if (!FoundRoot) return 1;
  std::printf("root=%p flags=%ld\n", static_cast<void*>(FoundRoot), static_cast<long>(FoundFlags));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 3;
  QuillonMessageId = RegisterWindowMessageA("QuillonMessage");
  if (std::strcmp(argv[1], "probe") == 0) return Probe();
  HWND root = FindWindowA("Quillon", nullptr);
  if (!root) return 1;
  if (std::strcmp(argv[1], "send") == 0 && argc > 2) {
    DWORD_PTR ignored;
    SendMessageTimeoutA(root, QuillonMessageId, std::strtoul(argv[2], nullptr, 10), 0, SMTO_ABORTIFHUNG, kTimeoutMs,
                        &ignored);
    return 0;
  }
  if (std::strcmp(argv[1], "minimize") == 0) {
    ShowWindow(root, SW_MINIMIZE);
    return 0;
  }
  if (std::strcmp(argv[1], "iconic") == 0) return IsIconic(root) ? 0 : 2;
  return 3;
}
