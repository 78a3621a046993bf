// Client connections as the protocol engine reaches them: listeners, request input, output buffering and
// the wait for work.
#pragma once
#include <cstdint>

struct ClientRecord;
struct ConnectionRecord;

// Listeners and connection acceptance.
void CreateListeners(uint32_t mask, int adding);
void CloseListeners(uint32_t mask, int keepDebug);
// Null when the client is admitted, else the reason text.
const char* CheckClientAuthorization(ClientRecord* client, unsigned nameLength, const char* name,
                                     unsigned dataLength, const char* data);
void CloseClientConnection(ClientRecord* client);
void ResetOsLayer();
bool ClientIsXRemote(ClientRecord* client);

// Request input: > 0 the length of a whole request now at client->request, 0 not yet, -1 close.
int ReadNextRequest(ClientRecord* client);
bool InsertClientRequest(ClientRecord* client, const uint8_t* bytes, int n);
void RequeueCurrentRequest(ClientRecord* client);
extern uint8_t YieldToOtherClients;

// Output: count when accepted, 0 for count 0, -1 when the client cannot take output.
int WriteToClient(ClientRecord* client, int count, const void* bytes);
void FlushPendingOutput();
void FlushIfUrgent();
void FreeSpareBuffers();
extern bool OutputPendingFlag;
extern bool AnyWriteBlocked;

// The wait for work. Modes: 0 normal, 1 never pump Windows messages, 2 return at once with buffered input.
int WaitForSomething(int* readyClients, int mode);
extern volatile uint32_t WindowsInputPending;
uint32_t SuspendClientInput(ClientRecord* client);
uint32_t ResumeClientInput(ClientRecord* client);
void GrabConnections(ClientRecord* client);
void UngrabConnections();
// Index of the client holding a server grab, 0 when none.
extern int GrabClient;

// XDMCP display side.
void ResetXdmcp();
