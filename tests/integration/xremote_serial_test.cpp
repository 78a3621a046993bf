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

// The line drops while a client over it has a window: the server sees the connection close and destroys
// the client's window, as for a TCP client whose peer has gone.
TEST_F(XRemoteSerial, AClientsWindowGoesWhenItsLineDrops) {
  StartServer();
  if (HasFatalFailure()) return;
  // Served over TCP: the server has opened all its listeners, the line's port too (which flushes what it
  // had received before).
  Connection tcp = Connect(server.Address());
  ASSERT_FALSE(xcb_connection_has_error(tcp.get()));
  ASSERT_TRUE(RoundTrip(tcp.get()));
  Connection line = Connect("127.0.0.1:" + std::to_string(lineDisplay_));
  ASSERT_FALSE(xcb_connection_has_error(line.get()));
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(line.get())).data;
  xcb_window_t window = xcb_generate_id(line.get());
  xcb_create_window(line.get(), XCB_COPY_FROM_PARENT, window, screen->root, 10, 10, 50, 40, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  ASSERT_TRUE(RoundTrip(line.get()));

  auto windowExists = [&] {
    xcb_generic_error_t* error = nullptr;
    free(xcb_get_geometry_reply(tcp.get(), xcb_get_geometry(tcp.get(), window), &error));
    bool exists = error == nullptr;
    free(error);
    return exists;
  };
  ASSERT_TRUE(windowExists());

  socat_.Stop();  // the far end of the line hangs up
  bool gone = false;
  for (int tries = 0; tries < 50 && !gone; ++tries) {
    gone = !windowExists();
    if (!gone) usleep(100000);
  }
  EXPECT_TRUE(gone) << "the line's client was closed when the line dropped";
}

}  // namespace
