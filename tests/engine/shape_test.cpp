// The SHAPE extension: every request from clients of both byte orders, its errors, ShapeNotify, the
// shapes' effect on the window's regions, and the extension's slots across a reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core_requests.h"
#include "extension.h"
#include "resource.h"
#include "server_main.h"
#include "shape.h"
#include "swap.h"
#include "window_test_fixture.h"

namespace {

// Exercises the SHAPE extension through whole requests and checks the bytes that come back, the
// window state behind them and the dispatcher's tables. The builders and the Out reader both take
// the client's byte order, so one script with one set of expected numbers can serve both orders.
// The constructor of the fixture installs the registration hook, which has to happen before a
// scenario starts the server. The Expect helpers decode one kind of answer each, and the
// parameterized script hands every answer to a check together with the sequence number it should
// carry. The last test runs the server over several generations to see the extension's slots
// emptied.
constexpr uint8_t kShapeMajor = 128;
// 64 and 128 are the first event code and major opcode that the core protocol leaves to
// extensions, so both constants hold only while SHAPE is the first extension registered.
constexpr uint8_t kShapeNotify = 64;

// Output read in the byte order of the client that received it.
struct Out {
  // Read with at(), so a short answer throws and fails the test instead of being read past its
  // end.
  std::vector<uint8_t> b;
  bool msb;
  // The bytes 01 02 read as 0x0102 for an MSB-first client and as 0x0201 for an LSB-first one.
  uint16_t C16(size_t at) const {
    return msb ? static_cast<uint16_t>(b.at(at) << 8 | b.at(at + 1)) : static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8);
  }
  int16_t I16(size_t at) const { return static_cast<int16_t>(C16(at)); }
  // Built from two 16-bit reads; the byte order also decides which half comes first.
  uint32_t C32(size_t at) const {
    return msb ? static_cast<uint32_t>(C16(at)) << 16 | C16(at + 2) : C16(at) | static_cast<uint32_t>(C16(at + 2)) << 16;
  }
  // The size must be exactly 32, so an error followed by an event or a second answer does not
  // pass.
  bool IsError(int code) const { return b.size() == 32 && b[0] == 0 && b[1] == code; }
  // x, y, width, height at the offset.
  std::vector<int> Box(size_t at) const { return {I16(at), I16(at + 2), C16(at + 4), C16(at + 6)}; }
};

struct Rect {
  int16_t x, y;
  uint16_t width, height;
};

class ShapeTest : public WindowModelTest {
 public:
  // Replaces the registration hook, so SHAPE is what gets registered. The lambda runs later, when
  // the server calls the hook.
  ShapeTest() {
    shell.registerExtensions = [] { InitShapeExtension(); };
  }

  // Operation, kind and ordering take a byte each, followed by the window, the offset and 8 bytes
  // for each rectangle. The arguments are plain ints so that the script can send values no valid
  // request has, such as operation 5 or kind 2.
  static std::vector<uint8_t> Rectangles(bool msb, int op, int kind, int ordering, XID w, int dx, int dy,
                                         const std::vector<Rect>& rects) {
    RequestBuilder b(kShapeMajor, kShapeRectangles, msb);
    b.Card8(static_cast<uint8_t>(op)).Card8(static_cast<uint8_t>(kind)).Card8(static_cast<uint8_t>(ordering)).Card8(0);
    b.Card32(w).Card16(static_cast<uint16_t>(dx)).Card16(static_cast<uint16_t>(dy));
    for (const Rect& r : rects)
      b.Card16(static_cast<uint16_t>(r.x)).Card16(static_cast<uint16_t>(r.y)).Card16(r.width).Card16(r.height);
    return b.Build();
  }
  // A pixmap of 0 means None, which stands for the window's default shape instead of a bitmap.
  static std::vector<uint8_t> Mask(bool msb, int op, int kind, XID w, int dx, int dy, XID pixmap) {
    RequestBuilder b(kShapeMajor, kShapeMask, msb);
    b.Card8(static_cast<uint8_t>(op)).Card8(static_cast<uint8_t>(kind)).Card16(0).Card32(w);
    return b.Card16(static_cast<uint16_t>(dx)).Card16(static_cast<uint16_t>(dy)).Card32(pixmap).Build();
  }
  // Carries two kinds, the one to change in w and the one to read from the source window, and they
  // may differ: the script copies a bounding shape into a clip shape of the same window.
  static std::vector<uint8_t> Combine(bool msb, int op, int kind, int sourceKind, XID w, int dx, int dy, XID source) {
    RequestBuilder b(kShapeMajor, kShapeCombine, msb);
    b.Card8(static_cast<uint8_t>(op)).Card8(static_cast<uint8_t>(kind)).Card8(static_cast<uint8_t>(sourceKind)).Card8(0);
    b.Card32(w).Card16(static_cast<uint16_t>(dx)).Card16(static_cast<uint16_t>(dy)).Card32(source);
    return b.Build();
  }
  static std::vector<uint8_t> Offset(bool msb, int kind, XID w, int dx, int dy) {
    RequestBuilder b(kShapeMajor, kShapeOffset, msb);
    b.Card8(static_cast<uint8_t>(kind)).Card8(0).Card16(0).Card32(w);
    return b.Card16(static_cast<uint16_t>(dx)).Card16(static_cast<uint16_t>(dy)).Build();
  }
  // Fits the requests whose whole body is a window, QueryExtents and InputSelected.
  static std::vector<uint8_t> ShapeOnWindow(bool msb, uint8_t minor, XID w) {
    return RequestBuilder(kShapeMajor, minor, msb).Card32(w).Build();
  }
  // Fits SelectInput and GetRectangles, which have one byte after the window. Sent with
  // QueryExtents it is one unit too long, which the script uses to get BadLength.
  static std::vector<uint8_t> WithByte(bool msb, uint8_t minor, XID w, uint8_t value) {
    return RequestBuilder(kShapeMajor, minor, msb).Card32(w).Card8(value).Card8(0).Card16(0).Build();
  }
  // The length field counts the 5 letters of the name and not the padding up to a 4-byte unit.
  static std::vector<uint8_t> QueryExtensionShape(bool msb) {
    return RequestBuilder(98, 0, msb).Card16(5).Card16(0).Bytes("SHAPE").Build();
  }

