// The application shell against the running quillon32.exe under Wine: a second start hands over to the
// running server and ends, a restart comes back on the same display and serves; and stock clients on what
// clients made: xwininfo -tree and xprop on windows of a libxcb client, xset fp on the font path, and
// xlsfonts' character metrics checked against the PCF file itself.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "pcf_file.h"
#include "quillon_restart.h"
#include "quillon_server.h"

namespace {

using quillon_test::Lines;
using quillon_test::ReadAll;
using quillon_test::Trim;

using quillon_test::ChildProcess;
using quillon_test::ClientRun;
using quillon_test::HasEnded;

constexpr const char* kServerExe = "programs/quillon32/quillon32.exe";
constexpr const char* kShellPeer = "tests/peers/shell_peer.exe";
constexpr int kHandOverMs = 30000;
constexpr int kRestartMs = 60000;
// What Wine gives Linux for a Windows program that returned -1.
constexpr int kStartFailedStatus = 255;

void WriteAll(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

bool HasLine(const std::string& text, const std::string& wanted) {
  for (const std::string& line : Lines(text))
    if (Trim(line) == wanted) return true;
  return false;
}

std::string Hex(uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", id);
  return text;
}

// A Linux path as the Windows server names it (Wine's drive Z: is the root).
std::string WindowsPath(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return "Z:" + path;
}

// Requests that stock clients send and the server does not answer yet. A client that ends on a BadRequest
// for one of these, and on nothing else, did its work.
const std::vector<std::string> kNotBuiltYet = {"X_GetInputFocus", "X_TranslateCoords", "X_GetKeyboardControl",
                                               "X_GetPointerControl", "X_GetScreenSaver", "X_QueryPointer"};

::testing::AssertionResult Succeeded(const ClientRun& run) {
  if (!run.finished) return ::testing::AssertionFailure() << run.Describe();
  if (run.exitCode == 0) return ::testing::AssertionSuccess();
  int tolerated = 0;
  for (const std::string& line : Lines(run.err)) {
    std::string t = Trim(line);
    if (t.empty() || t.rfind("Serial number of failed request:", 0) == 0 ||
        t.rfind("Current serial number in output stream:", 0) == 0 ||
        (t.rfind("X Error of failed request:", 0) == 0 && t.find("BadRequest") != std::string::npos))
      continue;
    size_t open = t.find('('), close = t.find(')');
    if (t.rfind("Major opcode of failed request:", 0) == 0 && open != std::string::npos && close > open &&
        std::count(kNotBuiltYet.begin(), kNotBuiltYet.end(), t.substr(open + 1, close - open - 1))) {
      ++tolerated;
      continue;
    }
    return ::testing::AssertionFailure() << "unexpected: " << t << "\n" << run.Describe();
  }
  if (tolerated == 0) return ::testing::AssertionFailure() << run.Describe();
  return ::testing::AssertionSuccess();
}

// The first atom's name through a connection of our own: the server answers requests.
::testing::AssertionResult Serves(const std::string& address) {
  int screen = 0;
  xcb_connection_t* c = xcb_connect(address.c_str(), &screen);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return ::testing::AssertionFailure() << "cannot connect to " << address;
  }
  xcb_get_atom_name_reply_t* reply = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, 1), nullptr);
  std::string name = reply ? std::string(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply)) : "";
  free(reply);
  xcb_disconnect(c);
  if (name != "PRIMARY") return ::testing::AssertionFailure() << "atom 1 is '" << name << "'";
  return ::testing::AssertionSuccess();
}

class QuillonShell : public quillon_test::ServerTest {
 protected:
  static std::string FontDir() { return Runtime() + "/fonts/misc"; }

  void SetUp() override {
    ServerTest::SetUp();
    if (HasFatalFailure()) return;
    WatchLog("second.out");
    savedIni_ = ReadAll(PrefixIni());
  }

  // The server reads its settings from the prefix's Windows folder: a test that changes them puts them back.
  void UseSettingsLine(const std::string& key, const std::string& value) {
    std::string changed;
    for (const std::string& line : Lines(savedIni_))
      if (line.compare(0, key.size() + 1, key + "=") != 0) changed += line + "\r\n";
    WriteAll(PrefixIni(), changed + key + "=" + value + "\r\n");
  }

