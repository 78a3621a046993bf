#include "span_groups.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <set>
#include <vector>

#include "framebuffer.h"
#include "heap.h"

namespace {

// A heap-held batch of spans given as (x, y, width).
SpanBatch Batch(std::initializer_list<std::array<int, 3>> spans) {
  SpanBatch b;
  b.count = static_cast<int>(spans.size());
  b.starts = static_cast<WirePoint*>(Xalloc(sizeof(WirePoint) * (b.count ? b.count : 1)));
  b.widths = static_cast<uint32_t*>(Xalloc(sizeof(uint32_t) * (b.count ? b.count : 1)));
  int i = 0;
  for (auto& s : spans) {
    b.starts[i] = {static_cast<int16_t>(s[0]), static_cast<int16_t>(s[1])};
    b.widths[i++] = static_cast<uint32_t>(s[2]);
  }
  return b;
}

TEST(SpanGroups, TouchingSpansMergeAndSeparateOnesStay) {
  struct Case {
    std::vector<std::array<int, 2>> in;  // x, width on one row
    std::vector<std::array<int, 2>> out;
  } cases[] = {
      {{{0, 5}, {5, 5}}, {{0, 10}}},
      {{{0, 5}, {6, 4}}, {{0, 5}, {6, 4}}},
      {{{0, 8}, {2, 3}, {9, 1}}, {{0, 8}, {9, 1}}},
  };
  for (const Case& c : cases) {
    std::vector<WirePoint> p;
    std::vector<uint32_t> w;
    for (auto& s : c.in) {
      p.push_back({static_cast<int16_t>(s[0]), 3});
      w.push_back(static_cast<uint32_t>(s[1]));
    }
    SpanBatch row = {static_cast<int>(p.size()), p.data(), w.data()};
    std::vector<WirePoint> po(p.size());
    std::vector<uint32_t> wo(p.size());
    int n = MergeRowSpans(&row, po.data(), wo.data());
    ASSERT_EQ(static_cast<int>(c.out.size()), n);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(c.out[i][0], po[i].x);
      EXPECT_EQ(c.out[i][1], static_cast<int>(wo[i]));
      EXPECT_EQ(3, po[i].y);
    }
  }
}

TEST(SpanGroups, SortByXOrdersLongRows) {
  std::mt19937 rng(5);
  std::vector<WirePoint> p;
  std::vector<uint32_t> w;
  for (int i = 0; i < 300; ++i) {
    int x = static_cast<int>(rng() % 1000);
    p.push_back({static_cast<int16_t>(x), 0});
    w.push_back(static_cast<uint32_t>(x + 1));  // keeps the pairing visible
  }
  SortSpansByX(p.data(), w.data(), 300);
  for (int i = 0; i < 300; ++i) {
    if (i) {
      EXPECT_LE(p[i - 1].x, p[i].x);
    }
    EXPECT_EQ(static_cast<uint32_t>(p[i].x + 1), w[i]);
  }
}

TEST(SpanGroups, CollectorsAreUsedOnlyWhereOverlapMatters) {
  struct Case {
    int alu, cap, style, points;
    bool collect;
  } cases[] = {
      {6, 1, 0, 2, false},   // xor, butt caps, two points: drawn directly
      {6, 2, 0, 2, true},    // round caps overlap the segment
      {6, 1, 0, 3, true},    // joins overlap
      {3, 2, 0, 5, false},   // copy never needs them
      {10, 3, 0, 2, false},  // solid projecting segment: one polygon
      {10, 3, 1, 2, true},   // projecting on-off dashes reach over each other
  };
  for (const Case& c : cases) {
    Framebuffer fb(4, 4);
    fb.gc()->alu = static_cast<uint8_t>(c.alu);
    fb.gc()->capStyle = c.cap;
    fb.gc()->lineStyle = c.style;
    SpanCollectorPair pair;
    EXPECT_EQ(c.collect, PrepareSpanCollectors(fb.gc(), &pair, c.points) != nullptr)
        << c.alu << " " << c.cap << " " << c.style << " " << c.points;
  }
}

TEST(SpanGroups, OneBatchIsDrawnUnmergedInOneCall) {
  Framebuffer fb(20, 20);
  fb.gc()->alu = 6;
  SpanCollectorPair pair;
  ASSERT_NE(nullptr, PrepareSpanCollectors(fb.gc(), &pair, 5));
  SpanBatch b = Batch({{2, 1, 3}, {2, 2, 3}});
  AddSpansToCollector(&pair.foreground, nullptr, &b);
  DrawSpanCollectors(fb.drawable(), fb.gc(), &pair);
  ASSERT_EQ(1, fb.Calls("FillSpans"));
  EXPECT_EQ(2, fb.calls[0].count);
  EXPECT_EQ(PixelBox(2, 1, 5, 3), fb.Touched());
}

