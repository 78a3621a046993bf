// Graphics contexts through the dispatcher: defaults, every component's errors, CopyGC, dashes, clip
// rectangles, scratch GCs, the default stipple and tile, and revalidation by serial number.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "fake_screen_procs.h"
#include "font_record.h"
#include "font_system.h"
#include "gc.h"
#include "heap.h"
#include "resource.h"
#include "screen.h"
#include "window.h"

namespace {

// The top byte is cast before its shift because a value of 0x80 or more would reach the sign bit
// of an int; the lower three bytes fit.
uint32_t At32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

class GCRequestsTest : public EngineTest {
 public:
  // FakeScreen is a global that outlives each test, so its counts and hooks, such as bestSize, are
  // cleared here. This runs before the test body, so whatever the body sets stays in force.
  GCRequestsTest() { FakeScreen = FakeScreenRecord(); }

  // Clears the client's earlier output first, so the answer holds what this one request produced.
  std::vector<uint8_t> Exchange(FakeConnection* c, const std::vector<uint8_t>& request) {
    c->output.clear();
    Send(c, request);
    Serve(c);
    return c->output;
  }
  // {error code, error value}, or {0, 0} when nothing came back.
  static std::pair<int, uint32_t> ErrorOf(const std::vector<uint8_t>& out) {
    // A reply, whose first byte is 1, also gives {0, 0}; a first member of 0 therefore means that
    // no error came back.
    if (out.size() < 32 || out[0] != 0) return {0, 0};
    return {out[1], At32(out, 4)};
  }
  // Takes one value for each bit set in the mask, in order from the lowest bit up. With
  // kGCForeground | kGCFillStyle, {5, 1} means foreground 5 and fill style 1. The drawable settles
  // the depth of the new GC.
  static std::vector<uint8_t> CreateGC(XID id, XID drawable, uint32_t mask, const std::vector<uint32_t>& values) {
    RequestBuilder b(55, 0, false);
    b.Card32(id).Card32(drawable).Card32(mask);
    for (uint32_t v : values) b.Card32(v);
    return b.Build();
  }
  static std::vector<uint8_t> ChangeGC(XID id, uint32_t mask, const std::vector<uint32_t>& values) {
    RequestBuilder b(56, 0, false);
    b.Card32(id).Card32(mask);
    for (uint32_t v : values) b.Card32(v);
    return b.Build();
  }
  // The count is sent in 16 bits, so a list of up to 65535 dashes is described truthfully.
  static std::vector<uint8_t> SetDashes(XID id, uint16_t offset, const std::vector<uint8_t>& dashes) {
    RequestBuilder b(58, 0, false);
    b.Card32(id).Card16(offset).Card16(static_cast<uint16_t>(dashes.size()));
    for (uint8_t d : dashes) b.Card8(d);
    return b.Build();
  }
  // The ordering travels in the header's data byte and is not checked here, so a test can send an
  // illegal one such as 4. Both clip origins are 0.
  static std::vector<uint8_t> SetClip(XID id, int ordering, const std::vector<WireRectangle>& rects) {
    RequestBuilder b(59, static_cast<uint8_t>(ordering), false);
    b.Card32(id).Card16(0).Card16(0);
    for (const WireRectangle& r : rects)
      b.Card16(static_cast<uint16_t>(r.x)).Card16(static_cast<uint16_t>(r.y)).Card16(r.width).Card16(r.height);
    return b.Build();
  }
  // Returns the engine's own record, not a copy, so a test reads the state that the last request
  // left. It is null when no GC has that id.
  static GCRecord* GC(XID id) { return static_cast<GCRecord*>(LookupResourceByType(id, kResourceGC)); }
  static XID Root() { return RootWindowTable[0]->drawable.id; }
  // A depth-1 pixmap entered as the client's resource.
  static PixmapRecord* Bitmap(XID id, int width, int height) {
    // Calls the screen's procedure directly instead of sending a CreatePixmap request, so the id
    // has to be set by hand. The resource table then holds the pixmap's first reference and
    // releases it with the client's other resources.
    ScreenRecord* s = OutputInfo.screens[0];
    PixmapRecord* p = s->CreatePixmap(s, width, height, 1);
    p->drawable.id = id;
    EXPECT_TRUE(AddResource(id, kResourcePixmap, p));
    return p;
  }
};

TEST_F(GCRequestsTest, NewGCHasTheProtocolDefaults) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    XID id = a->client->idBase | 1;
    ASSERT_EQ(ErrorOf(Exchange(a, CreateGC(id, Root(), 0, {}))).first, 0);
    GCRecord* gc = GC(id);
    ASSERT_NE(gc, nullptr);
    EXPECT_EQ(gc->alu, 3);
    EXPECT_EQ(gc->planemask, 0xFFFFFFFFu);
    EXPECT_EQ(gc->fgPixel, 0u);
    EXPECT_EQ(gc->bgPixel, 1u);
    EXPECT_EQ(gc->lineWidth, 0);
    EXPECT_EQ(gc->lineStyle, 0u);
    EXPECT_EQ(gc->capStyle, 1u);
    EXPECT_EQ(gc->joinStyle, 0u);
    EXPECT_EQ(gc->fillStyle, 0u);
    EXPECT_EQ(gc->fillRule, 0u);
    EXPECT_EQ(gc->arcMode, 1u);
    EXPECT_EQ(gc->subWindowMode, 0u);
    EXPECT_EQ(gc->graphicsExposures, 1u);
    // tileIsPixel tells which member of tile is in use; a new GC has a plain pixel and no tile
    // pixmap.
    EXPECT_TRUE(gc->tileIsPixel);
    EXPECT_EQ(gc->tile.pixel, 0u);
    EXPECT_EQ(gc->stipple, OutputInfo.screens[0]->defaultStipple);
    EXPECT_EQ(gc->font, DefaultTextFont);
    // The protocol's single default dash of 4 is stored as the pair {4, 4}, an even list of one
    // dash and one gap.
    ASSERT_EQ(gc->numInDashList, 2u);
    EXPECT_EQ(gc->dash[0], 4);
    EXPECT_EQ(gc->dash[1], 4);
    // All 23 component bits are set, so the first validation treats everything as changed.
    EXPECT_EQ(gc->stateChanges, 0x7FFFFFu);
    EXPECT_TRUE(gc->serialNumber & kGCChangedSerialBit);
    EXPECT_EQ(gc->depth, 8);
  });
}

