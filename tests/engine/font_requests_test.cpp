// The font requests through the dispatcher: a running server whose font path is a real font directory.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "engine_fixture.h"
#include "server_main.h"

namespace {

// Every server of this test program opens its default font ("fixed") from the tests' font directory.
const bool kFontPathSet =
    std::snprintf(DefaultFontPath, sizeof DefaultFontPath, "%s", QUILLON_MISC_FONT_DIR) > 0;

// Reads the low byte first: 0x0B 0x00 gives 11. Nothing checks the range, so a test must check the
// size of the output before it reads a field.
uint16_t At16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
// The high half is widened before the shift, so a value of 0x8000 or more there does not run into
// the sign bit of an int.
uint32_t At32(const std::vector<uint8_t>& b, size_t at) { return At16(b, at) | (uint32_t{At16(b, at + 2)} << 16); }

// The fields of a 32-byte protocol error that these tests compare: byte 1, bytes 4 to 7 and byte
// 10.
struct ErrorEvent {
  int code;
  uint32_t value;
  int major;
};

class FontRequestsTest : public EngineTest {
 public:
  XID Id(FakeConnection* c, uint32_t n) const { return c->client->idBase | n; }
  // The name's length sits at byte 8 and the name itself starts at byte 12; OpenFontErrors
  // overwrites byte 8 to make the length false.
  static std::vector<uint8_t> OpenFont(XID id, const std::string& name) {
    return RequestBuilder(45, 0, false).Card32(id).Card16(static_cast<uint16_t>(name.size())).Card16(0).Bytes(name).Build();
  }
  static std::vector<uint8_t> WithFont(uint8_t major, XID id) { return RequestBuilder(major, 0, false).Card32(id).Build(); }
  // Serves both listing requests, 49 for names and 50 for names with font information, whose
  // bodies are laid out alike.
  static std::vector<uint8_t> List(uint8_t major, const std::string& pattern, uint16_t max) {
    return RequestBuilder(major, 0, false).Card16(max).Card16(static_cast<uint16_t>(pattern.size())).Bytes(pattern).Build();
  }
  // Each name follows a single length byte, so a name here can have at most 255 characters. The
  // first length byte is byte 8 of the request.
  static std::vector<uint8_t> SetFontPath(const std::vector<std::string>& names) {
    RequestBuilder b(51, 0, false);
    b.Card16(static_cast<uint16_t>(names.size())).Card16(0);
    for (const std::string& n : names) b.Card8(static_cast<uint8_t>(n.size())).Bytes(n);
    return b.Build();
  }
  // Sends a request, serves it, and answers what the client received.
  std::vector<uint8_t> Exchange(FakeConnection* c, const std::vector<uint8_t>& request) {
    // Drops earlier output, so that what is returned belongs to this request alone.
    c->output.clear();
    Send(c, request);
    Serve(c);
    return c->output;
  }
  static bool IsError(const std::vector<uint8_t>& out, ErrorEvent* e) {
    // The exact size matters: an error followed by more output is not accepted. On false, e is
    // left as it was.
    if (out.size() != 32 || out[0] != 0) return false;
    *e = {out[1], At32(out, 4), out[10]};
    return true;
  }
  // Runs the body inside a fresh server and checks that it ran.
  void Scenario(std::function<void()> body) {
    // Without this flag a server that never reached the body would let the test pass with none of
    // its checks made.
    bool ran = false;
    RunScenario([&] {
      ran = true;
      body();
    });
    EXPECT_TRUE(ran);
  }
  std::vector<std::string> FontPath(FakeConnection* c) {
    std::vector<uint8_t> out = Exchange(c, RequestBuilder(52, 0, false).Build());
    std::vector<std::string> names;
    if (out.size() < 32 || out[0] != 1) return names;
    size_t at = 32;
    // Each step passes one length byte and the name after it, so "abc" moves the position on by 4.
    for (int i = 0; i < At16(out, 8); ++i) {
      names.emplace_back(reinterpret_cast<const char*>(&out[at + 1]), out[at]);
      at += 1 + out[at];
    }
    // The length field counts four-byte units beyond the first 32 bytes. One 9-character name
    // takes 10 bytes, padded to 12, so the field is 3 and the reply 44 bytes.
    EXPECT_EQ(out.size(), 32 + 4 * size_t{At32(out, 4)});
    return names;
  }
};

TEST_F(FontRequestsTest, OpenQueryAndCloseFixed) {
  ASSERT_TRUE(kFontPathSet);
  Scenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    // OpenFont has no reply, so empty output means that it succeeded.
    EXPECT_TRUE(Exchange(a, OpenFont(Id(a, 1), "fixed")).empty());
    std::vector<uint8_t> q = Exchange(a, WithFont(47, Id(a, 1)));
    ASSERT_GE(q.size(), 60u);
    EXPECT_EQ(q[0], 1);
    EXPECT_EQ(q.size(), 32 + 4 * size_t{At32(q, 4)});
    EXPECT_EQ(At16(q, 40), 0);    // first column
    EXPECT_EQ(At16(q, 42), 255);  // last column
    EXPECT_EQ(At16(q, 52), 11);   // font ascent
    EXPECT_EQ(At16(q, 54), 2);    // font descent
    uint32_t infos = At32(q, 56);
    EXPECT_EQ(infos, 256u);
    // A fixed part of 60 bytes is followed by 8 bytes for each property, counted at byte 46, and
    // 12 for each character.
    EXPECT_EQ(q.size(), 60 + 8 * size_t{At16(q, 46)} + 12 * size_t{infos});
    // Character 'A' of the 6x13 font: width 6.
    EXPECT_EQ(At16(q, 60 + 8 * size_t{At16(q, 46)} + 12 * 'A' + 4), 6);

    // The 1 in the header marks an odd number of characters. Seven bytes are padded to eight, and
    // the flag drops the last two, leaving A, B and C: 3 x 6 = 18. The explicit 7 is needed
    // because the literal contains zero bytes.
    std::vector<uint8_t> e = Exchange(a, RequestBuilder(48, 1, false).Card32(Id(a, 1)).Bytes(std::string("\0A\0B\0C\0", 7)).Build());
    ASSERT_EQ(e.size(), 32u);
    EXPECT_EQ(e[0], 1);
    EXPECT_EQ(At32(e, 16), 18u);  // overall width of the three characters
    EXPECT_EQ(At16(e, 8), 11);

    EXPECT_TRUE(Exchange(a, WithFont(46, Id(a, 1))).empty());
    ErrorEvent error{};
    // The first close removed the id, so a second close and a query must both fail to find the
    // font.
    ASSERT_TRUE(IsError(Exchange(a, WithFont(46, Id(a, 1))), &error));
    EXPECT_EQ(error.code, BadFont);
    EXPECT_EQ(error.value, Id(a, 1));
    ASSERT_TRUE(IsError(Exchange(a, WithFont(47, Id(a, 1))), &error));
    EXPECT_EQ(error.code, BadFont);
  });
}

