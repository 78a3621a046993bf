// A scripted comms layer for the operating-system layer's tests: sockets whose reads hand out scripted
// chunks (partial when the reader's room is smaller), would-block or errors, whose gather writes accept
// scripted amounts, and listeners with queued connections. Every call is recorded.
#pragma once
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "comms_binding.h"

struct FakeRead {
  std::string bytes;
  int error = 0;  // non-zero: the read fails with it; bytes empty and error 0: the peer closed
};

struct FakeWrite {
  int limit = -1;  // bytes accepted by this call (-1: all)
  int error = 0;  // non-zero: the call fails with it
};

// A datagram sent or waiting to be received, with the other side's comms address.
struct FakeDatagram {
  std::vector<uint8_t> address;
  std::string bytes;
};

struct FakeSocket {
  bool open = true;
  int protocol = 0;
  std::deque<FakeRead> reads;
  std::deque<FakeWrite> writes;
  std::string written;
  std::vector<int> piecesPerWrite;
  int pendingConnections = 0;  // a listener's queue
  bool writable = true;
  bool badInSelect = false;  // polling it alone fails with bad socket
  std::vector<uint8_t> peer = {2, 0, 0x1F, 0x90, 127, 0, 0, 1};  // family 2 (host order), port 8080
  int peerError = 0;
  std::deque<FakeDatagram> datagrams;  // what nl_recvfrom hands out
};

// A host as the fake resolves it: by name on a protocol, and by address.
struct FakeHost {
  std::string name;
  int protocol = kCommsTcpIp;
  int16_t family = 2;
  std::vector<std::vector<uint8_t>> addresses;
};

class FakeComms {
 public:
  FakeComms();
  ~FakeComms();
  FakeComms(const FakeComms&) = delete;
  FakeComms& operator=(const FakeComms&) = delete;

  // A connected client socket at number n (as if accepted earlier).
  FakeSocket& Connected(int n);
  FakeSocket& At(int n) { return sockets[n]; }
  void Feed(int n, const std::string& bytes) { sockets[n].reads.push_back({bytes, 0}); }
  void Calls(std::vector<std::string>* out) const { *out = calls; }
  bool Called(const std::string& prefix) const;
  int CountCalls(const std::string& prefix) const;

  std::map<int, FakeSocket> sockets;
  std::vector<std::string> calls;
  std::vector<uint16_t> protocols = {kCommsTcpIp};
  std::map<int, int> initialiseResult;  // by protocol; default 0
  int bindFailures = 0;  // the next binds that fail (error 48)
  int acceptError = 0;  // non-zero: accepts fail with it
  std::deque<FakeRead> acceptedReads;  // what the next accepted socket's peer sends
  int selectError = 0;  // non-zero: a poll of more than one socket fails with it
  int selects = 0;
  nl_configuration configuration{};
  std::vector<FakeHost> hosts;
  std::string localHostName = "quillonpc";
  std::vector<std::string> lookedUp;  // "protocol name" of every name look-up
  std::vector<FakeDatagram> sent;  // every nl_sendto, in order

  static FakeComms* current;

 private:
  const CommsEntryPoints* previous_;
};

std::string Bytes(std::initializer_list<int> values);
// A TCP/IP comms address: family 2 (host order), the port in network order, the 4-byte address, padding.
std::vector<uint8_t> InetAddress(int a, int b, int c, int d, int port = 0);
