// Server utilities and screens: time stamps, handler registry, work queue, sleeping clients, private indices.
#include <gtest/gtest.h>

#include <string>

#include "dispatch.h"
#include "engine_fixture.h"
#include "screen.h"
#include "utilities.h"
#include "window.h"

namespace {

// Sets the global clock by hand to either side of a wrap of the 32-bit milliseconds and puts it
// back at the end. Only EXPECT is used, so a failure cannot skip the restoring line.
TEST(TimeStamps, ClientTimesNearAWrapBelongToTheNeighbouringMonth) {
  ServerTime saved = ServerClock;
  ServerClock = {5, 0x100};
  // The clock has just wrapped, so a value near the top of the range is taken as shortly before
  // the wrap, in month 4, and not as far ahead in month 5.
  EXPECT_EQ(ClientTimeToServerTime(0xFFFFFF00).months, 4u);
  EXPECT_EQ(ClientTimeToServerTime(0x200).months, 5u);
  // A client time of 0 stands for the current time and yields the clock itself.
  EXPECT_EQ(ClientTimeToServerTime(0).milliseconds, 0x100u);
  ServerClock = {5, 0xFFFFFF00};
  EXPECT_EQ(ClientTimeToServerTime(0x100).months, 6u);
  // Months decide first: 5 milliseconds in month 1 come before 0 in month 2.
  EXPECT_EQ(CompareTimeStamps({1, 5}, {2, 0}), -1);
  EXPECT_EQ(CompareTimeStamps({2, 5}, {2, 4}), 1);
  EXPECT_EQ(CompareTimeStamps({2, 5}, {2, 5}), 0);
  ServerClock = saved;
}

std::string Calls;
void BlockA(void*, WaitTimeout*, uint32_t*) { Calls += "bA "; }
void WakeA(void*, int, uint32_t*) { Calls += "wA "; }
void BlockB(void*, WaitTimeout* t, uint32_t*) {
  Calls += "bB ";
  t->seconds = 0;
}
void WakeB(void*, int, uint32_t*);
void WakeB(void*, int, uint32_t*) {
  Calls += "wB ";
  // Removal names the same two functions and data as the registration. It happens while the wakeup
  // handlers are being run, so that pass must survive losing an entry.
  RemoveBlockWakeupHandlers(BlockB, WakeB, nullptr);
}

TEST(BlockWakeupHandlers, RunInOrderAndAHandlerMayRemoveItself) {
  ResetBlockWakeupHandlers();
  Calls.clear();
  ASSERT_TRUE(AddBlockWakeupHandlers(BlockA, WakeA, nullptr));
  ASSERT_TRUE(AddBlockWakeupHandlers(BlockB, WakeB, nullptr));
  WaitTimeout timeout = {5, 0};
  uint32_t mask = 0;
  RunBlockHandlers(&timeout, &mask);
  EXPECT_EQ(timeout.seconds, 0);  // a block handler may shorten the wait
  RunWakeupHandlers(1, &mask);
  RunBlockHandlers(&timeout, &mask);
  RunWakeupHandlers(1, &mask);
  // Wakeup handlers run in the reverse order of block handlers. WakeA still runs after B has
  // removed itself, and the second round has only A left.
  EXPECT_EQ(Calls, "bA bB wB wA bA wA ");
  ResetBlockWakeupHandlers();
}

class SleepTest : public EngineTest {};

int WorkRuns = 0;
// Returning false keeps the work queued and true removes it, so the fourth pass over the queue
// finds nothing to run.
bool DoneOnThirdRun(ClientRecord*, void*) { return ++WorkRuns == 3; }
bool WakeAndResume(ClientRecord* client, void* closure) {
  *static_cast<int*>(closure) += 1;
  ResumeClient(client);
  return true;
}

TEST_F(SleepTest, WorkRunsUntilDoneAndSleepersHoldTheirRecordUntilResumed) {
  RunScenario([&] {
    WorkRuns = 0;
    FakeConnection* a = ConnectAndSetUp();
    ClientRecord* client = a->client;
    ASSERT_TRUE(QueueWork(DoneOnThirdRun, client, nullptr));
    for (int i = 0; i < 4; ++i) RunWorkQueue();
    EXPECT_EQ(WorkRuns, 3);
    EXPECT_TRUE(WorkQueueIsEmpty());

    int woken = 0;
    ASSERT_TRUE(SuspendClient(client, WakeAndResume, &woken));
    EXPECT_TRUE(IsClientSuspended(client));
    // Disconnection signals the sleeper; its wake function still finds the record.
    DisconnectClient(client);
    // Disconnecting only queues the wake-up; the function itself runs with the next pass over the
    // work queue.
    EXPECT_EQ(woken, 0);
    EXPECT_EQ(client->references, 2);  // the sleep record and the queued wake-up
    RunWorkQueue();
    EXPECT_EQ(woken, 1);
    EXPECT_TRUE(WorkQueueIsEmpty());
  });
}

int InitFails(int, ScreenRecord*, int, char**) { return 0; }

TEST_F(SleepTest, ScreenPrivatesAndASecondScreen) {
  RunScenario([&] {
    ScreenRecord* s = OutputInfo.screens[0];
    // An init function that returns 0 makes CreateScreen answer -1, and the screen count stays as
    // it was.
    EXPECT_EQ(CreateScreen(InitFails, 0, nullptr), -1);
    EXPECT_EQ(OutputInfo.numScreens, 1);
    int first = NewWindowPrivateIndex();
    int second = NewWindowPrivateIndex();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    uint32_t before = s->totalWindowSize;
    ASSERT_TRUE(ReserveWindowPrivateSpace(s, first, 16));
    ASSERT_TRUE(ReserveWindowPrivateSpace(s, second, 40));
    // One pointer for each index, plus the reserved 16 + 40 = 56 bytes.
    EXPECT_EQ(s->totalWindowSize, before + 2 * sizeof(void*) + 56);
    // Laid out as the record, the two pointers, then the private areas. The alignment lets the raw
    // bytes be used as a WindowRecord.
    alignas(16) uint8_t record[sizeof(WindowRecord) + 2 * sizeof(void*) + 56];
    auto* w = reinterpret_cast<WindowRecord*>(record);
    LayOutWindowPrivates(w, s);
    uint8_t* area = record + sizeof(WindowRecord) + 2 * sizeof(void*);
    EXPECT_EQ(w->devPrivates[0], area);
    EXPECT_EQ(w->devPrivates[1], area + 16);
    // 33 bits need 5 bytes, which round up to 6.
    EXPECT_EQ(PaddedScanlineBytes(33, 1), 6u);   // 16-bit pad
    EXPECT_EQ(PaddedScanlineBytes(5, 8), 8u);    // 32-bit pad
  });
  // Every generation asks for its indices again.
  RunScenario([&] { EXPECT_EQ(NewWindowPrivateIndex(), 0); });
}

}  // namespace
