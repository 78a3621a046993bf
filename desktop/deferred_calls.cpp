// The queue is a delta list: each node keeps its delay relative to the node before it, so that a tick
// touches only the head.
#include "deferred_calls.h"

#include "heap.h"
#include "log.h"

namespace {

struct DeferredCall {
  DeferredCall* next;
  int32_t delay;
  uint16_t id;
  // A call scheduled from inside a call of the running tick: how deep that chain is, and which tick.
  uint16_t tickDepth;
  uint32_t tickSerial;
  DeferredFunction function;
  void* argument;
  void (*releaseArgument)(void* argument);  // frees an argument the call owns when it is cancelled
};

DeferredCall* queueHead = nullptr;

// While a tick runs its due calls: its serial and the depth of the call now running.
uint32_t currentTickSerial = 0;
bool tickRunning = false;
uint16_t runningDepth = 0;

// A delay-0 call scheduled by a call of this tick runs in the same tick, but one scheduled by such a
// call waits: a call that keeps re-scheduling itself with delay 0 must not hold the tick for ever.
constexpr uint16_t kMaxSameTickDepth = 1;

bool MayRunInThisTick(const DeferredCall* call) {
  return call->tickSerial != currentTickSerial || call->tickDepth <= kMaxSameTickDepth;
}

void RunCall(DeferredCall* call) {
  queueHead = call->next;
  if (queueHead) queueHead->delay += call->delay;  // keeps the expiry of the rest (the head's is <= 0)
  DeferredFunction function = call->function;
  void* argument = call->argument;
  uint16_t depth = call->tickSerial == currentTickSerial ? call->tickDepth : 0;
  Xdealloc(call);
  uint16_t outer = runningDepth;
  runningDepth = depth;
  function(argument);
  runningDepth = outer;
}

}  // namespace

void ScheduleDeferredCall(int32_t delayMs, uint16_t id, DeferredFunction function, void* argument) {
  ScheduleOwningDeferredCall(delayMs, id, function, argument, nullptr);
}

void ScheduleOwningDeferredCall(int32_t delayMs, uint16_t id, DeferredFunction function, void* argument,
                                void (*releaseArgument)(void*)) {
  auto* call = static_cast<DeferredCall*>(Xalloc(sizeof(DeferredCall)));
  if (!call) {
    WriteLog("ScheduleDeferredCall fails (Xalloc size %x)\n", static_cast<unsigned>(sizeof(DeferredCall)));
    if (releaseArgument) releaseArgument(argument);
    return;  // the callers expect no failure: the call is lost, and the log says so
  }
  call->releaseArgument = releaseArgument;
  call->id = id;
  call->function = function;
  call->argument = argument;
  call->tickSerial = tickRunning ? currentTickSerial : 0;
  call->tickDepth = tickRunning ? static_cast<uint16_t>(runningDepth + 1) : 0;
  int32_t remaining = delayMs;
  DeferredCall** link = &queueHead;
  while (*link && remaining >= (*link)->delay) {
    remaining -= (*link)->delay;
    link = &(*link)->next;
  }
  call->delay = remaining;
  call->next = *link;
  if (call->next) call->next->delay -= remaining;
  *link = call;
}

uint16_t CancelDeferredCalls(uint16_t id, DeferredFunction function, void* argument, bool anyArgument) {
  struct Wanted {
    void* argument;
    bool any;
  } wanted{argument, anyArgument};
  return CancelDeferredCallsWhere(
      id, function,
      [](void* candidate, void* context) {
        auto* w = static_cast<Wanted*>(context);
        return w->any || candidate == w->argument;
      },
      &wanted);
}

uint16_t CancelDeferredCallsWhere(uint16_t id, DeferredFunction function, bool (*matches)(void*, void*),
                                  void* context) {
  uint16_t removed = 0;
  DeferredCall** link = &queueHead;
  while (*link) {
    DeferredCall* call = *link;
    if (call->id != id || (function && call->function != function) || !matches(call->argument, context)) {
      link = &call->next;
      continue;
    }
    *link = call->next;
    if (call->next) call->next->delay += call->delay;
    if (call->releaseArgument) call->releaseArgument(call->argument);
    Xdealloc(call);
    ++removed;
  }
  return removed;
}

void RunTickDeferredCalls() {
  ++currentTickSerial;
  if (currentTickSerial == 0) currentTickSerial = 1;  // 0 marks calls scheduled outside a tick
  tickRunning = true;
  while (queueHead && queueHead->delay <= 0 && MayRunInThisTick(queueHead)) RunCall(queueHead);
  if (queueHead) {
    queueHead->delay -= 1000;
    if (queueHead->delay <= 0) RunCall(queueHead);
  }
  tickRunning = false;
}

void RunWakeupDeferredCall() {
  if (queueHead && queueHead->delay <= 0) RunCall(queueHead);
}

int DeferredCallCount() {
  int n = 0;
  for (DeferredCall* call = queueHead; call; call = call->next) ++n;
  return n;
}

int32_t DeferredHeadDelay() { return queueHead ? queueHead->delay : 0; }

void ClearDeferredCalls() {
  while (queueHead) {
    DeferredCall* call = queueHead;
    queueHead = call->next;
    if (call->releaseArgument) call->releaseArgument(call->argument);
    Xdealloc(call);
  }
}
