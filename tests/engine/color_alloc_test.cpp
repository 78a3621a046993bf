// Colour allocation and freeing per visual class: reference counts, per-client ownership, plane masks,
// shared colours, and the arithmetic limits of cell and plane counts.
#include <gtest/gtest.h>

#include <vector>

#include "client.h"
#include "colormap.h"
#include "engine_fixture.h"
#include "fake_screen_procs.h"
#include "gc.h"
#include "resource.h"
#include "screen.h"

namespace {

// Depth-8 visuals of every class; the decomposed ones split 3-3-2 bits.
VisualRecord VisualOf(int cls) {
  // The indexed classes keep 256 entries and no masks. For the decomposed ones a pixel is red << 5
  // | green << 2 | blue, and colormapEntries is 8, the size of the largest primary: three bits
  // give 2^3 cells, blue's two bits only 4.
  VisualRecord v = {0x77, static_cast<uint16_t>(cls), 8, 256, 8, 0, 0, 0, 0, 0, 0};
  if (IsDecomposedClass(cls)) {
    v.redMask = 0xE0, v.offsetRed = 5;
    v.greenMask = 0x1C, v.offsetGreen = 2;
    v.blueMask = 0x03, v.offsetBlue = 0;
    v.colormapEntries = 8;
  }
  return v;
}

// Visuals are passed to NewColormap by address from inside a vector, so a test must reserve room
// before its first Make. Growing the vector later would move the records and leave those addresses
// dangling.
class ColorAllocTest : public EngineTest {
 public:
  // FakeScreen is shared between tests, so it is reset here to keep one test's recorded stores out
  // of the next.
  ColorAllocTest() { FakeScreen = FakeScreenRecord(); }
  // The id is the owner's idBase | n, so a test that makes several maps for one client has to give
  // each its own n. The result is null if creation failed without setting it.
  ColormapRecord* Make(FakeConnection* owner, int cls, int alloc = kAllocNone, uint32_t n = 1) {
    visuals.push_back(VisualOf(cls));
    ColormapRecord* c = nullptr;
    EXPECT_EQ(NewColormap(owner->client->idBase | n, OutputInfo.screens[0], &visuals.back(), &c, alloc,
                          owner->client->index),
              Success);
    return c;
  }
  // AllocateColor writes the colour it granted back through its pointers. Here those point at the
  // by-value parameters, so the caller gets only the pixel and can pass the same request again.
  int Alloc(ColormapRecord* c, FakeConnection* who, uint16_t r, uint16_t g, uint16_t b, uint32_t* pixel) {
    *pixel = 0;
    return AllocateColor(c, &r, &g, &b, pixel, who->client->index);
  }
  std::vector<VisualRecord> visuals = std::vector<VisualRecord>();
  ColorAllocTest(const ColorAllocTest&) = delete;
};

// The dynamic flag marks the classes whose cells have a reference count to check; for the others
// the test looks only at the client's pixel counts and the result codes.
struct ClassCase {
  int cls;
  bool dynamic;
};
const ClassCase kClasses[] = {{kStaticGray, false},  {kGrayScale, true},  {kStaticColor, false},
                              {kPseudoColor, true}, {kTrueColor, false}, {kDirectColor, true}};

TEST_F(ColorAllocTest, AllocColorPerClassSharesEqualColoursAndCountsThem) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    visuals.reserve(16);
    uint32_t n = 1;
    for (const ClassCase& k : kClasses) {
      ColormapRecord* c = Make(a, k.cls, kAllocNone, n++);
      ASSERT_NE(c, nullptr);
      uint32_t p1, p2;
      ASSERT_EQ(Alloc(c, a, 0x1234, 0x5678, 0x9ABC, &p1), Success) << k.cls;
      ASSERT_EQ(Alloc(c, a, 0x1234, 0x5678, 0x9ABC, &p2), Success) << k.cls;
      EXPECT_EQ(p1, p2) << k.cls;
      // An indexed map keeps its count in the red list alone, while a decomposed pixel stands for
      // one cell in each primary, so there the green count is checked instead.
      if (!IsDecomposedClass(k.cls)) {
        EXPECT_EQ(c->redPixelCounts[a->client->index], 2) << k.cls;
        if (k.dynamic) {
          EXPECT_EQ(c->red[p1].references, 2) << k.cls;
        }
      } else {
        EXPECT_EQ(c->greenPixelCounts[a->client->index], 2) << k.cls;
        // Takes the red cell index out of the pixel's top three bits; a pixel of 0x4A gives 0x40
        // >> 5 = 2.
        uint32_t red = (p1 & 0xE0) >> 5;
        if (k.dynamic) {
          EXPECT_EQ(c->red[red].references, 2) << k.cls;
        }
      }
      // Freeing once keeps a dynamic cell allocated; freeing twice frees it.
      ASSERT_EQ(FreeColorCells(c, a->client->index, 1, &p1, 0), Success) << k.cls;
      if (k.dynamic && !IsDecomposedClass(k.cls)) {
        EXPECT_EQ(c->red[p1].references, 1) << k.cls;
      }
      ASSERT_EQ(FreeColorCells(c, a->client->index, 1, &p1, 0), Success) << k.cls;
      if (k.dynamic && !IsDecomposedClass(k.cls)) {
        EXPECT_EQ(c->red[p1].references, 0) << k.cls;
      }
      // Two allocations allow two frees. The client no longer holds the pixel, so a third is
      // refused, in static classes as well.
      EXPECT_EQ(FreeColorCells(c, a->client->index, 1, &p1, 0), BadAccess) << k.cls;
    }
  });
}

