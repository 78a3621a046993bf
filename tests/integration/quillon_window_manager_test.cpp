// The built-in window manager of multiple-window mode against stock X clients: each top-level window in its
// own Windows frame on Wine's display, found by its title; geometry, stacking, iconifying and closing from
// both sides; a second window manager refused.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

#include "quillon_pictures.h"

namespace {

using quillon_test::ChildProcess;
using quillon_test::Lines;
using quillon_test::ReadAll;
using quillon_test::Trim;

constexpr const char* kWindowsUser = "tests/peers/windows_user.exe";

struct Frame {
  int x = 0, y = 0, width = 0, height = 0;
  bool iconic = false;
  bool foreground = false;
};

// What xwininfo reports of a window of the server.
struct XGeometry {
  int x = 0, y = 0, width = 0, height = 0;
  std::string state;  // "IsViewable", "IsUnMapped", ...
  bool ok = false;
};

class QuillonWindowManager : public quillon_test::ServerTest {
 protected:
  void StartMultipleWindows(const std::string& extra = "") {
    StartServerWithSettings("DisplayMode=1\r\n" + extra);
  }

  // A client left running in the background (stopped at the end of the test).
  ChildProcess* Launch(const std::vector<std::string>& argv) {
    clients_.push_back(std::make_unique<ChildProcess>());
    std::string problem, log = workDir + "/bg" + std::to_string(clients_.size()) + ".out";
    std::vector<std::string> env = {"DISPLAY=" + server.Address(), "XAUTHORITY=" + workDir + "/none"};
    if (!clients_.back()->Start(argv, env, workDir, log, &problem)) ADD_FAILURE() << problem;
    return clients_.back().get();
  }
  void TearDown() override {
    ours_.reset();
    clients_.clear();
    ServerTest::TearDown();
  }

  std::map<std::string, Frame> Frames() {
    std::string out;
    std::map<std::string, Frame> frames;
    if (RunWindowsProgram(kWindowsUser, {"frames"}, &out) != 0) return frames;
    for (const std::string& line : Lines(out)) {
      size_t bar = line.find('|');
      if (bar == std::string::npos) continue;
      Frame f;
      int iconic = 0, foreground = 0;
      if (std::sscanf(line.c_str() + bar + 1, "%d,%d,%d,%d|%d|%d", &f.x, &f.y, &f.width, &f.height, &iconic,
                      &foreground) != 6)
        continue;
      f.iconic = iconic != 0;
      f.foreground = foreground != 0;
      std::string title = line.substr(0, bar);
      // Untitled frames (override-redirect popups) are told apart by their place.
      if (title.empty()) title = "@" + std::to_string(f.x) + "," + std::to_string(f.y);
      frames[title] = f;
    }
    return frames;
  }

