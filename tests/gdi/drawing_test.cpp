// The operation vectors drawing into memory bitmaps through real GDI: for every X function and several plane
// masks, in each drawing mode, each operation changes exactly the pixels it covers, and changes them as the
// X function with the plane mask says. Coverage comes from the same drawing with function copy.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "drawing_ops.h"
#include "gc_ops.h"
#include "gdi_fixture.h"
#include "gdi_objects.h"
#include "polygon_fill.h"

namespace {

// Side of the square test bitmap. A pixel's index is y * kSize + x, so the point (47, 47) of
// PolyPoint is the last one, 2303.
constexpr int kSize = 48;
constexpr uint32_t kAll = 0xffffff;

using Draw = std::function<void(DrawableHeader*, GCRecord*)>;

struct Operation {
  const char* name;
  Draw draw;
};

// Each lambda looks up gc->ops when it runs, so it draws through whatever table the last
// validation left in the GC. The shapes all lie inside the 48 by 48 bitmap, so clipping at its
// edges plays no part here.
std::vector<Operation> Operations() {
  return {
      {"PolyFillRectangle", [](DrawableHeader* d, GCRecord* gc) {
         WireRectangle r[2] = {{2, 3, 10, 7}, {20, 20, 9, 13}};
         gc->ops->PolyFillRectangle(d, gc, 2, r);
       }},
      {"FillSpans", [](DrawableHeader* d, GCRecord* gc) {
         WirePoint s[3] = {{1, 1}, {5, 2}, {3, 30}};
         uint32_t w[3] = {10, 20, 7};
         gc->ops->FillSpans(d, gc, 3, s, w, 1);
       }},
      {"FillPoly", [](DrawableHeader* d, GCRecord* gc) {
         WirePoint p[5] = {{4, 4}, {40, 8}, {30, 40}, {12, 30}, {2, 20}};
         gc->ops->FillPoly(d, gc, kShapeComplex, kCoordModeOrigin, 5, p);
       }},
      {"FillPolyEven", [](DrawableHeader* d, GCRecord* gc) {
         WirePoint p[4] = {{4, 4}, {40, 8}, {30, 40}, {6, 30}};
         gc->ops->FillPoly(d, gc, kShapeConvex, kCoordModeOrigin, 4, p);
       }},
      {"PolyFillArc", [](DrawableHeader* d, GCRecord* gc) {
         // Arc angles count in 64ths of a degree: 64 * 120 sweeps 120 degrees and 23040 is 360 *
         // 64, a whole turn.
         WireArc a[2] = {{3, 3, 30, 20, 0, 64 * 120}, {10, 25, 20, 20, 0, 23040}};
         gc->ops->PolyFillArc(d, gc, 2, a);
       }},
      {"PolyPoint", [](DrawableHeader* d, GCRecord* gc) {
         WirePoint p[4] = {{1, 1}, {10, 5}, {47, 47}, {20, 30}};
         gc->ops->PolyPoint(d, gc, kCoordModeOrigin, 4, p);
       }},
      {"PolyLine", [](DrawableHeader* d, GCRecord* gc) {
         WirePoint p[4] = {{2, 2}, {40, 2}, {30, 35}, {5, 20}};
         gc->ops->PolyLine(d, gc, kCoordModeOrigin, 4, p);
       }},
      {"PolySegment", [](DrawableHeader* d, GCRecord* gc) {
         WireSegment s[2] = {{1, 40, 40, 40}, {5, 5, 25, 30}};
         gc->ops->PolySegment(d, gc, 2, s);
       }},
      {"PolyRectangle", [](DrawableHeader* d, GCRecord* gc) {
         WireRectangle r[1] = {{3, 4, 30, 20}};
         gc->ops->PolyRectangle(d, gc, 1, r);
       }},
      {"PolyArc", [](DrawableHeader* d, GCRecord* gc) {
         WireArc a[2] = {{4, 4, 36, 30, 64 * 30, 64 * 200}, {10, 10, 20, 20, 0, 23040}};
         gc->ops->PolyArc(d, gc, 2, a);
       }},
  };
}

// The multiplier is odd, so multiplying modulo 2^24 maps different indices to different values:
// the 2304 pixels of the bitmap start out distinct, and a pixel taken from the wrong place shows
// up.
uint32_t Background(int i) { return (static_cast<uint32_t>(i) * 2654435761u) & kAll; }

// The spy is declared before the screen, so the screen is destroyed first, while the spy's
// platform table is still installed. The pixmap and the GC belong to the screen, which frees them.
class Drawing : public ::testing::Test {
 protected:
  PlatformSpy spy;
  std::unique_ptr<TestScreen> screen;
  PixmapRecord* pixmap = nullptr;
  GCRecord* gc = nullptr;

