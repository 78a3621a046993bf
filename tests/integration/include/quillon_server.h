// quillon32.exe under Wine for the client tests: a runtime folder made by tools/prepare-runtime, the server
// started on a free display with its windows on a private Xvfb, and stock X clients run against it over
// 127.0.0.1 with a time limit.
#pragma once
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "wine_fixture.h"

namespace quillon_test {

// Text helpers of the client tests: a whole file ("" when it cannot be read), a string without surrounding
// white space, and the lines of a text without their CR.
std::string ReadAll(const std::string& path);
// Resident memory of a process in kB, 0 when it cannot be read.
long ResidentKb(pid_t pid);
std::string Trim(const std::string& text);
std::vector<std::string> Lines(const std::string& text);

// What a client printed and how it ended.
struct ClientRun {
  bool finished = false;  // false: killed at the time limit
  int exitCode = -1;      // -1 when it did not exit normally
  std::string out;
  std::string err;
  std::string Describe() const;  // for failure messages
};

// Makes (or refreshes) the runtime folder with tools/prepare-runtime: fonts, RGB.TXT, QLUS.MAP and
// QUILLON.INI, the last also copied into the prefix's Windows folder where the server reads it.
bool PrepareRuntime(const WineSetup& wine, const std::string& folder, std::string* problem);

class QuillonServer {
 public:
  QuillonServer() = default;
  QuillonServer(const QuillonServer&) = delete;
  QuillonServer& operator=(const QuillonServer&) = delete;
  ~QuillonServer() { Stop(); }

  // Starts Xvfb, then quillon32.exe (or the program set) ":N" and the extra arguments in the runtime folder;
  // true once it listens on 6000 + N. Logs (Xvfb, Wine's output in PROGRAM.out, client output) go to logDir.
  bool Start(const WineSetup& wine, const std::string& runtime, const std::string& logDir, std::string* problem);
  void Stop();
  bool IsRunning() { return server_.IsRunning(); }
  // The server program to start, relative to the Windows build tree.
  void SetProgram(const std::string& relativePath) { program_ = relativePath; }

  int display() const { return display_; }
  std::vector<std::string> extraArguments;
  // The depth of the Xvfb screen Wine draws on (set before Start).
  void SetDisplayDepth(int depth) { xvfb_.depth = depth; }
  // Its size, "WIDTHxHEIGHT" (set before Start).
  void SetDisplaySize(const std::string& size) { xvfb_.size = size; }
  // The Windows process of the server (Wine runs it in the process it was started as).
  pid_t pid() const { return server_.pid(); }
  // The Xvfb display on which Wine shows the server's windows (Unix socket only).
  int xvfbDisplay() const { return xvfb_.number(); }
  std::string Address() const { return "127.0.0.1:" + std::to_string(display_); }

  // Runs a client (argv[0] from PATH) with DISPLAY pointing at the server; killed after timeoutMs.
  ClientRun RunClient(const std::vector<std::string>& argv, int timeoutMs = 10000);

  // Starts a program of the Windows build tree (path relative to it, e.g. another quillon32.exe) under Wine
  // on the server's Xvfb, in the runtime folder, with its output in logDir/logName; it shares the server's
  // Wine desktop, as a second start on the same PC would.
  bool StartWindowsProgram(const std::string& relativePath, const std::vector<std::string>& args,
                           const std::string& logName, ChildProcess* process, std::string* problem);

 private:
  XvfbDisplay xvfb_;
  WineSetup wine_;
  std::string runtime_;
  ChildProcess server_;
  std::string program_ = "programs/quillon32/quillon32.exe";
  std::string logDir_;
  int display_ = -1;
  int clients_ = 0;
};

#ifdef QUILLON_CLIENT_RUNTIME
// A test against quillon32.exe in the test program's runtime folder: the folder is prepared once for each
// fixture class, every test starts with a fresh XLOG.TXT, and the server's logs are shown when a test fails.
class ServerTest : public WineTest {
 protected:
  static std::string Runtime() { return QUILLON_CLIENT_RUNTIME; }

  void SetUp() override {
    WineTest::SetUp();
    if (HasFatalFailure()) return;
    static std::set<std::string> prepared;
    if (!prepared.count(typeid(*this).name())) {
      std::string problem;
      ASSERT_TRUE(PrepareRuntime(wine, Runtime(), &problem)) << problem;
      prepared.insert(typeid(*this).name());
    }
    std::remove((Runtime() + "/XLOG.TXT").c_str());
    WatchLog(Runtime() + "/XLOG.TXT");
    WatchLog("quillon32.out");
  }
  void TearDown() override {
    server.Stop();
    if (settingsChanged_) {
      std::error_code ignored;
      std::filesystem::copy_file(Runtime() + "/QUILLON.INI", PrefixIni(),
                                 std::filesystem::copy_options::overwrite_existing, ignored);
    }
    WineTest::TearDown();
  }
  void StartServer() {
    std::string problem;
    ASSERT_TRUE(server.Start(wine, Runtime(), workDir, &problem)) << problem;
  }
  // Starts the server with settings lines ("Key=value\r\n") in place of the same keys of the prepared
  // QUILLON.INI (the server takes a key's first line), written to the prefix's Windows folder where the
  // server reads it; the prepared file is put back when the test ends.
  void StartServerWithSettings(const std::string& lines) {
    std::string ini = ReadAll(Runtime() + "/QUILLON.INI");
    ASSERT_FALSE(ini.empty());
    std::set<std::string> given;
    for (const std::string& line : Lines(lines)) given.insert(line.substr(0, line.find('=')));
    std::string kept;
    for (const std::string& line : Lines(ini))
      if (!given.count(line.substr(0, line.find('=')))) kept += line + "\r\n";
    settingsChanged_ = true;
    std::ofstream(PrefixIni(), std::ios::binary) << kept << lines;
    StartServer();
  }
  std::string PrefixIni() const { return wine.prefix + "/drive_c/windows/QUILLON.INI"; }

  // Runs a program of the Windows build tree on the server's Wine desktop until it ends (20 s at most): its
  // exit code, -1 when it did not end in time; what it printed goes to *out.
  int RunWindowsProgram(const std::string& relativePath, const std::vector<std::string>& args,
                        std::string* out = nullptr) {
    ChildProcess program;
    std::string problem, log = "windows-program" + std::to_string(++windowsPrograms_) + ".out";
    if (!server.StartWindowsProgram(relativePath, args, log, &program, &problem)) {
      ADD_FAILURE() << problem;
      return -1;
    }
    int status = 0;
    if (!program.WaitExit(20000, &status)) return -1;
    if (out) *out = ReadAll(workDir + "/" + log);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The id of the server's Windows window on Wine's Xvfb (for xdotool), or "" when it does not show.
  std::string ServerWindowOnXvfb() {
    std::string found = workDir + "/xdotool-search.out", id, problem;
    for (int tries = 0; tries < 20 && id.empty(); ++tries) {
      ChildProcess search;
      // --name is a flag: the window's title (the server's own) is matched against the last argument.
      if (!search.Start({"xdotool", "search", "--onlyvisible", "--name", "^Quillon"},
                        {"DISPLAY=:" + std::to_string(server.xvfbDisplay())}, workDir, found, &problem))
        return "";
      int status = 0;
      if (!search.WaitExit(10000, &status)) return "";
      std::ifstream in(found);
      std::getline(in, id);
      if (id.find_first_not_of("0123456789") != std::string::npos) id.clear();
      if (id.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return id;
  }

  QuillonServer server;

 private:
  bool settingsChanged_ = false;
  int windowsPrograms_ = 0;
};
#endif

}  // namespace quillon_test