  void TearDown() override {
    StopRestartedServer();
    server.Stop();
    if (!savedIni_.empty()) WriteAll(PrefixIni(), savedIni_);
    ServerTest::TearDown();
  }

  int RunPeer(const std::vector<std::string>& args, std::string* out = nullptr) {
    return RunWindowsProgram(kShellPeer, args, out);
  }

  pid_t FindRestartedServer() const { return quillon_test::FindRestartedServer(server.display()); }
  void StopRestartedServer() { quillon_test::StopRestartedServer(&restarted_); }

  // Starts quillon32.exe again for another display and expects it to end at once with the failed-start
  // status, never listening there, while the running server goes on. closeSteps: panel_user steps that close
  // what the request opened in the running server, before it is asked to serve.
  void ExpectSecondStartEnds(std::vector<std::string> shellOptions = {}, const std::vector<std::string>& closeSteps = {}) {
    int otherDisplay = quillon_test::FindFreeDisplay(server.display());
    ASSERT_GE(otherDisplay, 0);
    ChildProcess second;
    std::string problem;
    shellOptions.push_back(":" + std::to_string(otherDisplay));
    ASSERT_TRUE(server.StartWindowsProgram(kServerExe, shellOptions, "second.out", &second, &problem)) << problem;
    int status = 0;
    ASSERT_TRUE(second.WaitExit(kHandOverMs, &status)) << "the second start did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kStartFailedStatus) << "status " << status;
    EXPECT_FALSE(quillon_test::IsTcpPortListening(6000 + otherDisplay));
    if (!closeSteps.empty()) {
      std::string out;
      EXPECT_EQ(0, RunWindowsProgram("tests/peers/panel_user.exe", closeSteps, &out)) << out;
    }
    EXPECT_TRUE(server.IsRunning());
    EXPECT_TRUE(Serves(server.Address()));
  }

  pid_t restarted_ = -1;

 private:
  std::string savedIni_;
};

TEST_F(QuillonShell, SecondStartHandsOverToTheRunningServerAndEnds) {
  StartServer();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(0, RunPeer({"minimize"}));
  ASSERT_EQ(0, RunPeer({"iconic"})) << "the root window did not minimise";

  ExpectSecondStartEnds();
  ASSERT_FALSE(HasFatalFailure());
  // The running server was asked to show itself.
  EXPECT_EQ(2, RunPeer({"iconic"})) << "the running server's window is still minimised";
}

// "-config" (with or without a page) and "-optimize" are requests for the running server too: the second start
// hands them over and ends, and the running server opens the page or the panel and goes on serving
// ("-optimize" without "-config" asks it to show itself, as a plain second start does).
TEST_F(QuillonShell, SecondStartWithConfigOrOptimizeHandsOverAndEnds) {
  StartServer();
  ASSERT_FALSE(HasFatalFailure());
  using Options = std::vector<std::string>;
  // Each request opens its dialog in the running server (the Fonts page, the control panel), which the
  // panel_user peer closes again as a user would.
  const std::vector<std::pair<Options, Options>> requests = {
      {{"-config", "3"}, {"wait:Fonts", "press:2", "gone:Fonts"}},
      {{"-config"}, {"wait:Quillon Control Panel", "press:2", "gone:Quillon Control Panel"}},
      {{"-config", "-optimize"}, {"wait:Quillon Control Panel", "press:2", "gone:Quillon Control Panel"}}};
  for (const auto& [options, close] : requests) {
    ExpectSecondStartEnds(options, close);
    ASSERT_FALSE(HasFatalFailure()) << options[0];
  }
  ASSERT_EQ(0, RunPeer({"minimize"}));
  ASSERT_EQ(0, RunPeer({"iconic"})) << "the root window did not minimise";
  ExpectSecondStartEnds({"-optimize"});
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(2, RunPeer({"iconic"})) << "the running server's window is still minimised";
}

// In multiple-window mode the root window is a child of the Windows desktop, which broadcasts do not reach:
// the instance check must still find the running server.
TEST_F(QuillonShell, SecondStartHandsOverInMultipleWindowMode) {
  UseSettingsLine("DisplayMode", "1");
  StartServer();
  ASSERT_FALSE(HasFatalFailure());
  std::string probe;
  ASSERT_EQ(0, RunPeer({"probe"}, &probe)) << "no running server answered the probe";
  EXPECT_NE(std::string::npos, probe.find("flags=0")) << probe;
  ExpectSecondStartEnds();
}