  // Makes the pixmap straight through the screen, without a CreatePixmap request, so no client's
  // sequence number moves. The id has to be set and registered by hand here, otherwise a Mask
  // request could not find the pixmap.
  static PixmapRecord* Bitmap(XID id, int width, int height, int depth = 1) {
    ScreenRecord* s = OutputInfo.screens[0];
    PixmapRecord* p = s->CreatePixmap(s, width, height, depth);
    p->drawable.id = id;
    EXPECT_TRUE(AddResource(id, kResourcePixmap, p));
    return p;
  }
  // The bitmap's set bits as a region: here the whole bitmap.
  static void InstallClipMaskToRegion() {
    // The screen must exist already, so this is called from inside a scenario. A 16x8 bitmap
    // yields the box (0, 0) to (16, 8), and each call returns a new region.
    OutputInfo.screens[0]->ClipMaskToRegion = [](PixmapRecord* p) -> BoxRegion* {
      RegionBox box = {0, 0, p->drawable.width, p->drawable.height};
      return NewRegion(&box, 1);
    };
  }

  // Keeps the byte order next to the bytes; msb must match the order the client connected with, or
  // the answer is decoded wrongly.
  Out Exchange(FakeConnection* c, const std::vector<uint8_t>& request, bool msb) {
    return {Request(c, request).bytes, msb};
  }
};

// ShapeNotify: kind, window, extents, shaped, and the receiver's sequence number.
void ExpectNotify(const Out& o, size_t at, int kind, XID w, std::vector<int> box, int shaped, uint16_t sequence,
                  const std::string& what) {
  // Stops here if the event is incomplete, because the reads with [] below are not bounds-checked.
  ASSERT_GE(o.b.size(), at + 32) << what;
  EXPECT_EQ(o.b[at], kShapeNotify) << what;
  EXPECT_EQ(o.b[at + 1], kind) << what;
  EXPECT_EQ(o.C16(at + 2), sequence) << what;
  EXPECT_EQ(o.C32(at + 4), w) << what;
  EXPECT_EQ(o.Box(at + 8), box) << what;
  // Bytes 16 to 19 hold the event's time, which is passed over because it depends on the clock.
  EXPECT_EQ(o.b[at + 20], shaped) << what;
}

void ExpectRectangles(const Out& o, std::vector<std::vector<int>> rects, const std::string& what) {
  ASSERT_GE(o.b.size(), 32u) << what;
  EXPECT_EQ(o.b[0], 1) << what;
  EXPECT_EQ(o.b[1], 3) << what;  // YXBanded
  // The length field counts 4-byte units after the first 32 bytes, and a rectangle takes two: 3
  // rectangles give 6 units and a reply of 32 + 24 = 56 bytes.
  EXPECT_EQ(o.C32(4), 2 * rects.size()) << what;
  EXPECT_EQ(o.C32(8), rects.size()) << what;
  ASSERT_EQ(o.b.size(), 32 + 8 * rects.size()) << what;
  // The order is compared as well, since a banded list runs from top to bottom and from left to
  // right within a band.
  for (size_t i = 0; i < rects.size(); ++i) EXPECT_EQ(o.Box(32 + 8 * i), rects[i]) << what << " #" << i;
}