// One component set to one bad value. The numeric cases mostly use the first value past the legal
// range, such as 16 for a function from 0 to 15; the resource cases use an id that names nothing.
struct BadComponent {
  const char* name;
  uint32_t mask;
  uint32_t value;
  int error;
  bool valueIsTheValue;  // the error value is the value given
};

TEST_F(GCRequestsTest, EveryComponentRejectsItsBadValues) {
  const BadComponent cases[] = {
      {"function", kGCFunction, 16, BadValue, true},       {"line style", kGCLineStyle, 3, BadValue, true},
      {"cap style", kGCCapStyle, 4, BadValue, true},       {"join style", kGCJoinStyle, 3, BadValue, true},
      {"fill style", kGCFillStyle, 4, BadValue, true},     {"fill rule", kGCFillRule, 2, BadValue, true},
      {"tile", kGCTile, 0x1234, BadPixmap, true},          {"stipple", kGCStipple, 0x1234, BadPixmap, true},
      {"font", kGCFont, 0x1234, BadFont, true},            {"subwindow", kGCSubwindowMode, 2, BadValue, true},
      {"exposures", kGCGraphicsExposures, 2, BadValue, true}, {"clip mask", kGCClipMask, 0x1234, BadPixmap, true},
      {"dashes", kGCDashList, 0, BadValue, true},          {"arc mode", kGCArcMode, 2, BadValue, true},
      {"unknown bit", 0x800000, 1, BadValue, false},
  };
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    XID id = a->client->idBase | 1;
    ASSERT_EQ(ErrorOf(Exchange(a, CreateGC(id, Root(), 0, {}))).first, 0);
    for (const BadComponent& c : cases) {
      auto [error, value] = ErrorOf(Exchange(a, ChangeGC(id, c.mask, {c.value})));
      EXPECT_EQ(error, c.error) << c.name;
      // For the unknown bit the error carries the mask, 0x800000, and not the value 1 that was
      // sent with it.
      EXPECT_EQ(value, c.valueIsTheValue ? c.value : c.mask) << c.name;
      // CreateGC answers the same and leaves no GC behind.
      XID other = a->client->idBase | 2;
      EXPECT_EQ(ErrorOf(Exchange(a, CreateGC(other, Root(), c.mask, {c.value}))).first, c.error) << c.name;
      EXPECT_EQ(GC(other), nullptr) << c.name;
    }
    // A tile or stipple of the wrong depth is BadMatch; the right ones are taken with a reference.
    PixmapRecord* bitmap = Bitmap(a->client->idBase | 9, 8, 8);
    // The GC has the root's depth, 8, and a tile must match it; a stipple must have depth 1, so
    // the same bitmap is refused as one and taken as the other.
    EXPECT_EQ(ErrorOf(Exchange(a, ChangeGC(id, kGCTile, {bitmap->drawable.id}))).first, BadMatch);
    EXPECT_EQ(ErrorOf(Exchange(a, ChangeGC(id, kGCStipple, {bitmap->drawable.id}))).first, 0);
    EXPECT_EQ(GC(id)->stipple, bitmap);
    // One reference belongs to the resource table and one to the GC.
    EXPECT_EQ(bitmap->references, 2);
    // The earlier components of a failing change stay changed.
    EXPECT_EQ(ErrorOf(Exchange(a, ChangeGC(id, kGCFunction | kGCLineStyle, {6, 9}))).first, BadValue);
    EXPECT_EQ(GC(id)->alu, 6);
  });
  // Checked after the server has ended, when the default stipple, the scratch GCs and the client's
  // own objects must all have been released.
  EXPECT_EQ(FakeScreen.livePixmaps, 0);
  EXPECT_EQ(FakeScreen.liveGCs, 0);
}

