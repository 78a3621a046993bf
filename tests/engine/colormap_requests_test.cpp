// Colormaps and colours through the dispatcher: creation per visual rules, a creation that fails half-way,
// install, uninstall and free with ColormapNotify, copy-and-free, stores, queries and named colours.
#include <gtest/gtest.h>

#include <vector>

#include "color_database.h"
#include "colormap.h"
#include "engine_fixture.h"
#include "fake_screen_procs.h"
#include "resource.h"
#include "screen.h"
#include "window.h"

namespace {

// Decodes the little-endian order that these requests and connections use: bytes 0x34, 0x12 give
// 0x1234. The index is not checked, so a test that reads past the first 32 bytes asserts the size
// of the output first.
uint16_t At16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
// The high half is widened before the shift. A uint16_t would promote to int, and a half of 0x8000
// or more shifted by 16 would not fit there.
uint32_t At32(const std::vector<uint8_t>& b, size_t at) { return At16(b, at) | (uint32_t{At16(b, at + 2)} << 16); }

// The tests send raw core requests through a fake connection and then check three places: the
// bytes the client got back, the colormap record behind the id, and what the fake screen recorded
// in FakeScreen.
class ColormapRequestsTest : public EngineTest {
 public:
  // FakeScreen is a global, and tests switch on refusals and rounding in it. Replacing it for each
  // test keeps those settings, and the recorded stores and frees, from reaching the next one.
  ColormapRequestsTest() { FakeScreen = FakeScreenRecord(); }
  // Output is cleared first, so the result holds just what this one request caused, events
  // included. It is returned as a copy, so a later Exchange leaves it unchanged.
  std::vector<uint8_t> Exchange(FakeConnection* c, const std::vector<uint8_t>& request) {
    c->output.clear();
    Send(c, request);
    Serve(c);
    return c->output;
  }
  // An error is a 32-byte packet whose first byte is 0, with the code in the second. Just the
  // first packet is looked at, so 0 also comes back for empty output, or when an event or reply
  // comes first.
  static int ErrorCode(const std::vector<uint8_t>& out) { return out.size() >= 32 && out[0] == 0 ? out[1] : 0; }
  static XID Root() { return RootWindowTable[0]->drawable.id; }
  static XID Visual() { return OutputInfo.screens[0]->rootVisual; }
  // The alloc mode travels in the header's data byte: 0 for AllocNone, 1 for AllocAll. It is an
  // int here so that a test can send an invalid mode such as 2.
  static std::vector<uint8_t> CreateColormap(XID id, int alloc, XID visual) {
    return RequestBuilder(78, static_cast<uint8_t>(alloc), false).Card32(id).Card32(Root()).Card32(visual).Build();
  }
  static std::vector<uint8_t> OnColormap(uint8_t major, XID id) { return RequestBuilder(major, 0, false).Card32(id).Build(); }
  // An InputOutput child of the root with the colormap, selecting ColormapChange.
  static std::vector<uint8_t> CreateWindow(XID id, XID colormap) {
    // The value mask 0x2800 is 0x800 (event mask) plus 0x2000 (colormap). The values must follow
    // in ascending bit order, so the event mask 0x800000, ColormapChange, comes before the
    // colormap id.
    return RequestBuilder(1, 0, false)
        .Card32(id).Card32(Root()).Card16(0).Card16(0).Card16(10).Card16(10).Card16(0).Card16(1).Card32(0)
        .Card32(0x2800).Card32(0x800000).Card32(colormap).Build();
  }
  // The result points into `out`, so it must be fetched again whenever `out` is assigned. The walk
  // takes 32 bytes a step and suits output made of events; 0x7F drops the bit that marks an event
  // from SendEvent.
  static std::vector<const uint8_t*> Events(const std::vector<uint8_t>& out, int code) {
    std::vector<const uint8_t*> found;
    for (size_t i = 0; i + 32 <= out.size(); i += 32)
      if ((out[i] & 0x7F) == code) found.push_back(&out[i]);
    return found;
  }
  static ColormapRecord* Map(XID id) { return static_cast<ColormapRecord*>(LookupResourceByType(id, kResourceColormap)); }
};

TEST_F(ColormapRequestsTest, CreationChecksTheVisualAndAllocAndFailsCleanly) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    XID id = a->client->idBase | 1;
    std::vector<uint8_t> out = Exchange(a, CreateColormap(id, 0, 0x4242));
    EXPECT_EQ(ErrorCode(out), BadValue);
    // Bytes 4 to 7 of an error carry the offending value, here the visual id.
    EXPECT_EQ(At32(out, 4), 0x4242u);
    EXPECT_EQ(ErrorCode(Exchange(a, CreateColormap(id, 2, Visual()))), BadValue);
    // The same id is used again on purpose: the two refused requests must not have left it
    // registered.
    ASSERT_EQ(ErrorCode(Exchange(a, CreateColormap(id, 1, Visual()))), 0);
    // With AllocAll the client owns each cell from the start, so none is free.
    EXPECT_EQ(Map(id)->freeRed, 0);
    // A map whose cells the client all holds answers BadAccess to FreeColors.
    EXPECT_EQ(ErrorCode(Exchange(a, RequestBuilder(88, 0, false).Card32(id).Card32(0).Card32(3).Build())), BadAccess);
    // The screen refuses its part: the map is gone, and the screen never hears of freeing it.
    FakeScreen.refuseColormap = true;
    // A fresh id, because the first one now names a live map.
    XID failed = a->client->idBase | 2;
    EXPECT_EQ(ErrorCode(Exchange(a, CreateColormap(failed, 0, Visual()))), BadAlloc);
    EXPECT_EQ(Map(failed), nullptr);
    EXPECT_TRUE(FakeScreen.freed.empty());
  });
}