  void Start(int mode) {
    screen = std::make_unique<TestScreen>(mode);
    ApplyModeFromIni(spy, mode);
    ASSERT_NE(screen->screen(), nullptr);
    pixmap = screen->NewPixmap(kSize, kSize);
    ASSERT_NE(pixmap, nullptr);
    gc = screen->NewGC();
    ASSERT_NE(gc, nullptr);
  }

  void Set(int function, uint32_t planeMask, uint32_t foreground) {
    gc->alu = static_cast<uint8_t>(function);
    gc->planemask = planeMask;
    gc->fgPixel = foreground;
    gc->stateChanges |= kGCFunction | kGCPlaneMask | kGCForeground;
    screen->Validate(gc, &pixmap->drawable);
  }

  std::vector<uint32_t> DrawOn(const std::vector<uint32_t>& start, const Operation& op) {
    // The write takes the pixmap out of its device context if it is selected there, and marks the
    // GC stale, so the validation has to come after it and before the drawing.
    WritePixmap(pixmap, start);
    screen->Validate(gc, &pixmap->drawable);
    op.draw(&pixmap->drawable, gc);
    return ReadPixmap(pixmap);
  }

  // White drawn by copy onto black makes every touched pixel nonzero. This leaves the GC in copy
  // mode with all planes, so a caller has to Set its own function afterwards.
  std::vector<bool> Coverage(const Operation& op) {
    Set(3, kAll, kAll);
    std::vector<uint32_t> drawn = DrawOn(std::vector<uint32_t>(kSize * kSize, 0), op);
    std::vector<bool> covered(drawn.size());
    for (size_t i = 0; i < drawn.size(); ++i) covered[i] = drawn[i] != 0;
    return covered;
  }

