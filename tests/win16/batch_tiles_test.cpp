// Tiling and tile expansion against a naive per-pixel tiler, drawn with real blits into memory bitmaps.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "batch_drawing.h"
#include "gdi_canvas.h"

namespace {

constexpr uint32_t kBackground = 0x00404040;

// The % operator keeps the sign of the dividend, so the remainder is shifted up and reduced again:
// for v = -1 and m = 8 it goes -1, 7, 7. m must be positive.
int Modulo(int v, int m) { return ((v % m) + m) % m; }

// A tile of one period of random pixels, and the pixmap the operation tiles from: that period repeated
// repeatX by repeatY times, as an enlarged tile is.
struct Tile {
  int periodWidth, periodHeight;
  std::vector<uint32_t> period;
  Canvas pixmap;

  Tile(std::mt19937& random, int pw, int ph, int repeatX, int repeatY)
      : periodWidth(pw), periodHeight(ph), period(pw * ph), pixmap(pw * repeatX, ph * repeatY) {
    // The top byte stays zero because Canvas masks it off on reading; a random value there would
    // make equal colours compare as different.
    for (uint32_t& p : period) p = random() & 0xFFFFFF;
    for (int y = 0; y < pixmap.height(); ++y)
      for (int x = 0; x < pixmap.width(); ++x) pixmap.Set(x, y, At(x, y));
  }
  // Wraps any coordinate, negative ones included, into the single stored period. The expected
  // pixels therefore don't depend on how often the pixmap repeats it.
  uint32_t At(int x, int y) const { return period[Modulo(y, periodHeight) * periodWidth + Modulo(x, periodWidth)]; }
};

// Models just the raster operations these tests use. The complement and xor are masked to 24 bits
// to match what Canvas::Pixels returns, and an unknown code fails the test instead of passing with
// a made-up result.
uint32_t ApplyRop(DWORD rop, uint32_t source, uint32_t destination) {
  switch (rop) {
    case SRCCOPY: return source;
    case NOTSRCCOPY: return ~source & 0xFFFFFF;
    case SRCINVERT: return (source ^ destination) & 0xFFFFFF;
    default: ADD_FAILURE() << "no model for rop " << rop; return 0;
  }
}

// The naive tiler: every pixel of every rectangle (within the visible box) from the period at its offset
// from the origin.
std::vector<uint32_t> NaiveTiling(const Canvas& canvas, const Tile& tile, const std::vector<WireRectangle>& rects,
                                  int originX, int originY, DWORD rop, RECT visible) {
  // Starting from the present canvas contents gives the xor operation its destination, so the
  // model has to be taken before the real drawing changes the canvas.
  std::vector<uint32_t> model = canvas.Pixels();
  for (const WireRectangle& r : rects) {
    // The additions are done in int, so a 16-bit corner plus its size can't wrap. A rectangle that
    // is empty or wholly outside the visible box gives a loop with no passes.
    for (int y = std::max<int>(r.y, visible.top); y < std::min<int>(r.y + r.height, visible.bottom); ++y)
      for (int x = std::max<int>(r.x, visible.left); x < std::min<int>(r.x + r.width, visible.right); ++x) {
        uint32_t& pixel = model[y * canvas.width() + x];
        // Writing back into the model lets a later rectangle see the result of an earlier one,
        // which matters where they overlap under xor.
        pixel = ApplyRop(rop, tile.At(x - originX, y - originY), pixel);
      }
  }
  return model;
}

struct TileCase {
  int periodWidth, periodHeight, repeatX, repeatY, originX, originY;
  std::vector<WireRectangle> rects;
};

// Random tiles, origins (negative and far ones too) and rectangles, always with one rectangle whose corner
// lies exactly one period left of and above the origin.
TileCase RandomCase(std::mt19937& random, int canvasWidth, int canvasHeight, bool insideCanvas) {
  TileCase c;
  c.periodWidth = 1 + int(random() % 13);
  c.periodHeight = 1 + int(random() % 13);
  // The pixmap holds 1, 2 or 4 periods along each axis, chosen separately.
  c.repeatX = 1 << (random() % 3);
  c.repeatY = 1 << (random() % 3);
  const int origins[] = {0, 1, -1, 17, -23, 40, 55, -300, 900};
  // Half the origins come from the fixed list, the others lie between -20 and 79.
  c.originX = random() % 2 ? origins[random() % 9] : int(random() % 100) - 20;
  c.originY = random() % 2 ? origins[random() % 9] : int(random() % 100) - 20;
  auto rect = [&](int x, int y, int w, int h) {
    if (insideCanvas) {
      // The corner is moved first and the size is then cut to the room left. On a canvas 120 wide,
      // x = -10 with w = 30 becomes x = 0 with w = 30, while x = 125 becomes 119 and leaves at
      // most one column.
      x = std::clamp(x, 0, canvasWidth - 1);
      y = std::clamp(y, 0, canvasHeight - 1);
      w = std::min(w, canvasWidth - x);
      h = std::min(h, canvasHeight - y);
    }
    c.rects.push_back({int16_t(x), int16_t(y), uint16_t(w), uint16_t(h)});
  };
  // With insideCanvas set, the clamp moves this corner whenever it falls off the canvas, so the
  // exact one-period offset is kept only for origins that leave it inside.
  rect(c.originX - c.periodWidth, c.originY - c.periodHeight, 1 + int(random() % 40), 1 + int(random() % 40));
  int more = 1 + int(random() % 4);
  for (int i = 0; i < more; ++i) {
    // Corners range from 10 pixels before the canvas to 9 past its far edge, so unclamped
    // rectangles can cross or miss each border.
    int x = int(random() % (canvasWidth + 20)) - 10, y = int(random() % (canvasHeight + 20)) - 10;
    int w = int(random() % 70), h = int(random() % 60);
    // About a quarter of these rectangles are made empty on both axes, and the model expects no
    // pixels from them.
    if (random() % 4 == 0) w = h = 0;
    rect(x, y, w, h);
  }
  return c;
}

// Draws random cases on fresh canvases and compares each with the naive model. The fixed seed
// makes a failing round repeatable, but the case and the tile draw from one generator, so adding
// or reordering random calls changes the cases that follow.
void ExpectTilingLikeNaive(int seed, bool fast, DWORD rop, int rounds) {
  constexpr int kWidth = 120, kHeight = 100;
  const RECT whole{0, 0, kWidth, kHeight};
  std::mt19937 random(seed);
  for (int round = 0; round < rounds; ++round) {
    // The fast path needs rectangles inside the clip box; the others fall back to cells.
    bool inside = !fast || random() % 4 != 0;
    TileCase c = RandomCase(random, kWidth, kHeight, inside);
    Tile tile(random, c.periodWidth, c.periodHeight, c.repeatX, c.repeatY);
    Canvas canvas(kWidth, kHeight, kBackground);
    std::vector<uint32_t> expected = NaiveTiling(canvas, tile, c.rects, c.originX, c.originY, rop, whole);
    // The pixmap size and the period are passed separately, since an enlarged pixmap holds several
    // periods.
    QWGDITileArea(canvas.dc(), tile.pixmap.dc(), c.rects.data(), int(c.rects.size()), &whole, fast, c.originX,
                  c.originY, tile.pixmap.width(), tile.pixmap.height(), c.periodWidth, c.periodHeight, rop);
    ASSERT_EQ(canvas.Pixels(), expected)
        << "round " << round << ": period " << c.periodWidth << "x" << c.periodHeight << ", pixmap "
        << tile.pixmap.width() << "x" << tile.pixmap.height() << ", origin " << c.originX << "," << c.originY
        << ", first rectangle " << c.rects[0].x << "," << c.rects[0].y << " " << c.rects[0].width << "x"
        << c.rects[0].height;
  }
}

TEST(BatchTileArea, FastPathMatchesNaiveTiler) {
  ExpectTilingLikeNaive(1, TRUE, SRCCOPY, 150);
  ExpectTilingLikeNaive(2, TRUE, NOTSRCCOPY, 60);
}

TEST(BatchTileArea, CellPathMatchesNaiveTiler) {
  ExpectTilingLikeNaive(3, FALSE, SRCCOPY, 150);
  // Overlapping rectangles xor twice where they meet, as the naive tiler does.
  ExpectTilingLikeNaive(4, FALSE, SRCINVERT, 100);
}

TEST(BatchTileArea, ExactCellBoundariesAndOnePeriodLeftOfOrigin) {
  // Rectangles starting on cell edges, ending on them, and one period left of or above the origin.
  constexpr int kWidth = 96, kHeight = 80;
  const RECT whole{0, 0, kWidth, kHeight};
  std::mt19937 random(5);
  for (int repeat : {1, 2}) {
    Tile tile(random, 8, 6, repeat, repeat);
    // With the origin at (40, 30) and a period of 8 by 6, cells start at x 24, 32, 40, 48 and y
    // 18, 24, 30, 36. {32, 24, 8, 6} is exactly the cell before the origin, {31, 23, 2, 2}
    // straddles a corner where four cells meet, and {35, 28, 13, 8} starts inside a cell and ends
    // on the edges 48 and 36.
    const std::vector<WireRectangle> rects = {
        {40, 30, 8, 6}, {40, 30, 16, 12}, {32, 24, 8, 6}, {32, 24, 30, 20}, {31, 23, 2, 2},
        {0, 0, 96, 80}, {48, 36, 1, 1},   {24, 18, 16, 12}, {35, 28, 13, 8}};
    for (BOOL fast : {FALSE, TRUE}) {
      for (const WireRectangle& r : rects) {
        SCOPED_TRACE(testing::Message() << "repeat " << repeat << " fast " << fast << " rect " << r.x << ","
                                        << r.y << " " << r.width << "x" << r.height);
        // A new canvas for each rectangle keeps one result from covering up an error in the next.
        Canvas canvas(kWidth, kHeight, kBackground);
        std::vector<uint32_t> expected = NaiveTiling(canvas, tile, {r}, 40, 30, SRCCOPY, whole);
        QWGDITileArea(canvas.dc(), tile.pixmap.dc(), &r, 1, &whole, fast, 40, 30, tile.pixmap.width(),
                      tile.pixmap.height(), 8, 6, SRCCOPY);
        EXPECT_EQ(canvas.Pixels(), expected);
      }
    }
  }
}

TEST(BatchTileArea, OneCellIsOneBlit) {
  std::mt19937 random(6);
  Tile tile(random, 32, 32, 1, 1);
  const WireRectangle rect{37, 40, 10, 10};
  CallRecorder recorder;
  QWGDITileArea(recorder.dc(), tile.pixmap.dc(), &rect, 1, nullptr, FALSE, 32, 32, 32, 32, 32, 32, SRCCOPY);
  std::vector<RecordedCall> calls = recorder.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ((std::vector<int>{calls[0].x, calls[0].y, calls[0].width, calls[0].height}),
            (std::vector<int>{37, 40, 10, 10}));
  // The source point is the distance from the cell's corner: 37 - 32 = 5 across and 40 - 32 = 8
  // down.
  EXPECT_EQ(calls[0].sourceX, 5);
  EXPECT_EQ(calls[0].sourceY, 8);
  EXPECT_EQ(calls[0].rop, DWORD(SRCCOPY));
}

TEST(BatchTileArea, OnePeriodLeftOfOriginStartsOneCellFurtherLeft) {
  // Period 32 in a pixmap of two periods: x = origin - 32 is placed in the cell from origin - 64, so the
  // source column is 32, not 0 (both hold the same pixels).
  std::mt19937 random(7);
  Tile tile(random, 32, 32, 2, 1);
  const WireRectangle rect{68, 4, 10, 10};
  CallRecorder recorder;
  QWGDITileArea(recorder.dc(), tile.pixmap.dc(), &rect, 1, nullptr, FALSE, 100, 0, 64, 32, 32, 32, SRCCOPY);
  std::vector<RecordedCall> calls = recorder.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].x, 68);
  EXPECT_EQ(calls[0].width, 10);
  // The cell starts at 100 - 64 = 36, and 68 - 36 = 32. A pixel comparison can't tell this column
  // from column 0, so the recorded call is checked instead.
  EXPECT_EQ(calls[0].sourceX, 32);
  EXPECT_EQ(calls[0].sourceY, 4);
}

