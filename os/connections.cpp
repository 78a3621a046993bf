// Connection acceptance and closing: a ConnectionRecord per accepted socket, refusal when no client slot is
// free, the sweep of connections whose setup never finished, the authorization check of connection setup
// with its audit lines, and the close of a connection with everything that refers to its socket.
#include <cstdio>
#include <cstring>

#include "access_control.h"
#include "authorization.h"
#include "client.h"
#include "comms_binding.h"
#include "connection.h"
#include "heap.h"
#include "ini.h"
#include "log.h"
#include "os_platform.h"
#include "utilities.h"

namespace {

constexpr unsigned kAcceptFailedText = 1450;
constexpr char kTooManyClients[] = "Maximum number of clients reached";
// Leaves out the terminating null; with 3 bytes of padding the text fills 36 bytes, a multiple of
// 4.
constexpr int kTooManyClientsLength = 33;
constexpr int kPeerAddressSize = 28;
constexpr int kAuditNameLimit = 128;

void ShowWarningText(unsigned id) {
  char text[256];
  MyLoadString(id, text, sizeof text);
  OsPlatform->ShowMessageBox(text, kBoxIconWarning);
}

// Writes in the client's byte order: 11 becomes 00 0B with the high byte first, else 0B 00.
void Put16(uint8_t* p, uint16_t v, bool msbFirst) {
  p[msbFirst ? 0 : 1] = static_cast<uint8_t>(v >> 8);
  p[msbFirst ? 1 : 0] = static_cast<uint8_t>(v);
}

// Slot 0 is the server's own, so it never yields a client here.
ClientRecord* ClientInSlot(int index) {
  if (!ClientTable || index <= 0 || index >= ClientTableEnd) return nullptr;
  return ClientTable[index];
}

// The family is read in the host's byte order, but the port is in network order: bytes 0x17 0x70
// print as 6000.
void FormatPeer(const uint8_t* address, int length, char* text, size_t size) {
  uint16_t family = 0;
  if (length >= 2) std::memcpy(&family, address, 2);
  if (length <= 0 || family == 0)
    std::snprintf(text, size, "local host");
  else if (family == kCommsTcpIp && length >= 4)
    std::snprintf(text, size, "IP ?? port %d", address[2] << 8 | address[3]);
  else if (family == kCommsDecnet)
    std::snprintf(text, size, "DN ??");
  else if (family == kCommsSpx)
    std::snprintf(text, size, "NW ??");
  else
    std::snprintf(text, size, "unknown address");
}

void LogConnectionAudit(const ClientRecord* client, const char* what, const uint8_t* address, int length,
                        unsigned nameLength, const char* name) {
  char peer[64];
  FormatPeer(address, length, peer, sizeof peer);
  LogAudit("client %d %s from %s\n", client->index, what, peer);
  // The name comes with a length and no promise of a terminating null, so the precision bounds the
  // read as well as the output.
  if (nameLength > 0)
    LogAudit("  Auth name: %.*s\n", static_cast<int>(nameLength < kAuditNameLimit ? nameLength : kAuditNameLimit), name);
}

bool PeerAddress(const ConnectionRecord* c, uint8_t* address, int* length) {
  int error = 0;
  *length = kPeerAddressSize;
  std::memset(address, 0, kPeerAddressSize);
  if (Comms().nl_getpeername(c->socket, address, length, &error) < 0) return false;
  // Keeps the length within the buffer, whatever the comms layer reported, since callers pass it
  // on with the address.
  if (*length < 0 || *length > kPeerAddressSize) *length = kPeerAddressSize;
  return true;
}

constexpr uint32_t kRefusalWaitMs = 200;
// Indexed by socket; an entry has meaning only while the socket's bit is set in
// RefusingSocketMask.
uint32_t RefusalDeadline[kMaxSockets];

// Reads the refused peer's first byte and, when it names a byte order, writes the failed connection-setup
// reply in that order as one gather write; the socket is closed either way.
void AnswerRefusedPeer(int socket) {
  int error = 0;
  uint8_t order = 0;
  if (Comms().nl_readsocket(socket, &order, 1, &error) == 1 && (order == 'l' || order == 'B')) {
    bool msb = order == 'B';
    // The X11 setup reply: 0 for failure, the length of the reason, protocol version 11.0, then
    // the size of what follows in 4-byte units, (33 + 3) / 4 = 9.
    uint8_t head[8] = {0, kTooManyClientsLength, 0, 0, 0, 0, 0, 0};
    Put16(head + 2, 11, msb);
    Put16(head + 4, 0, msb);
    Put16(head + 6, 9, msb);
    static const uint8_t pad[3] = {0, 0, 0};
    const nl_piece pieces[3] = {{head, 8}, {kTooManyClients, kTooManyClientsLength}, {pad, 3}};
    Comms().nl_writesocketv(socket, pieces, 3, &error);
  }
  Comms().nl_closesocket(socket, &error);
}

// Runs from the work queue, by which time the dispatcher may have disconnected the client, so its
// state is tested again.
bool DisconnectIfStillFailed(ClientRecord* client, void*) {
  if (client && !client->gone && ClientInSlot(client->index) == client && client->status == -1)
    DisconnectClient(client);
  return true;
}

// Takes a socket out of every mask and table that names it, and closes it unless told to keep it.
void DropSocket(ConnectionRecord* c, bool close = true) {
  int socket = c->socket;
  // A socket of -1 marks one already dropped, so a later CloseConnectionSocket on the same record
  // goes on to free it without closing anything twice.
  if (socket < 0) return;
  ForgetWriteStall(c);
  SocketMask bit = SocketBit(socket);
  int error = 0;
  SocketClientTable[socket] = 0;
  XdmcpClientClosed(socket);
  if (close) Comms().nl_closesocket(socket, &error);
  // Socket numbers are used again, so a bit left in one of these masks would be taken for a later
  // connection's.
  WatchedSocketMask &= ~bit;
  ClientSocketMask &= ~bit;
  BufferedInputMask &= ~bit;
  ReadySocketMask &= ~bit;
  SuspendedInputMask &= ~bit;
  // During a grab the full masks are held in the saved copies; a bit left there would return with
  // them when the grab ends.
  if (GrabClient) {
    SavedWatchedSockets &= ~bit;
    SavedClientSockets &= ~bit;
    SavedBufferedInput &= ~bit;
  }
  WriteBlockedMask &= ~bit;
  if (!WriteBlockedMask) AnyWriteBlocked = false;
  PendingOutputMask &= ~bit;
  c->socket = -1;
}

}  // namespace