TEST_F(FontRequestsTest, OpenFontErrors) {
  Scenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    ErrorEvent error{};
    ASSERT_TRUE(IsError(Exchange(a, OpenFont(Id(a, 2), "no-such-font")), &error));
    EXPECT_EQ(error.code, BadName);
    EXPECT_EQ(error.value, Id(a, 2));
    EXPECT_EQ(error.major, 45);
    // This id is not built from the client's idBase, so it is refused although the font name is
    // good.
    ASSERT_TRUE(IsError(Exchange(a, OpenFont(0x12345, "fixed")), &error));
    EXPECT_EQ(error.code, BadIDChoice);
    EXPECT_EQ(error.value, 0x12345u);
    // A name length that the request does not hold.
    std::vector<uint8_t> bad = OpenFont(Id(a, 3), "fixed");
    // The length claims 40 bytes where the request carries the 5 of "fixed" and its padding.
    bad[8] = 40;
    ASSERT_TRUE(IsError(Exchange(a, bad), &error));
    EXPECT_EQ(error.code, BadLength);
  });
}

TEST_F(FontRequestsTest, ListFontsAndListFontsWithInfo) {
  Scenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    std::vector<uint8_t> r = Exchange(a, List(49, "6x1?", 100));
    ASSERT_GE(r.size(), 32u);
    EXPECT_EQ(r.size(), 32 + 4 * size_t{At32(r, 4)});
    EXPECT_EQ(At16(r, 8), 3);
    // Each name comes with its length byte in front and no separator, which makes 3 x 5 = 15
    // bytes.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[32]), 15), std::string("\x04" "6x10\x04" "6x12\x04" "6x13"));

    std::vector<uint8_t> w = Exchange(a, List(50, "fixed", 10));
    ASSERT_GE(w.size(), 60u);
    // There is one reply per font and then a closing one, so the size of the first reply is also
    // the offset of the second.
    size_t first = 32 + 4 * size_t{At32(w, 4)};
    ASSERT_EQ(w.size(), first + 60);  // one font, then the last reply
    EXPECT_EQ(w[1], 5);
    // The name follows the properties, which start at byte 60.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&w[60 + 8 * size_t{At16(w, 46)}]), 5), "fixed");
    EXPECT_EQ(At16(w, 52), 11);
    // A name length of 0 marks the closing reply. It still has the full fixed part: 32 + 4 x 7 =
    // 60 bytes.
    EXPECT_EQ(w[first + 1], 0);
    EXPECT_EQ(At32(w, first + 4), 7u);
  });
}

TEST_F(FontRequestsTest, SetFontPathRefusesBadElementsAndKeepsThePath) {
  Scenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    EXPECT_EQ(FontPath(a), (std::vector<std::string>{QUILLON_MISC_FONT_DIR}));
    ErrorEvent error{};
    ASSERT_TRUE(IsError(Exchange(a, SetFontPath({QUILLON_MISC_FONT_DIR, "/no/such/fonts"})), &error));
    EXPECT_EQ(error.code, BadValue);
    // The error value equals the zero-based position of the bad name in the list; the good name
    // before it must not be installed either.
    EXPECT_EQ(error.value, 1u);
    EXPECT_EQ(error.major, 51);
    EXPECT_EQ(FontPath(a), (std::vector<std::string>{QUILLON_MISC_FONT_DIR}));
    // A counted string running past the request.
    std::vector<uint8_t> bad = SetFontPath({"abc"});
    // The name's own length byte now says 9 where 3 characters follow.
    bad[8] = 9;
    ASSERT_TRUE(IsError(Exchange(a, bad), &error));
    EXPECT_EQ(error.code, BadLength);
    // No names: the configured path again.
    EXPECT_TRUE(Exchange(a, SetFontPath({QUILLON_MISC_FONT_DIR, QUILLON_MISC_FONT_DIR})).empty());
    EXPECT_EQ(FontPath(a).size(), 2u);
    EXPECT_TRUE(Exchange(a, SetFontPath({})).empty());
    EXPECT_EQ(FontPath(a), (std::vector<std::string>{QUILLON_MISC_FONT_DIR}));
  });
}

}  // namespace