  // Waits until the frame with the title exists and satisfies the test (5 s at most).
  template <typename Test>
  bool WaitFrame(const std::string& title, Test test, Frame* found = nullptr) {
    for (int i = 0; i < 25; ++i) {
      auto frames = Frames();
      auto at = frames.find(title);
      if (at != frames.end() && test(at->second)) {
        if (found) *found = at->second;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }
  bool WaitFrame(const std::string& title, Frame* found = nullptr) {
    return WaitFrame(title, [](const Frame&) { return true; }, found);
  }
  bool WaitNoFrame(const std::string& title) {
    for (int i = 0; i < 25; ++i) {
      if (!Frames().count(title)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }

  int ActOn(const std::string& title, const std::vector<std::string>& action) {
    std::vector<std::string> args = {"frame", title};
    args.insert(args.end(), action.begin(), action.end());
    return RunWindowsProgram(kWindowsUser, args);
  }

  XGeometry XWindow(const std::string& name) {
    XGeometry g;
    quillon_test::ClientRun run = server.RunClient({"xwininfo", "-name", name});
    for (const std::string& line : Lines(run.out)) {
      std::string t = Trim(line);
      auto value = [&](const char* key) { return std::atoi(t.c_str() + std::strlen(key)); };
      if (t.rfind("Absolute upper-left X:", 0) == 0) g.x = value("Absolute upper-left X:");
      if (t.rfind("Absolute upper-left Y:", 0) == 0) g.y = value("Absolute upper-left Y:");
      if (t.rfind("Width:", 0) == 0) g.width = value("Width:");
      if (t.rfind("Height:", 0) == 0) g.height = value("Height:");
      if (t.rfind("Map State:", 0) == 0) g.state = Trim(t.substr(10));
    }
    g.ok = run.exitCode == 0 && g.width > 0;
    return g;
  }

  // The WM_STATE of a window as xprop prints it ("Normal", "Iconic", "Withdrawn" or "").
  std::string WmState(const std::string& name) {
    quillon_test::ClientRun run = server.RunClient({"xprop", "-name", name, "WM_STATE"});
    for (const std::string& line : Lines(run.out)) {
      std::string t = Trim(line);
      if (t.rfind("window state:", 0) == 0) return Trim(t.substr(13));
    }
    return "";
  }

  // A top-level window of the server by its WM_NAME, through a connection of the test's own.
  xcb_window_t XWindowId(const std::string& name) {
    xcb_connection_t* c = Ours();
    xcb_window_t root = quillon_test::FirstScreen(c)->root;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree) return 0;
    xcb_window_t found = 0;
    xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
      xcb_get_property_reply_t* p = xcb_get_property_reply(
          c, xcb_get_property(c, 0, children[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
      if (p && std::string(static_cast<char*>(xcb_get_property_value(p)), xcb_get_property_value_length(p)) == name)
        found = children[i];
      free(p);
    }
    free(tree);
    return found;
  }
  // ConfigureWindow from the test's connection, as a client's own request.
  void Configure(xcb_window_t window, uint16_t mask, const std::vector<uint32_t>& values) {
    xcb_connection_t* c = Ours();
    xcb_configure_window(c, window, mask, values.data());
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
  void AskIconic(xcb_window_t window) { AskIconic(Ours(), window); }
  void AskIconic(xcb_connection_t* c, xcb_window_t window) {
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 15, "WM_CHANGE_STATE"), nullptr);
    xcb_client_message_event_t event = {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom ? atom->atom : 0;
    event.data.data32[0] = 3;  // IconicState
    free(atom);
    xcb_send_event(c, 0, quillon_test::FirstScreen(c)->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }

  xcb_atom_t Intern(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t atom = reply ? reply->atom : 0;
    free(reply);
    return atom;
  }
  // A top-level window of a connection with a title (override-redirect ones get none), not mapped yet.
  xcb_window_t NewWindow(xcb_connection_t* c, const std::string& title, int x, int y, int width, int height,
                         bool overrideRedirect = false, xcb_window_t transientFor = 0) {
    const xcb_screen_t* screen = quillon_test::FirstScreen(c);
    xcb_window_t window = xcb_generate_id(c);
    uint32_t values[3] = {screen->white_pixel, overrideRedirect ? 1u : 0u,
                          XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_FOCUS_CHANGE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, static_cast<int16_t>(x), static_cast<int16_t>(y),
                      static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    if (!title.empty())
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                          static_cast<uint32_t>(title.size()), title.data());
    if (transientFor)
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1,
                          &transientFor);
    return window;
  }
  void MapAndSync(xcb_connection_t* c, xcb_window_t window) {
    xcb_map_window(c, window);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
  xcb_window_t MapWindow(xcb_connection_t* c, const std::string& title, int x, int y, int width, int height,
                         bool overrideRedirect = false, xcb_window_t transientFor = 0) {
    xcb_window_t window = NewWindow(c, title, x, y, width, height, overrideRedirect, transientFor);
    MapAndSync(c, window);
    return window;
  }
  xcb_connection_t* Ours() {
    if (!ours_) ours_ = std::make_unique<quillon_test::Connection>(quillon_test::Connect(server.Address()));
    return ours_->get();
  }

  static void Sync(xcb_connection_t* c) { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

  // Waits until the test holds (5 s at most).
  template <typename Test>
  static bool Eventually(Test test) {
    for (int i = 0; i < 25; ++i) {
      if (test()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }

  xcb_window_t InputFocus(xcb_connection_t* c) {
    xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    xcb_window_t w = reply ? reply->focus : 0;
    free(reply);
    return w;
  }

  // The colormap the server has installed (it installs one at a time), or 0.
  xcb_colormap_t InstalledColormap(xcb_connection_t* c) {
    xcb_list_installed_colormaps_reply_t* reply = xcb_list_installed_colormaps_reply(
        c, xcb_list_installed_colormaps(c, quillon_test::FirstScreen(c)->root), nullptr);
    xcb_colormap_t found = reply && xcb_list_installed_colormaps_cmaps_length(reply) > 0
                               ? xcb_list_installed_colormaps_cmaps(reply)[0]
                               : 0;
    free(reply);
    return found;
  }

  xcb_colormap_t NewColormap(xcb_connection_t* c) {
    const xcb_screen_t* screen = quillon_test::FirstScreen(c);
    xcb_colormap_t colormap = xcb_generate_id(c);
    xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap, screen->root, screen->root_visual);
    return colormap;
  }

  // The window takes a colormap, and gets a mapped child (at x, 20, size by size) with another one.
  void GiveColormaps(xcb_connection_t* c, xcb_window_t top, xcb_colormap_t own, xcb_window_t* child,
                     xcb_colormap_t childs, int x, int size) {
    xcb_change_window_attributes(c, top, XCB_CW_COLORMAP, &own);
    *child = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, *child, top, static_cast<int16_t>(x), 20, static_cast<uint16_t>(size),
                      static_cast<uint16_t>(size), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_COLORMAP, &childs);
    xcb_map_window(c, *child);
  }

  // The frame's Windows style (0 when there is no such frame).
  unsigned long FrameStyle(const std::string& title) {
    std::string out;
    unsigned long style = 0;
    if (RunWindowsProgram(kWindowsUser, {"frame", title, "style"}, &out) != 0) return 0;
    std::sscanf(out.c_str(), "style=%lx", &style);
    return style;
  }

  // xdotool on Wine's display, where the frames are: the user's own mouse and keyboard.
  bool XdoTool(const std::vector<std::string>& args, std::string* out = nullptr) {
    ChildProcess tool;
    std::string problem, log = workDir + "/xdotool" + std::to_string(++xdotoolRuns_) + ".out";
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!tool.Start(argv, {"DISPLAY=:" + std::to_string(server.xvfbDisplay())}, workDir, log, &problem)) return false;
    int status = 0;
    bool ok = tool.WaitExit(10000, &status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (out) *out = ReadAll(log);
    return ok;
  }
  // The first line xdotool prints (a window id for a search), "" when it finds nothing.
  std::string XdoToolOut(const std::vector<std::string>& args) {
    std::string out;
    if (!XdoTool(args, &out)) return "";
    std::vector<std::string> lines = Lines(out);
    return lines.empty() ? "" : Trim(lines.front());
  }

  // Whether a ClientMessage of the type carrying the atom reached the connection (waits tries tenths of a
  // second at most).
  static bool ReceivedMessage(xcb_connection_t* c, xcb_atom_t type, xcb_atom_t data, int tries = 50) {
    for (int i = 0; i < tries; ++i) {
      bool found = false;
      while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
        found = found || ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE && message->type == type &&
                          message->data.data32[0] == data);
        free(event);
      }
      if (found) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  std::vector<std::unique_ptr<ChildProcess>> clients_;
  std::unique_ptr<quillon_test::Connection> ours_;
  int xdotoolRuns_ = 0;
};

TEST_F(QuillonWindowManager, EachTopLevelWindowGetsItsOwnFrameAtItsPlace) {
  StartMultipleWindows();
  Launch({"xlogo", "-geometry", "200x150+100+120", "-title", "QwmLogo"});
  Launch({"xclock", "-geometry", "160x160+400+120", "-title", "QwmClock"});
  Frame logo, clock;
  ASSERT_TRUE(WaitFrame("QwmLogo", &logo)) << "no frame for xlogo";
  ASSERT_TRUE(WaitFrame("QwmClock", &clock)) << "no frame for xclock";
  EXPECT_EQ(logo.width, 200);
  EXPECT_EQ(logo.height, 150);
  EXPECT_EQ(clock.width, 160);
  XGeometry x = XWindow("QwmLogo");
  ASSERT_TRUE(x.ok);
  // The X window fills the frame's client area, at the same place of the screen.
  EXPECT_EQ(x.x, logo.x);
  EXPECT_EQ(x.y, logo.y);
  EXPECT_EQ(x.width, logo.width);
  EXPECT_EQ(WmState("QwmLogo"), "Normal");
}

TEST_F(QuillonWindowManager, MovingAndSizingGoBothWays) {
  StartMultipleWindows();
  Launch({"xlogo", "-geometry", "200x150+100+120", "-title", "QwmMove"});
  ASSERT_TRUE(WaitFrame("QwmMove"));
  // The user moves and sizes the frame: the X window follows.
  ASSERT_EQ(ActOn("QwmMove", {"move", "300", "250"}), 0);
  Frame moved;
  ASSERT_TRUE(WaitFrame("QwmMove", [](const Frame& f) { return f.x > 300; }, &moved));
  XGeometry x = XWindow("QwmMove");
  EXPECT_EQ(x.x, moved.x);
  EXPECT_EQ(x.y, moved.y);
  ASSERT_EQ(ActOn("QwmMove", {"size", "260", "190"}), 0);
  ASSERT_TRUE(WaitFrame("QwmMove", [](const Frame& f) { return f.width == 260; }));
  x = XWindow("QwmMove");
  EXPECT_EQ(x.width, 260);
  EXPECT_EQ(x.height, 190);
  // The client moves and sizes its own window: the frame follows.
  xcb_window_t window = XWindowId("QwmMove");
  ASSERT_NE(window, 0u);
  Configure(window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
            {150, 160, 220, 170});
  Frame followed;
  EXPECT_TRUE(WaitFrame("QwmMove", [](const Frame& f) { return f.width == 220 && f.height == 170; }, &followed));
  x = XWindow("QwmMove");
  EXPECT_EQ(x.x, followed.x);
  EXPECT_EQ(x.y, followed.y);
}

TEST_F(QuillonWindowManager, IconifyAndRestoreTrackWmState) {
  StartMultipleWindows();
  Launch({"xlogo", "-geometry", "120x100+50+60", "-title", "QwmIcon", "-xrm", "*iconName: QwmIconName"});
  ASSERT_TRUE(WaitFrame("QwmIcon"));
  ASSERT_EQ(ActOn("QwmIcon", {"minimize"}), 0);
  // Minimised, the frame shows the icon name.
  EXPECT_TRUE(WaitFrame("QwmIconName", [](const Frame& f) { return f.iconic; }));
  EXPECT_EQ(WmState("QwmIcon"), "Iconic");
  EXPECT_EQ(XWindow("QwmIcon").state, "IsUnMapped");
  ASSERT_EQ(ActOn("QwmIconName", {"restore"}), 0);
  EXPECT_TRUE(WaitFrame("QwmIcon", [](const Frame& f) { return !f.iconic; }));
  EXPECT_EQ(WmState("QwmIcon"), "Normal");
  EXPECT_EQ(XWindow("QwmIcon").state, "IsViewable");
  // The client asks to be iconified (WM_CHANGE_STATE).
  xcb_window_t window = XWindowId("QwmIcon");
  ASSERT_NE(window, 0u);
  AskIconic(window);
  EXPECT_TRUE(WaitFrame("QwmIconName", [](const Frame& f) { return f.iconic; }));
}

TEST_F(QuillonWindowManager, ClosingAFrameFollowsTheClientsProtocols) {
  StartMultipleWindows("WindowManagementOptions=7130\r\n");  // the defaults without Close Warning
  // xterm asks for WM_DELETE_WINDOW and closes cleanly.
  ChildProcess* xterm = Launch({"xterm", "-geometry", "40x10+40+40", "-title", "QwmTerm"});
  ASSERT_TRUE(WaitFrame("QwmTerm"));
  ASSERT_EQ(ActOn("QwmTerm", {"close"}), 0);
  int status = 0;
  EXPECT_TRUE(xterm->WaitExit(10000, &status)) << "xterm did not close";
  EXPECT_TRUE(WaitNoFrame("QwmTerm"));
  // xeyes has neither protocol: its client is closed down at once, and the server keeps serving.
  Launch({"xeyes", "-geometry", "120x100+300+40", "-title", "QwmEyes"});
  ASSERT_TRUE(WaitFrame("QwmEyes"));
  ASSERT_EQ(ActOn("QwmEyes", {"close"}), 0);
  EXPECT_TRUE(WaitNoFrame("QwmEyes"));
  EXPECT_EQ(server.RunClient({"xdpyinfo"}).exitCode, 0);
}

TEST_F(QuillonWindowManager, StackingFollowsBothWays) {
  StartMultipleWindows();
  Launch({"xlogo", "-geometry", "200x150+100+100", "-title", "QwmLower"});
  ASSERT_TRUE(WaitFrame("QwmLower"));
  Launch({"xlogo", "-geometry", "200x150+150+150", "-title", "QwmUpper"});
  ASSERT_TRUE(WaitFrame("QwmUpper"));
  auto order = [&] {
    std::string out;
    RunWindowsProgram(kWindowsUser, {"frames"}, &out);
    std::vector<std::string> titles;
    for (const std::string& line : Lines(out)) titles.push_back(line.substr(0, line.find('|')));
    return titles;
  };
  auto above = [&](const std::string& a, const std::string& b) {
    std::vector<std::string> titles = order();
    auto ia = std::find(titles.begin(), titles.end(), a), ib = std::find(titles.begin(), titles.end(), b);
    return ia != titles.end() && ib != titles.end() && ia < ib;
  };
  EXPECT_TRUE(above("QwmUpper", "QwmLower"));
  // Raised in X: the lower one's frame comes on top.
  xcb_window_t lower = XWindowId("QwmLower");
  ASSERT_NE(lower, 0u);
  Configure(lower, XCB_CONFIG_WINDOW_STACK_MODE, {XCB_STACK_MODE_ABOVE});
  bool raised = false;
  for (int i = 0; i < 20 && !raised; ++i) {
    raised = above("QwmLower", "QwmUpper");
    if (!raised) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(raised);
  // Activated in Windows: the X stacking order follows (xwininfo -root -children lists the bottom first).
  ASSERT_EQ(ActOn("QwmUpper", {"activate"}), 0);
  bool followed = false;
  for (int i = 0; i < 25 && !followed; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::string tree = server.RunClient({"xwininfo", "-root", "-children"}).out;
    size_t lower = tree.find("\"QwmLower\""), upper = tree.find("\"QwmUpper\"");
    followed = lower != std::string::npos && upper != std::string::npos && lower < upper;
  }
  EXPECT_TRUE(followed);
}

TEST_F(QuillonWindowManager, FramesShowWhatXvfbDrawsOfTheSameClients) {
  StartMultipleWindows();
  quillon_test::Connection screen = quillon_test::Connect(":" + std::to_string(server.xvfbDisplay()));
  ASSERT_FALSE(xcb_connection_has_error(screen.get()));
  struct Case {
    std::vector<std::string> argv;
    std::string size;   // of -geometry
    int width, height;  // of the picture compared
    double tolerance;   // xclock's hands may be a pixel apart where lines meet the face; xterm's cursor is
                        // hollow without the focus
  };
  // The two servers have different font paths: the Xaw clients and xterm use "fixed" on both.
  const std::string text = "printf 'Quillon frames'; sleep 3600";
  const Case cases[] = {
      {{"xlogo"}, "120x120", 120, 120, 0.01},
      {{"xclock", "-norender", "-update", "3600"}, "120x120", 120, 120, 0.02},
      {{"xterm", "-fn", "fixed", "-e", "sh", "-c", text}, "30x6", 180, 78, 0.01},
      {{"xcalc", "-xrm", "*font: fixed"}, "220x300", 220, 300, 0.01},
      {{"xedit", "-xrm", "*font: fixed"}, "300x200", 300, 200, 0.01},
  };
  const int x = 240, y = 200;
  int number = 0;
  for (const Case& test : cases) {
    std::string name = "QwmPicture" + std::to_string(++number);
    SCOPED_TRACE(test.argv[0]);
    std::string geometry = test.size + "+" + std::to_string(x) + "+" + std::to_string(y);
    // Xvfb has no window manager: the reference window sits exactly at the requested place, without the
    // border that our frames take off.
    std::vector<std::string> argv = test.argv;
    // (Options go first: xterm's -e takes the rest of the line.)
    argv.insert(argv.begin() + 1, {"-bw", "0", "-geometry", geometry});
    ChildProcess reference;
    std::string problem;
    ASSERT_TRUE(reference.Start(argv, {"DISPLAY=:" + std::to_string(server.xvfbDisplay())}, workDir,
                                workDir + "/" + name + "-reference.out", &problem))
        << problem;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    quillon_test::Picture expected = quillon_test::ReadPicture(
        screen.get(), quillon_test::FirstScreen(screen.get())->root, x, y, test.width, test.height);
    reference.Stop();
    argv.insert(argv.begin() + 1, {"-title", name});
    ChildProcess* client = Launch(argv);
    Frame frame;
    ASSERT_TRUE(WaitFrame(name, &frame));
    EXPECT_EQ(frame.x, x);
    EXPECT_EQ(frame.y, y);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    quillon_test::Picture shown = quillon_test::ReadPicture(
        screen.get(), quillon_test::FirstScreen(screen.get())->root, frame.x, frame.y, test.width, test.height);
    client->Stop();
    quillon_test::SavePicture(expected, workDir + "/" + name + "-reference.ppm");
    quillon_test::SavePicture(shown, workDir + "/" + name + "-shown.ppm");
    EXPECT_GE(quillon_test::DistinctColours(shown), 2) << "nothing drawn";
    EXPECT_LE(quillon_test::DifferingFraction(expected, shown), test.tolerance);
    WaitNoFrame(name);
  }
}

TEST_F(QuillonWindowManager, XtermResizesInCharacterSteps) {
  StartMultipleWindows();
  Launch({"xterm", "-geometry", "40x10+60+60", "-title", "QwmSteps"});
  ASSERT_TRUE(WaitFrame("QwmSteps"));
  xcb_connection_t* c = Ours();
  xcb_window_t window = XWindowId("QwmSteps");
  ASSERT_NE(window, 0u);
  xcb_get_property_reply_t* hints = xcb_get_property_reply(
      c, xcb_get_property(c, 0, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, 18), nullptr);
  ASSERT_NE(hints, nullptr);
  ASSERT_GE(xcb_get_property_value_length(hints), 18 * 4);
  const uint32_t* words = static_cast<const uint32_t*>(xcb_get_property_value(hints));
  int incWidth = static_cast<int>(words[9]), baseWidth = static_cast<int>(words[15]);
  int incHeight = static_cast<int>(words[10]), baseHeight = static_cast<int>(words[16]);
  free(hints);
  ASSERT_GT(incWidth, 1);
  ASSERT_EQ(ActOn("QwmSteps", {"size", "333", "211"}), 0);
  Frame frame;
  // The frame comes back to the size the X window took: a whole number of character cells.
  EXPECT_TRUE(WaitFrame("QwmSteps", [&](const Frame& f) {
    return f.width != 333 && (f.width - baseWidth) % incWidth == 0 && (f.height - baseHeight) % incHeight == 0;
  }, &frame)) << frame.width << "x" << frame.height;
  XGeometry x = XWindow("QwmSteps");
  EXPECT_EQ(x.width, frame.width);
  EXPECT_EQ(x.height, frame.height);
}

TEST_F(QuillonWindowManager, FocusGoesBothWays) {
  StartMultipleWindows();
  xcb_connection_t* c = Ours();
  xcb_window_t first = MapWindow(c, "QwmFocusA", 60, 60, 150, 100);
  xcb_window_t second = MapWindow(c, "QwmFocusB", 300, 60, 150, 100);
  ASSERT_TRUE(WaitFrame("QwmFocusA"));
  ASSERT_TRUE(WaitFrame("QwmFocusB"));
  auto focus = [&] {
    xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    xcb_window_t w = reply ? reply->focus : 0;
    free(reply);
    return w;
  };
  // The user activates a frame: the X focus follows.
  ASSERT_EQ(ActOn("QwmFocusA", {"activate"}), 0);
  bool got = false;
  for (int i = 0; i < 25 && !got; ++i) {
    got = focus() == first;
    if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(got) << "X focus is 0x" << std::hex << focus();
  // A client sets the X focus: the other frame becomes the Windows focus.
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, second, XCB_CURRENT_TIME);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  EXPECT_TRUE(WaitFrame("QwmFocusB", [](const Frame& f) { return f.foreground; }));
}

TEST_F(QuillonWindowManager, TransientsFollowTheirOwnerAndPopupsSitAtTheirPlace) {
  StartMultipleWindows();
  xcb_connection_t* c = Ours();
  xcb_window_t owner = MapWindow(c, "QwmOwner", 80, 80, 200, 150);
  ASSERT_TRUE(WaitFrame("QwmOwner"));
  MapWindow(c, "QwmDialog", 120, 120, 120, 80, false, owner);
  ASSERT_TRUE(WaitFrame("QwmDialog"));
  xcb_window_t popupWindow = MapWindow(c, "", 400, 320, 80, 60, true);
  Frame popup;
  ASSERT_TRUE(WaitFrame("@400,320", &popup)) << "no popup frame at the override-redirect window's place";
  EXPECT_EQ(popup.width, 80);
  EXPECT_EQ(popup.height, 60);
  // Unmapped, the popup goes; mapped again, it comes back at its place.
  xcb_unmap_window(c, popupWindow);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  EXPECT_TRUE(WaitNoFrame("@400,320"));
  MapAndSync(c, popupWindow);
  EXPECT_TRUE(WaitFrame("@400,320"));
  // The owner minimised takes its dialog along; restored, brings it back.
  ASSERT_EQ(ActOn("QwmOwner", {"minimize"}), 0);
  EXPECT_TRUE(WaitNoFrame("QwmDialog"));
  ASSERT_EQ(ActOn("QwmOwner", {"restore"}), 0);
  EXPECT_TRUE(WaitFrame("QwmOwner", [](const Frame& f) { return !f.iconic; }));
  EXPECT_TRUE(WaitFrame("QwmDialog"));
}

// WM_COLORMAP_WINDOWS decides which colormap goes in when the frame has the focus; the frame menu's
// f.next_cmap and f.prev_cmap step through the list, and a new colormap of the current window goes in at once.
TEST_F(QuillonWindowManager, ColormapWindowsDecideTheInstalledColormap) {
  StartMultipleWindows();
  quillon_test::Connection client = quillon_test::Connect(server.Address());
  xcb_connection_t* c = client.get();
  xcb_colormap_t own = NewColormap(c), childs = NewColormap(c), later = NewColormap(c);
  xcb_window_t top = NewWindow(c, "QwmColormaps", 100, 100, 200, 150), child = 0;
  GiveColormaps(c, top, own, &child, childs, 20, 80);
  xcb_atom_t list = Intern(c, "WM_COLORMAP_WINDOWS");
  auto setList = [&](std::vector<xcb_window_t> windows) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, top, list, XCB_ATOM_WINDOW, 32,
                        static_cast<uint32_t>(windows.size()), windows.data());
    Sync(c);
  };
  setList({child, top});
  MapAndSync(c, top);
  ASSERT_TRUE(WaitFrame("QwmColormaps"));
  xcb_connection_t* q = Ours();
  auto installed = [&](xcb_colormap_t expected) { return Eventually([&] { return InstalledColormap(q) == expected; }); };
  // The window is listed itself: the list's first entry counts from the start.
  ASSERT_EQ(ActOn("QwmColormaps", {"activate"}), 0);
  EXPECT_TRUE(installed(childs)) << "installed 0x" << std::hex << InstalledColormap(q);
  const std::string next = "16396", previous = "16403";
  ASSERT_EQ(ActOn("QwmColormaps", {"command", next}), 0);
  EXPECT_TRUE(installed(own));
  ASSERT_EQ(ActOn("QwmColormaps", {"command", next}), 0);
  EXPECT_TRUE(installed(childs)) << "past the last entry comes the first again";
  ASSERT_EQ(ActOn("QwmColormaps", {"command", previous}), 0);
  EXPECT_TRUE(installed(own)) << "before the first entry comes the last";
  // The current window is no longer listed, nor is the window itself: its own colormap stands.
  setList({child});
  ASSERT_EQ(ActOn("QwmColormaps", {"command", next}), 0);
  EXPECT_TRUE(installed(childs));
  ASSERT_EQ(ActOn("QwmColormaps", {"command", next}), 0);
  EXPECT_TRUE(installed(own)) << "past the end of a list without the window: the window's own";
  // The current window takes another colormap: it goes in.
  xcb_change_window_attributes(c, top, XCB_CW_COLORMAP, &later);
  Sync(c);
  EXPECT_TRUE(installed(later)) << "installed 0x" << std::hex << InstalledColormap(q);
}

// With ColormapPolicy 1 the colormap follows the pointer among the listed windows of the focused frame.
TEST_F(QuillonWindowManager, TheColormapCanFollowThePointer) {
  StartMultipleWindows("ColormapPolicy=1\r\n");
  quillon_test::Connection client = quillon_test::Connect(server.Address());
  xcb_connection_t* c = client.get();
  xcb_colormap_t own = NewColormap(c), childs = NewColormap(c);
  xcb_window_t top = NewWindow(c, "QwmPointerMaps", 100, 100, 240, 160), child = 0;
  GiveColormaps(c, top, own, &child, childs, 120, 100);
  std::vector<xcb_window_t> windows = {top, child};
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, top, Intern(c, "WM_COLORMAP_WINDOWS"), XCB_ATOM_WINDOW, 32, 2,
                      windows.data());
  MapAndSync(c, top);
  Frame frame;
  ASSERT_TRUE(WaitFrame("QwmPointerMaps", &frame));
  ASSERT_EQ(ActOn("QwmPointerMaps", {"activate"}), 0);
  xcb_connection_t* q = Ours();
  auto installed = [&](xcb_colormap_t expected) { return Eventually([&] { return InstalledColormap(q) == expected; }); };
  EXPECT_TRUE(installed(own));
  ASSERT_TRUE(XdoTool({"mousemove", std::to_string(frame.x + 170), std::to_string(frame.y + 70)}));
  EXPECT_TRUE(installed(childs)) << "installed 0x" << std::hex << InstalledColormap(q);
  ASSERT_TRUE(XdoTool({"mousemove", std::to_string(frame.x + 40), std::to_string(frame.y + 70)}));
  EXPECT_TRUE(installed(own)) << "installed 0x" << std::hex << InstalledColormap(q);
}

// A drop site of a window that asks for it (flag 4) is copied onto its X icon window, covering the icon;
// a malformed site ends the reading.
TEST_F(QuillonWindowManager, DropSitesAreCopiedOntoTheIconWindow) {
  StartMultipleWindows();
  quillon_test::Connection client = quillon_test::Connect(server.Address());
  xcb_connection_t* c = client.get();
  const xcb_screen_t* screen = quillon_test::FirstScreen(c);
  xcb_window_t icon = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, icon, screen->root, 0, 0, 48, 40, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, 0, nullptr);
  xcb_window_t window = NewWindow(c, "QwmDropSites", 100, 100, 200, 120);
  const uint32_t hints[9] = {8, 0, 0, 0, icon, 0, 0, 0, 0};  // IconWindowHint
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
  xcb_atom_t interest = Intern(c, "_SUN_DRAGDROP_INTEREST");
  auto setSites = [&](const std::vector<uint32_t>& words) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, interest, interest, 32, static_cast<uint32_t>(words.size()),
                        words.data());
    Sync(c);
  };
  // Two sites: one for the window only (a rectangle list), one for the icon too (a window list).
  setSites({0, 2, window, 7, 1, 0, 1, 0, 0, 50, 50, window, 9, 5, 1, 1, window});
  MapAndSync(c, window);
  ASSERT_TRUE(WaitFrame("QwmDropSites"));
  xcb_connection_t* q = Ours();
  auto iconSites = [&] {
    std::vector<uint32_t> words;
    xcb_get_property_reply_t* p =
        xcb_get_property_reply(q, xcb_get_property(q, 0, icon, interest, interest, 0, 64), nullptr);
    if (p && p->format == 32) {
      auto* v = static_cast<const uint32_t*>(xcb_get_property_value(p));
      words.assign(v, v + xcb_get_property_value_length(p) / 4);
    }
    free(p);
    return words;
  };
  const std::vector<uint32_t> copied = {0, 1, window, 9, 9, 0, 1, 0, 0, 48, 40};
  EXPECT_TRUE(Eventually([&] { return iconSites() == copied; }));
  // A changed property is read again; a site with an unknown area type stops the reading before the next.
  xcb_delete_property(c, icon, interest);
  setSites({0, 2, window, 11, 4, 7, 0, window, 12, 4, 1, 1, window});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(iconSites().empty()) << "a site after a malformed one was copied";
  // A site count that runs past the data: the whole sites before the end still count.
  setSites({0, 3, window, 13, 4, 0, 0, window, 14, 4, 1, 5, window});
  EXPECT_TRUE(Eventually([&] { auto w = iconSites(); return w.size() == 11 && w[3] == 13 && w[4] == 8; }));
}

// Input modes of _MOTIF_WM_HINTS: a primary-modal dialog disables its owner's frame, a full-modal one every
// frame but its own (those mapped meanwhile included), until it is unmapped.
TEST_F(QuillonWindowManager, ModalWindowsDisableTheOtherFrames) {
  StartMultipleWindows();
  quillon_test::Connection client = quillon_test::Connect(server.Address());
  xcb_connection_t* c = client.get();
  xcb_atom_t hintsAtom = Intern(c, "_MOTIF_WM_HINTS");
  auto modal = [&](xcb_window_t window, uint32_t mode) {
    const uint32_t hints[5] = {4, 0, 0, mode, 0};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, hintsAtom, hintsAtom, 32, 5, hints);
  };
  const unsigned long kDisabled = 0x08000000ul;  // WS_DISABLED
  auto disabled = [&](const std::string& title) { return (FrameStyle(title) & kDisabled) != 0; };
  xcb_window_t owner = MapWindow(c, "QwmModalOwner", 60, 60, 200, 150);
  MapWindow(c, "QwmModalOther", 400, 60, 200, 150);
  ASSERT_TRUE(WaitFrame("QwmModalOwner"));
  ASSERT_TRUE(WaitFrame("QwmModalOther"));
  xcb_window_t primary = NewWindow(c, "QwmPrimaryModal", 100, 100, 120, 80, false, owner);
  modal(primary, 1);
  MapAndSync(c, primary);
  ASSERT_TRUE(WaitFrame("QwmPrimaryModal"));
  EXPECT_TRUE(Eventually([&] { return disabled("QwmModalOwner"); }));
  EXPECT_FALSE(disabled("QwmModalOther"));
  EXPECT_FALSE(disabled("QwmPrimaryModal"));
  xcb_unmap_window(c, primary);
  Sync(c);
  EXPECT_TRUE(Eventually([&] { return !disabled("QwmModalOwner"); }));
  xcb_window_t full = NewWindow(c, "QwmFullModal", 300, 300, 120, 80);
  modal(full, 2);
  MapAndSync(c, full);
  ASSERT_TRUE(WaitFrame("QwmFullModal"));
  EXPECT_TRUE(Eventually([&] { return disabled("QwmModalOwner") && disabled("QwmModalOther"); }));
  EXPECT_FALSE(disabled("QwmFullModal"));
  MapWindow(c, "QwmModalLate", 500, 400, 100, 80);
  ASSERT_TRUE(WaitFrame("QwmModalLate"));
  EXPECT_TRUE(Eventually([&] { return disabled("QwmModalLate"); })) << "a frame mapped under a full-modal window";
  xcb_unmap_window(c, full);
  Sync(c);
  EXPECT_TRUE(Eventually([&] {
    return !disabled("QwmModalOwner") && !disabled("QwmModalOther") && !disabled("QwmModalLate");
  }));
  EXPECT_EQ(XWindow("QwmFullModal").state, "IsUnMapped") << "the window manager mapped a withdrawn window again";
}

// A click on a frame gives the X focus the way the client asked: WM_TAKE_FOCUS is sent when listed, and a
// false input hint leaves the focus to the client.
TEST_F(QuillonWindowManager, AClickOnAFrameFocusesByTheClientsModel) {
  StartMultipleWindows();
  quillon_test::Connection client = quillon_test::Connect(server.Address());
  xcb_connection_t* c = client.get();
  xcb_atom_t protocols = Intern(c, "WM_PROTOCOLS"), takeFocus = Intern(c, "WM_TAKE_FOCUS");
  struct Case {
    const char* title;
    bool takeFocus;
    uint32_t input;  // the input hint of WM_HINTS
    bool focused;    // the X focus follows the click
  };
  const Case cases[] = {
      {"QwmClickTakeFocus", true, 1, true},
      {"QwmClickPlain", false, 1, true},
      {"QwmClickNoInput", true, 0, false},
  };
  int x = 40;
  std::vector<xcb_window_t> windows;
  for (const Case& test : cases) {
    xcb_window_t window = NewWindow(c, test.title, x, 100, 160, 120);
    x += 220;
    const uint32_t hints[9] = {1, test.input, 0, 0, 0, 0, 0, 0, 0};  // InputHint
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
    if (test.takeFocus)
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, protocols, XCB_ATOM_ATOM, 32, 1, &takeFocus);
    // USPosition: side by side, not cascaded over each other.
    const uint32_t normal[18] = {1, static_cast<uint32_t>(x - 220), 100};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                        normal);
    MapAndSync(c, window);
    windows.push_back(window);
  }
  for (size_t i = 0; i < windows.size(); ++i) {
    const Case& test = cases[i];
    SCOPED_TRACE(test.title);
    Frame frame;
    ASSERT_TRUE(WaitFrame(test.title, &frame));
    // Wine's X window of the frame, which holds its caption and border too.
    std::string id = XdoToolOut({"search", "--onlyvisible", "--name", std::string("^") + test.title + "$"});
    ASSERT_FALSE(id.empty()) << "no X window of the frame on Wine's display";
    while (ReceivedMessage(c, protocols, takeFocus, 2)) {
    }
    // The pointer comes to rest over the frame before the button goes down, as under a user's hand.
    ASSERT_TRUE(XdoTool({"mousemove", "--window", id, "80", "80"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(XdoTool({"click", "1"}));
    EXPECT_TRUE(WaitFrame(test.title, [](const Frame& f) { return f.foreground; })) << "the click did not activate";
    EXPECT_EQ(ReceivedMessage(c, protocols, takeFocus, test.takeFocus ? 50 : 10), test.takeFocus);
    if (test.focused) {
      EXPECT_TRUE(Eventually([&] { return InputFocus(c) == windows[i]; }));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      EXPECT_NE(InputFocus(c), windows[i]);
    }
  }
}

// Real clients' own popups: xterm's control-click menu (override-redirect) gets an untitled popup under the
// pointer that goes with the button; xedit's search dialog (a transient) gets a frame that follows xedit's.
TEST_F(QuillonWindowManager, MenusAndDialogsOfRealClients) {
  StartMultipleWindows();
  Launch({"xterm", "-fn", "fixed", "-geometry", "40x10+100+100", "-title", "QwmMenuTerm"});
  Frame term;
  ASSERT_TRUE(WaitFrame("QwmMenuTerm", &term));
  int px = term.x + 100, py = term.y + 60;
  auto popups = [&] {
    std::vector<Frame> found;
    for (const auto& frame : Frames())
      if (frame.first[0] == '@') found.push_back(frame.second);
    return found;
  };
  ASSERT_TRUE(XdoTool({"mousemove", std::to_string(px), std::to_string(py)}));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(XdoTool({"keydown", "ctrl", "mousedown", "1"}));
  std::vector<Frame> shown;
  EXPECT_TRUE(Eventually([&] { return !(shown = popups()).empty(); })) << "no popup for xterm's menu";
  if (!shown.empty()) {
    const Frame& menu = shown.front();
    EXPECT_TRUE(menu.x <= px && px < menu.x + menu.width && menu.y <= py && py < menu.y + menu.height)
        << "menu at " << menu.x << "," << menu.y << " " << menu.width << "x" << menu.height << ", pointer at " << px
        << "," << py;
  }
  ASSERT_TRUE(XdoTool({"mouseup", "1", "keyup", "ctrl"}));
  EXPECT_TRUE(Eventually([&] { return popups().empty(); })) << "the menu's popup stayed";

  Launch({"xedit", "-xrm", "*font: fixed", "-geometry", "300x200+500+100", "-title", "QwmEditor"});
  Frame editor;
  ASSERT_TRUE(WaitFrame("QwmEditor", &editor));
  // A click into the text, then control-S: the search dialog.
  ASSERT_TRUE(XdoTool({"mousemove", std::to_string(editor.x + 150), std::to_string(editor.y + 160)}));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(XdoTool({"click", "1"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(XdoTool({"key", "ctrl+s"}));
  // The dialog is the top-level window whose WM_TRANSIENT_FOR names xedit's.
  xcb_connection_t* q = Ours();
  xcb_window_t owner = XWindowId("QwmEditor");
  ASSERT_NE(owner, 0u);
  std::string dialog;
  EXPECT_TRUE(Eventually([&] {
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(q, xcb_query_tree(q, quillon_test::FirstScreen(q)->root), nullptr);
    if (!tree) return false;
    for (int i = 0; i < xcb_query_tree_children_length(tree) && dialog.empty(); ++i) {
      xcb_window_t w = xcb_query_tree_children(tree)[i];
      xcb_get_property_reply_t* t = xcb_get_property_reply(
          q, xcb_get_property(q, 0, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1), nullptr);
      bool transient = t && xcb_get_property_value_length(t) == 4 &&
                       *static_cast<xcb_window_t*>(xcb_get_property_value(t)) == owner;
      free(t);
      xcb_get_property_reply_t* n = transient ? xcb_get_property_reply(
          q, xcb_get_property(q, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr) : nullptr;
      if (n && xcb_get_property_value_length(n) > 0 && Frames().count(std::string(
              static_cast<char*>(xcb_get_property_value(n)), xcb_get_property_value_length(n))))
        dialog.assign(static_cast<char*>(xcb_get_property_value(n)), xcb_get_property_value_length(n));
      free(n);
    }
    free(tree);
    return !dialog.empty();
  })) << "no framed transient of xedit";
  if (dialog.empty()) return;
  ASSERT_EQ(ActOn("QwmEditor", {"minimize"}), 0);
  EXPECT_TRUE(WaitNoFrame(dialog)) << "the dialog stayed with its owner minimised";
  ASSERT_EQ(ActOn("QwmEditor", {"restore"}), 0);
  EXPECT_TRUE(WaitFrame(dialog)) << "the dialog did not come back with its owner";
}

TEST_F(QuillonWindowManager, AClientWithOnlySaveYourselfIsClosedDownAfterTheQuitTimeout) {
  StartMultipleWindows("QuitTimeout=2\r\nWindowManagementOptions=7130\r\n");
  quillon_test::Connection client = quillon_test::Connect(server.Address());
  xcb_connection_t* c = client.get();
  ASSERT_FALSE(xcb_connection_has_error(c));
  xcb_window_t window = MapWindow(c, "QwmSave", 100, 100, 150, 100);
  xcb_atom_t protocols = Intern(c, "WM_PROTOCOLS"), saveYourself = Intern(c, "WM_SAVE_YOURSELF");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, protocols, XCB_ATOM_ATOM, 32, 1, &saveYourself);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  ASSERT_TRUE(WaitFrame("QwmSave"));
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(ActOn("QwmSave", {"close"}), 0);
  bool asked = false;
  while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
    if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
      auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
      asked = asked || (message->type == protocols && message->data.data32[0] == saveYourself);
    }
    free(event);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_TRUE(asked) << "no WM_SAVE_YOURSELF came";
  EXPECT_TRUE(xcb_connection_has_error(c));
  EXPECT_GE(seconds, 1.0) << "closed down before the timeout";
  EXPECT_LT(seconds, 10.0);
  EXPECT_TRUE(WaitNoFrame("QwmSave"));
}

TEST_F(QuillonWindowManager, MotifHintsShapeTheFrameItsMenuAndItsMessages) {
  StartMultipleWindows();
  quillon_test::Connection client = quillon_test::Connect(server.Address());
  xcb_connection_t* c = client.get();
  xcb_window_t window = NewWindow(c, "QwmMotif", 100, 100, 200, 120);
  xcb_atom_t hintsAtom = Intern(c, "_MOTIF_WM_HINTS"), messages = Intern(c, "_MOTIF_WM_MESSAGES"),
             menuAtom = Intern(c, "_MOTIF_WM_MENU"), protocols = Intern(c, "WM_PROTOCOLS"),
             deleteWindow = Intern(c, "WM_DELETE_WINDOW");
  // Functions move and close; decorations border, title and menu.
  const uint32_t hints[5] = {3, 0x24, 0x1A, 0, 0};
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, hintsAtom, hintsAtom, 32, 5, hints);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, protocols, XCB_ATOM_ATOM, 32, 1, &messages);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, messages, XCB_ATOM_ATOM, 32, 1, &deleteWindow);
  std::string menu = "\"Restore\" _R f.normalize\nClose f.send_msg " + std::to_string(deleteWindow) + "\n";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, menuAtom, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(menu.size()), menu.data());
  MapAndSync(c, window);
  ASSERT_TRUE(WaitFrame("QwmMotif"));
  std::string out;
  ASSERT_EQ(RunWindowsProgram(kWindowsUser, {"frame", "QwmMotif", "style"}, &out), 0);
  unsigned long style = 0;
  ASSERT_EQ(std::sscanf(out.c_str(), "style=%lx", &style), 1) << out;
  EXPECT_EQ(style & 0x00C00000ul, 0x00C00000ul) << "a caption";
  EXPECT_EQ(style & 0x00040000ul, 0ul) << "no sizing border without the resize function";
  EXPECT_EQ(style & 0x00030000ul, 0ul) << "no minimise or maximise box";
  // (Another process cannot read the frame's menu: its items are checked by the desktop unit tests.)
  // The f.send_msg item sends the Motif message.
  ASSERT_EQ(ActOn("QwmMotif", {"command", "16415"}), 0);
  bool sent = false;
  for (int i = 0; i < 50 && !sent; ++i) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
      sent = sent || ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE && message->type == messages &&
                      message->data.data32[0] == deleteWindow);
      free(event);
    }
    if (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(sent) << "no _MOTIF_WM_MESSAGES message";
  // Without the minimise function, WM_CHANGE_STATE to IconicState does nothing.
  AskIconic(c, window);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_FALSE(Frames()["QwmMotif"].iconic);
}

