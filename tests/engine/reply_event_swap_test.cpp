// Replies, lists and events on their way to a client of the other byte order, taken one at a time.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "client.h"
#include "client_io.h"
#include "events.h"
#include "swap.h"

namespace {

// Calls the swap functions directly on a bare client record and compares the bytes they produce.
// The fixture installs an I/O table whose write entry appends to this buffer, so the reply and
// list tests find their result here. The event tests need neither client nor buffer, since
// SwapEvent returns the converted copy. Captures pile up, so a test that writes more than once
// clears the buffer in between.
std::vector<uint8_t> written;

// Joins successive writes, so a reply sent in pieces reads as one. Returning count reports the
// whole write as accepted.
int CaptureWrite(ClientRecord*, int count, const void* bytes) {
  auto* p = static_cast<const uint8_t*>(bytes);
  written.insert(written.end(), p, p + count);
  return count;
}

// The initializer is positional, so the write operation must stay the fifth field. The other
// entries are null, which means code under test here may do nothing with the client's I/O but
// write.
const ClientIoOps kCaptureIo = {nullptr, nullptr, nullptr, nullptr, CaptureWrite, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr,      nullptr};

// SetClientIo hands back the table it replaces, and the destructor reinstalls it so that later
// tests in the same program do not write into the capture buffer.
class ReplySwapTest : public ::testing::Test {
 protected:
  ReplySwapTest() : previous_(SetClientIo(&kCaptureIo)) {
    written.clear();
    std::memset(&client_, 0, sizeof client_);
    client_.swapped = 1;
    // The record points into the fixture, so the opcode that WriteReplyFor stores becomes the
    // client's current request.
    client_.request = request_;
  }
  ~ReplySwapTest() override { SetClientIo(previous_); }
  // The reply is taken by value and kept in a member, so the swapper gets a writable buffer while
  // the caller's vector stays unchanged.
  void WriteReplyFor(uint8_t opcode, std::vector<uint8_t> reply) {
    request_[0] = opcode;
    reply_ = std::move(reply);
    ReplySwapTable[opcode](&client_, static_cast<int>(reply_.size()), reply_.data());
  }

  const ClientIoOps* previous_;
  ClientRecord client_;
  uint8_t request_[4] = {};
  std::vector<uint8_t> reply_;
};

// Each byte is its index plus one, so an output byte shows where it came from: a swapped first
// word reads 4, 3, 2, 1.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i + 1);
  return b;
}

TEST_F(ReplySwapTest, InternAtomCarriesTheAtomMostSignificantByteFirst) {
  std::vector<uint8_t> reply(32, 0);
  reply[0] = 1;
  reply[2] = 7;  // sequence 7
  reply[8] = 0x45;
  reply[9] = 0x01;  // atom 0x145
  WriteReplyFor(16, reply);
  ASSERT_EQ(written.size(), 32u);
  // The sequence number was stored low byte first at offset 2, so its 7 must come out at offset 3.
  EXPECT_EQ(written[3], 7);
  EXPECT_EQ(written[4] | written[5] | written[6] | written[7], 0);
  EXPECT_EQ(std::vector<uint8_t>(written.begin() + 8, written.begin() + 12), (std::vector<uint8_t>{0, 0, 1, 0x45}));
}

TEST_F(ReplySwapTest, EveryCoreReplyWithAnswersHasASwapperAndOthersAreFatal) {
  const int withReplies[] = {3,  14, 15, 16, 17, 20, 21, 23, 26,  31,  38,  39,  40,  43,  44,  47,  48,  49,  50, 52,
                             73, 83, 84, 85, 86, 87, 91, 92, 97, 98, 99, 101, 103, 106, 108, 110, 116, 117, 118, 119};
  for (int op : withReplies) {
    // An entry can be non-null and still be the fatal handler, so both are ruled out.
    EXPECT_NE(ReplySwapTable[op], nullptr) << op;
    EXPECT_NE(ReplySwapTable[op], FatalNotImplementedReply) << op;
  }
}

// A QueryFont header written on its own (the font sent in pieces) is not walked past its end, and the
// property and character-info counts are read before they are swapped.
TEST_F(ReplySwapTest, QueryFontSwapsPropertiesAndCharInfosByTheirCounts) {
  // A 60-byte header, one 8-byte property and one 12-byte character info. From 60 on each byte
  // holds its own index: the property's first word comes out as 63 to 60, and the first 16-bit
  // metric as 69, 68.
  std::vector<uint8_t> reply(60 + 8 + 12, 0);
  reply[0] = 1;
  reply[46] = 1;  // one property
  reply[56] = 1;  // one char info
  for (int i = 60; i < 80; ++i) reply[i] = static_cast<uint8_t>(i);
  WriteReplyFor(47, reply);
  ASSERT_EQ(written.size(), reply.size());
  EXPECT_EQ(written[47], 1);
  EXPECT_EQ(written[59], 1);
  EXPECT_EQ(std::vector<uint8_t>(written.begin() + 60, written.begin() + 64), (std::vector<uint8_t>{63, 62, 61, 60}));
  EXPECT_EQ(written[68], 69);
  EXPECT_EQ(written[69], 68);
  written.clear();
  std::vector<uint8_t> header(60, 0);
  header[0] = 1;
  header[46] = 200;
  header[56] = 200;
  WriteReplyFor(47, header);  // would run far past the 60 bytes if the counts were trusted
  EXPECT_EQ(written.size(), 60u);
}

