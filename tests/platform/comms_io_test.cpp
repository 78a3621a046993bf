// Data over loopback connections: select masks, would-block reads, readable counts, gather writes, peer
// addresses and datagrams.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <vector>

#include "comms_fixture.h"

using CommsIo = CommsTest;

namespace {

// A time-out of zero turns select into a poll that returns at once.
const nl_timeval kNoWait{0, 0};

}  // namespace

TEST_F(CommsIo, SelectRewritesMasksToTheReadySockets) {
  LoopbackPair pair = Connect();
  ASSERT_GE(pair.server, 0) << "error " << error;
  // One mask word is enough while both numbers are below 32, as they are with just three sockets
  // open.
  uint32_t both = (1u << pair.client) | (1u << pair.server);
  // The count is the highest socket number plus one, not how many sockets are asked about.
  int count = (pair.client > pair.server ? pair.client : pair.server) + 1;

  // Select overwrites its masks with the answer, so they are filled again before each call.
  uint32_t read = both;
  EXPECT_EQ(0, nl_select(count, &read, nullptr, nullptr, &kNoWait, &error));
  EXPECT_EQ(0u, read);

  uint32_t write = both;
  EXPECT_EQ(2, nl_select(count, nullptr, &write, nullptr, &kNoWait, &error));
  EXPECT_EQ(both, write);

  ASSERT_EQ(3, nl_writesocket(pair.client, "abc", 3, &error));
  // Delivery over loopback is not instant, and a poll made straight after the write could miss the
  // bytes.
  ASSERT_TRUE(WaitReadable(pair.server, 2000));
  read = both;
  write = both;
  // The result adds up the sets: one socket readable and two writable make 3.
  EXPECT_EQ(3, nl_select(count, &read, &write, nullptr, &kNoWait, &error));
  EXPECT_EQ(1u << pair.server, read);
  EXPECT_EQ(both, write);

  // Sockets at or above the count are not looked at, and their bits come back clear.
  read = both;
  // Taking the lower number as the count leaves both sockets out. With sockets 1 and 2 the count
  // is 1, (1 << 1) - 1 keeps bit 0, and bits 1 and 2 must have been cleared.
  int below = pair.server < pair.client ? pair.server : pair.client;
  nl_select(below, &read, nullptr, nullptr, &kNoWait, &error);
  EXPECT_EQ(0u, read & ~((1u << below) - 1));
}

// With more than 32 sockets in use, the masks are two words: sockets 32 and up are polled in the second.
TEST_F(CommsIo, SocketsBeyondThirtyTwoArePolledInTheSecondMaskWord) {
  // New sockets take the lowest free number, so these 34 use up the first word and push the pair
  // made next to 32 and above.
  for (int i = 0; i < 34; ++i) ASSERT_GE(Track(nl_socket(kCommsTcpIp, kCommsStream, 0, &error)), 0);
  LoopbackPair pair = Connect();
  ASSERT_GE(pair.server, 32) << "error " << error;
  ASSERT_GE(pair.client, 32);
  ASSERT_EQ(3, nl_writesocket(pair.client, "abc", 3, &error));
  ASSERT_TRUE(WaitReadable(pair.server, 2000));
  // Bits in the second word count from 32: socket 35 is 1 << 3. The client is asked about too,
  // though nothing was sent to it, so its bit must come back clear.
  uint32_t read[2] = {0, (1u << (pair.server - 32)) | (1u << (pair.client - 32))};
  uint32_t write[2] = {0, 1u << (pair.client - 32)};
  // A count of 64 covers both words. The 2 is one readable socket plus one writable.
  EXPECT_EQ(2, nl_select(64, read, write, nullptr, &kNoWait, &error));
  EXPECT_EQ(0u, read[0]);
  EXPECT_EQ(1u << (pair.server - 32), read[1]);
  EXPECT_EQ(1u << (pair.client - 32), write[1]);
}

TEST_F(CommsIo, PendingConnectionMakesTheListenerReadable) {
  uint16_t port;
  int listener = OpenListener(&port);
  ASSERT_GE(listener, 0);
  uint32_t read = 1u << listener;
  // Before a client connects the listener has nothing to accept and must not look readable.
  EXPECT_EQ(0, nl_select(32, &read, nullptr, nullptr, &kNoWait, &error));
  int client = Track(nl_socket(kCommsTcpIp, kCommsStream, 0, &error));
  nl_inet_address address = LoopbackAddress(port);
  // Winsock completes the connection from the listener's queue, so this blocking connect returns
  // although nothing has been accepted yet.
  ASSERT_EQ(0, nl_connect(client, &address, sizeof address, &error));
  EXPECT_TRUE(WaitReadable(listener, 2000));
  nl_inet_address peer{};
  int length = sizeof peer;
  int accepted = Track(nl_accept(listener, &peer, &length, &error));
  EXPECT_GE(accepted, 0);
  // The length goes in as the room available and comes out as the size of the address: 2 bytes of
  // family, 2 of port, 4 of address and 8 more.
  EXPECT_EQ(16, length);
  EXPECT_EQ(kCommsTcpIp, peer.family);
}

