// Correct-mode outlines through real GDI: wide lines, wide and thin dashes, segments and rectangle outlines.
// What the rendering algorithms draw through GDI must equal what they draw into a software framebuffer
// (a GC whose span and rectangle operations write a pixel array with the X raster functions), for every
// function and plane mask; xor touches every pixel once; symmetric shapes stay symmetric; the back end's own
// stepped thin dashes hit the pixels the dash list says.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dashes.h"
#include "filled_arcs.h"
#include "drawing_ops.h"
#include "gc_ops.h"
#include "gdi_fixture.h"
#include "push_pixels.h"
#include "wide_arcs.h"
#include "wide_lines.h"
#include "zero_width_arcs.h"

namespace {

// Draws each test shape twice and compares the pixels. A Shape is a closure that calls through
// gc->ops, so the same closure reaches GDI when run by ThroughGdi and a plain pixel vector when
// run by ThroughModel. Lines and Colours first write the state into the fixture's one GC;
// ThroughGdi validates that GC and draws into a pixmap, while ThroughModel draws with a copy whose
// operations are ModelVector. The model operations find their target through the global
// ModelPixels, which is set only while ThroughModel draws. The remaining tests check GDI results
// against dash patterns and pixel counts worked out by hand, or against their own mirror images.
constexpr int kSize = 48;
constexpr uint32_t kAll = 0xffffff;
constexpr uint8_t kSolid = 0, kOnOff = 1, kDouble = 2;
constexpr uint8_t kCapNotLast = 0, kCapButt = 1, kCapRound = 2, kCapProjecting = 3;
constexpr uint8_t kJoinMiter = 0, kJoinRound = 1, kJoinBevel = 2;

// ---- The software framebuffer: the pixels the rendering algorithms hand to the GC's operations.
std::vector<uint32_t>* ModelPixels = nullptr;

// The model's fills and points all end here, so clipping and raster function are applied in one
// place. Coordinates outside the 48 x 48 square are dropped, which lets shapes hang over an edge.
// Rows are stored one after another: (10, 5) is element 5 * 48 + 10 = 250. ModelPixels must be set
// before the call.
void ModelPaint(GCRecord* gc, int x, int y) {
  if (x < 0 || y < 0 || x >= kSize || y >= kSize) return;
  uint32_t& d = (*ModelPixels)[y * kSize + x];
  d = XRop(gc->alu, gc->fgPixel & kAll, d, gc->planemask & kAll, kAll);
}

// Spans are painted as given, neither sorted nor merged, so a pixel covered by two spans is
// combined twice and shows up under xor. A width of 0 paints nothing.
void ModelFillSpans(DrawableHeader*, GCRecord* gc, int n, WirePoint* starts, uint32_t* widths, int) {
  for (int i = 0; i < n; ++i)
    for (uint32_t k = 0; k < widths[i]; ++k) ModelPaint(gc, starts[i].x + static_cast<int>(k), starts[i].y);
}

// Right and bottom edges are exclusive: x 4 with width 3 paints columns 4, 5 and 6, and a zero
// width or height paints nothing.
void ModelFillRectangles(DrawableHeader*, GCRecord* gc, int n, WireRectangle* r) {
  for (int i = 0; i < n; ++i)
    for (int y = r[i].y; y < r[i].y + r[i].height; ++y)
      for (int x = r[i].x; x < r[i].x + r[i].width; ++x) ModelPaint(gc, x, y);
}

void ModelPoints(DrawableHeader*, GCRecord* gc, int mode, int n, WirePoint* p) {
  int x = 0, y = 0;
  for (int i = 0; i < n; ++i) {
    // In previous mode each point is an offset from the one before, but the first is absolute: (5,
    // 5), (30, 0) paints (5, 5) and (35, 5).
    x = mode == kCoordModePrevious && i ? x + p[i].x : p[i].x;
    y = mode == kCoordModePrevious && i ? y + p[i].y : p[i].y;
    ModelPaint(gc, x, y);
  }
}

// There is no branch for thin lines: width 0 would also go to the wide algorithms. Tests that
// compare lines with the model therefore set a width of at least 1 before calling ThroughModel.
void ModelLines(DrawableHeader* d, GCRecord* gc, int mode, int n, WirePoint* p) {
  if (gc->lineStyle == kSolid)
    miDrawWideLines(d, gc, mode, n, p);
  else
    miDrawWideDashes(d, gc, mode, n, p);
}

void ModelArcs(DrawableHeader* d, GCRecord* gc, int n, WireArc* arcs) {
  if (gc->lineWidth == 0)
    miDrawThinArcs(d, gc, n, arcs);
  else
    miDrawArcs(d, gc, n, arcs);
}

GCOpVector ModelOps() {
  // Works on a copy, so the shared vector stays as it is and operations not replaced below keep
  // its entries.
  GCOpVector v = *NoDrawingOps();
  v.FillSpans = ModelFillSpans;
  v.PolyFillRectangle = ModelFillRectangles;
  v.PolyPoint = ModelPoints;
  v.PolyLine = ModelLines;
  v.PolySegment = miSegmentsAsLines;
  v.PolyRectangle = miRectanglesAsLines;
  v.PolyArc = ModelArcs;
  v.PolyFillArc = miFillArcs;
  // Functions that must not touch a pixel twice draw wide arcs into a bitmap pushed through the GC.
  v.PushPixels = miPushPixels;
  return v;
}

GCOpVector ModelVector = ModelOps();
// The model GC gets an empty function vector in place of the real GC's, since it is drawn with
// directly and never validated by the fixture.
GCFuncVector ModelFuncs{};

using Shape = std::function<void(DrawableHeader*, GCRecord*)>;

// One row of the table. An empty dash list leaves the GC's earlier list in place, and draw must
// give the same shape on every call because each case is drawn many times.
struct LineCase {
  const char* name;
  uint16_t width;
  uint8_t style, cap, join;
  std::vector<uint8_t> dashes;
  int dashOffset;
  Shape draw;
};

// The operation takes a non-const pointer, so every call passes a fresh copy. Whatever a callee
// does to the points, the next run of the same Shape starts from the same input. Segments,
// Rectangles and Arcs do likewise.
Shape Polyline(std::vector<WirePoint> points, int mode = kCoordModeOrigin) {
  return [points, mode](DrawableHeader* d, GCRecord* gc) mutable {
    std::vector<WirePoint> copy = points;
    gc->ops->PolyLine(d, gc, mode, static_cast<int>(copy.size()), copy.data());
  };
}

Shape Segments(std::vector<WireSegment> segments) {
  return [segments](DrawableHeader* d, GCRecord* gc) {
    std::vector<WireSegment> copy = segments;
    gc->ops->PolySegment(d, gc, static_cast<int>(copy.size()), copy.data());
  };
}

Shape Rectangles(std::vector<WireRectangle> rectangles) {
  return [rectangles](DrawableHeader* d, GCRecord* gc) {
    std::vector<WireRectangle> copy = rectangles;
    gc->ops->PolyRectangle(d, gc, static_cast<int>(copy.size()), copy.data());
  };
}

Shape Arcs(std::vector<WireArc> arcs, bool filled = false) {
  return [arcs, filled](DrawableHeader* d, GCRecord* gc) {
    std::vector<WireArc> copy = arcs;
    if (filled)
      gc->ops->PolyFillArc(d, gc, static_cast<int>(copy.size()), copy.data());
    else
      gc->ops->PolyArc(d, gc, static_cast<int>(copy.size()), copy.data());
  };
}

// Four strokes that turn back on themselves, alternately rightwards and leftwards, which gives
// three sharp joins and two caps in one shape.
const WirePoint kZigzag[] = {{4, 6}, {40, 9}, {12, 24}, {38, 40}, {6, 42}};

// The rows mix ordinary shapes with edge cases. The closed polyline repeats its first point. The
// relative one resolves to (5, 5), (35, 5), (35, 35), (10, 25). The segments include one of zero
// length at (30, 4), and the rectangles one of zero size at (44, 44). The odd dash list 7, 3, 4
// swaps drawn and gap lengths on each repeat, so its full period is 28 pixels, not 14.
std::vector<LineCase> WideCases() {
  std::vector<WirePoint> zigzag(std::begin(kZigzag), std::end(kZigzag));
  return {
      {"wide mitred polyline", 5, kSolid, kCapButt, kJoinMiter, {}, 0, Polyline(zigzag)},
      {"wide round polyline", 4, kSolid, kCapRound, kJoinRound, {}, 0, Polyline(zigzag)},
      {"wide bevelled projecting polyline", 3, kSolid, kCapProjecting, kJoinBevel, {}, 0, Polyline(zigzag)},
      {"closed wide polyline", 6, kSolid, kCapButt, kJoinMiter, {}, 0,
       Polyline({{8, 8}, {38, 12}, {20, 38}, {8, 8}})},
      {"relative wide polyline", 3, kSolid, kCapButt, kJoinRound, {}, 0,
       Polyline({{5, 5}, {30, 0}, {0, 30}, {-25, -10}}, kCoordModePrevious)},
      {"width-1 diagonal line", 1, kSolid, kCapButt, kJoinMiter, {}, 0, Polyline({{2, 3}, {45, 31}})},
      {"on-off wide dashes", 3, kOnOff, kCapButt, kJoinMiter, {6, 3}, 0, Polyline(zigzag)},
      {"on-off round dashes", 4, kOnOff, kCapRound, kJoinRound, {5, 4, 2, 4}, 1, Polyline(zigzag)},
      {"on-off projecting dashes", 3, kOnOff, kCapProjecting, kJoinMiter, {4, 5}, 0, Polyline(zigzag)},
      {"double wide dashes", 4, kDouble, kCapButt, kJoinMiter, {5, 5}, 2, Polyline(zigzag)},
      {"double round dashes, odd list", 3, kDouble, kCapRound, kJoinRound, {7, 3, 4}, 0, Polyline(zigzag)},
      {"wide segments", 3, kSolid, kCapButt, kJoinMiter, {}, 0,
       Segments({{2, 40, 44, 40}, {5, 5, 25, 30}, {30, 4, 30, 4}, {40, 2, 20, 20}})},
      {"wide dashed segments", 3, kDouble, kCapButt, kJoinMiter, {4, 4}, 0,
       Segments({{2, 40, 44, 40}, {5, 5, 25, 30}})},
      {"wide mitred rectangles", 4, kSolid, kCapButt, kJoinMiter, {}, 0,
       Rectangles({{10, 10, 10, 10}, {4, 30, 30, 2}, {44, 44, 0, 0}})},
      {"wide mitred rectangle narrower than the line", 4, kSolid, kCapButt, kJoinMiter, {}, 0,
       Rectangles({{38, 4, 3, 12}})},
      {"wide round rectangles", 3, kSolid, kCapButt, kJoinRound, {}, 0, Rectangles({{6, 6, 30, 25}})},
      {"wide dashed rectangles", 3, kOnOff, kCapButt, kJoinMiter, {5, 3}, 0, Rectangles({{6, 6, 30, 25}})},
      // Arcs (angles in 64ths of a degree), one per case: separate arcs may share pixels.
      {"thin ellipse", 0, kSolid, kCapButt, kJoinMiter, {}, 0, Arcs({{4, 6, 38, 26, 0, 360 * 64}})},
      {"thin arc", 0, kSolid, kCapButt, kJoinMiter, {}, 0, Arcs({{10, 20, 30, 24, 30 * 64, 200 * 64}})},
      {"thin dashed arc", 0, kOnOff, kCapButt, kJoinMiter, {5, 3}, 0, Arcs({{4, 4, 36, 36, 0, 270 * 64}})},
      {"wide circle", 5, kSolid, kCapButt, kJoinMiter, {}, 0, Arcs({{8, 8, 30, 30, 0, 360 * 64}})},
      {"wide round-capped arc", 4, kSolid, kCapRound, kJoinRound, {}, 0, Arcs({{6, 10, 34, 26, 20 * 64, 220 * 64}})},
      {"wide double-dashed ellipse", 3, kDouble, kCapButt, kJoinMiter, {6, 4}, 0,
       Arcs({{5, 12, 38, 22, 0, 360 * 64}})},
      {"filled pie slice", 1, kSolid, kCapButt, kJoinMiter, {}, 0, Arcs({{4, 4, 30, 30, 45 * 64, 250 * 64}}, true)},
  };
}

// Gives a repeatable, varied background. The multiplier is odd, so indices below 2^24 map to
// distinct 24-bit colours and no two of the 2304 pixels start equal. A function that reads the
// destination wrongly is thus unlikely to pass by chance.
uint32_t Background(int i) { return (static_cast<uint32_t>(i) * 2654435761u) & kAll; }

class CorrectMode : public ::testing::Test {
 protected:
  // Declared before screen, so it is destroyed after it.
  PlatformSpy spy;
  std::unique_ptr<TestScreen> screen;
  PixmapRecord* pixmap = nullptr;
  GCRecord* gc = nullptr;
  // The GC points into this array once Lines has been given a list, so it has to live as long as
  // the GC is drawn with. A list may have at most eight entries.
  uint8_t dashes[8] = {4, 4};

