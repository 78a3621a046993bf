// The wait for work over the scripted comms layer: buffered input, readable sockets, bad sockets, the
// listener, a server grab and suspended input.
#include <algorithm>

#include "client_io.h"
#include "os_fixture.h"
#include "server_main.h"
#include "utilities.h"

namespace {

class WaitTest : public OsTest {
 protected:
  // Runs one wait and returns the ready client indexes sorted, so the tests do not depend on the
  // order of collection.
  std::vector<int> Wait(int mode) {
    int ready[32];
    int n = WaitForSomething(ready, mode);
    std::vector<int> v(ready, ready + n);
    std::sort(v.begin(), v.end());
    return v;
  }
};

// Mode 2 with a buffered request must not reach select at all, which the count of 0 proves.
TEST_F(WaitTest, BufferedRequestsReturnAtOnceInModeTwoWithoutPolling) {
  ClientRecord* c = AddClient(3);
  BufferedInputMask = SocketBit(3);
  EXPECT_EQ(std::vector<int>{c->index}, Wait(2));
  EXPECT_EQ(0, comms.selects);
}

TEST_F(WaitTest, BufferedAndReadableClientsAreReturnedTogether) {
  ClientRecord* a = AddClient(3);
  ClientRecord* b = AddClient(4);
  // This third client has neither buffered nor readable input, so it must be missing from the
  // result.
  AddClient(5);
  BufferedInputMask = SocketBit(3);
  comms.Feed(4, "data");
  EXPECT_EQ((std::vector<int>{a->index, b->index}), Wait(0));
  EXPECT_EQ(1, comms.selects);
}

TEST_F(WaitTest, NothingReadyInModeOneReturnsEmpty) {
  AddClient(3);
  EXPECT_TRUE(Wait(1).empty());
}

TEST_F(WaitTest, BadSocketPollDisconnectsExactlyTheFailingClients) {
  ClientRecord* good = AddClient(3);
  ClientRecord* bad = AddClient(4);
  // The slots are noted now because a disconnected client's record can no longer be asked for its
  // index.
  int goodSlot = good->index, badSlot = bad->index;
  // The error makes the poll fail as a whole without saying which socket is to blame. The mark on
  // socket 4 is what lets the wait single it out.
  comms.At(4).badInSelect = true;
  comms.selectError = kCommsErrBadSocket;
  EXPECT_TRUE(Wait(1).empty());
  EXPECT_EQ(nullptr, ClientTable[badSlot]);
  EXPECT_EQ(good, ClientTable[goodSlot]);
  // With no client left the wait returns at once.
  comms.At(3).badInSelect = true;
  EXPECT_TRUE(Wait(0).empty());
  EXPECT_EQ(nullptr, ClientTable[goodSlot]);
}

TEST_F(WaitTest, APollFailingPassAfterPassIsLoggedOncePerFault) {
  AddClient(3);
  AddClient(4);
  const std::string line = "WaitForSomething(): select: errno=50";
  // This counts over the whole log each time, so the second expected value is 2 in total, not 2
  // new lines.
  auto logged = [&] {
    std::vector<std::string> lines = LogLines();
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(line) != std::string::npos; });
  };
  comms.selectError = 50;  // the network is down
  for (int pass = 0; pass < 3; ++pass) EXPECT_TRUE(Wait(1).empty());
  EXPECT_EQ(1, logged());
  // One successful poll ends the fault, so the same error number afterwards is logged again.
  comms.selectError = 0;
  Wait(1);
  comms.selectError = 50;
  Wait(1);
  Wait(1);
  EXPECT_EQ(2, logged()) << "after a poll that worked the fault is new";
  comms.selectError = 0;
  // Ending on a poll that works keeps this fault from counting as already reported in a later
  // test.
  Wait(1);
}

TEST_F(WaitTest, ReadableListenerIsAcceptedFirstThingInTheNextCall) {
  CreateListeners(kTransportTcpIp, 0);
  comms.At(0).pendingConnections = 1;
  // The first call only queues the accept, so the table still ends at 1. The second call runs the
  // queue and the end moves to 2.
  EXPECT_TRUE(Wait(1).empty());
  EXPECT_EQ(1, ClientTableEnd) << "queued, not accepted yet";
  EXPECT_FALSE(WorkQueueIsEmpty());
  Wait(1);
  EXPECT_EQ(2, ClientTableEnd);
  CloseListeners(kAllTransports, 0);
}