void ExpectError(const Out& o, int code, int64_t value, int minor, const std::string& what) {
  ASSERT_TRUE(o.IsError(code)) << what;
  // A value of -1 means that the error value is not checked. The parameter has 64 bits so that any
  // 32-bit id still differs from -1.
  if (value >= 0) {
    EXPECT_EQ(o.C32(4), static_cast<uint32_t>(value)) << what;
  }
  // An extension's error names its minor opcode at byte 8 and its major opcode at byte 10.
  EXPECT_EQ(o.C16(8), minor) << what;
  EXPECT_EQ(o.b[10], kShapeMajor) << what;
}

// Adds the byte order letter of the connection setup as the parameter, while the plain ShapeTest
// cases stay unparameterized.
class ShapeByteOrderTest : public ShapeTest, public ::testing::WithParamInterface<char> {};

// One script, run by an 'l' and by a 'B' client: the same answers, each in its client's byte order.
TEST_P(ShapeByteOrderTest, EveryRequestAnswersTheSameInBothByteOrders) {
  const bool msb = GetParam() == 'B';
  RunScenario([&] {
    InstallClipMaskToRegion();
    // The owner is LSB-first in both runs and only holds the resources. The client under test is a
    // separate connection, so it shapes windows that another client made.
    FakeConnection* owner = ConnectAndSetUp('l');
    XID w = Id(owner, 1), w2 = Id(owner, 2), bitmap = Id(owner, 3), deep = Id(owner, 4);
    // The numbers for w follow from this line: the default clip shape is (0, 0, 100, 50), and the
    // default bounding shape adds the border of 3 on every side, giving (-3, -3, 106, 56).
    ASSERT_TRUE(CreateWindow(owner, w, Root(), 10, 10, 100, 50, 3).bytes.empty());
    ASSERT_TRUE(CreateWindow(owner, w2, Root(), 0, 0, 20, 20).bytes.empty());
    Bitmap(bitmap, 16, 8);
    // Depth 8 makes this pixmap unfit as a mask; it exists for the BadMatch step.
    Bitmap(deep, 16, 8, 8);
    FakeConnection* c = ConnectAndSetUp(GetParam());
    // Counts the requests sent by c since its setup, which is not numbered itself.
    uint16_t seq = 0;
    // An id from the owner's range under which nothing was created.
    const XID missing = Id(owner, 99);

    // The check receives the sequence number at run time, so a step can be added or moved without
    // renumbering the others.
    struct Step {
      const char* what;
      std::vector<uint8_t> request;
      std::function<void(const Out&, uint16_t)> check;
    };
    // Expects complete silence. This also covers the steps that do change w2: the client selected
    // events on w alone.
    auto none = [](const std::string& what) {
      return [what](const Out& o, uint16_t) { EXPECT_TRUE(o.b.empty()) << what; };
    };
    // The inner lambda copies its arguments because it runs after this call has returned. The
    // shaped flag matters as much as the box: after Mask None Set and after Mask None Invert the
    // extents are the same (-3, -3, 106, 56), but only the second leaves a shape behind.
    auto notify = [&](const char* what, int kind, XID win, std::vector<int> box, int shaped) {
      return [=](const Out& o, uint16_t s) {
        EXPECT_EQ(o.b.size(), 32u) << what;  // one event, however often the client selected
        ExpectNotify(o, 0, kind, win, box, shaped, s, what);
      };
    };
    // The hardest list to follow is the one after Subtract. Taking (0, 0) to (20, 20) from the
    // shape leaves (21, 2, 10, 5) untouched, removes (1, 2, 10, 5) and cuts (1, 7, 30, 5), which
    // ran from x 1 to 31, down to (20, 7, 11, 5).
    auto rects = [](const char* what, std::vector<std::vector<int>> list) {
      return [=](const Out& o, uint16_t) { ExpectRectangles(o, list, what); };
    };
    // Checks the sequence number on top of what ExpectError covers, so an error is tied to the
    // step that caused it.
    auto error = [](const char* what, int code, int64_t value, int minor) {
      return [=](const Out& o, uint16_t s) {
        ExpectError(o, code, value, minor, what);
        EXPECT_EQ(o.C16(2), s) << what;
      };
    };
    // Two bands, each 5 high: two rectangles side by side, then one across the full width. The
    // list is already in banded order, so ordering 3 accepts it. With the offset (1, 2) the
    // extents become (1, 2, 30, 10).
    const std::vector<Rect> banded = {{0, 0, 10, 5}, {20, 0, 10, 5}, {0, 5, 30, 5}};

    // The order of the steps is part of the test, because each works on the shapes and the
    // selection left by those before it. The clip step, for example, copies the bounding shape set
    // just before, and the offset (-1, -2) then brings it back to the origin. Inverting the
    // unshaped w2 with a 5x5 rectangle subtracts the default 20x20 box from it, which leaves an
    // empty shape, not an unshaped window. The error steps come last and start from valid
    // resources, so each has one thing wrong.
    std::vector<Step> script = {
        {"QueryExtension", QueryExtensionShape(msb),
         [](const Out& o, uint16_t) {
           ASSERT_EQ(o.b.size(), 32u);
           EXPECT_EQ(o.b[8], 1);
           EXPECT_EQ(o.b[9], kShapeMajor);
           EXPECT_EQ(o.b[10], kShapeNotify);
           // SHAPE defines no errors of its own, so its error base is 0.
           EXPECT_EQ(o.b[11], 0);
         }},
        {"QueryVersion", RequestBuilder(kShapeMajor, kShapeQueryVersion, msb).Build(),
         [](const Out& o, uint16_t s) {
           ASSERT_EQ(o.b.size(), 32u);
           EXPECT_EQ(o.b[0], 1);
           EXPECT_EQ(o.C16(2), s);
           EXPECT_EQ(o.C32(4), 0u);
           // Version 1.0, as major and minor in 16 bits each.
           EXPECT_EQ(o.C16(8), 1);
           EXPECT_EQ(o.C16(10), 0);
         }},
        {"unshaped bounding", WithByte(msb, kShapeGetRectangles, w, kShapeBounding),
         rects("unshaped bounding", {{-3, -3, 106, 56}})},
        {"unshaped clip", WithByte(msb, kShapeGetRectangles, w, kShapeClip), rects("unshaped clip", {{0, 0, 100, 50}})},
        {"InputSelected before", ShapeOnWindow(msb, kShapeInputSelected, w),
         [](const Out& o, uint16_t s) {
           ASSERT_EQ(o.b.size(), 32u);
           // The answer sits in the second byte of the reply: 0 while this client has not
           // selected.
           EXPECT_EQ(o.b[1], 0);
           EXPECT_EQ(o.C16(2), s);
         }},
        {"SelectInput", WithByte(msb, kShapeSelectInput, w, 1), none("SelectInput")},
        {"SelectInput again", WithByte(msb, kShapeSelectInput, w, 1), none("SelectInput again")},
        {"InputSelected", ShapeOnWindow(msb, kShapeInputSelected, w),
         [](const Out& o, uint16_t) {
           ASSERT_EQ(o.b.size(), 32u);
           // The client has asked twice by now. The second request must not add a second entry,
           // which the 32-byte limit on the events that follow confirms.
           EXPECT_EQ(o.b[1], 1);
         }},
        {"Offset unshaped", Offset(msb, kShapeBounding, w, 4, 4),
         notify("Offset unshaped", kShapeBounding, w, {-3, -3, 106, 56}, 0)},
        {"Rectangles Set", Rectangles(msb, kShapeSet, kShapeBounding, 3, w, 1, 2, banded),
         notify("Rectangles Set", kShapeBounding, w, {1, 2, 30, 10}, 1)},
        {"GetRectangles", WithByte(msb, kShapeGetRectangles, w, kShapeBounding),
         rects("GetRectangles", {{1, 2, 10, 5}, {21, 2, 10, 5}, {1, 7, 30, 5}})},
        {"QueryExtents", ShapeOnWindow(msb, kShapeQueryExtents, w),
         [](const Out& o, uint16_t s) {
           ASSERT_EQ(o.b.size(), 32u);
           EXPECT_EQ(o.C16(2), s);
           // Bounding is shaped and clip is not, yet both boxes are filled in: for the unshaped
           // clip the reply gives the default 100x50.
           EXPECT_EQ(o.b[8], 1);
           EXPECT_EQ(o.b[9], 0);
           EXPECT_EQ(o.Box(12), (std::vector<int>{1, 2, 30, 10}));
           EXPECT_EQ(o.Box(20), (std::vector<int>{0, 0, 100, 50}));
         }},
        {"Combine Set clip from bounding", Combine(msb, kShapeSet, kShapeClip, kShapeBounding, w, 0, 0, w),
         notify("Combine Set", kShapeClip, w, {1, 2, 30, 10}, 1)},
        {"Offset clip", Offset(msb, kShapeClip, w, -1, -2), notify("Offset clip", kShapeClip, w, {0, 0, 30, 10}, 1)},
        {"GetRectangles clip", WithByte(msb, kShapeGetRectangles, w, kShapeClip),
         rects("GetRectangles clip", {{0, 0, 10, 5}, {20, 0, 10, 5}, {0, 5, 30, 5}})},
        // w2's default bounding shape (0, 0, 20, 20) taken from the bounding shape.
        {"Combine Subtract", Combine(msb, kShapeSubtract, kShapeBounding, kShapeBounding, w, 0, 0, w2),
         notify("Combine Subtract", kShapeBounding, w, {20, 2, 11, 10}, 1)},
        {"after Subtract", WithByte(msb, kShapeGetRectangles, w, kShapeBounding),
         rects("after Subtract", {{21, 2, 10, 5}, {20, 7, 11, 5}})},
        {"Mask None Set", Mask(msb, kShapeSet, kShapeBounding, w, 0, 0, 0),
         notify("Mask None Set", kShapeBounding, w, {-3, -3, 106, 56}, 0)},
        // A shaped clip intersected with "no shape" keeps what lies inside the window.
        {"Mask None Intersect", Mask(msb, kShapeIntersect, kShapeClip, w, 0, 0, 0),
         notify("Mask None Intersect", kShapeClip, w, {0, 0, 30, 10}, 1)},
        {"Mask None Union", Mask(msb, kShapeUnion, kShapeClip, w, 0, 0, 0),
         notify("Mask None Union", kShapeClip, w, {0, 0, 30, 10}, 1)},
        {"Mask Union unshaped", Mask(msb, kShapeUnion, kShapeBounding, w, 2, 2, bitmap),
         notify("Mask Union unshaped", kShapeBounding, w, {-3, -3, 106, 56}, 0)},
        {"Mask Set", Mask(msb, kShapeSet, kShapeBounding, w, 2, 2, bitmap),
         notify("Mask Set", kShapeBounding, w, {2, 2, 16, 8}, 1)},
        {"Mask None Invert", Mask(msb, kShapeInvert, kShapeBounding, w, 0, 0, 0),
         notify("Mask None Invert", kShapeBounding, w, {-3, -3, 106, 56}, 1)},
        {"Invert unshaped w2", Rectangles(msb, kShapeInvert, kShapeBounding, 0, w2, 0, 0, {{0, 0, 5, 5}}),
         none("Invert unshaped w2")},
        {"w2 empty", WithByte(msb, kShapeGetRectangles, w2, kShapeBounding), rects("w2 empty", {})},
        {"Intersect unshaped w2 clip", Rectangles(msb, kShapeIntersect, kShapeClip, 1, w2, 0, 0, {{0, 0, 4, 4}, {1, 6, 2, 2}}),
         none("Intersect")},
        {"w2 clip", WithByte(msb, kShapeGetRectangles, w2, kShapeClip), rects("w2 clip", {{0, 0, 4, 4}, {1, 6, 2, 2}})},
        {"SelectInput off", WithByte(msb, kShapeSelectInput, w, 0), none("SelectInput off")},
        {"no more events", Offset(msb, kShapeBounding, w, 1, 1), none("no more events")},
        {"Rectangles short", RequestBuilder(kShapeMajor, kShapeRectangles, msb).Card32(0).Card32(w).Build(),
         error("Rectangles short", BadLength, -1, kShapeRectangles)},
        {"Rectangles odd list", RequestBuilder(kShapeMajor, kShapeRectangles, msb).Card32(0).Card32(w).Card32(0).Card32(0).Build(),
         error("Rectangles odd list", BadLength, -1, kShapeRectangles)},
        {"Rectangles kind 2", Rectangles(msb, kShapeSet, 2, 0, w, 0, 0, banded), error("kind 2", BadValue, 2, kShapeRectangles)},
        {"Rectangles op 5", Rectangles(msb, 5, kShapeBounding, 0, w, 0, 0, banded), error("op 5", BadValue, 5, kShapeRectangles)},
        {"Rectangles ordering 4", Rectangles(msb, kShapeSet, kShapeBounding, 4, w, 0, 0, banded),
         error("ordering 4", BadValue, 4, kShapeRectangles)},
        {"Rectangles out of order", Rectangles(msb, kShapeSet, kShapeBounding, 1, w, 0, 0, {{0, 5, 1, 1}, {0, 0, 1, 1}}),
         error("out of order", BadMatch, -1, kShapeRectangles)},
        {"Rectangles no window", Rectangles(msb, kShapeSet, kShapeBounding, 0, missing, 0, 0, banded),
         error("no window", BadWindow, missing, kShapeRectangles)},
        {"Mask no pixmap", Mask(msb, kShapeSet, kShapeBounding, w, 0, 0, missing), error("no pixmap", BadPixmap, missing, kShapeMask)},
        {"Mask depth 8", Mask(msb, kShapeSet, kShapeBounding, w, 0, 0, deep), error("depth 8", BadMatch, -1, kShapeMask)},
        {"Mask long", RequestBuilder(kShapeMajor, kShapeMask, msb).Card32(0).Card32(w).Card32(0).Card32(0).Card32(0).Build(),
         error("Mask long", BadLength, -1, kShapeMask)},
        {"Combine no source", Combine(msb, kShapeSet, kShapeBounding, kShapeBounding, w, 0, 0, missing),
         error("no source", BadWindow, missing, kShapeCombine)},
        {"Combine source kind 7", Combine(msb, kShapeSet, kShapeBounding, 7, w, 0, 0, w2), error("source kind", BadValue, 7, kShapeCombine)},
        {"Offset kind 9", Offset(msb, 9, w, 0, 0), error("Offset kind", BadValue, 9, kShapeOffset)},
        {"SelectInput 2", WithByte(msb, kShapeSelectInput, w, 2), error("SelectInput 2", BadValue, 2, kShapeSelectInput)},
        {"GetRectangles kind 3", WithByte(msb, kShapeGetRectangles, w, 3), error("GetRectangles kind", BadValue, 3, kShapeGetRectangles)},
        {"QueryExtents long", WithByte(msb, kShapeQueryExtents, w, 0), error("QueryExtents long", BadLength, -1, kShapeQueryExtents)},
        {"InputSelected no window", ShapeOnWindow(msb, kShapeInputSelected, missing),
         error("InputSelected no window", BadWindow, missing, kShapeInputSelected)},
        {"minor 9", RequestBuilder(kShapeMajor, 9, msb).Build(), error("minor 9", BadRequest, -1, 9)},
    };
    for (const Step& step : script) {
      // Raised before the request goes out, since the first request after setup has number 1.
      // Failed requests count too, so the numbers stay in step through the error part of the
      // script.
      ++seq;
      Out o = Exchange(c, step.request, msb);
      step.check(o, seq);
    }
    // None of the errors may have cost the client its connection.
    EXPECT_NE(c->client, nullptr);
  });
}

