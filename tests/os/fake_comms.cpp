/*
 * Implements a comms layer in memory by filling a table of entry points with functions that act on
 * the one live FakeComms. Constructing that object installs the table and destroying it puts the
 * former table back; between the two, calls take their scripted input from the object's members
 * and leave their traces there. Socket numbers index a map of records, and a record stays after
 * its close until the number is used again, so a test can still inspect it.
 */
#include "fake_comms.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

FakeComms* FakeComms::current = nullptr;

namespace {

// The entry points take no object argument, so they reach the fake through the static pointer; a
// FakeComms must exist whenever one of them is called.
FakeComms& F() { return *FakeComms::current; }

void Note(const std::string& text) { F().calls.push_back(text); }

// Gives null for a number that was never opened or is closed, and stores bad socket if the caller
// passed somewhere to put it.
FakeSocket* Find(int s, int* error) {
  auto it = F().sockets.find(s);
  if (it == F().sockets.end() || !it->second.open) {
    if (error) *error = kCommsErrBadSocket;
    return nullptr;
  }
  return &it->second;
}

// Hands out the lowest free number, so a closed one is reused at once; its old record, with
// whatever was written, is replaced by a fresh one. With 0 and 2 open the next is 1.
int NewSocket(int protocol) {
  for (int n = 0; n < kCommsMaxSockets; ++n) {
    auto it = F().sockets.find(n);
    if (it == F().sockets.end() || !it->second.open) {
      F().sockets[n] = FakeSocket();
      F().sockets[n].protocol = protocol;
      return n;
    }
  }
  return -1;
}

bool Readable(const FakeSocket& s) { return !s.reads.empty() || s.pendingConnections > 0 || !s.datagrams.empty(); }

int COMMSAPI Initialise(int protocol) {
  Note("initialise " + std::to_string(protocol));
  auto it = F().initialiseResult.find(protocol);
  return it == F().initialiseResult.end() ? 0 : it->second;
}
int COMMSAPI Terminate(int protocol) {
  Note("terminate " + std::to_string(protocol));
  return 0;
}
const nl_configuration* COMMSAPI Configuration() {
  FakeComms& f = F();
  f.configuration.count = static_cast<uint16_t>(std::min<size_t>(f.protocols.size(), 8));
  for (size_t i = 0; i < f.configuration.count; ++i) f.configuration.protocols[i] = f.protocols[i];
  return &f.configuration;
}
int COMMSAPI Socket(int protocol, int type, int subtype, int* e) {
  Note("socket " + std::to_string(protocol) + " " + std::to_string(type) + " " + std::to_string(subtype));
  int n = NewSocket(protocol);
  if (n < 0 && e) *e = kCommsErrTooManySockets;
  return n;
}
int COMMSAPI SetOption(int s, int level, int option, const void* value, int length, int* e) {
  int32_t first = 0;
  if (value && length >= 4) std::memcpy(&first, value, 4);
  Note("setsockopt " + std::to_string(s) + " " + std::to_string(level) + " " + std::to_string(option) + " " +
       std::to_string(first) + " " + std::to_string(length));
  return Find(s, e) ? 0 : -1;
}
int COMMSAPI Bind(int s, const void* address, int length, int* e) {
  const auto* a = static_cast<const uint8_t*>(address);
  std::string text = "bind " + std::to_string(s) + " " + std::to_string(length) + ":";
  for (int i = 0; i < length; ++i) text += " " + std::to_string(a[i]);
  Note(text);
  if (!Find(s, e)) return -1;
  if (F().bindFailures > 0) {
    --F().bindFailures;
    if (e) *e = 48;
    return -1;
  }
  return 0;
}
int COMMSAPI Listen(int s, int backlog, int* e) {
  Note("listen " + std::to_string(s) + " " + std::to_string(backlog));
  return Find(s, e) ? 0 : -1;
}
int COMMSAPI Connect(int, const void*, int, int* e) {
  if (e) *e = kCommsErrNotSupported;
  return -1;
}
int COMMSAPI Accept(int s, void*, int*, int* e) {
  Note("accept " + std::to_string(s));
  FakeSocket* listener = Find(s, e);
  if (!listener) return -1;
  // A scripted error leaves the queue as it was, so the same connection can be accepted once the
  // error is cleared.
  if (F().acceptError || listener->pendingConnections == 0) {
    if (e) *e = F().acceptError ? F().acceptError : kCommsErrWouldBlock;
    return -1;
  }
  --listener->pendingConnections;
  int n = NewSocket(listener->protocol);
  if (n < 0 && e) *e = kCommsErrTooManySockets;
  // The new socket's reads are empty, so the swap moves the script over and leaves acceptedReads
  // empty for the next accept.
  if (n >= 0) F().sockets[n].reads.swap(F().acceptedReads);
  return n;
}
int COMMSAPI Ioctl(int s, int code, void* value, int* e) {
  int32_t first = 0;
  if (value) std::memcpy(&first, value, 4);
  Note("ioctl " + std::to_string(s) + " " + std::to_string(code) + " " + std::to_string(first));
  if (!Find(s, e)) return -1;
  if (code == kCommsAdvertiseSpx) {
    int32_t second = 0;
    std::memcpy(&second, static_cast<uint8_t*>(value) + 4, 4);
    F().calls.back() += " " + std::to_string(second);
  }
  return 0;
}
// The masks are arrays of 32-bit words, two of them when more than 32 sockets are named.
uint64_t MaskOf(const uint32_t* m, int count) {
  if (!m) return 0;
  // For count 40 and words {1, 2} the result has bits 0 and 33 set; for a count of 32 or less the
  // second word is not touched, as the caller need not have one.
  return m[0] | (count > 32 ? static_cast<uint64_t>(m[1]) << 32 : 0);
}
void StoreMask(uint32_t* m, int count, uint64_t value) {
  if (!m) return;
  m[0] = static_cast<uint32_t>(value);
  if (count > 32) m[1] = static_cast<uint32_t>(value >> 32);
}
int COMMSAPI Select(int count, uint32_t* r, uint32_t* w, uint32_t* x, const nl_timeval*, int* e) {
  FakeComms& f = F();
  ++f.selects;
  uint64_t wanted = MaskOf(r, count) | MaskOf(w, count);
  // Clearing the lowest set bit leaves zero if just one socket is named: 8 & 7 is 0, but 12 & 11
  // is 8. A poll of a single socket skips selectError and checks that socket instead, so a caller
  // can find the bad one by polling them in turn.
  bool alone = wanted && !(wanted & (wanted - 1));
  if (alone) {
    int s = 0;
    while (!(wanted & (uint64_t{1} << s))) ++s;
    auto it = f.sockets.find(s);
    if (it == f.sockets.end() || !it->second.open || it->second.badInSelect) {
      if (e) *e = kCommsErrBadSocket;
      return -1;
    }
  } else if (f.selectError) {
    if (e) *e = f.selectError;
    return -1;
  }
  int ready = 0;
  // The masks serve as both input and output, so the requests are copied before the results are
  // stored over them. A socket that is both readable and writable adds two to the count.
  uint64_t readIn = MaskOf(r, count), writeIn = MaskOf(w, count), readOut = 0, writeOut = 0;
  for (int s = 0; s < count && s < 64; ++s) {
    auto it = f.sockets.find(s);
    if (it == f.sockets.end() || !it->second.open) continue;
    uint64_t bit = uint64_t{1} << s;
    if ((readIn & bit) && Readable(it->second)) readOut |= bit, ++ready;
    if ((writeIn & bit) && it->second.writable) writeOut |= bit, ++ready;
  }
  StoreMask(r, count, readOut);
  StoreMask(w, count, writeOut);
  if (x) StoreMask(x, count, 0);
  return ready;
}
int COMMSAPI Read(int s, void* buffer, int length, int* e) {
  FakeSocket* socket = Find(s, e);
  if (!socket) return -1;
  F().calls.push_back("read " + std::to_string(s) + " " + std::to_string(length));
  // No entry at all means would-block, which differs from an entry without bytes, the peer's
  // close.
  if (socket->reads.empty()) {
    if (e) *e = kCommsErrWouldBlock;
    return -1;
  }
  FakeRead& step = socket->reads.front();
  if (step.error) {
    if (e) *e = step.error;
    socket->reads.pop_front();
    return -1;
  }
  if (step.bytes.empty()) return 0;  // closed: stays closed
  // A chunk larger than the room is handed out over several reads: 10 bytes with room for 4 arrive
  // as 4, 4 and 2. The entry leaves the queue once it is used up, and one read never joins two
  // chunks.
  int n = std::min<int>(length, static_cast<int>(step.bytes.size()));
  std::memcpy(buffer, step.bytes.data(), static_cast<size_t>(n));
  step.bytes.erase(0, static_cast<size_t>(n));
  if (step.bytes.empty()) socket->reads.pop_front();
  return n;
}
// Gather writes are not put in calls; the socket keeps the piece count and the bytes taken
// instead. Each call uses up one scripted step, and without one everything is accepted.
int COMMSAPI WriteV(int s, const nl_piece* pieces, int count, int* e) {
  FakeSocket* socket = Find(s, e);
  if (!socket) return -1;
  socket->piecesPerWrite.push_back(count);
  int offered = 0;
  for (int i = 0; i < count; ++i) offered += pieces[i].length;
  int take = offered;
  if (!socket->writes.empty()) {
    FakeWrite step = socket->writes.front();
    socket->writes.pop_front();
    if (step.error) {
      if (e) *e = step.error;
      return -1;
    }
    if (step.limit >= 0) take = std::min(take, step.limit);
  }
  int left = take;
  // Bytes are taken in piece order up to the accepted amount, which may end inside a piece: with
  // pieces of 5 and 10 and a limit of 8, the first goes whole and 3 bytes of the second follow.
  for (int i = 0; i < count && left > 0; ++i) {
    int n = std::min(left, pieces[i].length);
    socket->written.append(static_cast<const char*>(pieces[i].address), static_cast<size_t>(n));
    left -= n;
  }
  return take;
}
int COMMSAPI Write(int s, const void* buffer, int length, int* e) {
  nl_piece piece{buffer, length};
  return WriteV(s, &piece, 1, e);
}
int COMMSAPI Close(int s, int* e) {
  Note("close " + std::to_string(s));
  FakeSocket* socket = Find(s, e);
  if (!socket) return -1;
  socket->open = false;
  return 0;
}
int COMMSAPI PeerName(int s, void* address, int* length, int* e) {
  FakeSocket* socket = Find(s, e);
  if (!socket) return -1;
  if (socket->peerError) {
    if (e) *e = socket->peerError;
    return -1;
  }
  int n = std::min<int>(*length, static_cast<int>(socket->peer.size()));
  std::memcpy(address, socket->peer.data(), static_cast<size_t>(n));
  *length = n;
  return 0;
}
// The one host record handed out, overwritten by each look-up as the real layer's is.
struct HostRecord {
  nl_hostent entry;
  std::string name;
  std::vector<std::vector<uint8_t>> bytes;
  std::vector<char*> addresses;
} Record;

nl_hostent* Hand(const FakeHost& h) {
  // The bytes are copied into Record before pointers to them are taken, so the result stays valid
  // when h is a local of the caller, as with dotted numbers. The null pointer ends the list.
  Record.name = h.name;
  Record.bytes = h.addresses;
  Record.addresses.clear();
  for (auto& b : Record.bytes) Record.addresses.push_back(reinterpret_cast<char*>(b.data()));
  Record.addresses.push_back(nullptr);
  int16_t length = static_cast<int16_t>(h.addresses.empty() ? 0 : h.addresses[0].size());
  Record.entry = nl_hostent{&Record.name[0], nullptr, h.family, length, Record.addresses.data()};
  return &Record.entry;
}

nl_hostent* COMMSAPI HostByNameAndProto(int protocol, const char* name, int* e) {
  F().lookedUp.push_back(std::to_string(protocol) + " " + name);
  for (const FakeHost& h : F().hosts)
    if (h.protocol == protocol && h.name == name) return Hand(h);
  // Dotted numbers resolve to themselves on TCP/IP, as Winsock's do.
  unsigned a, b, c, d;
  char extra;
  if (protocol == kCommsTcpIp && std::sscanf(name, "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra) == 4) {
    FakeHost numeric{name, kCommsTcpIp, 2, {{uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d)}}};
    return Hand(numeric);
  }
  if (e) *e = 1001;
  return nullptr;
}
nl_hostent* COMMSAPI HostByName(const char* name, int* e) { return HostByNameAndProto(kCommsTcpIp, name, e); }
nl_hostent* COMMSAPI HostByAddress(const void* address, int length, int protocol, int* e) {
  const auto* a = static_cast<const uint8_t*>(address);
  for (const FakeHost& h : F().hosts)
    for (const auto& bytes : h.addresses)
      if (h.protocol == protocol && static_cast<int>(bytes.size()) == length && std::memcmp(bytes.data(), a, length) == 0)
        return Hand(h);
  if (e) *e = 1001;
  return nullptr;
}
int COMMSAPI HostName(int, char* buffer, int length, int*) {
  std::snprintf(buffer, static_cast<size_t>(length), "%s", F().localHostName.c_str());
  return 0;
}
int COMMSAPI ReceiveFrom(int s, void* buffer, int length, int, void* from, int* fromLength, int* e) {
  FakeSocket* socket = Find(s, e);
  if (!socket) return -1;
  if (socket->datagrams.empty()) {
    if (e) *e = kCommsErrWouldBlock;
    return -1;
  }
  // The datagram leaves the queue whole, so bytes beyond the caller's room are lost rather than
  // kept for the next call.
  FakeDatagram d = socket->datagrams.front();
  socket->datagrams.pop_front();
  int n = std::min<int>(length, static_cast<int>(d.bytes.size()));
  std::memcpy(buffer, d.bytes.data(), static_cast<size_t>(n));
  if (from && fromLength) {
    int room = std::min<int>(*fromLength, static_cast<int>(d.address.size()));
    std::memcpy(from, d.address.data(), static_cast<size_t>(room));
    *fromLength = room;
  }
  return n;
}
int COMMSAPI SendTo(int s, const void* buffer, int length, int, const void* to, int toLength, int* e) {
  if (!Find(s, e)) return -1;
  const auto* a = static_cast<const uint8_t*>(to);
  F().sent.push_back({std::vector<uint8_t>(a, a + toLength), std::string(static_cast<const char*>(buffer), length)});
  return length;
}
// Swaps the bytes without asking for the machine's order: 0x1F90 becomes 0x901F.
uint16_t COMMSAPI Htons(uint16_t v, int*) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
uint32_t COMMSAPI Htonl(uint32_t v, int*) { return kAbsentCommsLayer.nl_htonl(v, nullptr); }

CommsEntryPoints MakeTable() {
  // Starting from the absent layer's table leaves its value in each entry that is not set below.
  CommsEntryPoints t = kAbsentCommsLayer;
  t.nl_initialise = Initialise;
  t.nl_terminate = Terminate;
  t.nl_GetConfiguration = Configuration;
  t.nl_socket = Socket;
  t.nl_setsockopt = SetOption;
  t.nl_bind = Bind;
  t.nl_listen = Listen;
  t.nl_connect = Connect;
  t.nl_accept = Accept;
  t.nl_socketioctl = Ioctl;
  t.nl_select = Select;
  t.nl_readsocket = Read;
  t.nl_writesocket = Write;
  t.nl_writesocketv = WriteV;
  t.nl_closesocket = Close;
  t.nl_getpeername = PeerName;
  t.nl_htons = Htons;
  t.nl_gethostbynameandproto = HostByNameAndProto;
  t.nl_gethostbyname = HostByName;
  t.nl_gethostbyaddr = HostByAddress;
  t.nl_gethostnamebyproto = HostName;
  t.nl_recvfrom = ReceiveFrom;
  t.nl_sendto = SendTo;
  t.nl_htonl = Htonl;
  return t;
}

const CommsEntryPoints kFakeTable = MakeTable();

}  // namespace

