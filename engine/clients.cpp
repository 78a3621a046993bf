// The client life cycle: the client table, client records and their references, disconnection and the
// close-down modes.
#include "client.h"

#include <cstring>

#include "client_io.h"
#include "colormap_requests.h"
#include "connection.h"
#include "core_requests.h"
#include "cursor.h"
#include "dispatch.h"
#include "errors.h"
#include "extension.h"
#include "font_requests.h"
#include "font_system.h"
#include "gc_requests.h"
#include "grabs.h"
#include "heap.h"
#include "input_requests.h"
#include "ini.h"
#include "log.h"
#include "resource.h"
#include "selections.h"
#include "server_main.h"
#include "swap.h"
#include "utilities.h"
#include "window.h"

ClientRecord** ClientTable = nullptr;
ClientRecord* ServerClient = nullptr;
// One past the highest slot in use, and the bound for loops over the table. It never falls below
// 1, since slot 0 is not handed to connections.
int ClientTableEnd = 1;
// The lowest free slot, or kMaxClients when the table is full.
int NextFreeClientSlot = 1;
int ClientCount = 0;
int TerminateOnLastClient = 0;

namespace {
int resetHolds = 0;
// Set when the last client left during a hold, so the final release knows that a reset is due.
bool resetHeld = false;

void LastClientLeft() {
  // Termination is not delayed by a hold; only a reset is.
  if (TerminateOnLastClient) {
    DispatchException |= kDispatchTerminate;
  } else if (resetHolds > 0) {
    resetHeld = true;
  } else {
    DispatchException |= kDispatchReset;
  }
}
}  // namespace

void HoldGenerationReset() { ++resetHolds; }

void ReleaseGenerationReset() {
  if (resetHolds == 0 || --resetHolds > 0 || !resetHeld) return;
  resetHeld = false;
  // A client may have been counted since the reset was put off. The reset is then dropped, and
  // LastClientLeft decides again when that client goes.
  if (ClientCount == 0) DispatchException |= kDispatchReset;
}

// Opcode 1 reads the byte order and opcode 2 the setup. The table also marks a client whose setup
// is unfinished, which CompletedSetup tests by its address.
RequestHandler InitialRequestTable[3] = {nullptr, HandleConnectionByteOrder, HandleConnectionSetup};
RequestHandler RequestHandlerTable[256];
RequestHandler SwappedRequestHandlerTable[256];

namespace {


void FillEmptyEntries() {
  for (int op = 0; op < 256; ++op) {
    if (!RequestHandlerTable[op]) RequestHandlerTable[op] = HandleUnknownRequest;
    if (!SwappedRequestHandlerTable[op]) SwappedRequestHandlerTable[op] = HandleUnknownRequest;
    if (!ReplySwapTable[op]) ReplySwapTable[op] = FatalNotImplementedReply;
  }
  // Event codes below 35 are not filled in here.
  for (int code = 35; code < 128; ++code)
    if (!EventSwapTable[code]) EventSwapTable[code] = FatalNotImplementedEvent;
}

bool CompletedSetup(const ClientRecord* client) { return client->requestTable != InitialRequestTable; }

// Lowers NextFreeClientSlot when needed so that it stays the lowest free slot. The record itself
// is not freed.
void EmptySlot(ClientRecord* client) {
  int index = client->index;
  if (index < NextFreeClientSlot) NextFreeClientSlot = index;
  ClientTable[index] = nullptr;
  ReleaseClientSlot(index);
}

// With slots 1, 2 and 5 in use the end is 6; once 5 is emptied it drops past the free slots to 3.
void LowerClientTableEnd() {
  while (ClientTableEnd > 1 && !ClientTable[ClientTableEnd - 1]) --ClientTableEnd;
}

void MaybeShowHint(const ClientRecord* client) {
  uint32_t options = DebugOptions;
  // A new record is zeroed, so code 0 means the client has had no error.
  if (!(options & kDebugHints) || client->lastErrorCode <= 0) return;
  // Unsigned difference: a clock that wrapped since the error still measures the time between them.
  if (MillisecondClock() - client->lastErrorTime > kHintWindowMs) return;
  ShowProtocolErrorHint(client->lastErrorCode, client->lastErrorMajor, client->lastErrorMinor);
}

void WakeIfAsleep(ClientRecord* client) {
  if (IsClientSuspended(client)) SignalSuspendedClient(client);
}

}  // namespace

