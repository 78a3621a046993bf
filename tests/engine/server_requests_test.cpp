// Pixmap, coordinate, server-grab, screen-saver, host-access and no-operation requests through the
// dispatcher, and the BadRequest of every opcode without a request.
#include <gtest/gtest.h>

#include <vector>

#include "client.h"
#include "connection.h"
#include "dispatch.h"
#include "drawing_fixture.h"
#include "fake_screen_procs.h"
#include "resource.h"
#include "server_main.h"
#include "shape.h"
#include "window.h"

namespace {

// Sends core requests for pixmaps, coordinates, grabs, the screen saver and hosts, and checks both
// the bytes answered and the server state behind them. The static builders only encode: they take
// plain ints and narrow them to the width on the wire, so a test can pass values that are out of
// range. Refused requests are often listed in tables whose rows have a single fault each, so the
// expected error can have only one cause. Where a refusal could leave something behind, the test
// compares server state before and after it.
class ServerRequestsTest : public DrawingRequestTest {
 public:
  // These are milliseconds, while the requests carry seconds, so 600000 is read back as 600.
  // Setting them in the constructor puts them in place before a test starts its scenario.
  ServerRequestsTest() { DefaultSaverValues = {600000, 600000, 1, 1}; }
  static std::vector<uint8_t> CreatePixmap(XID id, XID drawable, int depth, int width, int height) {
    return RequestBuilder(53, static_cast<uint8_t>(depth), false)
        .Card32(id).Card32(drawable).Card16(static_cast<uint16_t>(width)).Card16(static_cast<uint16_t>(height)).Build();
  }
  // The units value overrides the request length in 4-byte units; the default -1 leaves the length
  // to the builder. Tests pass a wrong count to provoke BadLength.
  static std::vector<uint8_t> Bare(uint8_t major, uint8_t data = 0, int units = -1) {
    return RequestBuilder(major, data, false).Build(units);
  }
  // A negative int keeps its low 16 bits: -1 travels as 0xFFFF.
  static std::vector<uint8_t> SetSaver(int timeout, int interval, int blanking, int exposures) {
    return RequestBuilder(107, 0, false)
        .Card16(static_cast<uint16_t>(timeout)).Card16(static_cast<uint16_t>(interval))
        .Card8(static_cast<uint8_t>(blanking)).Card8(static_cast<uint8_t>(exposures)).Build();
  }
  // Coordinates are signed on the wire, so -3 goes out as 0xFFFD and the reply has to be cast back
  // to int16_t.
  static std::vector<uint8_t> Translate(XID source, XID destination, int x, int y) {
    return RequestBuilder(40, 0, false)
        .Card32(source).Card32(destination).Card16(static_cast<uint16_t>(x)).Card16(static_cast<uint16_t>(y)).Build();
  }
};

TEST_F(ServerRequestsTest, CreatePixmapChecksIdDrawableSizeAndDepth) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    FakeConnection* b = ConnectAndSetUp();
    const struct {
      const char* name;
      std::vector<uint8_t> request;
      int error;
      uint32_t errorValue;
    } refused[] = {
        {"width 0", CreatePixmap(Id(a, 1), Root(), 8, 0, 5), BadValue, 0},
        {"height 0", CreatePixmap(Id(a, 1), Root(), 8, 5, 0), BadValue, 0},
        {"depth the screen lacks", CreatePixmap(Id(a, 1), Root(), 4, 5, 5), BadValue, 4},
        {"another client's id", CreatePixmap(Id(b, 1), Root(), 8, 5, 5), BadIDChoice, Id(b, 1)},
        {"no such drawable", CreatePixmap(Id(a, 1), Id(a, 50), 8, 5, 5), BadDrawable, Id(a, 50)},
        {"length", RequestBuilder(53, 8, false).Card32(Id(a, 1)).Card32(Root()).Build(5), BadLength, 0},
    };
    // Taken before the refused requests so that a pixmap created and then forgotten on an error
    // path shows up as a higher count.
    int livePixmaps = FakeScreen.livePixmaps;
    for (const auto& c : refused) {
      SCOPED_TRACE(c.name);
      Reply r = Request(a, c.request);
      EXPECT_TRUE(r.IsError(c.error));
      // The table's 0 for BadLength is only a filler, so the error value is not compared there.
      if (c.error != BadLength) {
        EXPECT_EQ(c.errorValue, r.ErrorValue());
      }
    }
    EXPECT_EQ(livePixmaps, FakeScreen.livePixmaps);
    // Five of the refused requests asked for this id or came close to it; it must still be free,
    // since the good request below uses it.
    EXPECT_EQ(nullptr, LookupResourceByType(Id(a, 1), kResourcePixmap));

