// Properties: ChangeProperty's modes and formats, GetProperty with offsets and deletion, ListProperties,
// RotateProperties, DeleteProperty, PropertyNotify and the errors of malformed requests.
#include <gtest/gtest.h>

#include <string>

#include "atoms.h"
#include "events.h"
#include "window_test_fixture.h"

namespace {

// Drives property requests through the fake server one at a time and checks the raw bytes that
// come back. The fixture's builders turn arguments into request bytes, Request sends them on a
// client's connection, and the returned Reply is read at its wire offsets. Setup runs first in
// each test and selects property changes on a new window, so notifications land in the same output
// as replies and errors. Steps within a test build on one another: what one request stores, the
// next ones read or modify, so their order matters.
constexpr Atom kString = 31, kInteger = 19, kCardinal = 6;

class PropertiesTest : public WindowModelTest {
 public:
  // Mode 0 replaces, 1 prepends and 2 appends. The count is in units of the format's size and is
  // not compared with the data here, which lets a test send a count that disagrees with its bytes.
  // Three units of format 16 need six bytes.
  static std::vector<uint8_t> Change(XID window, Atom name, Atom type, int format, int mode, uint32_t count,
                                     const std::vector<uint8_t>& data) {
    RequestBuilder b(18, static_cast<uint8_t>(mode), false);
    b.Card32(window).Card32(name).Card32(type).Card8(static_cast<uint8_t>(format)).Card8(0).Card8(0).Card8(0);
    b.Card32(count);
    for (uint8_t v : data) b.Card8(v);
    return b.Build();
  }
  // Offset and length count four-byte units whatever the property's format, and type 0 accepts any
  // type. On "abcdefgh", offset 1 starts at byte 4 and yields "efgh".
  static std::vector<uint8_t> Get(XID window, Atom name, Atom type, uint32_t offset, uint32_t length, bool remove = false) {
    return RequestBuilder(20, remove ? 1 : 0, false).Card32(window).Card32(name).Card32(type).Card32(offset).Card32(length).Build();
  }
  // The count field comes from the vector, so a request whose count disagrees with its atoms has
  // to be built by hand. A negative delta travels as two's complement: -3 becomes 0xFFFD.
  static std::vector<uint8_t> Rotate(XID window, int16_t delta, const std::vector<Atom>& atoms) {
    RequestBuilder b(114, 0, false);
    b.Card32(window).Card16(static_cast<uint16_t>(atoms.size())).Card16(static_cast<uint16_t>(delta));
    for (Atom a : atoms) b.Card32(a);
    return b.Build();
  }
  // Takes the output to be one reply and returns what follows its 32-byte header, so no event may
  // come before it. A length of 1000 units reads up to 4000 bytes.
  std::string Value(FakeConnection* c, XID window, Atom name) {
    Reply r = Request(c, Get(window, name, 0, 0, 1000));
    return std::string(r.bytes.begin() + 32, r.bytes.end());
  }
  // A client with a window that selected PropertyChange.
  FakeConnection* Setup(XID* window) {
    FakeConnection* a = ConnectAndSetUp();
    *window = Id(a, 1);
    CreateWindow(a, *window, Root(), 0, 0, 10, 10);
    // Without this selection a successful change would produce no output, and the tests' checks on
    // event codes would see nothing.
    SelectEvents(a, *window, kPropertyChangeMask);
    return a;
  }
};

// The terminating zero is left out, so Bytes("abc") is three bytes and fits a count of 3.
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST_F(PropertiesTest, ReplacePrependAppendInEachFormat) {
  RunScenario([&] {
    XID w;
    FakeConnection* a = Setup(&w);
    Reply r = Request(a, Change(w, kAtomWmName, kString, 8, 0, 3, Bytes("abc")));
    // ChangeProperty has no reply of its own, so the notification is the whole output.
    ASSERT_EQ(r.EventCodes(), std::vector<uint8_t>{kPropertyNotify});
    EXPECT_EQ(r.Card32(4), w);
    EXPECT_EQ(r.Card32(8), kAtomWmName);
    EXPECT_EQ(r.Byte(16), 0);  // NewValue
    // Appending gives "abcde", then prepending gives "Zabcde".
    Request(a, Change(w, kAtomWmName, kString, 8, 2, 2, Bytes("de")));
    Request(a, Change(w, kAtomWmName, kString, 8, 1, 1, Bytes("Z")));
    EXPECT_EQ(Value(a, w, kAtomWmName), "Zabcde");
    // Zero units appended change nothing but still announce a change.
    EXPECT_EQ(Request(a, Change(w, kAtomWmName, kString, 8, 2, 0, {})).EventCodes(), std::vector<uint8_t>{kPropertyNotify});
    EXPECT_EQ(Value(a, w, kAtomWmName), "Zabcde");
    // Append and prepend need the same type and format; replace retypes.
    EXPECT_TRUE(Request(a, Change(w, kAtomWmName, kInteger, 8, 2, 1, Bytes("x"))).IsError(BadMatch));
    // One 16-bit unit matches the two bytes sent, so the request is well formed and the format
    // alone causes the refusal.
    EXPECT_TRUE(Request(a, Change(w, kAtomWmName, kString, 16, 1, 1, Bytes("xy"))).IsError(BadMatch));
    EXPECT_EQ(Value(a, w, kAtomWmName), "Zabcde");

    // The replacement changes both type and format. The data are the little-endian words 1 and 2,
    // and the prepend that follows puts 9 in front of them.
    Request(a, Change(w, kAtomWmName, kCardinal, 32, 0, 2, {1, 0, 0, 0, 2, 0, 0, 0}));
    Request(a, Change(w, kAtomWmName, kCardinal, 32, 1, 1, {9, 0, 0, 0}));
    Reply words = Request(a, Get(w, kAtomWmName, 0, 0, 100));
    EXPECT_EQ(words.Byte(1), 32);
    EXPECT_EQ(words.Card32(8), kCardinal);
    EXPECT_EQ(words.Card32(16), 3u);  // items
    EXPECT_EQ(words.Card32(4), 3u);  // reply length
    EXPECT_EQ(words.Card32(32), 9u);
    EXPECT_EQ(words.Card32(36), 1u);
    EXPECT_EQ(words.Card32(40), 2u);

    Request(a, Change(w, kAtomWmClass, kInteger, 16, 0, 3, {1, 0, 2, 0, 3, 0}));
    // One unit is four bytes even for 16-bit items, so two of the three items come back and the
    // last one is counted as 2 bytes after.
    Reply halves = Request(a, Get(w, kAtomWmClass, kInteger, 0, 1));
    EXPECT_EQ(halves.Byte(1), 16);
    EXPECT_EQ(halves.Card32(16), 2u);  // 4 bytes of 6
    EXPECT_EQ(halves.Card32(12), 2u);  // bytes after
  });
}

TEST_F(PropertiesTest, GetPropertyOffsetsTypesAndDeletion) {
  RunScenario([&] {
    XID w;
    FakeConnection* a = Setup(&w);
    Request(a, Change(w, kAtomWmName, kString, 8, 0, 8, Bytes("abcdefgh")));
    // Offset 2 is byte 8, exactly the end of the value, which is legal and yields an empty reply.
    // Offset 3 is byte 12 and is refused, with the offset itself as the error value.
    Reply atEnd = Request(a, Get(w, kAtomWmName, 0, 2, 1));
    EXPECT_EQ(atEnd.bytes.size(), 32u);
    EXPECT_EQ(atEnd.Card32(16), 0u);
    EXPECT_EQ(atEnd.Card32(12), 0u);
    Reply beyond = Request(a, Get(w, kAtomWmName, 0, 3, 1));
    EXPECT_TRUE(beyond.IsError(BadValue));
    EXPECT_EQ(beyond.ErrorValue(), 3u);
    // Four times this offset wraps to 0 in 32 bits; it is still far beyond the end.
    Reply huge = Request(a, Get(w, kAtomWmName, 0, 0x40000000u, 1));
    EXPECT_TRUE(huge.IsError(BadValue));
    EXPECT_EQ(huge.ErrorValue(), 0x40000000u);
    // The length is cut to what remains, although four times it does not fit in 32 bits.
    Reply hugeLength = Request(a, Get(w, kAtomWmName, 0, 1, 0xFFFFFFFFu));
    EXPECT_EQ(std::string(hugeLength.bytes.begin() + 32, hugeLength.bytes.end()), "efgh");

    // A type mismatch is no error: the reply names the real type and format, returns no items and
    // gives the full size as bytes after.
    Reply wrongType = Request(a, Get(w, kAtomWmName, kInteger, 0, 10));
    EXPECT_EQ(wrongType.Card32(8), kString);
    EXPECT_EQ(wrongType.Byte(1), 8);
    EXPECT_EQ(wrongType.Card32(12), 8u);
    EXPECT_EQ(wrongType.Card32(16), 0u);

    // A partial read with delete keeps the property and says nothing; the read of the rest deletes it,
    // the event before the reply.
    Reply part = Request(a, Get(w, kAtomWmName, 0, 0, 1, true));
    EXPECT_EQ(part.Byte(0), 1);
    EXPECT_EQ(part.Card32(12), 4u);
    Reply rest = Request(a, Get(w, kAtomWmName, 0, 1, 1, true));
    // The event fills bytes 0 to 31, the reply header 32 to 63, and the data start at 64. The size
    // is asserted first because the iterators below would otherwise run past the end.
    ASSERT_GE(rest.bytes.size(), 64u);
    EXPECT_EQ(rest.Byte(0), kPropertyNotify);
    EXPECT_EQ(rest.Byte(16), 1);  // Deleted
    EXPECT_EQ(rest.Byte(32), 1);
    EXPECT_EQ(std::string(rest.bytes.begin() + 64, rest.bytes.end()), "efgh");
    // Asking to delete a property that does not exist gives a bare header with type and format 0,
    // and no event.
    Reply missing = Request(a, Get(w, kAtomWmName, 0, 0, 1, true));
    EXPECT_EQ(missing.bytes.size(), 32u);
    EXPECT_EQ(missing.Card32(8), 0u);
    EXPECT_EQ(missing.Byte(1), 0);
    EXPECT_EQ(Window(w)->optional, nullptr);  // the last property took the optional part with it

    // DeleteProperty on a known atom without a property succeeds silently, with neither an error
    // nor an event.
    EXPECT_EQ(Request(a, RequestBuilder(19, 0, false).Card32(w).Card32(kAtomWmName).Build()).bytes.size(), 0u);
  });
}

TEST_F(PropertiesTest, MalformedRequestsGetTheirErrors) {
  RunScenario([&] {
    XID w;
    FakeConnection* a = Setup(&w);
    // The two huge counts sit on either side of a 32-bit wrap: 1073741818 units of four bytes plus
    // the 24-byte request header make exactly 2^32, while one unit fewer makes 4294967292.
    struct Case {
      const char* what;
      std::vector<uint8_t> request;
      int error;
      uint32_t value;
    } cases[] = {
        {"mode 3", Change(w, kAtomWmName, kString, 8, 3, 1, Bytes("a")), BadValue, 3},
        {"format 7", Change(w, kAtomWmName, kString, 7, 0, 1, Bytes("a")), BadValue, 7},
        {"count past the limit", Change(w, kAtomWmName, kString, 32, 0, 1073741818u, {}), BadLength, 0},
        {"count beyond the data", Change(w, kAtomWmName, kString, 32, 0, 1073741817u, {1, 2, 3, 4}), BadLength, 0},
        {"count short of the data", Change(w, kAtomWmName, kString, 8, 0, 1, Bytes("abcdefgh")), BadLength, 0},
        {"unknown window", Change(Id(a, 99), kAtomWmName, kString, 8, 0, 1, Bytes("a")), BadWindow, Id(a, 99)},
        {"unknown name", Change(w, 500, kString, 8, 0, 1, Bytes("a")), BadAtom, 500},
        {"unknown type", Change(w, kAtomWmName, 501, 8, 0, 1, Bytes("a")), BadAtom, 501},
        {"get: short", RequestBuilder(20, 0, false).Card32(w).Card32(kAtomWmName).Build(), BadLength, 0},
        {"get: delete 2", RequestBuilder(20, 2, false).Card32(w).Card32(kAtomWmName).Card32(0).Card32(0).Card32(1).Build(), BadValue, 2},
        {"get: unknown type", Get(w, kAtomWmName, 777, 0, 1), BadAtom, 777},
        {"list: long", RequestBuilder(21, 0, false).Card32(w).Card32(0).Build(), BadLength, 0},
        {"delete: unknown atom", RequestBuilder(19, 0, false).Card32(w).Card32(0).Build(), BadAtom, 0},
        {"rotate: count beyond the request", RequestBuilder(114, 0, false).Card32(w).Card16(5).Card16(1).Card32(1).Build(), BadLength, 0},
    };
    for (const Case& c : cases) {
      Reply r = Request(a, c.request);
      EXPECT_TRUE(r.IsError(c.error)) << c.what;
      // The value column is ignored for rows that expect BadLength.
      if (c.error != BadLength) {
        EXPECT_EQ(r.ErrorValue(), c.value) << c.what;
      }
    }
    EXPECT_EQ(Window(w)->optional, nullptr);  // nothing was created
  });
}

TEST_F(PropertiesTest, ListAndRotate) {
  RunScenario([&] {
    XID w;
    FakeConnection* a = Setup(&w);
    const Atom names[3] = {kAtomWmName, kAtomWmClass, kAtomPrimary};
    const char* values[3] = {"n", "c", "p"};
    for (int i = 0; i < 3; ++i) Request(a, Change(w, names[i], kString, 8, 0, 1, Bytes(values[i])));
    Reply list = OnWindow(a, 21, w);
    ASSERT_EQ(list.Card16(8), 3u);
    // The reply length is in four-byte units, one for each atom.
    EXPECT_EQ(list.Card32(4), 3u);
    EXPECT_EQ(list.Card32(32), kAtomPrimary);  // newest first
    EXPECT_EQ(list.Card32(40), kAtomWmName);

    // A missing name anywhere in the list: nothing is renamed, not even the names before it.
    Reply missing = Request(a, Rotate(w, 1, {kAtomWmName, kAtomWmClass, kString}));
    EXPECT_TRUE(missing.IsError(BadMatch));
    EXPECT_EQ(missing.Chunks().size(), 1u);
    EXPECT_EQ(Value(a, w, kAtomWmName), "n");
    // A name listed twice is refused even though the property exists.
    EXPECT_TRUE(Request(a, Rotate(w, 1, {kAtomWmName, kAtomWmName})).IsError(BadMatch));
    Reply badAtom = Request(a, Rotate(w, 1, {kAtomWmName, 999}));
    EXPECT_TRUE(badAtom.IsError(BadAtom));
    EXPECT_EQ(badAtom.ErrorValue(), 999u);

    // Turning three names by -3 is a full circle, so nothing moves and no event is sent.
    EXPECT_EQ(Request(a, Rotate(w, -3, {kAtomWmName, kAtomWmClass, kAtomPrimary})).bytes.size(), 0u);
    Reply rotated = Request(a, Rotate(w, 1, {kAtomWmName, kAtomWmClass, kAtomPrimary}));
    EXPECT_EQ(rotated.EventCodes(), (std::vector<uint8_t>{kPropertyNotify, kPropertyNotify, kPropertyNotify}));
    // Names move by one place: the value of WM_NAME is now under WM_CLASS, and so on round.
    EXPECT_EQ(Value(a, w, kAtomWmClass), "n");
    EXPECT_EQ(Value(a, w, kAtomPrimary), "c");
    EXPECT_EQ(Value(a, w, kAtomWmName), "p");
    // The opposite turn undoes the previous one.
    Request(a, Rotate(w, -1, {kAtomWmName, kAtomWmClass, kAtomPrimary}));
    EXPECT_EQ(Value(a, w, kAtomWmName), "n");
  });
}

}  // namespace
