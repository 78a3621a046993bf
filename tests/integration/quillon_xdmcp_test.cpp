// The XDMCP display side of quillon32.exe under Wine against Debian's xdm, both on 127.0.0.1 only: a
// scripted manager first checks that the server offers only loopback connection addresses, then xdm
// (listening on a free UDP port of 127.0.0.1 alone) accepts and manages the display, its greeter maps its
// window on our server, and the end of the session ends the server (-once) or resets it. An indirect
// query reaches its host.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "quillon_pictures.h"
#include "quillon_server.h"

namespace {

using quillon_test::ReadAll;

// A UDP socket on 127.0.0.1 that plays the manager until xdm takes its port.
class ScriptedManager {
 public:
  // On a free port of 127.0.0.1, or on the given one.
  explicit ScriptedManager(int port = 0) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
    timeval wait{30, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  ~ScriptedManager() { Close(); }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int port() const { return port_; }
  // The next packet of the display with the given opcode ("" after 30 s).
  std::string Await(int opcode) {
    for (;;) {
      char buffer[8192];
      socklen_t length = sizeof from_;
      ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from_), &length);
      if (n < 0) return "";
      if (n >= 6 && static_cast<uint8_t>(buffer[3]) == opcode) return std::string(buffer, static_cast<size_t>(n));
    }
  }
  // Only ever answers the display, which is on 127.0.0.1.
  void AnswerWilling() {
    if ((ntohl(from_.sin_addr.s_addr) >> 24) != 127) return;
    std::string body = std::string("\0\0", 2) + std::string("\0\x04test", 6) + std::string("\0\x02ok", 4);
    std::string packet = std::string("\0\x01\0\x05\0", 5) + static_cast<char>(body.size()) + body;
    sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&from_), sizeof from_);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  sockaddr_in from_{};
};

// The connection addresses of a Request: display number, ARRAY16 of types, then ARRAYofARRAY8.
std::vector<std::string> ConnectionAddresses(const std::string& request) {
  std::vector<std::string> addresses;
  size_t at = 6 + 2;
  if (request.size() <= at) return addresses;
  at += 1 + 2 * static_cast<uint8_t>(request[at]);
  if (request.size() <= at) return addresses;
  int count = static_cast<uint8_t>(request[at++]);
  for (int i = 0; i < count && at + 2 <= request.size(); ++i) {
    size_t length = static_cast<uint8_t>(request[at]) << 8 | static_cast<uint8_t>(request[at + 1]);
    addresses.push_back(request.substr(at + 2, length));
    at += 2 + length;
  }
  return addresses;
}

class XdmcpSessionTest : public quillon_test::ServerTest {
 protected:
  void TearDown() override {
    xdm_.Stop();
    ServerTest::TearDown();
  }
  void WriteXdmConfiguration(int port) {
    std::string dir = workDir + "/xdm";
    std::filesystem::create_directories(dir + "/auth");
    std::ofstream(dir + "/Xservers") << "";
    std::ofstream(dir + "/Xresources") << "";
    std::ofstream(dir + "/Xaccess") << "LISTEN 127.0.0.1\n127.0.0.1\nlocalhost\n";
    std::ofstream(dir + "/xdm-config")
        << "DisplayManager.authDir: " << dir << "/auth\n"
        << "DisplayManager.errorLogFile: " << dir << "/xdm.log\n"
        << "DisplayManager.pidFile: " << dir << "/xdm.pid\n"
        << "DisplayManager.keyFile: " << dir << "/xdm-keys\n"
        << "DisplayManager.servers: " << dir << "/Xservers\n"
        << "DisplayManager.accessFile: " << dir << "/Xaccess\n"
        << "DisplayManager*resources: " << dir << "/Xresources\n"
        << "DisplayManager.willing:\n"
        << "DisplayManager*setup: /bin/true\n"
        << "DisplayManager*startup: /bin/true\n"
        << "DisplayManager*reset: /bin/true\n"
        << "DisplayManager*authorize: true\n"
        << "DisplayManager*authName: MIT-MAGIC-COOKIE-1\n"
        << "DisplayManager.requestPort: " << port << "\n";
    WatchLog(dir + "/xdm.log");
  }
  bool LogHas(const std::string& text) { return ReadAll(Runtime() + "/XLOG.TXT").find(text) != std::string::npos; }

