// The host side of the integration tests: free display numbers, a private Xvfb for Wine, our Windows
// programs started under Wine with their output in log files, waiting for their TCP ports, and stopping
// exactly the processes started here.
#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace quillon_test {

// Where the Windows build tree and its Wine prefix are (tools/test exports both).
struct WineSetup {
  std::string win32Build;  // QUILLON_WIN32_BUILD
  std::string prefix;      // WINEPREFIX
};

// Checks the given values; on failure returns false with a text saying what is missing.
bool CheckWineSetup(const char* win32Build, const char* prefix, WineSetup* setup, std::string* problem);
// The same from the environment.
bool FindWineSetup(WineSetup* setup, std::string* problem);

// A display number n is free when it has no lock file (/tmp/.X<n>-lock), no socket (/tmp/.X11-unix/X<n>)
// and nothing uses TCP port 6000 + n on 127.0.0.1.
bool IsDisplayFree(int n);
// The first free display number at or after a start spread by process id, so that runs side by side
// rarely meet; skip avoids one already chosen. -1 when none.
int FindFreeDisplay(int skip = -1);

bool IsTcpPortFree(int port);
// True when some socket listens on 127.0.0.1 (or any address) at the port; looks at /proc/net/tcp and
// does not connect, so that the program listening sees no extra connection.
bool IsTcpPortListening(int port);
bool WaitForTcpPort(int port, int timeoutMs);

// The last lines of a file, or a note that it cannot be read.
std::string FileTail(const std::string& path, int lines);

// A child process in a process group of its own, standard input from /dev/null and output to a log file.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { Stop(); }

  // env: "NAME=value" entries that replace or add to this process's environment; "NAME" alone removes one.
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& workDir,
             const std::string& logFile, std::string* problem);
  // Waits for the process to end; true with its wait status when it did in time.
  bool WaitExit(int timeoutMs, int* status);
  bool IsRunning();
  // SIGTERM to the group, then SIGKILL after a short grace; reaps the child. Safe to call twice.
  void Stop();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool reaped_ = true;
};

// Xvfb on a free display, for the windows that Wine draws.
class XvfbDisplay {
 public:
  // extraArguments go after the display's size (e.g. "+bs" for a reference server with backing store).
  bool Start(const std::string& logFile, std::string* problem, const std::vector<std::string>& extraArguments = {});
  void Stop() { process_.Stop(); }
  int number() const { return number_; }
  pid_t pid() const { return process_.pid(); }
  // The size and depth of its one screen, set before Start (8 bits give a PseudoColor screen).
  std::string size = "1024x768";
  int depth = 24;

 private:
  ChildProcess process_;
  int number_ = -1;
};

// Test base: finds the Wine setup (a test fails, clearly, when it is missing), makes a fresh working folder,
// keeps the prefix's wineserver warm, starts Windows programs, and on failure prints the tails of the logs
// it was told about.
class WineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts Xvfb for the programs started after it (DISPLAY for Wine only).
  bool StartXvfb();
  // Starts a program of the Windows build tree (path relative to it, e.g. "tests/peers/comms_echo.exe")
  // under Wine in workDir; its standard streams go to workDir/<name>.out. Returns null on failure.
  ChildProcess* StartWindowsProgram(const std::string& relativePath, const std::vector<std::string>& args);
  // A log file whose tail is printed when the test fails (relative names are in workDir).
  void WatchLog(const std::string& path);

  WineSetup wine;
  std::string workDir;

 private:
  bool KeepWineserverWarm(std::string* problem);

  std::unique_ptr<XvfbDisplay> xvfb_;
  std::vector<std::unique_ptr<ChildProcess>> programs_;
  std::vector<std::string> logs_;
};

}  // namespace quillon_test
