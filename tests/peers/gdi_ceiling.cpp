// gdi_ceiling [SECONDS [KIND]]: the rate at which this platform draws small primitives into a window with one
// GDI call each, the most a server drawing one call per primitive can reach. Prints one line per kind (or for
// the one named):
//   patblt10  N/s   a 10x10 solid PatBlt
//   polyline10 N/s  a two-point Polyline 10 pixels long, in a fan of directions as x11perf's segments are
//   maskblt10 N/s   a 10x10 BitBlt of a monochrome mask painting the brush where the mask is set
//   blit100   N/s   a 100x100 BitBlt from one place of the window to another, as x11perf's window-to-window copy
// Other ways of making that copy (CopyWays), each in a window kept for the run, named only:
//   gdi_ceiling SECONDS blit100-WAY          the rate of one way
//   gdi_ceiling compare SECONDS ROUNDS WAY...  the ways in turn, ROUNDS times: per way the median rate over wall
//                                            time and over the thread's CPU time, and the median of its rate
//                                            over the first way's in the same round
//   gdi_ceiling check                        per way, whether a run of its copies leaves the pixels that the
//                                            plain BitBlt leaves ("same" or "differs")
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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
    for (int i = 0; i < 1000; ++i, ++count)
      draw(static_cast<int>(count % 40) * 12, static_cast<int>(count / 40 % 40) * 12);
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

// The places of the i-th 100x100 copy: spread over the window, overlapping now and then as x11perf's do not.
struct CopyPlaces {
  int toX, toY, fromX, fromY;
};
CopyPlaces PlacesAt(int x, int y) { return {(x * 7) % 380, (y * 3) % 380, (y * 5) % 380, (x * 11) % 380}; }

// A window and the device contexts one way of copying uses.
struct CopyScene {
  HWND window = nullptr;
  HDC dc = nullptr;     // both sides, unless other is set
  HDC other = nullptr;  // the source side
  HRGN clip = nullptr;
  // The viewport origin the coordinates are made logical for.
  int originX = 0, originY = 0;
};

struct CopyWay {
  const char* name;
  bool ownDc;       // the window's class keeps one DC per window
  bool samePixels;  // meant to leave what the plain BitBlt of the same copies leaves
  void (*prepare)(CopyScene&);
  void (*copy)(CopyScene&, const CopyPlaces&);
};

HDC SourceOf(const CopyScene& s) { return s.other ? s.other : s.dc; }
void Blit(CopyScene& s, const CopyPlaces& p, DWORD rop) {
  BitBlt(s.dc, p.toX - s.originX, p.toY - s.originY, 100, 100, SourceOf(s), p.fromX - s.originX, p.fromY - s.originY,
         rop);
}
void Stretch(CopyScene& s, const CopyPlaces& p) {
  StretchBlt(s.dc, p.toX - s.originX, p.toY - s.originY, 100, 100, SourceOf(s), p.fromX - s.originX,
             p.fromY - s.originY, 100, 100, SRCCOPY);
}
void Nothing(CopyScene&) {}
void SelectClip(CopyScene& s, HRGN region) {
  s.clip = region;
  SelectClipRgn(s.dc, region);
}
// The whole window but its last pixel, which no copy reaches: three rectangles.
void SelectComplexClip(CopyScene& s) {
  HRGN all = CreateRectRgn(0, 0, kSize, kSize), corner = CreateRectRgn(kSize - 1, kSize - 1, kSize, kSize);
  CombineRgn(all, all, corner, RGN_DIFF);
  DeleteObject(corner);
  SelectClip(s, all);
}
void MoveViewport(CopyScene& s) {
  s.originX = 7;
  s.originY = 5;
  SetViewportOrgEx(s.dc, 7, 5, nullptr);
}

