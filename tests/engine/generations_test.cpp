// Server generations: reset when the last client leaves with server reset on, a new dispatch loop in the
// same generation without it, termination, and nothing left behind by a generation.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "core_requests.h"
#include "extension.h"
#include "heap.h"
#include "resource.h"
#include "server_main.h"
#include "window.h"

namespace {

class GenerationsTest : public EngineTest {};

// Each dispatch loop: one client connects, sends nothing and leaves.
int OneClientComesAndGoes(EngineTest* t, int loops, int* ready) {
  static FakeConnection* c;
  int step = t->waits % 2;
  if (t->waits > 2 * loops) {
    t->Terminate();
    return 0;
  }
  if (step == 1) {
    c = t->ConnectAndSetUp();
    c->closed = true;  // its next read fails: the client is gone
    ready[0] = c->client->index;
    return 1;
  }
  return 0;
}

TEST_F(GenerationsTest, LastClientLeavingResetsWhenServerResetIsEnabled) {
  ServerResetEnabled = 1;
  uint32_t generation = ServerGeneration;
  std::vector<XID> roots;
  std::vector<uint32_t> generations;
  onWait = [&](int* ready, int) {
    if (waits % 2 == 1) {
      roots.push_back(RootWindowTable[0]->drawable.id);
      generations.push_back(ServerGeneration);
    }
    return OneClientComesAndGoes(this, 3, ready);
  };
  RunServer();
  EXPECT_EQ(ServerGeneration, generation + 4);  // three resets, then the terminating generation ends the run
  ASSERT_EQ(generations.size(), 4u);
  for (size_t i = 1; i < generations.size(); ++i) EXPECT_EQ(generations[i], generations[i - 1] + 1);
  EXPECT_EQ(shell.screenShutdowns, 4);
  EXPECT_EQ(DispatchException & kDispatchTerminate, kDispatchTerminate);
}

TEST_F(GenerationsTest, WithoutServerResetTheModelSurvivesAndTheDispatchLoopRunsAgain) {
  ServerResetEnabled = 0;
  uint32_t generation = ServerGeneration;
  std::vector<XID> roots;
  ResourceType type = 0;
  static int value;
  XID kept = 0;
  onWait = [&](int* ready, int) {
    if (waits == 1) {
      type = NewResourceType([](void*, XID) { return 0; });
      kept = FakeClientID(0);
      AddResource(kept, type, &value);
    }
    if (waits % 2 == 1) {
      roots.push_back(RootWindowTable[0]->drawable.id);
      EXPECT_EQ(LookupResourceByType(kept, type), &value);  // the server client's resources survive
    }
    return OneClientComesAndGoes(this, 3, ready);
  };
  RunServer();
  EXPECT_EQ(ServerGeneration, generation + 1);
  ASSERT_EQ(roots.size(), 4u);
  for (XID id : roots) EXPECT_EQ(id, roots[0]);
  EXPECT_EQ(shell.screenShutdowns, 1);
}

TEST_F(GenerationsTest, TerminateOnLastClientEndsTheRun) {
  TerminateOnLastClient = 1;
  uint32_t generation = ServerGeneration;
  onWait = [&](int* ready, int) {
    if (waits > 3) {
      ADD_FAILURE() << "the run went on after the last client";
      Terminate();
      return 0;
    }
    return OneClientComesAndGoes(this, 5, ready);
  };
  RunServer();
  EXPECT_EQ(ServerGeneration, generation + 1);
  EXPECT_EQ(waits, 1);  // the first pass saw the client leave
}

TEST_F(GenerationsTest, ExtensionsRegisterAgainWithTheSameCodesEachGeneration) {
  ServerResetEnabled = 1;
  std::vector<int> majors, events;
  shell.registerExtensions = [&] {
    ExtensionEntry* e = RegisterExtension("TEST-EXT", 2, 1, HandleUnknownRequest, HandleUnknownRequest,
                                          [](ExtensionEntry*) {}, MinorOpcodeFromRequest);
    ASSERT_NE(e, nullptr);
    majors.push_back(e->majorOpcode);
    events.push_back(e->eventBase);
  };
  onWait = [&](int* ready, int) { return OneClientComesAndGoes(this, 2, ready); };
  RunServer();
  EXPECT_EQ(majors, std::vector<int>({128, 128, 128}));
  EXPECT_EQ(events, std::vector<int>({64, 64, 64}));
}

// A generation gives back everything it took: after a few warm-up generations, many more leave the server
// heap exactly as large. A leak of a few bytes per generation would commit more pages.
TEST_F(GenerationsTest, NothingIsLeftBehindAcrossResets) {
  ServerResetEnabled = 1;
  auto run = [&](int loops) {
    waits = 0;
    onWait = [&, loops](int* ready, int) { return OneClientComesAndGoes(this, loops, ready); };
    RunServer();
  };
  run(3);
  uint32_t committedBefore = 0, uncommittedBefore = 0;
  uint32_t freeBefore = 0, freeAtCompaction = 0;
  HeapStatistics(&committedBefore, &uncommittedBefore);
  HeapFreeBlockCounts(&freeBefore, &freeAtCompaction);
  maxWaits = 100000;
  run(1000);
  uint32_t committedAfter = 0, uncommittedAfter = 0;
  HeapStatistics(&committedAfter, &uncommittedAfter);
  EXPECT_EQ(committedAfter, committedBefore);
}

}  // namespace