TEST_F(ColormapRequestsTest, StaticMapsWithAllocAllAreRefusedToClients) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    // Static storage keeps the visual valid after the lambda returns, while the scenario is still
    // being torn down.
    static VisualRecord staticColor = {0x99, kStaticColor, 8, 16, 4, 0, 0, 0, 0, 0, 0};
    ColormapRecord* c = nullptr;
    // NewColormap is called directly because this visual exists only in the test, so no request
    // could name it.
    EXPECT_EQ(NewColormap(a->client->idBase | 1, OutputInfo.screens[0], &staticColor, &c, kAllocAll, a->client->index),
              BadMatch);
    // The screen fills a static map while it is being created.
    ASSERT_EQ(NewColormap(a->client->idBase | 2, OutputInfo.screens[0], &staticColor, &c, kAllocNone, a->client->index),
              Success);
    // Even with AllocNone a static map has no free cells, since its contents are fixed.
    EXPECT_EQ(c->freeRed, 0);
    // Entry 15 is the last of 16. Full intensity there shows that the fill reached the end of the
    // map.
    EXPECT_EQ(c->red[15].color.local.red, 65535);
    EXPECT_EQ(c->flags & kColormapBeingCreated, 0);
  });
}

TEST_F(ColormapRequestsTest, InstallUninstallAndFreeSendColormapNotify) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    XID map = a->client->idBase | 1, window = a->client->idBase | 2;
    ASSERT_EQ(ErrorCode(Exchange(a, CreateColormap(map, 0, Visual()))), 0);
    ASSERT_EQ(ErrorCode(Exchange(a, CreateWindow(window, map))), 0);
    std::vector<uint8_t> out = Exchange(a, OnColormap(81, map));
    // Code 32 is ColormapNotify. Its window is at byte 4, the colormap at 8, the "new" flag at 12
    // and the installed state at 13.
    auto events = Events(out, 32);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(At32(std::vector<uint8_t>(events[0], events[0] + 32), 4), window);
    EXPECT_EQ(At32(std::vector<uint8_t>(events[0], events[0] + 32), 8), map);
    EXPECT_EQ(events[0][12], 0);  // not new
    EXPECT_EQ(events[0][13], 1);  // installed
    // ListInstalledColormaps takes a window, not a colormap, hence the root. The reply is 32 bytes
    // plus 4 for each map, so one map makes 36.
    out = Exchange(a, OnColormap(83, Root()));
    ASSERT_GE(out.size(), 36u);
    EXPECT_EQ(At16(out, 8), 1);
    EXPECT_EQ(At32(out, 32), map);
    out = Exchange(a, OnColormap(82, map));
    events = Events(out, 32);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0][13], 0);
    // Freeing the map tells the window its colormap is now None.
    out = Exchange(a, OnColormap(79, map));
    events = Events(out, 32);
    ASSERT_EQ(events.size(), 1u);
    std::vector<uint8_t> e(events[0], events[0] + 32);
    EXPECT_EQ(At32(e, 8), 0u);
    // "New" is 1 this time because the window's colormap attribute itself changed, while install
    // and uninstall report a change of state only.
    EXPECT_EQ(e[12], 1);
    EXPECT_EQ(e[13], 0);
    EXPECT_EQ(Map(map), nullptr);
    EXPECT_EQ(FakeScreen.freed, std::vector<XID>{map});
  });
}