const CopyWay CopyWays[] = {
    {"same", false, true, Nothing, [](CopyScene& s, const CopyPlaces& p) { Blit(s, p, SRCCOPY); }},
    {"twodc", false, true, [](CopyScene& s) { s.other = GetDCEx(s.window, nullptr, DCX_CACHE); },
     [](CopyScene& s, const CopyPlaces& p) { Blit(s, p, SRCCOPY); }},
    {"own", true, true, Nothing, [](CopyScene& s, const CopyPlaces& p) { Blit(s, p, SRCCOPY); }},
    // As x11perf's copies between windows: source and destination never overlap.
    {"ownapart", true, false, Nothing,
     [](CopyScene& s, const CopyPlaces& p) {
       BitBlt(s.dc, 250 + p.toX % 150, p.toY, 100, 100, s.dc, p.fromX % 150, p.fromY, SRCCOPY);
     }},
    {"ownclipbig", true, true, [](CopyScene& s) { SelectClip(s, CreateRectRgn(0, 0, 30000, 30000)); },
     [](CopyScene& s, const CopyPlaces& p) { Blit(s, p, SRCCOPY); }},
    {"ownclipwindow", true, true, [](CopyScene& s) { SelectClip(s, CreateRectRgn(0, 0, kSize, kSize)); },
     [](CopyScene& s, const CopyPlaces& p) { Blit(s, p, SRCCOPY); }},
    {"ownclipcomplex", true, true, SelectComplexClip, [](CopyScene& s, const CopyPlaces& p) { Blit(s, p, SRCCOPY); }},
    {"ownviewport", true, true, MoveViewport, [](CopyScene& s, const CopyPlaces& p) { Blit(s, p, SRCCOPY); }},
    {"ownadvanced", true, true,
     [](CopyScene& s) {
       SetGraphicsMode(s.dc, GM_ADVANCED);
       ModifyWorldTransform(s.dc, nullptr, MWT_IDENTITY);
     },
     [](CopyScene& s, const CopyPlaces& p) { Blit(s, p, SRCCOPY); }},
    {"stretch", false, true, Nothing, Stretch},
    {"ownstretch", true, true, Nothing, Stretch},
    {"ownclipbigstretch", true, true, [](CopyScene& s) { SelectClip(s, CreateRectRgn(0, 0, 30000, 30000)); }, Stretch},
    {"ownclipcomplexstretch", true, true, SelectComplexClip, Stretch},
    {"ownviewportstretch", true, true, MoveViewport, Stretch},
    {"ownmask", true, true, Nothing,
     [](CopyScene& s, const CopyPlaces& p) {
       MaskBlt(s.dc, p.toX, p.toY, 100, 100, s.dc, p.fromX, p.fromY, nullptr, 0, 0, SRCCOPY);
     }},
    {"ownalpha", true, true, Nothing,
     [](CopyScene& s, const CopyPlaces& p) {
       BLENDFUNCTION opaque{AC_SRC_OVER, 0, 255, 0};
       GdiAlphaBlend(s.dc, p.toX, p.toY, 100, 100, s.dc, p.fromX, p.fromY, 100, 100, opaque);
     }},
    {"ownscrolldc", true, true, Nothing,
     [](CopyScene& s, const CopyPlaces& p) {
       RECT from{p.fromX, p.fromY, p.fromX + 100, p.fromY + 100}, to{p.toX, p.toY, p.toX + 100, p.toY + 100};
       ScrollDC(s.dc, p.toX - p.fromX, p.toY - p.fromY, &from, &to, nullptr, nullptr);
     }},
    {"scrollwindow", false, true, Nothing,
     [](CopyScene& s, const CopyPlaces& p) {
       RECT from{p.fromX, p.fromY, p.fromX + 100, p.fromY + 100}, to{p.toX, p.toY, p.toX + 100, p.toY + 100};
       ScrollWindowEx(s.window, p.toX - p.fromX, p.toY - p.fromY, &from, &to, nullptr, nullptr, 0);
     }},
    // Other raster codes, for their rates only: their pixels are not a copy's.
    {"ownnotsrccopy", true, false, Nothing, [](CopyScene& s, const CopyPlaces& p) { Blit(s, p, NOTSRCCOPY); }},
    {"ownsrcinvert", true, false, Nothing, [](CopyScene& s, const CopyPlaces& p) { Blit(s, p, SRCINVERT); }},
    {"ownsrcand", true, false, Nothing, [](CopyScene& s, const CopyPlaces& p) { Blit(s, p, SRCAND); }},
};

HWND MakeCopyWindow(bool ownDc) {
  const char* name = ownDc ? "GdiCeilingOwn" : "GdiCeilingCache";
  WNDCLASSA type{};
  type.style = ownDc ? CS_OWNDC : 0;
  type.lpfnWndProc = Procedure;
  type.hInstance = GetModuleHandleA(nullptr);
  type.lpszClassName = name;
  type.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  RegisterClassA(&type);
  HWND window = CreateWindowA(name, "gdi ceiling copy", WS_POPUP | WS_VISIBLE, ownDc ? kSize + 20 : 0, 0, kSize, kSize,
                              nullptr, nullptr, type.hInstance, nullptr);
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
  return window;
}

// One window per class for the whole run, side by side so that neither hides the other.
HWND CopyWindow(bool ownDc) {
  static HWND windows[2];
  HWND& window = windows[ownDc ? 1 : 0];
  if (!window) window = MakeCopyWindow(ownDc);
  return window;
}

void PaintPattern(HDC dc);

CopyScene OpenScene(const CopyWay& way, bool painted) {
  CopyScene scene;
  scene.window = CopyWindow(way.ownDc);
  scene.dc = GetDC(scene.window);
  if (painted) PaintPattern(scene.dc);
  way.prepare(scene);
  return scene;
}

// Takes back what the way set, so that an own DC reads the window plainly again.
void UndoScene(CopyScene& scene) {
  SelectClipRgn(scene.dc, nullptr);
  if (scene.clip) DeleteObject(scene.clip);
  scene.clip = nullptr;
  SetViewportOrgEx(scene.dc, 0, 0, nullptr);
  ModifyWorldTransform(scene.dc, nullptr, MWT_IDENTITY);
  SetGraphicsMode(scene.dc, GM_COMPATIBLE);
}

void CloseScene(CopyScene& scene) {
  UndoScene(scene);
  if (scene.other) ReleaseDC(scene.window, scene.other);
  ReleaseDC(scene.window, scene.dc);
}