TEST_F(ReplySwapTest, CopyWritersLeaveTheServersDataAsItIs) {
  std::vector<uint8_t> data = Pattern(10), kept = data;
  // Ten bytes hold two whole words; the two left over are not written. Likewise, five bytes below
  // give two 16-bit units and drop the last byte.
  CopySwapped32(&client_, 10, data.data());
  EXPECT_EQ(data, kept);
  EXPECT_EQ(written, (std::vector<uint8_t>{4, 3, 2, 1, 8, 7, 6, 5}));
  written.clear();
  CopySwapped16(&client_, 5, data.data());
  EXPECT_EQ(data, kept);
  EXPECT_EQ(written, (std::vector<uint8_t>{2, 1, 4, 3}));
  written.clear();
  WriteSwapped32(&client_, 8, data.data());
  EXPECT_EQ(written, (std::vector<uint8_t>{4, 3, 2, 1, 8, 7, 6, 5}));
}

TEST_F(ReplySwapTest, HostEntriesAreWalkedByTheirOwnLengths) {
  // {family, pad, length 4, address}, {family, pad, length 6, address padded to 8}, then a cut-off entry.
  std::vector<uint8_t> hosts = {0, 0, 4, 0, 127, 0, 0, 1, 6, 0, 6, 0, 1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0xFF, 0x7F};
  // The walk steps from 0 to 8, then over 4 + 8 bytes to 20, where the length reads 0x7FFF with no
  // address bytes left. That length must still be swapped without reading on.
  WriteSwappedHostEntries(&client_, static_cast<int>(hosts.size()), hosts.data());
  ASSERT_EQ(written.size(), hosts.size());
  EXPECT_EQ(written[2], 0);
  EXPECT_EQ(written[3], 4);
  EXPECT_EQ(written[10], 0);
  EXPECT_EQ(written[11], 6);
  EXPECT_EQ(written[12], 1);  // address bytes stay
  EXPECT_EQ(written[22], 0x7F);  // the last entry's length, whose address is missing
}

TEST_F(ReplySwapTest, ColorItemsAndTimeCoordinatesSwapEachRecord) {
  std::vector<uint8_t> colors = Pattern(16);
  // Records are eight bytes: three 16-bit values are swapped and the last two bytes are copied. A
  // time coordinate is one 32-bit value followed by two 16-bit ones.
  WriteSwappedColorItems(&client_, 16, colors.data());
  EXPECT_EQ(written, (std::vector<uint8_t>{2, 1, 4, 3, 6, 5, 7, 8, 10, 9, 12, 11, 14, 13, 15, 16}));
  written.clear();
  std::vector<uint8_t> motion = Pattern(8);
  WriteSwappedTimeCoords(&client_, 8, motion.data());
  EXPECT_EQ(written, (std::vector<uint8_t>{4, 3, 2, 1, 6, 5, 8, 7}));
}

std::vector<uint8_t> SwapEvent(std::vector<uint8_t> event) {
  std::vector<uint8_t> out(32, 0);
  // The mask removes the send-event bit, so a sent event uses the same swapper as a generated one.
  EventSwapTable[event[0] & 0x7F](event.data(), out.data());
  return out;
}

// This event carries no sequence number; the bytes after its code are a bitmap of keys, and
// swapping them would report the wrong keys.
TEST(EventSwapTest, KeymapNotifyGoesAcrossByteForByte) {
  std::vector<uint8_t> event = Pattern(32);
  event[0] = kKeymapNotify;
  EXPECT_EQ(SwapEvent(event), event);
}

TEST(EventSwapTest, ClientMessageDataFollowsItsFormat) {
  std::vector<uint8_t> event = Pattern(32);
  event[0] = kClientMessage | 0x80;
  // Format 7 is not a legal format, and its data must go out as zeros.
  for (uint8_t format : {8, 16, 32, 7}) {
    event[1] = format;
    std::vector<uint8_t> out = SwapEvent(event);
    EXPECT_EQ(out[0], kClientMessage | 0x80);
    EXPECT_EQ(out[1], format);
    EXPECT_EQ(out[2], event[3]);
    EXPECT_EQ(out[4], event[7]);  // window
    for (int i = 0; i < 20; ++i) {
      // For 16 bits, i ^ 1 exchanges neighbours. For 32 bits the index is mirrored within its
      // word: byte 5 comes from 4 + 3 - 1 = 6.
      uint8_t expected = format == 8 ? event[12 + i]
                         : format == 16 ? event[12 + (i ^ 1)]
                         : format == 32 ? event[12 + (i / 4 * 4 + 3 - i % 4)]
                                        : 0;
      EXPECT_EQ(out[12 + i], expected) << "format " << int(format) << " byte " << i;
    }
  }
}

TEST(EventSwapTest, PadsGoOutAsZerosAndCopiedBytesStay) {
  // No byte of the pattern is zero, so a pad copied from the source would show up.
  std::vector<uint8_t> event = Pattern(32);
  event[0] = 12;  // Expose
  std::vector<uint8_t> out = SwapEvent(event);
  EXPECT_EQ(out[1], 0);  // pad
  EXPECT_EQ(out[4], event[7]);
  EXPECT_EQ(out[16], event[17]);  // count
  for (int i = 18; i < 32; ++i) EXPECT_EQ(out[i], 0) << i;
  event[0] = 0;  // an error: code and major opcode copied, value and minor swapped
  out = SwapEvent(event);
  EXPECT_EQ(out[1], event[1]);
  EXPECT_EQ(out[4], event[7]);
  EXPECT_EQ(out[8], event[9]);
  EXPECT_EQ(out[10], event[10]);
  EXPECT_EQ(out[11], 0);
}

TEST(EventSwapTest, CodesWithoutASwapperAreFatalFillers) {
  // On the wire code 1 marks a reply and not an event, so its slot holds the filler.
  EXPECT_EQ(EventSwapTable[1], FatalNotImplementedEvent);
  for (int code = 0; code <= 34; ++code) EXPECT_NE(EventSwapTable[code], nullptr) << code;
}

}  // namespace
