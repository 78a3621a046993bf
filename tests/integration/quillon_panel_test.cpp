// The control panel and its pages against the running quillon32.exe under Wine, driven by the panel_user
// peer as a user would: each page opens from the panel, shows the INI values, and OK writes only what changed
// (Cancel nothing); restart-only changes ask string 2800, at-once ones change the running server; refused
// values keep the page open; HINTS dialogs name the request and error of a client killed by one. A picture
// of each dialog is kept in panel-pictures beside the test's runtime folder.
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "quillon_pictures.h"
#include "quillon_restart.h"
#include "quillon_server.h"

namespace {

using quillon_test::ClientRun;
using quillon_test::Lines;
using quillon_test::ReadAll;
using quillon_test::Trim;

constexpr const char* kPanelUser = "tests/peers/panel_user.exe";
constexpr const char* kPanelTitle = "Quillon Control Panel";
constexpr const char* kRestartQuestion =
    "Some of the changes you have made will not take effect until the server is restarted. Do you wish to restart "
    "the server now ?";

struct PageRow {
  int button;
  const char* title;
  int helpContext;
};
const PageRow kPages[] = {{272, "Server", 100},    {273, "Fonts", 114},    {274, "Security", 130},
                          {275, "Devices", 108},   {276, "Clipboard", 110}, {277, "Graphics", 112},
                          {278, "Color", 106},     {279, "Diagnostics", 122}};

std::map<std::string, std::string> IniValues(const std::string& text) {
  std::map<std::string, std::string> values;
  for (const std::string& line : Lines(text)) {
    size_t equals = line.find('=');
    if (equals != std::string::npos && !values.count(line.substr(0, equals)))
      values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

// The keys whose values differ (or exist on one side only), as "key=before->after".
std::vector<std::string> ChangedKeys(const std::string& before, const std::string& after) {
  auto a = IniValues(before), b = IniValues(after);
  std::vector<std::string> changed;
  for (const auto& [key, value] : b)
    if (!a.count(key) || a[key] != value) changed.push_back(key + "=" + (a.count(key) ? a[key] : "") + "->" + value);
  for (const auto& [key, value] : a)
    if (!b.count(key)) changed.push_back(key + "=" + value + "->");
  return changed;
}

// The dump line of a control ("control ID ...").
std::string ControlLine(const std::string& dump, int id) {
  std::string prefix = "control " + std::to_string(id) + " ";
  for (const std::string& line : Lines(dump))
    if (line.rfind(prefix, 0) == 0) return line;
  return "";
}

// A Linux path as the server names it (Wine's drive Z: is the root).
std::string WindowsPath(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return "Z:" + path;
}

// The elements that xset q shows under "Font Path:". A path with the Windows fonts is measured face by face
// when it is set, which takes a while on a loaded machine.
std::string ShownFontPath(quillon_test::QuillonServer& server) {
  ClientRun run = server.RunClient({"xset", "q"}, 30000);
  std::vector<std::string> lines = Lines(run.out);
  auto heading = std::find(lines.begin(), lines.end(), "Font Path:");
  if (heading == lines.end() || heading + 1 == lines.end()) return "(no font path in xset q)\n" + run.out;
  return Trim(*(heading + 1));
}

std::string ListedFonts(quillon_test::QuillonServer& server, const std::string& pattern) {
  return server.RunClient({"xlsfonts", "-fn", pattern}).out;
}

class QuillonPanel : public quillon_test::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (HasFatalFailure()) return;
    savedIni_ = ReadAll(PrefixIni());
  }
  void TearDown() override {
    quillon_test::StopRestartedServer(&restarted_);
    server.Stop();
    if (!savedIni_.empty()) std::ofstream(PrefixIni(), std::ios::binary) << savedIni_;
    ServerTest::TearDown();
  }

  std::string Ini() const { return ReadAll(PrefixIni()); }
  // The page's modal loop ends at its next message after OK, so the file changes a moment later; Wine
  // writes it anew, so a reading is taken once it has stayed the same for a while.
  std::string IniAfterChange(const std::string& before) const {
    std::string last = before;
    int steady = 0;
    for (int tries = 0; tries < 60; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::string now = Ini();
      steady = now == last ? steady + 1 : 0;
      last = now;
      if (now != before && !now.empty() && steady >= 3) return now;
    }
    return last;
  }

  // Runs the steps; a failed step fails the test with what the peer printed.
  std::string Steps(const std::vector<std::string>& steps) {
    std::string out;
    int code = RunWindowsProgram(kPanelUser, steps, &out);
    EXPECT_EQ(0, code) << out;
    return out;
  }

  // The same for steps that wait longer than a Windows program is given (a benchmark runs for seconds).
  std::string StepsWithin(const std::vector<std::string>& steps, int ms) {
    quillon_test::ChildProcess peer;
    std::string problem, log = "long-steps" + std::to_string(++longSteps_) + ".out";
    if (!server.StartWindowsProgram(kPanelUser, steps, log, &peer, &problem)) {
      ADD_FAILURE() << problem;
      return "";
    }
    int status = 0;
    bool ended = peer.WaitExit(ms, &status);
    std::string out = ReadAll(workDir + "/" + log);
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    return out;
  }

  void OpenPanel() {
    Steps({"send:5:0", std::string("wait:") + kPanelTitle});
  }

  // A picture of the dialog whose "rect=" line the output holds, from Wine's display.
  void TakePicture(const std::string& out, const std::string& name) {
    std::string folder = Runtime() + "/../panel-pictures";
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(quillon_test::SaveScreenRectPng(server.xvfbDisplay(), out, folder + "/" + name + ".png")) << name << "\n" << out;
  }

  // Opens a page from the panel, shows and pictures it, and returns its dump.
  std::string ShowPage(const PageRow& page, const std::string& picture) {
    std::string out = Steps({std::string("wait:") + kPanelTitle, "press:" + std::to_string(page.button),
                             std::string("wait:") + page.title, "sleep:300", "rect", "dump"});
    TakePicture(out, picture);
    return out;
  }

  int VisibleWindowsTitled(const std::string& title) {
    std::string log = workDir + "/xwininfo.out", problem;
    std::remove(log.c_str());  // the output is appended to what the file holds
    quillon_test::ChildProcess list;
    if (!list.Start({"xwininfo", "-root", "-tree"}, {"DISPLAY=:" + std::to_string(server.xvfbDisplay())}, workDir,
                    log, &problem))
      return -1;
    int status = 0;
    list.WaitExit(10000, &status);
    int count = 0;
    for (const std::string& line : Lines(ReadAll(log)))
      if (line.find("\"" + title + "\"") != std::string::npos) ++count;
    return count;
  }

  pid_t restarted_ = -1;  // a server started again by a restart

 private:
  std::string savedIni_;
  int longSteps_ = 0;
};

// Every page opens from the panel with the INI's values, F1 on it asks for its help topic, and Cancel leaves
// the file as it was; the panel is opened once however often it is asked for.
TEST_F(QuillonPanel, EveryPageOpensFromThePanelAndCancelLeavesTheFileUntouched) {
  StartServer();
  ASSERT_FALSE(HasFatalFailure());
  std::string before = Ini();
  std::string panel = Steps({"send:5:0", std::string("wait:") + kPanelTitle, "sleep:300", "rect", "dump"});
  TakePicture(panel, "panel");
  Steps({"send:5:0", "sleep:500"});
  EXPECT_EQ(1, VisibleWindowsTitled(kPanelTitle));
  EXPECT_NE(std::string::npos, ControlLine(panel, 298).find("Sets display mode, backing store and extensions")) << panel;

  auto ini = IniValues(before);
  for (const PageRow& page : kPages) {
    std::string dump = ShowPage(page, page.title);
    if (std::string(page.title) == "Server") {
      EXPECT_NE(std::string::npos, ControlLine(dump, 152).find("selected='Single window'")) << dump;
    }
    if (std::string(page.title) == "Diagnostics") {
      EXPECT_NE(std::string::npos, ControlLine(dump, 170).find("text='" + ini["LogFile"] + "'")) << dump;
    }
    if (std::string(page.title) == "Color") {
      EXPECT_NE(std::string::npos, ControlLine(dump, 161).find("text='" + ini["RGBDatabase"] + "'")) << dump;
    }
    // F1 asks the help program for the page's topic; closing the page closes the help.
    std::string help = Steps({"helpengine", std::string("wait:") + page.title, "key:1:112",
                              "helped:1:" + std::to_string(page.helpContext), "press:2", "helped:2:0",
                              std::string("gone:") + page.title});
    EXPECT_NE(std::string::npos, help.find("file='QUILLON.HLP'")) << help;
    EXPECT_EQ(before, Ini()) << page.title;
  }

  // The window-mode dialogs open from the Server page on the mode chosen there.
  ShowPage(kPages[0], "Server");
  std::string single = Steps({"wait:Server", "press:150", "wait:Single Window Mode", "sleep:300", "rect", "dump"});
  TakePicture(single, "Single Window Mode");
  Steps({"wait:Single Window Mode", "press:2", "gone:Single Window Mode", "wait:Server", "set:152:Multiple windows",
         "press:150"});
  std::string multiple = Steps({"wait:Multiple Window Mode", "sleep:300", "rect", "dump"});
  TakePicture(multiple, "Multiple Window Mode");
  Steps({"wait:Multiple Window Mode", "press:2", "gone:Multiple Window Mode", "wait:Server", "press:2", "gone:Server"});
  EXPECT_EQ(before, Ini());
}

// OK writes only the keys that changed: a restart-only change asks string 2800, an at-once one asks nothing
// and changes the running server.
TEST_F(QuillonPanel, OkSavesOnlyTheChangedKeysAndAsksForARestartWhenOneIsNeeded) {
  StartServer();
  ASSERT_FALSE(HasFatalFailure());
  OpenPanel();
  std::string before = Ini();
  ShowPage(kPages[0], "Server");
  // Leaving Disabled checks and enables Save Under and Fast Mode.
  Steps({"wait:Server", "set:145:Disabled"});
  std::string dump = Steps({"wait:Server", "set:145:Available", "dump"});
  EXPECT_EQ(std::string::npos, ControlLine(dump, 146).find("disabled")) << dump;
  EXPECT_NE(std::string::npos, ControlLine(dump, 146).find("checked")) << dump;
  EXPECT_NE(std::string::npos, ControlLine(dump, 148).find("checked")) << dump;
  std::string answered = Steps({"wait:Server", "press:1", "answer:7"});
  EXPECT_NE(std::string::npos, answered.find(std::string("box=") + kRestartQuestion)) << answered;
  EXPECT_EQ(std::vector<std::string>{"BackingStore=->1"}, ChangedKeys(before, IniAfterChange(before)));

  // Diagnostics with nothing checked stores 0 and applies at once: no question.
  before = Ini();
  ShowPage(kPages[7], "Diagnostics");
  Steps({"wait:Diagnostics", "set:172:0", "set:173:0", "set:174:0", "set:175:0", "set:176:0", "press:1",
         "gone:Diagnostics"});
  EXPECT_EQ(std::vector<std::string>{"DebugOptions=->0"}, ChangedKeys(before, IniAfterChange(before)));
  EXPECT_EQ(0, VisibleWindowsTitled(kPanelTitle) - 1) << "a question box came";

  // Fast Mode and Fast Color Changes apply at once: no question either.
  const struct {
    const PageRow& page;
    int box;
    const char* change;
  } atOnce[] = {{kPages[0], 148, "ServerOptions=->17"}, {kPages[6], 164, "ColorOptions=->3"}};
  for (const auto& row : atOnce) {
    before = Ini();
    ShowPage(row.page, row.page.title);
    Steps({std::string("wait:") + row.page.title, "set:" + std::to_string(row.box) + ":0", "press:1",
           std::string("gone:") + row.page.title});
    EXPECT_EQ(std::vector<std::string>{row.change}, ChangedKeys(before, IniAfterChange(before)));
    EXPECT_EQ(0, VisibleWindowsTitled(kPanelTitle) - 1) << "a question box came";
  }

  // Clipboard: a cut buffer takes STRING and no target or time-out.
  before = Ini();
  ShowPage(kPages[4], "Clipboard");
  dump = Steps({"wait:Clipboard", "set:132:CUT_BUFFER2", "dump"});
  EXPECT_NE(std::string::npos, ControlLine(dump, 134).find("disabled selected='STRING'")) << dump;
  Steps({"wait:Clipboard", "press:1", "gone:Clipboard"});
  EXPECT_EQ(std::vector<std::string>{"ClipboardSelection=->CUT_BUFFER2"}, ChangedKeys(before, IniAfterChange(before)));
  // The running server bridges the Windows clipboard to that cut buffer at once.
  ASSERT_EQ(0, RunWindowsProgram("tests/peers/windows_user.exe", {"clip-put-text", "from the panel"}));
  std::string shown;
  for (int tries = 0; tries < 20 && shown.find("\"from the panel\"") == std::string::npos; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    shown = server.RunClient({"xprop", "-root", "CUT_BUFFER2"}).out;
  }
  EXPECT_NE(std::string::npos, shown.find("CUT_BUFFER2(STRING) = \"from the panel\"")) << shown;
}

// The cells a new private colormap of the PseudoColor visual leaves free for a client's AllocColorCells,
// counted one at a time; -1 when there is no such visual.
int FreeCellsOfANewPrivateColormap(const std::string& address) {
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(address.c_str(), &screenNumber);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return -1;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_visualid_t pseudo = 0;
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem && !pseudo; xcb_depth_next(&d))
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem && !pseudo; xcb_visualtype_next(&v))
      if (v.data->_class == XCB_VISUAL_CLASS_PSEUDO_COLOR) pseudo = v.data->visual_id;
  int free = -1;
  if (pseudo) {
    xcb_colormap_t colormap = xcb_generate_id(c);
    xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap, screen->root, pseudo);
    free = 0;
    for (int i = 0; i < 1024; ++i) {
      xcb_generic_error_t* error = nullptr;
      std::free(xcb_alloc_color_cells_reply(c, xcb_alloc_color_cells(c, 0, colormap, 1, 0), &error));
      if (error) {
        std::free(error);
        break;
      }
      ++free;
    }
  }
  xcb_disconnect(c);
  return free;
}