TEST_F(ColorAllocTest, StaticMapsAnswerTheNearestCellsExactColour) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    visuals.reserve(4);
    ColormapRecord* gray = Make(a, kStaticGray, kAllocNone, 1);
    // The greys of this map are 257 apart. Any average of these three values lies between 900 and
    // 1100, nearer to 1028 than to 771 or 1285, so cell 4 wins however the primaries are weighted.
    uint16_t r = 1000, g = 1100, b = 900;
    uint32_t pixel = 0;
    ASSERT_EQ(AllocateColor(gray, &r, &g, &b, &pixel, a->client->index), Success);
    EXPECT_EQ(pixel, 4u);  // 4 x 257 = 1028 is the nearest grey
    EXPECT_EQ(r, 1028);
    EXPECT_EQ(g, 1028);
    EXPECT_EQ(b, 1028);
    ColormapRecord* trueColor = Make(a, kTrueColor, kAllocNone, 2);
    r = 65535, g = 0, b = 30000;
    ASSERT_EQ(AllocateColor(trueColor, &r, &g, &b, &pixel, a->client->index), Success);
    // Blue has only the levels 0, 21845, 43690 and 65535. 30000 is 8155 from the second and 13690
    // from the third, so it takes level 1, and the pixel is 224 + 1 = 225.
    EXPECT_EQ(pixel, (7u << 5) | (0u << 2) | 1u);
    EXPECT_EQ(r, 65535);
    EXPECT_EQ(b, 21845);
    // Static maps are not writable and have no cells to hand out.
    uint32_t cells[1], masks[1];
    EXPECT_EQ(AllocateColorCells(a->client->index, gray, 1, 0, 0, cells, masks), BadAlloc);
    ColorItem item = {0, 1, 2, 3, kDoRed, 0};
    EXPECT_EQ(StoreColorValues(gray, 1, &item), BadAccess);
  });
}

TEST_F(ColorAllocTest, FullMapsAndFullCountsAnswerBadAlloc) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    visuals.reserve(4);
    ColormapRecord* c = Make(a, kPseudoColor);
    uint32_t pixel;
    ASSERT_EQ(Alloc(c, a, 1, 2, 3, &pixel), Success);
    // A cell's reference count stops at its 16-bit limit.
    c->red[pixel].references = INT16_MAX;
    // The same colour would normally share the cell, but one more reference would overflow the
    // count. The request fails and the count stays where it was.
    EXPECT_EQ(Alloc(c, a, 1, 2, 3, &pixel), BadAlloc);
    EXPECT_EQ(c->red[pixel].references, INT16_MAX);
    // One of the 256 cells is already taken, so 255 private ones fill the map. After that a new
    // colour has neither an equal cell to share nor a free one to take.
    std::vector<uint32_t> cells(255);
    uint32_t mask;
    ASSERT_EQ(AllocateColorCells(a->client->index, c, 255, 0, 0, cells.data(), &mask), Success);
    EXPECT_EQ(c->freeRed, 0);
    EXPECT_EQ(Alloc(c, a, 9, 9, 9, &pixel), BadAlloc);
  });
}

