// The drawing requests through the dispatcher: length rules and value checks per request, the shared
// drawable-and-GC step with its caches and revalidation, and what reaches the GC's operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client.h"
#include "drawing_fixture.h"
#include "fake_screen_procs.h"
#include "gc.h"

namespace {

using Calls = std::vector<std::string>;

// Keeps the bit pattern of a negative coordinate: Word(-1) is 0xFFFF, which the recorder prints as
// -1 again.
constexpr uint16_t Word(int v) { return static_cast<uint16_t>(v); }

class DrawingRequestsTest : public DrawingRequestTest {};

// One row of the table: the request to send, and either the error expected or the single call that
// must reach the GC's operations.
struct PolyCase {
  const char* name;
  uint8_t major;
  // The coordinate mode for points and lines; the other requests in the table send 0.
  uint8_t data;
  std::vector<uint16_t> words;  // after the drawable and the GC
  // 0 means the request succeeds and sends nothing back.
  int error;
  // Compared only for errors other than BadLength.
  uint32_t errorValue;
  const char* call;  // null: nothing drawn
};

TEST_F(DrawingRequestsTest, PolyRequestsCheckLengthAndValuesAndPassTheirLists) {
  // Segments and rectangles take 8 bytes each and arcs 12, so six words are one and a half
  // rectangles and four words are part of an arc. FillPoly starts with a shape byte and a mode
  // byte: 2 | (1 << 8) sends shape 2 and mode 1 in little-endian order. An empty list succeeds
  // without a call, but a polygon lacking even its shape word is too short.
  const PolyCase cases[] = {
      {"points", 64, 0, {1, 2, 3, 4}, 0, 0, "PolyPoint mode=0 1,2,3,4"},
      {"points, bad mode", 64, 2, {1, 2}, BadValue, 2, nullptr},
      {"no points", 64, 1, {}, 0, 0, nullptr},
      {"line, previous mode", 65, 1, {5, 6, Word(-1), 7}, 0, 0, "PolyLine mode=1 5,6,-1,7"},
      {"line, bad mode", 65, 7, {5, 6}, BadValue, 7, nullptr},
      {"segment", 66, 0, {1, 2, 3, 4}, 0, 0, "PolySegment 1,2,3,4"},
      {"segment, even units", 66, 0, {1, 2}, BadLength, 0, nullptr},
      {"no segments", 66, 0, {}, 0, 0, nullptr},
      {"rectangles", 67, 0, {1, 2, 3, 4, 5, 6, 7, 8}, 0, 0, "PolyRectangle 1,2,3,4,5,6,7,8"},
      {"rectangle, part item", 67, 0, {1, 2, 3, 4, 5, 6}, BadLength, 0, nullptr},
      {"arc", 68, 0, {1, 2, 3, 4, 5, 6}, 0, 0, "PolyArc 1,2,3,4,5,6"},
      {"arc, part item", 68, 0, {1, 2, 3, 4}, BadLength, 0, nullptr},
      {"polygon", 69, 0, {2 | (1 << 8), 0, 1, 2, 3, 4, 5, 6}, 0, 0, "FillPoly shape=2 mode=1 1,2,3,4,5,6"},
      {"polygon, bad shape", 69, 0, {3, 0, 1, 2}, BadValue, 3, nullptr},
      {"polygon, bad mode", 69, 0, {1 | (2 << 8), 0, 1, 2}, BadValue, 2, nullptr},
      {"polygon, too short", 69, 0, {}, BadLength, 0, nullptr},
      {"polygon, no points", 69, 0, {0, 0}, 0, 0, nullptr},
      {"fill rectangle", 70, 0, {Word(-1), Word(-2), 3, 4}, 0, 0, "PolyFillRectangle -1,-2,3,4"},
      {"fill rectangle, even units", 70, 0, {1, 2}, BadLength, 0, nullptr},
      {"fill arc", 71, 0, {1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6}, 0, 0, "PolyFillArc 1,2,3,4,5,6,1,2,3,4,5,6"},
      {"fill arc, part item", 71, 0, {1, 2, 3, 4, 5, 6, 1, 2}, BadLength, 0, nullptr},
  };
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    XID gc = RecordingGC(a, 1, Root());
    for (const PolyCase& c : cases) {
      SCOPED_TRACE(c.name);
      // The list is shared by the whole loop, so it must be emptied for each case or earlier calls
      // would fail the comparison.
      calls.clear();
      Reply r = Request(a, OnDrawable(c.major, c.data, Root(), gc, c.words));
      if (c.error) {
        EXPECT_TRUE(r.IsError(c.error));
        if (c.error != BadLength) {
          EXPECT_EQ(c.errorValue, r.ErrorValue());
        }
      } else {
        EXPECT_TRUE(r.bytes.empty());
      }
      // Checked for refused requests as well: an error must leave nothing drawn.
      EXPECT_EQ(c.call ? Calls{c.call} : Calls{}, calls);
    }
  });
}

