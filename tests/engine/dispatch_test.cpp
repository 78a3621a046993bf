// The scheduler: time slice, ready-list order, yields, server grabs, errors, and clients that go away while
// they are being served.
#include <gtest/gtest.h>

#include "connection.h"
#include "dispatch.h"
#include "engine_fixture.h"
#include "resource.h"
#include "server_main.h"

namespace {

constexpr uint8_t kWorkOpcode = 200;

class DispatchTest : public EngineTest {
 public:
  DispatchTest() {
    saved_ = RequestHandlerTable[kWorkOpcode];
    RequestHandlerTable[kWorkOpcode] = Work;
    self = this;
  }
  ~DispatchTest() override {
    RequestHandlerTable[kWorkOpcode] = saved_;
    self = nullptr;
  }

  // A request that takes cost milliseconds of the fake clock and answers result.
  static int Work(ClientRecord* client) {
    self->served.push_back(client->index);
    self->now += self->cost;
    if (self->afterWork) self->afterWork(client);
    client->errorValue = 0x1234;
    return self->result;
  }
  static std::vector<uint8_t> WorkRequest() { return RequestBuilder(kWorkOpcode, 0, false).Build(); }
  void SendWork(FakeConnection* c, int n) {
    for (int i = 0; i < n; ++i) Send(c, WorkRequest());
  }

  static DispatchTest* self;
  std::vector<int> served;
  uint32_t cost = 1;
  int result = Success;
  std::function<void(ClientRecord*)> afterWork;