TEST_F(QuillonWindowManager, AMotifClientGetsItsFrameAndClosesFromIt) {
  StartMultipleWindows("WindowManagementOptions=7130\r\n");
  ChildProcess* nedit = Launch({"nedit", "-geometry", "60x10+100+100"});
  ASSERT_TRUE(WaitFrame("Untitled")) << "no frame for nedit";
  ASSERT_EQ(ActOn("Untitled", {"close"}), 0);
  int status = 0;
  EXPECT_TRUE(nedit->WaitExit(10000, &status)) << "nedit did not close";
}

TEST_F(QuillonWindowManager, InSingleWindowModeTwmManagesTheWindowsInsideTheRoot) {
  StartServer();  // the tests' prepared settings: single-window mode
  // The runtime has the misc fonts only: twm's default Helvetica would end it.
  std::string rc = workDir + "/twmrc";
  std::ofstream(rc) << "TitleFont \"fixed\"\nResizeFont \"fixed\"\nMenuFont \"fixed\"\nIconFont \"fixed\"\n"
                       "IconManagerFont \"fixed\"\nRandomPlacement\n";
  Launch({"twm", "-f", rc});
  std::this_thread::sleep_for(std::chrono::seconds(1));
  Launch({"xlogo", "-geometry", "120x100+50+60", "-title", "QwmUnderTwm"});
  bool reparented = false;
  std::string tree;
  for (int i = 0; i < 25 && !reparented; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    tree = server.RunClient({"xwininfo", "-name", "QwmUnderTwm", "-tree"}).out;
    size_t parent = tree.find("Parent window id:");
    reparented = parent != std::string::npos &&
                 tree.substr(parent, tree.find('\n', parent) - parent).find("(the root window)") == std::string::npos;
  }
  EXPECT_TRUE(reparented) << tree;
  EXPECT_FALSE(Frames().count("QwmUnderTwm")) << "a frame in single-window mode";
}