TEST(BatchTileArea, CellPathBlitsEachCellThatMeetsTheRectangle) {
  std::mt19937 random(8);
  Tile tile(random, 10, 10, 1, 1);
  const WireRectangle rect{5, 5, 20, 10};  // meets cells x 0, 10, 20 and y 0, 10
  CallRecorder recorder;
  QWGDITileArea(recorder.dc(), tile.pixmap.dc(), &rect, 1, nullptr, FALSE, 0, 0, 10, 10, 10, 10, SRCCOPY);
  std::vector<RecordedCall> calls = recorder.Calls();
  // Three columns by two rows of cells meet the rectangle.
  ASSERT_EQ(calls.size(), 6u);
  int area = 0;
  for (const RecordedCall& call : calls) area += call.width * call.height;
  // The pieces are 5, 10 and 5 wide and 5 and 5 high, which adds up to 20 * 10. Blits that
  // overlapped or ran past the rectangle would raise the sum.
  EXPECT_EQ(area, 200);
  EXPECT_EQ((std::vector<int>{calls[0].x, calls[0].y, calls[0].width, calls[0].height}),
            (std::vector<int>{5, 5, 5, 5}));
}

TEST(BatchTileArea, CellPathHonoursTheClipRegion) {
  // Cells outside the clip box are skipped; what the region lets through is tiled as everywhere else.
  constexpr int kWidth = 120, kHeight = 100;
  std::mt19937 random(9);
  Tile tile(random, 7, 5, 1, 1);
  Canvas canvas(kWidth, kHeight, kBackground);
  // Region rectangles leave out their right and bottom edges, as the half-open loops over the
  // matching RECTs below do.
  HRGN region = CreateRectRgn(10, 12, 50, 40);
  HRGN second = CreateRectRgn(70, 60, 100, 90);
  CombineRgn(region, region, second, RGN_OR);
  SelectClipRgn(canvas.dc(), region);
  // The first rectangle covers the whole canvas and the second overlaps both parts of the region.
  // Where both apply, the same tile pixel is xored twice and the background comes back.
  const std::vector<WireRectangle> rects = {{-500, -500, 1200, 1200}, {20, 20, 60, 60}};
  std::vector<uint32_t> expected = canvas.Pixels();
  // Each part is modelled on its own scratch canvas and only its own pixels are copied over. The
  // gap between the parts keeps the background, although it lies inside the region's bounding box.
  for (const RECT& part : {RECT{10, 12, 50, 40}, RECT{70, 60, 100, 90}}) {
    Canvas scratch(kWidth, kHeight, kBackground);
    std::vector<uint32_t> tiled = NaiveTiling(scratch, tile, rects, -3, 4, SRCINVERT, part);
    for (int y = part.top; y < part.bottom; ++y)
      for (int x = part.left; x < part.right; ++x) expected[y * kWidth + x] = tiled[y * kWidth + x];
  }
  // No clip box is passed, so the limit comes from the region selected into the device context.
  QWGDITileArea(canvas.dc(), tile.pixmap.dc(), rects.data(), 2, nullptr, FALSE, -3, 4, 7, 5, 7, 5, SRCINVERT);
  EXPECT_EQ(canvas.Pixels(), expected);
  SelectClipRgn(canvas.dc(), nullptr);
  // SelectClipRgn works on a copy and CombineRgn leaves its sources separate, so both handles
  // still belong to the test.
  DeleteObject(region);
  DeleteObject(second);
}