TEST_F(ColormapRequestsTest, CopyColormapAndFreeMovesOnlyTheClientsCells) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    FakeConnection* b = ConnectAndSetUp();
    XID source = a->client->idBase | 1, copy = b->client->idBase | 1, all = a->client->idBase | 2,
        allCopy = a->client->idBase | 3;
    ASSERT_EQ(ErrorCode(Exchange(a, CreateColormap(source, 0, Visual()))), 0);
    // AllocColor with equal red, green and blue. The pixel is at byte 16 of the reply.
    auto alloc = [](XID map, uint16_t v) {
      return RequestBuilder(84, 0, false).Card32(map).Card16(v).Card16(v).Card16(v).Card16(0).Build();
    };
    std::vector<uint8_t> out = Exchange(a, alloc(source, 100));
    uint32_t aPixel = At32(out, 16);
    out = Exchange(b, alloc(source, 200));
    uint32_t bPixel = At32(out, 16);
    // Different colours must land in different cells; a shared cell would make the reference
    // checks below meaningless.
    ASSERT_NE(aPixel, bPixel);
    // Client b asks for the copy, so b's cell moves and a's stays, although a created the source
    // map.
    ASSERT_EQ(ErrorCode(Exchange(b, RequestBuilder(80, 0, false).Card32(copy).Card32(source).Build())), 0);
    ColormapRecord* s = Map(source);
    ColormapRecord* c = Map(copy);
    EXPECT_EQ(s->red[bPixel].references, 0);
    EXPECT_EQ(s->red[aPixel].references, 1);
    EXPECT_EQ(c->red[bPixel].references, 1);
    EXPECT_EQ(c->red[bPixel].color.local.red, 200);
    EXPECT_EQ(c->red[aPixel].references, 0);
    // One of 256 cells is taken in the copy, by b's colour.
    EXPECT_EQ(c->freeRed, 255);
    // A map the client holds completely moves whole.
    ASSERT_EQ(ErrorCode(Exchange(a, CreateColormap(all, 1, Visual()))), 0);
    // Flags 7 store red, green and blue together. This puts a known colour in cell 7 to look for
    // in the copy.
    Exchange(a, RequestBuilder(89, 0, false).Card32(all).Card32(7).Card16(1).Card16(2).Card16(3).Card8(7).Card8(0).Build());
    // Forgets the store just made, so that the count below covers the copy alone.
    FakeScreen.stores.clear();
    ASSERT_EQ(ErrorCode(Exchange(a, RequestBuilder(80, 0, false).Card32(allCopy).Card32(all).Build())), 0);
    EXPECT_EQ(Map(allCopy)->red[7].color.local.green, 2);
    EXPECT_EQ(Map(allCopy)->flags & kColormapAllAllocated, kColormapAllAllocated);
    EXPECT_EQ(Map(all)->flags & kColormapAllAllocated, 0);
    // The source map survives with its cells all released: it is no longer marked as fully
    // allocated.
    EXPECT_EQ(Map(all)->freeRed, 256);
    ASSERT_EQ(FakeScreen.stores.size(), 1u);
    EXPECT_EQ(FakeScreen.stores[0].size(), 256u);
  });
}

