// Windows calls a program not responding when its thread has not looked at its message queue for five
// seconds. Two threads with a window each stay busy for six: the one that keeps answering Windows during
// its work is not called not responding; the other one, as a control, is.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>

#include "os_platform.h"

namespace {

struct BusyThread {
  bool answers;
  std::atomic<HWND> window{nullptr};
  std::atomic<bool> done{false};
};

DWORD WINAPI StayBusy(void* argument) {
  auto* t = static_cast<BusyThread*>(argument);
  HWND window = CreateWindowA("STATIC", "busy", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  MSG message;
  PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
  t->window = window;
  for (DWORD end = GetTickCount() + 6500; GetTickCount() < end;) {
    if (t->answers) KeepAnsweringWindows();
    Sleep(5);
  }
  while (!t->done) Sleep(10);
  DestroyWindow(window);
  return 0;
}

TEST(QueueLook, LongWorkThatKeepsAnsweringWindowsIsNotCalledNotResponding) {
  BusyThread answering, silent;
  answering.answers = true;
  silent.answers = false;
  HANDLE threads[2] = {CreateThread(nullptr, 0, StayBusy, &answering, 0, nullptr),
                       CreateThread(nullptr, 0, StayBusy, &silent, 0, nullptr)};
  ASSERT_TRUE(threads[0] && threads[1]);
  while (!answering.window || !silent.window) Sleep(10);
  Sleep(6000);
  bool answeringHung = IsHungAppWindow(answering.window), silentHung = IsHungAppWindow(silent.window);
  answering.done = silent.done = true;
  WaitForMultipleObjects(2, threads, TRUE, 10000);
  CloseHandle(threads[0]);
  CloseHandle(threads[1]);
  EXPECT_TRUE(silentHung) << "the control: a thread that never looks is called not responding";
  EXPECT_FALSE(answeringHung);
}

}  // namespace