TEST_F(DrawingRequestsTest, DrawableAndGCMustExistAndAgree) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    RecordScreen();
    XID gc = RecordingGC(a, 1, Root());
    XID bitmap = Pixmap(a, 2, 8, 8, 1);
    // A GC takes its depth from the drawable it is created with, here 1.
    XID bitmapGC = RecordingGC(a, 3, bitmap);
    XID inputOnly = Id(a, 4);
    // The last argument is the window class; 2 is InputOnly, a window that cannot be drawn on.
    ASSERT_TRUE(CreateWindow(a, inputOnly, Root(), 0, 0, 10, 10, 0, 2).bytes.empty());

    Reply r = Request(a, OnDrawable(70, 0, Root(), bitmapGC, {0, 0, 1, 1}));
    EXPECT_TRUE(r.IsError(BadMatch)) << "a depth-1 GC on a depth-8 window";
    r = Request(a, OnDrawable(70, 0, Id(a, 99), gc, {0, 0, 1, 1}));
    EXPECT_TRUE(r.IsError(BadDrawable));
    EXPECT_EQ(Id(a, 99), r.ErrorValue());
    r = Request(a, OnDrawable(70, 0, Root(), Id(a, 98), {0, 0, 1, 1}));
    EXPECT_TRUE(r.IsError(BadGC));
    EXPECT_EQ(Id(a, 98), r.ErrorValue());
    // The GC itself fits the root, so this BadMatch comes from the window, and the error value
    // names it.
    r = Request(a, OnDrawable(70, 0, inputOnly, gc, {0, 0, 1, 1}));
    EXPECT_TRUE(r.IsError(BadMatch));
    EXPECT_EQ(inputOnly, r.ErrorValue());
    // Covers the four refusals above together: none may reach the GC's operations.
    EXPECT_TRUE(calls.empty());

    // A GC whose drawable is found fills both caches.
    ASSERT_TRUE(Request(a, OnDrawable(64, 0, bitmap, bitmapGC, {1, 1})).bytes.empty());
    EXPECT_EQ(bitmap, a->client->lastDrawableId);
    EXPECT_EQ(bitmapGC, a->client->lastGCId);
  });
}

TEST_F(DrawingRequestsTest, TheGCIsRevalidatedOnlyWhenItsSerialDiffers) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    XID gc = RecordingGC(a, 1, Root());
    XID pixmap = Pixmap(a, 2, 4, 4, 8);
    // Counts the validations since its last call and empties the list, so each check below sees
    // only the requests just before it.
    auto validations = [] {
      int n = 0;
      for (const std::string& call : FakeScreen.gcCalls) n += call == "Validate";
      FakeScreen.gcCalls.clear();
      return n;
    };
    // Discards what creating the GC and the pixmap recorded.
    validations();
    const std::vector<uint16_t> point = {1, 1};
    Request(a, OnDrawable(64, 0, Root(), gc, point));
    EXPECT_EQ(1, validations()) << "a new GC";
    Request(a, OnDrawable(64, 0, Root(), gc, point));
    EXPECT_EQ(0, validations()) << "the same GC and drawable, unchanged";
    Request(a, RequestBuilder(56, 0, false).Card32(gc).Card32(kGCForeground).Card32(5).Build());
    Request(a, OnDrawable(64, 0, Root(), gc, point));
    EXPECT_EQ(1, validations()) << "after ChangeGC";
    // The pixmap has depth 8 like the root, so the GC still matches it and only the change of
    // drawable can cause the validation.
    Request(a, OnDrawable(64, 0, pixmap, gc, point));
    EXPECT_EQ(1, validations()) << "another drawable";
    // All four points were drawn, including the one whose validation was skipped.
    EXPECT_EQ(4u, calls.size());
  });
}

