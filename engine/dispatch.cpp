// The dispatch loop: waits for work, then serves each ready client request by request for an adaptive
// time slice, and turns handler results into X errors or disconnections.
#include "dispatch.h"

#include <cstdio>

#include "client.h"
#include "client_io.h"
#include "config_dialog.h"
#include "connection.h"
#include "errors.h"
#include "extension.h"
#include "heap.h"
#include "ini.h"
#include "log.h"
#include "os_platform.h"
#include "selections.h"
#include "server_main.h"
#include "utilities.h"
#include "window_manager.h"

uint32_t DispatchTimeSlice = kMinTimeSlice;
ClientRecord* CurrentClient = nullptr;
ServerTime ServerClock = {0, 0};
int ServerGrabActive = 0;
uint8_t RequestLogging = 0;

namespace {

constexpr int kWaitNormal = 0, kWaitNoPump = 1, kWaitBuffered = 2;
constexpr uint32_t kDispatchMaxRequestBytes = 4194300;
constexpr uint32_t kServeOnceMaxRequestBytes = 262140;
constexpr unsigned kRequestNameTextBase = 5000;
constexpr int kGraphicsPageTemplate = 0x700;

const volatile uint32_t kInitialInputWords[2] = {0, 1};
const volatile uint32_t* InputCheckFirst = &kInitialInputWords[0];
const volatile uint32_t* InputCheckSecond = &kInitialInputWords[1];

uint32_t Ticks() { return OsPlatform->TickCount(); }

// Tick a is before tick b, across a wrap of the counter.
bool TickBefore(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

bool SlotStillHolds(const ClientRecord* client) {
  return !client->gone && ClientTable[client->index] == client;
}

uint32_t LogRequestStart(ClientRecord* client, const char* format) {
  char name[31];
  int major = client->request[0];
  if (MyLoadString(kRequestNameTextBase + static_cast<unsigned>(major), name, sizeof name) <= 0)
    std::snprintf(name, sizeof name, "%d", major);
  uint32_t start = Ticks();
  WriteLog(format, name, major, static_cast<long>(start));
  return start;
}

// Runs the handler of the request now at client->request; answers its result. Inline: once per request.
__attribute__((always_inline)) inline int RunRequest(ClientRecord* client, int length, uint32_t maxBytes, const char* logFormat) {
  ++client->sequence;
  uint32_t start = RequestLogging ? LogRequestStart(client, logFormat) : 0;
  RequestWork work;
  int result = static_cast<uint32_t>(length) > maxBytes ? BadLength : client->requestTable[client->request[0]](client);
  if (RequestLogging) WriteLog("Request: end time %ld\n", static_cast<long>(Ticks() - start));
  return result;
}

void ReportFailure(ClientRecord* client, int major, int result) {
  if (client->status != 0)
    DisconnectClient(client);
  else
    SendProtocolError(client, major, RequestMinorOpcode(client), client->errorValue, result);
}

void AdaptTimeSlice(int ready) {
  if (ready > 1 || WindowsInputPending || AnyWriteBlocked)
    DispatchTimeSlice = kMinTimeSlice;
  else if (ready == 1 && DispatchTimeSlice < kMaxTimeSlice)
    DispatchTimeSlice += kTimeSliceStep;
}

__attribute__((noinline)) void ProcessWindowsInputNow() {
  ClientIo->ProcessWindowsInput();
  ClientIo->FlushIfUrgent();
}

// Between any two requests: the test is two loads, the work is rare.
__attribute__((always_inline)) inline void ProcessWindowsInputIfPending() {
  if (*InputCheckFirst != *InputCheckSecond) ProcessWindowsInputNow();
}

// Serves one client of the dispatch loop until its slice ends, it runs dry, yields or fails. The client
// holds a reference for the whole turn: Windows input processing and the message pump may run a modal
// loop whose idle messages serve (and free) clients, this one included.
void ServeClient(ClientRecord* client) {
  YieldToOtherClients = 0;
  CurrentClient = client;
  AddClientReference(client);
  uint32_t deadline = Ticks() + DispatchTimeSlice;
  bool keepPolling = false;
  for (;;) {
    ProcessWindowsInputIfPending();
    if (!SlotStillHolds(client)) break;
    int r = ClientIo->ReadNextRequest(client);
    if (r < 0) {
      DisconnectClient(client);
      break;
    }
    if (r == 0) {
      if (keepPolling && TickBefore(Ticks(), deadline) && ClientIo->PumpWindowsMessages() == 0 &&
          SlotStillHolds(client)) {
        YieldToOtherClients = 0;
        continue;
      }
      break;
    }
    int major = client->request[0];
    int result = RunRequest(client, r, kDispatchMaxRequestBytes, "Request: %s (# %d) at %ld\n");
    if (!SlotStillHolds(client)) break;
    if (result != 0) {
      ReportFailure(client, major, result);
      break;
    }
    keepPolling = DispatchTimeSlice > kKeepPollingSlice && !OutputPendingFlag && !AnyWriteBlocked;
    if (!YieldToOtherClients) continue;
    if (!OutputPendingFlag && !AnyWriteBlocked && !(client->flags & kClientInputSuspended) &&
        TickBefore(Ticks(), deadline)) {
      YieldToOtherClients = 0;
      continue;
    }
    break;
  }
  CurrentClient = nullptr;
  ReleaseClientReference(client);
}

// Serves one client once, without a slice and without touching the Windows queue.
void ServeClientOnce(ClientRecord* client) {
  YieldToOtherClients = 0;
  CurrentClient = nullptr;
  AddClientReference(client);
  while (!YieldToOtherClients && SlotStillHolds(client)) {
    if (WindowsInputIsPending()) ClientIo->FlushIfUrgent();
    int r = ClientIo->ReadNextRequest(client);
    if (r < 0) {
      DisconnectClient(client);
      break;
    }
    if (r == 0) break;
    int major = client->request[0];
    int result = RunRequest(client, r, kServeOnceMaxRequestBytes, "Request: %s (Op %d) at %ld\n");
    if (!SlotStillHolds(client)) break;
    if (result != 0) {
      ReportFailure(client, major, result);
      break;
    }
  }
  ReleaseClientReference(client);
}

using ServeProc = void (*)(ClientRecord* client);

// Walks the ready list from its last entry to its first; a server grab ends the walk at the first client
// that does not hold it.
void ServeReadyClients(const int* ready, int count, ServeProc serve) {
  for (int i = count - 1; i >= 0; --i) {
    int index = ready[i];
    if (index <= 0 || index >= kMaxClients) continue;
    ClientRecord* client = ClientTable[index];
    if (!client) continue;
    if (ServerGrabActive && GrabClient != index) break;
    serve(client);
    ClientIo->FlushPendingOutput();
    if (DispatchException) break;
  }
}

}  // namespace

void SetInputCheckWords(volatile uint32_t* first, volatile uint32_t* second) {
  InputCheckFirst = first;
  InputCheckSecond = second;
}

bool WindowsInputIsPending() { return *InputCheckFirst != *InputCheckSecond; }

void DispatchLoop() {
  NextFreeClientSlot = 1;
  ClearSelectionTable();
  ClientCount = 0;
  auto* ready = static_cast<int*>(Xalloc(kMaxReadyClients * sizeof(int)));
  if (!ready) return;
  qwmInitialize();
  if (ShellFlags & kShellOptimize) {
    RunConfigurationDialog(kGraphicsPageTemplate);
    DispatchException |= kDispatchTerminate;
  }
  while (!DispatchException) {
    ProcessWindowsInputIfPending();
    int n = ClientIo->WaitForSomething(ready, DispatchTimeSlice < kKeepPollingSlice ? kWaitBuffered : kWaitNormal);
    AdaptTimeSlice(n);
    if (DispatchException) break;
    ServeReadyClients(ready, n, ServeClient);
  }
  Xdealloc(ready);
  DisconnectAllClients();
  qwmShutdown();
  DispatchException &= ~kDispatchReset;
}

void ServeClientsOnce() {
  int ready[kMaxReadyClients];
  if (DispatchException) return;
  if (WindowsInputIsPending()) ClientIo->FlushIfUrgent();
  int n = ClientIo->WaitForSomething(ready, kWaitNoPump);
  if (DispatchException) return;
  ServeReadyClients(ready, n, ServeClientOnce);
}

namespace {

ServerTime ClockNow() {
  ServerTime now = {ServerClock.months, MillisecondClock()};
  if (now.milliseconds < ServerClock.milliseconds) ++now.months;
  return now;
}

}  // namespace

void AdvanceServerClock() {
  if (WindowsInputIsPending()) ClientIo->ProcessWindowsInput();
  ServerTime now = ClockNow();
  if (CompareTimeStamps(now, ServerClock) > 0) ServerClock = now;
}

void AdvanceServerClockIfIdle() {
  ServerTime now = ClockNow();
  if (!WindowsInputIsPending()) ServerClock = now;
}