  // Runs the display against the scripted manager, then xdm, until xdm's greeter shows on our server.
  void ShowGreeter(bool once, int& port) {
    ScriptedManager manager;
    port = manager.port();
    ASSERT_GT(port, 0);
    server.extraArguments = {"-query", "127.0.0.1", "-port", std::to_string(port), "-audit", "2"};
    if (once) server.extraArguments.push_back("-once");
    // SpecialHost names the one address the display offers; host access is left to XDMCP and the cookie.
    StartServerWithSettings("SpecialHost=localhost\r\n");

    ASSERT_FALSE(manager.Await(2).empty()) << "no Query from the display";
    manager.AnswerWilling();
    std::string request = manager.Await(7);
    ASSERT_FALSE(request.empty()) << "no Request after Willing";
    std::vector<std::string> addresses = ConnectionAddresses(request);
    ASSERT_FALSE(addresses.empty());
    for (const std::string& a : addresses) {
      ASSERT_EQ(4u, a.size());
      ASSERT_EQ(127, static_cast<uint8_t>(a[0])) << "every offered address is on the loopback network";
    }
    EXPECT_EQ(std::string("\x7f\0\0\x01", 4), addresses[0]);
    manager.Close();

    // xdm on the same port of 127.0.0.1: the display's next Request reaches it.
    WriteXdmConfiguration(port);
    std::string problem;
    ASSERT_TRUE(xdm_.Start({"/usr/bin/xdm", "-nodaemon", "-config", workDir + "/xdm/xdm-config"}, {}, workDir,
                           workDir + "/xdm.out", &problem))
        << problem;
    // The first client admitted in the session is xdm's own connection (logged at audit level 2).
    bool connected = false;
    for (int tries = 0; tries < 120 && !connected; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      connected = LogHas("connected");
    }
    ASSERT_TRUE(connected) << "xdm never opened the display";

    // The greeter's window maps on our server and draws something.
    quillon_test::Picture shown;
    xcb_rectangle_t where{};
    for (int tries = 0; tries < 80 && shown.Empty(); ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      quillon_test::Connection c = quillon_test::Connect(server.Address());
      if (xcb_connection_has_error(c.get())) continue;
      const xcb_screen_t* screen = quillon_test::FirstScreen(c.get());
      xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c.get(), xcb_query_tree(c.get(), screen->root), nullptr);
      if (!tree) continue;
      xcb_window_t* children = xcb_query_tree_children(tree);
      for (int i = 0; i < xcb_query_tree_children_length(tree) && shown.Empty(); ++i) {
        auto* attributes = xcb_get_window_attributes_reply(c.get(), xcb_get_window_attributes(c.get(), children[i]), nullptr);
        auto* geometry = xcb_get_geometry_reply(c.get(), xcb_get_geometry(c.get(), children[i]), nullptr);
        if (attributes && geometry && attributes->map_state == XCB_MAP_STATE_VIEWABLE && geometry->width > 100 &&
            geometry->height > 50) {
          where = {geometry->x, geometry->y, geometry->width, geometry->height};
          quillon_test::Picture p = quillon_test::ReadPicture(c.get(), screen->root, where.x, where.y, where.width, where.height);
          // The greeter's text and frame: a good many pixels apart from its background colour.
          std::map<uint32_t, int> colours;
          for (uint32_t pixel : p.pixels) ++colours[pixel];
          int background = 0;
          for (const auto& c : colours) background = std::max(background, c.second);
          if (static_cast<int>(p.pixels.size()) - background > 500) shown = p;
        }
        free(attributes);
        free(geometry);
      }
      free(tree);
    }
    ASSERT_FALSE(shown.Empty()) << "no greeter window with anything drawn in it";
    quillon_test::SavePicture(shown, workDir + "/greeter.ppm");

  }

  quillon_test::ChildProcess xdm_;
};

