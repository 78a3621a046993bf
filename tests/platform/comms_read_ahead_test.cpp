// Stream reads fetch ahead of the caller: the bytes come in order, and select and the readable count tell the
// truth about bytes already fetched but not yet read.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "comms_fixture.h"

namespace {

const nl_timeval kNoWait{0, 0};

// The letters from i * 7 repeat after 26 bytes, and i / 251 shifts them by one every 251 bytes, so
// that a lost or doubled block changes the text. At i = 251 the sum is 1757 + 1 = 1758, and 1758 %
// 26 = 16 gives 'q' where the plain cycle would give 'p'.
std::string Pattern(int length) {
  std::string s(length, '\0');
  for (int i = 0; i < length; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

class CommsReadAhead : public CommsTest {
 protected:
  uint32_t Readable(int socket) {
    // The odd start value cannot be mistaken for a count of 0 if the call fails to write one.
    uint32_t count = 0xdead;
    EXPECT_EQ(0, nl_socketioctl(socket, kCommsBytesReadable, &count, &error)) << error;
    return count;
  }
  // Sends the bytes and waits until Winsock holds all of them at the other end, so that the next read can
  // fetch every one.
  void SendAll(int from, int to, const std::string& bytes) {
    int sent = 0;
    while (sent < static_cast<int>(bytes.size())) {
      // A write may take part of the bytes, so the rest is offered again from where it stopped.
      int n = nl_writesocket(from, bytes.data() + sent, static_cast<int>(bytes.size()) - sent, &error);
      ASSERT_GT(n, 0) << error;
      sent += n;
    }
    // Asking for the count does not consume anything. 200 rounds of 10 ms allow about two seconds
    // for delivery.
    for (int i = 0; i < 200 && Readable(to) < bytes.size(); ++i) Sleep(10);
    ASSERT_EQ(bytes.size(), Readable(to));
  }
  // The mask is both question and answer. The fixed count of 32 covers the one word passed in.
  int SelectRead(uint32_t* mask, const nl_timeval& wait = kNoWait) {
    return nl_select(32, mask, nullptr, nullptr, &wait, &error);
  }
};

TEST_F(CommsReadAhead, SmallReadsGetTheStreamInOrderWhileSelectAndCountSeeTheRest) {
  LoopbackPair pair = Connect();
  ASSERT_GE(pair.server, 0) << "error " << error;
  MakeNonBlocking(pair.server);
  const std::string sent = Pattern(100000);
  SendAll(pair.client, pair.server, sent);

  std::string got;
  char chunk[4096];
  // A small read makes the layer fetch much more than the caller wants: of 100,000 bytes 99,900
  // stay behind.
  int n = nl_readsocket(pair.server, chunk, 100, &error);
  ASSERT_EQ(100, n);
  got.append(chunk, n);
  // Winsock has handed everything over; what is left is ours alone, and still readable.
  EXPECT_EQ(sent.size() - 100, Readable(pair.server));
  uint32_t mask = 1u << pair.server;
  // Winsock by itself would call this socket not ready, so the 1 has to come from the layer's own
  // buffer.
  EXPECT_EQ(1, SelectRead(&mask));
  EXPECT_EQ(1u << pair.server, mask);

  while (got.size() < sent.size()) {
    n = nl_readsocket(pair.server, chunk, sizeof chunk, &error);
    ASSERT_GT(n, 0) << "after " << got.size() << " bytes, error " << error;
    got.append(chunk, n);
  }
  EXPECT_EQ(sent, got);
  EXPECT_EQ(0u, Readable(pair.server));
  mask = 1u << pair.server;
  // Once the buffer is empty the socket must stop looking ready, or a caller would go round in a
  // loop of reads that would block.
  EXPECT_EQ(0, SelectRead(&mask));
  EXPECT_EQ(0u, mask);
  EXPECT_EQ(-1, nl_readsocket(pair.server, chunk, sizeof chunk, &error));
  EXPECT_EQ(kCommsErrWouldBlock, error);
}

TEST_F(CommsReadAhead, SelectCountsBufferedAndWinsockReadySocketsOncePerSet) {
  LoopbackPair first = Connect();
  LoopbackPair second = Connect();
  ASSERT_GE(second.server, 0) << "error " << error;
  SendAll(first.client, first.server, "0123456789");
  char byte;
  // One byte read leaves nine in the layer's buffer, while the second connection's bytes stay with
  // Winsock, so the next select has to merge both sources.
  ASSERT_EQ(1, nl_readsocket(first.server, &byte, 1, &error));
  SendAll(second.client, second.server, "xyz");

  uint32_t both = (1u << first.server) | (1u << second.server);
  // The first client has nothing to read; its bit must be cleared and not counted.
  uint32_t read = both | (1u << first.client);
  EXPECT_EQ(2, SelectRead(&read));
  EXPECT_EQ(both, read);

  // A socket ready in two sets counts twice, buffered or not.
  read = both;
  uint32_t write = both;
  // Two sockets in each of two sets make 4.
  EXPECT_EQ(4, nl_select(32, &read, &write, nullptr, &kNoWait, &error));
  EXPECT_EQ(both, read);
  EXPECT_EQ(both, write);

  // Sockets at or above the count stay out, buffered ones too.
  read = 1u << first.server;
  EXPECT_EQ(0, nl_select(first.server, &read, nullptr, nullptr, &kNoWait, &error));
  EXPECT_EQ(0u, read);
}

TEST_F(CommsReadAhead, OtherSocketsAreSeenWithinAFewPollsWhileOneReadsFromItsBuffer) {
  LoopbackPair busy = Connect();
  LoopbackPair other = Connect();
  ASSERT_GE(other.server, 0) << "error " << error;
  SendAll(busy.client, busy.server, Pattern(50000));
  char chunk[16];
  ASSERT_EQ(16, nl_readsocket(busy.server, chunk, sizeof chunk, &error));
  uint32_t both = (1u << busy.server) | (1u << other.server);
  uint32_t read = both;
  // Only the busy socket is ready at this point, so the loop below starts without the other one's
  // bit.
  ASSERT_EQ(1, SelectRead(&read));
  SendAll(other.client, other.server, "late");
  int polls = 0;
  // Each round reads 16 bytes. Even 20 rounds use 320 of the 50,000 sent, so the busy socket never
  // runs dry and its bit must be set every time.
  while (polls < 20 && !(read & (1u << other.server))) {
    read = both;
    ASSERT_GE(SelectRead(&read), 1);
    EXPECT_TRUE(read & (1u << busy.server));
    ++polls;
    ASSERT_EQ(16, nl_readsocket(busy.server, chunk, sizeof chunk, &error));
  }
  EXPECT_TRUE(read & (1u << other.server));
  // A select may answer from the buffer alone for a few polls, but a busy socket must not hide the
  // others for longer than this.
  EXPECT_LE(polls, 8);
}

TEST_F(CommsReadAhead, BufferedBytesEndALongSelectAtOnce) {
  LoopbackPair pair = Connect();
  ASSERT_GE(pair.server, 0) << "error " << error;
  SendAll(pair.client, pair.server, "abcdef");
  char bytes[2];
  ASSERT_EQ(2, nl_readsocket(pair.server, bytes, 2, &error));
  uint32_t mask = 1u << pair.server;
  DWORD start = GetTickCount();
  // With nothing left in Winsock, a select that ignored the buffer would sit out all five seconds;
  // the two-second bound below tells the two apart.
  EXPECT_EQ(1, SelectRead(&mask, nl_timeval{5, 0}));
  EXPECT_LT(GetTickCount() - start, 2000u);
  EXPECT_EQ(1u << pair.server, mask);
}

TEST_F(CommsReadAhead, EndOfStreamComesAfterTheBufferedBytes) {
  LoopbackPair pair = Connect();
  ASSERT_GE(pair.server, 0) << "error " << error;
  SendAll(pair.client, pair.server, "0123456789");
  // Closing after everything has been delivered puts the end of the stream behind all ten bytes.
  ASSERT_EQ(0, nl_closesocket(pair.client, &error));
  char bytes[16] = {};
  ASSERT_EQ(4, nl_readsocket(pair.server, bytes, 4, &error));
  // The read asks for 12 and gets the 6 that are left; the end of the stream is kept for the next
  // call and does not spoil this one.
  ASSERT_EQ(6, nl_readsocket(pair.server, bytes + 4, sizeof bytes - 4, &error));
  EXPECT_STREQ("0123456789", bytes);
  EXPECT_EQ(0, nl_readsocket(pair.server, bytes, sizeof bytes, &error));
}

TEST_F(CommsReadAhead, StreamReceiveFromTakesTheBufferedBytesFirst) {
  LoopbackPair pair = Connect();
  ASSERT_GE(pair.server, 0) << "error " << error;
  SendAll(pair.client, pair.server, "headtail");
  char bytes[16] = {};
  ASSERT_EQ(4, nl_readsocket(pair.server, bytes, 4, &error));
  nl_inet_address from{};
  int fromLength = sizeof from;
  // Going straight to Winsock here would miss "tail", which the read before it has already
  // fetched. The peer's address is still filled in, as for a datagram.
  ASSERT_EQ(4, nl_recvfrom(pair.server, bytes + 4, sizeof bytes - 4, 0, &from, &fromLength, &error));
  EXPECT_STREQ("headtail", bytes);
  EXPECT_EQ(kCommsTcpIp, from.family);
  EXPECT_EQ(0, std::memcmp(from.address, "\x7f\x00\x00\x01", 4));
  EXPECT_EQ(0u, Readable(pair.server));
}

TEST_F(CommsReadAhead, AClosedSocketsBufferedBytesNeverReachTheNextSocketOfItsNumber) {
  LoopbackPair pair = Connect();
  ASSERT_GE(pair.server, 0) << "error " << error;
  SendAll(pair.client, pair.server, "stale bytes");
  char byte;
  // This leaves ten of the eleven bytes in the buffer when the socket is closed.
  ASSERT_EQ(1, nl_readsocket(pair.server, &byte, 1, &error));
  int number = pair.server;
  ASSERT_EQ(0, nl_closesocket(number, &error));
  // The number is about to be tracked again for a new socket, and leaving it in the list would
  // make TearDown close it twice.
  opened.erase(std::find(opened.begin(), opened.end(), number));

  int client = Track(nl_socket(kCommsTcpIp, kCommsStream, 0, &error));
  // The rest of the test means something only if the new socket really gets the old number.
  ASSERT_EQ(number, client) << "the lowest free number is taken again";
  nl_inet_address address = LoopbackAddress(pair.port);
  ASSERT_EQ(0, nl_connect(client, &address, sizeof address, &error));
  int accepted = Track(nl_accept(pair.listener, nullptr, nullptr, &error));
  ASSERT_GE(accepted, 0) << error;
  // A buffer that outlived its socket would show its ten leftover bytes here, and select below
  // would call the socket ready.
  EXPECT_EQ(0u, Readable(client));
  uint32_t mask = 1u << client;
  EXPECT_EQ(0, SelectRead(&mask));
  SendAll(accepted, client, "new");
  char bytes[8] = {};
  // The first bytes read have to be the new ones, with nothing stale in front of them.
  ASSERT_EQ(3, nl_readsocket(client, bytes, sizeof bytes, &error));
  EXPECT_STREQ("new", bytes);
}

}  // namespace