TEST_F(CommsIo, EmptyNonBlockingReadWouldBlockThenCountsAndReads) {
  LoopbackPair pair = Connect();
  ASSERT_GE(pair.server, 0);
  // On a blocking socket the first read below would wait for bytes that are not coming.
  MakeNonBlocking(pair.server);
  char buffer[16];
  EXPECT_EQ(-1, nl_readsocket(pair.server, buffer, sizeof buffer, &error));
  EXPECT_EQ(kCommsErrWouldBlock, error);

  // Starting from 99 shows that the 0 was written by the call and not left over.
  uint32_t readable = 99;
  ASSERT_EQ(0, nl_socketioctl(pair.server, kCommsBytesReadable, &readable, &error));
  EXPECT_EQ(0u, readable);

  ASSERT_EQ(5, nl_writesocket(pair.client, "hello", 5, &error));
  ASSERT_TRUE(WaitReadable(pair.server, 2000));
  ASSERT_EQ(0, nl_socketioctl(pair.server, kCommsBytesReadable, &readable, &error));
  EXPECT_EQ(5u, readable);
  ASSERT_EQ(5, nl_readsocket(pair.server, buffer, sizeof buffer, &error));
  EXPECT_EQ(0, std::memcmp(buffer, "hello", 5));
}

TEST_F(CommsIo, ClosedPeerReadsAsZero) {
  LoopbackPair pair = Connect();
  ASSERT_GE(pair.server, 0);
  ASSERT_EQ(0, nl_closesocket(pair.client, &error));
  // A closed peer counts as readable, which is how a program waiting in select learns of it.
  ASSERT_TRUE(WaitReadable(pair.server, 2000));
  char byte;
  // A result of 0 means the end of the stream; an empty but open connection gives -1 and "would
  // block" instead.
  EXPECT_EQ(0, nl_readsocket(pair.server, &byte, 1, &error));
}

TEST_F(CommsIo, GatherWriteToAFullConnectionWritesFewerThenWouldBlock) {
  LoopbackPair pair = Connect();
  ASSERT_GE(pair.server, 0);
  // Without this the large write would wait for a reader, and this same thread is the reader.
  MakeNonBlocking(pair.server);
  // Three pieces as the server's flush makes them: buffered bytes, new bytes, padding.
  std::vector<char> head(4096, 'h'), body(32 << 20, 'b');
  const char pad[3] = {0, 0, 0};
  nl_piece pieces[3] = {{head.data(), 4096}, {body.data(), static_cast<int>(body.size())}, {pad, 3}};
  // 4096 + 33,554,432 + 3 = 33,558,531 bytes, meant to be far more than a connection buffers while
  // nobody reads.
  const int total = 4096 + static_cast<int>(body.size()) + 3;

  int written = nl_writesocketv(pair.server, pieces, 3, &error);
  ASSERT_GT(written, 0) << "error " << error;
  EXPECT_LT(written, total);
  // The code is cleared so that "would block" below can come from the repeated writes alone.
  error = 0;
  int again = 0;
  // Winsock may go on taking bytes for a few calls while data moves to the other end, so the write
  // is repeated until it is refused. Whatever these calls add lies behind the first write in the
  // stream and leaves the bytes checked below as they are.
  for (int i = 0; i < 50 && again >= 0; ++i) again = nl_writesocketv(pair.server, pieces, 3, &error);
  EXPECT_EQ(-1, again);
  EXPECT_EQ(kCommsErrWouldBlock, error);

  // The reader sees the pieces in order.
  std::vector<char> received(written);
  int got = 0;
  // Reading stops after the bytes of the first write, though more may follow. The wait keeps the
  // blocking client from hanging if bytes go missing.
  while (got < written && WaitReadable(pair.client, 2000)) {
    int n = nl_readsocket(pair.client, received.data() + got, written - got, &error);
    ASSERT_GT(n, 0);
    got += n;
  }
  ASSERT_EQ(written, got);
  EXPECT_EQ(std::vector<char>(4096, 'h'), std::vector<char>(received.begin(), received.begin() + 4096));
  EXPECT_EQ('b', received[written - 1]);
}

