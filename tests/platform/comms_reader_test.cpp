// The comms layer receives in a thread of its own while the caller works: the stream still arrives whole and
// in order, the end comes after the bytes before it, a reader that does not read holds its peer back, and
// closing a socket while the thread or another caller waits on it is safe.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "comms_fixture.h"

namespace {

const nl_timeval kNoWait{0, 0};

std::string Pattern(size_t length) {
  std::string s(length, '\0');
  for (size_t i = 0; i < length; ++i) s[i] = static_cast<char>((i * 131 + i / 65521) & 0xff);
  return s;
}

class CommsReader : public CommsTest {
 protected:
  bool ReadableWithin(int socket, int ms) { return WaitReadable(socket, ms); }
  // Reads until the end of the stream or an error; the bytes got, the last result in *last.
  std::string ReadToEnd(int socket, const int* sizes, int sizeCount, int* last) {
    std::string got;
    std::vector<char> chunk(70000);
    for (int i = 0;; ++i) {
      if (!WaitReadable(socket, 5000)) {
        *last = -2;
        return got;
      }
      int n = nl_readsocket(socket, chunk.data(), sizes[i % sizeCount], &error);
      if (n < 0 && error == kCommsErrWouldBlock) continue;
      if (n <= 0) {
        *last = n;
        return got;
      }
      got.append(chunk.data(), n);
    }
  }
};

// The peer writes from a thread of its own in odd pieces while this side reads in other odd pieces.
TEST_F(CommsReader, ALargeStreamInOddPiecesArrivesWholeAndInOrder) {
  LoopbackPair pair = Connect();
  ASSERT_GE(pair.server, 0) << "error " << error;
  MakeNonBlocking(pair.server);
  const std::string sent = Pattern(3 * 1024 * 1024 + 17);
  std::thread writer([&] {
    const int pieces[] = {1, 7, 4093, 65537, 13, 262147, 999};
    size_t at = 0;
    int werror = 0;
    for (int i = 0; at < sent.size(); ++i) {
      int n = static_cast<int>(std::min<size_t>(pieces[i % 7], sent.size() - at));
      int w = nl_writesocket(pair.client, sent.data() + at, n, &werror);
      if (w <= 0) break;
      at += static_cast<size_t>(w);
    }
    nl_closesocket(pair.client, &werror);
  });
  const int sizes[] = {3, 4096, 1, 65536, 511, 70000};
  int last = 1;
  std::string got = ReadToEnd(pair.server, sizes, 6, &last);
  writer.join();
  opened.erase(std::find(opened.begin(), opened.end(), pair.client));
  EXPECT_EQ(0, last) << "error " << error;
  ASSERT_EQ(sent.size(), got.size());
  EXPECT_TRUE(sent == got);
}

// The peer's close arrives after the bytes received before it; a read after it gets 0 again, as from
// Winsock. (Under Wine a Windows peer cannot make a reset: its close is always orderly.)
TEST_F(CommsReader, ThePeersCloseComesAfterTheBufferedBytes) {
  LoopbackPair pair = Connect();
  ASSERT_GE(pair.server, 0) << "error " << error;
  ASSERT_EQ(10, nl_writesocket(pair.client, "0123456789", 10, &error));
  // The bytes are in the ring before the end comes.
  ASSERT_TRUE(ReadableWithin(pair.server, 2000));
  char byte;
  ASSERT_EQ(1, nl_readsocket(pair.server, &byte, 1, &error));
  ASSERT_EQ(0, nl_closesocket(pair.client, &error));
  opened.erase(std::find(opened.begin(), opened.end(), pair.client));
  Sleep(100);
  char bytes[16] = {};
  int got = 0;
  while (got < 9) {
    int n = nl_readsocket(pair.server, bytes + got, 4, &error);
    ASSERT_GT(n, 0) << "after " << got << " bytes, error " << error;
    got += n;
  }
  EXPECT_STREQ("123456789", bytes);
  EXPECT_EQ(0, nl_readsocket(pair.server, bytes, sizeof bytes, &error));
  EXPECT_EQ(0, nl_readsocket(pair.server, bytes, sizeof bytes, &error));
  uint32_t mask = 1u << pair.server;
  EXPECT_EQ(1, nl_select(32, &mask, nullptr, nullptr, &kNoWait, &error)) << "the end stays readable";
}

// A reader that stops reading stops its peer: the peer's writes come to would-block instead of filling memory
// without end; once it reads again, everything follows in order.
TEST_F(CommsReader, AFullRingStopsReceivingAndResumesWhenRead) {
  LoopbackPair pair = Connect();
  ASSERT_GE(pair.server, 0) << "error " << error;
  MakeNonBlocking(pair.client);
  // Watched from here on, with bytes to receive.
  ASSERT_EQ(1, nl_writesocket(pair.client, "x", 1, &error));
  ASSERT_TRUE(ReadableWithin(pair.server, 2000));
  const std::string sent = "x" + Pattern(64 * 1024 * 1024);
  size_t at = 1;
  while (at < sent.size()) {
    int w = nl_writesocket(pair.client, sent.data() + at, static_cast<int>(std::min<size_t>(1 << 20, sent.size() - at)),
                           &error);
    if (w < 0) break;
    at += static_cast<size_t>(w);
  }
  ASSERT_LT(at, sent.size()) << "64 MB went out to a reader that read nothing";
  EXPECT_EQ(kCommsErrWouldBlock, error);

  std::string got;
  std::vector<char> chunk(50000);
  MakeNonBlocking(pair.server);
  while (got.size() < sent.size()) {
    if (at < sent.size()) {
      int w = nl_writesocket(pair.client, sent.data() + at, static_cast<int>(std::min<size_t>(65536, sent.size() - at)),
                             &error);
      if (w > 0) at += static_cast<size_t>(w);
    }
    if (!WaitReadable(pair.server, 5000)) break;
    int n = nl_readsocket(pair.server, chunk.data(), static_cast<int>(chunk.size()), &error);
    if (n > 0) got.append(chunk.data(), n);
    else ASSERT_EQ(kCommsErrWouldBlock, error);
  }
  ASSERT_EQ(sent.size(), got.size());
  EXPECT_TRUE(sent == got);
}

// A blocking read on another thread waits for bytes, and is let go with the error Winsock's receive gives
// there ("invalid") when the socket is closed under it; the thread that receives lets go as well, and the number's next socket starts empty.
TEST_F(CommsReader, ClosingASocketThatIsWaitedOnLetsTheWaitersGo) {
  LoopbackPair pair = Connect();
  ASSERT_GE(pair.server, 0) << "error " << error;
  std::atomic<int> result{1}, readError{0};
  std::string first;
  std::thread reader([&] {
    char bytes[8] = {};
    int e = 0;
    int n = nl_readsocket(pair.server, bytes, sizeof bytes, &e);
    first.assign(bytes, n > 0 ? n : 0);
    n = nl_readsocket(pair.server, bytes, sizeof bytes, &e);
    readError = e;
    result = n;
  });
  Sleep(100);
  ASSERT_EQ(5, nl_writesocket(pair.client, "hello", 5, &error));
  Sleep(200);
  EXPECT_EQ(1, result.load()) << "the second read waits";
  int number = pair.server;
  ASSERT_EQ(0, nl_closesocket(number, &error));
  opened.erase(std::find(opened.begin(), opened.end(), number));
  reader.join();
  EXPECT_EQ("hello", first);
  EXPECT_EQ(-1, result.load());
  EXPECT_EQ(kCommsErrInvalid, readError.load());

  // Bytes the old peer still sends reach nobody; the new socket of the number sees only its own.
  nl_writesocket(pair.client, "stale", 5, &error);
  int again = Track(nl_socket(kCommsTcpIp, kCommsStream, 0, &error));
  ASSERT_EQ(number, again);
  nl_inet_address address = LoopbackAddress(pair.port);
  ASSERT_EQ(0, nl_connect(again, &address, sizeof address, &error));
  int accepted = Track(nl_accept(pair.listener, nullptr, nullptr, &error));
  ASSERT_GE(accepted, 0) << error;
  uint32_t mask = 1u << again;
  EXPECT_EQ(0, nl_select(32, &mask, nullptr, nullptr, &kNoWait, &error));
  ASSERT_EQ(3, nl_writesocket(accepted, "new", 3, &error));
  ASSERT_TRUE(ReadableWithin(again, 2000));
  char bytes[8] = {};
  EXPECT_EQ(3, nl_readsocket(again, bytes, sizeof bytes, &error));
  EXPECT_STREQ("new", bytes);
}

// A poll of reading waits for the thread: it ends when bytes come, or at its time-out when none do; a
// listener and a datagram socket in the same mask are reported when they are ready, again after each was
// served.
TEST_F(CommsReader, APollOfReadingWaitsForBytesConnectionsAndDatagrams) {
  LoopbackPair pair = Connect();
  ASSERT_GE(pair.server, 0) << "error " << error;
  int datagram = Track(nl_socket(kCommsTcpIp, kCommsDatagram, 0, &error));
  int sender = Track(nl_socket(kCommsTcpIp, kCommsDatagram, 0, &error));
  ASSERT_GE(sender, 0);
  uint16_t port = 0;
  for (int i = 0; i < 200 && !port; ++i) {
    uint16_t candidate = static_cast<uint16_t>(40000 + (GetCurrentProcessId() * 11 + i) % 20000);
    nl_inet_address address = LoopbackAddress(candidate);
    if (nl_bind(datagram, &address, sizeof address, &error) == 0) port = candidate;
  }
  ASSERT_NE(0, port);
  const uint32_t all = (1u << pair.server) | (1u << pair.listener) | (1u << datagram);
  auto poll = [&](int ms, uint32_t* mask) {
    *mask = all;
    nl_timeval wait{ms / 1000, (ms % 1000) * 1000};
    return nl_select(32, mask, nullptr, nullptr, &wait, &error);
  };
  uint32_t mask;
  DWORD start = GetTickCount();
  EXPECT_EQ(0, poll(300, &mask));
  EXPECT_GE(GetTickCount() - start, 250u) << "waited out its time-out";
  EXPECT_EQ(0u, mask);

  struct Case {
    const char* what;
    int socket;
    std::function<void()> make, serve;
  };
  nl_inet_address to = LoopbackAddress(port);
  int extra = -1;
  char buffer[16];
  std::vector<Case> cases = {
      {"bytes", pair.server, [&] { nl_writesocket(pair.client, "abc", 3, &error); },
       [&] { EXPECT_EQ(3, nl_readsocket(pair.server, buffer, sizeof buffer, &error)); }},
      {"connection", pair.listener,
       [&] {
         extra = Track(nl_socket(kCommsTcpIp, kCommsStream, 0, &error));
         nl_inet_address address = LoopbackAddress(pair.port);
         nl_connect(extra, &address, sizeof address, &error);
       },
       [&] { EXPECT_GE(Track(nl_accept(pair.listener, nullptr, nullptr, &error)), 0); }},
      {"datagram", datagram, [&] { nl_sendto(sender, "dg", 2, 0, &to, sizeof to, &error); },
       [&] { EXPECT_EQ(2, nl_recvfrom(datagram, buffer, sizeof buffer, 0, nullptr, nullptr, &error)); }},
  };
  for (int round = 0; round < 2; ++round) {
    for (Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (round ? ", again" : ""));
      std::thread later([&] {
        Sleep(150);
        c.make();
      });
      start = GetTickCount();
      EXPECT_EQ(1, poll(5000, &mask));
      DWORD spent = GetTickCount() - start;
      later.join();
      EXPECT_EQ(1u << c.socket, mask);
      EXPECT_GE(spent, 100u);
      EXPECT_LT(spent, 2000u);
      c.serve();
      EXPECT_EQ(0, poll(0, &mask)) << "served";
    }
  }
}

// A blocking caller's read waits for bytes that come later.
TEST_F(CommsReader, ABlockingReadWaitsForLaterBytes) {
  LoopbackPair pair = Connect();
  ASSERT_GE(pair.server, 0) << "error " << error;
  uint32_t mask = 1u << pair.server;
  ASSERT_EQ(0, nl_select(32, &mask, nullptr, nullptr, &kNoWait, &error));  // watched, nothing yet
  std::thread later([&] {
    Sleep(200);
    int e = 0;
    nl_writesocket(pair.client, "late", 4, &e);
  });
  char bytes[8] = {};
  DWORD start = GetTickCount();
  EXPECT_EQ(4, nl_readsocket(pair.server, bytes, sizeof bytes, &error));
  EXPECT_GE(GetTickCount() - start, 150u);
  later.join();
  EXPECT_STREQ("late", bytes);
}

}  // namespace