// A restart ends this process and starts a new one with "-restart", which skips the instance check (the old
// one may still be closing) and comes back on the same display, as a new server: atoms of the old run are gone.
TEST_F(QuillonShell, RestartComesBackOnTheSameDisplayAndServes) {
  StartServer();
  ASSERT_FALSE(HasFatalFailure());
  int port = 6000 + server.display();
  std::string oldStatus;  // its wait status, from the zombie's stat line
  {
    int screen = 0;
    xcb_connection_t* c = xcb_connect(server.Address().c_str(), &screen);
    ASSERT_FALSE(xcb_connection_has_error(c));
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 9, "_QRESTART"), nullptr);
    ASSERT_NE(nullptr, atom);
    free(atom);
    ASSERT_EQ(0, RunPeer({"send", "1"}));
    // The old server ends while this client is still connected. It is not reaped yet: that would take
    // Wine's desktop process of its group along, under the feet of the new server.
    for (int waited = 0; waited < kRestartMs && !HasEnded(server.pid()); waited += 100)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(HasEnded(server.pid())) << "the server did not end for the restart";
    std::string stat = ReadAll("/proc/" + std::to_string(server.pid()) + "/stat");
    size_t last = Trim(stat).find_last_of(' ');
    oldStatus = last == std::string::npos ? "unknown" : Trim(stat).substr(last + 1);
    xcb_disconnect(c);
  }
  for (int waited = 0; waited < kRestartMs && restarted_ <= 0; waited += 100) {
    restarted_ = FindRestartedServer();
    if (restarted_ <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_GT(restarted_, 0) << "no server was started with -restart on display " << server.display()
                           << "; the old one ended with wait status " << oldStatus;
  ASSERT_TRUE(quillon_test::WaitForTcpPort(port, kRestartMs)) << "the restarted server does not listen";
  EXPECT_TRUE(Serves(server.Address()));
  ClientRun atoms = server.RunClient({"xlsatoms", "-name", "_QRESTART"});
  ASSERT_TRUE(Succeeded(atoms));
  EXPECT_EQ("", atoms.out);
  ClientRun tree = server.RunClient({"xwininfo", "-root", "-tree"});
  ASSERT_TRUE(Succeeded(tree));
  EXPECT_TRUE(HasLine(tree.out, "0 children.")) << tree.out;
}

// Windows of a libxcb client, seen by xwininfo -tree and xprop.
class QuillonShellWindows : public QuillonShell {
 protected:
  void SetUp() override {
    QuillonShell::SetUp();
    if (HasFatalFailure()) return;
    StartServer();
    if (HasFatalFailure()) return;
    int screenNumber = 0;
    c_ = xcb_connect(server.Address().c_str(), &screenNumber);
    ASSERT_FALSE(xcb_connection_has_error(c_));
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    named_ = MakeWindow(root_, 10, 20, 100, 50);
    child_ = MakeWindow(named_, 5, 6, 30, 20);
    other_ = MakeWindow(root_, 200, 100, 40, 30);
    SetText(named_, XCB_ATOM_WM_NAME, "quillon-shell-test");
    SetText(other_, XCB_ATOM_WM_NAME, "second");
    const char classHint[] = "qinstance\0QClass";
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, named_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof classHint,
                        classHint);
    uint32_t numbers[] = {1, 2, 4294967295u};
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, named_, Atom("_QSHELL_NUMBERS"), XCB_ATOM_CARDINAL, 32, 3, numbers);
    xcb_map_window(c_, child_);
    xcb_map_window(c_, named_);
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));  // a round trip
  }

  void TearDown() override {
    if (c_) xcb_disconnect(c_);
    QuillonShell::TearDown();
  }

  xcb_window_t MakeWindow(xcb_window_t parent, int16_t x, int16_t y, uint16_t width, uint16_t height) {
    xcb_window_t window = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, parent, x, y, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    return window;
  }
  void SetText(xcb_window_t window, xcb_atom_t property, const std::string& text) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, property, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(text.size()), text.data());
  }
  xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(reply);
    return atom;
  }
  // The property as text (format 8), or "(none)".
  std::string TextProperty(xcb_window_t window, xcb_atom_t property) {
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, property, XCB_ATOM_ANY, 0, 1024), nullptr);
    std::string text = reply && reply->type != XCB_ATOM_NONE
                           ? std::string(static_cast<const char*>(xcb_get_property_value(reply)),
                                         static_cast<size_t>(xcb_get_property_value_length(reply)))
                           : "(none)";
    free(reply);
    return text;
  }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0, named_ = 0, child_ = 0, other_ = 0;
};