  void SetUp() override {
    screen = std::make_unique<TestScreen>(0);
    ApplyModeFromIni(spy, 0);
    // A fatal failure in SetUp keeps the test body from running, so the tests use screen, pixmap
    // and gc without checking them again.
    ASSERT_NE(screen->screen(), nullptr);
    pixmap = screen->NewPixmap(kSize, kSize);
    ASSERT_NE(pixmap, nullptr);
    gc = screen->NewGC();
    ASSERT_NE(gc, nullptr);
  }

  // Writes the GC fields directly, which takes effect in GDI only at the next Validate in
  // ThroughGdi. ThroughModel copies the fields and sees them at once.
  void Lines(uint16_t width, uint8_t style, uint8_t cap, uint8_t join, const std::vector<uint8_t>& list = {},
             int offset = 0) {
    gc->lineWidth = width;
    gc->lineStyle = style;
    gc->capStyle = cap;
    gc->joinStyle = join;
    if (!list.empty()) {
      std::copy(list.begin(), list.end(), dashes);
      gc->dash = dashes;
      gc->numInDashList = static_cast<uint32_t>(list.size());
    }
    gc->dashOffset = static_cast<int16_t>(offset);
    // Or-ing keeps bits that Colours may have set, so the two helpers can be called in either
    // order before one Validate.
    gc->stateChanges |= kGCLineWidth | kGCLineStyle | kGCCapStyle | kGCJoinStyle | kGCDashList | kGCDashOffset;
  }

