// Client connections as the protocol engine reaches them: listeners, request input, output buffering and
// the wait for work. Sockets are comms-layer numbers below 32, kept in 32-bit masks.
#pragma once
#include <cstdint>

struct ClientRecord;

// Unread input of a connection; requests are always contiguous from current.
struct InputBuffer {
  InputBuffer* next;  // in SpareInputBuffers
  uint8_t* data;
  uint8_t* current;  // the request being handled
  uint32_t count;  // bytes held, from data
  uint32_t lastRequestLength;  // of the request handed out last; 0 when none awaits consumption
  uint32_t size;
};

// Unsent output of a connection.
struct OutputBuffer {
  OutputBuffer* next;  // in SpareOutputBuffers
  uint32_t size;
  uint8_t* data;
  uint32_t count;
};

struct ConnectionRecord {
  int32_t socket;
  bool fromXRemote;
  InputBuffer* input;
  OutputBuffer* output;
  int32_t authorizationId;  // -1 none, 0 admitted by host
  uint32_t acceptTime;  // MillisecondClock at accept; 0 once authorization has passed
  // A client that owes more output than the buffer may keep: when the stall began (0: none), the open
  // question to the user about it, when that was asked, and whether the stall suspended the client's input.
  uint32_t writeStallStart;
  void* writeQuestion;
  uint32_t questionTime;
  bool stallSuspendedInput;
};

// Comms socket numbers, one bit each in a socket mask: room for the 32 clients the connection setup
// allows besides the listeners, the refusals and the other sockets of the server.
constexpr int kMaxSockets = 64;
using SocketMask = uint64_t;
constexpr uint32_t kInputBufferSize = 4096;
constexpr uint32_t kOutputBufferSize = 4096;
constexpr uint32_t kKeptBufferLimit = 8192;  // larger areas are freed rather than kept as spares

// ---- Listeners and connection acceptance

// Bits of the Protocols setting, in TransportTable order.
enum : uint32_t { kTransportTcpIp = 1, kTransportDecnet = 2, kTransportXRemote = 4, kTransportSpx = 8, kAllTransports = 15 };
struct TransportEntry {
  int32_t listener;  // -1 when none
  int32_t protocol;
  int32_t handle;  // of nl_initialise; 0 when none
};
extern TransportEntry TransportTable[4];
extern SocketMask ListenerSocketMask;
extern int MaxClientSocket;
extern uint32_t ConnectionTimeout;  // milliseconds
extern int AuditLevel;
extern uint32_t NetOptions;  // bit 1: reopen the TCP/IP listener when an accept would block
extern uint32_t DebugOptions;  // bit 4: every socket on the comms layer's debug transport
constexpr uint32_t kDebugRequestLogging = 8;  // DebugOptions bit: every request logged
// Raised around comms calls that can let Windows messages in, so that the window procedures defer them.
extern int CommsCallDepth;
struct CommsDepth {
  CommsDepth() { ++CommsCallDepth; }
  ~CommsDepth() { --CommsCallDepth; }
};

void CreateListeners(uint32_t mask, int adding);
void CloseListeners(uint32_t mask, int keepDebug);
uint32_t AvailableTransportMask();
bool IsTransportAvailable(int protocol);
void InitialiseTransports();
void TerminateTransports();
using TransportHostCallback = void (*)(const char* hostName, void* data);
int EnumerateTransportHosts(TransportHostCallback callback, void* data);
// Work-queue procedure: accepts on the listeners the wait found ready (ReadyListenerMask, which it clears).
bool AcceptConnections(ClientRecord* unused, void* closure);
extern SocketMask ReadyListenerMask;
// Refuses a new connection without holding the server: a peer whose first byte is there is answered at
// once; one whose byte has not come yet is watched for at most 200 ms. The socket belongs to the refusal.
void RefuseConnection(int socket);
// Answers or closes the watched refusals: those readable in the poll's mask, and those past their time.
void ServiceRefusals(SocketMask readable, uint32_t now);
void EndAllRefusals();
extern SocketMask RefusingSocketMask;
void CloseStaleConnections(uint32_t now);
// Null when the client is admitted, else the reason text.
const char* CheckClientAuthorization(ClientRecord* client, unsigned nameLength, const char* name,
                                     unsigned dataLength, const char* data);