// Builds CopyArea (62) or CopyPlane (63) with fixed geometry: from 1,2 to 5,6, size 3x4. Only
// CopyPlane carries the extra plane word, without which its length would be wrong.
std::vector<uint8_t> Copy(uint8_t major, XID source, XID destination, XID gc, uint32_t plane = 0) {
  RequestBuilder b(major, 0, false);
  b.Card32(source).Card32(destination).Card32(gc).Card16(1).Card16(2).Card16(5).Card16(6).Card16(3).Card16(4);
  if (major == 63) b.Card32(plane);
  return b.Build();
}

TEST_F(DrawingRequestsTest, CopyAreaHandsWhatItCouldNotCopyToGraphicsExposures) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    RecordScreenProcedures();
    XID exposing = RecordingGC(a, 1, Root());
    // Graphics exposures are on in a new GC, so only this one needs the value set to 0.
    XID quiet = RecordingGC(a, 2, Root(), kGCGraphicsExposures, {0});
    XID pixmap = Pixmap(a, 3, 16, 16, 8);
    XID root = Root();
    char copy[64], exposures[64];
    std::snprintf(copy, sizeof copy, "CopyArea %x->%x 1,2 3x4 to 5,6", pixmap, root);

    // Makes the recording copy answer a region. The box need not fit the copied area, since it is
    // only passed on and noted.
    notCopied = {5, 6, 7, 8};
    EXPECT_TRUE(Request(a, Copy(62, pixmap, root, exposing)).bytes.empty());
    // 62 is the major opcode of the copy, and the minor opcode is 0 because core requests have
    // none.
    std::snprintf(exposures, sizeof exposures, "Exposures %x 62 0 box=5,6,7,8", root);
    EXPECT_EQ((Calls{copy, exposures}), calls);

    calls.clear();
    EXPECT_TRUE(Request(a, Copy(62, pixmap, root, quiet)).bytes.empty());
    EXPECT_EQ(Calls{copy}, calls) << "graphics exposures off";

    calls.clear();
    notCopied = {0, 0, 0, 0};
    // A null region must still reach the procedure, because the client is owed a NoExpose when
    // nothing was missed.
    Request(a, Copy(62, pixmap, root, exposing));
    std::snprintf(exposures, sizeof exposures, "Exposures %x 62 0 none", root);
    EXPECT_EQ((Calls{copy, exposures}), calls) << "everything copied: NoExpose";
  });
}

TEST_F(DrawingRequestsTest, CopySourcesMustMatchTheDestination) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    RecordScreenProcedures();
    XID gc = RecordingGC(a, 1, Root());
    XID bitmap = Pixmap(a, 2, 8, 8, 1);
    Reply r = Request(a, Copy(62, bitmap, Root(), gc));
    EXPECT_TRUE(r.IsError(BadMatch)) << "depth 1 onto depth 8";
    // On a depth mismatch the error names the destination, while a source that does not exist is
    // named itself.
    EXPECT_EQ(Root(), r.ErrorValue());
    r = Request(a, Copy(62, Id(a, 50), Root(), gc));
    EXPECT_TRUE(r.IsError(BadDrawable));
    EXPECT_EQ(Id(a, 50), r.ErrorValue());
    // CopyArea is exactly seven units long, so a length of six is refused.
    EXPECT_TRUE(Request(a, RequestBuilder(62, 0, false).Card32(bitmap).Build(6)).IsError(BadLength));
    EXPECT_TRUE(calls.empty());
  });
}

