// What a second start tells the running instance: a window of this test answers the instance check as a
// running root window does, and records the QuillonMessage that InitApplication posts to it before failing.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message_boxes.h"
#include "shell.h"
#include "shell_windows.h"

namespace {

struct Posted {
  WPARAM code;
  LPARAM lParam;
};
std::vector<Posted> posted;
UINT runningFlags = 0;
std::vector<std::string> boxes;

int RecordBox(HWND, const char* text, const char*, UINT) {
  boxes.push_back(text);
  return IDOK;
}

// The running root window's side of the instance check (code 2 answered by broadcast code 8, code 6 by code
// 7 to the probe); the hand-over codes are recorded.
LRESULT CALLBACK RunningRootProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!QuillonMessageId || message != QuillonMessageId) return DefWindowProcA(window, message, wParam, lParam);
  if (wParam == kQmWhoIsRunning && reinterpret_cast<HWND>(lParam) != window)
    SendMessageA(HWND_BROADCAST, QuillonMessageId, kQmRootReply, reinterpret_cast<LPARAM>(window));
  if (wParam == kQmAskFlags)
    SendMessageA(reinterpret_cast<HWND>(lParam), QuillonMessageId, kQmFlagsReply, runningFlags);
  if (wParam == kQmShowYourself || wParam == kQmConfigure) posted.push_back({wParam, lParam});
  return 0;
}

class SecondStart : public ::testing::Test {
 protected:
  void SetUp() override {
    QuillonMessageId = RegisterWindowMessageA("QuillonMessage");
    WNDCLASSA wc{};
    wc.lpfnWndProc = RunningRootProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "QuillonHandOverTest";
    RegisterClassA(&wc);
    running_ = CreateWindowA(wc.lpszClassName, "", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance,
                             nullptr);
    ASSERT_NE(nullptr, running_) << "no window could be made (is there a display for Wine?)";
    posted.clear();
    boxes.clear();
    runningFlags = 0;
    previousBox_ = SetMessageBoxFunction(RecordBox);
  }

  void TearDown() override {
    if (previousBox_) SetMessageBoxFunction(previousBox_);
    if (running_) DestroyWindow(running_);
    UnregisterClassA("QuillonHandOverTest", GetModuleHandleA(nullptr));
    ShellFlags = 0;
    ShellStartPage = 0;
  }

  // Starts the application with these arguments as a second instance; false when it went on to start.
  bool SecondStartEnds(std::vector<std::string> args) {
    args.insert(args.begin(), "quillon32");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    ShellFlags = ParseShellOptions(static_cast<int>(argv.size()), argv.data(), &ShellStartPage);
    bool started = InitApplication(GetModuleHandleA(nullptr), nullptr, SW_HIDE, static_cast<int>(argv.size()),
                                   argv.data());
    MSG msg;
    while (PeekMessageA(&msg, running_, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    return !started;
  }

  HWND running_ = nullptr;
  MessageBoxFunction previousBox_ = nullptr;
};

TEST_F(SecondStart, HandsItsRequestToTheRunningRootWindowAndFails) {
  struct Case {
    std::vector<std::string> args;
    WPARAM code;
    LPARAM lParam;
  } cases[] = {
      {{":5"}, kQmShowYourself, 0},
      {{"-optimize", ":5"}, kQmShowYourself, 0},
      {{"-config"}, kQmConfigure, 0},
      {{"-config", "3"}, kQmConfigure, 3 + kStartPageBias},  // the Fonts page
      {{"-config", "9", "-optimize"}, kQmConfigure, 9 + kStartPageBias},
      {{"-config", "12"}, kQmConfigure, 0},  // no such page: the control panel
      {{"-config", "-query", "host"}, kQmConfigure, 0},
  };
  for (const Case& c : cases) {
    posted.clear();
    std::string name = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    ASSERT_TRUE(SecondStartEnds(c.args)) << name;
    ASSERT_EQ(1u, posted.size()) << name;
    EXPECT_EQ(c.code, posted[0].code) << name;
    EXPECT_EQ(c.lParam, posted[0].lParam) << name;
  }
  EXPECT_TRUE(boxes.empty());
}

// A running instance that is itself configuring is warned about, and still told to show itself.
TEST_F(SecondStart, ToAnInstanceThatIsConfiguringWarnsAndStillHandsOver) {
  runningFlags = kShellConfig;
  ASSERT_TRUE(SecondStartEnds({":5"}));
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ(0u, boxes[0].find("Sorry, Quillon is currently being configured.")) << boxes[0];
  ASSERT_EQ(1u, posted.size());
  EXPECT_EQ(kQmShowYourself, posted[0].code);
}

}  // namespace