FakeComms::FakeComms() {
  current = this;
  previous_ = SetCommsEntryPoints(&kFakeTable);
}

// The former table goes back first, so the fake's functions are no longer installed when current
// becomes null. Keep to one FakeComms at a time, as the end of a second would clear the pointer
// for the first.
FakeComms::~FakeComms() {
  SetCommsEntryPoints(previous_);
  current = nullptr;
}

// A record already at n is replaced, so script the socket after this call, not before.
FakeSocket& FakeComms::Connected(int n) {
  sockets[n] = FakeSocket();
  sockets[n].protocol = kCommsTcpIp;
  return sockets[n];
}

bool FakeComms::Called(const std::string& prefix) const { return CountCalls(prefix) > 0; }

// A number at the end of a prefix matches longer ones too: "read 1" also counts "read 12 100",
// while "read 1 " does not.
int FakeComms::CountCalls(const std::string& prefix) const {
  int n = 0;
  for (const auto& c : calls) n += c.compare(0, prefix.size(), prefix) == 0;
  return n;
}

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// The port is stored high byte first: 8080 is 0x1F90 and gives 31, 144. The result is 16 bytes
// long.
std::vector<uint8_t> InetAddress(int a, int b, int c, int d, int port) {
  return {2, 0, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port), static_cast<uint8_t>(a),
          static_cast<uint8_t>(b), static_cast<uint8_t>(c), static_cast<uint8_t>(d), 0, 0, 0, 0, 0, 0, 0, 0};
}