// Twenty clients making, mapping, configuring and destroying top-level windows at once leave no frame
// behind, and the server keeps serving. (Each frame that goes while shown costs Wine two seconds on a display
// without a window manager, so most windows here go before they are managed.)
TEST_F(QuillonWindowManager, ChurningClientsLeaveNoFrameBehind) {
  StartMultipleWindows();
  std::vector<quillon_test::Connection> clients;
  for (int i = 0; i < 20; ++i) {
    clients.push_back(quillon_test::Connect(server.Address()));
    ASSERT_FALSE(xcb_connection_has_error(clients.back().get()));
  }
  auto sync = [](xcb_connection_t* c) { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); };
  for (int round = 0; round < 5; ++round)
    for (int i = 0; i < 20; ++i) {
      xcb_connection_t* c = clients[i].get();
      xcb_window_t window = NewWindow(c, "QwmChurn" + std::to_string(i), 20 + 30 * i, 40 + 10 * round, 90, 60);
      xcb_map_window(c, window);
      uint32_t values[4] = {static_cast<uint32_t>(40 + 25 * i), 300, 100 + static_cast<uint32_t>(round), 70};
      xcb_configure_window(c, window,
                           XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                           values);
      if (i % 2) xcb_unmap_window(c, window);
      xcb_destroy_window(c, window);
      xcb_flush(c);
    }
  for (auto& client : clients) sync(client.get());
  // Three managed windows that are configured by their clients and then go with them.
  for (int i = 0; i < 3; ++i) MapWindow(clients[i].get(), "QwmKept" + std::to_string(i), 100 + 150 * i, 500, 120, 80);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(WaitFrame("QwmKept" + std::to_string(i)));
  for (int i = 0; i < 3; ++i) {
    xcb_window_t window = XWindowId("QwmKept" + std::to_string(i));
    uint32_t values[2] = {140, 90};
    xcb_configure_window(clients[i].get(), window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
    sync(clients[i].get());
  }
  EXPECT_TRUE(WaitFrame("QwmKept2", [](const Frame& f) { return f.width == 140; }));
  clients.clear();
  bool none = false;
  for (int i = 0; i < 40 && !none; ++i) {
    none = true;
    for (const auto& frame : Frames()) none = none && frame.first.rfind("QwmChurn", 0) != 0 && frame.first.rfind("QwmKept", 0) != 0;
    if (!none) std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_TRUE(none) << "frames left behind";
  EXPECT_EQ(server.RunClient({"xdpyinfo"}).exitCode, 0);
}

// The long run of the window manager: twenty clients mapping, configuring, unmapping and destroying top-level
// windows (and now and then going away with theirs still mapped) for QUILLON_SOAK_MINUTES; the server's
// resident memory is written down every ten seconds (to QUILLON_SOAK_REPORT when set). Skipped unless asked
// for; `tools/soak MINUTES REPORT windows` runs it.
TEST_F(QuillonWindowManager, SoakOfChurningWindows) {
  const char* minutesText = std::getenv("QUILLON_SOAK_MINUTES");
  if (!minutesText) GTEST_SKIP() << "set QUILLON_SOAK_MINUTES to run the soak";
  StartMultipleWindows();
  // Wine waits up to two seconds for a window manager of its display to confirm each frame it hides: twm on
  // Wine's display confirms them, so that the run churns windows rather than waits.
  ChildProcess displayManager;
  std::string problem, rc = workDir + "/twmrc-wine";
  std::ofstream(rc) << "RandomPlacement\nUsePPosition \"on\"\nNoTitle\n";
  ASSERT_TRUE(displayManager.Start({"twm", "-f", rc}, {"DISPLAY=:" + std::to_string(server.xvfbDisplay())}, workDir,
                                   workDir + "/twm-wine.out", &problem))
      << problem;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::ofstream report(std::getenv("QUILLON_SOAK_REPORT") ? std::getenv("QUILLON_SOAK_REPORT") : "/dev/null");
  auto residentKb = [&] {
    std::istringstream status(ReadAll("/proc/" + std::to_string(server.pid()) + "/status"));
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0L;
  };
  const std::string address = server.Address();
  long startKb = residentKb();
  report << "start: resident " << startKb << " kB" << std::endl;
  std::atomic<int> windows{0}, failures{0}, lost{0};
  auto start = std::chrono::steady_clock::now();
  auto until = start + std::chrono::seconds(static_cast<int>(60 * std::atof(minutesText)));
  std::vector<std::thread> clients;
  for (int t = 0; t < 20; ++t) {
    clients.emplace_back([&, t] {
      for (int round = 0; std::chrono::steady_clock::now() < until;) {
        quillon_test::Connection connection = quillon_test::Connect(address);
        xcb_connection_t* c = connection.get();
        if (xcb_connection_has_error(c)) {
          ++failures;
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          continue;
        }
        // Ten windows a connection; the last one goes with its client, still mapped.
        for (int i = 0; i < 10 && std::chrono::steady_clock::now() < until; ++i, ++round) {
          xcb_window_t window = NewWindow(c, "QwmSoak" + std::to_string(t), 20 + 40 * t, 40 + (round % 20) * 20, 90, 60);
          xcb_map_window(c, window);
          uint32_t values[4] = {static_cast<uint32_t>(30 + 40 * t), 400, 100 + static_cast<uint32_t>(round % 30), 70};
          xcb_configure_window(c, window,
                               XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                   XCB_CONFIG_WINDOW_HEIGHT,
                               values);
          Sync(c);
          std::this_thread::sleep_for(std::chrono::milliseconds(50 + 10 * (round % 7)));
          if (i == 9) break;
          if (round % 3 == 0) xcb_unmap_window(c, window);
          xcb_destroy_window(c, window);
          Sync(c);
          ++windows;
        }
        if (xcb_connection_has_error(c)) ++lost;
      }
    });
  }
  std::vector<long> resident;
  for (auto next = start + std::chrono::seconds(10); next <= until; next += std::chrono::seconds(10)) {
    std::this_thread::sleep_until(next);
    resident.push_back(residentKb());
    report << std::chrono::duration_cast<std::chrono::seconds>(next - start).count() << " s: resident "
           << resident.back() << " kB, " << windows.load() << " windows, " << failures.load() << " refused, "
           << lost.load() << " lost" << std::endl;
  }
  for (std::thread& client : clients) client.join();
  bool none = Eventually([&] {
    for (const auto& frame : Frames())
      if (frame.first.rfind("QwmSoak", 0) == 0) return false;
    return true;
  });
  long endKb = residentKb();
  report << "end: resident " << endKb << " kB, " << windows.load() << " windows, " << failures.load() << " refused, "
         << lost.load() << " lost, " << (none ? "no frame left" : "frames left") << std::endl;
  displayManager.Stop();
  EXPECT_TRUE(none) << "frames left behind";
  EXPECT_EQ(failures.load() + lost.load(), 0);
  EXPECT_EQ(server.RunClient({"xdpyinfo"}).exitCode, 0);
  // Back near the level after the first ten seconds (Wine's own heaps settle in that time).
  if (!resident.empty()) {
    EXPECT_LT(endKb, resident.front() + 4 * 1024);
  }
}

TEST_F(QuillonWindowManager, ASecondWindowManagerIsRefused) {
  StartMultipleWindows();
  quillon_test::ClientRun twm = server.RunClient({"twm"}, 5000);
  EXPECT_TRUE(twm.finished);
  EXPECT_NE(twm.err.find("another window manager"), std::string::npos) << twm.Describe();
  Launch({"xlogo", "-geometry", "120x100+50+60", "-title", "QwmAfterTwm"});
  EXPECT_TRUE(WaitFrame("QwmAfterTwm"));
}

}  // namespace