TEST_F(GCRequestsTest, ATiledFillWithOnlyAForegroundGetsARealTileOfThatPixel) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    XID id = a->client->idBase | 1;
    // Fill style 1 is tiled. No tile is named, so the GC needs a pixmap painted with the
    // foreground, 5, in place of its plain pixel.
    ASSERT_EQ(ErrorOf(Exchange(a, CreateGC(id, Root(), kGCForeground | kGCFillStyle, {5, 1}))).first, 0);
    GCRecord* gc = GC(id);
    ASSERT_FALSE(gc->tileIsPixel);
    FakePixmap* tile = AsFakePixmap(gc->tile.pixmap);
    EXPECT_EQ(tile->record.drawable.depth, 8);
    EXPECT_EQ(tile->Pixel(0, 0), 5u);
  });
}

TEST_F(GCRequestsTest, DashListsAreSharedCopiedOrDoubled) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    XID id = a->client->idBase | 1;
    ASSERT_EQ(ErrorOf(Exchange(a, CreateGC(id, Root(), 0, {}))).first, 0);
    // Remembers the address of the default list, which a GC uses until it is given other dashes.
    uint8_t* shared = GC(id)->dash;
    // A single value is stored twice, as {7, 7}, in a list of the GC's own.
    ASSERT_EQ(ErrorOf(Exchange(a, ChangeGC(id, kGCDashList, {7}))).first, 0);
    EXPECT_NE(GC(id)->dash, shared);
    EXPECT_EQ(GC(id)->dash[1], 7);
    // The value 4 equals the default, so the GC goes back to the shared list.
    ASSERT_EQ(ErrorOf(Exchange(a, ChangeGC(id, kGCDashList, {4}))).first, 0);
    EXPECT_EQ(GC(id)->dash, shared);
    ASSERT_EQ(ErrorOf(Exchange(a, SetDashes(id, 3, {1, 2, 3}))).first, 0);
    // An odd list is stored twice so that dashes and gaps still alternate when it repeats: three
    // entries become six.
    EXPECT_EQ(std::vector<uint8_t>(GC(id)->dash, GC(id)->dash + GC(id)->numInDashList),
              (std::vector<uint8_t>{1, 2, 3, 1, 2, 3}));
    EXPECT_EQ(GC(id)->dashOffset, 3);
    // A dash of length 0 and an empty list are both refused, with 0 as the error value.
    EXPECT_EQ(ErrorOf(Exchange(a, SetDashes(id, 0, {1, 0, 3}))), std::make_pair(int{BadValue}, 0u));
    EXPECT_EQ(ErrorOf(Exchange(a, SetDashes(id, 0, {}))), std::make_pair(int{BadValue}, 0u));
    // An odd list above 32767 bytes doubles without wrapping its count.
    std::vector<uint8_t> many(32769, 2);
    // The odd last byte marks the end of each copy: index 32768 in the first and 32768 + 32769 =
    // 65537 in the second.
    many.back() = 9;
    if (IsSixteenBitBuild()) {
      // No block of the 16-bit heap holds 65538 bytes: the request fails and the list stays as it was.
      EXPECT_EQ(ErrorOf(Exchange(a, SetDashes(id, 0, many))).first, int{BadAlloc});
      // The six entries are those of {1, 2, 3} doubled, set before the refused requests.
      EXPECT_EQ(GC(id)->numInDashList, 6u);
      return;
    }
    ASSERT_EQ(ErrorOf(Exchange(a, SetDashes(id, 0, many))).first, 0);
    ASSERT_EQ(GC(id)->numInDashList, 65538u);
    EXPECT_EQ(GC(id)->dash[32768], 9);
    EXPECT_EQ(GC(id)->dash[65537], 9);
  });
}

