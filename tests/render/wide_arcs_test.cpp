#include "wide_arcs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "framebuffer.h"
#include "push_pixels.h"
#include "window_tree_fixture.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

WireArc Arc(int x, int y, int w, int h, int a1, int a2) {
  return {static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint16_t>(w), static_cast<uint16_t>(h),
          static_cast<int16_t>(a1), static_cast<int16_t>(a2)};
}

// One-bit pixmaps made by the screen for the scratch bitmap: the scratch GC paints their bits, and the
// screen's GetImage hands them to PushPixels in XYBitmap rows.
struct ScratchPixmap {
  PixmapRecord pixmap;
  std::vector<uint8_t> bits;
};

struct ScratchScreen {
  ScreenRecord screen{};
  GCOpVector ops{};
  std::vector<std::pair<int, int>> sizes;  // of every CreatePixmap
  int live = 0;
};
ScratchScreen* Current = nullptr;

ScratchPixmap* Of(DrawableHeader* d) { return reinterpret_cast<ScratchPixmap*>(d); }

void SetBit(ScratchPixmap* p, int64_t x, int64_t y, uint32_t v) {
  if (x < 0 || y < 0 || x >= p->pixmap.drawable.width || y >= p->pixmap.drawable.height) return;
  p->bits[static_cast<size_t>(y) * p->pixmap.drawable.width + x] = v & 1;
}

void ScratchFillSpans(DrawableHeader* d, GCRecord* gc, int n, WirePoint* starts, uint32_t* widths, int) {
  for (int i = 0; i < n; ++i)
    for (uint32_t k = 0; k < widths[i]; ++k) SetBit(Of(d), starts[i].x + static_cast<int64_t>(k), starts[i].y, gc->fgPixel);
}

void ScratchFillRectangles(DrawableHeader* d, GCRecord* gc, int n, WireRectangle* r) {
  for (int i = 0; i < n; ++i)
    for (int y = r[i].y; y < r[i].y + r[i].height; ++y)
      for (int x = r[i].x; x < r[i].x + r[i].width; ++x) SetBit(Of(d), x, y, gc->fgPixel);
}

PixmapRecord* ScratchCreatePixmap(ScreenRecord* screen, int width, int height, int depth) {
  Current->sizes.push_back({width, height});
  if (static_cast<int64_t>(width) * height > (1 << 24)) return nullptr;
  auto* p = new ScratchPixmap();
  p->pixmap.drawable.kind = kDrawablePixmap;
  p->pixmap.drawable.depth = static_cast<uint8_t>(depth);
  p->pixmap.drawable.width = static_cast<uint16_t>(width);
  p->pixmap.drawable.height = static_cast<uint16_t>(height);
  p->pixmap.drawable.screen = screen;
  p->pixmap.drawable.serialNumber = 3;
  p->bits.assign(static_cast<size_t>(width) * height, 1);  // garbage until cleared
  ++Current->live;
  return &p->pixmap;
}

int ScratchDestroyPixmap(PixmapRecord* pixmap) {
  --Current->live;
  delete reinterpret_cast<ScratchPixmap*>(pixmap);
  return 1;
}

void ScratchGetImage(DrawableHeader* d, int x, int y, int width, int height, int, uint32_t, uint8_t* out) {
  ScratchPixmap* p = Of(d);
  size_t stride = 2 * ((static_cast<size_t>(width) + 15) / 16);
  std::memset(out, 0, stride * height);
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c)
      if (p->bits[static_cast<size_t>(y + r) * d->width + x + c]) out[r * stride + (c >> 3)] |= 0x80 >> (c & 7);
}

// A framebuffer with a screen that makes scratch bitmaps, and PushPixels in its operations.
struct ArcCanvas {
  ScratchScreen scratch;
  Framebuffer fb;
  ArcCanvas(int w, int h, int x = 0, int y = 0) : fb(w, h, x, y) {
    Current = &scratch;
    scratch.screen.CreatePixmap = ScratchCreatePixmap;
    scratch.screen.DestroyPixmap = ScratchDestroyPixmap;
    scratch.screen.GetImage = ScratchGetImage;
    scratch.ops.FillSpans = ScratchFillSpans;
    scratch.ops.PolyFillRectangle = ScratchFillRectangles;
    Services.scratchOps = &scratch.ops;
    fb.drawable()->screen = &scratch.screen;
    fb.ops()->PushPixels = miPushPixels;
    fb.gc()->lineWidth = 1;
  }
  ~ArcCanvas() {
    Services.scratchOps = nullptr;
    Current = nullptr;
  }
  GCRecord* gc() { return fb.gc(); }
  PixelSet Draw(std::vector<WireArc> arcs, int alu = 3) {
    fb.ResetCounts();
    fb.gc()->alu = static_cast<uint8_t>(alu);
    miDrawArcs(fb.drawable(), fb.gc(), static_cast<int>(arcs.size()), arcs.data());
    return fb.Touched();
  }
};

