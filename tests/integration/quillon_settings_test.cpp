// Start-up settings of QUILLON.INI against the running server: what xdpyinfo reports and what the log says.
#include <cstdio>
#include <string>

#include "quillon_server.h"

namespace {

using namespace quillon_test;

class QuillonSettings : public ServerTest {
 protected:
  std::string Xdpyinfo() {
    ClientRun run = server.RunClient({"xdpyinfo", "-queryExtensions"});
    EXPECT_TRUE(run.finished && run.exitCode == 0) << run.Describe();
    return run.out;
  }
  std::string LogLine(const std::string& start) {
    for (const std::string& line : Lines(ReadAll(Runtime() + "/XLOG.TXT")))
      if (line.compare(0, start.size(), start) == 0) return line;
    return "";
  }
};

// Extensions 0 leaves SHAPE out, MonitorResolution sets the screen's resolution, sysHardPlanes 8 makes an
// 8-plane StaticColor screen, and ServerOptions without the Save Under bit switches save-unders off.
TEST_F(QuillonSettings, ScreenSettingsReachTheScreen) {
  StartServerWithSettings("Extensions=0\r\nMonitorResolution=150\r\nsysHardPlanes=8\r\nServerOptions=20\r\n"
                          "BackingStore=1\r\n");
  ASSERT_FALSE(HasFatalFailure());
  std::string info = Xdpyinfo();
  EXPECT_EQ(std::string::npos, info.find("SHAPE")) << info;
  EXPECT_NE(std::string::npos, info.find("MIT-SUNDRY-NONSTANDARD")) << info;
  // The millimetres of the setup round the height's resolution by one at most.
  EXPECT_NE(std::string::npos, info.find("resolution:    150x15")) << info;
  EXPECT_NE(std::string::npos, info.find("depth of root window:    8 planes")) << info;
  EXPECT_NE(std::string::npos, info.find("class:    StaticColor")) << info;
  EXPECT_NE(std::string::npos, info.find("save-unders NO")) << info;
  EXPECT_EQ("Save unders: No", LogLine("Save unders:"));
}

// The log's save-under line says what the screen offers: with the backing store (through which they are
// kept) on, both say yes; with it off (the default), both say no.
TEST_F(QuillonSettings, TheLogAndTheScreenAgreeOnSaveUnders) {
  for (const char* backingStore : {"1", "0"}) {
    SCOPED_TRACE(backingStore);
    std::remove((Runtime() + "/XLOG.TXT").c_str());
    StartServerWithSettings(std::string("BackingStore=") + backingStore + "\r\nServerOptions=21\r\n");
    ASSERT_FALSE(HasFatalFailure());
    std::string info = Xdpyinfo();
    bool offered = info.find("save-unders YES") != std::string::npos;
    EXPECT_EQ(*backingStore == '1', offered) << info;
    EXPECT_EQ(offered ? "Save unders: Yes" : "Save unders: No", LogLine("Save unders:"));
    server.Stop();
  }
}

}  // namespace
