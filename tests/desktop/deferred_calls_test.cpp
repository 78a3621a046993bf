/*
 * Drives the deferred-call queue with ticks run by hand, so that no test waits for real time.
 * Tests schedule calls that note their names in a shared list, run ticks or the network wakeup,
 * and compare the list with the expected order. The queue and the list are global, so the fixture
 * empties both before each test. The later tests cover window messages posted through the queue
 * and the table of modeless dialogs.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deferred_calls.h"
#include "os_platform.h"
#include "posted_messages.h"
#include "shell_hooks.h"
#include "window_procedures.h"

namespace {

std::vector<std::string> ran;

void Record(void* argument) { ran.push_back(static_cast<const char*>(argument)); }

class DeferredCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearDeferredCalls();
    ran.clear();
  }
  void TearDown() override { ClearDeferredCalls(); }
  static void Ticks(int n) {
    for (int i = 0; i < n; ++i) RunTickDeferredCalls();
  }
};

// Both 3000 ms calls fall due at the third tick, but that tick runs only the one scheduled first;
// the other stays queued until the wakeup hook takes it.
TEST_F(DeferredCalls, RunAtOneSecondResolutionInExpiryOrder) {
  ScheduleDeferredCall(3000, 0, Record, const_cast<char*>("first 3000"));
  ScheduleDeferredCall(3000, 0, Record, const_cast<char*>("second 3000"));
  ScheduleDeferredCall(1000, 0, Record, const_cast<char*>("1000"));
  Ticks(1);
  EXPECT_EQ(ran, (std::vector<std::string>{"1000"}));
  Ticks(1);
  EXPECT_EQ(ran.size(), 1u);
  Ticks(1);  // one newly due call per tick
  EXPECT_EQ(ran, (std::vector<std::string>{"1000", "first 3000"}));
  ServerWakeupHook(nullptr, nullptr, 1);  // the network wakeup runs the call that is due now
  EXPECT_EQ(ran.back(), "second 3000");
  EXPECT_EQ(DeferredCallCount(), 0);
}

// The back end's screen wakeup reaches the shell only through the hook table the shell fills at start. Without
// it the pump's countdown stays 0 and the dispatch loop sleeps in WaitMessage (up to a tick) after every ten
// requests of a client that still holds buffered requests.
TEST_F(DeferredCalls, NetworkActivityThroughTheScreenHookRestartsTheInputCountdown) {
  // The platform table and the countdown are global and outlive the test, so the end zeroes the
  // countdown and puts the earlier table back.
  const OsPlatformOps* previous = OsPlatform;
  InstallDesktopPlatform();
  InputCountdown = 0;
  ShellHooks.wakeup(0);
  EXPECT_EQ(0, InputCountdown);
  ShellHooks.wakeup(-1);  // a failed poll is no activity: the idle pump must still get to wait
  EXPECT_EQ(0, InputCountdown);
  ShellHooks.wakeup(1);
  EXPECT_EQ(5, InputCountdown);
  InputCountdown = 0;
  SetOsPlatform(previous);
}

// Scheduled in reverse order of expiry: one tick must run both, with the 0 ms call ahead of the 10
// ms one, and scheduling alone must run neither.
TEST_F(DeferredCalls, ShortDelaysWaitForTheNextTickNeverRunAtOnce) {
  ScheduleDeferredCall(10, 0, Record, const_cast<char*>("10"));
  ScheduleDeferredCall(0, 0, Record, const_cast<char*>("0"));
  EXPECT_TRUE(ran.empty());
  Ticks(1);
  EXPECT_EQ(ran, (std::vector<std::string>{"0", "10"}));
}

// The cancelled call lies between the other two. Removing it must not pull "c" forward: after two
// ticks only "a" has run, and "c" still comes at the third.
TEST_F(DeferredCalls, CancellingKeepsTheExpiryOfTheOthers) {
  ScheduleDeferredCall(1000, 0, Record, const_cast<char*>("a"));
  ScheduleDeferredCall(2000, 7, Record, const_cast<char*>("cancelled"));
  ScheduleDeferredCall(3000, 0, Record, const_cast<char*>("c"));
  EXPECT_EQ(CancelDeferredCalls(7), 1);
  Ticks(2);
  EXPECT_EQ(ran, (std::vector<std::string>{"a"}));
  Ticks(1);
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "c"}));
}

// The first cancel matches slot 5 with argument b only, the second takes the remaining call of
// slot 5, and the call of slot 6 is the one left.
TEST_F(DeferredCalls, CancelByIdFunctionAndArgument) {
  char a[] = "a", b[] = "b";
  ScheduleDeferredCall(1000, 5, Record, a);
  ScheduleDeferredCall(1000, 5, Record, b);
  ScheduleDeferredCall(1000, 6, Record, a);
  EXPECT_EQ(CancelDeferredCalls(5, Record, b, false), 1);
  EXPECT_EQ(CancelDeferredCalls(5), 1);  // any function, any argument of client slot 5
  EXPECT_EQ(DeferredCallCount(), 1);
}

void ScheduleZeroFromInside(void*) {
  ran.push_back("outer");
  ScheduleDeferredCall(0, 0, Record, const_cast<char*>("inner"));
}

// The outer call queues the inner one while the tick is running, and that same tick must still
// reach it.
TEST_F(DeferredCalls, ZeroDelayCallFromInsideACallRunsInTheSameTick) {
  ScheduleDeferredCall(0, 0, ScheduleZeroFromInside, nullptr);
  Ticks(1);
  EXPECT_EQ(ran, (std::vector<std::string>{"outer", "inner"}));
}

int selfRuns = 0;
void RescheduleSelf(void*) {
  ++selfRuns;
  ScheduleDeferredCall(0, 0, RescheduleSelf, nullptr);
}

// Each run queues its successor, so a tick that ran until nothing was due would never return. One
// call is pending at the end because the last run queued it.
TEST_F(DeferredCalls, SelfReschedulingZeroDelayCallDoesNotHoldTheTick) {
  selfRuns = 0;
  ScheduleDeferredCall(0, 0, RescheduleSelf, nullptr);
  Ticks(1);  // returns: a bounded number of runs
  int afterOne = selfRuns;
  EXPECT_GE(afterOne, 1);
  EXPECT_LE(afterOne, 3);
  Ticks(1);
  EXPECT_GT(selfRuns, afterOne);  // and it keeps running, once per tick or so
  EXPECT_EQ(DeferredCallCount(), 1);
}

// With 0 as its last argument the hook still runs one call, and only one: "also due" stays queued
// although its delay is 0 too.
TEST_F(DeferredCalls, WakeupWithoutActivityStillRunsOnlyTheDueHead) {
  ScheduleDeferredCall(0, 0, Record, const_cast<char*>("due"));
  ScheduleDeferredCall(0, 0, Record, const_cast<char*>("also due"));
  ScheduleDeferredCall(2000, 0, Record, const_cast<char*>("later"));
  ServerWakeupHook(nullptr, nullptr, 0);
  EXPECT_EQ(ran, (std::vector<std::string>{"due"}));
}

// Notes only the test's own message, with wParam telling the posts apart. The rest goes to
// DefWindowProcA, which window creation depends on.
LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER + 7) ran.push_back("posted " + std::to_string(wParam));
  return DefWindowProcA(window, message, wParam, lParam);
}

HWND MakeWindow() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = CountingProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "DeferredTestWindow";
  RegisterClassA(&wc);
  return CreateWindowA("DeferredTestWindow", "", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance, nullptr);
}

// The null window filter takes messages for any window of this thread, and the loop ends when the
// queue is empty.
void DispatchAll() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
}

// A message passes two stages: a tick moves it from the deferred queue to the window's message
// queue, then DispatchAll delivers it. Hence dispatching before the tick records nothing.
TEST_F(DeferredCalls, MyPostMessagePostsAtTheNextTickAndCanBeCancelled) {
  HWND window = MakeWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(MyPostMessage(window, WM_USER + 7, 1, 0), 1);
  DispatchAll();
  EXPECT_TRUE(ran.empty());  // never from inside the code that asked
  Ticks(1);
  DispatchAll();
  EXPECT_EQ(ran, (std::vector<std::string>{"posted 1"}));

  MyPostMessage(window, WM_USER + 7, 2, 0);
  MyPostMessage(window, WM_USER + 7, 3, 0);
  // Both posts are still deferred, so cancelling removes the two, and the next tick adds nothing
  // to the one entry already recorded.
  EXPECT_EQ(CancelPostedMessages(window), 2);
  Ticks(1);
  DispatchAll();
  EXPECT_EQ(ran.size(), 1u);
  DestroyWindow(window);
}

// The handles are made-up numbers that serve only as keys, and each help context is the index plus
// 100, so handle 5 * 4 must give 105.
TEST(DialogRegistry, ThirtyTwoSlotsAndTheirHelpContexts) {
  for (uintptr_t i = 1; i <= 32; ++i)
    ASSERT_EQ(RegisterModelessDialog(reinterpret_cast<HWND>(i * 4), i + 100), 0) << i;
  EXPECT_EQ(RegisterModelessDialog(reinterpret_cast<HWND>(33 * 4), 133), -1);
  EXPECT_EQ(FindDialogHelpContext(reinterpret_cast<HWND>(5 * 4)), 105u);
  EXPECT_EQ(UnregisterModelessDialog(reinterpret_cast<HWND>(5 * 4)), 0);
  EXPECT_EQ(UnregisterModelessDialog(reinterpret_cast<HWND>(5 * 4)), -1);
  EXPECT_EQ(RegisterModelessDialog(reinterpret_cast<HWND>(33 * 4), 133), 0);  // the freed slot
  // The table is global, so it is emptied for other tests. Handle 5 * 4 is already gone, and its
  // failed removal is ignored.
  for (uintptr_t i = 1; i <= 33; ++i) UnregisterModelessDialog(reinterpret_cast<HWND>(i * 4));
  EXPECT_EQ(DialogRegistry.used, 0);
}

}  // namespace