// A merged group of more spans than one chunk holds: one FillSpans in the 32-bit configuration; one per
// chunk of 8005 spans in the 16-bit one, whose heap holds no single array of them. Each pixel once either way.
TEST(SpanGroups, LargeMergedGroupIsDrawnOncePerChunk) {
  constexpr int kRows = 12000, kBatchRows = 8000;
  Framebuffer fb(8, kRows);
  fb.gc()->alu = 6;
  SpanCollectorPair pair;
  ASSERT_NE(nullptr, PrepareSpanCollectors(fb.gc(), &pair, 10));
  for (int first : {0, kRows - kBatchRows}) {
    SpanBatch b = {kBatchRows, static_cast<WirePoint*>(Xalloc(sizeof(WirePoint) * kBatchRows)),
                   static_cast<uint32_t*>(Xalloc(sizeof(uint32_t) * kBatchRows))};
    ASSERT_TRUE(b.starts && b.widths);
    for (int r = 0; r < kBatchRows; ++r) {
      b.starts[r] = {static_cast<int16_t>(first ? 2 : 0), static_cast<int16_t>(first + r)};
      b.widths[r] = 4;
    }
    AddSpansToCollector(&pair.foreground, nullptr, &b);
  }
  DrawSpanCollectors(fb.drawable(), fb.gc(), &pair);
  EXPECT_EQ(fb.MostHits(), 1);
  EXPECT_EQ(fb.Touched().size(), 4u * 4000 + 6u * 4000 + 4u * 4000);
  if (IsSixteenBitBuild()) {
    ASSERT_EQ(2, fb.Calls("FillSpans"));
    EXPECT_EQ(8005, fb.calls[0].count);
    EXPECT_EQ(kRows - 8005, fb.calls[1].count);
  } else {
    ASSERT_EQ(1, fb.Calls("FillSpans"));
    EXPECT_EQ(kRows, fb.calls[0].count);
  }
}

// Random overlapping pieces drawn with xor through one collector: every covered pixel exactly once.
TEST(SpanGroups, OverlappingPiecesDrawEachPixelOnce) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    Framebuffer fb(40, 40);
    fb.gc()->alu = 6;
    SpanCollectorPair pair;
    ASSERT_NE(nullptr, PrepareSpanCollectors(fb.gc(), &pair, 10));
    std::set<std::pair<int, int>> want;
    int pieces = 1 + static_cast<int>(rng() % 30);
    for (int k = 0; k < pieces; ++k) {
      int y0 = static_cast<int>(rng() % 30), rows = 1 + static_cast<int>(rng() % 10);
      SpanBatch b = Batch({});
      Xdealloc(b.starts);
      Xdealloc(b.widths);
      b.count = rows;
      b.starts = static_cast<WirePoint*>(Xalloc(sizeof(WirePoint) * rows));
      b.widths = static_cast<uint32_t*>(Xalloc(sizeof(uint32_t) * rows));
      for (int r = 0; r < rows; ++r) {
        int x = static_cast<int>(rng() % 30), w = static_cast<int>(rng() % 10);
        b.starts[r] = {static_cast<int16_t>(x), static_cast<int16_t>(y0 + r)};
        b.widths[r] = static_cast<uint32_t>(w);
        for (int i = 0; i < w; ++i) want.insert({x + i, y0 + r});
      }
      AddSpansToCollector(&pair.foreground, nullptr, &b);
    }
    DrawSpanCollectors(fb.drawable(), fb.gc(), &pair);
    EXPECT_EQ(want, fb.Touched()) << seed;
    EXPECT_LE(fb.MostHits(), 1) << seed << fb.Picture();
    EXPECT_LE(fb.Calls("FillSpans"), 1);
  }
}

// A foreground piece drawn after background pieces takes their pixels, including on the one row where the
// two ranges only touch (the piece's last row is the background's first).
TEST(SpanGroups, LaterForegroundCutsBackgroundEvenWhereRangesTouch) {
  Framebuffer fb(20, 20);
  fb.gc()->alu = 6;
  fb.gc()->lineStyle = 2;
  fb.gc()->fgPixel = 0x0F;
  fb.gc()->bgPixel = 0xF0;
  SpanCollectorPair pair;
  ASSERT_NE(nullptr, PrepareSpanCollectors(fb.gc(), &pair, 5));
  SpanBatch back = Batch({{0, 5, 10}, {0, 6, 10}, {0, 7, 10}});
  AddSpansToCollector(&pair.background, &pair.foreground, &back);
  SpanBatch split = Batch({{2, 6, 3}});  // splits the background's middle row in two
  AddSpansToCollector(&pair.foreground, &pair.background, &split);
  SpanBatch touching = Batch({{4, 3, 4}, {4, 4, 4}, {4, 5, 4}});
  AddSpansToCollector(&pair.foreground, &pair.background, &touching);
  DrawSpanCollectors(fb.drawable(), fb.gc(), &pair);
  EXPECT_EQ(1, fb.MostHits()) << fb.Picture();
  EXPECT_EQ(0x0Fu, fb.Pixel(5, 5)) << "the later foreground piece wins on the shared row";
  EXPECT_EQ(0xF0u, fb.Pixel(1, 5));
  EXPECT_EQ(0x0Fu, fb.Pixel(3, 6));
  EXPECT_EQ(0xF0u, fb.Pixel(6, 6));
  EXPECT_EQ(0xF0u, fb.Pixel(9, 7));
  EXPECT_EQ(0x0Fu, fb.gc()->fgPixel) << "the foreground is restored after the background group";
}

}  // namespace
