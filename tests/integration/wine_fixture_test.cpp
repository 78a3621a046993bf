// The integration fixture itself: it must find what it needs or say what is missing, and stop exactly
// what it started.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "wine_fixture.h"

using namespace quillon_test;

namespace {

// A zombie counts as gone: it waits only for whoever adopted it to reap it.
bool IsAlive(pid_t pid) {
  // Signal 0 sends nothing and only asks whether the pid exists, but it also succeeds for a
  // zombie, so the state has to come from /proc.
  if (kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The state letter follows the command name, which stands in parentheses and may itself hold a
  // ')', hence the search from the right: in "12 (a) b) Z 1" the last ')' is at index 8 and the
  // state at index 10.
  size_t close = line.rfind(')');
  // A line that is empty or cut short, as when the process vanishes after the kill, counts as
  // alive; a caller that polls learns better from its next kill.
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

// Waits for a pid that is not our child to disappear.
bool GoneWithin(pid_t pid, int ms) {
  // With 5000 ms this makes 500 checks 10 ms apart. The check after the loop covers the last
  // sleep, and is the only one when ms is below 10.
  for (int i = 0; i < ms / 10; ++i) {
    if (!IsAlive(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !IsAlive(pid);
}

// A fresh folder, removed at the end of the test.
struct TempDir {
  TempDir() {
    // mkdtemp writes the final name over the X's, so this must be a writable array. On failure
    // path stays empty and the destructor removes nothing.
    char pattern[] = "/tmp/quillon-fixture-XXXXXX";
    if (mkdtemp(pattern)) path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  operator const std::string&() const { return path; }
  std::string operator+(const char* name) const { return path + name; }
  std::string path;
};

}  // namespace

TEST(WineFixture, MissingSetupIsNamedNotSkipped) {
  WineSetup setup;
  std::string problem;
  EXPECT_FALSE(CheckWineSetup(nullptr, "/tmp", &setup, &problem));
  EXPECT_NE(std::string::npos, problem.find("QUILLON_WIN32_BUILD is not set")) << problem;
  EXPECT_FALSE(CheckWineSetup("/nonexistent/win32", "/tmp", &setup, &problem));
  EXPECT_NE(std::string::npos, problem.find("not a folder")) << problem;
  EXPECT_FALSE(CheckWineSetup("/tmp", "", &setup, &problem));
  EXPECT_NE(std::string::npos, problem.find("WINEPREFIX is not set")) << problem;
}

TEST(WineFixture, EnvironmentOfTheTestRunNamesTheWineSetup) {
  WineSetup setup;
  std::string problem;
  EXPECT_TRUE(FindWineSetup(&setup, &problem)) << problem;
}

TEST(WineFixture, ProgramThatCannotStartIsReported) {
  TempDir dir;
  ChildProcess child;
  std::string problem;
  EXPECT_FALSE(child.Start({"/nonexistent/program"}, {}, dir, dir + "/out", &problem));
  EXPECT_NE(std::string::npos, problem.find("cannot start /nonexistent/program")) << problem;
}

TEST(WineFixture, ChildGetsEnvironmentWorkFolderAndLogAndItsExitStatus) {
  TempDir dir;
  ChildProcess child;
  std::string problem;
  // HOME stands in the list without "=" and comes out empty, while FIXTURE_VALUE gets its value.
  // read fails at end of input, so the child prints no-input instead of waiting.
  ASSERT_TRUE(child.Start({"sh", "-c", "echo $FIXTURE_VALUE-$HOME; pwd; read x || echo no-input; exit 3"},
                          {"FIXTURE_VALUE=seen", "HOME"}, dir, dir + "/out", &problem))
      << problem;
  int status = 0;
  ASSERT_TRUE(child.WaitExit(5000, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
  EXPECT_EQ("seen-\n" + dir.path + "\nno-input\n", FileTail(dir + "/out", 10));
}

TEST(WineFixture, StopEndsTheWholeProcessGroupAndOnlyIt) {
  TempDir dir;
  ChildProcess child;
  std::string problem;
  // The grandchild ignores SIGTERM, so only the group SIGKILL ends it.
  ASSERT_TRUE(child.Start({"sh", "-c", "(trap '' TERM; sleep 60) & echo $! > grandchild; wait"}, {}, dir,
                          dir + "/out", &problem))
      << problem;
  // The file may be missing or still empty; either way the pid stays 0 and the loop tries again,
  // for at most 200 sleeps of 10 ms, 2 s in all.
  pid_t grandchild = 0;
  for (int i = 0; i < 200 && grandchild == 0; ++i) {
    std::ifstream(dir + "/grandchild") >> grandchild;
    if (!grandchild) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A pid of 0 must not go further: kill(0, 0) addresses the caller's own process group and would
  // succeed.
  ASSERT_GT(grandchild, 0);
  ChildProcess bystander;
  ASSERT_TRUE(bystander.Start({"sleep", "60"}, {}, dir, dir + "/out2", &problem));

  child.Stop();
  EXPECT_TRUE(GoneWithin(grandchild, 5000));
  EXPECT_TRUE(bystander.IsRunning()) << "a process of another group was hit";
  bystander.Stop();
  EXPECT_FALSE(bystander.IsRunning());
}

TEST(WineFixture, WaitForTcpPortSeesAListenerWithoutConnecting) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0, left by the zeroed address, lets the kernel pick a free port, which getsockname then
  // reports.
  ASSERT_EQ(0, bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address));
  socklen_t length = sizeof address;
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  int port = ntohs(address.sin_port);
  // Binding alone already takes the port, while a listener exists only after listen, so the two
  // checks must disagree here.
  EXPECT_FALSE(IsTcpPortFree(port));
  EXPECT_FALSE(WaitForTcpPort(port, 100)) << "bound but not listening";
  ASSERT_EQ(0, listen(s, 1));
  EXPECT_TRUE(WaitForTcpPort(port, 1000));
  close(s);
  EXPECT_FALSE(IsTcpPortListening(port));
}

TEST(WineFixture, XvfbTakesAFreeDisplayAndGivesItBack) {
  TempDir dir;
  XvfbDisplay xvfb;
  std::string problem;
  ASSERT_TRUE(xvfb.Start(dir + "/xvfb.out", &problem)) << problem;
  int n = xvfb.number();
  struct stat info;
  EXPECT_EQ(0, stat(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), &info));
  EXPECT_FALSE(IsDisplayFree(n));
  EXPECT_NE(n, FindFreeDisplay()) << "a display in use was offered";
  xvfb.Stop();
  EXPECT_TRUE(IsDisplayFree(n)) << "Xvfb left display " << n << " behind";
}
