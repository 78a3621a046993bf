// Access control against quillon32.exe under Wine with host access control and an authority file on:
// authority files made by xauth, xdpyinfo with matching and wrong cookies, raw connection setups that read
// the server's reason text, stock xhost editing and listing the host list from a local client, the hosts
// file, and the files read again at a server reset.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "quillon_server.h"

namespace {

using quillon_test::ClientRun;
using quillon_test::Lines;

const std::string kCookie = "00112233445566778899aabbccddeeff";
const std::string kNewCookie = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

std::string CookieBytes(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::string WindowsPath(const std::string& path) {
  std::string out = "Z:" + path;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

// The connection setup of a client of the server's byte order with the given authorization: the first byte
// of the answer (1 success, 0 failed) and, for a failure, the reason text.
struct SetupAnswer {
  int status = -1;
  std::string reason;
};

SetupAnswer TrySetup(int display, const std::string& name, const std::string& data) {
  SetupAnswer answer;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  timeval wait{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(6000 + display));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    auto pad = [](std::string s) { return s + std::string((4 - s.size() % 4) % 4, '\0'); };
    std::string setup = {'l', 0, 11, 0, 0, 0};
    setup += {static_cast<char>(name.size()), static_cast<char>(name.size() >> 8), static_cast<char>(data.size()),
              static_cast<char>(data.size() >> 8), 0, 0};
    setup += pad(name) + pad(data);
    send(fd, setup.data(), setup.size(), MSG_NOSIGNAL);
    std::string got;
    char buffer[4096];
    for (ssize_t n; got.size() < 8 && (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, n);
    if (got.size() >= 8) {
      answer.status = static_cast<uint8_t>(got[0]);
      size_t length = static_cast<uint8_t>(got[1]);
      for (ssize_t n; answer.status == 0 && got.size() < 8 + length && (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
        got.append(buffer, n);
      if (answer.status == 0) answer.reason = got.substr(8, length);
    }
  }
  close(fd);
  return answer;
}

class SecurityTest : public quillon_test::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    serverAuthority_ = workDir + "/server.auth";
    clientAuthority_ = workDir + "/client.auth";
    hostsFile_ = workDir + "/hosts.txt";
  }
  void TearDown() override {
    if (keeper_) xcb_disconnect(keeper_);
    keeper_ = nullptr;
    ServerTest::TearDown();
  }
  void Xauth(const std::string& file, const std::string& command) {
    std::string line = "xauth -q -f '" + file + "' " + command + " >/dev/null 2>&1";
    ASSERT_EQ(0, std::system(line.c_str())) << line;
  }
  // The server's file holds the cookie among entries of other names; the display number in it does not
  // matter to the server.
  void WriteServerAuthority(const std::string& cookie) {
    std::remove(serverAuthority_.c_str());
    Xauth(serverAuthority_, "add 127.0.0.1:3 SOME-OTHER-PROTOCOL 0102");
    Xauth(serverAuthority_, "add 127.0.0.1:99 MIT-MAGIC-COOKIE-1 " + cookie);
    Xauth(serverAuthority_, "add quillon/unix:4 XDM-AUTHORIZATION-1 000102030405060708090a0b0c0d0e0f");
  }
  void StartSecured(const std::string& hostsLines = "") {
    WriteServerAuthority(kCookie);
    std::ofstream(hostsFile_, std::ios::binary) << hostsLines;
    StartServerWithSettings("SecurityMode=3\r\nAuthorization=" + WindowsPath(serverAuthority_) +
                            "\r\nHosts=" + WindowsPath(hostsFile_) + "\r\n");
  }
  // A client authority file with one cookie for our display, as a user's XAUTHORITY.
  std::string ClientAuthority(const std::string& cookie, const std::string& suffix = "") {
    std::string file = clientAuthority_ + suffix;
    std::remove(file.c_str());
    Xauth(file, "add 127.0.0.1:" + std::to_string(server.display()) + " MIT-MAGIC-COOKIE-1 " + cookie);
    return file;
  }
  ClientRun WithAuthority(const std::string& file, std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"env", "XAUTHORITY=" + file});
    return server.RunClient(argv);
  }
  SetupAnswer Cookie(const std::string& hex) { return TrySetup(server.display(), "MIT-MAGIC-COOKIE-1", CookieBytes(hex)); }
  SetupAnswer NoAuthorization() { return TrySetup(server.display(), "", ""); }
  // A connection that holds the generation (the server resets when the last client leaves).
  void KeepGeneration(const std::string& cookie) {
    std::string data = CookieBytes(cookie);
    char name[] = "MIT-MAGIC-COOKIE-1";
    xcb_auth_info_t auth{18, name, static_cast<int>(data.size()), &data[0]};
    keeper_ = xcb_connect_to_display_with_auth_info(server.Address().c_str(), &auth, nullptr);
    ASSERT_EQ(0, xcb_connection_has_error(keeper_));
  }
  std::vector<std::string> XhostList(const std::string& authority) {
    ClientRun run = WithAuthority(authority, {"xhost"});
    EXPECT_EQ(0, run.exitCode) << run.Describe();
    return Lines(run.out);
  }

  std::string serverAuthority_, clientAuthority_, hostsFile_;
  xcb_connection_t* keeper_ = nullptr;
};

const char kRefusal[] = "Client is not authorized to connect to Server";

TEST_F(SecurityTest, MagicCookiesFromXauthFilesAdmitExactlyTheirOwnerAndAResetReadsTheFileAgain) {
  StartSecured();
  std::string good = ClientAuthority(kCookie);
  ClientRun run = WithAuthority(good, {"xdpyinfo"});
  EXPECT_EQ(0, run.exitCode) << run.Describe();
  EXPECT_NE(std::string::npos, run.out.find("name of display:")) << run.Describe();

  std::string wrongCookie = kCookie;
  wrongCookie[5] = 'f';
  run = WithAuthority(ClientAuthority(wrongCookie, ".wrong"), {"xdpyinfo"});
  EXPECT_NE(0, run.exitCode) << run.Describe();
  run = WithAuthority(workDir + "/none.auth", {"xdpyinfo"});
  EXPECT_NE(0, run.exitCode) << "no authorization: " << run.Describe();

  struct Case {
    const char* what;
    SetupAnswer answer;
  };
  const Case refused[] = {{"wrong cookie", Cookie(wrongCookie)},
                          {"one byte short", Cookie(kCookie.substr(0, 30))},
                          {"no authorization", NoAuthorization()},
                          {"other protocol name", TrySetup(server.display(), "SOME-OTHER-PROTOCOL", "\1\2")}};
  for (const Case& c : refused) {
    EXPECT_EQ(0, c.answer.status) << c.what;
    EXPECT_EQ(kRefusal, c.answer.reason) << c.what;
  }
  EXPECT_EQ(1, Cookie(kCookie).status);

  // A new cookie in the file counts from the next generation on.
  WriteServerAuthority(kNewCookie);
  SetupAnswer fresh;
  for (int tries = 0; tries < 40 && fresh.status != 1; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    fresh = Cookie(kNewCookie);
  }
  EXPECT_EQ(1, fresh.status) << "after the reset the new cookie admits";
  EXPECT_EQ(0, Cookie(kCookie).status) << "and the old one no longer";
}

// libxcb (through xdpyinfo) makes XDM-AUTHORIZATION-1 blocks with the system's libXdmcp from an authority
// entry of random number and key; the server unwraps them with the Windows build's own DES.
TEST_F(SecurityTest, XdmAuthorizationBlocksOfARealClientAreAccepted) {
  const std::string entry = "0123456789abcdef" "00f1e2d3c4b5a697";  // random number, then a 56-bit key
  std::remove(serverAuthority_.c_str());
  Xauth(serverAuthority_, "add 127.0.0.1:3 XDM-AUTHORIZATION-1 " + entry);
  std::ofstream(hostsFile_, std::ios::binary) << "";
  StartServerWithSettings("SecurityMode=3\r\nAuthorization=" + WindowsPath(serverAuthority_) +
                          "\r\nHosts=" + WindowsPath(hostsFile_) + "\r\n");
  std::string client = clientAuthority_;
  std::remove(client.c_str());
  Xauth(client, "add 127.0.0.1:" + std::to_string(server.display()) + " XDM-AUTHORIZATION-1 " + entry);
  for (int run = 0; run < 2; ++run) {
    ClientRun xdpyinfo = WithAuthority(client, {"xdpyinfo"});
    EXPECT_EQ(0, xdpyinfo.exitCode) << "run " << run << ": " << xdpyinfo.Describe();
  }
  std::string wrongKey = entry;
  wrongKey[20] = 'f';
  Xauth(client, "add 127.0.0.1:" + std::to_string(server.display()) + " XDM-AUTHORIZATION-1 " + wrongKey);
  EXPECT_NE(0, WithAuthority(client, {"xdpyinfo"}).exitCode) << "a block under another key";
}

TEST_F(SecurityTest, XhostFromALocalClientEditsListsAndSwitchesHostAccess) {
  StartSecured();
  std::string authority = ClientAuthority(kCookie);
  KeepGeneration(kCookie);
  std::vector<std::string> list = XhostList(authority);
  ASSERT_FALSE(list.empty());
  EXPECT_NE(std::string::npos, list[0].find("access control enabled")) << list[0];
  EXPECT_EQ(1u, list.size()) << "the hosts file is empty";

  ClientRun run = WithAuthority(authority, {"xhost", "+127.0.0.1"});
  EXPECT_EQ(0, run.exitCode) << run.Describe();
  EXPECT_EQ(1, NoAuthorization().status) << "the loopback host is now allowed";
  list = XhostList(authority);
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ("INET:localhost", list[1]);

  // ListHosts gives the newest first. These hosts are changed through the protocol, not xhost, whose listing
  // would look their names up beyond this machine.
  const uint8_t second[4] = {127, 0, 0, 2}, third[4] = {127, 0, 0, 3};
  xcb_change_hosts(keeper_, XCB_HOST_MODE_INSERT, XCB_FAMILY_INTERNET, 4, second);
  xcb_change_hosts(keeper_, XCB_HOST_MODE_INSERT, XCB_FAMILY_INTERNET, 4, third);
  xcb_list_hosts_reply_t* hosts = xcb_list_hosts_reply(keeper_, xcb_list_hosts(keeper_), nullptr);
  ASSERT_TRUE(hosts);
  EXPECT_EQ(1, hosts->mode);
  std::vector<std::string> order;
  for (auto it = xcb_list_hosts_hosts_iterator(hosts); it.rem; xcb_host_next(&it)) {
    const uint8_t* a = xcb_host_address(it.data);
    order.push_back(std::to_string(it.data->family) + ":" + std::to_string(a[0]) + "." + std::to_string(a[3]));
  }
  free(hosts);
  EXPECT_EQ((std::vector<std::string>{"0:127.3", "0:127.2", "0:127.1"}), order);
  xcb_change_hosts(keeper_, XCB_HOST_MODE_DELETE, XCB_FAMILY_INTERNET, 4, second);
  xcb_change_hosts(keeper_, XCB_HOST_MODE_DELETE, XCB_FAMILY_INTERNET, 4, third);
  xcb_generic_error_t* error = xcb_request_check(
      keeper_, xcb_change_hosts_checked(keeper_, XCB_HOST_MODE_INSERT, XCB_FAMILY_INTERNET, 3, second));
  ASSERT_TRUE(error);
  EXPECT_EQ(2, error->error_code) << "an Internet address of 3 bytes";
  EXPECT_EQ(3u, error->resource_id);
  free(error);

  run = WithAuthority(authority, {"xhost", "-127.0.0.1"});
  EXPECT_EQ(0, run.exitCode) << run.Describe();
  EXPECT_EQ(0, NoAuthorization().status);
  EXPECT_EQ(1u, XhostList(authority).size());

  run = WithAuthority(authority, {"xhost", "+"});
  EXPECT_EQ(0, run.exitCode) << run.Describe();
  EXPECT_EQ(1, NoAuthorization().status) << "access control off";
  EXPECT_NE(std::string::npos, XhostList(authority)[0].find("access control disabled"));
  run = WithAuthority(authority, {"xhost", "-"});
  EXPECT_EQ(0, run.exitCode) << run.Describe();
  EXPECT_EQ(0, NoAuthorization().status) << "access control on again";
}

TEST_F(SecurityTest, WithHostAccessAndNoAuthorityFileLocalClientsAreAdmittedFromTheStart) {
  std::ofstream(hostsFile_, std::ios::binary) << "";
  StartServerWithSettings("SecurityMode=1\r\nHosts=" + WindowsPath(hostsFile_) + "\r\n");
  EXPECT_EQ(1, NoAuthorization().status) << "the first generation";
  SetupAnswer later;
  for (int tries = 0; tries < 3; ++tries) later = NoAuthorization();
  EXPECT_EQ(1, later.status) << "and after resets";
}

TEST_F(SecurityTest, TheHostsFileAllowsItsHostsAndIsReadAgainAtAReset) {
  // Only names this machine's hosts file resolves: no test looks a name up beyond the machine.
  StartSecured("localhost\r\n");
  EXPECT_EQ(1, NoAuthorization().status) << "localhost is in the hosts file";
  std::ofstream(hostsFile_, std::ios::binary | std::ios::trunc) << "";
  // The last client left: the next generation reads the emptied file.
  SetupAnswer answer;
  for (int tries = 0; tries < 40 && answer.status != 0; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    answer = NoAuthorization();
  }
  EXPECT_EQ(0, answer.status);
  EXPECT_EQ(kRefusal, answer.reason);
  EXPECT_EQ(1, Cookie(kCookie).status);
}

}  // namespace