TEST_F(ColorAllocTest, AllocColorCellsTakesLowestCellsAndContiguousPlanes) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    visuals.reserve(4);
    ColormapRecord* c = Make(a, kPseudoColor);
    int me = a->client->index;
    uint32_t pixels[4], masks[8];
    uint32_t taken;
    ASSERT_EQ(Alloc(c, a, 5, 5, 5, &taken), Success);  // cell 0
    ASSERT_EQ(AllocateColorCells(me, c, 3, 0, 0, pixels, masks), Success);
    EXPECT_EQ(std::vector<uint32_t>(pixels, pixels + 3), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(c->red[2].references, kCellPrivate);
    ASSERT_EQ(FreeColorCells(c, me, 3, pixels, 0), Success);
    ASSERT_EQ(FreeColorCells(c, me, 1, &taken, 0), Success);
    // Everything has been freed, so the search starts again at cell 0. One colour with two planes
    // needs 1 x 2^2 = 4 cells, leaving 256 - 4 = 252.
    ASSERT_EQ(AllocateColorCells(me, c, 1, 2, 1, pixels, masks), Success);
    EXPECT_EQ(pixels[0], 0u);
    EXPECT_EQ(masks[0], 0x1u);
    EXPECT_EQ(masks[1], 0x2u);
    EXPECT_EQ(c->freeRed, 252);
    // As many planes as the depth: the one mask of all planes, and no shift past it.
    ColormapRecord* d = Make(a, kPseudoColor, kAllocNone, 2);
    ASSERT_EQ(AllocateColorCells(me, d, 1, 8, 0, pixels, masks), Success);
    EXPECT_EQ(masks[7], 0x80u);
    EXPECT_EQ(d->freeRed, 0);
    ColormapRecord* e = Make(a, kPseudoColor, kAllocNone, 3);
    // 2 x 2^8 = 512 cells cannot fit into 256, and the next request asks for nine planes at a
    // depth of 8.
    EXPECT_EQ(AllocateColorCells(me, e, 2, 8, 0, pixels, masks), BadAlloc);
    EXPECT_EQ(AllocateColorCells(me, e, 1, 9, 0, pixels, masks), BadAlloc);
    // c x 2^p beyond 32 bits is refused, not wrapped.
    EXPECT_EQ(AllocateColorCells(me, e, 65535, 31, 0, pixels, masks), BadAlloc);
    // 2 x 2^31 is exactly 2^32, which would wrap to 0 in 32 bits and look like a request for no
    // cells. The free count below confirms that none of the refused calls took anything.
    EXPECT_EQ(AllocateColorCells(me, e, 2, 31, 0, pixels, masks), BadAlloc);
    EXPECT_EQ(e->freeRed, 256);
  });
}

TEST_F(ColorAllocTest, NonContiguousPlanesWhenNoRunIsFree) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    visuals.reserve(2);
    ColormapRecord* c = Make(a, kPseudoColor);
    int me = a->client->index;
    // Only 0, 1, 4 and 5 are free: no run of two planes fits, planes 0x1 and 0x4 do.
    for (uint32_t i = 0; i < 256; ++i) c->red[i].references = kCellPrivate;
    for (uint32_t i : {0u, 1u, 4u, 5u}) c->red[i].references = kCellFree;
    // The loops above write the cells directly, so the free count has to be set to match by hand.
    c->freeRed = 4;
    uint32_t pixels[1], masks[2];
    EXPECT_EQ(AllocateColorCells(me, c, 1, 2, 1, pixels, masks), BadAlloc);
    // Without the contiguous flag the masks need not be neighbours: pixel 0 combined with 0x1 and
    // 0x4 reaches cells 0, 1, 4 and 5, exactly the free ones.
    ASSERT_EQ(AllocateColorCells(me, c, 1, 2, 0, pixels, masks), Success);
    EXPECT_EQ(pixels[0], 0u);
    EXPECT_EQ(masks[0], 0x1u);
    EXPECT_EQ(masks[1], 0x4u);
    EXPECT_EQ(c->freeRed, 0);
  });
}

TEST_F(ColorAllocTest, DecomposedCellsCombineOneBitOfEachPrimaryPerMask) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    visuals.reserve(2);
    ColormapRecord* c = Make(a, kDirectColor);
    uint32_t pixels[2], masks[1];
    // Two colours with one plane take 2 x 2^1 = 4 cells of each primary. That uses up blue, while
    // red and green still have 4 of their 8 left.
    ASSERT_EQ(AllocateColorCells(a->client->index, c, 2, 1, 1, pixels, masks), Success);
    EXPECT_EQ(masks[0], (1u << 5) | (1u << 2) | 1u);
    EXPECT_EQ(pixels[0], 0u);
    EXPECT_EQ(pixels[1], (2u << 5) | (2u << 2) | 2u);
    EXPECT_EQ(c->freeBlue, 0);
    // The blue primary has four cells: no more room.
    EXPECT_EQ(AllocateColorCells(a->client->index, c, 1, 0, 0, pixels, masks), BadAlloc);
    // The pixel is 0x4A | 0x25 = 0x6F, which selects cell 3 in each of the three primaries.
    ColorItem item = {pixels[1] | masks[0], 100, 200, 300, kDoRed | kDoGreen | kDoBlue, 0};
    ASSERT_EQ(StoreColorValues(c, 1, &item), Success);
    RgbColor out;
    uint32_t query = pixels[1] | masks[0];
    ASSERT_EQ(QueryColorValues(c, 1, &query, &out), Success);
    EXPECT_EQ(out.red, 100);
    EXPECT_EQ(out.blue, 300);
    // The visual's masks cover only 0xFF, so this bit belongs to no primary. The call fails and
    // leaves the offending pixel in GCErrorValue.
    query = 0x100;
    EXPECT_EQ(QueryColorValues(c, 1, &query, &out), BadValue);
    EXPECT_EQ(GCErrorValue, 0x100u);
  });
}