// Geometry of a stroked arc with butt ends: the points within half the line width of the ellipse whose
// nearest ellipse point lies within the arc (exact for lines thinner than the curvature radius).
struct StrokeShape {
  WireArc arc;
  double r;
  std::vector<std::pair<double, double>> samples;  // (angle in degrees, point) samples of the whole ellipse
  std::vector<double> angles;
  StrokeShape(WireArc a, int lineWidth) : arc(a), r(lineWidth / 2.0) {
    for (int i = 0; i < 7200; ++i) {
      double t = i / 20.0;
      angles.push_back(t);
      samples.push_back({arc.x + arc.width / 2.0 * (1 + std::cos(t * kPi / 180)),
                         arc.y + arc.height / 2.0 * (1 - std::sin(t * kPi / 180))});
    }
  }
  // Distance from the ellipse, and how far (degrees) the nearest point lies inside the arc's angles
  // (negative: outside).
  void Measure(double px, double py, double* distance, double* inside) const {
    double best = 1e300;
    size_t bi = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
      double dx = samples[i].first - px, dy = samples[i].second - py, d = dx * dx + dy * dy;
      if (d < best) {
        best = d;
        bi = i;
      }
    }
    *distance = std::sqrt(best);
    double a1 = arc.angle1 / 64.0, ext = arc.angle2 / 64.0;
    if (ext >= 360 || ext <= -360) {
      *inside = 1000;
      return;
    }
    if (ext < 0) {
      a1 += ext;
      ext = -ext;
    }
    double t = std::fmod(std::fmod(angles[bi] - a1, 360) + 360, 360);
    *inside = t <= ext ? std::min(t, ext - t) : -std::min(t - ext, 360 - t);
  }
};