TEST_F(CommsIo, PeerAddressStartsWithTheSixteenBitFamily) {
  LoopbackPair pair = Connect();
  ASSERT_GE(pair.server, 0);
  unsigned char record[28];
  // The filler 0xee marks bytes the call did not touch; the record is larger than an address so
  // that an overrun would show.
  std::memset(record, 0xee, sizeof record);
  int length = sizeof record;
  ASSERT_EQ(0, nl_getpeername(pair.client, record, &length, &error));
  EXPECT_EQ(16, length);
  // The family is in the machine's order, low byte first, but the port has its high byte first:
  // 20000 is 0x4e20 and arrives as 0x4e, 0x20.
  EXPECT_EQ(kCommsTcpIp, record[0] | record[1] << 8);
  EXPECT_EQ(pair.port, record[2] << 8 | record[3]) << "port in network order";
  EXPECT_EQ(0, std::memcmp(record + 4, "\x7f\x00\x00\x01", 4));
  EXPECT_EQ(0xee, record[16]) << "nothing written past the address";

  length = sizeof record;
  ASSERT_EQ(0, nl_getpeername(pair.server, record, &length, &error));
  EXPECT_EQ(kCommsTcpIp, record[0] | record[1] << 8);

  // A short record gets what fits; one that cannot hold the family is refused.
  std::memset(record, 0xee, sizeof record);
  // Four bytes hold the family and the port, so the address is cut off and byte 4 keeps its
  // filler.
  length = 4;
  ASSERT_EQ(0, nl_getpeername(pair.client, record, &length, &error));
  EXPECT_EQ(kCommsTcpIp, record[0] | record[1] << 8);
  EXPECT_EQ(0xee, record[4]);
  // One byte is half a family, too little to be of use to the caller.
  length = 1;
  EXPECT_EQ(-1, nl_getpeername(pair.client, record, &length, &error));
  EXPECT_EQ(kCommsErrFault, error);
  EXPECT_EQ(-1, nl_getpeername(pair.client, record, nullptr, &error));
}

TEST_F(CommsIo, DatagramsCarryTheirSender) {
  int receiver = Track(nl_socket(kCommsTcpIp, kCommsDatagram, 0, &error));
  int sender = Track(nl_socket(kCommsTcpIp, kCommsDatagram, 0, &error));
  ASSERT_GE(sender, 0);
  // The ports start at 40000, above where the search for a listener begins. Process 3000 gives
  // 39000 % 20000 = 19000 and starts at 59000; the highest, 60198, still fits 16 bits.
  uint16_t first = static_cast<uint16_t>(40000 + (GetCurrentProcessId() * 13) % 20000);
  uint16_t port = 0;
  // The port stays 0 until a bind succeeds, so it serves as the result and also ends the loop.
  for (int i = 0; i < 200 && !port; ++i) {
    nl_inet_address address = LoopbackAddress(static_cast<uint16_t>(first + i));
    if (nl_bind(receiver, &address, sizeof address, &error) == 0) port = static_cast<uint16_t>(first + i);
  }
  ASSERT_NE(0, port);
  MakeNonBlocking(receiver);
  char buffer[64];
  // A caller that does not care about the sender may pass null for both the address and its
  // length.
  EXPECT_EQ(-1, nl_recvfrom(receiver, buffer, sizeof buffer, 0, nullptr, nullptr, &error));
  EXPECT_EQ(kCommsErrWouldBlock, error);

  nl_inet_address to = LoopbackAddress(port);
  // The sender was never bound; Winsock gives it a port of its own at the first send.
  ASSERT_EQ(6, nl_sendto(sender, "xdmcp!", 6, 0, &to, sizeof to, &error));
  ASSERT_TRUE(WaitReadable(receiver, 2000));
  nl_inet_address from{};
  int fromLength = sizeof from;
  ASSERT_EQ(6, nl_recvfrom(receiver, buffer, sizeof buffer, 0, &from, &fromLength, &error));
  EXPECT_EQ(kCommsTcpIp, from.family);
  EXPECT_EQ(0, std::memcmp(from.address, "\x7f\x00\x00\x01", 4));

  // A datagram larger than the buffer is "message too long".
  std::vector<char> big(1000, 'x');
  ASSERT_EQ(1000, nl_sendto(sender, big.data(), 1000, 0, &to, sizeof to, &error));
  ASSERT_TRUE(WaitReadable(receiver, 2000));
  // 1000 bytes do not fit the 64 of the buffer. The loss is reported as an error, not as a
  // shortened read.
  EXPECT_EQ(-1, nl_recvfrom(receiver, buffer, sizeof buffer, 0, nullptr, nullptr, &error));
  EXPECT_EQ(kCommsErrMessageTooLong, error);
}

TEST_F(CommsIo, SelectOfNothingWaitsOutItsTimeOut) {
  // 20000 microseconds are 20 ms. Winsock's own select fails when it is given no sockets, so the
  // layer has to do this waiting itself.
  nl_timeval shortWait{0, 20000};
  DWORD start = GetTickCount();
  EXPECT_EQ(0, nl_select(0, nullptr, nullptr, nullptr, &shortWait, &error));
  // The bound is half the wait because GetTickCount moves in steps of 10 to 16 ms. Unsigned
  // subtraction stays right when the counter wraps.
  EXPECT_GE(GetTickCount() - start, 10u);
}
