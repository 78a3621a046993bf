// Server utilities: time stamps, save-sets, the block and wakeup handler registry, the work queue and the
// client-sleep queue.
#include "utilities.h"

#include <cstring>

#include "client.h"
#include "connection.h"
#include "dispatch.h"
#include "heap.h"
#include "resource.h"
#include "screen.h"
#include "window.h"

// ---- Time stamps

int CompareTimeStamps(ServerTime a, ServerTime b) {
  // months counts the wraps of the 32-bit millisecond counter, so it decides before milliseconds
  // is looked at.
  if (a.months != b.months) return a.months < b.months ? -1 : 1;
  if (a.milliseconds != b.milliseconds) return a.milliseconds < b.milliseconds ? -1 : 1;
  return 0;
}

// Widens a client's 32-bit time to a full server time by choosing the month that puts it within
// half the counter's range of now. Zero stands for the current time.
ServerTime ClientTimeToServerTime(uint32_t milliseconds) {
  if (milliseconds == 0) return ServerClock;
  ServerTime t = {ServerClock.months, milliseconds};
  uint32_t now = ServerClock.milliseconds;
  // With now at 0x10, the time 0xFFFFFFF0 lies 0xFFFFFFE0 ahead, more than half the range, so it
  // is taken as just before the last wrap.
  if (milliseconds > now && milliseconds - now > 0x80000000u)
    --t.months;
  else if (milliseconds < now && now - milliseconds > 0x80000000u)
    ++t.months;
  return t;
}

// ---- Save-sets

int AlterSaveSet(ClientRecord* client, WindowRecord* window, int mode) {
  int at = -1;
  for (int i = 0; i < client->saveSetCount; ++i)
    if (client->saveSet[i] == window) at = i;
  if (mode == kSetModeInsert) {
    // A window is listed once, so a single delete takes it out altogether.
    if (at >= 0) return Success;
    auto* grown = static_cast<WindowRecord**>(
        Xrealloc(client->saveSet, static_cast<uint32_t>((client->saveSetCount + 1) * sizeof(WindowRecord*))));
    // The pointer and count change only after this test, so a failure leaves the client's record
    // as it was.
    if (!grown) return BadAlloc;
    client->saveSet = grown;
    client->saveSet[client->saveSetCount++] = window;
    return Success;
  }
  // Deleting a window that is not listed succeeds; RemoveWindowFromSaveSets relies on that, as it
  // does not look first.
  if (at < 0) return Success;
  std::memmove(&client->saveSet[at], &client->saveSet[at + 1],
               static_cast<size_t>(client->saveSetCount - at - 1) * sizeof(WindowRecord*));
  // An empty save-set is a null pointer with count 0, from which the next insert grows again.
  if (--client->saveSetCount == 0) {
    Xdealloc(client->saveSet);
    client->saveSet = nullptr;
  }
  return Success;
}

// Save-sets hold plain window pointers, so a window has to be taken out of them before its record
// is freed.
void RemoveWindowFromSaveSets(WindowRecord* window) {
  if (!ClientTable) return;
  for (int i = 0; i < ClientTableEnd; ++i) {
    ClientRecord* c = ClientTable[i];
    if (c && c->saveSetCount) AlterSaveSet(c, window, kSetModeDelete);
  }
}

namespace {

// The creator is read from the client slot held in the window's id.
bool CreatedBy(const WindowRecord* window, const ClientRecord* client) {
  return ClientSlotOfId(window->drawable.id) == client->index;
}

}  // namespace