// The line xwininfo -tree prints for a window: id, name and class, then the size (the positions after it
// need coordinates translation, which is not built yet).
std::string TreeLine(const std::string& out, uint32_t window) {
  for (const std::string& line : Lines(out)) {
    std::string t = Trim(line);
    if (t.compare(0, Hex(window).size() + 1, Hex(window) + " ") == 0) return t;
  }
  return "";
}

TEST_F(QuillonShellWindows, XwininfoTreeShowsTheClientsWindowsNamesAndSizes) {
  ClientRun run = server.RunClient({"xwininfo", "-root", "-tree"});
  ASSERT_TRUE(Succeeded(run));
  EXPECT_TRUE(HasLine(run.out, "2 children:")) << run.out;
  EXPECT_TRUE(HasLine(run.out, "1 child:")) << run.out;
  std::string named = TreeLine(run.out, named_), child = TreeLine(run.out, child_), other = TreeLine(run.out, other_);
  EXPECT_EQ(0u, named.find(Hex(named_) + " \"quillon-shell-test\": (\"qinstance\" \"QClass\")  100x50+10+20"))
      << run.out;
  EXPECT_EQ(0u, child.find(Hex(child_) + " (has no name): ()  30x20+5+6")) << run.out;
  EXPECT_EQ(0u, other.find(Hex(other_) + " \"second\": ()  40x30+200+100")) << run.out;
  // Listed from the top of the stack down: the later sibling is above; the child is listed under its parent.
  size_t namedAt = run.out.find(Hex(named_) + " "), childAt = run.out.find(Hex(child_) + " "),
         otherAt = run.out.find(Hex(other_) + " ");
  EXPECT_LT(otherAt, namedAt) << run.out;
  EXPECT_LT(namedAt, childAt) << run.out;

  ClientRun sub = server.RunClient({"xwininfo", "-id", Hex(named_), "-children"});
  ASSERT_TRUE(Succeeded(sub));
  EXPECT_TRUE(HasLine(sub.out, "1 child:")) << sub.out;
  EXPECT_NE(std::string::npos, sub.out.find("Parent window id: " + Hex(root_) + " (the root window)")) << sub.out;
}

TEST_F(QuillonShellWindows, XpropListsSetsAndRemovesPropertiesOfAClientWindow) {
  ClientRun list = server.RunClient({"xprop", "-id", Hex(named_)});
  ASSERT_TRUE(Succeeded(list));
  EXPECT_TRUE(HasLine(list.out, "WM_NAME(STRING) = \"quillon-shell-test\"")) << list.out;
  EXPECT_TRUE(HasLine(list.out, "WM_CLASS(STRING) = \"qinstance\", \"QClass\"")) << list.out;
  EXPECT_TRUE(HasLine(list.out, "_QSHELL_NUMBERS(CARDINAL) = 1, 2, 4294967295")) << list.out;
  EXPECT_EQ(3u, Lines(list.out).size()) << list.out;

  ASSERT_TRUE(Succeeded(server.RunClient({"xprop", "-id", Hex(child_), "-f", "_QSET", "8s", "-set", "_QSET", "abc"})));
  EXPECT_EQ("abc", TextProperty(child_, Atom("_QSET")));
  ClientRun one = server.RunClient({"xprop", "-id", Hex(child_), "_QSET"});
  ASSERT_TRUE(Succeeded(one));
  EXPECT_EQ("_QSET(STRING) = \"abc\"\n", one.out);
  ASSERT_TRUE(Succeeded(server.RunClient({"xprop", "-id", Hex(child_), "-remove", "_QSET"})));
  EXPECT_EQ("(none)", TextProperty(child_, Atom("_QSET")));
  ClientRun gone = server.RunClient({"xprop", "-id", Hex(child_), "_QSET"});
  ASSERT_TRUE(Succeeded(gone));
  EXPECT_EQ("_QSET:  not found.\n", gone.out);

  xcb_destroy_window(c_, other_);
  free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  ClientRun destroyed = server.RunClient({"xprop", "-id", Hex(other_)});
  ASSERT_TRUE(destroyed.finished);
  EXPECT_NE(0, destroyed.exitCode);
  EXPECT_NE(std::string::npos, destroyed.err.find("BadWindow")) << destroyed.Describe();
}