// Empty Private Colormaps turned on or off on the Color page changes, without a restart, what the next
// private colormap of a palette display leaves a client: every cell, or all but the static colours (black
// and white) the palette keeps.
TEST_F(QuillonPanel, EmptyPrivateColormapsChangesTheNextPrivateColormapAtOnce) {
  server.SetDisplayDepth(8);
  StartServer();
  ASSERT_FALSE(HasFatalFailure());
  int before = FreeCellsOfANewPrivateColormap(server.Address());
  ASSERT_GT(before, 0) << "no PseudoColor visual";
  OpenPanel();
  std::vector<int> counts{before};
  for (int turn = 0; turn < 2; ++turn) {
    std::string ini = Ini();
    // No picture: the pictures are read from a 24-bit display.
    std::string dump =
        Steps({std::string("wait:") + kPanelTitle, "press:" + std::to_string(kPages[6].button), "wait:Color", "dump"});
    bool wasOn = ControlLine(dump, 165).find(" checked") != std::string::npos;
    Steps({"wait:Color", std::string("set:165:") + (wasOn ? "0" : "1"), "press:1", "gone:Color"});
    EXPECT_NE(ini, IniAfterChange(ini));
    EXPECT_EQ(0, VisibleWindowsTitled(kPanelTitle) - 1) << "a question box came";
    counts.push_back(FreeCellsOfANewPrivateColormap(server.Address()));
  }
  // Whichever way it starts, one turn gives every cell of the visual and the other fewer; the second turn
  // restores the first count.
  std::string shown = std::to_string(counts[0]) + ", " + std::to_string(counts[1]) + ", " + std::to_string(counts[2]);
  EXPECT_NE(counts[0], counts[1]) << shown;
  EXPECT_EQ(counts[0], counts[2]) << shown;
  EXPECT_EQ(256, std::max(counts[0], counts[1])) << shown;
  EXPECT_LT(std::min(counts[0], counts[1]), 256) << shown;
}


