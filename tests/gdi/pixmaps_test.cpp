// Pixmaps as real GDI bitmaps: the reuse list, swapping out to the heap and back, destruction, and the
// test whether a tile repeats every 8 pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "dc_record.h"
#include "gdi_fixture.h"
#include "images.h"
#include "pixmaps.h"
#include "resource_cache.h"
#include "screen.h"

namespace {

// Checks the life of a pixmap on real GDI bitmaps, from creation through reuse, swap-out and
// selection to the tile-period answer. The fixture builds a new screen for each test, and Bits,
// Fill and Noise carry Z-format bytes in and out so that contents can be compared around a step.
// PixmapNodeOf leads from the record to its cache node, whose type, handle and use count show the
// state a pixmap is in. The counters sit in the global ResourceCache, so tests compare them with
// values read earlier and not with fixed totals.
uint32_t Pattern(int i) { return (static_cast<uint32_t>(i) * 2654435761u) & 0xffffff; }

class Pixmaps : public ::testing::Test {
 protected:
  PlatformSpy spy;
  std::unique_ptr<TestScreen> screen;
  ScreenRecord* s = nullptr;

  void SetUp() override {
    screen = std::make_unique<TestScreen>(1);
    s = screen->screen();
    ASSERT_NE(s, nullptr);
  }