    // The new pixmap must get a serial number different from the counter's value at this point.
    uint32_t serialBefore = DrawableSerialCounter;
    ASSERT_TRUE(Request(a, CreatePixmap(Id(a, 1), Root(), 1, 7, 3)).bytes.empty());
    ASSERT_TRUE(Request(a, CreatePixmap(Id(a, 2), Root(), 8, 7, 3)).bytes.empty());
    auto* bitmap = static_cast<PixmapRecord*>(LookupResourceByType(Id(a, 1), kResourcePixmap));
    ASSERT_NE(nullptr, bitmap);
    EXPECT_EQ(Id(a, 1), bitmap->drawable.id);
    EXPECT_EQ(1, bitmap->drawable.depth);
    EXPECT_EQ(7, bitmap->drawable.width);
    EXPECT_NE(serialBefore, bitmap->drawable.serialNumber);
    // Two pixmaps were made, one of depth 1 and one of depth 8, so the count rises by exactly 2.
    EXPECT_EQ(livePixmaps + 2, FakeScreen.livePixmaps);
  });
}

TEST_F(ServerRequestsTest, FreePixmapFreesOnlyPixmaps) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    XID pixmap = Pixmap(a, 1, 4, 4, 8);
    int livePixmaps = FakeScreen.livePixmaps;
    // The root is a valid drawable but no pixmap, so this tests the resource type and not just
    // whether the id exists.
    Reply r = Request(a, RequestBuilder(54, 0, false).Card32(Root()).Build());
    EXPECT_TRUE(r.IsError(BadPixmap));
    EXPECT_EQ(Root(), r.ErrorValue());
    EXPECT_TRUE(Request(a, RequestBuilder(54, 0, false).Card32(pixmap).Build()).bytes.empty());
    EXPECT_EQ(livePixmaps - 1, FakeScreen.livePixmaps);
    // The first free removed the id, so a second one finds nothing and must not free the pixmap
    // again.
    EXPECT_TRUE(Request(a, RequestBuilder(54, 0, false).Card32(pixmap).Build()).IsError(BadPixmap));
  });
}

TEST_F(ServerRequestsTest, TranslateCoordinatesFindsTheTopmostMappedChild) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    RecordScreen();
    // The parent's origin is (10, 20) on the root. The windows lower and upperUnmapped share one
    // box at (5, 5) in the parent, and bordered has its outer corner at (50, 50) with a border 3
    // wide.
    XID parent = Id(a, 1), lower = Id(a, 2), upperUnmapped = Id(a, 3), bordered = Id(a, 4);
    ASSERT_TRUE(CreateWindow(a, parent, Root(), 10, 20, 100, 100).bytes.empty());
    ASSERT_TRUE(CreateWindow(a, lower, parent, 5, 5, 20, 20).bytes.empty());
    ASSERT_TRUE(CreateWindow(a, upperUnmapped, parent, 5, 5, 20, 20).bytes.empty());
    ASSERT_TRUE(CreateWindow(a, bordered, parent, 50, 50, 10, 10, 3).bytes.empty());
    // The window upperUnmapped is left out on purpose: it lies above lower and would be found
    // first if unmapped windows counted.
    for (XID w : {parent, lower, bordered}) ASSERT_TRUE(OnWindow(a, 8, w).bytes.empty());

    // The destination coordinates are the point's root position minus the destination's origin. In
    // the first row (16, 26) minus (10, 20) gives (6, 6), inside lower's 5 to 25. In the second,
    // lower's origin is (10+5, 20+5) = (15, 25). In the fourth, (51, 51) is in the child's border,
    // which spans 50 to 53 before its inside begins, and the border counts as the child. A point
    // outside the destination is still translated, with child 0.
    const struct {
      XID source, destination;
      int x, y;
      XID child;
      int dstX, dstY;
    } cases[] = {
        {Root(), parent, 16, 26, lower, 6, 6},      // inside lower; the unmapped window above it is skipped
        {lower, Root(), 0, 0, parent, 15, 25},      // from a child up to the root
        {Root(), parent, 100, 110, 0, 90, 90},      // inside the parent, in no child
        {Root(), parent, 61, 71, bordered, 51, 51}, // on the border of a child
        {parent, parent, -3, 200, 0, -3, 200},      // outside the destination itself
    };
    for (const auto& c : cases) {
      Reply r = Request(a, Translate(c.source, c.destination, c.x, c.y));
      ASSERT_EQ(32u, r.bytes.size());
      EXPECT_EQ(1, r.Byte(0));
      EXPECT_EQ(1, r.Byte(1)) << "one screen";
      EXPECT_EQ(c.child, r.Card32(8)) << c.x << "," << c.y;
      EXPECT_EQ(c.dstX, static_cast<int16_t>(r.Card16(12)));
      EXPECT_EQ(c.dstY, static_cast<int16_t>(r.Card16(14)));
    }
    Reply r = Request(a, Translate(parent, Id(a, 9), 0, 0));
    EXPECT_TRUE(r.IsError(BadWindow));
    EXPECT_EQ(Id(a, 9), r.ErrorValue());
    // The coordinates are left out, so the request is 3 units long where 4 are needed.
    EXPECT_TRUE(Request(a, RequestBuilder(40, 0, false).Card32(parent).Card32(parent).Build()).IsError(BadLength));
  });
}