// A client's read-write cell of the default colormap of a palette display, shown in a window of its own, and
// what Wine's screen shows of it right after a repaint.
class StoredCellWindow {
 public:
  explicit StoredCellWindow(quillon_test::QuillonServer& server)
      : ours_(quillon_test::Connect(server.Address())),
        screen_(quillon_test::Connect(":" + std::to_string(server.xvfbDisplay()))) {}

  // False with the reason when the cell, the window or Wine's window cannot be had.
  bool Open(xcb_window_t wineWindow, std::string* problem) {
    xcb_connection_t* c = ours_.get();
    if (xcb_connection_has_error(c) || xcb_connection_has_error(screen_.get())) return Fail(problem, "no connection");
    const xcb_screen_t* s = quillon_test::FirstScreen(c);
    colormap_ = s->default_colormap;
    auto* cells = xcb_alloc_color_cells_reply(c, xcb_alloc_color_cells(c, 0, colormap_, 1, 0), nullptr);
    if (!cells) return Fail(problem, "no read-write cell");
    cell_ = xcb_alloc_color_cells_pixels(cells)[0];
    free(cells);
    window_ = xcb_generate_id(c);
    uint32_t values[] = {cell_, 1};
    // Clear of the control panel, which opens at the top left.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, s->root, kLeft, kTop, kWidth, kHeight, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                      values);
    xcb_map_window(c, window_);
    quillon_test::RoundTrip(c);
    // Wine draws through a colormap of its own on its window.
    auto* attributes =
        xcb_get_window_attributes_reply(screen_.get(), xcb_get_window_attributes(screen_.get(), wineWindow), nullptr);
    if (!attributes) return Fail(problem, "no attributes of Wine's window");
    wineColormap_ = attributes->colormap;
    free(attributes);
    return true;
  }

  void Store(uint32_t rgb) {
    auto widen = [](uint32_t v) { return static_cast<uint16_t>((v & 0xFF) * 257); };
    xcb_coloritem_t item{cell_, widen(rgb >> 16), widen(rgb >> 8), widen(rgb),
                         XCB_COLOR_FLAG_RED | XCB_COLOR_FLAG_GREEN | XCB_COLOR_FLAG_BLUE, 0};
    xcb_store_colors(ours_.get(), colormap_, 1, &item);
    quillon_test::RoundTrip(ours_.get());
  }

