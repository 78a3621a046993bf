/*
 * Puts the real server loop on scripted clients by installing a table of fake I/O callbacks. Bytes
 * queued in a FakeConnection's input are cut into requests by FakeRead, and what the server sends
 * is collected in output by FakeWrite. A request handed out stays in the buffer as pending and is
 * passed over at the next read, insert or wait. The callbacks are plain functions, so they reach
 * the test through EngineTest::current, and one fixture can be active at a time. Tests run the
 * loop with RunServer or RunScenario, or drive one client directly with Serve.
 */
#include "engine_fixture.h"

#include <cstring>

#include "connection.h"
#include "message_pump.h"
#include "dispatch.h"
#include "errors.h"
#include "extension.h"
#include "server_main.h"

EngineTest* EngineTest::current = nullptr;

namespace {

uint16_t StreamCard16(const FakeConnection* c, size_t at) {
  const uint8_t* p = &c->input[at];
  return c->client && c->client->swapped ? static_cast<uint16_t>((p[0] << 8) | p[1])
                                         : static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Returns the size in bytes of the request at pos, or 0 while it is incomplete. A length field of
// 3 means 12 bytes, so with 11 available the result is 0. A zero field counts as 4 bytes, which
// keeps the reader advancing.
size_t WholeRequestLength(const FakeConnection* c) {
  size_t available = c->input.size() - c->pos;
  if (available < 4) return 0;
  size_t length = static_cast<size_t>(StreamCard16(c, c->pos + 2)) * 4;
  if (length == 0) length = 4;
  return available >= length ? length : 0;
}

void Consume(FakeConnection* c) {
  c->pos += c->pending;
  c->pending = 0;
}

int FakeWait(int* ready, int mode) {
  EngineTest* t = EngineTest::current;
  ++t->waits;
  t->waitModes.push_back(mode);
  t->slicesAtWait.push_back(DispatchTimeSlice);
  if (t->waits > t->maxWaits) {
    ADD_FAILURE() << "the dispatch loop did not end";
    DispatchException |= kDispatchTerminate;
    return 0;
  }
  if (t->onWait) return t->onWait(ready, mode);
  int n = 0;
  for (int i = 1; i < ClientTableEnd && n < kMaxReadyClients; ++i) {
    ClientRecord* c = ClientTable[i];
    if (!c || !c->connection) continue;
    FakeConnection* f = ConnectionOf(c);
    // Passes over the request served last; without this it would be reported as ready again.
    Consume(f);
    // A closed client is ready even without a whole request, so that the next FakeRead can return
    // -1 for it.
    if (WholeRequestLength(f) || f->closed) ready[n++] = i;
  }
  if (n == 0) DispatchException |= kDispatchTerminate;
  return n;
}

// Hands out whole requests; asks the dispatcher to yield after ten requests or when the buffer runs dry.
int FakeRead(ClientRecord* client) {
  FakeConnection* c = ConnectionOf(client);
  Consume(c);
  size_t length = WholeRequestLength(c);
  if (!length) {
    YieldToOtherClients = 1;
    EngineTest::current->readsSinceYield = 0;
    return c->closed ? -1 : 0;
  }
  uint8_t* request = &c->input[c->pos];
  // Only the length field is put into low-byte-first order, in place. The length was measured
  // above because StreamCard16 expects the field in the client's order.
  if (client->swapped) {
    std::swap(request[2], request[3]);
  }
  client->request = request;
  client->requestLength = static_cast<uint32_t>(length / 4);
  c->pending = length;
  if (++EngineTest::current->readsSinceYield >= 10 || c->pos + length == c->input.size()) {
    YieldToOtherClients = 1;
    EngineTest::current->readsSinceYield = 0;
  }
  return static_cast<int>(length);
}

// The bytes go in at the read position, ahead of unread input, so they are read next. The insert
// may move the buffer, so pointers into it, such as client->request, do not outlive this call.
bool FakeInsert(ClientRecord* client, const uint8_t* bytes, int n) {
  FakeConnection* c = ConnectionOf(client);
  Consume(c);
  c->input.insert(c->input.begin() + static_cast<long>(c->pos), bytes, bytes + n);
  return true;
}

void FakeRequeue(ClientRecord* client) { ConnectionOf(client)->pending = 0; }

int FakeWrite(ClientRecord* client, int count, const void* bytes) {
  if (!client->connection) return -1;
  auto* p = static_cast<const uint8_t*>(bytes);
  auto& out = ConnectionOf(client)->output;
  out.insert(out.end(), p, p + count);
  return count;
}

void FakeFlush() {}

// Cuts only the link to the client. The FakeConnection stays in the test's connections, so its
// output can still be checked, and Serve sees the null client and stops.
void FakeClose(ClientRecord* client) {
  if (FakeConnection* c = ConnectionOf(client)) c->client = nullptr;
}

const char* FakeAuthorize(ClientRecord*, unsigned, const char*, unsigned, const char*) {
  return EngineTest::current->admit ? nullptr : "Client is not authorized to connect to Server";
}

bool FakeIsXRemote(ClientRecord*) { return EngineTest::current->xremote; }

const ClientIoOps kFakeIo = {FakeWait,  FakeRead,  FakeInsert,    FakeRequeue,   FakeWrite,          FakeFlush,
                             FakeFlush, FakeClose, FakeAuthorize, FakeIsXRemote, ProcessWindowsInput, PumpWindowsMessages};

}  // namespace

FakeConnection* ConnectionOf(ClientRecord* client) {
  return reinterpret_cast<FakeConnection*>(client->connection);
}

RequestBuilder& RequestBuilder::Card16(uint16_t v) {
  if (msb_) {
    bytes_.push_back(static_cast<uint8_t>(v >> 8));
    bytes_.push_back(static_cast<uint8_t>(v));
  } else {
    bytes_.push_back(static_cast<uint8_t>(v));
    bytes_.push_back(static_cast<uint8_t>(v >> 8));
  }
  return *this;
}

RequestBuilder& RequestBuilder::Card32(uint32_t v) {
  return msb_ ? Card16(static_cast<uint16_t>(v >> 16)).Card16(static_cast<uint16_t>(v))
              : Card16(static_cast<uint16_t>(v)).Card16(static_cast<uint16_t>(v >> 16));
}

RequestBuilder& RequestBuilder::Bytes(const std::string& s) {
  bytes_.insert(bytes_.end(), s.begin(), s.end());
  return *this;
}

// Without units the length is the padded size: 13 bytes become 16 and the field says 4. With units
// the field states that number even if more bytes were added, so a request can claim less than it
// carries.
std::vector<uint8_t> RequestBuilder::Build(int units) {
  while (bytes_.size() % 4) bytes_.push_back(0);
  if (units >= 0 && bytes_.size() < static_cast<size_t>(units) * 4) bytes_.resize(static_cast<size_t>(units) * 4, 0);
  uint16_t n = static_cast<uint16_t>(units >= 0 ? units : static_cast<int>(bytes_.size() / 4));
  bytes_[2] = msb_ ? static_cast<uint8_t>(n >> 8) : static_cast<uint8_t>(n);
  bytes_[3] = msb_ ? static_cast<uint8_t>(n) : static_cast<uint8_t>(n >> 8);
  return bytes_;
}

EngineTest::EngineTest() {
  current = this;
  platform.tick = [this] { return now; };
  // Pumping messages takes time; a dispatcher that polls until its deadline gets there.
  shell.onPump = [this] {
    ++now;
    return 0;
  };
  previousIo_ = SetClientIo(&kFakeIo);
  DispatchException = 0;
  DispatchTimeSlice = kMinTimeSlice;
  ServerResetEnabled = 1;
  TerminateOnLastClient = 0;
  ServerGrabActive = 0;
  GrabClient = 0;
  OutputPendingFlag = false;
  AnyWriteBlocked = false;
  WindowsInputPending = 0;
  YieldToOtherClients = 0;
}

EngineTest::~EngineTest() {
  SetClientIo(previousIo_);
  current = nullptr;
}

void EngineTest::RunServer() {
  // A previous run leaves its terminate bit set, which would carry over into this one.
  DispatchException = 0;
  ServerMain(0, nullptr);
}

void EngineTest::RunScenario(std::function<void()> body) {
  onWait = [this, body](int*, int) {
    body();
    Terminate();
    return 0;
  };
  RunServer();
  onWait = nullptr;
}

void EngineTest::Terminate() { DispatchException |= kDispatchTerminate; }

std::vector<uint8_t> EngineTest::ConnectionPrefix(char order, uint16_t major, uint16_t minor) {
  bool msb = order == 'B';
  std::vector<uint8_t> p = {static_cast<uint8_t>(order), 0};
  auto put16 = [&](uint16_t v) {
    p.push_back(static_cast<uint8_t>(msb ? v >> 8 : v));
    p.push_back(static_cast<uint8_t>(msb ? v : v >> 8));
  };
  put16(major);
  put16(minor);
  put16(0);
  put16(0);
  put16(0);
  return p;
}

FakeConnection* EngineTest::Connect(const std::vector<uint8_t>& bytes) {
  // The unique_ptr keeps the FakeConnection at a fixed address while the vector grows; the client
  // record is created with that address as its connection.
  connections.push_back(std::make_unique<FakeConnection>());
  FakeConnection* c = connections.back().get();
  c->input = bytes;
  c->client = CreateClientRecord(reinterpret_cast<ConnectionRecord*>(c));
  return c;
}

bool EngineTest::HasWholeRequest(const FakeConnection* c) {
  FakeConnection copy = *c;
  Consume(&copy);
  return WholeRequestLength(&copy) != 0;
}

void EngineTest::Serve(FakeConnection* c) {
  ClientRecord* client = c->client;
  if (!client) return;
  int r = 0;
  while (c->client && (r = FakeRead(client)) > 0) {
    int major = client->request[0];
    ++client->sequence;
    int result = client->requestTable[major](client);
    // The handler may have ended the client; the link and the table slot must both still name this
    // record before its status is used.
    if (!c->client || ClientTable[client->index] != client) return;
    if (result != 0) {
      if (client->status != 0)
        DisconnectClient(client);
      else
        SendProtocolError(client, major, RequestMinorOpcode(client), client->errorValue, result);
      return;
    }
  }
  YieldToOtherClients = 0;
  if (r < 0 && c->client) DisconnectClient(client);
}

FakeConnection* EngineTest::ConnectAndSetUpKeepingOutput(char order) {
  FakeConnection* c = Connect(ConnectionPrefix(order));
  Serve(c);
  return c;
}

FakeConnection* EngineTest::ConnectAndSetUp(char order) {
  FakeConnection* c = Connect(ConnectionPrefix(order));
  Serve(c);
  c->output.clear();
  return c;
}

void EngineTest::Send(FakeConnection* c, const std::vector<uint8_t>& request) {
  c->input.insert(c->input.end(), request.begin(), request.end());
}