TEST_F(GCRequestsTest, ClipRectanglesAreCheckedAgainstEachOrdering) {
  using R = WireRectangle;
  struct Case {
    int ordering;
    std::vector<R> rects;
    int error;
  };
  // The orderings are 0 unsorted, 1 sorted by y, 2 by y and then x, and 3 banded. The pair {0, 3},
  // {0, 0} fails under 1 because y falls from 3 to 0, while {5, 0}, {0, 0} fails only from 2 on,
  // because x falls within the same y.
  const Case cases[] = {
      {0, {{5, 5, 1, 1}, {0, 0, 1, 1}}, 0},
      {1, {{5, 0, 1, 1}, {0, 0, 1, 1}, {0, 3, 1, 1}}, 0},
      {1, {{0, 3, 1, 1}, {0, 0, 1, 1}}, BadMatch},
      {2, {{0, 0, 1, 1}, {5, 0, 1, 1}, {0, 3, 1, 1}}, 0},
      {2, {{5, 0, 1, 1}, {0, 0, 1, 1}}, BadMatch},
      {3, {{0, 0, 2, 2}, {4, 0, 2, 2}, {0, 2, 9, 1}}, 0},
      {3, {{0, 0, 2, 2}, {4, 0, 2, 3}}, BadMatch},  // one band, two heights
      {3, {{0, 0, 4, 2}, {2, 0, 4, 2}}, BadMatch},  // overlap in x
      {3, {{0, 0, 4, 2}, {0, 1, 4, 2}}, BadMatch},  // next band above the bottom
      {4, {{0, 0, 1, 1}}, BadValue},
  };
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    XID id = a->client->idBase | 1;
    ASSERT_EQ(ErrorOf(Exchange(a, CreateGC(id, Root(), 0, {}))).first, 0);
    for (const Case& c : cases) {
      // Forgets the calls of earlier cases, so positions 0 and 1 below belong to this request.
      FakeScreen.gcCalls.clear();
      EXPECT_EQ(ErrorOf(Exchange(a, SetClip(id, c.ordering, c.rects))).first, c.error) << c.ordering;
      if (c.error) continue;
      // The clip type passed to the GC procedure grows by 4 with each ordering: 6 for unsorted up
      // to 18 for banded. The rectangle count follows it.
      std::string expected = "ChangeClip " + std::to_string(6 + 4 * c.ordering) + " " + std::to_string(c.rects.size());
      EXPECT_EQ(FakeScreen.gcCalls.at(0), expected);
      // 0xE0000 joins the bits of both clip origins and the clip mask (0x20000, 0x40000 and
      // 0x80000), as the request sets all three.
      EXPECT_EQ(FakeScreen.gcCalls.at(1), "NoteChange " + std::to_string(0xE0000));
    }
    // After the id and the origins come 4 bytes, half of an 8-byte rectangle.
    EXPECT_EQ(ErrorOf(Exchange(a, RequestBuilder(59, 0, false).Card32(id).Card32(0).Card32(0).Build())).first,
              BadLength);
  });
}