// Moves the listed windows out of the client's own windows, up to the nearest ancestor another
// client created, then maps them and frees the list.
void ProcessSaveSet(ClientRecord* client) {
  for (int i = 0; i < client->saveSetCount; ++i) {
    WindowRecord* window = client->saveSet[i];
    WindowRecord* ancestor = window->parent;
    while (ancestor && CreatedBy(ancestor, client)) ancestor = ancestor->parent;
    // A window whose parent is not the client's stays where it is and is just mapped.
    if (ancestor && ancestor != window->parent) {
      // Keep the window's place on the screen in its new parent.
      int x = window->drawable.x - ancestor->drawable.x - window->borderWidth;
      // ChangeWindowParent adds the border width again: a window at 50 with border 2 under an
      // ancestor at 10 gives 38, then origin 40, which is 50 on the screen.
      int y = window->drawable.y - ancestor->drawable.y - window->borderWidth;
      ChangeWindowParent(window, ancestor, x, y, client);
      // Clearing the flag lets the MapSingleWindow call below start from an unmapped window.
      if (WindowIsMapped(window) && !WindowIsRealized(window)) window->flags &= ~kWindowMapped;
    }
    MapSingleWindow(window, client);
  }
  Xdealloc(client->saveSet);
  client->saveSet = nullptr;
  client->saveSetCount = 0;
}

// ---- Block and wakeup handlers

namespace {

struct BlockWakeupEntry {
  BlockHandlerProc block;
  WakeupHandlerProc wakeup;
  void* data;
  // Set when the entry is removed while handlers run; CompactHandlers takes it out later.
  bool deleted;
};

BlockWakeupEntry* Handlers = nullptr;
int HandlerCount = 0;
int HandlerCapacity = 0;
// Depth of running handler loops; while it is not zero, removal only marks entries.
int HandlersRunning = 0;
bool DeletionsPending = false;

void RemoveHandlerAt(int i) {
  std::memmove(&Handlers[i], &Handlers[i + 1], static_cast<size_t>(HandlerCount - i - 1) * sizeof(BlockWakeupEntry));
  --HandlerCount;
}

void CompactHandlers() {
  if (!DeletionsPending) return;
  // Going down, the entries shifted by a removal have already been looked at.
  for (int i = HandlerCount - 1; i >= 0; --i)
    if (Handlers[i].deleted) RemoveHandlerAt(i);
  DeletionsPending = false;
}

}  // namespace

int AddBlockWakeupHandlers(BlockHandlerProc block, WakeupHandlerProc wakeup, void* data) {
  // Growing can move the table, so the loops that call handlers index Handlers anew instead of
  // holding an entry across a call.
  if (HandlerCount == HandlerCapacity) {
    int capacity = HandlerCapacity + 4;
    auto* grown =
        static_cast<BlockWakeupEntry*>(Xrealloc(Handlers, static_cast<uint32_t>(capacity * sizeof(BlockWakeupEntry))));
    if (!grown) return 0;
    Handlers = grown;
    HandlerCapacity = capacity;
  }
  Handlers[HandlerCount++] = {block, wakeup, data, false};
  return 1;
}

// Removes the first live entry that matches in all three values; a pair registered twice needs two
// calls.
void RemoveBlockWakeupHandlers(BlockHandlerProc block, WakeupHandlerProc wakeup, void* data) {
  for (int i = 0; i < HandlerCount; ++i) {
    BlockWakeupEntry& e = Handlers[i];
    if (e.deleted || e.block != block || e.wakeup != wakeup || e.data != data) continue;
    // Shifting the table under a running loop would make it skip an entry.
    if (HandlersRunning) {
      e.deleted = true;
      DeletionsPending = true;
    } else {
      RemoveHandlerAt(i);
    }
    return;
  }
}

void RunBlockHandlers(WaitTimeout* timeout, uint32_t* readMask) {
  ++HandlersRunning;
  for (int s = 0; s < OutputInfo.numScreens; ++s) {
    ScreenRecord* screen = OutputInfo.screens[s];
    if (screen->ScreenBlockHook) screen->ScreenBlockHook(s, screen->blockHookData, timeout, readMask);
  }
  // Handlers may register more while this runs: take the count afresh each step.
  for (int i = 0; i < HandlerCount; ++i)
    if (!Handlers[i].deleted && Handlers[i].block) Handlers[i].block(Handlers[i].data, timeout, readMask);
  CompactHandlers();
  --HandlersRunning;
}

