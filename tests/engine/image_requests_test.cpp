// PutImage and GetImage through the dispatcher: format, depth and left-pad rules, exact lengths computed
// without wrapping, and images sent back in strips that never outgrow their buffer.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "client.h"
#include "drawing_fixture.h"
#include "window.h"

namespace {

using Calls = std::vector<std::string>;

// Sends PutImage and GetImage requests and checks both ends: the error or reply the client gets,
// and the text that recorded drawing calls leave in the inherited calls list. The builders make
// raw requests, and the GetImageCall helpers make the line a recorded call should produce, so
// tests compare whole lists, order included. RecordingGC or RecordScreenProcedures has to run
// before the request under test. A refused request must leave the list empty, and a scenario that
// goes on after successful calls clears it first.
class ImageRequestsTest : public DrawingRequestTest {
 public:
  // The fixed part takes 24 bytes, or 6 units of 4. The units argument sets the whole length, so a
  // test can make the request too short or too long on purpose. Destination 5,6 and the first data
  // byte 0x5A (90) reappear in the recorded call.
  static std::vector<uint8_t> PutImage(XID drawable, XID gc, int format, int depth, int leftPad, int width,
                                       int height, int units) {
    RequestBuilder b(72, static_cast<uint8_t>(format), false);
    b.Card32(drawable).Card32(gc).Card16(static_cast<uint16_t>(width)).Card16(static_cast<uint16_t>(height));
    b.Card16(5).Card16(6).Card8(static_cast<uint8_t>(leftPad)).Card8(static_cast<uint8_t>(depth)).Card16(0);
    b.Card8(0x5A);
    return b.Build(units);
  }
  static std::vector<uint8_t> GetImage(XID drawable, int format, int x, int y, int width, int height,
                                       uint32_t planes = 0xFFFFFFFF) {
    return RequestBuilder(73, static_cast<uint8_t>(format), false)
        .Card32(drawable).Card16(static_cast<uint16_t>(x)).Card16(static_cast<uint16_t>(y))
        .Card16(static_cast<uint16_t>(width)).Card16(static_cast<uint16_t>(height)).Card32(planes).Build();
  }
  static std::string GetImageCallAt(XID id, int x, int y, int width, int height, int format, uint32_t plane) {
    char text[96];
    std::snprintf(text, sizeof text, "GetImage %x %d,%d %dx%d format=%d plane=%x", id, x, y, width, height, format,
                  plane);
    return text;
  }
  static std::string GetImageCall(XID id, int y, int width, int height, int format, uint32_t plane) {
    return GetImageCallAt(id, 0, y, width, height, format, plane);
  }
};

TEST_F(ImageRequestsTest, PutImageChecksFormatDepthLeftPadAndExactLength) {
  // Units are the 6 of the fixed part plus the data. XYBitmap with pad 15 and width 2 has 17 bits,
  // rounded up to 32: 4 bytes times 3 rows is 12 bytes, 3 units, 9 in all. XYPixmap has 2 bytes
  // times 8 planes, 4 units, 10 in all. Error 0 means the request is accepted.
  const struct {
    const char* name;
    int format, depth, leftPad, width, height, units;
    int error;
  } cases[] = {
      {"ZPixmap, 3x2 at 8 bits: rows of 4 bytes", 2, 8, 0, 3, 2, 8, 0},
      {"ZPixmap, one unit too many", 2, 8, 0, 3, 2, 9, BadLength},
      {"ZPixmap, one unit too few", 2, 8, 0, 3, 2, 7, BadLength},
      {"ZPixmap with a left pad", 2, 8, 1, 3, 2, 8, BadMatch},
      {"ZPixmap of another depth", 2, 1, 0, 3, 2, 7, BadMatch},
      {"XYBitmap, pad 15 and 2 bits: 4-byte rows", 0, 1, 15, 2, 3, 9, 0},
      {"XYBitmap of depth 8", 0, 8, 0, 2, 3, 9, BadMatch},
      {"XYBitmap, left pad at the scanline pad", 0, 1, 16, 2, 3, 9, BadMatch},
      {"XYPixmap, 16 bits a plane, 8 planes", 1, 8, 0, 16, 1, 10, 0},
      {"XYPixmap of depth 1", 1, 1, 0, 16, 1, 7, BadMatch},
      {"no such format", 3, 8, 0, 1, 1, 7, BadValue},
      {"shorter than the fixed part", 2, 8, 0, 0, 0, 5, BadLength},
  };
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    XID gc = RecordingGC(a, 1, Root());
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      calls.clear();
      Reply r = Request(a, PutImage(Root(), gc, c.format, c.depth, c.leftPad, c.width, c.height, c.units));
      if (c.error) {
        EXPECT_TRUE(r.IsError(c.error));
        if (c.error == BadValue) {
          EXPECT_EQ(static_cast<uint32_t>(c.format), r.ErrorValue());
        }
        EXPECT_TRUE(calls.empty());
      } else {
        EXPECT_TRUE(r.bytes.empty());
        char expected[96];
        std::snprintf(expected, sizeof expected, "PutImage %x depth=%d 5,6 %dx%d pad=%d format=%d first=90", Root(),
                      c.depth, c.width, c.height, c.leftPad, c.format);
        EXPECT_EQ(Calls{expected}, calls);
      }
    }
  });
}