// A shaped child counts only where its bounding shape is.
TEST_F(ServerRequestsTest, TranslateCoordinatesHonoursBoundingShapes) {
  // The hook has to be set before RunScenario, so that SHAPE is registered when the request with
  // major opcode 128 arrives.
  shell.registerExtensions = [] { InitShapeExtension(); };
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    RecordScreen();
    XID shaped = Id(a, 1);
    ASSERT_TRUE(CreateWindow(a, shaped, Root(), 100, 100, 40, 40).bytes.empty());
    ASSERT_TRUE(OnWindow(a, 8, shaped).bytes.empty());
    // SHAPE Rectangles: Set the bounding shape to the window's top-left 10x10.
    ASSERT_TRUE(Request(a, RequestBuilder(128, kShapeRectangles, false)
                               .Card8(kShapeSet).Card8(kShapeBounding).Card8(0).Card8(0)
                               .Card32(shaped).Card16(0).Card16(0)
                               .Card16(0).Card16(0).Card16(10).Card16(10).Build())
                    .bytes.empty());
    // The point is (5, 5) in the window, inside the 10x10 shape. The next one is (20, 20): within
    // the 40x40 window but outside the shape, so no child is reported.
    EXPECT_EQ(shaped, Request(a, Translate(Root(), Root(), 105, 105)).Card32(8));
    EXPECT_EQ(0u, Request(a, Translate(Root(), Root(), 120, 120)).Card32(8)) << "in the box, outside the shape";
  });
}

TEST_F(ServerRequestsTest, GrabServerHoldsUntilAnyClientUngrabs) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    FakeConnection* b = ConnectAndSetUp();
    EXPECT_TRUE(Request(a, Bare(36, 0, 2)).IsError(BadLength));
    // A request refused for its length must not have taken the grab.
    EXPECT_EQ(0, ServerGrabActive);
    EXPECT_TRUE(Request(a, Bare(36)).bytes.empty());
    EXPECT_EQ(1, ServerGrabActive);
    EXPECT_EQ(a->client->index, GrabClient);
    // The grab belongs to a, yet b's ungrab ends it; the holder is not compared with the sender.
    EXPECT_TRUE(Request(b, Bare(37)).bytes.empty());
    EXPECT_EQ(0, ServerGrabActive);
    EXPECT_EQ(0, GrabClient);
  });
}