TEST_F(ColormapRequestsTest, StoresQueriesAndNamedColours) {
  RunScenario([&] {
    // A database of one name, whatever RGB file the run has.
    ResetColorDatabase();
    ASSERT_EQ(AddColorEntry("quillon teal", 12, 0x1000, 0x8000, 0x8080), 0);
    ColorDatabaseLoaded = true;
    FakeConnection* a = ConnectAndSetUp();
    XID map = a->client->idBase | 1;
    ASSERT_EQ(ErrorCode(Exchange(a, CreateColormap(map, 0, Visual()))), 0);
    // AllocColorCells for two cells and no planes. The reply is 32 bytes plus two 4-byte pixels,
    // 40 in all.
    std::vector<uint8_t> out = Exchange(a, RequestBuilder(86, 0, false).Card32(map).Card16(2).Card16(0).Build());
    ASSERT_EQ(out.size(), 40u);
    uint32_t writable = At32(out, 32);
    uint16_t n = 12;
    out = Exchange(a, RequestBuilder(85, 0, false).Card32(map).Card16(n).Card16(0).Bytes("quillon teal").Build());
    ASSERT_EQ(out.size(), 32u);
    uint32_t readOnly = At32(out, 8);
    // The exact red is at byte 12 and the screen's red at byte 18. They agree because rounding is
    // still off.
    EXPECT_EQ(At16(out, 12), 0x1000);
    EXPECT_EQ(At16(out, 18), 0x1000);
    // One read-only item fails with BadAccess; the writable one is still stored.
    out = Exchange(a, RequestBuilder(89, 0, false)
                          .Card32(map)
                          .Card32(readOnly).Card16(1).Card16(1).Card16(1).Card8(7).Card8(0)
                          .Card32(writable).Card16(9).Card16(8).Card16(7).Card8(5).Card8(0)
                          .Build());
    EXPECT_EQ(ErrorCode(out), BadAccess);
    EXPECT_EQ(At32(out, 4), readOnly);
    // Each colour takes 8 bytes after the 32-byte header: red, green, blue and padding. The second
    // therefore starts at 40, with its green at 42.
    out = Exchange(a, RequestBuilder(91, 0, false).Card32(map).Card32(writable).Card32(readOnly).Build());
    ASSERT_EQ(out.size(), 48u);
    EXPECT_EQ(At16(out, 8), 2);
    EXPECT_EQ(At16(out, 32), 9);
    // The store carried flags 5, red (1) and blue (4), so the 8 sent for green was ignored and the
    // cell kept 0.
    EXPECT_EQ(At16(out, 34), 0);  // green not flagged
    EXPECT_EQ(At16(out, 36), 7);
    EXPECT_EQ(At16(out, 42), 0x8000);
    out = Exchange(a, RequestBuilder(91, 0, false).Card32(map).Card32(999).Build());
    EXPECT_EQ(ErrorCode(out), BadValue);
    EXPECT_EQ(At32(out, 4), 999u);
    // StoreNamedColor carries its flags in the header's data byte; 7 sets all three components.
    EXPECT_EQ(ErrorCode(Exchange(a, RequestBuilder(90, 7, false).Card32(map).Card32(writable).Card16(12).Card16(0)
                                        .Bytes("quillon teal").Build())), 0);
    EXPECT_EQ(Map(map)->red[writable].color.local.blue, 0x8080);
    EXPECT_EQ(ErrorCode(Exchange(a, RequestBuilder(92, 0, false).Card32(map).Card16(4).Card16(0).Bytes("nope").Build())),
              BadName);
    // The screen now repeats the high byte: 0x1000 becomes 0x1010. The exact colour must stay as
    // it is in the database.
    FakeScreen.quantizeToHighByte = true;
    out = Exchange(a, RequestBuilder(92, 0, false).Card32(map).Card16(12).Card16(0).Bytes("quillon teal").Build());
    ASSERT_EQ(out.size(), 32u);
    EXPECT_EQ(At16(out, 12), 0x8080);  // exact blue
    EXPECT_EQ(At16(out, 14), 0x1010);  // visual red, rounded by the screen
    EXPECT_EQ(ErrorCode(Exchange(a, RequestBuilder(86, 0, false).Card32(map).Card16(0).Card16(0).Build())), BadValue);
    // AllocColor needs 16 bytes and gets 8. The id is not a colormap either, so BadLength shows
    // that the length is checked first; the next line has the right length and reaches BadColor.
    EXPECT_EQ(ErrorCode(Exchange(a, OnColormap(84, 0x777))), BadLength);
    EXPECT_EQ(ErrorCode(Exchange(a, RequestBuilder(84, 0, false).Card32(0x777).Card32(0).Card32(0).Build())), BadColor);
    // The database is global, so the test's entry is removed again.
    ResetColorDatabase();
  });
}

}  // namespace