 private:
  RequestHandler saved_;
};

DispatchTest* DispatchTest::self = nullptr;

TEST_F(DispatchTest, SliceGrowsWhileOneClientIsReadyAndFallsBackForTwoOrWindowsInput) {
  FakeConnection* a = nullptr;
  FakeConnection* b = nullptr;
  onWait = [&](int* ready, int) {
    if (waits == 1) {
      a = ConnectAndSetUp();
      b = ConnectAndSetUp();
    }
    if (waits <= 11) {
      Send(a, WorkRequest());
      ready[0] = a->client->index;
      return 1;
    }
    if (waits == 12) {  // two ready clients
      Send(a, WorkRequest());
      Send(b, WorkRequest());
      ready[0] = a->client->index;
      ready[1] = b->client->index;
      return 2;
    }
    if (waits <= 14) {
      Send(a, WorkRequest());
      ready[0] = a->client->index;
      return 1;
    }
    if (waits == 15) {  // Windows input waits
      WindowsInputPending = 1;
      ready[0] = a->client->index;
      Send(a, WorkRequest());
      return 1;
    }
    WindowsInputPending = 0;
    Terminate();
    return 0;
  };
  RunServer();
  std::vector<uint32_t> expected = {100, 150, 200, 250, 300, 350, 400, 450, 500, 500, 500, 500, 100, 150, 200, 100};
  EXPECT_EQ(slicesAtWait, expected);
  // Below 250 ms the wait returns at once with buffered clients (mode 2); from 250 on it pumps and polls.
  for (size_t i = 0; i < slicesAtWait.size(); ++i) EXPECT_EQ(waitModes[i], slicesAtWait[i] < 250 ? 2 : 0) << i;
}

TEST_F(DispatchTest, ServesReadyClientsLastFirstAndYieldsAfterTenWhenOutputIsPending) {
  FakeConnection* a = nullptr;
  FakeConnection* b = nullptr;
  onWait = [&](int* ready, int) {
    if (waits == 1) {
      a = ConnectAndSetUp();
      b = ConnectAndSetUp();
      SendWork(a, 15);
      SendWork(b, 15);
      OutputPendingFlag = true;
    }
    if (waits > 3) {
      Terminate();
      return 0;
    }
    ready[0] = a->client->index;
    ready[1] = b->client->index;
    return 2;
  };
  RunServer();
  OutputPendingFlag = false;
  // Pass 1: b then a, ten each (the input layer yields after ten and output is pending); pass 2: the rest.
  std::vector<int> expected;
  for (int pass = 0; pass < 2; ++pass) {
    int n = pass == 0 ? 10 : 5;
    expected.insert(expected.end(), static_cast<size_t>(n), 2);
    expected.insert(expected.end(), static_cast<size_t>(n), 1);
  }
  EXPECT_EQ(served, expected);
}

TEST_F(DispatchTest, WithoutPendingOutputAClientKeepsTheServerUntilItsSliceEnds) {
  cost = 4;
  FakeConnection* a = nullptr;
  onWait = [&](int* ready, int) {
    if (waits == 1) {
      a = ConnectAndSetUp();
      SendWork(a, 60);
      ready[0] = a->client->index;
      return 1;
    }
    Terminate();
    return 0;
  };
  RunServer();
  // The wait that reported the client raised the slice to 150 ms. The input layer asks to yield after every
  // ten requests; at 40, 80 and 120 ms the slice still lasts, at 160 ms it has ended.
  EXPECT_EQ(served.size(), 40u);
}

TEST_F(DispatchTest, LongSlicePollsADryClientAgainUntilItsDeadline) {
  DispatchTimeSlice = 300;
  FakeConnection* a = nullptr;
  int fed = 0;
  shell.onPump = [&] {
    // New requests arrive while the dispatcher polls; three times, then the client stays quiet.
    now += 10;
    if (fed < 3) {
      ++fed;
      Send(a, WorkRequest());
    }
    return 0;
  };
  onWait = [&](int* ready, int) {
    if (waits == 1) {
      a = ConnectAndSetUp();
      Send(a, WorkRequest());
      ready[0] = a->client->index;
      return 1;
    }
    Terminate();
    return 0;
  };
  RunServer();
  EXPECT_EQ(served.size(), 4u);  // one buffered and three that came while the slice lasted
  EXPECT_EQ(waits, 2);  // all within one turn
  EXPECT_GE(shell.pumpCalls, 3);
}

TEST_F(DispatchTest, ShortSliceEndsTheTurnWhenTheBufferRunsDry) {
  FakeConnection* a = nullptr;
  onWait = [&](int* ready, int) {
    if (waits == 1) {
      a = ConnectAndSetUp();
      Send(a, WorkRequest());
      ready[0] = a->client->index;
      return 1;
    }
    Terminate();
    return 0;
  };
  RunServer();
  EXPECT_EQ(served.size(), 1u);
  EXPECT_EQ(shell.pumpCalls, 0);
}

TEST_F(DispatchTest, ServerGrabEndsThePassAtTheFirstOtherClient) {
  FakeConnection* a = nullptr;
  FakeConnection* b = nullptr;
  onWait = [&](int* ready, int) {
    if (waits == 1) {
      a = ConnectAndSetUp();
      b = ConnectAndSetUp();
      Send(a, WorkRequest());
      Send(b, WorkRequest());
      ServerGrabActive = 1;
      GrabClient = a->client->index;
      ready[0] = b->client->index;
      ready[1] = a->client->index;  // served first: it holds the grab
      return 2;
    }
    if (waits == 2) {
      ready[0] = a->client->index;
      ready[1] = b->client->index;  // last entry, not the grabber: nothing is served
      return 2;
    }
    ServerGrabActive = 0;
    GrabClient = 0;
    Terminate();
    return 0;
  };
  RunServer();
  EXPECT_EQ(served, std::vector<int>({1}));
}

TEST_F(DispatchTest, FailedRequestGivesOneErrorEventAndEndsTheTurn) {
  result = BadWindow;
  FakeConnection* a = nullptr;
  onWait = [&](int* ready, int) {
    if (waits == 1) {
      a = ConnectAndSetUp();
      SendWork(a, 2);
      ready[0] = a->client->index;
      return 1;
    }
    if (waits == 2) {
      EXPECT_EQ(served.size(), 1u);  // the second request waits for the next pass
      ready[0] = a->client->index;
      return 1;
    }
    Terminate();
    return 0;
  };
  RunServer();
  ASSERT_EQ(a->output.size(), 64u);
  const uint8_t first[32] = {0, 3, 1, 0, 0x34, 0x12, 0, 0, 0, 0, kWorkOpcode};
  EXPECT_EQ(std::vector<uint8_t>(a->output.begin(), a->output.begin() + 32), std::vector<uint8_t>(first, first + 32));
  EXPECT_EQ(a->output[32 + 2], 2);  // the second error carries the second request's sequence number
}

TEST_F(DispatchTest, StatusWordDisconnectsInsteadOfAnError) {
  result = BadAlloc;
  afterWork = [](ClientRecord* client) { client->status = -1; };
  FakeConnection* a = nullptr;
  int slot = 0;
  onWait = [&](int* ready, int) {
    if (waits == 1) {
      a = ConnectAndSetUp();
      slot = a->client->index;
      SendWork(a, 1);
      ready[0] = slot;
      return 1;
    }
    Terminate();
    return 0;
  };
  RunServer();
  EXPECT_TRUE(a->output.empty());
  EXPECT_EQ(a->client, nullptr);  // connection closed
}

TEST_F(DispatchTest, ClientKillingItselfIsNotTouchedAgain) {
  FakeConnection* a = nullptr;
  onWait = [&](int* ready, int) {
    if (waits == 1) {
      a = ConnectAndSetUp();
      XID id = a->client->idBase | 5;
      static int value;
      AddResource(id, NewResourceType([](void*, XID) { return 0; }), &value);
      Send(a, RequestBuilder(113, 0, false).Card32(id).Build());
      SendWork(a, 3);
      ready[0] = a->client->index;
      return 1;
    }
    Terminate();
    return 0;
  };
  RunServer();
  EXPECT_TRUE(served.empty());
  EXPECT_TRUE(a->output.empty());
  EXPECT_EQ(a->client, nullptr);
}

// The mend: Windows can run a modal loop inside the message pump, and its idle messages serve clients; a
// client freed there must not be used by the turn that was serving it, even when a new client takes its
// slot (and, without the reference, possibly its memory).
TEST_F(DispatchTest, ClientFreedInsideTheMessagePumpIsNotUsedAfterwards) {
  DispatchTimeSlice = 300;
  FakeConnection* a = nullptr;
  FakeConnection* successor = nullptr;
  int slot = 0;
  shell.onPump = [&] {
    now += 10;
    if (successor) return 0;
    DisconnectClient(a->client);  // as a modal loop's ServeClientsOnce would on a read error
    successor = ConnectAndSetUp();
    SendWork(successor, 3);
    return 0;
  };
  onWait = [&](int* ready, int) {
    if (waits == 1) {
      a = ConnectAndSetUp();
      slot = a->client->index;
      SendWork(a, 1);
      ready[0] = slot;
      return 1;
    }
    Terminate();
    return 0;
  };
  RunServer();
  ASSERT_NE(successor, nullptr);
  EXPECT_EQ(successor->client, nullptr);  // closed at the end of the run, not before
  EXPECT_EQ(served, std::vector<int>({slot}));  // the successor's requests were not run in a's turn
}

TEST_F(DispatchTest, ClientFreedDuringWindowsInputProcessingIsNotRead) {
  FakeConnection* a = nullptr;
  shell.onProcessInput = [&] {
    WindowsInputPending = 0;
    if (a->client) DisconnectClient(a->client);
  };
  onWait = [&](int* ready, int) {
    if (waits == 1) {
      a = ConnectAndSetUp();
      SendWork(a, 2);
      ready[0] = a->client->index;
      WindowsInputPending = 1;
      return 1;
    }
    Terminate();
    return 0;
  };
  RunServer();
  EXPECT_TRUE(served.empty());
}

}  // namespace
