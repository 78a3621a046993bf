// Byte-swapped requests taken one at a time: what the normal handler sees after the swap, and the length
// rules that stop a request before it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "client.h"
#include "errors.h"
#include "events.h"
#include "swap.h"

namespace {

// Collects what reaches the normal handler: the number of calls and a copy of the last request's
// bytes after the swap. RecordingHandler fills the single shared record. The fixture's constructor
// clears it for each test, and a test that loops over cases must clear it again itself.
struct Seen {
  int calls = 0;
  std::vector<uint8_t> request;
};
Seen seen;

int RecordingHandler(ClientRecord* client) {
  ++seen.calls;
  // requestLength counts units of four bytes, so a length of 7 copies 28 bytes. The assignment
  // replaces the copy of an earlier request.
  seen.request.assign(client->request, client->request + 4 * client->requestLength);
  return Success;
}

// Puts RecordingHandler into every slot of the server's global RequestHandlerTable, so a swapped
// handler that passes its request on ends up there. The destructor restores the saved table;
// without that, later tests in the same process would still reach the recorder.
class SwappedRequestTest : public ::testing::Test {
 protected:
  SwappedRequestTest() {
    std::memcpy(savedNormal_, RequestHandlerTable, sizeof savedNormal_);
    for (auto& h : RequestHandlerTable) h = RecordingHandler;
    InstallSwappedRequestHandlers(table_);
    seen = Seen();
  }
  ~SwappedRequestTest() override { std::memcpy(RequestHandlerTable, savedNormal_, sizeof savedNormal_); }

  // Runs the swapped handler of the request's opcode over bytes laid out most significant byte first.
  int Run(std::vector<uint8_t> bytes) {
    // The client points into buffer_, so the bytes must stay in the member after Run returns.
    // Tests can then also look at what the swap did in place.
    buffer_ = std::move(bytes);
    std::memset(&client_, 0, sizeof client_);
    client_.request = buffer_.data();
    // The length comes from the real size of the buffer, not from the length field in bytes 2 and
    // 3. A partial unit would be dropped.
    client_.requestLength = static_cast<uint32_t>(buffer_.size() / 4);
    client_.swapped = 1;
    // The first byte is the opcode, so the request must not be empty. One byte cannot index past
    // the 256 entries.
    return table_[buffer_[0]](&client_);
  }

