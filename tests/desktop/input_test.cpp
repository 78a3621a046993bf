// Windows key and mouse messages sent to a real root window under Wine, and the X device events that come
// out of the window procedure.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core_devices.h"
#include "input.h"
#include "desktop_settings.h"
#include "host_window_ops.h"
#include "keyboard_input.h"
#include "keyboard_map.h"
#include "message_boxes.h"
#include "window_procedures.h"
#include "pending_services.h"
#include "pointer_input.h"
#include "shell.h"
#include "temp_dir.h"
#include "window_utilities.h"

namespace {

// Equality looks at type and detail alone, so expected lists can leave out the position; x and y
// are checked on their own where they matter.
struct Seen {
  int type;
  int detail;
  int x = 0, y = 0;
  bool operator==(const Seen& o) const { return type == o.type && detail == o.detail; }
};
std::vector<Seen> seen;

// Takes the place of the devices' event procedure. Byte 0 of an X event is its type and byte 1 the
// keycode or button; bytes 20 to 23 hold the root position, low byte first. The cast to 16 signed
// bits keeps negative positions: FB FF reads as -5, not 65531.
void RecordEvents(WireEvent* events, InputDevice*, int count) {
  for (int i = 0; i < count; ++i) {
    const uint8_t* b = events[i].bytes;
    seen.push_back(Seen{b[0], b[1], static_cast<int16_t>(b[20] | (b[21] << 8)), static_cast<int16_t>(b[22] | (b[23] << 8))});
  }
}

constexpr int KeyPress = 2, KeyRelease = 3, ButtonPress = 4, ButtonRelease = 5, Motion = 6;

class InputThroughWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Static, so that the folder object lives on after this function returns, while
    // DesktopSettings.keyMap still names a file in it.
    static TempDir dir;
    dir.Write("QLUS.MAP", std::string(reinterpret_cast<const char*>(DefaultKeyboardMapBytes), DefaultKeyboardMapBytesSize));
    lstrcpynA(DesktopSettings.keyMap, dir.File("QLUS.MAP").c_str(), sizeof DesktopSettings.keyMap);
    ServerInstance = GetModuleHandleA(nullptr);
    MultipleWindowMode = 0;
    WNDCLASSA wc{};
    wc.style = CS_OWNDC;
    wc.lpfnWndProc = WTYWNDPROC;
    wc.cbWndExtra = sizeof(void*);
    wc.hInstance = ServerInstance;
    wc.lpszClassName = RootClassName;
    RegisterClassA(&wc);
    InitInput(0, nullptr);
    StartInputDevices();
  }

  void SetUp() override {
    host_ = CreateHostWindow(nullptr, 0, 0, 320, 240, "input test", WS_OVERLAPPEDWINDOW, 0, RootClassName, nullptr);
    // A skip here leaves out the test body, but TearDown still runs, which is why it checks host_.
    if (!host_ || !host_->window) GTEST_SKIP() << "no window could be made (is there a display for Wine?)";
    RootHostWindow = host_;
    RootWindow = host_->window;
    ASSERT_NE(CoreKeyboardDevice(), nullptr);
    // From here on the events of both devices end up in seen.
    SetPendingDeviceEventProc(CoreKeyboardDevice(), RecordEvents);
    SetPendingDeviceEventProc(CorePointerDevice(), RecordEvents);
    ServerRunning = true;
    DesktopSettings.localNumLockMode = 1;
    // So long a wait keeps a held button press from falling due by itself during a test; the test
    // of that case sets it to 0.
    DesktopSettings.middleButtonSpeed = 100000;
    // Cleared last, so that nothing recorded while the window was being made counts.
    seen.clear();
  }

  void TearDown() override {
    ServerRunning = false;
    if (host_) DestroyHostWindow(host_);
    RootHostWindow = nullptr;
    RootWindow = nullptr;
  }

  // Builds lParam as Windows does: repeat count 1, the scan code from bit 16, bit 24 for an
  // extended key, bit 30 for a key that was already down, bits 30 and 31 for a release. 'A' with
  // scan code 0x1E gives 0x001E0001 going down and 0xC01E0001 going up. SendMessageA returns after
  // the window procedure is done, so the events can be checked at once.
  void Key(UINT message, WPARAM vk, int scan, bool extended = false, bool repeat = false) {
    LPARAM lParam = 1 | (scan << 16) | (extended ? 1 << 24 : 0) | (repeat ? 1 << 30 : 0);
    if (message == WM_KEYUP || message == WM_SYSKEYUP) lParam |= (3u << 30);
    SendMessageA(host_->window, message, vk, lParam);
  }

  void Mouse(UINT message, WPARAM keys, int x, int y) {
    SendMessageA(host_->window, message, keys, MAKELPARAM(x, y));
  }

  // Bit 0 of a key's state is its toggle, bit 7 whether it is down; only the toggle is changed
  // here. SetKeyboardState acts on the calling thread's table, the same thread that runs the
  // window procedure.
  static void SetToggle(int vk, bool on) {
    BYTE state[256];
    GetKeyboardState(state);
    state[vk] = static_cast<BYTE>(on ? state[vk] | 1 : state[vk] & ~1);
    SetKeyboardState(state);
  }

  HostWindow* host_ = nullptr;
};