  // The window painted again with its background (the cell), and how many of Wine's screen pixels show rgb.
  int ShownWith(uint32_t rgb) {
    xcb_clear_area(ours_.get(), 0, window_, 0, 0, 0, 0);
    quillon_test::RoundTrip(ours_.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // Wine puts its window surface out late
    quillon_test::Picture shown = quillon_test::ReadPicture(
        screen_.get(), quillon_test::FirstScreen(screen_.get())->root, 0, 0, kLeft + kWidth + 40, kTop + kHeight + 60,
        wineColormap_);
    return quillon_test::FindColour(shown, rgb).count;
  }

  static constexpr int kLeft = 450, kTop = 300, kWidth = 400, kHeight = 300;

 private:
  static bool Fail(std::string* problem, const char* why) {
    *problem = why;
    return false;
  }
  quillon_test::Connection ours_, screen_;
  xcb_colormap_t colormap_ = 0, wineColormap_ = 0;
  uint32_t cell_ = 0;
  xcb_window_t window_ = 0;
};

// Fast Color Changes turned on on the Color page changes, without a restart, how a colour a client stores
// reaches the screen: off, the entry waits for the palette to be realised again after StoreColorsDelay; on, a
// cell already stored is changed in place and shows at the next paint.
TEST_F(QuillonPanel, FastColorChangesShowsAStoredColourAtOnceWithoutARestart) {
  server.SetDisplayDepth(8);
  StartServerWithSettings("StoreColorsDelay=3000\r\nColorOptions=3\r\n");
  ASSERT_FALSE(HasFatalFailure());
  std::string wine = ServerWindowOnXvfb();
  ASSERT_FALSE(wine.empty());
  StoredCellWindow cell(server);
  std::string problem;
  ASSERT_TRUE(cell.Open(static_cast<xcb_window_t>(std::stoul(wine)), &problem)) << problem;
  const int whole = StoredCellWindow::kWidth * StoredCellWindow::kHeight;

  // Off: a store into a cell stored before waits for the palette to be realised again StoreColorsDelay
  // later, so a paint right away does not show the colour.
  cell.Store(0xFF0000);
  cell.Store(0x00FF00);
  EXPECT_LT(cell.ShownWith(0x00FF00), whole / 10);

  OpenPanel();
  std::string ini = Ini();
  Steps({std::string("wait:") + kPanelTitle, "press:" + std::to_string(kPages[6].button), "wait:Color",
         "set:164:1", "press:1", "gone:Color"});
  EXPECT_EQ(std::vector<std::string>{"ColorOptions=3->7"}, ChangedKeys(ini, IniAfterChange(ini)));
  EXPECT_EQ(0, VisibleWindowsTitled(kPanelTitle) - 1) << "a question box came";
  // Closing the panel gives the palette back to the server's window.
  Steps({std::string("wait:") + kPanelTitle, "press:2", std::string("gone:") + kPanelTitle});

  // On: the first store makes the entry one that animates; the next is on the screen at the next paint.
  cell.Store(0x0000FF);
  cell.Store(0x00FFFF);
  EXPECT_GE(cell.ShownWith(0x00FFFF), whole);
}

// "-config N" given to a second start opens that page in the running server.
TEST_F(QuillonPanel, ConfigWithAPageOnASecondStartOpensItInTheRunningServer) {
  StartServer();
  ASSERT_FALSE(HasFatalFailure());
  int other = quillon_test::FindFreeDisplay(server.display());
  quillon_test::ChildProcess second;
  std::string problem;
  ASSERT_TRUE(server.StartWindowsProgram("programs/quillon32/quillon32.exe", {"-config", "3", ":" + std::to_string(other)},
                                         "second.out", &second, &problem))
      << problem;
  int status = 0;
  ASSERT_TRUE(second.WaitExit(30000, &status)) << "the second start did not end";
  std::string dump = Steps({"wait:Fonts", "dump"});
  EXPECT_NE(std::string::npos, ControlLine(dump, 53).find("items='Disabled|Interactive Aliasing|Automatic Aliasing'")) << dump;
}

// Values the page cannot take are refused with a message and the page stays open with the file untouched.
TEST_F(QuillonPanel, RefusedValuesKeepThePageOpen) {
  StartServer();
  ASSERT_FALSE(HasFatalFailure());
  OpenPanel();
  std::string before = Ini();
  ShowPage(kPages[6], "Color");
  std::string out = Steps({"wait:Color", "set:161:Z:\\no\\such\\rgb.txt", "press:1", "answer:1", "sleep:300", "wait:Color"});
  EXPECT_NE(std::string::npos, out.find("box=RGB Database file not found.")) << out;
  Steps({"wait:Color", "press:2", "gone:Color"});
  ShowPage(kPages[3], "Devices");
  out = Steps({"wait:Devices", "set:101:1", "set:103:99999", "press:1", "answer:1", "sleep:300", "wait:Devices"});
  EXPECT_NE(std::string::npos, out.find("box=Please enter a number from 1 to 10000.")) << out;
  Steps({"wait:Devices", "press:2", "gone:Devices"});
  EXPECT_EQ(before, Ini());
}

// A client that ends right after a protocol error opens a HINTS dialog naming the request and the error;
// Ignore closes it, Information asks the help program for its topic first; a client erring in a loop opens
// only a few, the rest go to the log.
TEST_F(QuillonPanel, HintsNameTheRequestAndErrorOfAClientThatEndedOnOne) {
  StartServer();
  ASSERT_FALSE(HasFatalFailure());
  auto openMissingFont = [this] {
    auto c = quillon_test::Connect(server.Address());
    if (xcb_connection_has_error(c.get())) return;
    const char name[] = "no-such-font-at-all";
    xcb_void_cookie_t cookie = xcb_open_font_checked(c.get(), xcb_generate_id(c.get()), sizeof name - 1, name);
    free(xcb_request_check(c.get(), cookie));
  };
  openMissingFont();
  std::string dump = Steps({"wait:Quillon HINTS", "sleep:300", "rect", "dump"});
  TakePicture(dump, "Quillon HINTS");
  EXPECT_NE(std::string::npos, ControlLine(dump, 403).find("text='BadName'")) << dump;
  EXPECT_NE(std::string::npos, ControlLine(dump, 405).find("text='OpenFont'")) << dump;
  Steps({"wait:Quillon HINTS", "press:2", "gone:Quillon HINTS"});

  for (int i = 0; i < 8; ++i) openMissingFont();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  int open = VisibleWindowsTitled("Quillon HINTS");
  EXPECT_GE(open, 1);
  EXPECT_LE(open, 4);
  // Information asks the help program for the hint's topic and closes the dialog.
  std::string help = Steps({"count:Quillon HINTS", "helpengine", "wait:Quillon HINTS", "press:1", "helped:1:500",
                            "sleep:500", "count:Quillon HINTS"});
  EXPECT_NE(std::string::npos, help.find("file='QUILLON.HLP'")) << help;
  size_t first = help.find("count="), second = help.rfind("count=");
  ASSERT_NE(first, second) << help;
  EXPECT_EQ(std::atoi(help.c_str() + first + 6) - 1, std::atoi(help.c_str() + second + 6)) << help;
  EXPECT_NE(std::string::npos, ReadAll(Runtime() + "/XLOG.TXT").find("Protocol error hint: error 15, request 45"));
}

constexpr const char* kModeNames[] = {"Correct", "Windows", "Custom"};

// The three rates (operations per second, by mode) and the kept mode that the log gives for a timed group;
// no rates when it has none.
struct Timed {
  std::vector<long> rates;
  int kept = -1;
  size_t line = 0;  // the line's number in the log
};
Timed TimedGroup(const std::string& log, int group) {
  std::string prefix = "Drawing benchmark of group " + std::to_string(group) + " (operations per second): ";
  Timed timed;
  std::vector<std::string> lines = Lines(log);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(prefix, 0) != 0) continue;
    long a = 0, b = 0, c = 0;
    if (std::sscanf(lines[i].c_str() + prefix.size(), "%ld, %ld, %ld; mode %d kept", &a, &b, &c, &timed.kept) == 4) {
      timed.rates = {a, b, c};
      timed.line = i;
    }
  }
  return timed;
}

// The mode the rates make the winner: the first of the largest.
int FastestOf(const std::vector<long>& rates) {
  int best = 0;
  for (int mode = 1; mode < static_cast<int>(rates.size()); ++mode)
    if (rates[mode] > rates[best]) best = mode;
  return best;
}

