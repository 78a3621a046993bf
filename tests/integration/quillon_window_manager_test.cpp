// The built-in window manager of multiple-window mode against stock X clients: each top-level window in its
// own Windows frame on Wine's display, found by its title; geometry, stacking, iconifying and closing from
// both sides; a second window manager refused.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
      size_t bar = line.find('|'), bar2 = line.rfind('|');
      if (bar == std::string::npos || bar2 == bar) continue;
      Frame f;
      if (std::sscanf(line.c_str() + bar + 1, "%d,%d,%d,%d", &f.x, &f.y, &f.width, &f.height) != 4) continue;
      f.iconic = line.substr(bar2 + 1) == "1";
      frames[line.substr(0, bar)] = f;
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
    if (!ours_) ours_ = std::make_unique<quillon_test::Connection>(quillon_test::Connect(server.Address()));
    xcb_connection_t* c = ours_->get();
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
    xcb_connection_t* c = ours_->get();
    xcb_configure_window(c, window, mask, values.data());
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
  void AskIconic(xcb_window_t window) {
    xcb_connection_t* c = ours_->get();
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

  std::vector<std::unique_ptr<ChildProcess>> clients_;
  std::unique_ptr<quillon_test::Connection> ours_;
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

TEST_F(QuillonWindowManager, ASecondWindowManagerIsRefused) {
  StartMultipleWindows();
  quillon_test::ClientRun twm = server.RunClient({"twm"}, 5000);
  EXPECT_TRUE(twm.finished);
  EXPECT_NE(twm.err.find("another window manager"), std::string::npos) << twm.Describe();
  Launch({"xlogo", "-geometry", "120x100+50+60", "-title", "QwmAfterTwm"});
  EXPECT_TRUE(WaitFrame("QwmAfterTwm"));
}

}  // namespace