TEST_F(DrawingRequestsTest, CopyPlaneTakesOneBitOfTheSourceDepth) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    RecordScreenProcedures();
    // With graphics exposures off, the successful copies below leave one line each.
    XID gc = RecordingGC(a, 1, Root(), kGCGraphicsExposures, {0});
    XID bitmap = Pixmap(a, 2, 8, 8, 1);
    XID pixmap = Pixmap(a, 3, 8, 8, 8);
    // A plane must be a single bit within the source's depth: 3 has two bits, 0 has none, 0x100
    // lies above depth 8, whose top plane is 0x80, and 2 lies above depth 1.
    const struct {
      XID source;
      uint32_t plane;
    } refused[] = {{pixmap, 3}, {pixmap, 0}, {pixmap, 0x100}, {bitmap, 2}};
    for (const auto& c : refused) {
      Reply r = Request(a, Copy(63, c.source, Root(), gc, c.plane));
      EXPECT_TRUE(r.IsError(BadValue)) << c.plane;
      EXPECT_EQ(c.plane, r.ErrorValue());
    }
    EXPECT_TRUE(calls.empty());
    // Only the screen must match: a bitmap's plane goes onto a depth-8 window.
    EXPECT_TRUE(Request(a, Copy(63, bitmap, Root(), gc, 1)).bytes.empty());
    // 0x80 is the highest plane of a depth-8 pixmap; the recorder prints it in decimal as 128.
    EXPECT_TRUE(Request(a, Copy(63, pixmap, Root(), gc, 0x80)).bytes.empty());
    char one[80], two[80];
    std::snprintf(one, sizeof one, "CopyPlane %x->%x 1,2 3x4 to 5,6 plane=1", bitmap, Root());
    std::snprintf(two, sizeof two, "CopyPlane %x->%x 1,2 3x4 to 5,6 plane=128", pixmap, Root());
    EXPECT_EQ((Calls{one, two}), calls);
    calls.clear();
    XID exposing = RecordingGC(a, 4, Root());
    Request(a, Copy(63, bitmap, Root(), exposing, 1));
    // ASSERT, because calls[1] is read below and must exist.
    ASSERT_EQ(2u, calls.size());
    char exposures[64];
    // notCopied is still the empty box the fixture set, so the copy answers null and the line ends
    // in none. The opcode is now 63.
    std::snprintf(exposures, sizeof exposures, "Exposures %x 63 0 none", Root());
    EXPECT_EQ(exposures, calls[1]);
  });
}

TEST_F(DrawingRequestsTest, ClearAreaGoesToTheScreenForDrawableWindowsOnly) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    RecordScreen();
    RecordScreenProcedures();
    XID window = Id(a, 1), inputOnly = Id(a, 2);
    ASSERT_TRUE(CreateWindow(a, window, Root(), 0, 0, 50, 50).bytes.empty());
    ASSERT_TRUE(CreateWindow(a, inputOnly, Root(), 0, 0, 50, 50, 0, 2).bytes.empty());
    // The exposures flag travels in the header's data byte. The x of -1 shows that the coordinate
    // arrives as a signed value.
    auto clear = [&](XID id, uint8_t exposures) {
      return Request(a, RequestBuilder(61, exposures, false).Card32(id).Card16(Word(-1)).Card16(2).Card16(3).Card16(4).Build());
    };
    Reply r = clear(inputOnly, 0);
    EXPECT_TRUE(r.IsError(BadMatch));
    EXPECT_EQ(inputOnly, r.ErrorValue());
    // The flag is a boolean, so 2 is refused even though the window is valid, and the error value
    // is the flag.
    r = clear(window, 2);
    EXPECT_TRUE(r.IsError(BadValue));
    EXPECT_EQ(2u, r.ErrorValue());
    r = clear(Id(a, 9), 0);
    EXPECT_TRUE(r.IsError(BadWindow));
    EXPECT_EQ(Id(a, 9), r.ErrorValue());
    // None of the three refused requests may reach the screen's procedure.
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(clear(window, 1).bytes.empty());
    char expected[64];
    std::snprintf(expected, sizeof expected, "ClearArea %x -1,2 3x4 exposures=1", window);
    EXPECT_EQ(Calls{expected}, calls);
  });
}

}  // namespace