TEST_F(ColorAllocTest, AllocColorPlanesSharesEachPrimarysColour) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    visuals.reserve(2);
    ColormapRecord* c = Make(a, kPseudoColor);
    uint32_t pixels[1], r, g, b;
    // One colour with two red planes, no green and one blue takes 2^3 = 8 cells. The contiguous
    // flag puts red in bits 0 and 1 and blue in bit 2.
    ASSERT_EQ(AllocateColorPlanes(a->client->index, c, 1, 2, 0, 1, 1, pixels, &r, &g, &b), Success);
    EXPECT_EQ(r, 0x3u);
    EXPECT_EQ(g, 0u);
    EXPECT_EQ(b, 0x4u);
    const ColormapEntry& base = c->red[pixels[0]];
    ASSERT_TRUE(base.isShared);
    // A primary's value is shared by the cells that differ only in the other primaries' planes:
    // all 8 for green, 2 for each red and 4 for each blue.
    EXPECT_EQ(base.color.shared.green->references, 8u);  // 2^(2+1)
    EXPECT_EQ(base.color.shared.red->references, 2u);
    EXPECT_EQ(base.color.shared.blue->references, 4u);
    // Storing red into one cell shows in the cell that differs only in blue.
    FakeScreen.stores.clear();
    ColorItem item = {pixels[0] | 0x1, 4000, 0, 0, kDoRed, 0};
    ASSERT_EQ(StoreColorValues(c, 1, &item), Success);
    RgbColor out;
    uint32_t other = pixels[0] | 0x1 | 0x4;
    ASSERT_EQ(QueryColorValues(c, 1, &other, &out), Success);
    EXPECT_EQ(out.red, 4000);
    // Both cells showing this red, with and without the blue bit, have to be sent to the screen,
    // hence two stores for one item. The list was cleared first so that only these are counted.
    EXPECT_EQ(FakeScreen.stores.size(), 2u);
    // Freeing every cell gives the shared colours back.
    ASSERT_EQ(FreeColorCells(c, a->client->index, 1, pixels, r | b), Success);
    EXPECT_EQ(c->freeRed, 256);
  });
}

TEST_F(ColorAllocTest, FreeColorsFreesTheValidPartBeforeABadMask) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    visuals.reserve(2);
    ColormapRecord* c = Make(a, kPseudoColor);
    uint32_t pixels[1], masks[1];
    ASSERT_EQ(AllocateColorCells(a->client->index, c, 1, 1, 1, pixels, masks), Success);
    // Combining the two mask bits gives 0, 1, 0x100 and 0x101. The first two are valid and are
    // freed although the call reports BadValue; the error value is the last bad pixel, 0x101.
    EXPECT_EQ(FreeColorCells(c, a->client->index, 1, pixels, masks[0] | 0x100), BadValue);
    EXPECT_EQ(GCErrorValue, pixels[0] | masks[0] | 0x100);
    EXPECT_EQ(c->freeRed, 256);
    uint32_t wild = 300;
    EXPECT_EQ(FreeColorCells(c, a->client->index, 1, &wild, 0), BadValue);
    EXPECT_EQ(GCErrorValue, 300u);
  });
}

TEST_F(ColorAllocTest, AnotherClientsCellsGoWithThatClient) {
  RunScenario([&] {
    FakeConnection* owner = ConnectAndSetUp();
    FakeConnection* guest = ConnectAndSetUp();
    visuals.reserve(2);
    ColormapRecord* c = Make(owner, kPseudoColor);
    uint32_t mine, theirs;
    ASSERT_EQ(Alloc(c, owner, 1, 1, 1, &mine), Success);
    ASSERT_EQ(Alloc(c, guest, 2, 2, 2, &theirs), Success);
    uint32_t cells[2], masks[1];
    ASSERT_EQ(AllocateColorCells(guest->client->index, c, 2, 0, 0, cells, masks), Success);
    // The owner's cell, the guest's shared one and the guest's two private ones leave 256 - 4 =
    // 252.
    EXPECT_EQ(c->freeRed, 252);
    // The guest may not free the owner's pixel.
    EXPECT_EQ(FreeColorCells(c, guest->client->index, 1, &mine, 0), BadAccess);
    // Disconnecting gives back the guest's three cells, shared and private alike. The map belongs
    // to the owner and stays, with the owner's own cell still counted once.
    DisconnectClient(guest->client);
    EXPECT_EQ(c->freeRed, 255);
    EXPECT_EQ(c->red[theirs].references, 0);
    EXPECT_EQ(c->red[mine].references, 1);
  });
}

}  // namespace