void CloseClientConnection(ClientRecord* client);
void CloseConnectionSocket(ConnectionRecord* connection);
// A connection whose write failed: its socket closes at once (socket -1 afterwards) and the client is
// disconnected after its current request.
void DropFailedConnection(ClientRecord* client);
void CloseAllClients();
void ShutdownConnections();
void ResetOsLayer();
bool ClientIsXRemote(ClientRecord* client);

// ---- Request input: > 0 the length of a whole request now at client->request, 0 not yet, -1 close.

int ReadNextRequest(ClientRecord* client);
bool InsertClientRequest(ClientRecord* client, const uint8_t* bytes, int n);
void RequeueCurrentRequest(ClientRecord* client);
InputBuffer* NewInputBuffer();
extern InputBuffer* SpareInputBuffers;
extern ConnectionRecord* ConsumedInputConnection;
extern int RequestsThisTurn;
extern uint8_t YieldToOtherClients;

// ---- Output: count when accepted, 0 for count 0, -1 when the client cannot take output.

int WriteToClient(ClientRecord* client, int count, const void* bytes);
int FlushClient(ClientRecord* client, ConnectionRecord* connection, const void* extra, int extraCount);
void FlushPendingOutput();
void FlushIfUrgent();
void MarkOutputUrgent();
OutputBuffer* NewOutputBuffer();
void ReleaseConnectionBuffers(ConnectionRecord* connection);
void FreeSpareBuffers();
extern OutputBuffer* SpareOutputBuffers;
extern bool PadOutput;
extern bool OutputPendingFlag;
extern bool AnyWriteBlocked;
extern bool UrgentOutput;
extern SocketMask PendingOutputMask;
extern SocketMask WriteBlockedMask;
extern int WriteTimeout;  // seconds
// Sockets whose clients owe more than the buffer may keep: their input waits while the rest goes out, and
// after WriteTimeout seconds without progress the user is asked whether to go on waiting.
extern SocketMask StalledWriteMask;
// Asks about, drops or keeps waiting for the stalled clients; called on every pass of the wait for work.
void CheckStalledWrites();
// The same for one stalled client; false when it was dropped.
bool CheckStalledWrite(ClientRecord* client, ConnectionRecord* connection);
// A connection that goes: its stall ends and any question about it closes.
void ForgetWriteStall(ConnectionRecord* connection);

// ---- The wait for work. Modes: 0 normal, 1 never pump Windows messages, 2 return at once with buffered input.

int WaitForSomething(int* readyClients, int mode);
int CollectReadyClients(int* readyClients, int start, SocketMask mask, const int* table);
void DropBadConnections();
int LowestBitIndex(SocketMask word);
extern volatile uint32_t WindowsInputPending;
SocketMask SuspendClientInput(ClientRecord* client);
SocketMask ResumeClientInput(ClientRecord* client);
void GrabConnections(ClientRecord* client);
void UngrabConnections();
// Index of the client holding a server grab, 0 when none.
extern int GrabClient;
extern SocketMask WatchedSocketMask, ClientSocketMask, DeviceSocketMask, ReadySocketMask, BufferedInputMask;
extern SocketMask SavedClientSockets, SavedWatchedSockets, SavedBufferedInput, SuspendedInputMask;
extern int SocketClientTable[kMaxSockets];

inline SocketMask SocketBit(int socket) { return SocketMask{1} << (static_cast<unsigned>(socket) & 63u); }

// The comms layer's poll over socket masks (which it takes as arrays of 32-bit words); null masks are not
// polled. Block and wakeup handlers see the first word: sockets 0 to 31.
struct nl_timeval;
int PollSockets(int count, SocketMask* readMask, SocketMask* writeMask, const struct nl_timeval* timeout, int* error);

// The XDMCP display side, restarted by the main routine between dispatch loops.
#include "xdmcp.h"