// The 32-bit top-down BMP the peer's picture step writes, as 0xRRGGBB pixels.
quillon_test::Picture ReadPeerBmp(const std::string& path) {
  quillon_test::Picture picture;
  std::string bytes = ReadAll(path);
  if (bytes.size() < 54) return picture;
  auto le32 = [&bytes](size_t at) {
    return static_cast<int32_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8 |
                                static_cast<uint8_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24);
  };
  int64_t width = le32(18), height = -static_cast<int64_t>(le32(22)), offset = le32(10);
  if (width <= 0 || height <= 0 || offset < 54 || offset + width * height * 4 > static_cast<int64_t>(bytes.size()))
    return picture;
  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(height);
  for (int64_t i = 0; i < width * height; ++i)
    picture.pixels.push_back(static_cast<uint32_t>(le32(static_cast<size_t>(offset + i * 4))) & 0xFFFFFF);
  return picture;
}

int CountOf(const quillon_test::Picture& picture, uint32_t colour) {
  return static_cast<int>(std::count(picture.pixels.begin(), picture.pixels.end(), colour));
}

// Optimize times the three modes of the chosen group and keeps the fastest (the first of equal ones); Wide
// lines times the wide polylines and segments first; OK saves the timed groups' modes alone. Optimize All
// charts each group's three rates as it goes, and closed early keeps the winners found so far.
TEST_F(QuillonPanel, OptimizeKeepsTheFastestModeOfAGroupAndOptimizeAllChartsTheRates) {
  // Custom, so that the groups' modes are saved; the groups timed here start at a value no mode has, so that
  // whichever mode wins is written.
  const int defaults[12] = {2, 1, 2, 2, 2, 1, 0, 0, 0, 2, 2, 2};
  std::string settings = "GraphicsMode=2\r\nResourceUsage=1\r\n";
  for (int i = 0; i < 12; ++i)
    settings += "DrawingOperation" + std::to_string(i) + "=" + (i == 3 || i == 9 || i == 11 ? "9" : std::to_string(defaults[i])) +
                "\r\n";
  StartServerWithSettings(settings);
  ASSERT_FALSE(HasFatalFailure());
  const std::string log = WindowsPath(Runtime() + "/XLOG.TXT");
  OpenPanel();
  std::string before = Ini();
  ShowPage(kPages[5], "Graphics");
  std::string dump = StepsWithin({"wait:Graphics", "set:122:Wide lines", "press:124",
                                  "logged:Drawing benchmark of group 3 :" + log, "wait:Graphics", "dump", "press:1",
                                  "gone:Graphics"},
                                 150000);
  Timed wide = TimedGroup(ReadAll(Runtime() + "/XLOG.TXT"), 3), segments = TimedGroup(ReadAll(Runtime() + "/XLOG.TXT"), 11);
  ASSERT_EQ(3u, wide.rates.size()) << dump;
  ASSERT_EQ(3u, segments.rates.size()) << dump;
  EXPECT_LT(segments.line, wide.line) << "the wide polylines and segments are timed first";
  int winner = FastestOf(wide.rates);
  EXPECT_EQ(winner, wide.kept);
  EXPECT_EQ(FastestOf(segments.rates), segments.kept);
  EXPECT_NE(std::string::npos, ControlLine(dump, 123).find(std::string("selected='") + kModeNames[winner] + "'")) << dump;
  std::vector<std::string> changed = ChangedKeys(before, IniAfterChange(before));
  std::sort(changed.begin(), changed.end());
  EXPECT_EQ((std::vector<std::string>{"DrawingOperation11=9->" + std::to_string(segments.kept),
                                      "DrawingOperation3=9->" + std::to_string(winner)}),
            changed);

  // Optimize All: the first group (Tiled areas) is charted, then Close ends the run.
  before = Ini();
  ShowPage(kPages[5], "Graphics");
  const std::string empty = workDir + "/optimization-before.bmp", charted = workDir + "/optimization.bmp";
  std::string out = StepsWithin({"wait:Graphics", "press:125", "wait:Server Optimization", "sleep:300",
                                 "picture:" + WindowsPath(empty), "logged:Drawing benchmark of group 9 :" + log,
                                 "sleep:300", "picture:" + WindowsPath(charted), "press:2"},
                                120000);
  // Close is taken once the group being timed is done.
  for (int tries = 0; tries < 4 && RunWindowsProgram(kPanelUser, {"gone:Server Optimization"}) != 0; ++tries) {
  }
  Steps({"wait:Graphics", "press:1", "gone:Graphics"});
  std::string timedLog = ReadAll(Runtime() + "/XLOG.TXT");
  Timed tiled = TimedGroup(timedLog, 9);
  ASSERT_EQ(3u, tiled.rates.size()) << out;
  EXPECT_EQ(FastestOf(tiled.rates), tiled.kept);
  // Closing lands after the group being timed: normally the first, on a slow machine the next one too.
  std::vector<std::string> expected = {"DrawingOperation9=9->" + std::to_string(tiled.kept)};
  Timed complex = TimedGroup(timedLog, 10);
  if (!complex.rates.empty() && complex.kept != defaults[10])
    expected.push_back("DrawingOperation10=" + std::to_string(defaults[10]) + "->" + std::to_string(complex.kept));
  changed = ChangedKeys(before, IniAfterChange(before));
  std::sort(changed.begin(), changed.end());
  EXPECT_EQ(expected, changed);

  // The chart: each mode's bar (red, green, blue) is as long, against the others, as its rate.
  quillon_test::Picture start = ReadPeerBmp(empty), shown = ReadPeerBmp(charted);
  ASSERT_FALSE(shown.Empty()) << out;
  std::string folder = Runtime() + "/../panel-pictures";
  std::filesystem::create_directories(folder);
  quillon_test::SavePicturePng(shown, folder + "/Server Optimization.png");
  const uint32_t barColours[3] = {0xFF0000, 0x00FF00, 0x0000FF};
  int bar[3];
  for (int mode = 0; mode < 3; ++mode) bar[mode] = CountOf(shown, barColours[mode]) - CountOf(start, barColours[mode]);
  int longest = tiled.kept;
  ASSERT_GT(bar[longest], 0) << "no bar for the fastest mode";
  for (int mode = 0; mode < 3; ++mode) {
    double share = static_cast<double>(bar[mode]) / bar[longest];
    double rate = static_cast<double>(tiled.rates[mode]) / tiled.rates[longest];
    EXPECT_NEAR(rate, share, 0.05) << "mode " << mode << " bars " << bar[0] << "," << bar[1] << "," << bar[2];
  }
}