// The letters are the ones a client sends at setup: 'l' for LSB-first and 'B' for MSB-first.
INSTANTIATE_TEST_SUITE_P(ByteOrders, ShapeByteOrderTest, ::testing::Values('l', 'B'),
                         [](const ::testing::TestParamInfo<char>& info) {
                           // Turns the letter into a readable suffix for the test's name.
                           return std::string(info.param == 'B' ? "MsbFirst" : "LsbFirst");
                         });

TEST_F(ShapeTest, RegistersWithItsEventSwapper) {
  RunScenario([&] {
    // Must hold before entry 0 is read; it also shows that the hook registered nothing else.
    ASSERT_EQ(ExtensionCount(), 1);
    ExtensionEntry* e = ExtensionAt(0);
    EXPECT_STREQ(e->name, "SHAPE");
    EXPECT_EQ(e->majorOpcode, kShapeMajor);
    EXPECT_EQ(e->eventBase, kShapeNotify);
    EXPECT_EQ(e->errorBase, 0);
    EXPECT_EQ(ShapeEventBase(), kShapeNotify);
    // Events are swapped through a table indexed by event code, so the swapper has to sit at
    // exactly the code the extension was given.
    EXPECT_EQ(EventSwapTable[kShapeNotify], SwapShapeNotifyEvent);
    // Clients of the server's own byte order and swapped clients go through separate tables, and
    // the extension fills its slot in both.
    EXPECT_EQ(RequestHandlerTable[kShapeMajor], HandleShapeRequest);
    EXPECT_EQ(SwappedRequestHandlerTable[kShapeMajor], HandleSwappedShapeRequest);
  });
}

