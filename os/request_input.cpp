// Request input: the byte stream of a connection cut into whole X requests, read straight into a buffer
// that grows to the largest pending request and falls back to 4096 bytes when it holds little.
#include <cstring>

#include "client.h"
#include "comms_binding.h"
#include "connection.h"
#include "heap.h"

InputBuffer* SpareInputBuffers = nullptr;
ConnectionRecord* ConsumedInputConnection = nullptr;
int RequestsThisTurn = 0;
uint8_t YieldToOtherClients = 0;

namespace {

constexpr int kRequestsPerTurn = 10;

// Bytes 2-3 of a request, in the client's byte order.
uint32_t LengthField(const ClientRecord* client, const uint8_t* request) {
  return client->swapped ? static_cast<uint32_t>(request[2] << 8 | request[3])
                         : static_cast<uint32_t>(request[2] | request[3] << 8);
}

uint32_t Available(const InputBuffer* b) { return static_cast<uint32_t>(b->data + b->count - b->current); }

bool HoldsWholeRequest(const ClientRecord* client, const uint8_t* at, uint32_t available) {
  return available >= 4 && available >= LengthField(client, at) * 4;
}

void EndTurn(ClientRecord* client) {
  YieldToOtherClients = 1;
  RequestsThisTurn = 0;
  BufferedInputMask &= ~SocketBit(client->connection->socket);
}

void NoteWhatFollows(ClientRecord* client, const uint8_t* at, uint32_t available) {
  if (!HoldsWholeRequest(client, at, available)) {
    EndTurn(client);
    return;
  }
  SocketMask bit = SocketBit(client->connection->socket);
  if (!(BufferedInputMask & bit)) BufferedInputMask |= bit;  // mostly set already: no store per request
}

void FreeInputBuffer(InputBuffer* b) {
  Xdealloc(b->data);
  Xdealloc(b);
}

void KeepAsSpare(InputBuffer* b) {
  b->current = b->data;
  b->count = 0;
  b->lastRequestLength = 0;
  b->next = SpareInputBuffers;
  SpareInputBuffers = b;
}

// The connection whose buffer its last request emptied gives the record up to whoever reads next.
void TakeBackConsumedBuffer(ConnectionRecord* reader) {
  ConnectionRecord* owner = ConsumedInputConnection;
  ConsumedInputConnection = nullptr;
  if (!owner || owner == reader || !owner->input) return;
  InputBuffer* b = owner->input;
  owner->input = nullptr;
  if (b->size > kKeptBufferLimit)
    FreeInputBuffer(b);
  else
    KeepAsSpare(b);
}

__attribute__((noinline)) bool AttachSomeInputBuffer(ConnectionRecord* c) {
  TakeBackConsumedBuffer(c);
  if (c->input) return true;
  InputBuffer* b = SpareInputBuffers;
  if (b)
    SpareInputBuffers = b->next;
  else
    b = NewInputBuffer();
  if (!b) return false;
  b->next = nullptr;
  c->input = b;
  return true;
}

// The common case, once per request: the connection holds its buffer and no other gave one up.
inline bool AttachInputBuffer(ConnectionRecord* c) {
  return (!ConsumedInputConnection && c->input) || AttachSomeInputBuffer(c);
}

// Resizes the area, keeping current at the same distance before the end of the held bytes.
bool ResizeArea(InputBuffer* b, uint32_t size) {
  uint32_t available = Available(b);
  auto* data = static_cast<uint8_t*>(Xrealloc(b->data, size));
  if (!data) return false;
  b->data = data;
  b->size = size;
  b->current = data + b->count - available;
  return true;
}

// Makes room for needed bytes from current: moves what is held down and grows the area when it is too small.
bool MakeRoom(InputBuffer* b, uint32_t needed) {
  uint32_t available = Available(b);
  if (available != 0 && static_cast<uint64_t>(b->current - b->data) + needed <= b->size) return true;
  if (available && b->current != b->data) std::memmove(b->data, b->current, available);
  b->current = b->data;
  b->count = available;
  return b->size >= needed || ResizeArea(b, needed);
}

int Fail() {
  RequestsThisTurn = 0;
  return -1;
}

}  // namespace

InputBuffer* NewInputBuffer() {
  auto* b = static_cast<InputBuffer*>(Xalloc(sizeof(InputBuffer)));
  if (!b) return nullptr;
  b->data = static_cast<uint8_t*>(Xalloc(kInputBufferSize));
  if (!b->data) {
    Xdealloc(b);
    return nullptr;
  }
  b->next = nullptr;
  b->current = b->data;
  b->count = 0;
  b->lastRequestLength = 0;
  b->size = kInputBufferSize;
  return b;
}