// A restart-only change asks whether to restart now: No keeps this server serving as it was, with the new
// value saved for the next start; Yes ends it (its clients see their connection close) and the server that
// starts again takes the new value.
TEST_F(QuillonPanel, ARestartOnlyChangeRestartsOnYesAndWaitsForTheNextStartOnNo) {
  StartServerWithSettings("BackingStore=0\r\n");
  ASSERT_FALSE(HasFatalFailure());
  auto client = quillon_test::Connect(server.Address());
  ASSERT_FALSE(xcb_connection_has_error(client.get()));
  EXPECT_EQ(XCB_BACKING_STORE_NOT_USEFUL, quillon_test::FirstScreen(client.get())->backing_stores);
  OpenPanel();
  std::string before = Ini();
  std::string out = Steps({std::string("wait:") + kPanelTitle, "press:272", "wait:Server", "set:145:When mapped",
                           "press:1", "answer:7", "gone:Server"});
  EXPECT_NE(std::string::npos, out.find(std::string("box=") + kRestartQuestion)) << out;
  EXPECT_EQ(std::vector<std::string>{"BackingStore=0->2"}, ChangedKeys(before, IniAfterChange(before)));
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_TRUE(quillon_test::RoundTrip(client.get())) << "No: the server goes on";
  auto later = quillon_test::Connect(server.Address());
  ASSERT_FALSE(xcb_connection_has_error(later.get()));
  EXPECT_EQ(XCB_BACKING_STORE_NOT_USEFUL, quillon_test::FirstScreen(later.get())->backing_stores);
  EXPECT_EQ(-1, quillon_test::FindRestartedServer(server.display()));

  before = Ini();
  out = Steps({std::string("wait:") + kPanelTitle, "press:272", "wait:Server", "dump", "set:145:Available", "press:1",
               "answer:6"});
  EXPECT_NE(std::string::npos, ControlLine(out, 145).find("selected='When mapped'")) << out;
  EXPECT_EQ(std::vector<std::string>{"BackingStore=2->1"}, ChangedKeys(before, IniAfterChange(before)));
  for (int waited = 0; waited < 60000 && !quillon_test::HasEnded(server.pid()); waited += 100)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(quillon_test::HasEnded(server.pid())) << "Yes: the server did not end for the restart";
  EXPECT_FALSE(quillon_test::RoundTrip(client.get())) << "the old connection is closed";
  restarted_ = quillon_test::WaitForRestartedServer(server.display(), 60000);
  ASSERT_GT(restarted_, 0) << "no server started again on display " << server.display();
  ASSERT_TRUE(quillon_test::WaitForTcpPort(6000 + server.display(), 60000)) << "the restarted server does not listen";
  auto renewed = quillon_test::Connect(server.Address());
  ASSERT_FALSE(xcb_connection_has_error(renewed.get()));
  EXPECT_EQ(XCB_BACKING_STORE_ALWAYS, quillon_test::FirstScreen(renewed.get())->backing_stores);
}

}  // namespace