// Built byte by byte, low byte first, so neither alignment nor the host's byte order matters:
// 0x34, 0x12 gives 0x1234.
uint16_t RequestCard16(const ClientRecord* c, int offset) {
  const uint8_t* p = c->request + offset;
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t RequestCard32(const ClientRecord* c, int offset) {
  const uint8_t* p = c->request + offset;
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

void FillRequestVectors() {
  InstallCoreRequestHandlers(RequestHandlerTable, SwappedRequestHandlerTable);
  InstallSwappedRequestHandlers(SwappedRequestHandlerTable);
  InstallGCRequestHandlers(RequestHandlerTable);
  InstallColormapRequestHandlers(RequestHandlerTable);
  InstallCursorRequestHandlers(RequestHandlerTable);
  InstallInputRequestHandlers(RequestHandlerTable);
  InstallWindowModelRequests(RequestHandlerTable);
  InstallFontRequestHandlers(RequestHandlerTable);
  // Must come last, because it gives the default handlers to whatever entries the installers left
  // null.
  FillEmptyEntries();
}

void InitClientRecord(ClientRecord* client, int index, ConnectionRecord* connection) {
  std::memset(client, 0, sizeof(*client));
  client->index = index;
  // The slot number sits in the high bits of the client's ids, which lets HandleKillClient get
  // from an id back to its owner.
  client->idBase = static_cast<XID>(index) << kClientIdShift;
  client->closeDownMode = index == 0 ? kRetainPermanent : kDestroyAll;
  // Starts the last-drawable pair on the first root window. Slot 0 is left out, as is a client
  // made before the root windows exist.
  if (index != 0 && RootWindowTable && RootWindowTable[0]) {
    client->lastDrawable = RootWindowTable[0];
    client->lastDrawableId = RootWindowTable[0]->drawable.id;
  }
  client->requestTable = InitialRequestTable;
  client->connection = connection;
  MarkClientSlotUsed(index);
  // This first reference is the one DisconnectClient drops.
  client->references = 1;
}

ClientRecord* CreateClientRecord(ConnectionRecord* connection) {
  int slot = NextFreeClientSlot;
  if (slot >= kMaxClients) return nullptr;
  auto* client = static_cast<ClientRecord*>(Xalloc(sizeof(ClientRecord)));
  if (!client) return nullptr;
  ClientTable[slot] = client;
  InitClientRecord(client, slot, connection);
  // Each failure from here on undoes the earlier steps. NextFreeClientSlot has not moved yet, so
  // it still names this slot.
  if (!InitClientResourceTable(client)) {
    ClientTable[slot] = nullptr;
    ReleaseClientSlot(slot);
    Xdealloc(client);
    return nullptr;
  }
  // The first request the client "sends" is this fake one: it runs the byte-order step on the 12-byte
  // connection prefix that follows it.
  const uint8_t fake[4] = {1, 0, 4, 0};
  // Opcode 1 selects HandleConnectionByteOrder, and the length bytes 4, 0 mean 4 units or 16
  // bytes: these 4 and the 12 of the prefix.
  if (!ClientIo->InsertClientRequest(client, fake, 4)) {
    ReleaseClientResources(client);
    ClientTable[slot] = nullptr;
    ReleaseClientSlot(slot);
    Xdealloc(client);
    return nullptr;
  }
  if (slot == ClientTableEnd) ++ClientTableEnd;
  while (NextFreeClientSlot < kMaxClients && ClientTable[NextFreeClientSlot]) ++NextFreeClientSlot;
  return client;
}

void AddClientReference(ClientRecord* client) {
  if (client) ++client->references;
}

// The last release frees the record with its save set, so the caller must not use the pointer
// afterwards.
void ReleaseClientReference(ClientRecord* client) {
  if (!client) return;
  if (--client->references > 0) return;
  Xdealloc(client->saveSet);
  Xdealloc(client);
}

void FlagClientException(ClientRecord* client) {
  // Handlers end by returning client->status, so a failure flagged in the middle of a request
  // comes out as their result.
  if (client) client->status = -1;
}

// Works in two stages. The first call cuts the connection, and in kDestroyAll mode also frees
// resources, slot and reference. In a retain mode it only marks the client gone and keeps its
// resources and slot, and a second call finishes the job.
void DisconnectClient(ClientRecord* client) {
  if (!client->gone) {
    // A server grab must end with its owner, or the other connections would stay held back.
    if (ServerGrabActive && GrabClient == client->index) {
      ServerGrabActive = 0;
      UngrabConnections();
    }
    ForgetClientSelections(client);
    ReleaseClientGrabs(client);
    ForgetClientFonts(client);
    client->gone = 1;
    if (client->closeDownMode == kDestroyAll) {
      ClientIo->CloseClientConnection(client);
      client->connection = nullptr;
      ReleaseClientResources(client);
      WakeIfAsleep(client);
      EmptySlot(client);
      // Clients that never finished setup are not counted, so their leaving neither lowers
      // ClientCount nor causes a reset.
      if (CompletedSetup(client) && --ClientCount == 0) LastClientLeft();
      // Reads the record, so it has to come before the reference is released.
      MaybeShowHint(client);
      ReleaseClientReference(client);
    } else {
      ClientIo->CloseClientConnection(client);
      client->connection = nullptr;
      // The count drops, but LastClientLeft is not called even at 0, so a retained client's
      // departure asks for no reset.
      if (CompletedSetup(client)) --ClientCount;
    }
  } else {
    // ClientCount was already lowered when the client was marked gone, so it is not touched again.
    ReleaseClientResources(client);
    WakeIfAsleep(client);
    EmptySlot(client);
    ReleaseClientReference(client);
  }
  LowerClientTableEnd();
}

void DisconnectAllClients() {
  // ClientTableEnd may fall during the loop, which only cuts off empty slots. One pass leaves live
  // clients in a retain mode marked gone, still holding their slots.
  for (int i = 1; i < ClientTableEnd; ++i)
    if (ClientTable[i]) DisconnectClient(ClientTable[i]);
}

void FreeTemporaryRetainedClients() {
  for (int i = 1; i < ClientTableEnd; ++i) {
    ClientRecord* c = ClientTable[i];
    // These clients are already gone, so the call takes the second stage and frees them. Those
    // with kRetainPermanent stay.
    if (c && c->gone && c->closeDownMode == kRetainTemporary) DisconnectClient(c);
  }
}

int HandleSetCloseDownMode(ClientRecord* client) {
  if (client->requestLength != 1) return BadLength;
  uint8_t mode = RequestByte(client, 1);
  if (mode > kRetainTemporary) {
    client->errorValue = mode;
    return BadValue;
  }
  // Only recorded now; DisconnectClient reads it when the client leaves.
  client->closeDownMode = mode;
  return client->status;
}

int HandleKillClient(ClientRecord* client) {
  if (client->requestLength != 2) return BadLength;
  XID id = RequestCard32(client, 4);
  // Id 0 is not an error: it frees the clients retained with kRetainTemporary.
  if (id == 0) {
    FreeTemporaryRetainedClients();
    return client->status;
  }
  int slot = ClientSlotOfId(id);
  // The slot comes from a client-supplied id, so it is checked before it indexes the table.
  ClientRecord* victim = slot < kMaxClients ? ClientTable[slot] : nullptr;
  // The id must name an existing resource of a client that finished setup; slot 0 and
  // server-internal ids are refused. A retained client still qualifies, and killing it frees what
  // it left behind.
  bool killable = LookupResourceByClass(id, kResourceAnyClass) && slot != 0 && victim &&
                  !(id & kServerInternalIdBit) && CompletedSetup(victim);
  if (!killable) {
    client->errorValue = id;
    return BadValue;
  }
  if (victim == client) {
    // The record may be gone once DisconnectClient returns: do not touch it again.
    YieldToOtherClients = 1;
    DisconnectClient(victim);
    return Success;
  }
  DisconnectClient(victim);
  return client->status;
}
