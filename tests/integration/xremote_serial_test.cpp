// An X client over a serial line: socat joins a TCP port on 127.0.0.1 to a pseudo-terminal, Wine's COM3 is
// linked to that terminal, and the comms layer's XRemote listener of quillon32.exe takes the connection that
// arrives on the line. xdpyinfo through the line sees the XRemote request limit, a TCP client the usual one.
#include <unistd.h>
#include <xcb/xcb.h>

#include <filesystem>
#include <fstream>

#include "quillon_pictures.h"

namespace {

using namespace quillon_test;

class XRemoteSerial : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (HasFatalFailure()) return;
    lineDisplay_ = FindFreeDisplay();
    ASSERT_GE(lineDisplay_, 0);
    std::string terminal = workDir + "/line";
    std::string problem;
    ASSERT_TRUE(socat_.Start({"socat", "PTY,link=" + terminal + ",raw,echo=0",
                              "TCP-LISTEN:" + std::to_string(6000 + lineDisplay_) + ",bind=127.0.0.1,reuseaddr"},
                             {}, workDir, workDir + "/socat.out", &problem))
        << problem;
    ASSERT_TRUE(WaitForTcpPort(6000 + lineDisplay_, 5000)) << FileTail(workDir + "/socat.out", 20);
    // COM3, so that the serial unit tests' COM1 and COM2 stay apart.
    link_ = wine.prefix + "/dosdevices/com3";
    std::error_code ignored;
    savedLink_ = std::filesystem::read_symlink(link_, ignored).string();
    std::filesystem::remove(link_, ignored);
    std::filesystem::create_symlink(terminal, link_);
    // The comms layer's configuration beside its DLL names the line's port for the XRemote connection.
    ini_ = wine.win32Build + "/programs/quillon32/VED32.INI";
    savedIni_ = ReadAll(ini_);
    std::ofstream(ini_, std::ios::binary) << savedIni_ << "[XRemote/Shared/HostInfo/Hostname]\r\nValue=com3\r\n"
                                          << "[XRemote/Shared/HostInfo/BaudRate]\r\nValue=9600\r\n"
                                          << "[XRemote/Shared/HostInfo/Protocol]\r\nValue=0\r\n";
  }
  void TearDown() override {
    server.Stop();
    socat_.Stop();
    std::error_code ignored;
    if (!link_.empty()) {
      std::filesystem::remove(link_, ignored);
      if (!savedLink_.empty()) std::filesystem::create_symlink(savedLink_, link_, ignored);
    }
    if (!ini_.empty()) {
      if (savedIni_.empty()) std::filesystem::remove(ini_, ignored);
      else std::ofstream(ini_, std::ios::binary) << savedIni_;
    }
    ServerTest::TearDown();
  }

  int lineDisplay_ = -1;
  ChildProcess socat_;
  std::string link_, savedLink_, ini_, savedIni_;
};

TEST_F(XRemoteSerial, XdpyinfoOverTheLineSeesTheXRemoteLimitWhileATcpClientSeesTheUsualOne) {
  StartServer();
  if (HasFatalFailure()) return;
  Connection tcp = Connect(server.Address());
  ASSERT_FALSE(xcb_connection_has_error(tcp.get()));
  EXPECT_EQ(65535u, xcb_get_maximum_request_length(tcp.get()));

  ClientRun line = server.RunClient({"xdpyinfo", "-display", "127.0.0.1:" + std::to_string(lineDisplay_)}, 30000);
  ASSERT_TRUE(line.finished && line.exitCode == 0) << line.Describe();
  EXPECT_NE(std::string::npos, line.out.find("maximum request size:  16384 bytes")) << line.out;
  EXPECT_NE(std::string::npos, line.out.find("vendor string:    Tarnwell Limited.")) << line.out;
  EXPECT_NE(std::string::npos, line.out.find("number of screens:    1")) << line.out;

  // The TCP client was served meanwhile and still is.
  EXPECT_TRUE(RoundTrip(tcp.get()));
  EXPECT_EQ(65535u, xcb_get_maximum_request_length(tcp.get()));
}

}  // namespace