TEST(BatchTileArea, BadSizesAndListsDrawNothing) {
  std::mt19937 random(10);
  Tile tile(random, 4, 4, 1, 1);
  Canvas canvas(16, 16, kBackground);
  const RECT whole{0, 0, 16, 16};
  const WireRectangle rect{0, 0, 16, 16};
  const std::vector<uint32_t> before = canvas.Pixels();
  HDC t = tile.pixmap.dc();
  // One argument is spoiled per call: the list, the count (0 and -1), the period width and height,
  // then the pixmap width and height. Zero and negative values both appear, and the fast flag
  // varies between the calls.
  QWGDITileArea(canvas.dc(), t, nullptr, 1, &whole, TRUE, 0, 0, 4, 4, 4, 4, SRCCOPY);
  QWGDITileArea(canvas.dc(), t, &rect, 0, &whole, TRUE, 0, 0, 4, 4, 4, 4, SRCCOPY);
  QWGDITileArea(canvas.dc(), t, &rect, -1, &whole, TRUE, 0, 0, 4, 4, 4, 4, SRCCOPY);
  QWGDITileArea(canvas.dc(), t, &rect, 1, &whole, TRUE, 0, 0, 4, 4, 0, 4, SRCCOPY);
  QWGDITileArea(canvas.dc(), t, &rect, 1, &whole, FALSE, 0, 0, 4, 4, 4, -4, SRCCOPY);
  QWGDITileArea(canvas.dc(), t, &rect, 1, &whole, TRUE, 0, 0, 0, 4, 4, 4, SRCCOPY);
  QWGDITileArea(canvas.dc(), t, &rect, 1, &whole, FALSE, 0, 0, 4, -1, 4, 4, SRCCOPY);
  EXPECT_EQ(canvas.Pixels(), before);
}

