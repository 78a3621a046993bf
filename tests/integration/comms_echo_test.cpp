// The comms layer end to end: comms_echo.exe under Wine serves a Linux client over 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "wine_fixture.h"

namespace {

using quillon_test::ChildProcess;

constexpr int kIoTimeoutMs = 10000;
constexpr int kFloodBytes = 32 << 20;

// A blocking Linux TCP client whose reads give up after a time-out.
class LineClient {
 public:
  ~LineClient() {
    if (fd_ >= 0) close(fd_);
  }
  bool Connect(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  bool Send(const std::string& text) { return send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size()); }
  // Up to n bytes, fewer when the time-out or the end of the stream comes first.
  std::string Read(size_t n) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kIoTimeoutMs);
    while (got.size() < n) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      pollfd wait{fd_, POLLIN, 0};
      if (left <= 0 || poll(&wait, 1, left) <= 0) break;
      char buffer[65536];
      size_t want = n - got.size() < sizeof buffer ? n - got.size() : sizeof buffer;
      ssize_t r = recv(fd_, buffer, want, 0);
      if (r <= 0) break;
      got.append(buffer, r);
    }
    return got;
  }
  std::string ReadLine() {
    std::string line;
    while (line.size() < 256) {
      std::string c = Read(1);
      if (c.empty() || c == "\n") break;
      line += c;
    }
    return line;
  }

 private:
  int fd_ = -1;
};

int FreePort() {
  int start = 30000 + static_cast<int>(getpid()) % 20000;
  for (int port = start; port < start + 500; ++port) {
    if (quillon_test::IsTcpPortFree(port)) return port;
  }
  return -1;
}

class CommsEcho : public quillon_test::WineTest {
 protected:
  // Starts the echo program on Wine's own Xvfb display and connects to it.
  void StartEcho() {
    ASSERT_TRUE(StartXvfb());
    int port = FreePort();
    ASSERT_GT(port, 0);
    WatchLog("ECHOLOG.TXT");
    echo = StartWindowsProgram("tests/peers/comms_echo.exe", {std::to_string(port)});
    ASSERT_NE(nullptr, echo);
    ASSERT_TRUE(quillon_test::WaitForTcpPort(port, 20000)) << "comms_echo.exe did not listen on " << port;
    ASSERT_TRUE(client.Connect(port));
  }

  ChildProcess* echo = nullptr;
  LineClient client;
};

TEST_F(CommsEcho, BytesGoBothWaysThroughWouldBlockReadsAndPartialWrites) {
  StartEcho();
  if (HasFatalFailure()) return;

  // The echo side read before anything was sent: would block.
  EXPECT_EQ("READ -1 35", client.ReadLine());

  ASSERT_TRUE(client.Send("ECHO hello through the comms layer\n"));
  EXPECT_EQ("hello through the comms layer", client.ReadLine());

  // While this side does not read, the gather writes fill the connection.
  ASSERT_TRUE(client.Send("FLOOD " + std::to_string(kFloodBytes) + "\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::string flood = client.Read(kFloodBytes);
  ASSERT_EQ(size_t(kFloodBytes), flood.size());
  size_t wrong = 0;
  for (size_t i = 0; i < flood.size(); ++i) wrong += static_cast<unsigned char>(flood[i]) != i % 251;
  EXPECT_EQ(0u, wrong) << "bytes out of pattern";

  std::string report = client.ReadLine();
  int first = -1, total = -1, wouldBlock = -1;
  ASSERT_EQ(3, std::sscanf(report.c_str(), "FLOOD first=%d total=%d wouldblock=%d", &first, &total, &wouldBlock))
      << report;
  EXPECT_EQ(kFloodBytes, total);
  EXPECT_GT(first, 0);
  EXPECT_LT(first, total) << "the first gather write should have written fewer bytes than offered";
  EXPECT_GE(wouldBlock, 1) << "a write to the full connection should have reported would-block";

  ASSERT_TRUE(client.Send("BYE\n"));
  EXPECT_EQ("BYE", client.ReadLine());
  int status = 0;
  ASSERT_TRUE(echo->WaitExit(10000, &status)) << "comms_echo.exe did not end";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
