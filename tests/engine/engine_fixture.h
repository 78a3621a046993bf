// A running server for engine tests: ServerMain with a scripted wait, scripted client byte streams in place
// of connections, captured output and a fake millisecond clock.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "client.h"
#include "client_io.h"
#include "fake_platform.h"
#include "fake_shell.h"

struct FakeConnection {
  std::vector<uint8_t> input;
  size_t pos = 0;
  size_t pending = 0;  // length of the request handed out last, consumed by the next read
  bool closed = false;  // a read at the end of the input fails
  std::vector<uint8_t> output;
  ClientRecord* client = nullptr;
};

// Builds requests in a client's byte order.
class RequestBuilder {
 public:
  RequestBuilder(uint8_t major, uint8_t data, bool msbFirst) : msb_(msbFirst) {
    bytes_ = {major, data, 0, 0};
  }
  RequestBuilder& Card8(uint8_t v) { bytes_.push_back(v); return *this; }
  RequestBuilder& Card16(uint16_t v);
  RequestBuilder& Card32(uint32_t v);
  RequestBuilder& Bytes(const std::string& s);
  // Pads to 4 bytes and stores the length; with units, pads to that many units and states it.
  std::vector<uint8_t> Build(int units = -1);

 private:
  bool msb_;
  std::vector<uint8_t> bytes_;
};

class EngineTest : public ::testing::Test {
 public:
  EngineTest();
  ~EngineTest() override;

  // Runs ServerMain; the wait calls onWait (or, without it, reports every client with a whole request).
  void RunServer();
  // Runs body inside the first wait of a fresh server, then terminates it.
  void RunScenario(std::function<void()> body);
  // The 12-byte connection prefix.
  static std::vector<uint8_t> ConnectionPrefix(char order, uint16_t major = 11, uint16_t minor = 0);
  // A new client (as an accepted connection) whose stream starts with the given bytes.
  FakeConnection* Connect(const std::vector<uint8_t>& bytes);
  // Connects and completes the handshake at once (runs its two setup requests); output cleared.
  FakeConnection* ConnectAndSetUp(char order = 'l');
  FakeConnection* ConnectAndSetUpKeepingOutput(char order = 'l');
  void Send(FakeConnection* c, const std::vector<uint8_t>& request);
  // Runs the client's buffered requests now, as the dispatcher would (one turn of ServeClientsOnce).
  void Serve(FakeConnection* c);
  static bool HasWholeRequest(const FakeConnection* c);
  // Ends the run after this wait.
  void Terminate();

  ScopedFakePlatform platform;
  ScopedFakeShell shell;
  uint32_t now = 100000;
  std::vector<std::unique_ptr<FakeConnection>> connections;
  std::function<int(int* ready, int mode)> onWait;
  std::vector<int> waitModes;
  std::vector<uint32_t> slicesAtWait;
  int waits = 0;
  int maxWaits = 2000;
  int readsSinceYield = 0;
  bool admit = true;
  bool xremote = false;

  static EngineTest* current;

 private:
  const ClientIoOps* previousIo_;
};

FakeConnection* ConnectionOf(ClientRecord* client);
