// Services of the desktop shell and the GDI back end that the operating-system layer calls, until those
// subsystems install their own through SetOsPlatform at start-up.
#include "pending.h"

// No deferred-call queue yet: nothing is scheduled, so no housekeeping tick runs.
void PendingScheduleDeferredCall(uint32_t, int, DeferredFunction, void*) {}
void PendingCancelDeferredCalls(int) {}
// No GDI resource cache yet: nothing to trim.
void PendingPeriodicCacheTrim() {}
// No device layer or connections yet: nothing to tear down.
void PendingEmergencyTeardown() {}

// The connection layer until listeners, request input, output buffering and the wait land: no listener is
// opened, so no client ever connects and every call below has nothing to act on.
#include "connection.h"

uint8_t YieldToOtherClients = 0;
bool OutputPendingFlag = false;
bool AnyWriteBlocked = false;
volatile uint32_t WindowsInputPending = 0;
int GrabClient = 0;

void CreateListeners(uint32_t, int) {}
void CloseListeners(uint32_t, int) {}
const char* CheckClientAuthorization(ClientRecord*, unsigned, const char*, unsigned, const char*) {
  return "Client is not authorized to connect to Server";
}
void CloseClientConnection(ClientRecord*) {}
void ResetOsLayer() {}
bool ClientIsXRemote(ClientRecord*) { return false; }
int ReadNextRequest(ClientRecord*) { return -1; }
bool InsertClientRequest(ClientRecord*, const uint8_t*, int) { return false; }
void RequeueCurrentRequest(ClientRecord*) {}
int WriteToClient(ClientRecord*, int count, const void*) { return count == 0 ? 0 : -1; }
void FlushPendingOutput() {}
void FlushIfUrgent() {}
void FreeSpareBuffers() {}
// With nothing to wait for, a wait ends the dispatch loop's pass at once.
int WaitForSomething(int*, int) { return 0; }
uint32_t SuspendClientInput(ClientRecord*) { return 0; }
uint32_t ResumeClientInput(ClientRecord*) { return 0; }
void GrabConnections(ClientRecord*) {}
void UngrabConnections() {}
void ResetXdmcp() {}