TEST_F(GCRequestsTest, CopyGCCopiesTheNamedComponentsAndChecksDepth) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    XID one = a->client->idBase | 1, two = a->client->idBase | 2, deep1 = a->client->idBase | 3;
    PixmapRecord* bitmap = Bitmap(a->client->idBase | 9, 4, 4);
    // The values are line width 3, tiled fill and dash 6. The tiled fill gives this GC a real tile
    // pixmap, which the tile checks below depend on.
    ASSERT_EQ(ErrorOf(Exchange(a, CreateGC(one, Root(), kGCLineWidth | kGCFillStyle | kGCDashList, {3, 1, 6}))).first, 0);
    ASSERT_EQ(ErrorOf(Exchange(a, CreateGC(two, Root(), 0, {}))).first, 0);
    ASSERT_EQ(ErrorOf(Exchange(a, CreateGC(deep1, bitmap->drawable.id, 0, {}))).first, 0);
    FontRecord* font = GC(one)->font;
    // Counted once all three GCs exist. Both GCs already use this default font, so copying it from
    // one to two leaves the count unchanged.
    int fontReferences = font ? font->referenceCount : 0;
    auto copy = [](XID s, XID d, uint32_t mask) {
      return RequestBuilder(57, 0, false).Card32(s).Card32(d).Card32(mask).Build();
    };
    ASSERT_EQ(ErrorOf(Exchange(a, copy(one, two, kGCLineWidth | kGCDashList | kGCTile | kGCFont))).first, 0);
    EXPECT_EQ(GC(two)->lineWidth, 3);
    EXPECT_EQ(GC(two)->fillStyle, 0u);  // not named
    // The copy has a list of its own, so freeing or changing one GC leaves the other's dashes
    // intact.
    EXPECT_NE(GC(two)->dash, GC(one)->dash);
    EXPECT_EQ(GC(two)->dash[0], 6);
    EXPECT_EQ(GC(two)->tile.pixmap, GC(one)->tile.pixmap);
    // The tile is shared rather than duplicated, with one reference for each GC.
    EXPECT_EQ(GC(one)->tile.pixmap->references, 2);
    // The source has depth 8 and the destination depth 1, so the copy is refused whichever
    // component is named.
    EXPECT_EQ(ErrorOf(Exchange(a, copy(one, deep1, kGCLineWidth))).first, BadMatch);
    EXPECT_EQ(ErrorOf(Exchange(a, copy(one, two, 0x1000000))), std::make_pair(int{BadValue}, 0x1000000u));
    // The font stays alive until both GCs are gone.
    Exchange(a, RequestBuilder(60, 0, false).Card32(one).Build());
    // Freeing the first GC gives back just its own reference.
    if (font) {
      EXPECT_EQ(font->referenceCount, fontReferences - 1);
    }
    EXPECT_EQ(GC(two)->font, font);
  });
}