TEST_F(ServerRequestsTest, ScreenSaverValuesAreCheckedStoredAndRead) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    // Negative values come back sign-extended to 32 bits: -2 travels as 0xFFFE and is reported as
    // 0xFFFFFFFE. For timeout and interval -1 is not refused, and for blanking and exposures 2 is
    // still accepted, as the later requests show.
    const struct {
      int timeout, interval, blanking, exposures;
      uint32_t errorValue;
    } refused[] = {
        {-2, 0, 0, 0, 0xFFFFFFFE}, {0, -5, 0, 0, 0xFFFFFFFB}, {0, 0, 3, 0, 3}, {0, 0, 0, 4, 4},
    };
    for (const auto& c : refused) {
      Reply r = Request(a, SetSaver(c.timeout, c.interval, c.blanking, c.exposures));
      EXPECT_TRUE(r.IsError(BadValue));
      EXPECT_EQ(c.errorValue, r.ErrorValue());
    }
    // Reads the four stored values through GetScreenSaver, so the checks see what a client would
    // see: timeout and interval in seconds, then blanking and exposures.
    auto read = [&] {
      Reply r = Request(a, Bare(108));
      EXPECT_EQ(32u, r.bytes.size());
      return std::vector<int>{r.Card16(8), r.Card16(10), r.Byte(12), r.Byte(13)};
    };
    EXPECT_EQ((std::vector<int>{600, 600, 1, 1}), read());
    EXPECT_TRUE(Request(a, SetSaver(30, 0, 0, 0)).bytes.empty());
    EXPECT_EQ(30000u, SaverTimeout);
    EXPECT_EQ((std::vector<int>{30, 0, 0, 0}), read());
    EXPECT_TRUE(Request(a, SetSaver(-1, -1, 2, 2)).bytes.empty());
    EXPECT_EQ((std::vector<int>{600, 600, 1, 1}), read()) << "-1 and Default restore the defaults";

    // The lambda below captures nothing, so the list it fills has to be static. Clearing it drops
    // entries left by an earlier run of the test in the same process.
    static std::vector<int> kinds;
    kinds.clear();
    ScreenRecord* screen = OutputInfo.screens[0];
    ASSERT_NE(nullptr, screen);
    auto saved = screen->ScreenSaverControl;
    screen->ScreenSaverControl = [](ScreenRecord*, int kind) {
      kinds.push_back(kind);
      return 1;
    };
    EXPECT_TRUE(Request(a, Bare(115, 1)).bytes.empty());
    EXPECT_TRUE(Request(a, Bare(115, 0)).bytes.empty());
    // Put back before the later requests, so that the list holds just the two forced changes.
    screen->ScreenSaverControl = saved;
    // The request's mode and the screen's kind are numbered differently: mode 1 arrives as kind 0,
    // mode 0 as kind 2.
    EXPECT_EQ((std::vector<int>{0, 2}), kinds) << "Activate blanks the screen, Reset counts as activity";
    EXPECT_EQ((std::vector<int>{600, 600, 1, 1}), read()) << "forcing the saver keeps its values";
    Reply r = Request(a, Bare(115, 2));
    EXPECT_TRUE(r.IsError(BadValue));
    EXPECT_EQ(2u, r.ErrorValue());
    EXPECT_TRUE(Request(a, Bare(108, 0, 2)).IsError(BadLength));
  });
}

TEST_F(ServerRequestsTest, HostRequestsCheckLengthAndMode) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    // The header, the family and length word, and the 4 address bytes take one unit each, so 3 is
    // the correct length. Mode, address length and unit count can each be made wrong alone.
    auto changeHosts = [](uint8_t mode, uint16_t length, int units) {
      return RequestBuilder(109, mode, false).Card8(0).Card8(0).Card16(length).Card32(0x0100007F).Build(units);
    };
    EXPECT_TRUE(Request(a, changeHosts(0, 4, 4)).IsError(BadLength)) << "4 address bytes take 3 units";
    // Without even the family and length fields there is no address length to read, so this must
    // be caught first.
    EXPECT_TRUE(Request(a, Bare(109)).IsError(BadLength));
    // The length is right this time, which leaves mode 2 as the fault.
    Reply r = Request(a, changeHosts(2, 4, 3));
    EXPECT_TRUE(r.IsError(BadValue));
    EXPECT_EQ(2u, r.ErrorValue());
    EXPECT_TRUE(Request(a, Bare(110, 0, 2)).IsError(BadLength));
    r = Request(a, Bare(111, 3));
    EXPECT_TRUE(r.IsError(BadValue));
    EXPECT_EQ(3u, r.ErrorValue());
    EXPECT_TRUE(Request(a, Bare(111, 0, 2)).IsError(BadLength));
  });
}

TEST_F(ServerRequestsTest, NoOperationTakesAnyLengthAndUnusedOpcodesAnswerBadRequest) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    EXPECT_TRUE(Request(a, Bare(127)).bytes.empty());
    // The 8 units after the header are ignored whatever they hold.
    EXPECT_TRUE(Request(a, Bare(127, 0, 9)).bytes.empty());
    // Opcode 128 is in the list because this test registers no extension; with SHAPE registered
    // the same opcode has a handler.
    for (uint8_t major : {0, 120, 123, 126, 128, 200, 255}) {
      // Both lengths must give the same answer, since an opcode without a request has no proper
      // length. Byte 10 of the error repeats the major opcode.
      for (int units : {1, 4}) {
        Reply r = Request(a, Bare(major, 0, units));
        EXPECT_TRUE(r.IsError(BadRequest)) << int(major) << " " << units;
        EXPECT_EQ(major, r.Byte(10));
      }
    }
  });
}

}  // namespace