TEST_F(ShapeTest, ShapeNotifySwapperTurnsEveryNumber) {
  // The bytes differ within each number, so a swap of the wrong width shows. FD FF is -3 and must
  // become FF FD. The trailing 0x77 bytes are padding.
  uint8_t event[32] = {kShapeNotify, 1, 0x01, 0x02, 0x11, 0x22, 0x33, 0x44, 0xFD, 0xFF, 0x02, 0, 0x6A, 0, 0x38, 0,
                       0xA1, 0xB2, 0xC3, 0xD4, 1, 0x77, 0x77, 0x77};
  // Left uninitialized, so the swapper itself has to write all 32 bytes.
  uint8_t out[32];
  SwapShapeNotifyEvent(event, out);
  // The initializer stops after the shaped flag and the rest is zero: the 0x77 padding must not
  // reach the client.
  const uint8_t expected[32] = {kShapeNotify, 1, 0x02, 0x01, 0x44, 0x33, 0x22, 0x11, 0xFF, 0xFD, 0, 0x02, 0, 0x6A,
                                0, 0x38, 0xD4, 0xC3, 0xB2, 0xA1, 1};
  EXPECT_EQ(std::vector<uint8_t>(out, out + 32), std::vector<uint8_t>(expected, expected + 32));
}

TEST_F(ShapeTest, ShapingTheRootChangesNothing) {
  RunScenario([&] {
    FakeConnection* c = ConnectAndSetUp();
    // Selecting first means that a ShapeNotify sent by the next two requests would show up in
    // their answers.
    EXPECT_TRUE(Exchange(c, WithByte(false, kShapeSelectInput, Root(), 1), false).b.empty());
    EXPECT_TRUE(Exchange(c, Rectangles(false, kShapeSet, kShapeBounding, 0, Root(), 0, 0, {{0, 0, 5, 5}}), false).b.empty());
    EXPECT_TRUE(Exchange(c, Mask(false, kShapeInvert, kShapeClip, Root(), 0, 0, 0), false).b.empty());
    WindowRecord* root = Window(Root());
    // Both requests are accepted without an error, so the null pointers are what proves that they
    // had no effect.
    EXPECT_EQ(root->optional->boundingShape, nullptr);
    EXPECT_EQ(root->optional->clipShape, nullptr);
  });
}