// 8 planes of 65552-byte rows, 65521 rows: the product wraps in 32 bits to 65296 bytes, which a request of
// 16330 units would match.
TEST_F(ImageRequestsTest, PutImageLengthDoesNotWrap) {
  // Left pad 2 plus width 65535 is 65537 bits, rounded up to 65552, which is 8194 bytes a plane
  // and 65552 for eight. The product is formed in 64 bits and then cut to 32, so the request has
  // just the length a wrapping computation would accept.
  const uint32_t wrapped = static_cast<uint32_t>(65552u * 65521ull);
  ASSERT_EQ(65296u, wrapped);
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    XID gc = RecordingGC(a, 1, Root());
    Reply r = Request(a, PutImage(Root(), gc, 1, 8, 2, 65535, 65521, static_cast<int>(6 + (wrapped + 3) / 4)));
    EXPECT_TRUE(r.IsError(BadLength));
    EXPECT_TRUE(calls.empty());
  });
}

TEST_F(ImageRequestsTest, GetImageSendsZPixmapStripsOfWholeWords) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    RecordScreenProcedures();
    XID pixmap = Pixmap(a, 1, 1000, 100, 8);
    Reply r = Request(a, GetImage(pixmap, 2, 0, 0, 1000, 100, 0xFF));
    // A strip takes 32 rows of 1000 bytes, so 100 rows come as 32, 32, 32 and 4, and the reply
    // counts 100000 / 4 = 25000 units.
    EXPECT_EQ((Calls{GetImageCall(pixmap, 0, 1000, 32, 2, 0xFF), GetImageCall(pixmap, 32, 1000, 32, 2, 0xFF),
                     GetImageCall(pixmap, 64, 1000, 32, 2, 0xFF), GetImageCall(pixmap, 96, 1000, 4, 2, 0xFF)}),
              calls);
    ASSERT_EQ(32u + 100000u, r.bytes.size());
    EXPECT_EQ(1, r.Byte(0));
    EXPECT_EQ(8, r.Byte(1));
    EXPECT_EQ(25000u, r.Card32(4));
    EXPECT_EQ(0u, r.Card32(8)) << "a pixmap has no visual";
    // The last byte of a row must hold the row number across strip borders too: row 32 opens the
    // second strip, and its last byte is at 32 + 32999. A strip lost or out of order would shift
    // the numbers.
    for (int row = 0; row < 100; ++row) ASSERT_EQ(row, r.Byte(32 + row * 1000 + 999)) << row;
  });
}

// Rows wider than a strip: one row a strip, and the buffer holds it.
TEST_F(ImageRequestsTest, GetImageOfAWideDrawableFitsItsBuffer) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    RecordScreenProcedures();
    XID pixmap = Pixmap(a, 1, 40000, 3, 8);
    Reply r = Request(a, GetImage(pixmap, 2, 0, 0, 40000, 3));
    EXPECT_EQ((Calls{GetImageCall(pixmap, 0, 40000, 1, 2, 0xFFFFFFFF), GetImageCall(pixmap, 1, 40000, 1, 2, 0xFFFFFFFF),
                     GetImageCall(pixmap, 2, 40000, 1, 2, 0xFFFFFFFF)}),
              calls);
    ASSERT_EQ(32u + 120000u, r.bytes.size());
    // Both ends of a row are checked, so a row cut short or overlapped by the next one shows.
    for (int row = 0; row < 3; ++row) {
      EXPECT_EQ(row, r.Byte(32 + row * 40000));
      EXPECT_EQ(row, r.Byte(32 + row * 40000 + 39999));
    }
  });
}

