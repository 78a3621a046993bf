// Request input against scripted reads: partial, coalesced, the largest request, would-block, a closed
// peer, buffer growth and shrinking, and the yield after ten requests.
#include <cstring>

#include "heap.h"
#include "os_fixture.h"

namespace {

class RequestInputTest : public OsTest {};

TEST_F(RequestInputTest, PartialHeaderThenRestGivesOneWholeRequest) {
  ClientRecord* c = AddClient(3);
  std::string r = Request(10, 3, 'x');
  comms.Feed(3, r.substr(0, 3));
  BufferedInputMask = SocketBit(3);
  EXPECT_EQ(0, ReadNextRequest(c));
  EXPECT_FALSE(BufferedInputMask & SocketBit(3));
  EXPECT_TRUE(YieldToOtherClients);
  EXPECT_EQ(0, ReadNextRequest(c)) << "would block: still no whole request";
  comms.Feed(3, r.substr(3));
  EXPECT_EQ(12, ReadNextRequest(c));
  EXPECT_EQ(3u, c->requestLength);
  EXPECT_EQ(0, std::memcmp(c->request, r.data(), 12));
}

TEST_F(RequestInputTest, CoalescedRequestsAreHandedOutWithoutFurtherReads) {
  ClientRecord* c = AddClient(4);
  comms.Feed(4, Request(1, 2) + Request(2, 1) + Request(3, 0));
  EXPECT_EQ(8, ReadNextRequest(c));
  EXPECT_TRUE(BufferedInputMask & SocketBit(4));
  EXPECT_FALSE(YieldToOtherClients);
  int reads = comms.CountCalls("read");
  EXPECT_EQ(4, ReadNextRequest(c));
  EXPECT_EQ(2, c->request[0]);
  // A length field of 0 is handed out as 4 bytes; nothing follows it, so the client yields.
  EXPECT_EQ(4, ReadNextRequest(c));
  EXPECT_EQ(3, c->request[0]);
  EXPECT_EQ(0u, c->requestLength);
  EXPECT_EQ(reads, comms.CountCalls("read"));
  EXPECT_FALSE(BufferedInputMask & SocketBit(4));
  EXPECT_TRUE(YieldToOtherClients);
  EXPECT_EQ(c->connection, ConsumedInputConnection);
}

TEST_F(RequestInputTest, LargestRequestGrowsTheAreaToExactlyItsSizeThenShrinks) {
  ClientRecord* c = AddClient(5);
  std::string big = Request(70, 65535, 'b');
  ASSERT_EQ(262140u, big.size());
  // More than a whole maximum request in the stream: the read never goes beyond the area.
  comms.Feed(5, big + Request(71, 1));
  EXPECT_EQ(0, ReadNextRequest(c)) << "the first read brings only the first 4096 bytes";
  EXPECT_EQ(262140, ReadNextRequest(c));
  EXPECT_EQ(262140u, c->connection->input->size);
  EXPECT_EQ(0, std::memcmp(c->request, big.data(), big.size()));
  // The next request comes with the next read, into an area shrunk back because it holds little.
  EXPECT_EQ(4, ReadNextRequest(c));
  EXPECT_EQ(71, c->request[0]);
  EXPECT_EQ(kInputBufferSize, c->connection->input->size);
}

TEST_F(RequestInputTest, GrownAreaShrinksAtTheNextReadThatHoldsLittle) {
  ClientRecord* c = AddClient(5);
  std::string r = Request(9, 5000, 'q');  // 20000 bytes
  comms.Feed(5, r);
  while (ReadNextRequest(c) == 0) {
  }
  EXPECT_EQ(20000u, c->connection->input->size);
  comms.Feed(5, Request(8, 2).substr(0, 2));
  EXPECT_EQ(0, ReadNextRequest(c));
  EXPECT_EQ(kInputBufferSize, c->connection->input->size);
}

TEST_F(RequestInputTest, ByteSwappedLengthFieldIsReadWithItsBytesExchanged) {
  ClientRecord* c = AddClient(6, true);
  comms.Feed(6, SwappedRequest(20, 258));
  EXPECT_EQ(258 * 4, ReadNextRequest(c));
  EXPECT_EQ(258u, c->requestLength);
}

TEST_F(RequestInputTest, TenthRequestYieldsEvenWithMoreBuffered) {
  ClientRecord* c = AddClient(7);
  std::string stream;
  for (int i = 0; i < 12; ++i) stream += Request(i + 1, 1);
  comms.Feed(7, stream);
  for (int i = 0; i < 9; ++i) {
    YieldToOtherClients = 0;
    ASSERT_EQ(4, ReadNextRequest(c));
    EXPECT_FALSE(YieldToOtherClients) << "request " << i + 1;
  }
  EXPECT_EQ(4, ReadNextRequest(c));
  EXPECT_TRUE(YieldToOtherClients);
  EXPECT_TRUE(BufferedInputMask & SocketBit(7));
  EXPECT_EQ(0, RequestsThisTurn);
}

TEST_F(RequestInputTest, PeerCloseAndReadErrorEndTheConnection) {
  ClientRecord* a = AddClient(8);
  comms.At(8).reads.push_back({"", 0});
  EXPECT_EQ(-1, ReadNextRequest(a));
  ClientRecord* b = AddClient(9);
  comms.At(9).reads.push_back({"", 10054 - 10000});
  EXPECT_EQ(-1, ReadNextRequest(b));
}

TEST_F(RequestInputTest, ConsumedBufferGoesToTheNextReaderAndLargeOnesAreFreed) {
  ClientRecord* a = AddClient(11);
  ClientRecord* b = AddClient(12);
  comms.Feed(11, Request(1, 1));
  EXPECT_EQ(4, ReadNextRequest(a));
  InputBuffer* lent = a->connection->input;
  ASSERT_EQ(a->connection, ConsumedInputConnection);
  comms.Feed(12, Request(2, 2));
  EXPECT_EQ(8, ReadNextRequest(b));
  EXPECT_EQ(nullptr, a->connection->input);
  EXPECT_EQ(lent, b->connection->input) << "the record goes via the spare list to the next reader";
  EXPECT_EQ(b->connection, ConsumedInputConnection);
  // A reader on the same connection simply continues with its record.
  comms.Feed(12, Request(3, 1));
  EXPECT_EQ(4, ReadNextRequest(b));
  EXPECT_EQ(lent, b->connection->input);
}

TEST_F(RequestInputTest, InsertedBytesComeFirstAndRequeueHandsTheRequestOutAgain) {
  ClientRecord* c = AddClient(13);
  comms.Feed(13, Request(5, 2, 'z'));
  const uint8_t fake[4] = {1, 0, 1, 0};
  ASSERT_TRUE(InsertClientRequest(c, fake, 4));
  EXPECT_TRUE(BufferedInputMask & SocketBit(13));
  EXPECT_EQ(4, ReadNextRequest(c));
  EXPECT_EQ(1, c->request[0]);
  RequeueCurrentRequest(c);
  EXPECT_TRUE(YieldToOtherClients);
  EXPECT_EQ(4, ReadNextRequest(c)) << "the requeued request again";
  EXPECT_EQ(1, c->request[0]);
  EXPECT_EQ(8, ReadNextRequest(c));
  EXPECT_EQ(5, c->request[0]);
  // Inserting in front of a request whose buffer has no room before it moves what is held up.
  comms.Feed(13, Request(6, 1));
  EXPECT_EQ(4, ReadNextRequest(c));
  std::string big(5000, 'i');
  big[2] = static_cast<char>(1250 & 0xFF);
  big[3] = static_cast<char>(1250 >> 8);
  ASSERT_TRUE(InsertClientRequest(c, reinterpret_cast<const uint8_t*>(big.data()), 5000));
  EXPECT_GE(c->connection->input->size, 5000u);
  EXPECT_EQ(5000, ReadNextRequest(c));
  EXPECT_EQ('i', c->request[0]);
}

}  // namespace