namespace {

// Hands out the whole request of needed bytes at current and notes what follows it.
inline int HandOut(ClientRecord* client, ConnectionRecord* c, InputBuffer* b, uint32_t available, uint32_t needed) {
  if (needed == 0) needed = 4;
  b->lastRequestLength = needed;
  available -= needed;
  if (available >= 4) {
    NoteWhatFollows(client, b->current + needed, available);
  } else {
    if (available == 0) ConsumedInputConnection = c;
    EndTurn(client);
  }
  if (++RequestsThisTurn >= kRequestsPerTurn) {
    YieldToOtherClients = 1;
    RequestsThisTurn = 0;
  }
  client->request = b->current;
  return static_cast<int>(needed);
}

// The request at current is not whole yet: reads what the connection has.
__attribute__((noinline)) int ReadAndHandOut(ClientRecord* client, ConnectionRecord* c, InputBuffer* b,
                                             uint32_t available) {
  bool headerMissing = available < 4;
  uint32_t needed = headerMissing ? 4 : client->requestLength * 4;
  b->lastRequestLength = 0;
  if (!MakeRoom(b, needed)) return Fail();
  int error = 0;
  int got = Comms().nl_readsocket(c->socket, b->data + b->count, static_cast<int>(b->size - b->count), &error);
  if (got < 0 && (error == kCommsErrTryAgain || error == kCommsErrWouldBlock)) {
    EndTurn(client);
    return 0;
  }
  if (got <= 0) return Fail();
  b->count += static_cast<uint32_t>(got);
  available += static_cast<uint32_t>(got);
  if (b->size > kKeptBufferLimit && b->count < kInputBufferSize && needed < kInputBufferSize)
    ResizeArea(b, kInputBufferSize);  // a failed shrink keeps the larger area
  if (headerMissing && available >= 4) {
    client->requestLength = LengthField(client, b->current);
    needed = client->requestLength * 4;
  }
  if (available < needed) {
    EndTurn(client);
    return 0;
  }
  return HandOut(client, c, b, available, needed);
}

}  // namespace

int ReadNextRequest(ClientRecord* client) {
  ConnectionRecord* c = client->connection;
  if (!c || !AttachInputBuffer(c)) return Fail();
  InputBuffer* b = c->input;
  b->current += b->lastRequestLength;
  uint32_t available = Available(b);
  if (available >= 4) {
    client->requestLength = LengthField(client, b->current);
    uint32_t needed = client->requestLength * 4;
    if (available >= needed) return HandOut(client, c, b, available, needed);  // already read: most requests
  }
  return ReadAndHandOut(client, c, b, available);
}

bool InsertClientRequest(ClientRecord* client, const uint8_t* bytes, int n) {
  ConnectionRecord* c = client->connection;
  if (!c || n < 0 || !AttachInputBuffer(c)) return false;
  InputBuffer* b = c->input;
  b->current += b->lastRequestLength;
  b->lastRequestLength = 0;
  uint32_t available = Available(b);
  uint64_t total = static_cast<uint64_t>(available) + static_cast<uint32_t>(n);
  if (total > 0xFFFFFFFFu) return false;
  if (b->size < total && !ResizeArea(b, static_cast<uint32_t>(total))) return false;
  uint32_t room = static_cast<uint32_t>(b->current - b->data);
  if (room < static_cast<uint32_t>(n)) {
    uint32_t shift = static_cast<uint32_t>(n) - room;
    std::memmove(b->current + shift, b->current, available);
    b->current += shift;
    b->count += shift;
  }
  b->current -= n;
  std::memcpy(b->current, bytes, static_cast<size_t>(n));
  NoteWhatFollows(client, b->current, available + static_cast<uint32_t>(n));
  return true;
}

void RequeueCurrentRequest(ClientRecord* client) {
  ConnectionRecord* c = client->connection;
  if (!c || !c->input) return;
  if (ConsumedInputConnection == c) ConsumedInputConnection = nullptr;
  InputBuffer* b = c->input;
  b->lastRequestLength = 0;
  if (HoldsWholeRequest(client, b->current, Available(b)))
    BufferedInputMask |= SocketBit(c->socket);
  else
    BufferedInputMask &= ~SocketBit(c->socket);
  YieldToOtherClients = 1;
  RequestsThisTurn = 0;
}