TEST_F(ShapeTest, SubtractStartsFromTheDefaultWithItsBorder) {
  RunScenario([&] {
    FakeConnection* c = ConnectAndSetUp();
    XID w = Id(c, 1);
    CreateWindow(c, w, Root(), 0, 0, 10, 10, 2);
    // With a border of 2 the default bounding shape is (-2, -2, 14, 14). Removing its top strip, 2
    // high, leaves (-2, 0, 14, 12). Starting from the inside of the window would have given (0, 0,
    // 10, 10).
    Exchange(c, Rectangles(false, kShapeSubtract, kShapeBounding, 0, w, 0, 0, {{-2, -2, 14, 2}}), false);
    Out o = Exchange(c, WithByte(false, kShapeGetRectangles, w, kShapeBounding), false);
    ExpectRectangles(o, {{-2, 0, 14, 12}}, "subtract");
  });
}

TEST_F(ShapeTest, ShapesReachTheWindowsRegionsAndTheClipTree) {
  RunScenario([&] {
    FakeConnection* c = ConnectAndSetUp();
    XID w = Id(c, 1);
    CreateWindow(c, w, Root(), 10, 20, 100, 50, 0);
    // Mapped before RecordScreen, so that the recompute looked for below comes from the shape
    // request and not from the mapping.
    OnWindow(c, 8, w);  // MapWindow
    RecordScreen();
    Exchange(c, Rectangles(false, kShapeSet, kShapeBounding, 0, w, 0, 0, {{0, 0, 30, 10}}), false);
    WindowRecord* window = Window(w);
    // The shape is relative to the window and borderSize to the screen: a 30x10 shape on a window
    // at (10, 20) covers x 10 to 40 and y 20 to 30.
    EXPECT_EQ(window->borderSize.extents.x1, 10);
    EXPECT_EQ(window->borderSize.extents.y1, 20);
    EXPECT_EQ(window->borderSize.extents.x2, 40);
    EXPECT_EQ(window->borderSize.extents.y2, 30);
    char recompute[32];
    // Spells the entry the recorder writes for a clip recompute that starts at the root. The log
    // is searched for it, so other calls may come before or after it.
    std::snprintf(recompute, sizeof recompute, "Clip %x 0", static_cast<unsigned>(Root()));
    EXPECT_NE(std::find(screenCalls.begin(), screenCalls.end(), recompute), screenCalls.end());
    // Offset moves the shape and the window's regions with it.
    Exchange(c, Offset(false, kShapeBounding, w, 5, 0), false);
    // The left edge moves from 10 to 10 + 5 = 15.
    EXPECT_EQ(window->borderSize.extents.x1, 15);
  });
}

