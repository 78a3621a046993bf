// PolyText and ImageText through the dispatcher: text items with deltas and font changes, bounds of every
// element, and the exact lengths of the image text requests.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "client.h"
#include "drawing_fixture.h"
#include "font_record.h"
#include "gc.h"
#include "resource.h"

namespace {

using Calls = std::vector<std::string>;

// Builds the text requests on top of the drawing fixture and compares the text calls recorded in
// calls with the expected lines. The builders check nothing, so the same ones serve for valid and
// for malformed requests.
class TextRequestsTest : public DrawingRequestTest {
 public:
  static FontRecord* AddFont(XID id) {
    auto* font = new FontRecord();
    InitFontRecord(font);
    // The count starts at one for the resource added below. The record comes from new, so
    // destroyFont has to free it with delete.
    font->referenceCount = 1;
    font->destroyFont = [](FontRecord* f) { delete f; };
    EXPECT_TRUE(AddResource(id, kResourceFont, font));
    return font;
  }
  static std::vector<uint8_t> PolyText(uint8_t major, XID drawable, XID gc, const std::vector<uint8_t>& items) {
    RequestBuilder b(major, 0, false);
    // Every PolyText request here starts drawing at 10,20; the expected positions build on that.
    b.Card32(drawable).Card32(gc).Card16(10).Card16(20);
    for (uint8_t byte : items) b.Card8(byte);
    return b.Build();
  }
  // 255 where an element's length would stand marks a font change. The id follows most significant
  // byte first, so the five bytes are put together by hand.
  static std::vector<uint8_t> FontChange(XID font) {
    return {255, static_cast<uint8_t>(font >> 24), static_cast<uint8_t>(font >> 16), static_cast<uint8_t>(font >> 8),
            static_cast<uint8_t>(font)};
  }
  static std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  }
  static std::vector<uint8_t> ImageText(uint8_t major, XID drawable, XID gc, uint8_t n, const std::string& chars,
                                        int units = -1) {
    // Neither n nor units is derived from chars, so a test can announce a count or a length that
    // the characters do not match.
    return RequestBuilder(major, n, false).Card32(drawable).Card32(gc).Card16(3).Card16(4).Bytes(chars).Build(units);
  }
};

TEST_F(TextRequestsTest, PolyTextMovesByDeltasAndChangesFontsBetweenElements) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    XID gc = RecordingGC(a, 1, Root());
    XID fontId = Id(a, 2);
    markedFont = AddFont(fontId);
    // "abc" after a delta of 2, a font change, then "d" after a delta of -1.
    Reply r = Request(a, PolyText(74, Root(), gc, Join({{3, 2, 'a', 'b', 'c'}, FontChange(fontId), {1, 0xFF, 'd'}})));
    EXPECT_TRUE(r.bytes.empty());
    // The start is 10 + 2 = 12. Three characters bring x to 42, and the delta of -1 gives 41 for
    // the second element.
    EXPECT_EQ((Calls{"PolyText8 other 12,20 \"abc\"", "PolyText8 marked 41,20 \"d\""}), calls);
    // The font change outlives the request: the graphics context keeps the new font.
    EXPECT_EQ(markedFont, static_cast<GCRecord*>(LookupResourceByType(gc, kResourceGC))->font);

    calls.clear();
    // Two characters of two bytes, 0x0102 = 258 and 0x0041 = 65, then an element of length 0 with
    // a delta of 5.
    r = Request(a, PolyText(75, Root(), gc, {2, 0, 0x01, 0x02, 0x00, 0x41, 0, 5}));
    EXPECT_TRUE(r.bytes.empty());
    EXPECT_EQ(Calls{"PolyText16 10,20 258,65"}, calls) << "an empty element only moves x";
  });
}

TEST_F(TextRequestsTest, AFontChangeToAnUnknownFontStopsAfterTheElementsBeforeIt) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    XID gc = RecordingGC(a, 1, Root());
    XID unknown = Id(a, 77);
    Reply r = Request(a, PolyText(74, Root(), gc, Join({{1, 0, 'x'}, FontChange(unknown), {1, 0, 'y'}})));
    EXPECT_TRUE(r.IsError(BadFont));
    EXPECT_EQ(unknown, r.ErrorValue());
    // The request is not undone on an error. "x" is already drawn when the unknown font is met,
    // and "y" is never reached.
    EXPECT_EQ(Calls{"PolyText8 other 10,20 \"x\""}, calls);
  });
}

TEST_F(TextRequestsTest, PolyTextItemsMustLieInsideTheRequest) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    XID gc = RecordingGC(a, 1, Root());
    // Each list is exactly four bytes long, so no padding follows that could complete it. The
    // elements need 5 characters where 2 are present, 6 bytes where 2 are present, and a font
    // change of 5 bytes where 4 are present.
    const struct {
      const char* name;
      uint8_t major;
      std::vector<uint8_t> items;
    } cases[] = {
        {"eight-bit element past the end", 74, {5, 0, 'a', 'b'}},
        {"sixteen-bit element past the end", 75, {3, 0, 0, 'a'}},
        {"font change cut short", 74, {255, 0, 0, 0}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      calls.clear();
      EXPECT_TRUE(Request(a, PolyText(c.major, Root(), gc, c.items)).IsError(BadLength));
      EXPECT_TRUE(calls.empty());
    }
    // Without the start position the request has 12 bytes, less than the 16 of its fixed part.
    EXPECT_TRUE(Request(a, RequestBuilder(74, 0, false).Card32(Root()).Card32(gc).Build()).IsError(BadLength));
  });
}

TEST_F(TextRequestsTest, ImageTextHasExactlyItsCharacters) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    XID gc = RecordingGC(a, 1, Root());
    EXPECT_TRUE(Request(a, ImageText(76, Root(), gc, 5, "hello")).bytes.empty());
    // The length is given to the string because the text holds a zero byte, at which the
    // constructor would otherwise stop.
    EXPECT_TRUE(Request(a, ImageText(77, Root(), gc, 2, std::string("\x01\x02\x00\x41", 4))).bytes.empty());
    // Empty text is accepted but draws nothing, which is why only two calls are expected below.
    EXPECT_TRUE(Request(a, ImageText(76, Root(), gc, 0, "")).bytes.empty());
    EXPECT_EQ((Calls{"ImageText8 3,4 \"hello\"", "ImageText16 3,4 258,65"}), calls);

    calls.clear();
    // Five characters round up to 8 bytes, and with the 16 fixed ones that makes 6 units. One unit
    // more is refused too.
    EXPECT_TRUE(Request(a, ImageText(76, Root(), gc, 5, "hello", 7)).IsError(BadLength));
    EXPECT_TRUE(Request(a, ImageText(77, Root(), gc, 3, "abcd")).IsError(BadLength)) << "needs 6 units, has 5";
    EXPECT_TRUE(Request(a, ImageText(76, Root(), Id(a, 9), 1, "a")).IsError(BadGC));
    EXPECT_TRUE(calls.empty());
  });
}

}  // namespace
