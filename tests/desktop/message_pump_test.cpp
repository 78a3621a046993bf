// The message pump under Wine: whatever waits in the queue (posted, sent from another thread, paint, timer)
// is dispatched by a pass of the pump, also after a filtered removal left other posted messages behind.
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "message_pump.h"
#include "shell.h"
#include "window_procedures.h"

namespace {

std::vector<UINT> received;

LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    BeginPaint(window, &paint);
    EndPaint(window, &paint);
  }
  if (message == WM_PAINT || message == WM_TIMER || message == WM_USER || message >= WM_APP) received.push_back(message);
  return DefWindowProcA(window, message, wParam, lParam);
}

bool Received(UINT message) {
  for (UINT m : received) {
    if (m == message) return true;
  }
  return false;
}

DWORD WINAPI SendFromAnotherThread(void* target) {
  SendMessageA(static_cast<HWND>(target), WM_APP + 3, 0, 0);
  return 0;
}

class MessagePump : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA wc{};
    wc.lpfnWndProc = RecordingProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "PumpTestWindow";
    RegisterClassA(&wc);
    window_ = CreateWindowA("PumpTestWindow", "pump test", WS_POPUP, 0, 0, 120, 90, nullptr,
                            nullptr, wc.hInstance, nullptr);
    if (!window_) GTEST_SKIP() << "no window could be made (is there a display for Wine?)";
    InputCountdown = 5;  // never block in WaitMessage here
    DrainMessageQueue();
    received.clear();
  }

  void TearDown() override {
    if (window_) DestroyWindow(window_);
    InputCountdown = 0;
    ServerRunning = false;
  }

  // Pump passes until the message has been dispatched, for at most about two seconds.
  bool PumpUntil(UINT message) {
    for (int i = 0; i < 200 && !Received(message); ++i) {
      EXPECT_EQ(PumpWindowsMessages(), 0);
      if (!Received(message)) Sleep(10);
    }
    return Received(message);
  }

  HWND window_ = nullptr;
};

TEST_F(MessagePump, OnePassDispatchesPostedMessagesAlsoAfterAFilteredRemoval) {
  PostMessageA(window_, WM_APP + 1, 0, 0);
  EXPECT_EQ(PumpWindowsMessages(), 0);
  EXPECT_EQ(received, (std::vector<UINT>{WM_APP + 1}));

  received.clear();
  PostMessageA(window_, WM_APP + 2, 0, 0);
  PostMessageA(window_, WM_USER, 0, 0);
  DispatchUserMessages();  // takes only the WM_USER
  EXPECT_EQ(received, (std::vector<UINT>{WM_USER}));
  EXPECT_EQ(PumpWindowsMessages(), 0);
  EXPECT_EQ(received, (std::vector<UINT>{WM_USER, WM_APP + 2}));
}

TEST_F(MessagePump, PaintTimerAndMessagesSentFromAnotherThreadArrive) {
  ShowWindow(window_, SW_SHOWNOACTIVATE);
  Sleep(100);  // the display's answers to the mapping come back meanwhile
  DrainMessageQueue();
  received.clear();
  InvalidateRect(window_, nullptr, FALSE);
  EXPECT_EQ(PumpWindowsMessages(), 0);
  EXPECT_TRUE(Received(WM_PAINT));

  SetTimer(window_, 1, 1, nullptr);
  EXPECT_TRUE(PumpUntil(WM_TIMER));
  KillTimer(window_, 1);

  HANDLE sender = CreateThread(nullptr, 0, SendFromAnotherThread, window_, 0, nullptr);
  ASSERT_NE(sender, nullptr);
  EXPECT_TRUE(PumpUntil(WM_APP + 3));
  WaitForSingleObject(sender, 5000);
  CloseHandle(sender);
}

}  // namespace