TEST(BatchExpandPixmap, DoublingEqualsNaiveTiling) {
  struct Case {
    int tileWidth, tileHeight, newWidth, newHeight;
  };
  // The cases grow both axes (3x5 by 16 and 8), start from a single pixel, grow only the height,
  // grow nothing, and grow only the width.
  const Case cases[] = {{3, 5, 48, 40}, {1, 1, 32, 32}, {32, 2, 32, 64}, {7, 7, 7, 7}, {5, 3, 80, 3}};
  std::mt19937 random(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tileWidth << "x" << c.tileHeight << " to " << c.newWidth << "x"
                                    << c.newHeight);
    Tile tile(random, c.tileWidth, c.tileHeight, 1, 1);
    // The margin of 4 pixels to the right and below must keep the background, which exposes a copy
    // that runs past the requested size.
    Canvas expanded(c.newWidth + 4, c.newHeight + 4, kBackground);
    QWGDIExpandPixmap(tile.pixmap.dc(), expanded.dc(), c.tileWidth, c.tileHeight, c.newWidth, c.newHeight);
    for (int y = 0; y < expanded.height(); ++y)
      for (int x = 0; x < expanded.width(); ++x) {
        uint32_t want = x < c.newWidth && y < c.newHeight ? tile.At(x, y) : kBackground;
        ASSERT_EQ(expanded.At(x, y), want) << x << "," << y;
      }
  }
}

TEST(BatchExpandPixmap, EmptyTileDrawsNothing) {
  std::mt19937 random(12);
  Tile tile(random, 2, 2, 1, 1);
  Canvas expanded(8, 8, kBackground);
  // A zero width and a negative height are tried in turn; the 64 expected pixels are the whole 8
  // by 8 canvas.
  QWGDIExpandPixmap(tile.pixmap.dc(), expanded.dc(), 0, 2, 8, 8);
  QWGDIExpandPixmap(tile.pixmap.dc(), expanded.dc(), 2, -2, 8, 8);
  EXPECT_EQ(expanded.Pixels(), std::vector<uint32_t>(64, kBackground));
}

}  // namespace