TEST_F(InputThroughWindow, KeysBecomeKeycodesOfTheMap) {
  Key(WM_KEYDOWN, 'A', 0x1E);
  Key(WM_KEYUP, 'A', 0x1E);
  // Both Home keys share virtual key and scan code; the extended bit alone separates keycode 97
  // from the keypad's 79.
  Key(WM_KEYDOWN, VK_HOME, 0x47, true);
  Key(WM_KEYDOWN, VK_HOME, 0x47, false);
  EXPECT_EQ(seen, (std::vector<Seen>{{KeyPress, 38}, {KeyRelease, 38}, {KeyPress, 97}, {KeyPress, 79}}));
}

TEST_F(InputThroughWindow, HeldShiftIsPressedOnce) {
  Key(WM_KEYDOWN, VK_SHIFT, 0x2A);
  // Auto-repeat arrives as further key-down messages with bit 30 set, and these must not become
  // further presses.
  Key(WM_KEYDOWN, VK_SHIFT, 0x2A, false, true);
  Key(WM_KEYDOWN, VK_SHIFT, 0x2A, false, true);
  Key(WM_KEYUP, VK_SHIFT, 0x2A);
  EXPECT_EQ(seen, (std::vector<Seen>{{KeyPress, 50}, {KeyRelease, 50}}));
}

TEST_F(InputThroughWindow, CapsLockFollowsTheWindowsToggle) {
  // The toggle is set before the key message, as the event depends on its state: on gives a press,
  // off gives a release. The X key thus stays down for as long as the lock is on.
  SetToggle(VK_CAPITAL, true);
  Key(WM_KEYDOWN, VK_CAPITAL, 0x3A);
  Key(WM_KEYUP, VK_CAPITAL, 0x3A);  // nothing: a toggle's release is Windows' business
  SetToggle(VK_CAPITAL, false);
  Key(WM_KEYDOWN, VK_CAPITAL, 0x3A);
  EXPECT_EQ(seen, (std::vector<Seen>{{KeyPress, 66}, {KeyRelease, 66}}));
}

TEST_F(InputThroughWindow, ControlFollowedByExtendedAltIsAltGr) {
  // Posted rather than sent, since Control is told from AltGr by the message that follows it in
  // the queue. Control's own keycode 37 must not appear, only 113.
  PostMessageA(host_->window, WM_KEYDOWN, VK_CONTROL, 1 | (0x1D << 16));
  PostMessageA(host_->window, WM_KEYDOWN, VK_MENU, 1 | (0x38 << 16) | (1 << 24));
  while (DispatchOneMessage() == 1) {
  }
  EXPECT_EQ(seen, (std::vector<Seen>{{KeyPress, 113}}));
}

// The right Alt of the pair may reach the queue a little after its Control; a Control that nothing follows
// is Control.
TEST_F(InputThroughWindow, ARightAltThatFollowsItsControlLateIsStillAltGr) {
  PostMessageA(host_->window, WM_KEYDOWN, VK_CONTROL, 1 | (0x1D << 16));
  // The Alt is posted about 25 ms after the loop below may already have taken the Control, so
  // handling the Control has to allow for a wait.
  std::thread late([this] {
    Sleep(25);
    PostMessageA(host_->window, WM_KEYDOWN, VK_MENU, 1 | (0x38 << 16) | (1 << 24));
  });
  while (DispatchOneMessage() == 1) {
  }
  late.join();
  // No Alt follows this release, so it comes out under Control's own keycode 37.
  PostMessageA(host_->window, WM_KEYUP, VK_CONTROL, 1 | (0x1D << 16) | (3u << 30));
  while (DispatchOneMessage() == 1) {
  }
  EXPECT_EQ(seen, (std::vector<Seen>{{KeyPress, 113}, {KeyRelease, 37}}));
}

TEST_F(InputThroughWindow, KeypadFollowsLocalNumLockMode) {
  Key(WM_KEYDOWN, VK_NUMPAD7, 0x47);
  // The mode is looked at for each key: the same message gives 143 before this change and 79 after
  // it, with no reload of the map.
  DesktopSettings.localNumLockMode = 0;
  Key(WM_KEYDOWN, VK_NUMPAD7, 0x47);
  EXPECT_EQ(seen, (std::vector<Seen>{{KeyPress, 143}, {KeyPress, 79}}));
}

TEST_F(InputThroughWindow, AltLetGoElsewhereIsReleasedBeforeTheNextKey) {
  Key(WM_SYSKEYDOWN, VK_MENU, 0x38);  // Windows itself does not see Alt down: it was let go elsewhere
  Key(WM_KEYDOWN, 'A', 0x1E);
  // The release of Alt has to come before the press of A, or the client would see Alt+A.
  EXPECT_EQ(seen, (std::vector<Seen>{{KeyPress, 64}, {KeyRelease, 64}, {KeyPress, 38}}));
  EXPECT_FALSE(AltHeld);
}