bool AcceptConnections(ClientRecord*, void*) {
  SocketMask ready = ReadyListenerMask & ListenerSocketMask;
  ReadyListenerMask = 0;
  if (!ready) return true;
  uint32_t now = MillisecondClock();
  // Done before accepting, so that slots held by unfinished setups are free for the new
  // connections.
  CloseStaleConnections(now);
  while (ready) {
    // LowestBitIndex counts from 1, socket numbers from 0.
    int listener = LowestBitIndex(ready) - 1;
    ready &= ~SocketBit(listener);
    int error = 0;
    int socket = Comms().nl_accept(listener, nullptr, nullptr, &error);
    if (socket < 0 || socket >= kMaxSockets) {
      // A number this high has no bit in the masks and no place in the tables, so the socket is
      // closed at once.
      if (socket >= kMaxSockets) Comms().nl_closesocket(socket, &error);
      if (socket < 0 && error == kCommsErrWouldBlock && (NetOptions & 1)) {
        CloseListeners(kTransportTcpIp, 1);
        CreateListeners(kTransportTcpIp, 1);
      } else {
        ShowWarningText(kAcceptFailedText);
      }
      continue;
    }
    int on = 1;
    Comms().nl_socketioctl(socket, kCommsNonBlocking, &on, &error);
    auto* c = static_cast<ConnectionRecord*>(Xalloc(sizeof(ConnectionRecord)));
    if (!c) {
      RefuseConnection(socket);
      continue;
    }
    SocketMask bit = SocketBit(socket);
    // While one client holds a grab, the newcomer goes only into the saved masks and is not served
    // until the grab ends.
    if (GrabClient) {
      SavedClientSockets |= bit;
      SavedWatchedSockets |= bit;
    } else {
      ClientSocketMask |= bit;
      WatchedSocketMask |= bit;
    }
    c->socket = socket;
    c->fromXRemote = listener == TransportTable[2].listener;
    c->input = nullptr;
    c->output = nullptr;
    c->authorizationId = -1;
    c->acceptTime = now ? now : 1;  // 0 means that setup has finished
    c->writeStallStart = 0;
    c->writeQuestion = nullptr;
    c->questionTime = 0;
    c->stallSuspendedInput = false;
    // Sockets from MaxClientSocket up are accepted only so that their peers can be told of the
    // refusal.
    ClientRecord* client = socket < MaxClientSocket ? CreateClientRecord(c) : nullptr;
    if (client) {
      SocketClientTable[socket] = client->index;
    } else {
      // The socket stays open because RefuseConnection still has to answer on it. With c->socket
      // at -1, CloseConnectionSocket then only frees the buffers and the record.
      DropSocket(c, false);
      c->socket = -1;
      CloseConnectionSocket(c);
      RefuseConnection(socket);
    }
  }
  return true;
}

SocketMask RefusingSocketMask = 0;

// Takes over the socket. If the peer's first byte is already there, the answer goes out now;
// otherwise the socket is parked for ServiceRefusals, so the server does not wait for it.
void RefuseConnection(int socket) {
  WriteLog("%s\n", kTooManyClients);
  SocketMask bit = SocketBit(socket);
  SocketMask mask = bit;
  const nl_timeval now = {0, 0};
  int error = 0;
  if (PollSockets(socket + 1, &mask, nullptr, &now, &error) > 0) {
    AnswerRefusedPeer(socket);
    return;
  }
  RefusalDeadline[socket] = MillisecondClock() + kRefusalWaitMs;
  RefusingSocketMask |= bit;
  WatchedSocketMask |= bit;
  // The refusal may hold the comms layer's last free socket: later connections wait in the listeners'
  // queues until it ends, instead of failing to be accepted.
  WatchedSocketMask &= ~ListenerSocketMask;
}

