// tools/run as a user starts and stops it: the server on an Xvfb of its own with the X screen of that
// display's size, a second run of the same tree refused with a message and without touching the first one's
// files, and a stop while a client is connected that leaves nothing of the prefix running and the port free.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "quillon_server.h"

namespace {

using namespace quillon_test;

constexpr int kFirstStartMs = 240000;  // setup and build checks, fonts unpacked, Wine's prefix started

// Wine's processes (Windows programs and the wineserver) whose environment names the prefix.
std::vector<pid_t> ProcessesOfPrefix(const std::string& prefix) {
  std::vector<pid_t> found;
  const std::string wanted = "WINEPREFIX=" + prefix;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code unreadable;
    std::string program = std::filesystem::read_symlink(entry.path() / "exe", unreadable).string();
    if (program.find("/wine") == std::string::npos) continue;
    std::string environment = ReadAll(entry.path().string() + "/environ");
    for (size_t start = 0; start < environment.size();) {
      size_t end = environment.find('\0', start);
      if (end == std::string::npos) end = environment.size();
      if (environment.compare(start, end - start, wanted) == 0) found.push_back(std::stoi(name));
      start = end + 1;
    }
  }
  return found;
}

class QuillonRun : public WineTest {
 protected:
  void SetUp() override {
    WineTest::SetUp();
    if (HasFatalFailure()) return;
    // The build root that tools/test built, so that tools/run finds nothing to build; its runtime folder is
    // the one a user's tools/run of this tree takes.
    root_ = std::filesystem::path(wine.win32Build).parent_path().string();
    display_ = FindFreeDisplay();
    ASSERT_GE(display_, 0);
    WatchLog(root_ + "/runtime/XLOG.TXT");
    WatchLog(root_ + "/runtime/wine.log");
  }
  void TearDown() override {
    first_.Stop();
    WineTest::TearDown();
  }

  bool StartRun(ChildProcess* run, const std::string& log) {
    std::string problem;
    bool started = run->Start({std::string(QUILLON_SOURCE_DIR) + "/tools/run"},
                              {"QUILLON_BUILD_ROOT=" + root_, "QUILLON_DISPLAY=" + std::to_string(display_), "DISPLAY",
                               "WINEPREFIX"},
                              workDir, workDir + "/" + log, &problem);
    EXPECT_TRUE(started) << problem;
    WatchLog(log);
    return started;
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(display_); }
  ClientRun RunClient(const std::vector<std::string>& argv) {
    ChildProcess client;
    ClientRun run;
    std::string problem, out = workDir + "/client.out";
    if (!client.Start(argv, {"DISPLAY=" + Address()}, workDir, out, &problem)) return run;
    int status = 0;
    run.finished = client.WaitExit(10000, &status);
    run.exitCode = run.finished && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadAll(out);
    return run;
  }

  std::string root_;
  int display_ = -1;
  ChildProcess first_;
};

TEST_F(QuillonRun, StopsCleanlyRefusesASecondRunAndTakesTheDisplaySize) {
  ASSERT_TRUE(StartRun(&first_, "run1.out"));
  int port = 6000 + display_;
  for (int waited = 0; waited < kFirstStartMs && !IsTcpPortListening(port) && first_.IsRunning(); waited += 250)
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  ASSERT_TRUE(IsTcpPortListening(port)) << "tools/run did not start the server:\n" << FileTail(workDir + "/run1.out", 30);

  // The run's own Xvfb is 1280x1024. tools/run prepares multiple-window mode, where the X screen is the
  // whole display; a runtime folder kept from before may hold single-window mode, where the window's
  // caption is taken off its height.
  bool singleWindow = ReadAll(root_ + "/runtime/QUILLON.INI").find("DisplayMode=0") != std::string::npos;
  ClientRun info = RunClient({"xdpyinfo"});
  ASSERT_TRUE(info.finished && info.exitCode == 0) << info.out;
  size_t at = info.out.find("dimensions:");
  ASSERT_NE(std::string::npos, at) << info.out;
  int width = 0, height = 0;
  ASSERT_EQ(2, std::sscanf(info.out.c_str() + at, "dimensions: %dx%d", &width, &height)) << info.out;
  EXPECT_EQ(1280, width);
  if (singleWindow) {
    EXPECT_GT(height, 1024 - 64);
    EXPECT_LT(height, 1024);
  } else {
    EXPECT_EQ(1024, height);
  }

  ChildProcess spy;
  std::string problem;
  ASSERT_TRUE(spy.Start({"xprop", "-root", "-spy"}, {"DISPLAY=" + Address()}, workDir, workDir + "/xprop.out",
                        &problem))
      << problem;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  const std::string log = root_ + "/runtime/XLOG.TXT";
  std::string logBefore = ReadAll(log);
  ASSERT_FALSE(logBefore.empty());
  ChildProcess second;
  ASSERT_TRUE(StartRun(&second, "run2.out"));
  int status = 0;
  ASSERT_TRUE(second.WaitExit(60000, &status)) << "a second tools/run did not end";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
  std::string said = ReadAll(workDir + "/run2.out");
  EXPECT_NE(std::string::npos, said.find("another tools/run of this tree is serving")) << said;
  EXPECT_EQ(std::string::npos, said.find("the server is starting")) << said;
  EXPECT_EQ(0, ReadAll(log).compare(0, logBefore.size(), logBefore)) << "the first run's log was changed";
  EXPECT_TRUE(IsTcpPortListening(port));

  // SIGTERM to the run's process group, as a terminal's Ctrl-C or a service manager stops it.
  kill(-first_.pid(), SIGTERM);
  EXPECT_TRUE(first_.WaitExit(30000, &status)) << "tools/run did not end on SIGTERM";
  EXPECT_TRUE(spy.WaitExit(5000, &status)) << "the connected client was not let go";
  for (int waited = 0; waited < 5000 && IsTcpPortListening(port); waited += 100)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(IsTcpPortListening(port)) << "port " << port << " is still held";
  std::vector<pid_t> left;
  for (int waited = 0; waited < 5000; waited += 100) {
    left = ProcessesOfPrefix(wine.prefix);
    if (left.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(left.empty()) << left.size() << " processes of the prefix are left, the first " << left[0];
  ClientRun after = RunClient({"xdpyinfo"});
  EXPECT_TRUE(after.finished) << "a client hangs on the stopped server's port";
  EXPECT_NE(0, after.exitCode);
}

}  // namespace