  std::vector<uint8_t> Bits(PixmapRecord* p, int format = kZPixmap) {
    int w = p->drawable.width, h = p->drawable.height, d = p->drawable.depth;
    std::vector<uint8_t> out(PaddedScanlineBytes(w, d) * h * (format == kZPixmap ? 1 : d));
    sysGetPixmapBits(p, w, h, d, format, 0xffffffff, out.data());
    return out;
  }
  void Fill(PixmapRecord* p, const std::vector<uint8_t>& z) {
    SetPixmapBits(p, p->drawable.width, p->drawable.height, p->drawable.depth, kZPixmap, z.data());
  }
  std::vector<uint8_t> Noise(PixmapRecord* p, int seed) {
    std::vector<uint8_t> z(PaddedScanlineBytes(p->drawable.width, p->drawable.depth) * p->drawable.height);
    // The low byte of Pattern(n) is n * 177 mod 256, so seed 1 starts with 0xb1, 0x62; the factor
    // is odd, so no byte value repeats within 256 bytes.
    for (size_t i = 0; i < z.size(); ++i) z[i] = static_cast<uint8_t>(Pattern(static_cast<int>(i) + seed));
    // What reads back, pad bytes included, is the picture to keep.
    Fill(p, z);
    return Bits(p);
  }
};

TEST_F(Pixmaps, FreedPixmapIsReusedClearedForTheNextClient) {
  PixmapRecord* first = s->CreatePixmap(s, 24, 10, s->rootDepth);
  ASSERT_NE(first, nullptr);
  std::vector<uint32_t> secret(240);
  // Each byte of a pixel gets its lowest bit set, so no leftover pixel can pass for a cleared one.
  for (int i = 0; i < 240; ++i) secret[i] = Pattern(i) | 0x010101;
  WritePixmap(first, secret);
  int reused = ResourceCache.types[kCacheTempPixmap].hits;
  EXPECT_EQ(s->DestroyPixmap(first), 1);
  EXPECT_EQ(PixmapNodeOf(first)->node.type, kCacheTempPixmap);
  PixmapRecord* second = s->CreatePixmap(s, 24, 10, s->rootDepth);
  EXPECT_EQ(second, first);
  EXPECT_EQ(ResourceCache.types[kCacheTempPixmap].hits, reused + 1);
  EXPECT_EQ(PixmapNodeOf(second)->node.type, kCachePixmap);
  EXPECT_EQ(ReadPixmap(second), std::vector<uint32_t>(240, 0));
  s->DestroyPixmap(second);
}

TEST_F(Pixmaps, ScratchReuseTakesOnlyEqualOrUpTo256Larger) {
  PixmapRecord* big = CreateCachedPixmap(s, 100, 50, 1, kCachedExactSize);
  ASSERT_NE(big, nullptr);
  sysDestroyPixmap(big);
  EXPECT_EQ(CreateCachedPixmap(s, 101, 50, 1, kCachedUpTo256Larger) == big, false);
  // The free 100x50 bitmap is 40 wider and 49 taller than asked, which this mode accepts; being
  // one column too narrow, as for the request of 101, rules it out.
  PixmapRecord* taken = CreateCachedPixmap(s, 60, 1, 1, kCachedUpTo256Larger);
  EXPECT_EQ(taken, big);
  sysDestroyPixmap(taken);
  // The size matches exactly and big is free again, so only the depth can keep it from being
  // handed out.
  PixmapRecord* other = CreateCachedPixmap(s, 100, 50, s->rootDepth, kCachedExactSize);
  EXPECT_NE(other, big);  // another depth
  sysDestroyPixmap(other);
  EXPECT_EQ(CreateCachedPixmap(s, 3, 3, 7, kCachedExactSize), nullptr);
}

// Freed pixmaps stay as temporary pixmaps for reuse: after a churn of thousands of sizes the cache holds
// at most its budget (the trim takes it back to nine tenths), gone clients' bitmaps are not kept beyond it,
// and a purge gives every one of them back.
TEST_F(Pixmaps, AChurnStaysWithinTheBudgetAndAPurgeGivesEverythingBack) {
  int32_t before = ResourceCache.total;
  int itemsBefore = ResourceCache.types[kCacheTempPixmap].items;
  int32_t highest = 0;
  for (int i = 0; i < 3000; ++i) {
    // Widths run from 8 to 707 and heights from 4 to 16; 700 and 13 share no factor, so a size
    // pair would recur only after 9100 rounds and each of the 3000 is new.
    PixmapRecord* p = s->CreatePixmap(s, 8 + i % 700, 4 + i % 13, i % 3 ? s->rootDepth : 1);
    ASSERT_NE(p, nullptr) << i;
    s->DestroyPixmap(p);
    highest = std::max(highest, ResourceCache.total);
  }
  EXPECT_LE(highest, ResourceCache.budget + kPixmapCost);
  EXPECT_GT(ResourceCache.types[kCacheTempPixmap].items, itemsBefore) << "freed pixmaps are kept for reuse";
  PurgeResourceCache();
  EXPECT_EQ(itemsBefore, ResourceCache.types[kCacheTempPixmap].items);
  EXPECT_LE(ResourceCache.total, before);
}

TEST_F(Pixmaps, DestroyDropsOneReferenceAtATime) {
  PixmapRecord* p = s->CreatePixmap(s, 8, 8, 1);
  // Creation gave one reference; with this second one, the first destroy only counts down and the
  // next one frees.
  ++p->references;
  s->DestroyPixmap(p);
  EXPECT_EQ(PixmapNodeOf(p)->node.type, kCachePixmap);
  s->DestroyPixmap(p);
  EXPECT_EQ(PixmapNodeOf(p)->node.type, kCacheTempPixmap);
}

TEST_F(Pixmaps, SwapSizeFollowsTheBitmapsRealBitsPerPixel) {
  PixmapRecord* p = s->CreatePixmap(s, 64, 64, 1);
  EXPECT_EQ(PixmapNodeOf(p)->swapSize, 2u * 4 * 1 * 64);
  EXPECT_EQ(PixmapNodeOf(p)->node.useCount, 1);
  PixmapRecord* deep = s->CreatePixmap(s, 20, 20, s->rootDepth);
  BITMAP info;
  GetObjectA(PixmapNodeOf(deep)->node.handle, sizeof info, &info);
  EXPECT_EQ(PixmapNodeOf(deep)->bitmapBits, info.bmBitsPixel);
  // 20 pixels round up to 2 words per bit of depth; at 32 bits per pixel that is 128 bytes a row
  // and 2560 in total.
  EXPECT_EQ(PixmapNodeOf(deep)->swapSize, 2u * 2 * info.bmBitsPixel * 20);
  // 32767 bytes or more: never swapped, so always held.
  PixmapRecord* huge = s->CreatePixmap(s, 1024, 256, 1);
  // 1024 pixels take 128 bytes a row, and 256 rows make 32768, just past the limit.
  EXPECT_EQ(PixmapNodeOf(huge)->swapSize, 0u);
  EXPECT_EQ(PixmapNodeOf(huge)->node.useCount, 101);
  s->DestroyPixmap(p);
  s->DestroyPixmap(deep);
  s->DestroyPixmap(huge);
}

TEST_F(Pixmaps, SwappedOutAndBackWithoutLosingAPixel) {
  for (int depth : {1, static_cast<int>(s->rootDepth)}) {
    // 17 and 33 lie one pixel past a 16-bit word boundary, where a wrong row size would lose the
    // last column.
    for (int width : {1, 17, 33}) {
      PixmapRecord* p = s->CreatePixmap(s, width, 9, depth);
      ASSERT_NE(p, nullptr);
      std::vector<uint8_t> before = Noise(p, width * depth);
      PixmapNode* node = PixmapNodeOf(p);
      ASSERT_LT(node->node.useCount, kSelectedUse);
      int32_t total = ResourceCache.total;
      ASSERT_TRUE(SwapOutPixmap(&node->node));
      EXPECT_EQ(node->node.handle, nullptr);
      EXPECT_NE(node->swapBuffer, nullptr);
      EXPECT_EQ(ResourceCache.total, total - kPixmapCost);
      // Reading the bits brings the bitmap back.
      EXPECT_EQ(Bits(p), before) << "depth " << depth << " width " << width;
      EXPECT_NE(node->node.handle, nullptr);
      EXPECT_EQ(node->swapBuffer, nullptr);
      // Swapped out a second time so that selection, not a read, has to restore the bitmap.
      ASSERT_TRUE(SwapOutPixmap(&node->node));
      sysSelectPixmap(SharedMemoryDc, p);
      EXPECT_EQ(SharedMemoryDc->pixmap, p);
      sysSelectPixmap(SharedMemoryDc, nullptr);
      EXPECT_EQ(Bits(p), before);
      s->DestroyPixmap(p);
    }
  }
}

TEST_F(Pixmaps, DestroyingASwappedOutPixmapFreesIt) {
  PixmapRecord* p = s->CreatePixmap(s, 10, 10, 1);
  ASSERT_TRUE(SwapOutPixmap(&PixmapNodeOf(p)->node));
  int items = ResourceCache.types[kCachePixmap].items;
  s->DestroyPixmap(p);
  EXPECT_EQ(ResourceCache.types[kCachePixmap].items, items - 1);
  ResourceCacheNode* head = &ResourceCache.PixmapReuseList;
  // p is compared by address only, as its memory may be gone; the list is a ring, so an empty one
  // ends at once at head.
  for (ResourceCacheNode* n = head->next; n != head; n = n->next) EXPECT_NE(PixmapOfNode(n), p);
}

TEST_F(Pixmaps, SelectingTheSelectedPixmapChangesNoCount) {
  PixmapRecord* p = s->CreatePixmap(s, 10, 10, 1);
  sysSelectPixmap(SharedMemoryDc, p);
  int32_t uses = PixmapNodeOf(p)->node.useCount;
  EXPECT_EQ(sysSelectPixmap(SharedMemoryDc, p), p);
  EXPECT_EQ(PixmapNodeOf(p)->node.useCount, uses);
  EXPECT_EQ(sysSelectPixmap(SharedMemoryDc, nullptr), p);
  EXPECT_EQ(PixmapNodeOf(p)->node.useCount, uses - kSelectedUse);
  s->DestroyPixmap(p);
}

TEST_F(Pixmaps, TilesRepeatingEvery8Pixels) {
  struct Case {
    int w, h, depth;
    std::function<uint32_t(int, int)> pixel;
    int expected;
  };
  auto quarters = [](int x, int y) { return static_cast<uint32_t>((x % 8) * 3 + (y % 8)); };
  // The lone pixel at (12, 3) differs from its partner 8 to the left, (4, 3).
  auto uneven = [](int x, int y) { return static_cast<uint32_t>(x == 12 && y == 3); };
  auto flat = [](int, int) { return 1u; };
  auto diagonal = [](int x, int y) { return static_cast<uint32_t>(x == y); };
  int screenDepth = s->rootDepth;
  // The tiles with sides of 1, 2, 4 or 8 pass even with a diagonal, since those sides divide 8.
  // The other sizes pass only at depth 1 and with repeating content: a flat 3x3 does, a diagonal
  // one does not, and a flat one 33 wide is refused for its size.
  const Case cases[] = {
      {1, 1, 1, diagonal, 1},       {2, 4, screenDepth, diagonal, 1}, {8, 8, 1, diagonal, 1},
      {33, 1, 1, flat, 0},          {16, 16, screenDepth, quarters, 0}, {16, 16, 1, quarters, 1},
      {16, 16, 1, uneven, 0},       {3, 3, 1, flat, 1},               {3, 3, 1, diagonal, 0},
      {9, 9, screenDepth, flat, 0}, {12, 4, 1, flat, 1},
  };
  for (const Case& c : cases) {
    PixmapRecord* p = s->CreatePixmap(s, c.w, c.h, c.depth);
    std::vector<uint8_t> z(PaddedScanlineBytes(c.w, c.depth) * c.h);
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        uint32_t v = c.pixel(x, y);
        uint8_t* row = z.data() + PaddedScanlineBytes(c.w, c.depth) * y;
        if (c.depth == 1) {
          // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
          if (v & 1) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        } else {
          row[3 * x + 2] = static_cast<uint8_t>(v);
        }
      }
    }
    Fill(p, z);
    EXPECT_EQ(sysTileIs8x8(p), c.expected) << c.w << "x" << c.h << " depth " << c.depth;
    EXPECT_EQ(PixmapNodeOf(p)->periodState, c.expected);
    ForgetTileState(&PixmapNodeOf(p)->node);
    // 2 means that no answer is kept, as distinct from the answers 0 and 1.
    EXPECT_EQ(PixmapNodeOf(p)->periodState, 2);
    s->DestroyPixmap(p);
  }
}

}  // namespace