TEST_F(WaitTest, DuringAGrabOnlyTheGrabberIsServedAndNewConnectionsWait) {
  ClientRecord* grabber = AddClient(3);
  ClientRecord* other = AddClient(4);
  comms.Feed(3, "g");
  comms.Feed(4, "o");
  // The other client has both readable data and a buffered request, so the grab must hold back
  // both kinds of input.
  BufferedInputMask = SocketBit(4);
  GrabConnections(grabber);
  EXPECT_EQ(std::vector<int>{grabber->index}, Wait(0));
  CreateListeners(kTransportTcpIp, 1);
  comms.At(0).pendingConnections = 1;
  // Two calls are needed: one to queue the accept and one to carry it out.
  Wait(1);
  Wait(1);
  ClientRecord* late = ClientTable[ClientTableEnd - 1];
  ASSERT_NE(other, late);
  int lateSocket = late->connection->socket;
  // A client accepted during a grab is parked in the saved mask, and it joins the polled sockets
  // when the grab ends.
  EXPECT_FALSE(ClientSocketMask & SocketBit(lateSocket));
  EXPECT_TRUE(SavedClientSockets & SocketBit(lateSocket));
  UngrabConnections();
  // Nothing has read the data fed to sockets 3 and 4, so all three clients are ready at once.
  comms.Feed(lateSocket, "l");
  EXPECT_EQ((std::vector<int>{grabber->index, other->index, late->index}), Wait(0));
  CloseListeners(kAllTransports, 0);
}

TEST_F(WaitTest, SuspendedInputIsNotPolledAndComesBackWithItsBufferedBit) {
  ClientRecord* c = AddClient(3);
  BufferedInputMask = SocketBit(3);
  // Suspending returns the buffered bit it took away, and resuming has to bring it back or the
  // buffered request would be forgotten.
  EXPECT_EQ(SocketBit(3), SuspendClientInput(c));
  EXPECT_TRUE(c->flags & kClientInputSuspended);
  EXPECT_TRUE(YieldToOtherClients);
  comms.Feed(3, "x");
  EXPECT_TRUE(Wait(1).empty());
  ResumeClientInput(c);
  EXPECT_FALSE(c->flags & kClientInputSuspended);
  EXPECT_TRUE(BufferedInputMask & SocketBit(3));
  EXPECT_EQ(std::vector<int>{c->index}, Wait(0));
}

bool SetExceptionInBlockHandler = false;
int WakeupResults = 0;
void BlockSetsException(void*, WaitTimeout*, uint32_t*) {
  if (SetExceptionInBlockHandler) DispatchException |= kDispatchReset;
}
// A failure adds 100 and a success 1, so one sum shows both how often and how the handler was
// called.
void CountWakeup(void*, int result, uint32_t*) { WakeupResults += result < 0 ? 100 : 1; }

TEST_F(WaitTest, ExceptionFromABlockHandlerSkipsThePoll) {
  AddClient(3);
  comms.Feed(3, "x");
  AddBlockWakeupHandlers(BlockSetsException, CountWakeup, nullptr);
  SetExceptionInBlockHandler = true;
  EXPECT_TRUE(Wait(0).empty());
  EXPECT_EQ(0, comms.selects);
  EXPECT_EQ(100, WakeupResults) << "the wakeup handlers see the skipped poll as a failure";
  SetExceptionInBlockHandler = false;
  RemoveBlockWakeupHandlers(BlockSetsException, CountWakeup, nullptr);
}

// Starting at index 1 fills out[1] and out[2]. Socket 2 comes first, so its table entry 7 precedes
// socket 9's 4.
TEST_F(WaitTest, CollectsFromTheLowestSocketAndLowestBitIndexCountsFromOne) {
  int table[32] = {0};
  table[2] = 7;
  table[9] = 4;
  int out[4];
  EXPECT_EQ(2, CollectReadyClients(out, 1, SocketBit(9) | SocketBit(2), table));
  EXPECT_EQ(7, out[1]);
  EXPECT_EQ(4, out[2]);
  // Counting bits from one leaves 0 free to mean that no bit is set, so the top bit gives 32.
  EXPECT_EQ(0, LowestBitIndex(0));
  EXPECT_EQ(1, LowestBitIndex(1));
  EXPECT_EQ(32, LowestBitIndex(0x80000000u));
}

}  // namespace