  ClientRecord client_;
  std::vector<uint8_t> buffer_;
  RequestHandler table_[256] = {};
  RequestHandler savedNormal_[256];
};

// A request in most significant byte first order: opcode, data byte, then 16- and 32-bit values.
struct Msb {
  std::vector<uint8_t> b;
  // units only fills the header's length field. The size grows with what is appended, so the two
  // are independent.
  Msb(uint8_t op, uint8_t data, uint16_t units) : b{op, data, static_cast<uint8_t>(units >> 8), static_cast<uint8_t>(units)} {}
  Msb& S(uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  // The high half goes first: 0x00400001 becomes the bytes 00 40 00 01.
  Msb& L(uint32_t v) { return S(static_cast<uint16_t>(v >> 16)).S(static_cast<uint16_t>(v)); }
  Msb& B(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  // Fills the last unit with zeros, so 27 bytes become 28, because Run counts whole units.
  std::vector<uint8_t> Done() {
    while (b.size() % 4) b.push_back(0);
    return b;
  }
};

// Builds the value from single bytes, so the offset needs no alignment and the result does not
// depend on the host's byte order.
uint16_t Lsb16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
uint32_t Lsb32(const std::vector<uint8_t>& b, size_t at) { return Lsb16(b, at) | (uint32_t{Lsb16(b, at + 2)} << 16); }

TEST_F(SwappedRequestTest, CreateWindowOfSevenUnitsIsRefusedAndOfEightReachesTheHandlerInServerOrder) {
  EXPECT_EQ(Run(Msb(1, 8, 7).L(0x00400001).L(0x28).S(1).S(2).S(3).S(4).S(5).S(1).L(0x21).Done()), BadLength);
  EXPECT_EQ(seen.calls, 0);
  ASSERT_EQ(Run(Msb(1, 8, 8).L(0x00400001).L(0x28).S(1).S(2).S(3).S(4).S(5).S(1).L(0x21).L(0).Done()), Success);
  ASSERT_EQ(seen.calls, 1);
  EXPECT_EQ(Lsb16(seen.request, 2), 8);
  EXPECT_EQ(Lsb32(seen.request, 4), 0x00400001u);
  EXPECT_EQ(Lsb32(seen.request, 8), 0x28u);
  // The six 16-bit values lie at bytes 12 to 22. The first five are 1 to 5, and the sixth, for i =
  // 5, is 1 again.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Lsb16(seen.request, 12 + 2 * i), i == 5 ? 1 : i + 1);
  EXPECT_EQ(Lsb32(seen.request, 24), 0x21u);
  EXPECT_EQ(seen.request[1], 8);  // the depth byte stays
}

// Exact and minimum lengths from the request tables, each one unit off.
TEST_F(SwappedRequestTest, LengthRulesAnswerBadLengthWithoutCallingTheHandler) {
  struct Case {
    uint8_t opcode;
    uint16_t units;
    bool accepted;
  } cases[] = {
      {107, 4, false}, {107, 3, true},  // SetScreenSaver: exactly 3
      {73, 4, false},  {73, 6, false},  {73, 5, true},   // GetImage: exactly 5
      {25, 10, false}, {62, 8, false},  {62, 7, true},   // SendEvent, CopyArea
      {72, 5, false},  {72, 6, true},   {72, 9, true},   // PutImage: at least 6
      {3, 1, false},   {3, 2, true},    {3, 3, true},    // resource id only: at least 2
      {18, 5, false},  {89, 1, false},  {64, 2, false},  {69, 3, false},
      {127, 1, true},  {127, 7, true},  {36, 1, true},   {36, 9, true},  // no check
  };
  for (const Case& c : cases) {
    seen = Seen();
    std::vector<uint8_t> bytes(4u * c.units, 0);
    bytes[0] = c.opcode;
    bytes[2] = static_cast<uint8_t>(c.units >> 8);
    bytes[3] = static_cast<uint8_t>(c.units);
    // A request of one unit ends before byte 4, hence the test. A swap of the first 32-bit value
    // would carry this 1 to byte 7, so finding it still at byte 4 shows that a refused request was
    // left alone.
    if (c.units > 1) bytes[4] = 1;
    int result = Run(bytes);
    EXPECT_EQ(result, c.accepted ? Success : BadLength) << int(c.opcode) << " of " << c.units;
    EXPECT_EQ(seen.calls, c.accepted ? 1 : 0) << int(c.opcode);
    if (!c.accepted && c.units > 1) {
      EXPECT_EQ(buffer_[4], 1) << "nothing past the length is swapped";
    }
  }
}

// The data begins at byte 24, after the header, three 32-bit values, the format with its padding,
// and the item count at byte 20.
TEST_F(SwappedRequestTest, ChangePropertySwapsItsTailByFormatPaddingIncluded) {
  // Format 8: the data stays as sent.
  Run(Msb(18, 0, 7).L(5).L(39).L(31).B(8).B(0).S(0).L(3).B('a').B('b').B('c').Done());
  EXPECT_EQ(std::string(seen.request.begin() + 24, seen.request.begin() + 27), "abc");
  EXPECT_EQ(Lsb32(seen.request, 20), 3u);
  // Format 16, one item: both 16-bit values of the last unit are swapped.
  Run(Msb(18, 0, 7).L(5).L(39).L(19).B(16).B(0).S(0).L(1).S(0x1234).S(0xABCD).Done());
  EXPECT_EQ(Lsb16(seen.request, 24), 0x1234);
  // One 16-bit item fills only bytes 24 and 25. These two are padding, yet they are expected
  // swapped as well.
  EXPECT_EQ(Lsb16(seen.request, 26), 0xABCD);
  // Format 32.
  Run(Msb(18, 0, 8).L(5).L(39).L(19).B(32).B(0).S(0).L(2).L(0x11223344).L(7).Done());
  EXPECT_EQ(Lsb32(seen.request, 24), 0x11223344u);
  EXPECT_EQ(Lsb32(seen.request, 28), 7u);
}

TEST_F(SwappedRequestTest, StoreColorsSwapsTheWholeItemsThatFit) {
  // 5 units: (20 - 8) / 12 = 1 item; the flags byte stays and the last 4 bytes are not an item.
  Run(Msb(89, 0, 5).L(0x20).L(9).S(0x1111).S(0x2222).S(0x3333).B(7).B(0).S(0xBEEF).Done());
  EXPECT_EQ(Lsb32(seen.request, 4), 0x20u);
  EXPECT_EQ(Lsb32(seen.request, 8), 9u);
  EXPECT_EQ(Lsb16(seen.request, 12), 0x1111);
  EXPECT_EQ(Lsb16(seen.request, 16), 0x3333);
  EXPECT_EQ(seen.request[18], 7);
  // The item occupies bytes 8 to 19. From byte 20 on the sent order remains, so 0xBE still comes
  // before 0xEF.
  EXPECT_EQ(seen.request[20], 0xBE);
}

TEST_F(SwappedRequestTest, PolyRequestsAndListsTakeTheirCountFromTheLength) {
  // Five units less the three fixed ones leave two, which is four 16-bit values at bytes 12 to 18.
  Run(Msb(65, 0, 5).L(1).L(2).S(10).S(0xFFFE).S(3).S(4).Done());
  EXPECT_EQ(Lsb16(seen.request, 12), 10);
  EXPECT_EQ(Lsb16(seen.request, 14), 0xFFFE);
  EXPECT_EQ(Lsb16(seen.request, 18), 4);
  Run(Msb(91, 0, 4).L(0x20).L(1).L(0x01020304).Done());  // QueryColors
  EXPECT_EQ(Lsb32(seen.request, 12), 0x01020304u);
  Run(Msb(102, 0, 4).L(0x5).L(50).L(0x10203).Done());  // ChangeKeyboardControl: mask, then values
  EXPECT_EQ(Lsb32(seen.request, 4), 5u);
  EXPECT_EQ(Lsb32(seen.request, 12), 0x10203u);
}

TEST_F(SwappedRequestTest, SendEventSwapsTheEventOrRefusesCodesWithoutASwapper) {
  // The event starts at byte 12, after the header, the destination and the mask. Its 32 bytes end
  // with five 32-bit values at bytes 24 to 40, which makes 11 units in all.
  auto sendEvent = [](uint8_t code, uint8_t format) {
    Msb m(25, 0, 11);
    m.L(0x400001).L(0).B(code).B(format).S(0x0102).L(0x400001).L(39);
    for (int i = 0; i < 5; ++i) m.L(0x0A0B0C00u + i);
    return m.Done();
  };
  EXPECT_EQ(Run(sendEvent(40, 32)), BadValue);
  EXPECT_EQ(client_.errorValue, 40u);
  EXPECT_EQ(seen.calls, 0);
  EXPECT_EQ(Run(sendEvent(1, 32)), BadValue);
  // The 0x80 bit does not hide the swapper of kClientMessage, and it is still set in the code the
  // handler receives.
  ASSERT_EQ(Run(sendEvent(kClientMessage | 0x80, 32)), Success);
  EXPECT_EQ(seen.request[12], kClientMessage | 0x80);
  EXPECT_EQ(Lsb16(seen.request, 14), 0x0102);
  EXPECT_EQ(Lsb32(seen.request, 16), 0x400001u);
  EXPECT_EQ(Lsb32(seen.request, 24), 0x0A0B0C00u);
  EXPECT_EQ(Lsb32(seen.request, 40), 0x0A0B0C04u);
  // An extension's event code is sendable once the extension installs its swapper there.
  EventSwapProc saved = EventSwapTable[64];
  EventSwapTable[64] = [](const uint8_t* event, uint8_t* output) { std::memcpy(output, event, 32); };
  // EXPECT lets the test go on after a failure, so the next line still restores the shared table.
  // An ASSERT here could leave the lambda installed for other tests.
  EXPECT_EQ(Run(sendEvent(64, 0)), Success);
  EventSwapTable[64] = saved;
}

TEST(SwapListTest, BlocksAndRemaindersAreAllSwapped) {
  // The counts lie at, just below and just above eight, and one past its multiples, with zero as
  // the empty list.
  for (uint32_t n : {0u, 1u, 7u, 8u, 9u, 17u, 33u}) {
    std::vector<uint8_t> words(4 * n), halves(2 * n);
    // Each byte holds its own index, at most 131 for 33 words, so no two bytes are equal and a
    // misplaced one shows.
    for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint8_t>(i);
    for (size_t i = 0; i < halves.size(); ++i) halves[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> w = words, h = halves;
    SwapList32(w.data(), n);
    SwapList16(h.data(), n);
    // The expected byte is the mirrored one within its group of four: i = 5 gives 4 + 3 - 1 = 6.
    for (size_t i = 0; i < w.size(); ++i) EXPECT_EQ(w[i], words[i / 4 * 4 + 3 - i % 4]) << n;
    for (size_t i = 0; i < h.size(); ++i) EXPECT_EQ(h[i], halves[i / 2 * 2 + 1 - i % 2]) << n;
  }
}

}  // namespace
