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
  // The class of the root's visual, from xdpyinfo's list of visuals.
  static std::string RootVisualClass(const std::string& info) {
    const std::string idLabel = "default visual id:  ";
    size_t at = info.find(idLabel);
    if (at == std::string::npos) return "";
    std::string id = Trim(info.substr(at + idLabel.size(), info.find('\n', at) - at - idLabel.size()));
    size_t visual = info.find("visual id:    " + id);
    size_t label = visual == std::string::npos ? visual : info.find("class:    ", visual);
    if (label == std::string::npos) return "";
    return Trim(info.substr(label + 10, info.find('\n', label) - label - 10));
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

// The command line's "-dpi" and "-cc" reach the screen and win over the settings: on a 256-colour palette
// display (which offers all six classes) "-cc 4" makes TrueColor the root visual, and "-dpi 100" gives 100
// dots per inch where MonitorResolution says 150.
TEST_F(QuillonSettings, TheCommandLineChoosesTheVisualClassAndTheResolution) {
  server.SetDisplayDepth(8);
  server.extraArguments = {"-cc", "4", "-dpi", "100"};
  StartServerWithSettings("MonitorResolution=150\r\nDefaultVisualClass=3\r\n");
  ASSERT_FALSE(HasFatalFailure());
  std::string info = Xdpyinfo();
  EXPECT_NE(std::string::npos, info.find("resolution:    100x10")) << info;
  EXPECT_NE(std::string::npos, info.find("class:    PseudoColor")) << info;
  EXPECT_EQ("TrueColor", RootVisualClass(info)) << info;
  EXPECT_EQ("DefaultVisualClass: TrueColor", LogLine("DefaultVisualClass:"));
}

}  // namespace