// The font path through xset: fp+ and +fp add a font directory (its fonts become listable), fp- takes it
// away, fp default gives back the configured path, and fp rehash reads a changed directory again.
class QuillonShellFontPath : public QuillonShell {
 protected:
  static constexpr const char* kExtraFont = "-quillon-shelltest-medium-r-normal--13-120-75-75-c-60-iso8859-1";

  void SetUp() override {
    QuillonShell::SetUp();
    if (HasFatalFailure()) return;
    extra_ = workDir + "/extra";
    std::filesystem::create_directories(extra_);
    std::filesystem::copy_file(FontDir() + "/6x13.pcf", extra_ + "/qshell.pcf");
    WriteAll(extra_ + "/fonts.dir", std::string("1\nqshell.pcf ") + kExtraFont + "\n");
    StartServer();
    if (HasFatalFailure()) return;
    int screen = 0;
    keeper_ = xcb_connect(server.Address().c_str(), &screen);  // no reset between the clients
    ASSERT_FALSE(xcb_connection_has_error(keeper_));
  }

  void TearDown() override {
    if (keeper_) xcb_disconnect(keeper_);
    QuillonShell::TearDown();
  }

  // The elements that xset q shows under "Font Path:".
  std::string ShownPath() {
    ClientRun run = server.RunClient({"xset", "q"});
    EXPECT_TRUE(Succeeded(run));
    std::vector<std::string> lines = Lines(run.out);
    auto heading = std::find(lines.begin(), lines.end(), "Font Path:");
    if (heading == lines.end() || heading + 1 == lines.end()) return "(no font path in xset q)\n" + run.out;
    return Trim(*(heading + 1));
  }

  std::string Listed(const std::string& pattern) {
    ClientRun run = server.RunClient({"xlsfonts", "-fn", pattern});
    EXPECT_TRUE(run.finished) << run.Describe();
    return run.out;
  }

  std::string ConfiguredPath() {
    for (const std::string& line : Lines(ReadAll(Runtime() + "/QUILLON.INI")))
      if (line.compare(0, 9, "FontPath=") == 0) return line.substr(9);
    return "";
  }

  std::string extra_;
  xcb_connection_t* keeper_ = nullptr;
};

TEST_F(QuillonShellFontPath, XsetAddsRemovesAndRestoresFontDirectories) {
  std::string configured = ConfiguredPath(), extra = WindowsPath(extra_);
  ASSERT_FALSE(configured.empty());
  ASSERT_EQ(configured, ShownPath());
  EXPECT_EQ("", Listed("-quillon-shelltest-*"));

  ASSERT_TRUE(Succeeded(server.RunClient({"xset", "fp+", extra})));
  EXPECT_EQ(configured + "," + extra, ShownPath());
  EXPECT_EQ(std::string(kExtraFont) + "\n", Listed("-quillon-shelltest-*"));
  ClientRun fixed = server.RunClient({"xlsfonts", "-fn", "fixed"});
  EXPECT_EQ("fixed\n", fixed.out) << fixed.Describe();

  ASSERT_TRUE(Succeeded(server.RunClient({"xset", "fp-", extra})));
  EXPECT_EQ(configured, ShownPath());
  EXPECT_EQ("", Listed("-quillon-shelltest-*"));

  ASSERT_TRUE(Succeeded(server.RunClient({"xset", "+fp", extra})));
  EXPECT_EQ(extra + "," + configured, ShownPath());
  ASSERT_TRUE(Succeeded(server.RunClient({"xset", "fp=", extra})));
  EXPECT_EQ(extra, ShownPath());
  EXPECT_EQ(std::string(kExtraFont) + "\n", Listed("-quillon-shelltest-*"));

  ASSERT_TRUE(Succeeded(server.RunClient({"xset", "fp", "default"})));
  EXPECT_EQ(configured, ShownPath());
  EXPECT_EQ("", Listed("-quillon-shelltest-*"));
}

