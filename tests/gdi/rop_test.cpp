// The plane-mask reduction against a per-bit model of the X functions, and the reduced passes drawn by real
// GDI with the PatBlt raster operations of the tables: exhaustively at depth 4, on random values at depth 8.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "gc_ops.h"
#include "gdi_fixture.h"

namespace {

struct Case {
  int function;
  uint32_t planeMask, foreground;
};

// One pass of a reduced function with a constant source, as GDI's PatBlt computes it.
uint32_t Pass(int function, uint32_t colour, uint32_t d, uint32_t m) { return XRop(function, colour, d, m, m); }

uint32_t Reduced(const ReducedRop& r, uint32_t d, uint32_t m) {
  uint32_t out = Pass(r.alu, r.colour, d, m);
  return r.alu2 == 5 ? out : Pass(r.alu2, r.colour2, out, m);
}

// Draws every case as one row of a 32-bit DIB whose pixel x holds destination x in its red byte, with one
// PatBlt per pass, and answers the red bytes read back.
std::vector<uint32_t> DrawWithGdi(const std::vector<Case>& cases, int depth) {
  const int width = 1 << depth, height = static_cast<int>(cases.size());
  const uint32_t m = (1u << depth) - 1;
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(dc, bitmap);
  auto* pixels = static_cast<uint32_t*>(bits);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) pixels[y * width + x] = static_cast<uint32_t>(x) << 16;
  }
  GdiFlush();
  for (int y = 0; y < height; ++y) {
    ReducedRop r = ReduceRopPixels(cases[y].function, cases[y].foreground, cases[y].planeMask, m);
    int passes[2] = {r.alu, r.alu2};
    uint32_t colours[2] = {r.colour, r.colour2};
    for (int p = 0; p < (r.alu2 == 5 ? 1 : 2); ++p) {
      HBRUSH brush = CreateSolidBrush(RGB(colours[p], 0, 0));
      HGDIOBJ previous = SelectObject(dc, brush);
      PatBlt(dc, 0, y, width, 1, RopTables.patBlt[passes[p]]);
      SelectObject(dc, previous);
      DeleteObject(brush);
    }
  }
  GdiFlush();
  std::vector<uint32_t> red(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < red.size(); ++i) red[i] = (pixels[i] >> 16) & m;
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return red;
}

void CheckCases(const std::vector<Case>& cases, int depth) {
  const uint32_t m = (1u << depth) - 1;
  std::vector<uint32_t> drawn = DrawWithGdi(cases, depth);
  int failures = 0;
  for (size_t y = 0; y < cases.size() && failures < 10; ++y) {
    const Case& c = cases[y];
    ReducedRop r = ReduceRopPixels(c.function, c.foreground, c.planeMask, m);
    for (uint32_t d = 0; d <= m; ++d) {
      uint32_t expected = XRop(c.function, c.foreground, d, c.planeMask, m);
      uint32_t model = Reduced(r, d, m);
      uint32_t gdi = drawn[y * (m + 1) + d];
      if (model != expected || gdi != expected) {
        ADD_FAILURE() << "function " << c.function << " planes 0x" << std::hex << c.planeMask << " fg 0x"
                      << c.foreground << " dst 0x" << d << ": expected 0x" << expected << " model 0x" << model
                      << " gdi 0x" << gdi;
        ++failures;
        break;
      }
    }
  }
}

}  // namespace

TEST(ReduceRop, EveryFunctionPlaneMaskAndForegroundAtDepth4) {
  std::vector<Case> cases;
  for (int f = 0; f < 16; ++f)
    for (uint32_t p = 0; p < 16; ++p)
      for (uint32_t fg = 0; fg < 16; ++fg) cases.push_back({f, p, fg});
  CheckCases(cases, 4);
}

TEST(ReduceRop, RandomValuesAtDepth8) {
  std::mt19937 random(1234);
  std::vector<Case> cases;
  for (int i = 0; i < 3000; ++i) cases.push_back({static_cast<int>(random() % 16), random() & 0xff, random() & 0xff});
  CheckCases(cases, 8);
}

TEST(ReduceRop, SinglePassAndTwoPassExamples) {
  ReducedRop x = ReduceRopPixels(6, 0x35, 0x0f, 0xff);
  EXPECT_EQ(x.alu, 6);
  EXPECT_EQ(x.colour, 0x05u);
  EXPECT_EQ(x.alu2, 5);
  ReducedRop o = ReduceRopPixels(11, 0x01, 0x0f, 0xff);
  EXPECT_EQ(o.alu, 6);
  EXPECT_EQ(o.colour, 0x0fu);
  EXPECT_EQ(o.alu2, 7);
  EXPECT_EQ(o.colour2, 0x01u);
}

TEST(ReduceRop, ConstantSourceFunctions) {
  const int ones[16] = {0, 5, 10, 15, 0, 5, 10, 15, 0, 5, 10, 15, 0, 5, 10, 15};
  const int zeros[16] = {0, 0, 0, 0, 5, 5, 5, 5, 10, 10, 10, 10, 15, 15, 15, 15};
  for (int f = 0; f < 16; ++f) {
    EXPECT_EQ(ApplyGCRop(f, true), ones[f]) << f;
    EXPECT_EQ(ApplyGCRop(f, false), zeros[f]) << f;
    // The constant-source function is the X function with that source, on every destination.
    for (uint32_t d = 0; d < 2; ++d) {
      EXPECT_EQ(XRop(ApplyGCRop(f, true), 0, d, 1, 1), XRop(f, 1, d, 1, 1));
      EXPECT_EQ(XRop(ApplyGCRop(f, false), 0, d, 1, 1), XRop(f, 0, d, 1, 1));
    }
  }
}

TEST(RopTables, DepthMasks) {
  EXPECT_EQ(RopTables.depthMask[1], 1u);
  EXPECT_EQ(RopTables.depthMask[8], 0xffu);
  EXPECT_EQ(RopTables.depthMask[24], 0xffffffu);
  EXPECT_EQ(RopTables.depthMask[25], 0u);
}