  void Colours(int function, uint32_t planeMask, uint32_t foreground, uint32_t background) {
    gc->alu = static_cast<uint8_t>(function);
    gc->planemask = planeMask;
    gc->fgPixel = foreground;
    gc->bgPixel = background;
    gc->stateChanges |= kGCFunction | kGCPlaneMask | kGCForeground | kGCBackground;
  }

  // The pixmap is rewritten from start on every call, so a result never depends on an earlier
  // drawing.
  std::vector<uint32_t> ThroughGdi(const std::vector<uint32_t>& start, const Shape& draw) {
    WritePixmap(pixmap, start);
    // Must come after the state changes and before draw: the shape calls through gc->ops, and the
    // operations have to suit the current line and colour state.
    screen->Validate(gc, &pixmap->drawable);
    draw(&pixmap->drawable, gc);
    return ReadPixmap(pixmap);
  }

  // The same GC's line and colour state drawing into the software framebuffer.
  std::vector<uint32_t> ThroughModel(const std::vector<uint32_t>& start, const Shape& draw) {
    std::vector<uint32_t> pixels = start;
    // A copy keeps the replaced vectors, and any field the algorithms change, away from the real
    // GC. It is shallow: the dash pointer still refers to the fixture's array.
    GCRecord model = *gc;
    model.ops = &ModelVector;
    model.funcs = &ModelFuncs;
    model.translate = 0;
    ModelPixels = &pixels;
    draw(&pixmap->drawable, &model);
    // The vector is local, so the global must not keep its address after the return.
    ModelPixels = nullptr;
    return pixels;
  }