namespace {

constexpr const char* kPanelFont = "-quillon-paneltest-medium-r-normal--13-120-75-75-c-60-iso8859-1";
constexpr const char* kSecondFont = "-quillon-paneltest-bold-r-normal--13-120-75-75-c-60-iso8859-1";

// The items of a list or combo box line of a dump.
std::string Items(const std::string& dump, int id) {
  std::string line = ControlLine(dump, id);
  size_t at = line.find("items='");
  return at == std::string::npos ? "(no items) " + line : line.substr(at + 7, line.rfind('\'') - at - 7);
}

class QuillonPanelFonts : public QuillonPanel {
 protected:
  void SetUp() override {
    QuillonPanel::SetUp();
    if (HasFatalFailure()) return;
    misc_ = WindowsPath(Runtime() + "/fonts/misc");
    extra_ = MakeFontDirectory("extra");
  }
  // A font directory of its own with one font of that name.
  std::string MakeFontDirectory(const std::string& name, const std::string& font = kPanelFont) {
    std::string dir = workDir + "/" + name;
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(Runtime() + "/fonts/misc/6x13.pcf", dir + "/qpanel.pcf",
                               std::filesystem::copy_options::overwrite_existing);
    std::ofstream(dir + "/fonts.dir", std::ios::binary) << "1\nqpanel.pcf " << font << "\n";
    return WindowsPath(dir);
  }
  std::string misc_, extra_;
};

// Each element kind is added and configured through its own dialog; Set Path changes the running server's
// path with the page still open, and OK saves the list (each element followed by a comma) and the Windows
// fonts' classes, which the running server takes at once.
TEST_F(QuillonPanelFonts, TheFontsPageEditsThePathThroughItsElementDialogs) {
  StartServerWithSettings("FontPath=" + misc_ + ";" + extra_ + ",,Microsoft Windows Fonts\r\nFontsOptions=4\r\n");
  ASSERT_FALSE(HasFatalFailure());
  auto keeper = quillon_test::Connect(server.Address());  // no new generation between the clients
  ASSERT_NE("", ListedFonts(server, "-microsoft windows-*")) << "Wine's TrueType faces are listed";
  std::string before = Ini();
  OpenPanel();
  std::string dump = ShowPage(kPages[1], "Fonts");
  EXPECT_EQ(misc_ + "|" + extra_ + "|Microsoft Windows Fonts", Items(dump, 50)) << dump;
  EXPECT_NE(std::string::npos, ControlLine(dump, 57).find("disabled")) << dump;

  // A font server: OK only with a host; configuring it again gives the same text and changes nothing.
  dump = Steps({"wait:Fonts", "press:54", "wait:New Font Path Object", "set:60:Font server fonts", "press:1",
                "wait:Font Server", "sleep:300", "rect", "dump"});
  TakePicture(dump, "Font Server");
  EXPECT_NE(std::string::npos, ControlLine(dump, 1).find("disabled")) << dump;
  EXPECT_NE(std::string::npos, ControlLine(dump, 81).find("selected='tcp'")) << dump;
  EXPECT_NE(std::string::npos, ControlLine(dump, 82).find("text='7000'")) << dump;
  dump = Steps({"wait:Font Server", "set:80:127.0.0.1", "set:83:misc", "dump", "press:1", "gone:Font Server",
                "wait:Fonts", "sleep:200", "dump"});
  EXPECT_EQ(std::string::npos, ControlLine(dump, 1).find("disabled")) << dump;
  const std::string fontServer = "tcp/127.0.0.1:7000/misc";
  EXPECT_EQ(fontServer + "|" + misc_ + "|" + extra_ + "|Microsoft Windows Fonts", Items(dump, 50)) << dump;
  dump = Steps({"wait:Fonts", "press:56", "wait:Font Server", "sleep:200", "dump", "press:1", "gone:Font Server",
                "wait:Fonts", "sleep:200", "dump"});
  EXPECT_NE(std::string::npos, ControlLine(dump, 80).find("text='127.0.0.1'")) << dump;
  EXPECT_NE(std::string::npos, ControlLine(dump, 83).find("text='misc'")) << dump;
  EXPECT_NE(std::string::npos, Items(dump, 50).find(fontServer + "|" + misc_)) << dump;
  // Delete selects the entry before, or the first.
  dump = Steps({"wait:Fonts", "press:55", "sleep:200", "dump"});
  EXPECT_NE(std::string::npos, ControlLine(dump, 50).find("selected='" + misc_ + "'")) << dump;

  // A font directory is chosen by its index file and named in upper case; one already listed is not added.
  std::string extra2 = MakeFontDirectory("extra2", kSecondFont);
  auto addDirectory = [this](const std::string& dir) {
    return Steps({"wait:Fonts", "press:54", "wait:New Font Path Object", "set:60:Directory of fonts", "press:1",
                  "wait:Choose Font Directory", "set:1148:" + dir + "\\fonts.dir", "press:1",
                  "gone:Choose Font Directory", "wait:Fonts", "sleep:200", "dump"});
  };
  std::string upper = extra2;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  dump = addDirectory(extra2);
  EXPECT_EQ(upper + "|" + misc_ + "|" + extra_ + "|Microsoft Windows Fonts", Items(dump, 50)) << dump;
  dump = addDirectory(extra_);
  EXPECT_EQ(upper + "|" + misc_ + "|" + extra_ + "|Microsoft Windows Fonts", Items(dump, 50)) << dump;

  // The Windows fonts' classes: the size and kind boxes follow the three class boxes.
  dump = Steps({"wait:Fonts", "set:50:Microsoft Windows Fonts", "press:56", "wait:Windows Fonts", "sleep:300", "rect",
                "dump"});
  TakePicture(dump, "Windows Fonts");
  EXPECT_NE(std::string::npos, ControlLine(dump, 91).find("checked")) << dump;
  dump = Steps({"wait:Windows Fonts", "set:91:0", "dump"});
  EXPECT_NE(std::string::npos, ControlLine(dump, 97).find("disabled")) << dump;
  EXPECT_NE(std::string::npos, ControlLine(dump, 93).find("disabled")) << dump;
  dump = Steps({"wait:Windows Fonts", "set:90:1", "dump", "press:1", "gone:Windows Fonts", "wait:Fonts", "sleep:200",
                "press:57", "sleep:200", "dump"});
  EXPECT_EQ(std::string::npos, ControlLine(dump, 97).find("disabled")) << dump;
  EXPECT_EQ(upper + "|" + misc_ + "|Microsoft Windows Fonts|" + extra_, Items(dump, 50)) << dump;

  // Set Path: the running server's path now, the page still open.
  Steps({"wait:Fonts", "press:770", "sleep:500", "wait:Fonts"});
  EXPECT_EQ(upper + "," + misc_ + ",Microsoft Windows Fonts," + extra_, ShownFontPath(server));
  EXPECT_EQ(std::string(kSecondFont) + "\n" + kPanelFont + "\n", ListedFonts(server, "-quillon-paneltest-*"));
  EXPECT_EQ(before, Ini()) << "Set Path saves nothing";

  Steps({"wait:Fonts", "press:1", "gone:Fonts"});
  std::vector<std::string> changed = ChangedKeys(before, IniAfterChange(before));
  std::sort(changed.begin(), changed.end());
  // The Windows fonts' classes and sizes are saved together.
  EXPECT_EQ((std::vector<std::string>{"FontPath=" + misc_ + ";" + extra_ + ",,Microsoft Windows Fonts->" + upper + "," +
                                          misc_ + ",Microsoft Windows Fonts," + extra_ + ",",
                                      "FontsOptions=4->2", "MaxFontSize=->48", "MinFontSize=->6"}),
            changed);
  EXPECT_EQ("", ListedFonts(server, "-microsoft windows-*")) << "Wine has no raster faces";
  EXPECT_EQ(upper + "," + misc_ + ",Microsoft Windows Fonts," + extra_, ShownFontPath(server));

  // Windows fonts of no class remove the element.
  before = Ini();
  dump = Steps({"wait:" + std::string(kPanelTitle), "press:273", "wait:Fonts", "set:50:Microsoft Windows Fonts",
                "press:56", "wait:Windows Fonts", "set:90:0", "set:91:0", "set:92:0", "press:1", "gone:Windows Fonts",
                "wait:Fonts", "sleep:200", "dump", "press:2", "gone:Fonts"});
  EXPECT_EQ(upper + "|" + misc_ + "|" + extra_, Items(dump, 50)) << dump;
  EXPECT_EQ(before, Ini());
}

// The last client leaving while a page is open does not stop the server serving: a client that comes
// meanwhile is served in the same generation, and the new generation (with the configured font path)
// starts once the page has closed with no client left.
TEST_F(QuillonPanelFonts, APageOpenWhenTheLastClientLeavesKeepsServingAndTheResetFollowsItsClose) {
  StartServer();
  ASSERT_FALSE(HasFatalFailure());
  std::string configured = IniValues(Ini())["FontPath"];
  configured.erase(configured.find_last_not_of("\r") + 1);
  auto keeper = quillon_test::Connect(server.Address());
  ClientRun add = server.RunClient({"xset", "fp+", extra_});
  ASSERT_EQ(0, add.exitCode) << add.Describe();
  OpenPanel();
  Steps({std::string("wait:") + kPanelTitle, "press:272", "wait:Server"});
  keeper.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(configured + "," + extra_, ShownFontPath(server)) << "served in the same generation";
  Steps({"wait:Server", "press:2", "gone:Server"});
  std::string shown;
  for (int tries = 0; tries < 20 && shown != configured; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    shown = ShownFontPath(server);
  }
  EXPECT_EQ(configured, shown) << "a new generation after the page closed";
}

// The three access modes are switched on the Security page and configured in their dialogs: the host list
// is edited (a host that does not resolve is refused by name) and written to the hosts file in list order,
// the authorization file must exist, and the XDMCP dialog follows its mode.
TEST_F(QuillonPanel, TheSecurityPageSwitchesModesAndItsDialogsEditHostsAuthorizationAndXdmcp) {
  std::string hosts = workDir + "/hosts", authority = workDir + "/authority";
  std::ofstream(hosts, std::ios::binary) << "localhost\n";
  std::ofstream(authority, std::ios::binary) << "";
  StartServerWithSettings("Hosts=" + WindowsPath(hosts) + "\r\n");
  ASSERT_FALSE(HasFatalFailure());
  auto keeper = quillon_test::Connect(server.Address());
  OpenPanel();
  std::string before = Ini();
  std::string dump = ShowPage(kPages[2], "Security");
  EXPECT_EQ("Host Access Control\t(Disabled)|Local Authorization File\t(Disabled)|Xdmcp\t(Disabled)", Items(dump, 181))
      << dump;
  EXPECT_NE(std::string::npos, ControlLine(dump, 183).find("disabled")) << dump;
  dump = Steps({"wait:Security", "press:184", "sleep:200", "dump"});
  EXPECT_NE(std::string::npos, ControlLine(dump, 181).find("selected='Host Access Control\t(Enabled)'")) << dump;
  EXPECT_NE(std::string::npos, ControlLine(dump, 184).find("text='&Disable'")) << dump;
  EXPECT_EQ(std::string::npos, ControlLine(dump, 183).find("disabled")) << dump;

  // Host based: opened short, grown by Add >>.
  dump = Steps({"wait:Security", "press:183", "wait:Host Based Security", "sleep:300", "rect", "dump"});
  TakePicture(dump, "Host Based Security");
  EXPECT_EQ("localhost", Items(dump, 190)) << dump;
  EXPECT_NE(std::string::npos, ControlLine(dump, 194).find("disabled")) << dump;
  // A label longer than names may have: refused before any query leaves the machine.
  const std::string unresolvable = std::string(64, 'x') + ".invalid";
  dump = Steps({"wait:Host Based Security", "press:191", "sleep:300", "rect", "set:194:runsc", "press:195", "sleep:200",
                "set:194:" + unresolvable, "press:195", "answer:1", "sleep:200", "dump"});
  TakePicture(dump, "Host Based Security grown");
  EXPECT_NE(std::string::npos, dump.find("box=Cannot add host " + unresolvable + ".")) << dump;
  EXPECT_EQ("localhost|runsc", Items(dump, 190)) << dump;
  EXPECT_NE(std::string::npos, ControlLine(dump, 191).find("disabled")) << dump;
  Steps({"wait:Host Based Security", "press:1", "gone:Host Based Security"});
  EXPECT_EQ("localhost\r\nrunsc\r\n", ReadAll(hosts)) << "a Windows text file";

  // User based: OK needs a name, and a file that exists.
  dump = Steps({"wait:Security", "key:181:40", "sleep:200", "press:184", "sleep:200", "press:183",
                "wait:User Based Security", "sleep:300", "rect", "set:216:", "dump"});
  TakePicture(dump, "User Based Security");
  EXPECT_NE(std::string::npos, ControlLine(dump, 1).find("disabled")) << dump;
  dump = Steps({"wait:User Based Security", "set:216:Z:\\no\\such\\authority", "press:1", "answer:1", "sleep:300",
                "wait:User Based Security", "set:216:" + WindowsPath(authority), "press:1", "gone:User Based Security"});
  EXPECT_NE(std::string::npos, dump.find("box=Specified Authorization file not found.")) << dump;

  // XDMCP: Broadcast needs no host; Direct allows one session only; Indirect brings Select First Manager back
  // checked.
  dump = Steps({"wait:Security", "key:181:40", "sleep:200", "press:184", "sleep:200", "press:183",
                "wait:XDMCP Based Security", "sleep:300", "rect", "set:200:Direct", "set:202:", "sleep:200", "dump"});
  TakePicture(dump, "XDMCP Based Security");
  EXPECT_NE(std::string::npos, ControlLine(dump, 208).find("disabled")) << dump;
  EXPECT_NE(std::string::npos, ControlLine(dump, 1).find("disabled")) << dump;
  dump = Steps({"wait:XDMCP Based Security", "set:200:Broadcast", "sleep:200", "dump"});
  EXPECT_NE(std::string::npos, ControlLine(dump, 202).find("text='' disabled")) << dump;
  EXPECT_EQ(std::string::npos, ControlLine(dump, 1).find("disabled")) << dump;
  dump = Steps({"wait:XDMCP Based Security", "set:208:0", "set:200:Direct", "set:200:Indirect", "set:202:127.0.0.1",
                "press:206", "sleep:200", "dump"});
  EXPECT_NE(std::string::npos, ControlLine(dump, 208).find("checked")) << dump;
  EXPECT_EQ(std::string::npos, ControlLine(dump, 208).find("disabled")) << dump;
  std::string id = ControlLine(dump, 204);
  size_t at = id.find("text='Tarnwell-6170-");
  ASSERT_NE(std::string::npos, at) << dump;
  std::string digits = id.substr(at + 20, 6);
  EXPECT_TRUE(digits.size() == 6 && digits[5] == '\'' &&
              digits.find_first_not_of("0123456789") == 5) << id;
  Steps({"wait:XDMCP Based Security", "press:1", "gone:XDMCP Based Security"});

  std::string answered = Steps({"wait:Security", "press:1", "answer:7"});
  EXPECT_NE(std::string::npos, answered.find(std::string("box=") + kRestartQuestion)) << answered;
  std::vector<std::string> changed = ChangedKeys(before, IniAfterChange(before));
  std::sort(changed.begin(), changed.end());
  // The display id and key are saved together.
  EXPECT_EQ((std::vector<std::string>{"Authorization=->" + WindowsPath(authority), "DisplayHost=->127.0.0.1",
                                      "SecurityMode=->7", "XdmcpDisplayId=->" + id.substr(at + 6, 19), "XdmcpKey=->",
                                      "XdmcpMode=->2"}),
            changed);
}

// The About box of the system menu, the same as the panel's: the logo and, while the server runs, its free
// memory, resources and client slots.
TEST_F(QuillonPanel, AboutShowsTheLogoAndTheServersFigures) {
  StartServer();
  ASSERT_FALSE(HasFatalFailure());
  auto keeper = quillon_test::Connect(server.Address());
  std::string dump = Steps({"menu:4112", "wait:About Quillon", "sleep:300", "rect", "dump"});
  TakePicture(dump, "About Quillon");
  auto number = [&dump](int id) {
    std::string line = ControlLine(dump, id);
    size_t at = line.find("text='");
    return at == std::string::npos ? -1L : std::strtol(line.c_str() + at + 6, nullptr, 10);
  };
  EXPECT_GT(number(13), 0) << dump;
  EXPECT_GE(number(14), number(13)) << dump;
  EXPECT_GE(number(15), 0) << dump;
  EXPECT_LE(number(15), 100) << dump;
  EXPECT_GT(number(16), 0) << dump;
  EXPECT_LT(number(16), number(17)) << "the keeper holds a slot\n" << dump;
  EXPECT_NE(std::string::npos, ControlLine(dump, 12).find("hidden")) << "system memory: 16-bit only\n" << dump;
  Steps({"wait:About Quillon", "press:1", "gone:About Quillon"});
  OpenPanel();
  std::string fromPanel = Steps({std::string("wait:") + kPanelTitle, "press:299", "wait:About Quillon", "dump",
                                 "press:1", "gone:About Quillon"});
  EXPECT_NE(std::string::npos, ControlLine(fromPanel, 13).find("text='")) << fromPanel;
}

}  // namespace
