// The operating-system layer's listener end to end: os_server.exe (the os layer and the engine's main
// routine over our comms layer) under Wine, with libxcb and raw TCP clients on 127.0.0.1:6000+N.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "wine_fixture.h"

namespace {

// Bounds a whole Read call, not each wait inside it; SetUp makes two Read calls, so each gets its
// own 20 seconds.
constexpr int kIoTimeoutMs = 20000;

// A raw X client: the connection prefix, requests and replies as bytes.
class RawClient {
 public:
  ~RawClient() { Close(); }
  bool Connect(int port, int receiveBuffer = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return false;
    // Set before connect, because the TCP window is negotiated during the handshake; a small
    // buffer makes unread replies back up towards the server sooner.
    if (receiveBuffer) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  // Loops because send may take only part of the bytes. It blocks while the peer does not read, so
  // a large flood has to run on its own thread. MSG_NOSIGNAL turns a closed peer into a false
  // result instead of a SIGPIPE that would end the test program.
  bool Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // Returns fewer than n bytes on timeout, error or end of stream, so callers compare the size.
  std::string Read(size_t n) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kIoTimeoutMs);
    while (got.size() < n) {
      // Recomputed on each pass, so that a slow trickle of bytes cannot extend the deadline.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
      char buffer[65536];
      // Capped at what is still wanted, so bytes after the nth stay in the socket for the next
      // Read.
      ssize_t r = recv(fd_, buffer, std::min(sizeof buffer, n - got.size()), 0);
      if (r <= 0) break;
      got.append(buffer, static_cast<size_t>(r));
    }
    return got;
  }
  // Sends the prefix and reads the setup reply; returns the resource-id base, 0 on failure.
  uint32_t SetUp() {
    // 'l' announces little-endian byte order and 0x0b is protocol major version 11; both
    // authorization lengths are zero. The explicit 12 keeps the embedded zero bytes.
    if (!Send(std::string("l\0\x0b\0\0\0\0\0\0\0\0\0", 12))) return 0;
    std::string head = Read(8);
    if (head.size() != 8 || head[0] != 1) return 0;
    // Bytes 6 and 7 hold the length of the rest in 4-byte units, low byte first. The casts stop a
    // byte above 127 from being sign-extended.
    size_t words = static_cast<uint8_t>(head[6]) | static_cast<uint8_t>(head[7]) << 8;
    std::string block = Read(words * 4);
    if (block.size() != words * 4) return 0;
    uint32_t base;
    // The resource-id base follows the 4-byte release number.
    std::memcpy(&base, block.data() + 4, 4);
    return base;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    // Keeps the destructor from closing the same descriptor number again after an explicit Close.
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// QueryExtension "SHAPE": 12 bytes, answered by a 32-byte reply.
std::string QueryShape() { return std::string("\x62\0\x04\0\x05\0\0\0SHAPE\0\0\0", 16); }

class OsListener : public quillon_test::WineTest {
 protected:
  // An ASSERT in here leaves only this function, so each test checks HasFatalFailure before it
  // goes on.
  void StartServer() {
    ASSERT_TRUE(StartXvfb());
    display = quillon_test::FindFreeDisplay();
    ASSERT_GE(display, 0);
    WatchLog("XLOG.TXT");
    // The default font "fixed" comes from the Windows build's font directory of the font tests.
    std::string fonts = "Z:" + wine.win32Build + "/tests/fonts/misc";
    // The path goes to a Windows program: Z: is Wine's drive for the Unix root, and slashes become
    // backslashes.
    for (char& ch : fonts) ch = ch == '/' ? '\\' : ch;
    server = StartWindowsProgram("tests/peers/os_server/os_server.exe",
                                 {":" + std::to_string(display), "-audit", "2", "-fp", fonts});
    ASSERT_NE(nullptr, server);
    ASSERT_TRUE(quillon_test::WaitForTcpPort(6000 + display, 30000)) << "os_server.exe did not listen";
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(display); }
  int Port() const { return 6000 + display; }
  // Reads the log afresh on each call and matches whole lines only; the file is opened in binary,
  // so the '\r' of a Windows line ending is stripped first.
  bool LogHas(const std::string& line) {
    std::ifstream in(workDir + "/XLOG.TXT", std::ios::binary);
    std::string l;
    while (std::getline(in, l)) {
      if (!l.empty() && l.back() == '\r') l.pop_back();
      if (l == line) return true;
    }
    return false;
  }
  // Looks every 50 ms, so 10000 ms gives up to 200 looks; with ms at 0 it returns false without
  // looking.
  bool WaitForLog(const std::string& line, int ms) {
    for (int waited = 0; waited < ms; waited += 50) {
      if (LogHas(line)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // A libxcb round trip: QueryExtension answered.
  static bool RoundTrip(xcb_connection_t* c) {
    xcb_query_extension_reply_t* r = xcb_query_extension_reply(c, xcb_query_extension(c, 5, "SHAPE"), nullptr);
    bool ok = r != nullptr;
    free(r);
    return ok;
  }

  int display = -1;
  quillon_test::ChildProcess* server = nullptr;
};

TEST_F(OsListener, XcbClientGetsTheSetupReplyAndAnswers) {
  StartServer();
  if (HasFatalFailure()) return;
  int screen = 0;
  xcb_connection_t* c = xcb_connect(Address().c_str(), &screen);
  ASSERT_EQ(0, xcb_connection_has_error(c));
  const xcb_setup_t* setup = xcb_get_setup(c);
  EXPECT_EQ(5u, setup->release_number);
  // The vendor string in the setup block has no terminating zero, hence the explicit length.
  EXPECT_EQ("Tarnwell Limited.", std::string(xcb_setup_vendor(setup), xcb_setup_vendor_length(setup)));
  xcb_screen_t* root = xcb_setup_roots_iterator(setup).data;
  EXPECT_EQ(1024, root->width_in_pixels);
  EXPECT_EQ(768, root->height_in_pixels);
  EXPECT_TRUE(RoundTrip(c));
  xcb_disconnect(c);
}

TEST_F(OsListener, ClientThatStopsReadingDoesNotStallOthers) {
  StartServer();
  if (HasFatalFailure()) return;
  int screen = 0;
  // Connected before the stall, so the test covers an existing client as well as one that arrives
  // during it.
  xcb_connection_t* keeper = xcb_connect(Address().c_str(), &screen);
  ASSERT_EQ(0, xcb_connection_has_error(keeper));

  RawClient stalled;
  ASSERT_TRUE(stalled.Connect(Port(), 4096));
  ASSERT_NE(0u, stalled.SetUp());
  constexpr int kRequests = 60000;  // about 1.9 MB of replies that this client does not read for now
  std::string flood;
  for (int i = 0; i < kRequests; ++i) flood += QueryShape();
  // The flood is 60000 * 16 = 960000 bytes, and Send may block once the server stops taking
  // requests, so it must not run on the test's own thread.
  std::thread sender([&] { stalled.Send(flood); });

  // Time for the unread replies to pile up before the other clients are timed.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  auto start = std::chrono::steady_clock::now();
  xcb_connection_t* other = xcb_connect(Address().c_str(), &screen);
  ASSERT_EQ(0, xcb_connection_has_error(other));
  EXPECT_TRUE(RoundTrip(other));
  EXPECT_TRUE(RoundTrip(keeper));
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_LT(took.count(), 5000) << "another client waited for the stalled one";
  xcb_disconnect(other);

  // Everything owed to the stalled client arrives, in order, once it reads.
  std::string replies = stalled.Read(static_cast<size_t>(kRequests) * 32);
  // Joined only after the replies are read: reading is what lets a blocked Send finish, so joining
  // first could hang.
  sender.join();
  ASSERT_EQ(static_cast<size_t>(kRequests) * 32, replies.size());
  int wrong = 0;
  for (int i = 0; i < kRequests; ++i) {
    const auto* r = reinterpret_cast<const uint8_t*>(replies.data()) + i * 32;
    uint16_t sequence = static_cast<uint16_t>(r[2] | r[3] << 8);
    // Request i carries sequence number i + 1, as the first request after setup is number 1; 60000
    // fits in 16 bits, so the numbers do not wrap. A first byte of 1 marks a reply, where 0 would
    // be an error.
    wrong += r[0] != 1 || sequence != static_cast<uint16_t>(i + 1);
  }
  EXPECT_EQ(0, wrong);
  xcb_disconnect(keeper);
}

TEST_F(OsListener, ClientClosingMidRequestIsCleanedUp) {
  StartServer();
  if (HasFatalFailure()) return;
  int screen = 0;
  xcb_connection_t* keeper = xcb_connect(Address().c_str(), &screen);
  ASSERT_EQ(0, xcb_connection_has_error(keeper));

  uint32_t base;
  {
    // Lives in its own block, so that its destructor closes the socket at the closing brace, in
    // the middle of the request.
    RawClient leaver;
    ASSERT_TRUE(leaver.Connect(Port()));
    base = leaver.SetUp();
    ASSERT_NE(0u, base);
    // A request that says 16000 bytes, of which 100 arrive before the close.
    std::string partial("\x62\0\xa0\x0f", 4);
    partial += std::string(96, 'p');
    ASSERT_TRUE(leaver.Send(partial));
    // Gives the server time to take in the partial request before the close arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // The client's slot number sits above the low 22 bits of its id base: 0x00400000 gives slot 1.
  int slot = static_cast<int>(base >> 22);
  EXPECT_TRUE(WaitForLog("client " + std::to_string(slot) + " disconnected", 10000));

  // Connects only after the log reports the disconnect; earlier, the old slot could still be taken
  // and the base would differ.
  RawClient next;
  ASSERT_TRUE(next.Connect(Port()));
  EXPECT_EQ(base, next.SetUp()) << "the slot of the client that left is free again";
  EXPECT_TRUE(RoundTrip(keeper));
  xcb_disconnect(keeper);
}

}  // namespace