TEST_F(QuillonShellFontPath, RehashReadsAChangedDirectoryAgain) {
  std::string extra = WindowsPath(extra_);
  ASSERT_TRUE(Succeeded(server.RunClient({"xset", "fp+", extra})));
  EXPECT_EQ("", Listed("qshell-alias"));
  WriteAll(extra_ + "/fonts.ali", std::string("qshell-alias ") + kExtraFont + "\n");
  ASSERT_TRUE(Succeeded(server.RunClient({"xset", "fp", "rehash"})));
  EXPECT_EQ("qshell-alias\n", Listed("qshell-alias"));
  EXPECT_EQ(ConfiguredPath() + "," + extra, ShownPath());
}

using quillon_test::PcfCharMetrics;
using quillon_test::PcfFile;

// The per-character lines of xlsfonts -lll: "0xCODE (n)  width left right ascent descent 0xattr keysym",
// without the characters that do not exist.
std::map<unsigned, PcfCharMetrics> ListedCharacters(const std::string& out) {
  std::map<unsigned, PcfCharMetrics> chars;
  bool inMetrics = false;
  for (const std::string& line : Lines(out)) {
    if (Trim(line) == "character metrics:") {
      inMetrics = true;
      continue;
    }
    if (!inMetrics) continue;
    unsigned code = 0, decimal = 0, attributes = 0;
    PcfCharMetrics m{};
    if (std::sscanf(line.c_str(), " 0x%x (%u) %d %d %d %d %d 0x%x", &code, &decimal, &m.width, &m.left, &m.right,
                    &m.ascent, &m.descent, &attributes) == 8) {
      m.attributes = static_cast<int>(attributes);
      if (!(m == PcfCharMetrics{})) chars[code] = m;  // all zero: no such character
    }
  }
  return chars;
}

TEST_F(QuillonShell, XlsfontsCharacterMetricsMatchThePcfFile) {
  std::string file;
  for (const std::string& line : Lines(ReadAll(FontDir() + "/fonts.dir"))) {
    size_t space = line.find(' ');
    if (space != std::string::npos && line.substr(space + 1) == "-misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-1")
      file = line.substr(0, space);
  }
  ASSERT_FALSE(file.empty()) << "no 6x13 iso8859-1 font in " << FontDir();
  PcfFile pcf;
  ASSERT_TRUE(pcf.Load(FontDir() + "/" + file)) << file;
  std::map<unsigned, PcfCharMetrics> expected = pcf.Characters();
  ASSERT_GT(expected.size(), 190u);
  // A character whose metrics are all zero does not exist, for xlsfonts as for the comparison.
  for (auto it = expected.begin(); it != expected.end();)
    it = it->second == PcfCharMetrics{} ? expected.erase(it) : std::next(it);

  StartServer();
  ASSERT_FALSE(HasFatalFailure());
  ClientRun run = server.RunClient({"xlsfonts", "-lll", "-fn", "-misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-1"});
  ASSERT_TRUE(Succeeded(run));
  std::map<unsigned, PcfCharMetrics> listed = ListedCharacters(run.out);
  int shown = 0;
  for (const auto& entry : listed)
    if (!expected.count(entry.first) && shown++ < 5)
      ADD_FAILURE() << "character " << Hex(entry.first) << " is listed but has no glyph in the file";
  for (const auto& entry : expected) {
    auto got = listed.find(entry.first);
    if (got == listed.end()) {
      ADD_FAILURE() << "character " << Hex(entry.first) << " is not listed";
    } else if (!(got->second == entry.second) && shown++ < 5) {
      const PcfCharMetrics &e = entry.second, &g = got->second;
      ADD_FAILURE() << "character " << Hex(entry.first) << ": listed " << g.width << " " << g.left << " " << g.right
                    << " " << g.ascent << " " << g.descent << ", file " << e.width << " " << e.left << " " << e.right
                    << " " << e.ascent << " " << e.descent;
    }
  }
  EXPECT_EQ(0, shown) << "characters whose metrics differ";
}

}  // namespace
