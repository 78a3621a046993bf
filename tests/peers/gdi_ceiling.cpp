// gdi_ceiling [SECONDS [KIND]]: the rate at which this platform draws small primitives into a window with one
// GDI call each, the most a server drawing one call per primitive can reach. Prints one line per kind (or for
// the one named):
//   patblt10  N/s   a 10x10 solid PatBlt
//   polyline10 N/s  a two-point Polyline 10 pixels long, in a fan of directions as x11perf's segments are
//   maskblt10 N/s   a 10x10 BitBlt of a monochrome mask painting the brush where the mask is set
//   blit100   N/s   a 100x100 BitBlt from one place of the window to another, as x11perf's window-to-window copy
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kSize = 500;

LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  return DefWindowProcA(window, message, w, l);
}

HWND MakeWindow() {
  WNDCLASSA type{};
  type.lpfnWndProc = Procedure;
  type.hInstance = GetModuleHandleA(nullptr);
  type.lpszClassName = "GdiCeiling";
  type.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  RegisterClassA(&type);
  HWND window = CreateWindowA("GdiCeiling", "gdi ceiling", WS_POPUP | WS_VISIBLE, 0, 0, kSize, kSize, nullptr,
                              nullptr, type.hInstance, nullptr);
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
  return window;
}

template <typename Draw>
double Rate(double seconds, Draw draw) {
  LARGE_INTEGER frequency, start, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  long long count = 0;
  double elapsed = 0;
  do {
    for (int i = 0; i < 1000; ++i, ++count) draw(static_cast<int>(count % 40) * 12, static_cast<int>(count / 40 % 40) * 12);
    GdiFlush();
    QueryPerformanceCounter(&now);
    elapsed = static_cast<double>(now.QuadPart - start.QuadPart) / frequency.QuadPart;
  } while (elapsed < seconds);
  return count / elapsed;
}

// The far end of the i-th line of the fan: round the upper half of a square 10 pixels from the start.
POINT FanEnd(long long i) {
  int k = static_cast<int>(i % 40);
  if (k <= 10) return POINT{10, k};
  if (k <= 30) return POINT{20 - k, 10};
  return POINT{-10, 40 - k};
}

bool Wanted(const char* only, const char* kind) { return !only || std::strcmp(only, kind) == 0; }

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  if (seconds <= 0) seconds = 2.0;
  const char* only = argc > 2 ? argv[2] : nullptr;
  HWND window = MakeWindow();
  HDC dc = GetDC(window);
  HBRUSH brush = CreateSolidBrush(RGB(200, 30, 30));
  HPEN pen = CreatePen(PS_SOLID, 0, RGB(30, 30, 200));
  SelectObject(dc, brush);
  SelectObject(dc, pen);

  HDC maskDc = CreateCompatibleDC(dc);
  HBITMAP mask = CreateBitmap(10, 10, 1, 1, nullptr);
  SelectObject(maskDc, mask);
  PatBlt(maskDc, 0, 0, 10, 10, WHITENESS);
  Ellipse(maskDc, 0, 0, 10, 10);
  SetTextColor(dc, RGB(0, 0, 0));
  SetBkColor(dc, RGB(255, 255, 255));

  if (Wanted(only, "patblt10"))
    std::printf("patblt10 %.0f/s\n", Rate(seconds, [&](int x, int y) { PatBlt(dc, x, y, 10, 10, PATCOPY); }));
  if (Wanted(only, "polyline10")) {
    long long n = 0;
    std::printf("polyline10 %.0f/s\n", Rate(seconds, [&](int x, int y) {
                  POINT end = FanEnd(n++);
                  POINT line[2] = {{x + 10, y}, {x + 10 + end.x, y + end.y}};
                  Polyline(dc, line, 2);
                }));
  }
  if (Wanted(only, "maskblt10"))
    std::printf("maskblt10 %.0f/s\n",
                Rate(seconds, [&](int x, int y) { BitBlt(dc, x, y, 10, 10, maskDc, 0, 0, 0x00E20746); }));
  if (Wanted(only, "blit100"))
    std::printf("blit100 %.0f/s\n", Rate(seconds, [&](int x, int y) {
                  BitBlt(dc, (x * 7) % 380, (y * 3) % 380, 100, 100, dc, (y * 5) % 380, (x * 11) % 380, SRCCOPY);
                }));
  std::fflush(stdout);

  DeleteDC(maskDc);
  DeleteObject(mask);
  ReleaseDC(window, dc);
  DeleteObject(brush);
  DeleteObject(pen);
  DestroyWindow(window);
  return 0;
}