  void CheckAllFunctions() {
    // Mask 0 is the limiting case: XRop then returns the destination, so not one pixel may change.
    // With 10 operations, 5 masks and 16 functions the loops make 800 drawings besides the
    // coverage runs.
    const uint32_t planeMasks[] = {kAll, 0x0f0f0f, 0x00ff00, 0x123456, 0};
    const uint32_t foreground = 0x35a5c3;
    std::vector<uint32_t> start(kSize * kSize);
    for (int i = 0; i < kSize * kSize; ++i) start[i] = Background(i);
    for (const Operation& op : Operations()) {
      std::vector<bool> covered = Coverage(op);
      int count = 0;
      for (bool c : covered) count += c;
      // An operation that drew nothing would otherwise pass every comparison below, since the
      // expected pixels would equal the start everywhere.
      EXPECT_GT(count, 0) << op.name;
      for (uint32_t p : planeMasks) {
        for (int f = 0; f < 16; ++f) {
          Set(f, p, foreground);
          std::vector<uint32_t> drawn = DrawOn(start, op);
          int wrong = 0;
          for (int i = 0; i < kSize * kSize && wrong == 0; ++i) {
            // For example pixel 0 starts as 0; if it is covered, xor (6) with planes 0x0f0f0f
            // should leave 0x35a5c3 & 0x0f0f0f = 0x050503.
            uint32_t expected = covered[i] ? XRop(f, foreground, start[i], p, kAll) : start[i];
            if (drawn[i] != expected) {
              ++wrong;
              ADD_FAILURE() << op.name << " function " << f << " planes 0x" << std::hex << p << " at ("
                            << std::dec << i % kSize << ", " << i / kSize << "): 0x" << std::hex << drawn[i]
                            << " expected 0x" << expected;
            }
          }
        }
      }
    }
  }
};

TEST_F(Drawing, EveryFunctionAndPlaneMaskInWindowsMode) {
  Start(kModeWindows);
  CheckAllFunctions();
}

TEST_F(Drawing, EveryFunctionAndPlaneMaskInCustomMode) {
  Start(kModeCustom);
  CheckAllFunctions();
}

TEST_F(Drawing, EveryFunctionAndPlaneMaskInCorrectMode) {
  Start(kModeCorrect);
  CheckAllFunctions();
}

// Exact pixels of the shapes whose X geometry GDI reproduces.
class Shapes : public Drawing {
 protected:
  void SetUp() override {
    Start(kModeWindows);
    Set(3, kAll, kAll);
  }
  std::vector<uint32_t> Clear() { return std::vector<uint32_t>(kSize * kSize, 0); }
  std::vector<uint32_t> Run(const Draw& draw) { return DrawOn(Clear(), {"shape", draw}); }
  static bool At(const std::vector<uint32_t>& p, int x, int y) { return p[y * kSize + x] != 0; }
  static int Count(const std::vector<uint32_t>& p) {
    int n = 0;
    for (uint32_t v : p) n += v != 0;
    return n;
  }
};

// Spans from far left of the drawable and wider than 16 bits: the 16-bit configuration cuts them to its
// 16-bit widths, and both configurations fill exactly what the spans cover.
TEST_F(Shapes, SpansAtTheEdgesOfTheSixteenBitRangeFillWhatTheyCover) {
  struct Case {
    int16_t x;
    uint32_t width;
    int firstX, endX;  // the row's filled pixels, endX exclusive
  } cases[] = {
      {-32768, 65535, 0, kSize},           // the widest span a 16-bit width holds
      {-32768, 32778, 0, 10},              // ends inside the drawable
      {-32768, 65536 + 20, 0, kSize},      // low 16 bits alone would end it at -32748
      {-100, 65536 + 100, 0, kSize},       // and this one at 0
      {10, 0x80000000u, 10, kSize},
      {32767, 0xFFFFFFFFu, 0, 0},
      {5, 0, 0, 0},
  };
  // Some ends do not fit a signed 32-bit int: 10 + 0x80000000 is 2147483658, which must still
  // count as past the right edge, and 32767 + 0xFFFFFFFF would wrap round to 32766. The latter
  // span starts right of the bitmap, so its row stays empty.
  for (const Case& c : cases) {
    auto p = Run([&](DrawableHeader* d, GCRecord* gc) {
      WirePoint start{c.x, 7};
      uint32_t width = c.width;
      gc->ops->FillSpans(d, gc, 1, &start, &width, 1);
    });
    int filled = 0;
    for (int x = 0; x < kSize; ++x) {
      bool expected = x >= c.firstX && x < c.endX;
      EXPECT_EQ(expected, At(p, x, 7)) << "span " << c.x << " + " << c.width << " at x " << x;
      filled += At(p, x, 7);
    }
    // The variable filled counts row 7 alone and Count the whole bitmap, so they agree only if no
    // other row was touched.
    EXPECT_EQ(filled, Count(p)) << "span " << c.x << " + " << c.width << ": nothing beyond its row";
  }
}

TEST_F(Shapes, FilledRectangleCoversItsBoxExactly) {
  auto p = Run([](DrawableHeader* d, GCRecord* gc) {
    WireRectangle r{2, 3, 5, 4};
    gc->ops->PolyFillRectangle(d, gc, 1, &r);
  });
  EXPECT_EQ(Count(p), 20);
  EXPECT_TRUE(At(p, 2, 3));
  EXPECT_TRUE(At(p, 6, 6));
  EXPECT_FALSE(At(p, 7, 6));
  EXPECT_FALSE(At(p, 6, 7));
}

TEST_F(Shapes, LineEndPixelFollowsTheCapStyle) {
  auto butt = Run([](DrawableHeader* d, GCRecord* gc) {
    WirePoint pts[2] = {{0, 0}, {10, 0}};
    gc->ops->PolyLine(d, gc, kCoordModeOrigin, 2, pts);
  });
  EXPECT_EQ(Count(butt), 11);
  EXPECT_TRUE(At(butt, 10, 0));
  // Cap style 1, set by NewGC, drew both ends: x 0 to 10, 11 pixels. Style 0 leaves the final
  // point out, so x 0 to 9 remain.
  gc->capStyle = 0;
  auto notLast = Run([](DrawableHeader* d, GCRecord* gc) {
    WirePoint pts[2] = {{0, 0}, {10, 0}};
    gc->ops->PolyLine(d, gc, kCoordModeOrigin, 2, pts);
  });
  EXPECT_EQ(Count(notLast), 10);
  EXPECT_FALSE(At(notLast, 10, 0));
}

TEST_F(Shapes, ClosedAndSinglePointPolylines) {
  Set(6, kAll, kAll);  // xor: a pixel drawn twice would vanish
  auto closed = Run([](DrawableHeader* d, GCRecord* gc) {
    WirePoint pts[5] = {{2, 2}, {12, 2}, {12, 12}, {2, 12}, {2, 2}};
    gc->ops->PolyLine(d, gc, kCoordModeOrigin, 5, pts);
  });
  // Each of the four sides adds 10 pixels when every corner is drawn once. A corner hit twice by
  // xor would go back to 0 and lower the count.
  EXPECT_EQ(Count(closed), 40);
  EXPECT_TRUE(At(closed, 2, 2));
  auto dot = Run([](DrawableHeader* d, GCRecord* gc) {
    WirePoint pts[2] = {{5, 5}, {5, 5}};
    gc->ops->PolyLine(d, gc, kCoordModeOrigin, 2, pts);
  });
  EXPECT_EQ(Count(dot), 1);
  EXPECT_TRUE(At(dot, 5, 5));
}

TEST_F(Shapes, PointsWithPlaneMaskZeroDrawNothing) {
  gc->planemask = 0;
  gc->stateChanges |= kGCPlaneMask;
  auto p = Run([](DrawableHeader* d, GCRecord* gc) {
    WirePoint pts[1] = {{5, 5}};
    // Calls the function directly rather than through gc->ops, so the mask has to be honoured by
    // sysPolyPoint itself, whichever table validation picks.
    sysPolyPoint(d, gc, kCoordModeOrigin, 1, pts);
  });
  EXPECT_EQ(Count(p), 0);
}

TEST_F(Shapes, TwentySixRectanglesOfXorAreEachDrawn) {
  Set(6, kAll, kAll);
  // The same 4 by 4 square xored n times is white after an odd number of draws and black after an
  // even one: 25 leaves 16 pixels, 26 leaves 0. One dropped or repeated rectangle flips the
  // result.
  for (int n : {25, 26}) {
    auto p = Run([n](DrawableHeader* d, GCRecord* gc) {
      std::vector<WireRectangle> r(n, WireRectangle{1, 1, 4, 4});
      gc->ops->PolyFillRectangle(d, gc, n, r.data());
    });
    EXPECT_EQ(Count(p), n % 2 ? 16 : 0) << n;
  }
  Set(3, kAll, kAll);
  auto copies = Run([](DrawableHeader* d, GCRecord* gc) {
    std::vector<WireRectangle> r(26, WireRectangle{1, 1, 4, 4});
    // The last rectangle lies apart from the other 25, so its 4 pixels on top of their 16 show
    // that number 26 is drawn.
    r[25] = {10, 10, 2, 2};
    gc->ops->PolyFillRectangle(d, gc, 26, r.data());
  });
  EXPECT_EQ(Count(copies), 20);
}

TEST_F(Shapes, FilledArcsOfOneColumnNoExtentAndFullCircles) {
  auto column = Run([](DrawableHeader* d, GCRecord* gc) {
    WireArc a{4, 2, 1, 10, 0, 5760};
    gc->ops->PolyFillArc(d, gc, 1, &a);
  });
  // The arc sweeps only 90 degrees (5760 / 64), yet a box one pixel wide is filled over its full
  // height of 10.
  EXPECT_EQ(Count(column), 10);
  auto none = Run([](DrawableHeader* d, GCRecord* gc) {
    WireArc a{4, 4, 20, 20, 100, 0};
    gc->ops->PolyFillArc(d, gc, 1, &a);
  });
  EXPECT_EQ(Count(none), 0);
  auto full = Run([](DrawableHeader* d, GCRecord* gc) {
    WireArc a{4, 4, 20, 20, 0, 23040};
    gc->ops->PolyFillArc(d, gc, 1, &a);
  });
  auto backwards = Run([](DrawableHeader* d, GCRecord* gc) {
    WireArc a{4, 4, 20, 20, 0, -23040};
    gc->ops->PolyFillArc(d, gc, 1, &a);
  });
  EXPECT_GT(Count(full), 200);
  EXPECT_EQ(full, backwards);
}

TEST_F(Shapes, CustomWideRectangleSmallerThanTheLineIsOneBox) {
  gc->lineWidth = 4;
  auto p = Run([](DrawableHeader* d, GCRecord* gc) {
    WireRectangle r{10, 10, 3, 3};
    sysWideRectanglesCustom(d, gc, 1, &r);
  });
  // The line reaches 2 pixels to each side of the outline, which closes the hole: the box runs
  // from 10 - 2 = 8 to 14, that is 3 + 4 = 7 pixels each way, and 7 * 7 = 49.
  EXPECT_EQ(Count(p), 49);
  EXPECT_TRUE(At(p, 8, 8));
  EXPECT_TRUE(At(p, 14, 14));
}

TEST(ArcEndPoints, QuarterAndMirroredArcs) {
  // The centre is (50, 50) and the points lie 5000 away from it, far outside the box. As y grows
  // downwards, the end at 90 degrees is 50 - 5000 = -4950.
  ArcEndPoints q = sysArcEndPoints(WireArc{0, 0, 100, 100, 0, 5760});
  EXPECT_EQ(q.left, 0);
  EXPECT_EQ(q.right, 100);
  EXPECT_EQ(q.bottom, 100);
  EXPECT_EQ(q.startX, 5050);
  EXPECT_EQ(q.startY, 50);
  EXPECT_EQ(q.endX, 50);
  EXPECT_EQ(q.endY, -4950);
  // From 30 degrees (1920 / 64) over 120 to 150. The points lie on the rays, not on a circle: the
  // larger offset is 5000 and the other 5000 * tan 30, rounded to 2887, with x mirrored at the
  // end.
  ArcEndPoints m = sysArcEndPoints(WireArc{0, 0, 100, 100, 1920, 7680});
  EXPECT_EQ(m.startX - 50, 5000);
  EXPECT_EQ(50 - m.startY, 2887);
  EXPECT_EQ(m.endX - 50, -5000);
  EXPECT_EQ(50 - m.endY, 2887);
}

}  // namespace