// Runs in the reverse order of RunBlockHandlers, so the pairs nest: after block A, B comes wakeup
// B, A, with the screen hooks outermost.
void RunWakeupHandlers(int result, uint32_t* readMask) {
  ++HandlersRunning;
  for (int i = HandlerCount - 1; i >= 0; --i)
    if (!Handlers[i].deleted && Handlers[i].wakeup) Handlers[i].wakeup(Handlers[i].data, result, readMask);
  for (int s = 0; s < OutputInfo.numScreens; ++s) {
    ScreenRecord* screen = OutputInfo.screens[s];
    if (screen->ScreenWakeupHook) screen->ScreenWakeupHook(s, screen->wakeupHookData, result, readMask);
  }
  CompactHandlers();
  --HandlersRunning;
}

void ResetBlockWakeupHandlers() {
  Xdealloc(Handlers);
  Handlers = nullptr;
  HandlerCount = HandlerCapacity = 0;
  HandlersRunning = 0;
  DeletionsPending = false;
}

// ---- Work queue

namespace {

struct WorkItem {
  WorkItem* next;
  WorkProc procedure;
  ClientRecord* client;
  void* closure;
};

WorkItem* WorkQueue = nullptr;
// Points at the link the next item goes into, which is WorkQueue itself while the queue is empty.
WorkItem** WorkQueueTail = &WorkQueue;

}  // namespace

int QueueWork(WorkProc procedure, ClientRecord* client, void* closure) {
  auto* item = static_cast<WorkItem*>(Xalloc(sizeof(WorkItem)));
  if (!item) return 0;
  *item = {nullptr, procedure, client, closure};
  // The reference keeps the client record in being until RunWorkQueue has finished with the item.
  AddClientReference(client);
  *WorkQueueTail = item;
  WorkQueueTail = &item->next;
  return 1;
}

bool WorkQueueIsEmpty() { return WorkQueue == nullptr; }

// Calls the items in the order queued. A procedure that returns true is done and its item is
// freed; on false the item stays for the next run. Work queued by a procedure goes to the tail and
// is reached in the same pass.
void RunWorkQueue() {
  WorkItem** link = &WorkQueue;
  while (WorkItem* item = *link) {
    if (item->procedure(item->client, item->closure)) {
      *link = item->next;
      // When the last item goes, the tail would point into freed memory, so it is moved back to
      // the link before it.
      if (WorkQueueTail == &item->next) WorkQueueTail = link;
      ReleaseClientReference(item->client);
      Xdealloc(item);
    } else {
      link = &item->next;
    }
  }
}

// ---- Client-sleep queue

namespace {

struct SleepingClient {
  SleepingClient* next;
  ClientRecord* client;
  WakeFunction wake;
  void* closure;
};

SleepingClient* SleepQueue = nullptr;

// Returns the link that holds the client's record, or the null link at the end, so ResumeClient
// can unlink with one store.
SleepingClient** FindSleeper(ClientRecord* client) {
  SleepingClient** link = &SleepQueue;
  while (*link && (*link)->client != client) link = &(*link)->next;
  return link;
}

}  // namespace

int SuspendClient(ClientRecord* client, WakeFunction wake, void* closure) {
  auto* record = static_cast<SleepingClient*>(Xalloc(sizeof(SleepingClient)));
  if (!record) return 0;
  // Input stops only once the record is there, so a failed allocation leaves the client running.
  SuspendClientInput(client);
  *record = {SleepQueue, client, wake, closure};
  SleepQueue = record;
  AddClientReference(client);
  return 1;
}

// Queues the wake function as work but leaves the client asleep until ResumeClient is called.
// Returns 0 if the client is not asleep or the work could not be queued.
int SignalSuspendedClient(ClientRecord* client) {
  SleepingClient* record = *FindSleeper(client);
  if (!record) return 0;
  return QueueWork(record->wake, client, record->closure);
}

void ResumeClient(ClientRecord* client) {
  SleepingClient** link = FindSleeper(client);
  SleepingClient* record = *link;
  if (!record) return;
  *link = record->next;
  Xdealloc(record);
  // The record of a client that is gone is still freed, but its input is not resumed.
  if (!client->gone) ResumeClientInput(client);
  // Given up last, because the client record is read above.
  ReleaseClientReference(client);
}

bool IsClientSuspended(ClientRecord* client) { return *FindSleeper(client) != nullptr; }

void DoNothing() {}