// A picture in which every pixel differs from its neighbours, so that a copy from a wrong place shows.
void PaintPattern(HDC dc) {
  static unsigned pixels[kSize * kSize];
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) pixels[y * kSize + x] = (x * 0x010307u) ^ (y * 0x070501u) ^ ((x * y) << 5);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), kSize, -kSize, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  SetDIBitsToDevice(dc, 0, 0, kSize, kSize, 0, 0, 0, kSize, pixels, &info, DIB_RGB_COLORS);
}

// The window's pixels after a run of the way's copies, as a checksum.
unsigned long long PixelsAfter(const CopyWay& way) {
  CopyScene scene = OpenScene(way, true);
  for (int i = 0; i < 400; ++i) way.copy(scene, PlacesAt(i % 40 * 12, i / 40 % 40 * 12));
  GdiFlush();
  UndoScene(scene);
  HDC plain = GetDC(scene.window);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), kSize, -kSize, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP section = CreateDIBSection(plain, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC memory = CreateCompatibleDC(plain);
  HGDIOBJ previous = SelectObject(memory, section);
  BitBlt(memory, 0, 0, kSize, kSize, plain, 0, 0, SRCCOPY);
  GdiFlush();
  unsigned long long sum = 1469598103934665603ull;
  const unsigned* p = static_cast<const unsigned*>(bits);
  for (int i = 0; i < kSize * kSize; ++i) sum = (sum ^ (p[i] & 0xffffff)) * 1099511628211ull;
  SelectObject(memory, previous);
  DeleteDC(memory);
  DeleteObject(section);
  ReleaseDC(scene.window, plain);
  CloseScene(scene);
  return sum;
}

void CheckCopyWays() {
  unsigned long long reference = PixelsAfter(CopyWays[0]);
  for (const CopyWay& way : CopyWays) {
    std::printf("blit100-%s %s%s\n", way.name, PixelsAfter(way) == reference ? "same" : "differs",
                way.samePixels ? "" : " (not the same copies)");
  }
}

// The way named by KIND "blit100-WAY", or none.
const CopyWay* CopyWayNamed(const char* kind) {
  if (!kind || std::strncmp(kind, "blit100-", 8) != 0) return nullptr;
  for (const CopyWay& way : CopyWays)
    if (std::strcmp(kind + 8, way.name) == 0) return &way;
  return nullptr;
}

double ThreadSeconds() {
  FILETIME created, ended, kernel, user;
  GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user);
  auto seconds = [](const FILETIME& t) {
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 1e7;
  };
  return seconds(kernel) + seconds(user);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[(values.size() - 1) / 2];
}

void CompareCopyWays(double seconds, int rounds, const std::vector<const CopyWay*>& ways) {
  std::vector<std::vector<double>> wall(ways.size()), cpu(ways.size()), relative(ways.size());
  for (int r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < ways.size(); ++i) {
      CopyScene scene = OpenScene(*ways[i], false);
      long long copies = 0;
      double before = ThreadSeconds();
      double rate = Rate(seconds, [&](int x, int y) {
        ways[i]->copy(scene, PlacesAt(x, y));
        ++copies;
      });
      double used = ThreadSeconds() - before;
      CloseScene(scene);
      wall[i].push_back(rate);
      if (used > 0) cpu[i].push_back(copies / used);
      relative[i].push_back(rate / wall[0].back());
    }
  }
  for (size_t i = 0; i < ways.size(); ++i) {
    std::printf("blit100-%-22s %8.0f/s wall %8.0f/s cpu %6.3f of blit100-%s\n", ways[i]->name, Median(wall[i]),
                Median(cpu[i]), Median(relative[i]), ways[0]->name);
  }
}

void MeasureCopyWay(const CopyWay& way, double seconds) {
  CopyScene scene = OpenScene(way, false);
  std::printf("blit100-%s %.0f/s\n", way.name, Rate(seconds, [&](int x, int y) { way.copy(scene, PlacesAt(x, y)); }));
  CloseScene(scene);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "check") == 0) {
    CheckCopyWays();
    return 0;
  }
  if (argc > 4 && std::strcmp(argv[1], "compare") == 0) {
    std::vector<const CopyWay*> ways;
    for (int i = 4; i < argc; ++i) {
      char kind[64];
      std::snprintf(kind, sizeof kind, "blit100-%s", argv[i]);
      if (const CopyWay* way = CopyWayNamed(kind)) ways.push_back(way);
    }
    if (!ways.empty())
      CompareCopyWays(std::atof(argv[2]) > 0 ? std::atof(argv[2]) : 1.0, std::max(1, std::atoi(argv[3])), ways);
    std::fflush(stdout);
    return 0;
  }
  if (const CopyWay* way = CopyWayNamed(argc > 2 ? argv[2] : nullptr)) {
    MeasureCopyWay(*way, argc > 1 && std::atof(argv[1]) > 0 ? std::atof(argv[1]) : 2.0);
    std::fflush(stdout);
    return 0;
  }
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
                  CopyPlaces p = PlacesAt(x, y);
                  BitBlt(dc, p.toX, p.toY, 100, 100, dc, p.fromX, p.fromY, SRCCOPY);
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