TEST_F(XdmcpSessionTest, XdmManagesTheDisplayItsGreeterShowsAndWithOnceTheSessionsEndEndsTheServer) {
  if (access("/usr/bin/xdm", X_OK) != 0) GTEST_SKIP() << "xdm is not installed";
  int port = 0;
  ShowGreeter(true, port);
  if (HasFatalFailure()) return;
  // xdm ends and takes its greeter's connection with it: with -once the server ends too.
  xdm_.Stop();
  bool ended = false;
  for (int tries = 0; tries < 80 && !ended; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    ended = !server.IsRunning();
  }
  EXPECT_TRUE(ended) << "the server kept running after its only session ended";
}

TEST_F(XdmcpSessionTest, WithoutOnceTheSessionsEndResetsTheServerWhichQueriesAgain) {
  if (access("/usr/bin/xdm", X_OK) != 0) GTEST_SKIP() << "xdm is not installed";
  int port = 0;
  ShowGreeter(false, port);
  if (HasFatalFailure()) return;
  xdm_.Stop();
  ScriptedManager again(port);
  EXPECT_FALSE(again.Await(2).empty()) << "no Query after the reset";
  EXPECT_TRUE(server.IsRunning());
}

// An indirect query goes to the host named with -indirect; the first willing manager is taken (the default
// DisplayManagementOptions choose the first) and asked for a session.
TEST_F(XdmcpSessionTest, AnIndirectQueryReachesItsHostAndTheWillingManagerGetsTheRequest) {
  ScriptedManager manager;
  server.extraArguments = {"-indirect", "127.0.0.1", "-port", std::to_string(manager.port())};
  StartServerWithSettings("SpecialHost=localhost\r\n");
  std::string query = manager.Await(3);
  ASSERT_FALSE(query.empty()) << "no IndirectQuery from the display";
  manager.AnswerWilling();
  EXPECT_FALSE(manager.Await(7).empty()) << "no Request after Willing";
}

// Without "select first" the willing managers are offered in the Display Manager Selection dialog when the
// collection ends, each with the status it sent.
TEST_F(XdmcpSessionTest, TheWillingManagersAreOfferedForSelection) {
  ScriptedManager manager;
  server.extraArguments = {"-indirect", "127.0.0.1", "-port", std::to_string(manager.port())};
  StartServerWithSettings("SpecialHost=localhost\r\nDisplayManagementOptions=0\r\n");
  ASSERT_FALSE(manager.Await(3).empty()) << "no IndirectQuery from the display";
  manager.AnswerWilling();
  std::string out;
  EXPECT_EQ(0, RunWindowsProgram("tests/peers/panel_user.exe", {"wait:Display Manager Selection", "sleep:300", "rect",
                                                                 "dump"}, &out))
      << out;
  std::string folder = Runtime() + "/../panel-pictures";
  std::filesystem::create_directories(folder);
  EXPECT_TRUE(quillon_test::SaveScreenRectPng(server.xvfbDisplay(), out, folder + "/Display Manager Selection.png"));
  EXPECT_NE(std::string::npos, out.find("control 5 ListBox text='' selected='test (ok)' items='test (ok)'")) << out;

  // The user may take longer than the retransmissions would: the dialog waits, and OK asks the manager.
  EXPECT_EQ(0, RunWindowsProgram("tests/peers/panel_user.exe", {"wait:Display Manager Selection", "sleep:5000",
                                                                 "wait:Display Manager Selection", "press:1"}, &out))
      << out;
  EXPECT_FALSE(manager.Await(7).empty()) << "no Request after the choice";
}

}  // namespace