TEST_F(GCRequestsTest, ScratchGCsAreResetAndExtraOnesAreDisposed) {
  RunScenario([&] {
    ScreenRecord* s = OutputInfo.screens[0];
    // Entry 0 of depth 1, then one per depth of the screen (1 and 8).
    ASSERT_NE(s->scratchGCs[0], nullptr);
    // The table has entries for depth 1, depth 1 again and depth 8, then a null that ends it.
    EXPECT_EQ(s->scratchGCs[0]->depth, 1);
    EXPECT_EQ(s->scratchGCs[2]->depth, 8);
    EXPECT_EQ(s->scratchGCs[3], nullptr);
    GCRecord* gc = BorrowScratchGC(8, s);
    // The first borrower of a depth gets the screen's ready-made GC, not a new one.
    ASSERT_EQ(gc, s->scratchGCs[2]);
    EXPECT_EQ(gc->arcMode, 0u);  // Chord, where a new GC has PieSlice
    EXPECT_EQ(gc->graphicsExposures, 0u);
    // Spoils the GC on purpose, so the last borrow can show that its state was reset.
    gc->alu = 6;
    int live = FakeScreen.liveGCs;
    // The ready-made GC of depth 8 is still on loan, so a temporary one has to be created.
    // Returning it destroys it, which the live count shows.
    GCRecord* extra = BorrowScratchGC(8, s);
    EXPECT_NE(extra, gc);
    EXPECT_EQ(FakeScreen.liveGCs, live + 1);
    ReturnScratchGC(extra);
    EXPECT_EQ(FakeScreen.liveGCs, live);
    ReturnScratchGC(gc);
    // The ready-made GC is free again and comes back with function 3 instead of 6. The return
    // below relies on this borrow having handed out gc.
    EXPECT_EQ(BorrowScratchGC(8, s)->alu, 3);
    ReturnScratchGC(gc);
  });
  EXPECT_EQ(FakeScreen.liveGCs, 0);
}

TEST_F(GCRequestsTest, DefaultStippleIsAllOnesOfTheBestStippleSize) {
  // Has to be set before the server starts, since the default stipple is made during screen
  // set-up. Class 2 is the stipple class; sizes asked for other classes stay as they are.
  FakeScreen.bestSize = [](int cls, uint16_t* w, uint16_t* h) {
    if (cls == 2) *w = 32, *h = 8;
  };
  RunScenario([&] {
    FakePixmap* stipple = AsFakePixmap(OutputInfo.screens[0]->defaultStipple);
    ASSERT_NE(stipple, nullptr);
    EXPECT_EQ(stipple->record.drawable.width, 32);
    EXPECT_EQ(stipple->record.drawable.height, 8);
    EXPECT_EQ(stipple->record.drawable.depth, 1);
    // ASSERT stops at the first wrong pixel instead of reporting up to 32 x 8 = 256 of them.
    for (uint32_t p : stipple->pixels) ASSERT_EQ(p, 1u);
  });
  EXPECT_EQ(FakeScreen.livePixmaps, 0);
}

TEST_F(GCRequestsTest, AChangeMakesTheNextDrawRevalidate) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    XID id = a->client->idBase | 1;
    ASSERT_EQ(ErrorOf(Exchange(a, CreateGC(id, Root(), 0, {}))).first, 0);
    GCRecord* gc = GC(id);
    DrawableHeader* root = &RootWindowTable[0]->drawable;
    // Drops the calls made while the GC was created, so the list shows the validation alone.
    FakeScreen.gcCalls.clear();
    ValidateGCForDrawable(root, gc);
    EXPECT_EQ(FakeScreen.gcCalls, std::vector<std::string>{"Validate"});
    // Validation copies the drawable's serial number into the GC and clears the pending changes.
    // Equal numbers mean the GC is ready for this drawable.
    EXPECT_EQ(gc->serialNumber, root->serialNumber);
    EXPECT_EQ(gc->stateChanges, 0u);
    ASSERT_EQ(ErrorOf(Exchange(a, ChangeGC(id, kGCLineWidth, {2}))).first, 0);
    // The change makes the serial numbers differ again, which is how the next draw knows it must
    // validate. The pending changes name the line width alone, because the earlier ones were
    // already dealt with.
    EXPECT_NE(gc->serialNumber, root->serialNumber);
    EXPECT_EQ(gc->stateChanges, kGCLineWidth);
  });
}

}  // namespace
