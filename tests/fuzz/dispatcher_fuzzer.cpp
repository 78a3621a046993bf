// The dispatcher over arbitrary request streams: each input is one client's byte stream, in either byte
// order, through connection setup to the request handlers of a fresh server generation on a fake screen.
// Byte 0 picks the variant: bit 0 the byte order ('l' or 'B'), bit 1 whether the stream brings its own
// connection prefix (so that setup itself is fuzzed); the rest is the stream.
// Built with QUILLON_FUZZ_OPCODES = first, count, the target steers the requests after setup into one
// group of major opcodes: a major opcode below 128 becomes first + opcode % count, one of 128 or more loses
// its top bit, so that the streams can still make the windows, pixmaps and GCs the group acts on.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "client.h"
#include "client_io.h"
#include "connection.h"
#include "dispatch.h"
#include "fake_platform.h"
#include "fake_shell.h"
#include "message_pump.h"
#include "screen.h"
#include "server_main.h"

namespace {

constexpr int kMaxWaits = 64;

struct StreamConnection {
  std::vector<uint8_t> input;
  size_t pos = 0;
  size_t pending = 0;  // bytes of the request handed out last, consumed by the next read
  bool closed = false;
  bool accepted = false;
  size_t steeredUpTo = 0;  // requests before this offset have had their opcode steered
  ClientRecord* client = nullptr;
};

StreamConnection* Stream;
uint32_t Now;
int Waits;

StreamConnection* ConnectionOf(ClientRecord* client) {
  return reinterpret_cast<StreamConnection*>(client->connection);
}

void Consume(StreamConnection* c) {
  c->pos += c->pending;
  c->pending = 0;
}

// As the request input layer does: the length field in the client's order, 0 meaning one 4-byte unit
// of bytes and a requestLength of 0.
uint32_t LengthField(const StreamConnection* c, size_t at) {
  const uint8_t* p = &c->input[at];
  bool msb = c->client && c->client->swapped;
  return msb ? static_cast<uint32_t>(p[2] << 8 | p[3]) : static_cast<uint32_t>(p[2] | p[3] << 8);
}

size_t WholeRequestBytes(const StreamConnection* c) {
  size_t available = c->input.size() - c->pos;
  if (available < 4) return 0;
  size_t bytes = size_t{LengthField(c, c->pos)} * 4;
  if (bytes == 0) bytes = 4;
  return available >= bytes ? bytes : 0;
}

// The back end fills every screen procedure; the engine tests' fake screen leaves those that no engine
// test of its own reaches, and they get empty bodies here.
// The fake screen holds pixmaps as plain pixel arrays of any size; a real back end refuses what it cannot
// allocate, and so does this one past 4M pixels.
void NoClearArea(WindowRecord*, int, int, int, int, int) {}

PixmapRecord* (*FakeCreatePixmap)(ScreenRecord*, int, int, int);
PixmapRecord* BoundedCreatePixmap(ScreenRecord* screen, int width, int height, int depth) {
  if (int64_t{width} * height > (int64_t{1} << 22)) return nullptr;
  return FakeCreatePixmap(screen, width, height, depth);
}

void CompleteFakeScreens() {
  for (int i = 0; i < OutputInfo.numScreens; ++i) {
    ScreenRecord* s = OutputInfo.screens[i];
    if (!s) continue;
    if (!s->ClearArea) s->ClearArea = NoClearArea;
    if (s->CreatePixmap != BoundedCreatePixmap) {
      FakeCreatePixmap = s->CreatePixmap;
      s->CreatePixmap = BoundedCreatePixmap;
    }
  }
}

int StreamWait(int* ready, int) {
  if (++Waits > kMaxWaits) {
    DispatchException |= kDispatchTerminate;
    return 0;
  }
  StreamConnection* c = Stream;
  // The client is accepted inside the first wait of the generation, as a listener would.
  if (!c->accepted) {
    c->accepted = true;
    CompleteFakeScreens();
    c->client = CreateClientRecord(reinterpret_cast<ConnectionRecord*>(c));
  }
  if (!c->client) {
    DispatchException |= kDispatchTerminate;
    return 0;
  }
  Consume(c);
  // A client whose stream ends, or that waits for bytes that never come, is served once more and leaves.
  if (!WholeRequestBytes(c)) c->closed = true;
  ready[0] = c->client->index;
  return 1;
}

// A request read again (after a requeue) keeps the opcode it was steered to.
void SteerOpcode(const ClientRecord* client, StreamConnection* c, size_t bytes) {
#ifdef QUILLON_FUZZ_OPCODES
  constexpr int kGroup[2] = {QUILLON_FUZZ_OPCODES};
  if (client->requestTable == InitialRequestTable || c->pos < c->steeredUpTo) return;
  uint8_t* major = &c->input[c->pos];
  *major = *major < 128 ? static_cast<uint8_t>(kGroup[0] + *major % kGroup[1]) : *major & 0x7F;
  c->steeredUpTo = c->pos + bytes;
#else
  (void)client;
  (void)c;
  (void)bytes;
#endif
}

int StreamRead(ClientRecord* client) {
  StreamConnection* c = ConnectionOf(client);
  Consume(c);
  size_t bytes = WholeRequestBytes(c);
  if (!bytes) {
    YieldToOtherClients = 1;
    return c->closed ? -1 : 0;
  }
  SteerOpcode(client, c, bytes);
  client->request = &c->input[c->pos];
  client->requestLength = LengthField(c, c->pos);
  c->pending = bytes;
  if (c->pos + bytes == c->input.size()) YieldToOtherClients = 1;
  return static_cast<int>(bytes);
}

bool StreamInsert(ClientRecord* client, const uint8_t* bytes, int n) {
  StreamConnection* c = ConnectionOf(client);
  Consume(c);
  c->input.insert(c->input.begin() + static_cast<long>(c->pos), bytes, bytes + n);
  c->steeredUpTo = c->pos + static_cast<size_t>(n);  // the server's own bytes are not steered
  return true;
}

void StreamRequeue(ClientRecord* client) { ConnectionOf(client)->pending = 0; }
int StreamWrite(ClientRecord* client, int count, const void*) { return client->connection ? count : -1; }
void NoFlush() {}
void StreamClose(ClientRecord* client) {
  if (StreamConnection* c = ConnectionOf(client)) c->client = nullptr;
}
const char* Admit(ClientRecord*, unsigned, const char*, unsigned, const char*) { return nullptr; }
bool NotXRemote(ClientRecord*) { return false; }

const ClientIoOps kStreamIo = {StreamWait, StreamRead, StreamInsert, StreamRequeue, StreamWrite,
                               NoFlush,    NoFlush,    StreamClose,  Admit,         NotXRemote,
                               ProcessWindowsInput, PumpWindowsMessages};

std::vector<uint8_t> ConnectionPrefix(bool msb) {
  std::vector<uint8_t> p = {static_cast<uint8_t>(msb ? 'B' : 'l'), 0};
  for (uint16_t v : {uint16_t{11}, uint16_t{0}, uint16_t{0}, uint16_t{0}, uint16_t{0}}) {
    p.push_back(static_cast<uint8_t>(msb ? v >> 8 : v));
    p.push_back(static_cast<uint8_t>(msb ? v : v >> 8));
  }
  return p;
}

struct Fakes {
  ScopedFakePlatform platform;
  ScopedFakeShell shell;
  Fakes() {
    platform.tick = [] { return Now; };
    shell.onPump = [] {
      ++Now;
      return 0;
    };
    std::snprintf(DefaultFontPath, sizeof DefaultFontPath, "%s", QUILLON_FUZZ_FONT_DIR);
    SetClientIo(&kStreamIo);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fakes fakes;
  if (size < 1 || size > 1 << 18) return 0;
  bool msb = data[0] & 1;
  StreamConnection connection;
  if (!(data[0] & 2)) connection.input = ConnectionPrefix(msb);
  connection.input.insert(connection.input.end(), data + 1, data + size);
  Stream = &connection;
  // What the fakes record of earlier inputs is of no use here and would only grow.
  fakes.platform.deferred.clear();
  fakes.platform.cancelled.clear();
  fakes.platform.boxes.clear();
  fakes.shell.hints.clear();
  Now = 100000;
  Waits = 0;
  DispatchException = 0;
  DispatchTimeSlice = kMinTimeSlice;
  ServerResetEnabled = 0;
  TerminateOnLastClient = 1;
  OutputPendingFlag = false;
  AnyWriteBlocked = false;
  WindowsInputPending = 0;
  YieldToOtherClients = 0;
  ServerMain(0, nullptr);
  return 0;
}