// Pixels clearly inside the stroke must be drawn, pixels clearly outside must not.
void ExpectMatchesStroke(const PixelSet& drawn, const StrokeShape& shape, int width, int height) {
  int wrong = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double d, in;
      shape.Measure(x, y, &d, &in);
      bool isDrawn = drawn.count({x, y}) > 0;
      bool clearlyIn = d <= shape.r - 0.3 && in >= 3;
      bool clearlyOut = d >= shape.r + 0.3 || in <= -3;
      if ((clearlyIn && !isDrawn) || (clearlyOut && isDrawn)) {
        if (++wrong < 6) ADD_FAILURE() << "pixel " << x << "," << y << (isDrawn ? " drawn" : " missing");
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

struct StrokeCase {
  int x, y, w, h, a1, a2, lineWidth;
};

class WideArcStrokes : public ::testing::TestWithParam<StrokeCase> {};

// Each stroke against its geometry, the same pixels with xor as with copy, and each drawn once.
TEST_P(WideArcStrokes, MatchesGeometryAndXorDrawsEachPixelOnce) {
  const StrokeCase& c = GetParam();
  int size = std::max(c.x + c.w, c.y + c.h) + c.lineWidth + 4;
  ArcCanvas canvas(size, size);
  canvas.gc()->lineWidth = static_cast<uint16_t>(c.lineWidth);
  WireArc arc = Arc(c.x, c.y, c.w, c.h, c.a1, c.a2);
  PixelSet copied = canvas.Draw({arc});
  EXPECT_EQ(canvas.fb.MostHits(), copied.empty() ? 0 : 1) << canvas.fb.Picture();
  ExpectMatchesStroke(copied, StrokeShape(arc, c.lineWidth), size, size);
  PixelSet xored = canvas.Draw({arc}, 6);
  EXPECT_EQ(xored, copied) << canvas.fb.Picture();
  EXPECT_EQ(canvas.fb.MostHits(), 1) << canvas.fb.Picture();
}

INSTANTIATE_TEST_SUITE_P(
    Table, WideArcStrokes,
    ::testing::Values(StrokeCase{8, 8, 40, 40, 0, 23040, 3}, StrokeCase{8, 8, 41, 41, 0, 23040, 4},
                      StrokeCase{8, 8, 50, 30, 0, 23040, 5}, StrokeCase{8, 8, 31, 46, 0, 23040, 2},
                      StrokeCase{8, 8, 40, 40, 30 * 64, 100 * 64, 5}, StrokeCase{8, 8, 51, 33, 10 * 64, 200 * 64, 4},
                      StrokeCase{8, 8, 44, 36, 200 * 64, -120 * 64, 3}, StrokeCase{8, 8, 40, 40, 45 * 64, 270 * 64, 6},
                      StrokeCase{8, 8, 60, 40, -45 * 64, 90 * 64, 7}, StrokeCase{8, 8, 38, 52, 95 * 64, 170 * 64, 2},
                      StrokeCase{8, 8, 40, 40, 0, 360 * 64 - 1, 5}, StrokeCase{8, 8, 45, 45, 80 * 64, 20 * 64, 8}));

struct ThickCase {
  int w, h, lineWidth;
  int a1, a2;
};

class ThickArcs : public ::testing::TestWithParam<ThickCase> {};

// Lines thicker than the ellipse overlap themselves: xor still inverts each pixel once, with the same
// pixels as copy.
TEST_P(ThickArcs, OverlapsAreDrawnOnce) {
  const ThickCase& c = GetParam();
  int size = std::max(c.w, c.h) + c.lineWidth + 12;
  ArcCanvas canvas(size, size);
  canvas.gc()->lineWidth = static_cast<uint16_t>(c.lineWidth);
  int o = c.lineWidth / 2 + 6;
  WireArc arc = Arc(o, o, c.w, c.h, c.a1, c.a2);
  PixelSet copied = canvas.Draw({arc});
  EXPECT_FALSE(copied.empty());
  EXPECT_EQ(canvas.fb.MostHits(), 1) << canvas.fb.Picture();
  PixelSet xored = canvas.Draw({arc}, 6);
  EXPECT_EQ(xored, copied);
  EXPECT_EQ(canvas.fb.MostHits(), 1) << canvas.fb.Picture();
  EXPECT_EQ(canvas.fb.outside, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, ThickArcs,
                         ::testing::Values(ThickCase{10, 10, 14, 0, 23040}, ThickCase{11, 11, 15, 0, 23040},
                                           ThickCase{20, 8, 12, 0, 23040}, ThickCase{8, 20, 13, 0, 23040},
                                           ThickCase{12, 12, 16, 20 * 64, 250 * 64}, ThickCase{24, 10, 14, 0, 300 * 64},
                                           ThickCase{9, 25, 11, 100 * 64, -200 * 64}));

// A whole thick circle against its ring: |distance from the centre - R| within half the line width.
TEST(WideArcs, ThickCircleIsItsRing) {
  ArcCanvas canvas(60, 60);
  canvas.gc()->lineWidth = 9;
  PixelSet s = canvas.Draw({Arc(10, 10, 36, 36, 0, 23040)});
  double cx = 10 + 18, cy = 10 + 18;
  int wrong = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 60; ++x) {
      double d = std::fabs(std::hypot(x - cx, y - cy) - 18);
      bool drawn = s.count({x, y}) > 0;
      if ((d < 4.2 && !drawn) || (d > 4.8 && drawn)) ++wrong;
    }
  EXPECT_EQ(wrong, 0) << canvas.fb.Picture();
  // The whole ellipse goes out in one FillSpans call.
  EXPECT_EQ(canvas.fb.Calls("FillSpans"), 1);
}

TEST(WideArcs, RingIsSymmetric) {
  for (int w : {20, 21}) {
    for (int lw : {2, 3, 6}) {
      ArcCanvas canvas(50, 50);
      canvas.gc()->lineWidth = static_cast<uint16_t>(lw);
      PixelSet s = canvas.Draw({Arc(10, 10, w, w, 0, 23040)});
      // Pixel centres sit at integers, the circle's centre at 10 + w / 2.
      // Pixels whose centres lie exactly on an edge follow the half-open rule (left and top edges in,
      // right and bottom out), so only those may lack their mirror image.
      double c = 10 + w / 2.0;
      for (const auto& p : s) {
        int mx = 2 * 10 + w - p.first, my = 2 * 10 + w - p.second;
        if (s.count({mx, p.second}) && s.count({p.first, my})) continue;
        double d = std::fabs(std::hypot(p.first - c, p.second - c) - w / 2.0);
        EXPECT_NEAR(d, lw / 2.0, 1e-9) << p.first << "," << p.second << " w " << w << " lw " << lw << canvas.fb.Picture();
      }
    }
  }
}

TEST(WideArcs, TranslateFlagAddsTheDrawablePosition) {
  ArcCanvas plain(60, 60), moved(60, 60, 100, 50);
  moved.fb.SetTranslate(true);
  for (ArcCanvas* c : {&plain, &moved}) c->gc()->lineWidth = 5;
  for (int alu : {3, 6}) {
    for (WireArc a : {Arc(5, 5, 40, 30, 0, 23040), Arc(5, 5, 40, 30, 20 * 64, 200 * 64)}) {
      PixelSet p = plain.Draw({a}, alu), m = moved.Draw({a}, alu);
      EXPECT_EQ(p, m);
      EXPECT_FALSE(p.empty());
    }
  }
}

// ---- Joins and caps

int TotalCaps(const ArcPieceList* l) { return l[0].capCount + l[1].capCount; }
int TotalJoins(const ArcPieceList* l) { return l[0].joinCount + l[1].joinCount; }

TEST(WideArcs, ArcsSharingAnEndPointAreJoinedNotCapped) {
  ArcCanvas canvas(10, 10);
  GCRecord* gc = canvas.gc();
  gc->lineWidth = 4;
  ArcPieceList lists[2];
  // The first arc ends at its leftmost point (10, 20), where the second, a circle to the left, starts.
  WireArc joined[] = {Arc(10, 0, 40, 40, 0, 180 * 64), Arc(-30, 0, 40, 40, 0, -90 * 64)};
  ASSERT_TRUE(miSplitArcs(joined, 2, gc, lists));
  EXPECT_EQ(TotalJoins(lists), 1);
  EXPECT_EQ(TotalCaps(lists), 2);
  miFreeArcPieces(lists);
  WireArc apart[] = {Arc(10, 0, 40, 40, 0, 180 * 64), Arc(-29, 0, 40, 40, 0, -90 * 64)};
  ASSERT_TRUE(miSplitArcs(apart, 2, gc, lists));
  EXPECT_EQ(TotalJoins(lists), 0);
  EXPECT_EQ(TotalCaps(lists), 4);
  miFreeArcPieces(lists);
  // Two halves of one circle close the chain: two joins and no caps.
  WireArc closed[] = {Arc(0, 0, 40, 40, 0, 180 * 64), Arc(0, 0, 40, 40, 180 * 64, 180 * 64)};
  ASSERT_TRUE(miSplitArcs(closed, 2, gc, lists));
  EXPECT_EQ(TotalJoins(lists), 2);
  EXPECT_EQ(TotalCaps(lists), 0);
  miFreeArcPieces(lists);
  // A full circle is never joined.
  WireArc full[] = {Arc(0, 0, 40, 40, 0, 360 * 64), Arc(0, 0, 40, 40, 0, 180 * 64)};
  ASSERT_TRUE(miSplitArcs(full, 2, gc, lists));
  EXPECT_EQ(TotalJoins(lists), 0);
  miFreeArcPieces(lists);
}

TEST(WideArcs, JoinedChainsDrawEachPixelOnceWithXor) {
  for (int join : {0, 1, 2}) {
    for (int cap : {1, 2, 3}) {
      ArcCanvas canvas(90, 60);
      canvas.gc()->lineWidth = 7;
      canvas.gc()->joinStyle = join;
      canvas.gc()->capStyle = cap;
      std::vector<WireArc> arcs = {Arc(45, 10, 40, 40, 0, 180 * 64), Arc(5, 10, 40, 40, 0, -90 * 64)};
      PixelSet copied = canvas.Draw(arcs);
      PixelSet xored = canvas.Draw(arcs, 6);
      EXPECT_EQ(canvas.fb.MostHits(), 1) << "join " << join << " cap " << cap << canvas.fb.Picture();
      EXPECT_EQ(xored, copied) << "join " << join << " cap " << cap;
    }
  }
}

TEST(WideArcs, CapsExtendBeyondTheEnds) {
  ArcCanvas canvas(60, 60);
  canvas.gc()->lineWidth = 8;
  WireArc arc = Arc(10, 10, 40, 40, 0, 90 * 64);
  canvas.gc()->capStyle = 1;
  PixelSet butt = canvas.Draw({arc});
  canvas.gc()->capStyle = 2;
  PixelSet round = canvas.Draw({arc});
  canvas.gc()->capStyle = 3;
  PixelSet projecting = canvas.Draw({arc});
  for (const auto& p : butt) {
    EXPECT_TRUE(round.count(p));
    EXPECT_TRUE(projecting.count(p));
  }
  // The end at angle 0 is the point (50, 30): the caps reach down below it, the butt end does not.
  for (const auto& p : butt) EXPECT_LE(p.second, 30);
  EXPECT_TRUE(round.count({50, 32}));
  EXPECT_TRUE(projecting.count({53, 32}));
  EXPECT_FALSE(round.count({53, 33}));
  // The end at 90 degrees is (30, 10): the caps reach left of it.
  EXPECT_TRUE(projecting.count({27, 7}));
  EXPECT_TRUE(round.count({28, 10}));
  EXPECT_GT(projecting.size(), round.size());
  EXPECT_GT(round.size(), butt.size());
}

// Two arcs meeting at a right angle: a miter reaches further than a bevel.
TEST(WideArcs, MiterJoinsReachBeyondBevels) {
  auto draw = [](int join) {
    ArcCanvas canvas(140, 100);
    canvas.gc()->lineWidth = 9;
    canvas.gc()->joinStyle = join;
    canvas.gc()->capStyle = 1;
    // The first quarter ends at the top of its ellipse (50, 20) heading left; the second starts there at
    // the rightmost point of a small circle, heading down.
    return canvas.Draw({Arc(30, 20, 40, 60, 0, 90 * 64), Arc(30, 10, 20, 20, 0, -90 * 64)});
  };
  PixelSet miter = draw(0), bevel = draw(2), round = draw(1);
  for (const auto& p : bevel) {
    EXPECT_TRUE(miter.count(p));
    EXPECT_TRUE(round.count(p));
  }
  EXPECT_GT(miter.size(), round.size());
  EXPECT_GT(round.size(), bevel.size());
}

// Corners flatter than the miter limit are bevelled: with a very wide line a miter at a 15 degree turn
// shows, one at 9 degrees is drawn as the bevel.
TEST(WideArcs, MiterLimitBevelsFlatCorners) {
  auto join = [](int style, const WireArc& second) {
    Framebuffer fb(400, 400);
    ArcDrawTarget t = {fb.drawable(), fb.gc(), 0, 0, 0, 0, 400, 400, 0, 0};
    ArcPiece a{}, b{};
    a.arc = Arc(50, 100, 300, 300, 0, 90 * 64);
    b.arc = second;
    miDrawArcPiece(t, a.arc, 200, &a.start, &a.end);
    miDrawArcPiece(t, b.arc, 200, &b.start, &b.end);
    miDiscardArcSpans();
    miJoinArcPieces(t, 200, style, a, b);
    return fb.Touched();
  };
  WireArc turn9 = Arc(73, 98, 300, 300, 99 * 64, 30 * 64), turn15 = Arc(89, 95, 300, 300, 105 * 64, 30 * 64);
  EXPECT_EQ(join(0, turn9), join(2, turn9));
  PixelSet miter = join(0, turn15), bevel = join(2, turn15);
  EXPECT_GT(miter.size(), bevel.size() + 5);
}

// ---- Dashes

TEST(WideArcs, DashesContinueAcrossJoinedArcs) {
  ArcCanvas canvas(10, 10);
  GCRecord* gc = canvas.gc();
  gc->lineWidth = 3;
  gc->lineStyle = 1;
  static uint8_t dashes[] = {40, 20};
  gc->dash = dashes;
  gc->numInDashList = 2;
  // A quarter of a circle of radius 20 is 31.4 long: the first dash runs into the second arc for the whole
  // part of the 8.6 left of it, as Xvfb draws it.
  WireArc arcs[] = {Arc(0, 0, 40, 40, 0, 90 * 64), Arc(0, 0, 40, 40, 90 * 64, 90 * 64)};
  ArcPieceList lists[2];
  ASSERT_TRUE(miSplitArcs(arcs, 2, gc, lists));
  // On 39.4 (31.4 + 8), off 20, on again for the last 3.4.
  ASSERT_EQ(lists[0].pieceCount, 3);
  EXPECT_EQ(lists[0].pieces[0].arc.angle1, 0);
  EXPECT_EQ(lists[0].pieces[0].arc.angle2, 90 * 64);
  EXPECT_EQ(lists[0].pieces[1].arc.angle1, 90 * 64);
  double degrees = lists[0].pieces[1].arc.angle2 / 64.0;
  EXPECT_NEAR(degrees * kPi / 180 * 20, 8, 0.05);
  // The dash runs through the joint: a join there, caps only at the dashes' own ends.
  EXPECT_EQ(lists[0].joinCount, 1);
  EXPECT_EQ(lists[0].capCount, 4);
  EXPECT_EQ(lists[0].pieces[2].arc.angle1 + lists[0].pieces[2].arc.angle2, 180 * 64);
  miFreeArcPieces(lists);
}

// Arcs that do not meet each start the dash list afresh, full circles and partial arcs alike.
TEST(WideArcs, EveryChainStartsTheDashListAfresh) {
  ArcCanvas canvas(10, 10);
  GCRecord* gc = canvas.gc();
  gc->lineWidth = 3;
  gc->lineStyle = 2;
  static uint8_t dashes[] = {7, 3};
  gc->dash = dashes;
  gc->numInDashList = 2;
  gc->dashOffset = 4;
  for (int extent : {100 * 64, 360 * 64}) {
    WireArc arcs[] = {Arc(0, 0, 40, 40, 0, extent), Arc(100, 0, 40, 40, 0, extent)};
    ArcPieceList lists[2];
    ASSERT_TRUE(miSplitArcs(arcs, 2, gc, lists));
    for (int phase = 0; phase < 2; ++phase) {
      const ArcPieceList& l = lists[phase];
      ASSERT_EQ(l.pieceCount % 2, 0) << extent;
      int half = l.pieceCount / 2;
      for (int i = 0; i < half; ++i) {
        EXPECT_EQ(l.pieces[i].arc.angle1, l.pieces[half + i].arc.angle1) << extent << " phase " << phase;
        EXPECT_EQ(l.pieces[i].arc.angle2, l.pieces[half + i].arc.angle2) << extent << " phase " << phase;
      }
    }
    miFreeArcPieces(lists);
  }
}

TEST(WideArcs, DashedCircleCutsIntoOnDashes) {
  ArcCanvas canvas(60, 60);
  GCRecord* gc = canvas.gc();
  gc->lineWidth = 4;
  gc->lineStyle = 1;
  static uint8_t dashes[] = {10, 10};
  gc->dash = dashes;
  gc->numInDashList = 2;
  WireArc arc = Arc(10, 10, 40, 40, 0, 23040);
  ArcPieceList lists[2];
  ASSERT_TRUE(miSplitArcs(&arc, 1, gc, lists));
  // 125.7 long: six whole dash periods and a part; on dashes every 20.
  EXPECT_EQ(lists[0].pieceCount, 7);
  EXPECT_EQ(lists[1].pieceCount, 0);
  miFreeArcPieces(lists);
  PixelSet dashed = canvas.Draw({arc}, 6);
  EXPECT_EQ(canvas.fb.MostHits(), 1);
  gc->lineStyle = 0;
  PixelSet solid = canvas.Draw({arc});
  for (const auto& p : dashed) EXPECT_TRUE(solid.count(p));
  EXPECT_LT(dashed.size(), solid.size() * 2 / 3);
  EXPECT_GT(dashed.size(), solid.size() / 3);
}

TEST(WideArcs, DoubleDashColoursTheOffDashes) {
  for (int fill : {0, 1}) {
    ArcCanvas canvas(60, 60);
    GCRecord* gc = canvas.gc();
    gc->lineWidth = 4;
    gc->lineStyle = 2;
    gc->fillStyle = fill;
    gc->fgPixel = 5;
    gc->bgPixel = 9;
    PixelSet all = canvas.Draw({Arc(10, 10, 40, 40, 0, 300 * 64)});
    std::set<uint32_t> colours;
    for (const auto& c : canvas.fb.calls)
      if (c.op == "FillSpans") colours.insert(c.foreground);
    if (fill == 0) EXPECT_EQ(colours, (std::set<uint32_t>{5, 9}));
    else EXPECT_EQ(colours, (std::set<uint32_t>{5}));
    EXPECT_EQ(gc->fgPixel, 5u);
    gc->lineStyle = 0;
    EXPECT_EQ(canvas.Draw({Arc(10, 10, 40, 40, 0, 300 * 64)}), all);
  }
}

// Under xor the two dash colours go through the scratch bitmap one after the other: every pixel of the
// copy is drawn, and a pixel the two phases share is drawn once, in the on-dash colour that copy leaves.
TEST(WideArcs, DoubleDashesThroughTheScratchBitmapDrawEachPixelOnce) {
  static uint8_t dashes[] = {6, 4};
  const WireArc cases[] = {Arc(5, 12, 38, 22, 0, 23040), Arc(8, 8, 40, 40, 30 * 64, 250 * 64),
                           Arc(6, 10, 34, 26, 20 * 64, -220 * 64)};
  for (int cap : {1, 2, 3}) {
    for (const WireArc& arc : cases) {
      ArcCanvas canvas(64, 64);
      GCRecord* gc = canvas.gc();
      gc->lineWidth = 3;
      gc->lineStyle = 2;
      gc->capStyle = static_cast<uint8_t>(cap);
      gc->dash = dashes;
      gc->numInDashList = 2;
      gc->fgPixel = 5;
      gc->bgPixel = 9;
      canvas.fb.Fill(0);
      PixelSet copied = canvas.Draw({arc});
      std::map<std::pair<int, int>, uint32_t> copyColours;
      for (const auto& p : copied) copyColours[p] = canvas.fb.Pixel(p.first, p.second);
      canvas.fb.Fill(0);
      PixelSet xored = canvas.Draw({arc}, 6);
      EXPECT_FALSE(xored.empty());
      EXPECT_EQ(xored, copied) << "cap " << cap << canvas.fb.Picture();
      EXPECT_EQ(canvas.fb.MostHits(), 1) << "cap " << cap << canvas.fb.Picture();
      int wrongColour = 0;
      for (const auto& p : xored) wrongColour += canvas.fb.Pixel(p.first, p.second) != copyColours[p];
      EXPECT_EQ(wrongColour, 0) << "cap " << cap;
    }
  }
}

// ---- Lengths and angles

TEST(WideArcs, LengthMapRoundTrips) {
  ArcLengthMap map;
  miComputeArcLengthMap(40, 40, &map);
  EXPECT_NEAR(map.length[90], 10 * kPi, 0.01);
  for (int angle : {0, 1, 640, 5759, 5760, 5761, 9000, 23040, 30000, -100, -7000}) {
    double l = miArcAngleToLength(angle, map);
    EXPECT_NEAR(miArcLengthToAngle(l, map), angle, 1.01) << angle;
  }
  EXPECT_NEAR(miArcAngleToLength(-640, map), -miArcAngleToLength(640, map), 1e-9);
  ArcLengthMap empty;
  miComputeArcLengthMap(0, 0, &empty);
  EXPECT_EQ(miArcLengthToAngle(5, empty), 46080);
  EXPECT_EQ(miArcLengthToAngle(-5, empty), -46080);
}

TEST(WideArcs, DegreeTrigonometryIsExactAtSpecialAngles) {
  EXPECT_EQ(miDegCos(90), 0);
  EXPECT_EQ(miDegCos(180), -1);
  EXPECT_EQ(miDegSin(270), -1);
  EXPECT_EQ(miDegSin(-90), -1);
  EXPECT_EQ(miDegCos(-360), 1);
  EXPECT_EQ(miDegAsin(1), 90);
  EXPECT_EQ(miDegAtan2(3, -3), 135);
  EXPECT_EQ(miDegAtan2(-2, -2), 225);
  EXPECT_EQ(miDegAtan2(0, -1), 180);
  EXPECT_EQ(miDegAtan2(-1, 0), -90);
  EXPECT_NEAR(miDegAtan2(1, 2), std::atan2(1, 2) * 180 / kPi, 1e-12);
}

// ---- The outline cache

TEST(WideArcs, OutlineCacheHitsEvictsAndResets) {
  FreeWideEllipseCache(nullptr, 0);
  int added = Services.resourcesAdded;
  bool mustFree = true;
  ArcOutline* first = miCachedEllipseSpans(5, Arc(0, 0, 30, 20, 0, 23040), &mustFree);
  ASSERT_TRUE(first);
  EXPECT_FALSE(mustFree);
  EXPECT_EQ(Services.resourcesAdded, added + 1);
  EXPECT_EQ(miCachedEllipseSpans(5, Arc(9, 9, 30, 20, 0, 100), &mustFree), first);
  std::vector<ArcOutlineRow> rows(first->rows, first->rows + first->rowCount);
  // 25 other outlines push the first one out; made again it has the same rows.
  for (int i = 0; i < 25; ++i) miCachedEllipseSpans(3, Arc(0, 0, 10 + i, 12, 0, 23040), &mustFree);
  ArcOutline* again = miCachedEllipseSpans(5, Arc(0, 0, 30, 20, 0, 23040), &mustFree);
  ASSERT_TRUE(again);
  ASSERT_EQ(again->rowCount, static_cast<int>(rows.size()));
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(again->rows[i].leftX, rows[i].leftX);
    EXPECT_EQ(again->rows[i].rightWidth, rows[i].rightWidth);
  }
  // Tall ellipses stay out of the 25 entries: the last one is kept on its own.
  ArcOutline* tall = miCachedEllipseSpans(2, Arc(0, 0, 100, 1600, 0, 23040), &mustFree);
  ASSERT_TRUE(tall);
  EXPECT_FALSE(mustFree);
  EXPECT_EQ(miCachedEllipseSpans(2, Arc(5, 5, 100, 1600, 0, 100), &mustFree), tall);
  EXPECT_EQ(miCachedEllipseSpans(5, Arc(0, 0, 30, 20, 0, 23040), &mustFree), again);
  EXPECT_EQ(Services.resourcesAdded, added + 1);
  // A server reset runs the delete function; the next use registers again.
  FreeWideEllipseCache(nullptr, 0);
  miCachedEllipseSpans(5, Arc(0, 0, 30, 20, 0, 23040), &mustFree);
  EXPECT_EQ(Services.resourcesAdded, added + 2);
  FreeWideEllipseCache(nullptr, 0);
}

// ---- The mended cases

TEST(WideArcs, ScratchBitmapIsCutToTheDrawable) {
  ArcCanvas canvas(64, 64);
  canvas.gc()->lineWidth = 3;
  PixelSet s = canvas.Draw({Arc(-30000, 10, 20, 20, 0, 180 * 64), Arc(30000, 10, 20, 20, 0, 180 * 64),
                            Arc(10, 10, 30, 30, 0, 180 * 64)},
                           6);
  ASSERT_EQ(canvas.scratch.sizes.size(), 1u);
  EXPECT_LE(canvas.scratch.sizes[0].first, 64);
  EXPECT_LE(canvas.scratch.sizes[0].second, 64);
  EXPECT_FALSE(s.empty());
  EXPECT_EQ(canvas.scratch.live, 0);
  // Arcs wholly outside ask for no bitmap at all.
  canvas.scratch.sizes.clear();
  EXPECT_TRUE(canvas.Draw({Arc(-30000, -30000, 20, 20, 0, 180 * 64)}, 6).empty());
  EXPECT_TRUE(canvas.scratch.sizes.empty());
}

TEST(WideArcs, ExtremeArcsStayInRangeAndDoNotCrash) {
  const WireArc extremes[] = {Arc(-32768, -32768, 65535, 65535, 0, 23040),
                              Arc(-32768, -32768, 65535, 65535, 1000, 7000),
                              Arc(32767, 32767, 65535, 65535, -32768, 32767),
                              Arc(0, 0, 65535, 1, 0, 23040),
                              Arc(0, 0, 1, 65535, 100, -20000),
                              Arc(10, 10, 0, 40, 45 * 64, 90 * 64),
                              Arc(10, 10, 40, 0, 0, 23040),
                              Arc(10, 10, 0, 0, 0, 23040),
                              Arc(10, 10, 3, 60000, 0, 5000)};
  for (int lineWidth : {1, 40, 65535}) {
    for (int style : {0, 1, 2}) {
      for (int alu : {3, 6}) {
        ArcCanvas canvas(32, 32);
        canvas.gc()->lineWidth = static_cast<uint16_t>(lineWidth);
        canvas.gc()->lineStyle = style;
        canvas.gc()->capStyle = 2;
        canvas.gc()->joinStyle = 0;
        for (const WireArc& a : extremes) {
          canvas.Draw({a}, alu);
          // Copy may paint caps over the spans; xor goes through the scratch bitmap once per colour
          // (the two dash colours of a self-overlapping arc each draw their own pixels).
          if (alu == 6 && style != 2) {
            EXPECT_LE(canvas.fb.MostHits(), 1) << lineWidth << " " << style << " " << a.width << "x" << a.height;
          }
        }
        EXPECT_EQ(canvas.scratch.live, 0);
      }
    }
  }
}

// Dashes of wide arcs far from the drawable are not kept: what shows near its edges and corners is what
// a drawable holding the whole figure shows there, for every cap, both dash styles, copy and xor, single
// and joined arcs.
TEST(WideArcs, DashedArcsAroundASmallDrawableDrawWhatCanBeSeen) {
  const int shift = 450;
  static uint8_t lists[][3] = {{3, 2, 0}, {7, 1, 2}, {1, 1, 0}};
  std::mt19937 rng(11);
  int compared = 0, cases = 0;
  for (int cap : {1, 2, 3})
    for (int style : {1, 2})
      for (int list = 0; list < 3; ++list) {
        int w = 40 + static_cast<int>(rng() % 800), h = 40 + static_cast<int>(rng() % 800);
        int x = -static_cast<int>(rng() % static_cast<uint32_t>(w)) + 32;
        int y = -static_cast<int>(rng() % static_cast<uint32_t>(h)) + 24;
        int a1 = static_cast<int>(rng() % 23040), a2 = 4000 + static_cast<int>(rng() % 19040);
        std::vector<WireArc> arcs = {Arc(x, y, w, h, a1, a2)};
        if (list == 1) arcs.push_back(Arc(x, y, w, h, a1 + a2, 3000));  // joined at its end
        for (int alu : {3, 6}) {
          ArcCanvas small(64, 48), whole(1400, 1400);
          for (ArcCanvas* c : {&small, &whole}) {
            c->gc()->lineWidth = static_cast<uint16_t>(3 + 2 * list);
            c->gc()->lineStyle = style;
            c->gc()->capStyle = cap;
            c->gc()->joinStyle = 0;
            c->gc()->dash = lists[list];
            c->gc()->numInDashList = list == 1 ? 3 : 2;
            c->gc()->dashOffset = 1;
          }
          small.Draw(arcs, alu);
          std::vector<WireArc> shifted = arcs;
          for (WireArc& a : shifted) {
            a.x = static_cast<int16_t>(a.x + shift);
            a.y = static_cast<int16_t>(a.y + shift);
          }
          whole.Draw(shifted, alu);
          int differ = 0;
          for (int py = 0; py < 48; ++py)
            for (int px = 0; px < 64; ++px) {
              differ += small.fb.Pixel(px, py) != whole.fb.Pixel(px + shift, py + shift);
              compared += small.fb.Hits(px, py) > 0;
            }
          EXPECT_EQ(differ, 0) << "cap " << cap << " style " << style << " list " << list << " alu " << alu
                               << " arc " << x << "," << y << " " << w << "x" << h;
          ++cases;
        }
      }
  EXPECT_EQ(cases, 36);
  EXPECT_GT(compared, 2000) << "the arcs cross the small drawable";
}

// Twenty-four dashed arcs of the largest size around a small drawable hold only the dashes near it (all
// of them: 24 times 11520 pieces, beyond the server heap), and the one whose outline crosses it draws.
TEST(WideArcs, HugeDashedArcsHoldOnlyThePiecesThatCanShow) {
  ArcCanvas canvas(64, 48);
  GCRecord* gc = canvas.gc();
  gc->lineWidth = 10;
  gc->lineStyle = 1;
  gc->capStyle = 2;
  static uint8_t dashes[] = {1, 1};
  gc->dash = dashes;
  gc->numInDashList = 2;
  std::vector<WireArc> arcs(23, Arc(-32768, -32768, 65535, 65535, 0, 23040));
  arcs.push_back(Arc(32, -32743, 65535, 65535, 0, 23040));  // its leftmost point at (32, 24)
  ArcDrawTarget box = {};
  box.clipX2 = 64;
  box.clipY2 = 48;
  ArcPieceList lists[2];
  ASSERT_TRUE(miSplitArcs(arcs.data(), 24, gc, lists, &box));
  EXPECT_LT(lists[0].pieceCount, 200);
  miFreeArcPieces(lists);
  PixelSet drawn = canvas.Draw(arcs);
  EXPECT_GT(drawn.size(), 200u);
  EXPECT_LT(drawn.size(), 64u * 48u);
}

// The dashes that cannot be seen are passed over without stepping through them one by one: the pieces kept
// for a small box are exactly pieces of the same walk without a box, in the same order, for huge and middling
// arcs, circles and ellipses, both directions, odd and even dash lists, short and long dashes.
TEST(WideArcs, PassingOverUnseenDashesKeepsEveryCutWhereSteppingPutsIt) {
  static uint8_t tiny[] = {1, 1}, mixed[] = {7, 4}, longer[] = {20, 13}, odd[] = {3, 1, 2};
  struct List {
    uint8_t* dashes;
    uint32_t count;
  };
  const List lists[] = {{tiny, 2}, {mixed, 2}, {longer, 2}, {odd, 3}};
  const WireArc arcs[] = {Arc(32, -32743, 65535, 65535, 0, 23040),    Arc(32, -32743, 65535, 65535, 17000, -23040),
                          Arc(32, -2976, 6000, 6000, 100, 23040),     Arc(-5000, -1000, 9000, 2100, 9000, 14000),
                          Arc(-300, 20, 700, 20000, -3000, 23040),    Arc(20, -600, 1400, 1300, 20000, -18000)};
  int kept = 0;
  for (const List& list : lists)
    for (int style : {1, 2})
      for (const WireArc& arc : arcs) {
        ArcCanvas canvas(64, 48);
        GCRecord* gc = canvas.gc();
        gc->lineWidth = 6;
        gc->lineStyle = style;
        gc->dash = list.dashes;
        gc->numInDashList = list.count;
        gc->dashOffset = 2;
        ArcDrawTarget box = {};
        box.clipX2 = 64;
        box.clipY2 = 48;
        ArcPieceList seen[2], all[2];
        ASSERT_TRUE(miSplitArcs(&arc, 1, gc, seen, &box));
        ASSERT_TRUE(miSplitArcs(&arc, 1, gc, all));
        for (int phase = 0; phase < 2; ++phase) {
          int j = 0;
          for (int i = 0; i < seen[phase].pieceCount; ++i) {
            const WireArc& p = seen[phase].pieces[i].arc;
            while (j < all[phase].pieceCount &&
                   (all[phase].pieces[j].arc.angle1 != p.angle1 || all[phase].pieces[j].arc.angle2 != p.angle2))
              ++j;
            EXPECT_LT(j, all[phase].pieceCount) << "list " << list.count << " style " << style << " arc "
                                                << arc.width << "x" << arc.height << " piece " << i;
            ++j;
          }
          kept += seen[phase].pieceCount;
        }
        miFreeArcPieces(seen);
        miFreeArcPieces(all);
      }
  EXPECT_GT(kept, 200);
}

TEST(WideArcs, DegenerateArcIsARectangle) {
  ArcCanvas canvas(40, 60);
  canvas.gc()->lineWidth = 4;
  // A vertical segment from (20, 10) to (20, 50): the half from the top to the centre at 90..180 degrees.
  PixelSet s = canvas.Draw({Arc(20, 10, 0, 40, 90 * 64, 90 * 64)});
  EXPECT_EQ(s, PixelBox(18, 10, 22, 30)) << canvas.fb.Picture();
  s = canvas.Draw({Arc(5, 20, 30, 0, 0, 23040)});
  EXPECT_EQ(s, PixelBox(5, 18, 35, 22)) << canvas.fb.Picture();
}

TEST(WideArcs, ZeroWidthSolidArcsDrawThinOutlines) {
  ArcCanvas canvas(60, 60);
  canvas.gc()->lineWidth = 0;
  PixelSet s = canvas.Draw({Arc(5, 5, 50, 30, 0, 23040)});
  EXPECT_FALSE(s.empty());
  EXPECT_EQ(canvas.fb.MostHits(), 1);
  ExpectMatchesStroke(s, StrokeShape(Arc(5, 5, 50, 30, 0, 23040), 1), 60, 60);
}

TEST(WideArcs, BadDashListsDrawNothing) {
  ArcCanvas canvas(40, 40);
  canvas.gc()->lineWidth = 3;
  canvas.gc()->lineStyle = 1;
  static uint8_t zero[] = {0, 4};
  canvas.gc()->dash = zero;
  EXPECT_TRUE(canvas.Draw({Arc(5, 5, 30, 30, 0, 23040)}).empty());
  canvas.gc()->numInDashList = 0;
  EXPECT_TRUE(canvas.Draw({Arc(5, 5, 30, 30, 0, 23040)}).empty());
}

}  // namespace