TEST_F(ShapeTest, EverySelectingClientIsToldAndLeavingClientsAreForgotten) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    FakeConnection* b = ConnectAndSetUp('B');
    FakeConnection* d = ConnectAndSetUp();
    XID w = Id(a, 1);
    CreateWindow(a, w, Root(), 0, 0, 40, 40, 1);
    // The request has to be encoded in the order of its connection, so the same comparison picks
    // both the builder's and the reader's byte order.
    for (FakeConnection* f : {a, b, d}) Exchange(f, WithByte(f == b, kShapeSelectInput, w, 1), f == b);
    d->closed = true;
    // Serving the closed connection makes the server drop the client. If its selection stayed
    // behind, the next event would be sent to a client that no longer exists.
    Serve(d);
    ASSERT_EQ(d->client, nullptr);
    b->output.clear();
    // Moving an unshaped clip by (0, 0) changes nothing and still sends the event. The box is
    // 40x40 because the clip shape leaves out the border of 1.
    Out fromA = Exchange(a, Offset(false, kShapeClip, w, 0, 0), false);
    ExpectNotify(fromA, 0, kShapeClip, w, {0, 0, 40, 40}, 0, static_cast<uint16_t>(a->client->sequence), "requester");
    // The same event for b, but in b's byte order and with b's own sequence number, not that of
    // the client that made the request.
    Out toB = {b->output, true};
    ExpectNotify(toB, 0, kShapeClip, w, {0, 0, 40, 40}, 0, static_cast<uint16_t>(b->client->sequence), "other client");
    // The window goes while b still selects on it; b leaves afterwards.
    OnWindow(a, 4, w);  // DestroyWindow
    // The selection was tied to a window that is gone by now, so dropping b must not touch that
    // window again.
    b->closed = true;
    Serve(b);
    EXPECT_EQ(b->client, nullptr);
  });
}