// XYPixmap at depth 8 allows 4094 bytes a strip; a 32770-pixel row of one plane has 4098, an odd number
// of 16-bit words, so a strip takes two rows to keep whole words; planes go highest first, padded once.
TEST_F(ImageRequestsTest, GetImageSendsXYPixmapPlaneByPlane) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    RecordScreenProcedures();
    XID pixmap = Pixmap(a, 1, 32770, 5, 8);
    Reply r = Request(a, GetImage(pixmap, 1, 0, 0, 32770, 5, 0x101));
    // Two rows make 8196 bytes, a multiple of 4, so no padding falls between strips, and 5 rows go
    // as 2, 2 and 1. The total of 20490 bytes gets 2 bytes of padding at the very end, giving 5123
    // units.
    EXPECT_EQ((Calls{GetImageCall(pixmap, 0, 32770, 2, 1, 1), GetImageCall(pixmap, 2, 32770, 2, 1, 1),
                     GetImageCall(pixmap, 4, 32770, 1, 1, 1)}),
              calls)
        << "plane 0x100 lies above the depth";
    EXPECT_EQ((4098u * 5 + 3) / 4, r.Card32(4));
    EXPECT_EQ(32u + 4098u * 5 + 2, r.bytes.size());

    calls.clear();
    r = Request(a, GetImage(pixmap, 1, 0, 0, 16, 1, 0x82));
    // Mask 0x82 picks two planes with one 2-byte row each. Together they fill one unit; padding
    // each plane by itself would make two.
    EXPECT_EQ((Calls{GetImageCall(pixmap, 0, 16, 1, 1, 0x80), GetImageCall(pixmap, 0, 16, 1, 1, 2)}), calls);
    EXPECT_EQ(1u, r.Card32(4));
    EXPECT_EQ(36u, r.bytes.size());
  });
}

TEST_F(ImageRequestsTest, GetImageRefusesWhatItCannotRead) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    RecordScreen();
    RecordScreenProcedures();
    XID pixmap = Pixmap(a, 1, 10, 10, 8);
    XID unmapped = Id(a, 2), inputOnly = Id(a, 3), window = Id(a, 4);
    ASSERT_TRUE(CreateWindow(a, unmapped, Root(), 0, 0, 10, 10).bytes.empty());
    ASSERT_TRUE(CreateWindow(a, inputOnly, Root(), 0, 0, 10, 10, 0, 2).bytes.empty());
    // With a border of 2 the inside starts at 1012,12 and the right part lies beyond the screen.
    // The window must be realized, or the refusals below would come from that rule and not from
    // the bounds.
    ASSERT_TRUE(CreateWindow(a, window, Root(), 1010, 10, 20, 20, 2).bytes.empty());
    ASSERT_TRUE(OnWindow(a, 8, window).bytes.empty());
    ASSERT_TRUE(WindowIsRealized(Window(window)));

    Reply r = Request(a, GetImage(pixmap, 0, 0, 0, 1, 1));
    EXPECT_TRUE(r.IsError(BadValue));
    EXPECT_EQ(0u, r.ErrorValue());
    r = Request(a, GetImage(Id(a, 9), 2, 0, 0, 1, 1));
    EXPECT_TRUE(r.IsError(BadDrawable));
    EXPECT_EQ(Id(a, 9), r.ErrorValue());
    // x 5 plus width 6 reaches 11, one past the 10 pixels, while 5 + 5 rows just fit, so the width
    // alone causes the error.
    EXPECT_TRUE(Request(a, GetImage(pixmap, 2, 5, 5, 6, 5)).IsError(BadMatch)) << "past the pixmap";
    EXPECT_TRUE(Request(a, GetImage(pixmap, 2, -1, 0, 2, 2)).IsError(BadMatch)) << "before the pixmap";
    EXPECT_TRUE(Request(a, GetImage(unmapped, 2, 0, 0, 1, 1)).IsError(BadMatch)) << "not realized";
    EXPECT_TRUE(Request(a, GetImage(inputOnly, 2, 0, 0, 1, 1)).IsError(BadMatch));
    // The window's border is readable; past it, and past the screen's right edge at 1024, is not.
    EXPECT_TRUE(Request(a, GetImage(window, 2, -3, 0, 1, 1)).IsError(BadMatch)) << "outside the border";
    // 1012 + 15 is 1027, still within the window's 20 pixels but past the screen.
    EXPECT_TRUE(Request(a, GetImage(window, 2, 0, 0, 15, 1)).IsError(BadMatch)) << "outside the screen";
    EXPECT_TRUE(Request(a, RequestBuilder(73, 2, false).Card32(pixmap).Build(4)).IsError(BadLength));
    EXPECT_TRUE(calls.empty());

    // From the border's left edge at 1010, 14 pixels end exactly at 1024, and 24 rows take in both
    // borders. Each row of 14 bytes is padded to 16.
    r = Request(a, GetImage(window, 2, -2, -2, 14, 24));
    ASSERT_EQ(32u + 16u * 24u, r.bytes.size());
    EXPECT_EQ(WindowVisual(Window(window)), r.Card32(8));
    EXPECT_EQ(Calls{GetImageCallAt(window, -2, -2, 14, 24, 2, 0xFFFFFFFF)}, calls);
  });
}

}  // namespace