TEST_F(InputThroughWindow, LeftAndRightTogetherAreTheMiddleButton) {
  // The left press is held back rather than sent. The right press arrives in time, so the two
  // become one press of button 2; the first button let go releases it and the second sends
  // nothing.
  Mouse(WM_LBUTTONDOWN, MK_LBUTTON, 10, 10);
  Mouse(WM_RBUTTONDOWN, MK_LBUTTON | MK_RBUTTON, 10, 10);
  Mouse(WM_RBUTTONUP, MK_LBUTTON, 10, 10);
  Mouse(WM_LBUTTONUP, 0, 10, 10);
  EXPECT_EQ(seen, (std::vector<Seen>{{ButtonPress, 2}, {ButtonRelease, 2}}));
}

TEST_F(InputThroughWindow, LeftAloneIsSentOnReleaseOrWhenItsTimeIsUp) {
  Mouse(WM_LBUTTONDOWN, MK_LBUTTON, 5, 6);
  EXPECT_TRUE(seen.empty());
  // The release comes before the wait is over, so the held press is sent first and then its
  // release.
  Mouse(WM_LBUTTONUP, 0, 5, 6);
  EXPECT_EQ(seen, (std::vector<Seen>{{ButtonPress, 1}, {ButtonRelease, 1}}));
  seen.clear();
  // With no wait at all the right press below is still held, but is due at once.
  DesktopSettings.middleButtonSpeed = 0;
  Mouse(WM_RBUTTONDOWN, MK_RBUTTON, 5, 6);
  EXPECT_TRUE(HeldPressIsDue());
  EXPECT_EQ(PumpWindowsMessages(), 1);
  SendHeldPressIfDue();
  Mouse(WM_RBUTTONUP, 0, 5, 6);
  EXPECT_EQ(seen, (std::vector<Seen>{{ButtonPress, 3}, {ButtonRelease, 3}}));
}

TEST_F(InputThroughWindow, MotionToTheSamePlaceIsSentOnceAndScrollingShiftsIt) {
  Mouse(WM_MOUSEMOVE, 0, 30, 40);
  Mouse(WM_MOUSEMOVE, 0, 30, 40);
  // Scrolling is added to the window position: 30 + 100 gives 130, and the drag gives -5 + 100 =
  // 95. Duplicates are judged by the resulting position, so the same window point counts as new
  // motion after a scroll.
  host_->scrollX = 100;
  Mouse(WM_MOUSEMOVE, 0, 30, 40);
  Mouse(WM_MOUSEMOVE, 0, -5, 40);  // a drag out to the left
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].x, 30);
  EXPECT_EQ(seen[1].x, 130);
  EXPECT_EQ(seen[2].x, 95);
  EXPECT_EQ(seen[2].type, Motion);
  host_->scrollX = 0;
}

TEST_F(InputThroughWindow, NothingIsSentBeforeTheServerRuns) {
  ServerRunning = false;
  Key(WM_KEYDOWN, 'A', 0x1E);
  Mouse(WM_MOUSEMOVE, 0, 1, 2);
  EXPECT_TRUE(seen.empty());
}

// Two disables and one enable leave one disable outstanding when the window is made, and the next
// enable settles it. After that a single disable and enable must act directly on ControlWindow.
TEST(WindowUtilities, NestedDisablesNeedAsManyEnables) {
  EnableOwnWindows(false);
  EnableOwnWindows(false);
  EnableOwnWindows(true);
  HWND window = CreateWindowA("STATIC", "", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ControlWindow = window;
  EnableOwnWindows(true);  // the outer enable acts
  EXPECT_TRUE(IsWindowEnabled(window));
  EnableOwnWindows(false);
  EXPECT_FALSE(IsWindowEnabled(window));
  EnableOwnWindows(true);
  EXPECT_TRUE(IsWindowEnabled(window));
  ControlWindow = nullptr;
  DestroyWindow(window);
}

TEST(ShellOptions, ParsedWholeWithAnOptionalPage) {
  // The last argument must not be taken for -config: as no page follows it, it would set the page
  // back to 0.
  char a0[] = "quillon32", a1[] = "-config", a2[] = "3", a3[] = "-restart", a4[] = ":1", a5[] = "-configx";
  char* argv[] = {a0, a1, a2, a3, a4, a5};
  int page = -1;
  EXPECT_EQ(ParseShellOptions(6, argv, &page), kShellConfig | kShellRestart);
  EXPECT_EQ(page, 3 + kStartPageBias);
  char b1[] = "-config", b2[] = "-optimize";
  char* argv2[] = {a0, b1, b2};
  // The page still holds the value of the first call, so the 0 below shows that it is written even
  // when no number is given.
  EXPECT_EQ(ParseShellOptions(3, argv2, &page), kShellConfig | kShellOptimize);
  EXPECT_EQ(page, 0);  // a following option is not a page
}

}  // namespace