  // Counts unequal pixels and describes the first in row order, taking a as drawn and b as
  // expected. If nothing differs, first is left alone.
  static int Differences(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, std::string* first) {
    int n = 0;
    for (int i = 0; i < kSize * kSize; ++i) {
      if (a[i] == b[i]) continue;
      if (n++ == 0) {
        char text[96];
        // ThinDashesThroughRectanglesAndSegments searches for the leading "at (x, y)", so changing
        // this format changes what that test sees.
        snprintf(text, sizeof text, "at (%d, %d): 0x%06x, expected 0x%06x", i % kSize, i / kSize, a[i], b[i]);
        *first = text;
      }
    }
    return n;
  }

  // Counts non-zero pixels, so it measures a shape only on a zero background and with colours that
  // are not 0.
  static int Count(const std::vector<uint32_t>& p) {
    int n = 0;
    for (uint32_t v : p) n += v != 0;
    return n;
  }
};

TEST_F(CorrectMode, WideAndDashedOutlinesMatchTheSoftwareFramebuffer) {
  std::vector<uint32_t> start(kSize * kSize);
  for (int i = 0; i < kSize * kSize; ++i) start[i] = Background(i);
  const std::vector<uint32_t> zero(kSize * kSize, 0);
  // X raster function codes: copy, xor, invert, and, or, copyInverted, orReverse and nand. With
  // three plane masks each case is drawn in 24 combinations.
  const int functions[] = {3, 6, 10, 1, 7, 12, 11, 14};
  const uint32_t planeMasks[] = {kAll, 0x0f0f0f, 0x123456};
  for (const LineCase& c : WideCases()) {
    Lines(c.width, c.style, c.cap, c.join, c.dashes, c.dashOffset);
    Colours(3, kAll, 0x35a5c3, 0x5c3a00);
    // Guards against an empty comparison: if the model drew nothing, a GDI path that also drew
    // nothing would match it.
    EXPECT_GT(Count(ThroughModel(zero, c.draw)), 0) << c.name;
    for (uint32_t p : planeMasks) {
      for (int f : functions) {
        Colours(f, p, 0x35a5c3, 0x5c3a00);
        std::vector<uint32_t> expected = ThroughModel(start, c.draw);
        std::vector<uint32_t> drawn = ThroughGdi(start, c.draw);
        std::string where;
        EXPECT_EQ(Differences(drawn, expected, &where), 0)
            << c.name << ", function " << f << ", planes 0x" << std::hex << p << ": first " << where;
      }
    }
  }
}

// Small whole ellipses are drawn through masks of their size: every size of a few hundred (more than the
// masks kept at once), inside the pixmap and over its edge, a size met again after others, and functions the
// masks do not serve, all as the exact spans give them.
TEST_F(CorrectMode, FilledEllipsesOfEverySmallSizeMatchTheSoftwareFramebuffer) {
  std::vector<uint32_t> start(kSize * kSize);
  for (int i = 0; i < kSize * kSize; ++i) start[i] = Background(i);
  std::vector<std::pair<int, int>> sizes;
  // Seven heights for each of 44 widths give 308 entries. No side exceeds 44, so at offset 2 an
  // ellipse ends by 46 and stays inside the 48-pixel square.
  for (int w = 1; w <= 44; ++w)
    for (int h : {w, w / 2 + 1, 45 - w, 3, 17, 40, 29}) sizes.push_back({w, h});
  // 10 x 10 was already entry 63, so it comes round again as entry 308 after many other sizes.
  sizes.push_back({10, 10});
  int checked = 0;
  for (int function : {3, 6}) {
    Colours(function, kAll, 0x35a5c3, 0x5c3a00);
    // Copy takes every entry; xor takes each 29th, that is 0, 29 and so on up to 290.
    for (size_t i = 0; i < sizes.size(); i += function == 3 ? 1 : 29) {
      auto [w, h] = sizes[i];
      // Every third entry starts 5 pixels left of the pixmap and every fifth has its lower half
      // below it. Very small ones can fall wholly outside, where both sides must leave the
      // background unchanged.
      int16_t x = i % 3 == 2 ? -5 : 2, y = i % 5 == 4 ? static_cast<int16_t>(kSize - h / 2) : 2;
      Shape draw = Arcs({{x, y, static_cast<uint16_t>(w), static_cast<uint16_t>(h), 0, 360 * 64}}, true);
      std::string where;
      EXPECT_EQ(Differences(ThroughGdi(start, draw), ThroughModel(start, draw), &where), 0)
          << w << "x" << h << " at " << x << "," << y << ", function " << function << ": first " << where;
      ++checked;
    }
  }
  // 309 entries under copy plus 11 under xor make 320, so this fails if the size list or the step
  // is cut down by mistake.
  EXPECT_GT(checked, 300);
}

// On zero pixels copy and xor agree when a pixel is painted once. A second foreground pass turns
// an xored pixel back to 0, and a background dash over a foreground one leaves 0xffffff ^ 0x00ff00
// = 0xff00ff, while copy keeps the last colour.
TEST_F(CorrectMode, XorTouchesEveryPixelOnce) {
  const std::vector<uint32_t> zero(kSize * kSize, 0);
  for (const LineCase& c : WideCases()) {
    Lines(c.width, c.style, c.cap, c.join, c.dashes, c.dashOffset);
    Colours(3, kAll, kAll, 0x00ff00);
    std::vector<uint32_t> copied = ThroughGdi(zero, c.draw);
    Colours(6, kAll, kAll, 0x00ff00);
    std::vector<uint32_t> xored = ThroughGdi(zero, c.draw);
    std::string where;
    EXPECT_GT(Count(copied), 0) << c.name;
    EXPECT_EQ(Differences(xored, copied, &where), 0) << c.name << ": first " << where;
  }
}

// Pixel centres sit on integer coordinates. With an odd width and integer vertices no edge, cut or round
// join passes through a pixel centre, so no tie-breaking rule enters and the shapes keep their symmetry
// about the centre (20, 20) and the diagonal.
TEST_F(CorrectMode, SymmetricOutlinesStaySymmetric) {
  const std::vector<uint32_t> zero(kSize * kSize, 0);
  // All three are centred on (20, 20): a square from 10 to 30 as a closed polyline, the same
  // square as a rectangle, and a diamond from 6 to 34 with diagonal edges.
  const Shape shapes[] = {Polyline({{10, 10}, {30, 10}, {30, 30}, {10, 30}, {10, 10}}),
                          Rectangles({{10, 10, 20, 20}}),
                          Polyline({{20, 6}, {34, 20}, {20, 34}, {6, 20}, {20, 6}})};
  const uint8_t joins[] = {kJoinMiter, kJoinRound, kJoinBevel};
  int shapeIndex = 0;
  for (const Shape& shape : shapes) {
    for (uint8_t join : joins) {
      Lines(5, kSolid, kCapButt, join);
      Colours(6, kAll, kAll, 0);
      std::vector<uint32_t> p = ThroughGdi(zero, shape);
      ASSERT_GT(Count(p), 0);
      int asymmetric = 0;
      for (int y = 0; y <= 40; ++y) {
        for (int x = 0; x <= 40; ++x) {
          uint32_t v = p[y * kSize + x];
          // Compares with the left-right mirror, the top-bottom mirror and the transpose; 40 - x
          // maps column 20 to itself. A broken pair is met from both of its ends, so the total is
          // not a number of pixels.
          asymmetric += v != p[y * kSize + (40 - x)];
          asymmetric += v != p[(40 - y) * kSize + x];
          asymmetric += v != p[x * kSize + y];
        }
      }
      EXPECT_EQ(asymmetric, 0) << "shape " << shapeIndex << ", join " << int(join);
    }
    ++shapeIndex;
  }
}

// Thin dashed lines: the back end steps the dash records itself.
TEST_F(CorrectMode, ThinDashesFollowTheDashList) {
  const std::vector<uint32_t> zero(kSize * kSize, 0);
  const uint32_t fg = 0x0000ff, bg = 0x00ff00;
  auto row = [](const std::vector<uint32_t>& p, int y, int from, int to) {
    std::vector<uint32_t> r;
    for (int x = from; x <= to; ++x) r.push_back(p[y * kSize + x]);
    return r;
  };
  // Turns a picture into pixels: 'a' is the first colour, 'b' the second, and any other character
  // an untouched 0.
  auto pattern = [](const char* s, uint32_t a, uint32_t b) {
    std::vector<uint32_t> r;
    for (; *s; ++s) r.push_back(*s == 'a' ? a : *s == 'b' ? b : 0);
    return r;
  };
  Lines(0, kOnOff, kCapButt, kJoinMiter, {4, 4});
  Colours(3, kAll, fg, bg);
  auto onOff = ThroughGdi(zero, Polyline({{0, 5}, {19, 5}}));
  EXPECT_EQ(row(onOff, 5, 0, 20), pattern("aaaa....aaaa....aaaa.", fg, bg));
  // 20 pixels with 4 on and 4 off hold three drawn dashes, 12 pixels. Counting the whole pixmap
  // also shows that nothing was drawn off the row.
  EXPECT_EQ(Count(onOff), 12);

  Lines(0, kDouble, kCapButt, kJoinMiter, {4, 4});
  auto doubled = ThroughGdi(zero, Polyline({{0, 5}, {19, 5}}));
  EXPECT_EQ(row(doubled, 5, 0, 20), pattern("aaaabbbbaaaabbbbaaaa.", fg, bg));

  // An offset of one dash starts in the gap; CapNotLast leaves the end pixel alone.
  Lines(0, kDouble, kCapNotLast, kJoinMiter, {3, 2}, 3);
  auto offset = ThroughGdi(zero, Polyline({{2, 7}, {14, 7}}));
  // Offset 3 uses up the first dash, so x = 2 begins the 2-pixel gap. Twelve pixels follow the
  // pattern; x = 14 is the omitted end and x = 15 lies past the line.
  EXPECT_EQ(row(offset, 7, 2, 15), pattern("bbaaabbaaabb..", fg, bg));

  // Vertical and diagonal lines, and a dash change on a vertex carried into the next segment.
  Lines(0, kOnOff, kCapButt, kJoinMiter, {2, 2});
  auto bent = ThroughGdi(zero, Polyline({{10, 10}, {10, 15}, {15, 20}}));
  std::vector<uint32_t> column, diagonal;
  for (int i = 0; i <= 5; ++i) column.push_back(bent[(10 + i) * kSize + 10]);
  for (int i = 1; i <= 5; ++i) diagonal.push_back(bent[(15 + i) * kSize + 10 + i]);
  EXPECT_EQ(column, pattern("aa..aa", fg, bg));
  // Dashes advance one per pixel, diagonal steps included. The vertex (10, 15) is step 5 and ends
  // a drawn dash, so steps 6 and 7 are gap, 8 and 9 drawn, and 10 gap.
  EXPECT_EQ(diagonal, pattern("..aa.", fg, bg));
  EXPECT_EQ(Count(bent), 6);
}

TEST_F(CorrectMode, ThinDashesThroughRectanglesAndSegments) {
  const std::vector<uint32_t> zero(kSize * kSize, 0);
  const Shape outline = Rectangles({{4, 4, 16, 16}}), segments = Segments({{2, 30, 17, 30}, {2, 34, 9, 34}});
  for (uint8_t style : {kOnOff, kDouble}) {
    Lines(0, style, kCapButt, kJoinMiter, {4, 4});
    for (bool closed : {true, false}) {
      const Shape& shape = closed ? outline : segments;
      Colours(3, kAll, kAll, 0x00ff00);
      auto copied = ThroughGdi(zero, shape);
      Colours(6, kAll, kAll, 0x00ff00);
      auto xored = ThroughGdi(zero, shape);
      // The closed outline ends in a drawn dash on its first pixel, which it draws again, as Xvfb does: that
      // pixel alone is turned back.
      std::string where;
      // The outline is 4 * 16 = 64 pixels, eight whole periods of 8, so the return to the start
      // falls on step 64, again the first pixel of a drawn dash.
      EXPECT_EQ(Differences(xored, copied, &where), closed ? 1 : 0) << "style " << int(style) << ": " << where;
      if (closed) {
        EXPECT_EQ(0u, where.find("at (4, 4)")) << where;
      }
    }
  }
  Lines(0, kOnOff, kCapButt, kJoinMiter, {4, 4});
  Colours(3, kAll, kAll, 0);
  // The segments include both ends: 16 pixels give 8 drawn, and 8 pixels give 4.
  EXPECT_EQ(Count(ThroughGdi(zero, segments)), 8 + 4);
  Lines(0, kDouble, kCapButt, kJoinMiter, {4, 4});
  Colours(3, kAll, kAll, 0x00ff00);
  EXPECT_EQ(Count(ThroughGdi(zero, outline)), 64);
  Lines(0, kSolid, kCapButt, kJoinMiter);
  Colours(6, kAll, kAll, 0);
  // Under xor a start pixel drawn twice would vanish and leave 63, so 64 shows that the solid
  // outline closes without overlap.
  EXPECT_EQ(Count(ThroughGdi(zero, outline)), 64);
}

// Thin dashes in the two-pass vector (double dashes with a partial plane mask, or functions that take two
// passes) are drawn by the wide-dash algorithm at width 1.
TEST_F(CorrectMode, TwoPassThinDashesMatchTheSoftwareFramebuffer) {
  std::vector<uint32_t> start(kSize * kSize);
  for (int i = 0; i < kSize * kSize; ++i) start[i] = Background(i);
  std::vector<WirePoint> zigzag(std::begin(kZigzag), std::end(kZigzag));
  struct Case {
    uint8_t style;
    int function;
  };
  const Case cases[] = {{kDouble, 3}, {kDouble, 6}, {kDouble, 11}, {kOnOff, 11}, {kOnOff, 14}};
  for (const Case& c : cases) {
    Lines(0, c.style, kCapButt, kJoinMiter, {5, 3});
    Colours(c.function, 0x0f0f0f, 0x35a5c3, 0x5c3a00);
    std::vector<uint32_t> drawn = ThroughGdi(start, Polyline(zigzag));
    // Pins the path taken: without this the pixels could match although another vector had drawn
    // them.
    EXPECT_EQ(gc->ops, &OperationVectorTable[7]);
    EXPECT_EQ(gc->lineWidth, 0);
    // Changed only after the GDI drawing, which needs width 0 to count as thin; the model then
    // draws the same dashes at width 1.
    Lines(1, c.style, kCapButt, kJoinMiter, {5, 3});
    std::vector<uint32_t> expected = ThroughModel(start, Polyline(zigzag));
    std::string where;
    EXPECT_EQ(Differences(drawn, expected, &where), 0)
        << "style " << int(c.style) << " function " << c.function << ": " << where;
  }
}

// Custom wide lines draw diagonal runs with the wide-line algorithm when DrawingOperation11 is Correct.
TEST_F(CorrectMode, CustomWideLinesTakeTheAlgorithmForShortRuns) {
  // Replaces the mode set in SetUp. Of the twelve values only the last, index 11, is 0.
  ApplyModeFromIni(spy, 2, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0});
  EXPECT_EQ(GdiState.graphics.wideLineThreshold, 32767);
  const std::vector<uint32_t> zero(kSize * kSize, 0);
  std::vector<WirePoint> diagonals = {{4, 4}, {20, 30}, {40, 10}};
  Lines(4, kSolid, kCapButt, kJoinMiter);
  Colours(6, kAll, kAll, 0);
  auto custom = ThroughGdi(zero, [&](DrawableHeader* d, GCRecord* g) {
    std::vector<WirePoint> copy = diagonals;
    // Called directly instead of through gc->ops, so the test reaches this routine whichever
    // vector Validate installed. Xor on zero also exposes pixels painted twice at the join.
    sysWideLinesCustom(d, g, kCoordModeOrigin, 3, copy.data());
  });
  auto model = ThroughModel(zero, Polyline(diagonals));
  std::string where;
  EXPECT_EQ(Differences(custom, model, &where), 0) << where;
}

}  // namespace
