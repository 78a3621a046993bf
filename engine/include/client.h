// The client record, the client table and the client life cycle.
#pragma once
#include <cstdint>

#include "x_types.h"

using RequestHandler = int (*)(ClientRecord* client);
// Writes the list that follows a reply for a byte-swapped client.
using ListSwapProc = void (*)(ClientRecord* client, int size, void* data);

constexpr int kMaxClients = 33;  // slot 0 is the server's own client
constexpr int kClientIdShift = 22;
constexpr uint32_t kClientIdMask = 0x3FFFFF;

enum : int { kDestroyAll = 0, kRetainPermanent = 1, kRetainTemporary = 2 };

// Bits of ClientRecord::flags.
enum : uint32_t {
  kClientInputSuspended = 1u << 1,
  kClientAutoFontSubstitution = 1u << 2,
};

struct WindowRecord;
struct GCRecord;

struct ClientRecord {
  int32_t index;
  XID idBase;
  uint8_t* request;  // the current request, in the connection's input buffer
  ConnectionRecord* connection;  // none for the server client
  int32_t swapped;
  ListSwapProc listSwapProc;
  XID errorValue;
  uint32_t sequence;
  int32_t closeDownMode;
  int32_t gone;
  int32_t status;  // -1: disconnect after the current request
  WindowRecord* lastDrawable;
  XID lastDrawableId;
  GCRecord* lastGC;
  XID lastGCId;
  WindowRecord** saveSet;
  int32_t saveSetCount;
  RequestHandler* requestTable;
  uint32_t requestLength;  // in 4-byte units
  int32_t references;
  int32_t lastErrorCode;
  uint32_t lastErrorTime;
  uint16_t lastErrorMinor;
  uint8_t lastErrorMajor;
  uint32_t flags;
};

extern ClientRecord** ClientTable;
extern ClientRecord* ServerClient;
extern int ClientTableEnd;
extern int NextFreeClientSlot;
extern int ClientCount;
// A modal Windows dialog that runs inside the dispatch loop (a control-panel page) holds the reset that the
// last client's departure asks for until the dialog ends, so that clients connecting meanwhile are served;
// the generation then ends only when no client is left. Nested holds count.
void HoldGenerationReset();
void ReleaseGenerationReset();

extern RequestHandler InitialRequestTable[3];
extern RequestHandler RequestHandlerTable[256];
extern RequestHandler SwappedRequestHandlerTable[256];

// The setup reply of the current generation: its 8-byte prefix, the block, and where the first screen
// starts inside it.
struct ConnectionSetupInfo {
  uint8_t prefix[8];
  uint8_t* block;
  uint32_t size;
  uint32_t firstScreenOffset;
};
extern ConnectionSetupInfo ConnectionSetupBlock;

// Settings read by the client life cycle.
extern int TerminateOnLastClient;

void FillRequestVectors();
void InitClientRecord(ClientRecord* client, int index, ConnectionRecord* connection);
ClientRecord* CreateClientRecord(ConnectionRecord* connection);
int HandleConnectionByteOrder(ClientRecord* client);
int HandleConnectionSetup(ClientRecord* client);
int BuildConnectionSetup();
void FreeConnectionSetup();
void DisconnectClient(ClientRecord* client);
void DisconnectAllClients();
void FreeTemporaryRetainedClients();
void AddClientReference(ClientRecord* client);
void ReleaseClientReference(ClientRecord* client);
void FlagClientException(ClientRecord* client);
int HandleSetCloseDownMode(ClientRecord* client);
int HandleKillClient(ClientRecord* client);

// Request field access in the server's byte order (requests of swapped clients are swapped on input).
inline uint8_t RequestByte(const ClientRecord* c, int offset) { return c->request[offset]; }
uint16_t RequestCard16(const ClientRecord* c, int offset);
uint32_t RequestCard32(const ClientRecord* c, int offset);