void ServiceRefusals(SocketMask readable, uint32_t now) {
  SocketMask mask = RefusingSocketMask;
  while (mask) {
    int socket = LowestBitIndex(mask) - 1;
    SocketMask bit = SocketBit(socket);
    mask &= ~bit;
    // The signed difference survives the clock's wrap: at 0xFFFFFFF0 a deadline 200 ms ahead is
    // 0xB8, and the difference is -200, not yet late.
    bool late = static_cast<int32_t>(now - RefusalDeadline[socket]) >= 0;
    if (!(readable & bit) && !late) continue;
    RefusingSocketMask &= ~bit;
    WatchedSocketMask &= ~bit;
    ReadySocketMask &= ~bit;
    if (readable & bit) {
      AnswerRefusedPeer(socket);
    } else {
      int error = 0;
      Comms().nl_closesocket(socket, &error);
    }
    // Listeners are watched again only when the last refusal has ended.
    if (!RefusingSocketMask) WatchedSocketMask |= ListenerSocketMask;
  }
}

void EndAllRefusals() { ServiceRefusals(0, MillisecondClock() + 0x7FFFFFFF); }

void CloseStaleConnections(uint32_t now) {
  for (int i = 1; ClientTable && i < ClientTableEnd; ++i) {
    ClientRecord* client = ClientTable[i];
    if (!client || !client->connection) continue;
    uint32_t accepted = client->connection->acceptTime;
    // Unsigned subtraction gives the right age even if the clock wrapped after the accept.
    if (accepted != 0 && now - accepted >= ConnectionTimeout) DisconnectClient(client);
  }
}

// Returns null to admit the client, or the reason to send back. A matching secret is enough;
// without one, the host list decides, and a peer whose address cannot be read is refused.
const char* CheckClientAuthorization(ClientRecord* client, unsigned nameLength, const char* name,
                                     unsigned dataLength, const char* data) {
  ConnectionRecord* c = client->connection;
  if (!c) return "Client is not authorized to connect to Server";
  uint8_t address[kPeerAddressSize];
  int length = 0;
  bool known = PeerAddress(c, address, &length);
  int id = ValidateAuthorizationFrom(nameLength, name, dataLength, data, known ? address : nullptr, length);
  if (id == -1) {
    if (known) {
      if (IsHostRefused(address, length)) {
        LogConnectionAudit(client, "rejected", address, length, nameLength, name);
      } else {
        // Marks admission by host; the ids of secrets start at 1.
        id = 0;
        if (AuditLevel >= 2) LogConnectionAudit(client, "connected", address, length, nameLength, name);
      }
    }
    if (id == -1) return "Client is not authorized to connect to Server";
  } else if (AuditLevel >= 2 && known) {
    LogConnectionAudit(client, "connected", address, length, nameLength, name);
  }
  c->authorizationId = id;
  // Ends the setup timeout, so CloseStaleConnections passes this client over from now on.
  c->acceptTime = 0;
  NoteXdmcpSessionClient(c->socket);
  return nullptr;
}

// The record is freed last because the two calls before it still use it; callers must drop their
// pointer.
void CloseConnectionSocket(ConnectionRecord* c) {
  DropSocket(c);
  ReleaseConnectionBuffers(c);
  Xdealloc(c);
}

// Gives up only the socket. The record stays attached to the client until CloseClientConnection
// frees it, so code still serving the client can go on reading it.
void DropFailedConnection(ClientRecord* client) {
  DropSocket(client->connection);
  FlagClientException(client);
  // The dispatcher disconnects a failed client after its own request; a client that failed while another
  // was served is disconnected from the work queue instead.
  QueueWork(DisconnectIfStillFailed, client, nullptr);
}

void CloseClientConnection(ClientRecord* client) {
  ConnectionRecord* c = client->connection;
  if (!c) return;
  // Queued output is sent first, since closing the connection releases its buffers.
  if (c->output && c->output->count && c->socket >= 0) FlushClient(client, c, nullptr, 0);
  CloseConnectionSocket(c);
  client->connection = nullptr;
  if (AuditLevel >= 2) LogAudit("client %d disconnected\n", client->index);
  // Also cancels the deferred calls under this slot number, which would otherwise reach the slot's
  // next client.
  ReleaseClientSlot(client->index);
}

// Secrets are dropped before the hosts file is read, and the local host is decided on later, at
// the next validation, so that reading the file cannot undo that decision.
void ResetOsLayer() {
  EndAllRefusals();
  FreeSpareBuffers();
  ResetAllAuthorizations();
  ReadHostsFile();
  ResetXdmcp();
}

// False once the connection has been closed, whatever it was before.
bool ClientIsXRemote(ClientRecord* client) { return client->connection && client->connection->fromXRemote; }