// At a reset the registry forgets SHAPE; a generation without it answers BadRequest at its opcode and
// no longer swaps its event code.
TEST_F(ShapeTest, ResetClearsTheExtensionsSlots) {
  // A global that would affect later tests, so it is set back after the run.
  ServerResetEnabled = 1;
  int generation = 0;
  std::vector<RequestHandler> handlers, swappedHandlers;
  std::vector<EventSwapProc> eventSwappers;
  // Registers SHAPE in the first generation alone; the counter lives in the test body and is
  // captured by reference so that it survives the reset.
  shell.registerExtensions = [&] {
    if (generation++ == 0) InitShapeExtension();
  };
  onWait = [&](int* ready, int) {
    static FakeConnection* c;
    // Ends the run after a fixed number of waits; without it the server would keep starting new
    // generations.
    if (waits > 4) {
      Terminate();
      return 0;
    }
    // Odd waits, 1 and 3, record what the tables hold and then bring in a client that hangs up at
    // once. When it goes no client is left, and the server resets.
    if (waits % 2 == 1) {
      handlers.push_back(RequestHandlerTable[kShapeMajor]);
      swappedHandlers.push_back(SwappedRequestHandlerTable[kShapeMajor]);
      eventSwappers.push_back(EventSwapTable[kShapeNotify]);
      c = ConnectAndSetUp();
      c->closed = true;
      // Reports the closed connection as ready, so that the server serves it and notices the
      // hang-up.
      ready[0] = c->client->index;
      return 1;
    }
    return 0;
  };
  RunServer();
  ServerResetEnabled = 0;
  // The checks below index the second snapshot, which exists only if the server really went
  // through a reset.
  ASSERT_GE(handlers.size(), 2u);
  EXPECT_EQ(handlers[0], HandleShapeRequest);
  EXPECT_EQ(swappedHandlers[0], HandleSwappedShapeRequest);
  EXPECT_EQ(eventSwappers[0], SwapShapeNotifyEvent);
  // The slots must go back to the default handler instead of staying empty or keeping the old one,
  // so a request at opcode 128 still gets its BadRequest.
  EXPECT_EQ(handlers[1], HandleUnknownRequest);
  EXPECT_EQ(swappedHandlers[1], HandleUnknownRequest);
  // The event slot has a default of its own, separate from the one for requests.
  EXPECT_EQ(eventSwappers[1], FatalNotImplementedEvent);
}

}  // namespace
