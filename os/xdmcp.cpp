// The XDMCP display side over a UDP socket of the comms layer. Every packet is checked against the datagram's
// length before a field is read, and acted on only from the manager this display queried or chose, in the
// state that expects it (a Willing answer to a broadcast or indirect query may come from anyone).
#include "xdmcp.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "access_control.h"
#include "authorization.h"
#include "comms_binding.h"
#include "connection.h"
#include "heap.h"
#include "ini.h"
#include "input_device.h"
#include "log.h"
#include "screen.h"
#include "server_main.h"
#include "utilities.h"
#include "xdmcp_library.h"

// Host byte order; nl_htons converts it when an address is built.
uint16_t XdmcpPort = 177;
// The state machine's position. XdmcpFirstState is the configured starting point, to which
// restarts and ended sessions return.
int XdmcpState = kXdmOff;
int XdmcpFirstState = kXdmOff;
int XdmcpRetries = 0;
// Clock value in milliseconds at which the timer fires; 0 means that no timer is set.
uint32_t XdmcpTimerDue = 0;
// Seconds without traffic before a keepalive is sent. It doubles while the user is idle, up to a
// day, and goes back to 180 on input.
uint32_t KeepaliveDormancy = 180;
int XdmcpSocket = -1;
uint32_t XdmcpSessionId = 0;
// Tells when the user last did something. The state machine compares its value with
// InputTimeAtWait to notice new input.
uint32_t (*XdmcpInputTime)() = [] { return LastDeviceEventTime.milliseconds; };
// True means that the chooser has dealt with the expired query, so it is not sent again.
bool (*ManagerChooserDialog)() = nullptr;

namespace {

enum Opcode : uint16_t {
  kBroadcastQuery = 1, kQueryPacket = 2, kIndirectQuery = 3, kWilling = 5, kUnwilling = 6, kRequest = 7,
  kAccept = 8, kDecline = 9, kManage = 10, kRefuse = 11, kFailed = 12, kKeepAlivePacket = 13, kAlive = 14,
};
constexpr int kAddressSize = 16, kMaxBroadcast = 10, kMaxConnections = 8, kPacketSize = 8192;
constexpr uint32_t kDefaultDormancy = 180, kMaxDormancy = 86400, kMaxInterval = 32;
// Seven unanswered sends stop the retries until the user does something; for keepalives, four end
// the session.
constexpr int kRetransmitLimit = 7, kKeepaliveLimit = 4, kPeerTextLimit = 64;
// The display class: the maker's prefix text and the name of the DefaultVisualClass setting's class.
constexpr unsigned kDisplayClassPrefixText = 421, kDefaultVisualClassKey = 10232, kVisualClassNameTexts = 10723;

// An authentication protocol offered to managers. generate fills the data sent in a Request,
// validate checks the data that comes back, and addAuthorization takes the authorization delivered
// by an Accept.
struct Authentication {
  ARRAY8 name;
  ARRAY8 data;
  bool (*validate)(ARRAY8* data, int opcode);
  void (*generate)(ARRAY8* data, int opcode);
  int (*addAuthorization)(unsigned nameLength, const char* name, unsigned dataLength, char* data);
};

// An answer to a broadcast or indirect query, kept for the chooser. The texts have been through
// PeerText, hence the fixed sizes with one byte for the terminator.
struct WillingManager {
  WillingManager* next;
  uint8_t address[kAddressSize];
  int addressLength;
  char authentication[kPeerTextLimit + 1];
  char host[kPeerTextLimit + 1];
  char status[kPeerTextLimit + 1];
};

bool XdmcpActive = false;
bool OneSession = false;
bool SelectFirstManager = true;
bool HandlersRegistered = false;
bool ClassGiven = false;
int RetransmitBase = 2;
char ManagerName[56];
// Holds an address only while QueryResolved is true; a new manager name clears that flag.
uint8_t QueryAddress[kAddressSize];
bool QueryResolved = false;
uint8_t ManagerAddress[kAddressSize];
int ManagerAddressLength = 0;
uint8_t BroadcastAddresses[kMaxBroadcast][kAddressSize];
int BroadcastCount = 0;
uint16_t ConnectionTypes[kMaxConnections];
ARRAY8 ConnectionAddresses[kMaxConnections];
bool ConnectionSpecial[kMaxConnections];
int ConnectionCount = 0;
ARRAY8 DisplayClass = {0, nullptr};
ARRAY8 DisplayId = {0, nullptr};
char KeyText[32];
int KeyLength = 0;
Authentication Offered[1];
int OfferedCount = 0;
// Points into Offered, or is null when the session uses no authentication.
Authentication* Chosen = nullptr;
// Gives a zero-length ARRAY8 a data pointer that is not null.
uint8_t Empty[1];
int SessionSocket = -1;
uint32_t InputTimeAtWait = 0;
WillingManager* Willing = nullptr;
// The chooser's place in the Willing list; it has to be cleared whenever the list is freed.
WillingManager* WalkAt = nullptr;
// One buffer for sending and receiving: a reply overwrites the packet being handled, so its fields
// must be copied out before SendXdmcpPacket is called.
XdmcpBuffer Packet = {nullptr, 0, 0, 0};

uint32_t Now() { return MillisecondClock(); }

// Peer text in the log: bounded, and only what prints.
void PeerText(const ARRAY8& a, char* out) {
  int n = a.length < kPeerTextLimit ? a.length : kPeerTextLimit;
  for (int i = 0; i < n; ++i) out[i] = std::isprint(a.data[i]) ? static_cast<char>(a.data[i]) : '?';
  out[n] = '\0';
}

[[noreturn]] void XdmcpFatal(const char* message, const ARRAY8& status) {
  char text[kPeerTextLimit + 1];
  PeerText(status, text);
  FatalServerError("XDMCP fatal error: %s %s\n", message, text);
}

// The old contents are freed first, so text must not point into them. A length of zero or less, or
// a failed allocation, copies nothing.
void CopyArray(ARRAY8* to, const char* text, int length) {
  XdmcpDisposeARRAY8(to);
  if (length <= 0 || !XdmcpAllocARRAY8(to, length)) return;
  std::memcpy(to->data, text, static_cast<size_t>(length));
}

void FreeWillingManagers() {
  while (WillingManager* w = Willing) {
    Willing = w->next;
    Xdealloc(w);
  }
  WalkAt = nullptr;
}

// ---- Sending.

int Array8Size(const ARRAY8& a) { return 2 + a.length; }

// length is the body without the 6-byte header, so at most 8186 fits. It has to equal what the
// caller then writes, since it goes out in the header before the body exists.
bool StartPacket(int opcode, int length) {
  if (length > kPacketSize - 6) return false;
  XdmcpHeader header = {1, static_cast<CARD16>(opcode), static_cast<CARD16>(length)};
  return XdmcpWriteHeader(&Packet, &header) != 0;
}

// True only if the whole datagram went out. Apart from SendRequest, callers ignore the result and
// rely on the retransmission timer.
bool SendTo(const uint8_t* to, int toLength) {
  CommsDepth depth;
  int error = 0;
  int sent = Comms().nl_sendto(XdmcpSocket, Packet.data, Packet.pointer, 0, to, toLength, &error);
  return sent == Packet.pointer;
}

void WriteAuthenticationNames() {
  XdmcpWriteCARD8(&Packet, static_cast<unsigned>(OfferedCount));
  for (int i = 0; i < OfferedCount; ++i) XdmcpWriteARRAY8(&Packet, &Offered[i].name);
}

// Must stay in step with WriteAuthenticationNames: one count byte, then two length bytes and the
// text of each name. The 20-character XDM-AUTHENTICATION-1 alone gives 1 + 2 + 20 = 23.
int AuthenticationNamesSize() {
  int size = 1;
  for (int i = 0; i < OfferedCount; ++i) size += Array8Size(Offered[i].name);
  return size;
}

// The lookup is made once per manager name. After a failure nothing is cached, so the next
// retransmission looks the name up again.
bool ResolveManager() {
  if (QueryResolved) return true;
  CommsDepth depth;
  int error = 0;
  nl_hostent* host = Comms().nl_gethostbyname(ManagerName, &error);
  if (!host || !host->addresses || !host->addresses[0]) {
    WriteLog("Xserver: unknown host: %s\n", ManagerName);
    return false;
  }
  // The address record has room for a four-byte IPv4 address at offset 4.
  if (host->length != 4) {
    WriteLog("Xserver: host on strange network %s\n", ManagerName);
    return false;
  }
  // Layout: family in bytes 0 and 1, port in 2 and 3 in network order, address in 4 to 7, then
  // zeros.
  std::memset(QueryAddress, 0, sizeof QueryAddress);
  uint16_t family = kCommsTcpIp, port = Comms().nl_htons(XdmcpPort, &error);
  std::memcpy(QueryAddress, &family, 2);
  std::memcpy(QueryAddress + 2, &port, 2);
  std::memcpy(QueryAddress + 4, host->addresses[0], 4);
  QueryResolved = true;
  return true;
}

// The state moves on before anything can fail, so an unresolved name or a lost packet is retried
// when the timer expires.
void SendQuery(int opcode, int nextState) {
  // Managers answer a repeated query again; without emptying the list they would appear twice in
  // the chooser.
  if (opcode != kQueryPacket) FreeWillingManagers();
  XdmcpState = nextState;
  if (opcode != kBroadcastQuery && !ResolveManager()) return;
  if (!StartPacket(opcode, AuthenticationNamesSize())) return;
  WriteAuthenticationNames();
  if (opcode == kBroadcastQuery) {
    for (int i = 0; i < BroadcastCount; ++i) SendTo(BroadcastAddresses[i], kAddressSize);
  } else {
    SendTo(QueryAddress, kAddressSize);
  }
}

// The names are borrowed, not copied, and the array is static because the result points to it
// after the return. At most four are offered.
ARRAYofARRAY8 AuthorizationNames() {
  static ARRAY8 names[4];
  int count = AuthorizationProtocolCount();
  for (int i = 0; i < count && i < 4; ++i) {
    int length = 0;
    names[i].data = reinterpret_cast<CARD8*>(const_cast<char*>(AuthorizationProtocolName(i, &length)));
    names[i].length = static_cast<CARD16>(length);
  }
  return ARRAYofARRAY8{static_cast<CARD8>(count < 4 ? count : 4), names};
}

// Asks the chosen manager for a session, offering this display's addresses and authorization
// protocols. If the send fails the state stays kXdmStartConnection, and the timer tries again.
void SendRequest() {
  ARRAY8 authenticationData = {0, nullptr};
  if (Chosen && Chosen->generate) Chosen->generate(&authenticationData, kRequest);
  ARRAY8 noName = {0, Empty};
  const ARRAY8& name = Chosen ? Chosen->name : noName;
  // The special host names the display for its managers: when it is set, only its addresses are offered.
  uint16_t offeredTypes[kMaxConnections];
  ARRAY8 offeredAddresses[kMaxConnections];
  bool anySpecial = false;
  for (int i = 0; i < ConnectionCount; ++i) anySpecial |= ConnectionSpecial[i];
  int offered = 0;
  for (int i = 0; i < ConnectionCount; ++i) {
    if (anySpecial && !ConnectionSpecial[i]) continue;
    offeredTypes[offered] = ConnectionTypes[i];
    offeredAddresses[offered++] = ConnectionAddresses[i];
  }
  ARRAY16 types = {static_cast<CARD8>(offered), offeredTypes};
  ARRAYofARRAY8 addresses = {static_cast<CARD8>(offered), offeredAddresses};
  ARRAYofARRAY8 authorizations = AuthorizationNames();
  // Display number, then the counts for types and addresses with two bytes per type. One four-byte
  // address without authentication makes 2 + 1 + 2 + 1 = 6, plus 6 for the address, 2 + 2 for the
  // empty name and data and 1 for the authorization count: 17 before the display id and the
  // authorization names.
  int length = 2 + 1 + 2 * offered + 1;
  for (int i = 0; i < offered; ++i) length += Array8Size(offeredAddresses[i]);
  length += Array8Size(name) + Array8Size(authenticationData) + 1 + Array8Size(DisplayId);
  for (int i = 0; i < authorizations.length; ++i) length += Array8Size(authorizations.data[i]);
  if (StartPacket(kRequest, length)) {
    // The fields must follow in this order, which the protocol fixes; the length above counts the
    // same ones.
    XdmcpWriteCARD16(&Packet, static_cast<unsigned>(std::atoi(DisplayName)));
    XdmcpWriteARRAY16(&Packet, &types);
    XdmcpWriteARRAYofARRAY8(&Packet, &addresses);
    XdmcpWriteARRAY8(&Packet, const_cast<ARRAY8*>(&name));
    XdmcpWriteARRAY8(&Packet, &authenticationData);
    XdmcpWriteARRAYofARRAY8(&Packet, &authorizations);
    XdmcpWriteARRAY8(&Packet, &DisplayId);
    if (SendTo(ManagerAddress, ManagerAddressLength)) XdmcpState = kXdmAwaitRequestResponse;
  }
  // The generated data belongs to this function and is freed whether or not the packet was sent.
  XdmcpDisposeARRAY8(&authenticationData);
}

// Tells the manager to open its session on this display. The answer is normally not a packet but a
// client connection, which NoteXdmcpSessionClient picks up.
void SendManage() {
  XdmcpState = kXdmAwaitManageResponse;
  if (!StartPacket(kManage, 4 + 2 + Array8Size(DisplayClass))) return;
  XdmcpWriteCARD32(&Packet, XdmcpSessionId);
  XdmcpWriteCARD16(&Packet, static_cast<unsigned>(std::atoi(DisplayName)));
  XdmcpWriteARRAY8(&Packet, &DisplayClass);
  SendTo(ManagerAddress, ManagerAddressLength);
}

void SendKeepAlive() {
  XdmcpState = kXdmAwaitAliveResponse;
  // Two bytes of display number and four of session id.
  if (!StartPacket(kKeepAlivePacket, 6)) return;
  XdmcpWriteCARD16(&Packet, static_cast<unsigned>(std::atoi(DisplayName)));
  XdmcpWriteCARD32(&Packet, XdmcpSessionId);
  SendTo(ManagerAddress, ManagerAddressLength);
}

// Sends what the current state calls for and sets the timer. The state's sender moves on to the
// matching waiting state; XdmcpTimerExpired moves it back for a retry.
void SendXdmcpPacket() {
  switch (XdmcpState) {
    case kXdmQuery: SendQuery(kQueryPacket, kXdmCollectQuery); break;
    case kXdmBroadcast: SendQuery(kBroadcastQuery, kXdmCollectBroadcast); break;
    case kXdmIndirect: SendQuery(kIndirectQuery, kXdmCollectIndirect); break;
    case kXdmStartConnection: SendRequest(); break;
    case kXdmManage: SendManage(); break;
    case kXdmKeepAlive: SendKeepAlive(); break;
    default: break;
  }
  uint32_t interval = static_cast<uint32_t>(RetransmitBase > 0 ? RetransmitBase : 1);
  // The wait doubles with each retry and stops at 32 seconds: a base of 2 gives 2, 4, 8, 16, 32,
  // 32; a base of 3 gives 3, 6, 12, 24, 32.
  for (int i = 0; i < XdmcpRetries && interval < kMaxInterval; ++i) interval *= 2;
  if (interval > kMaxInterval) interval = kMaxInterval;
  XdmcpTimerDue = Now() + interval * 1000u;
}

void RestartXdmcpState() {
  XdmcpState = XdmcpFirstState;
  XdmcpRetries = 0;
  SendXdmcpPacket();
}

// Sets the exception bits and makes the dispatcher yield; WaitForSomething also returns early once
// DispatchException is set.
void RequestGenerationEnd(uint32_t exception) {
  DispatchException |= exception;
  YieldToOtherClients = 1;
}

// Asks for a server reset and starts looking for a manager again at once, from the configured
// first state.
void DeclareXdmcpSessionDead(const char* reason) {
  WriteLog("XDM: %s, declaring session dead\n", reason);
  XdmcpState = XdmcpFirstState;
  RequestGenerationEnd(kDispatchReset);
  XdmcpTimerDue = 0;
  XdmcpRetries = 0;
  SendXdmcpPacket();
}

// Fixes the manager for the rest of the exchange: later packets are compared with ManagerAddress.
// The name from its Willing packet selects the authentication used in the Request.
void ChooseXdmcpManager(const uint8_t* address, int length, const ARRAY8& authenticationName) {
  XdmcpState = kXdmStartConnection;
  std::memset(ManagerAddress, 0, sizeof ManagerAddress);
  ManagerAddressLength = length < kAddressSize ? length : kAddressSize;
  std::memcpy(ManagerAddress, address, static_cast<size_t>(ManagerAddressLength));
  for (int i = 0; i < OfferedCount; ++i)
    if (XdmcpARRAY8Equal(&Offered[i].name, const_cast<ARRAY8*>(&authenticationName))) Chosen = &Offered[i];
  SendXdmcpPacket();
}

// Runs when an answer has not come in time. It counts the try, gives up at the limits, and
// otherwise turns the waiting state back into its sending state and sends again.
void XdmcpTimerExpired() {
  ++XdmcpRetries;
  // Keepalives have the lower limit, so they are tested before the general one.
  if (XdmcpState == kXdmAwaitAliveResponse && XdmcpRetries >= kKeepaliveLimit) {
    DeclareXdmcpSessionDead("too many keepalive retransmissions");
    return;
  }
  if (XdmcpRetries >= kRetransmitLimit) {
    WriteLog("XDM: too many retransmissions\n");
    XdmcpState = kXdmAwaitUserInput;
    XdmcpTimerDue = 0;
    XdmcpRetries = 0;
    // Remembers the input time, so that XdmcpAfterWait starts over when the user next does
    // something.
    InputTimeAtWait = XdmcpInputTime();
    return;
  }
  switch (XdmcpState) {
    case kXdmCollectQuery: XdmcpState = kXdmQuery; break;
    case kXdmCollectBroadcast:
    case kXdmCollectIndirect:
      // Collected answers go to the chooser once the query's time is up. If it returns false, the
      // query is repeated and the list collected anew.
      if (!SelectFirstManager && Willing && RunManagerChooser()) return;
      XdmcpState = XdmcpState == kXdmCollectBroadcast ? kXdmBroadcast : kXdmIndirect;
      break;
    case kXdmAwaitRequestResponse: XdmcpState = kXdmStartConnection; break;
    case kXdmAwaitManageResponse: XdmcpState = kXdmManage; break;
    case kXdmAwaitAliveResponse: XdmcpState = kXdmKeepAlive; break;
    default: break;
  }
  SendXdmcpPacket();
}

// ---- Receiving.

bool FromManager(const uint8_t* from, int fromLength, const uint8_t* manager, int managerLength) {
  // Family, port and address: the rest of the record is padding.
  return fromLength >= 8 && managerLength >= 8 && std::memcmp(from, manager, 8) == 0;
}

// The packet must name the protocol chosen for this session, or none if none was chosen. With no
// protocol there is no data to verify.
bool CheckAuthentication(const ARRAY8& name, ARRAY8* data, int opcode) {
  ARRAY8 noName = {0, Empty};
  ARRAY8* chosenName = Chosen ? &Chosen->name : &noName;
  if (!XdmcpARRAY8Equal(const_cast<ARRAY8*>(&name), chosenName)) return false;
  if (chosenName->length == 0) return true;
  return Chosen->validate && Chosen->validate(data, opcode);
}

void DropPacket(int opcode, const char* why) { WriteLog("XDMCP: packet %d dropped: %s\n", opcode, why); }

// The variable-length fields of a received packet. The destructor frees them on every return path,
// including a Read that failed halfway.
struct Arrays {
  ARRAY8 a[5];
  // Fields that are never read are disposed of too, so they must start as null.
  Arrays() { std::memset(a, 0, sizeof a); }
  ~Arrays() {
    for (ARRAY8& x : a) XdmcpDisposeARRAY8(&x);
  }
  bool Read(int n) {
    for (int i = 0; i < n; ++i)
      if (!XdmcpReadARRAY8(&Packet, &a[i])) return false;
    return true;
  }
  // The bytes the first n fields took in the packet. Receivers compare this with the header's
  // length, so that leftover bytes make a packet invalid.
  int Size(int n) const {
    int size = 0;
    for (int i = 0; i < n; ++i) size += Array8Size(a[i]);
    return size;
  }
};

void ReceiveWilling(int length, const uint8_t* from, int fromLength) {
  Arrays f;  // authentication name, host name, status
  // An empty name, a 4-character host and a 2-character status must have length 2 + 6 + 4 = 12.
  if (!f.Read(3) || f.Size(3) != length) return DropPacket(kWilling, "bad length");
  // A direct query has one possible answerer, which is chosen without the chooser, whatever
  // SelectFirstManager says.
  if (XdmcpState == kXdmCollectQuery) {
    if (!FromManager(from, fromLength, QueryAddress, kAddressSize)) return DropPacket(kWilling, "not the queried host");
    return ChooseXdmcpManager(from, fromLength, f.a[0]);
  }
  if (XdmcpState != kXdmCollectBroadcast && XdmcpState != kXdmCollectIndirect) return;
  if (SelectFirstManager) return ChooseXdmcpManager(from, fromLength, f.a[0]);
  auto* w = static_cast<WillingManager*>(Xalloc(sizeof(WillingManager)));
  // Without memory the manager is just missing from the chooser.
  if (!w) return;
  std::memset(w, 0, sizeof *w);
  w->addressLength = fromLength < kAddressSize ? fromLength : kAddressSize;
  std::memcpy(w->address, from, static_cast<size_t>(w->addressLength));
  PeerText(f.a[0], w->authentication);
  PeerText(f.a[1], w->host);
  PeerText(f.a[2], w->status);
  // A manager that sent no host name is looked up by its IPv4 address, which starts at byte 4.
  if (!w->host[0] && fromLength >= 8) {
    CommsDepth depth;
    int error = 0;
    if (nl_hostent* host = Comms().nl_gethostbyaddr(from + 4, 4, kCommsTcpIp, &error))
      if (host->name) std::snprintf(w->host, sizeof w->host, "%s", host->name);
  }
  // Added at the end, so the chooser's index follows the order of arrival.
  WillingManager** tail = &Willing;
  while (*tail) tail = &(*tail)->next;
  *tail = w;
}

int StoreReceivedAuthorization(unsigned nameLength, const char* name, unsigned dataLength, char* data) {
  return StoreAuthorization(nameLength, name, dataLength, data);
}

// The manager grants the session: its authorization is installed, the session id kept and the
// Manage packet sent. The authorization must be in place before Manage, because the manager's
// clients connect after it.
void ReceiveAccept(int length, const uint8_t* from, int fromLength) {
  CARD32 session = 0;
  Arrays f;  // authentication name and data, authorization name and data
  if (!XdmcpReadCARD32(&Packet, &session) || !f.Read(4) || f.Size(4) + 4 != length)
    return DropPacket(kAccept, "bad length");
  if (!CheckAuthentication(f.a[0], &f.a[1], kAccept)) XdmcpFatal("Authentication Failure", f.a[0]);
  AddPeerAsSelfAddress(from, fromLength);
  auto add = Chosen && Chosen->addAuthorization ? Chosen->addAuthorization : StoreReceivedAuthorization;
  // If the authorization could not be added, access falls back on AllowSelfAddresses.
  if (!add(f.a[2].length, reinterpret_cast<const char*>(f.a[2].data), f.a[3].length,
           reinterpret_cast<char*>(f.a[3].data)))
    AllowSelfAddresses();
  // Sent in Manage and KeepAlive packets, and compared with the id in Refuse, Failed and Alive.
  XdmcpSessionId = session;
  XdmcpState = kXdmManage;
  SendXdmcpPacket();
}

void ReceiveDecline(int length) {
  Arrays f;  // status, authentication name and data
  if (!f.Read(3) || f.Size(3) != length) return DropPacket(kDecline, "bad length");
  // A Decline that fails the authentication check is ignored, and the Request goes on being
  // retransmitted.
  if (CheckAuthentication(f.a[1], &f.a[2], kDecline)) XdmcpFatal("Session declined", f.a[0]);
}

void ReceiveFailed(int length) {
  CARD32 session = 0;
  Arrays f;
  if (!XdmcpReadCARD32(&Packet, &session) || !f.Read(1) || f.Size(1) + 4 != length)
    return DropPacket(kFailed, "bad length");
  // A failure reported for another session is ignored.
  if (session == XdmcpSessionId) XdmcpFatal("Session failed", f.a[0]);
}

void ReceiveAlive(int length) {
  CARD8 running = 0;
  CARD32 session = 0;
  if (length != 5 || !XdmcpReadCARD8(&Packet, &running) || !XdmcpReadCARD32(&Packet, &session))
    return DropPacket(kAlive, "bad length");
  // The manager can be alive while the session is gone: a zero flag or another session's id ends
  // the session here.
  if (!running || session != XdmcpSessionId) {
    DeclareXdmcpSessionDead("Alive respose indicates session dead");
    return;
  }
  XdmcpState = kXdmRunSession;
  InputTimeAtWait = XdmcpInputTime();
  uint32_t idle = Now() - LastDeviceEventTime.milliseconds;
  // With no device input for the whole interval the next keepalive waits twice as long: 180, 360,
  // 720 and so on. The ninth doubling gives 92160, which is cut to 86400.
  if (idle > KeepaliveDormancy * 1000u) {
    KeepaliveDormancy *= 2;
    if (KeepaliveDormancy > kMaxDormancy) KeepaliveDormancy = kMaxDormancy;
  }
  XdmcpTimerDue = Now() + KeepaliveDormancy * 1000u;
}

// Which states expect an opcode, and whether it must come from the manager of the session.
bool Expected(int opcode, const uint8_t* from, int fromLength) {
  bool fromManager = FromManager(from, fromLength, ManagerAddress, ManagerAddressLength);
  switch (opcode) {
    case kWilling: return true;  // its own checks by state
    case kUnwilling:
      return XdmcpState == kXdmCollectQuery && FromManager(from, fromLength, QueryAddress, kAddressSize);
    case kAccept:
    case kDecline: return XdmcpState == kXdmAwaitRequestResponse && fromManager;
    case kRefuse:
    case kFailed: return XdmcpState == kXdmAwaitManageResponse && fromManager;
    case kAlive: return XdmcpState == kXdmAwaitAliveResponse && fromManager;
    default: return false;
  }
}

// Reads one datagram, checks header, sender and state, and hands the body to the opcode's
// receiver. Datagrams shorter than the 6-byte header are ignored.
void ReceiveXdmcpPacket() {
  uint8_t from[kAddressSize] = {};
  int fromLength = sizeof from, error = 0;
  if (Packet.size < kPacketSize) {
    auto* grown = static_cast<BYTE*>(std::realloc(Packet.data, kPacketSize));
    if (!grown) return;
    Packet.data = grown;
    Packet.size = kPacketSize;
  }
  // The block ends the CommsDepth as soon as the call returns, before the packet is acted on.
  int received;
  {
    CommsDepth depth;
    received = Comms().nl_recvfrom(XdmcpSocket, Packet.data, Packet.size, 0, from, &fromLength, &error);
  }
  if (received < 6) return;
  if (fromLength < 0 || fromLength > kAddressSize) fromLength = kAddressSize;
  Packet.count = received;
  Packet.pointer = 0;
  XdmcpRetries = 0;
  XdmcpHeader header;
  if (!XdmcpReadHeader(&Packet, &header) || header.version != 1) return;
  if (header.length > received - 6) return DropPacket(header.opcode, "longer than the datagram");
  // The readers stop at the body's stated end; bytes of the datagram after it are not read.
  Packet.count = 6 + header.length;
  if (!Expected(header.opcode, from, fromLength)) {
    if (header.opcode >= kWilling && header.opcode <= kAlive) DropPacket(header.opcode, "unexpected sender or state");
    return;
  }
  switch (header.opcode) {
    case kWilling: ReceiveWilling(header.length, from, fromLength); break;
    // Expected lets this through only from the directly queried host, so no other manager is left
    // to wait for and the server ends.
    case kUnwilling: {
      ARRAY8 none = {0, Empty};
      XdmcpFatal("Manager unwilling", none);
    }
    case kAccept: ReceiveAccept(header.length, from, fromLength); break;
    case kDecline: ReceiveDecline(header.length); break;
    case kRefuse: {
      CARD32 session = 0;
      // The manager no longer accepts this session id, so a new Request is sent to get another. A
      // Refuse for a different session changes nothing.
      if (header.length == 4 && XdmcpReadCARD32(&Packet, &session) && session == XdmcpSessionId) {
        XdmcpState = kXdmStartConnection;
        SendXdmcpPacket();
      }
      break;
    }
    case kFailed: ReceiveFailed(header.length); break;
    case kAlive: ReceiveAlive(header.length); break;
    default: break;
  }
}

// ---- XDM-AUTHENTICATION-1.

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Text starting with 0x is read as hex pairs from byte 0: 0x0123 gives 01 23 and six zero bytes.
// Other text fills bytes 1 to 7, with byte 0 left zero: ab gives 00 61 62 and zeros. Anything
// longer is cut.
void KeyFromText(const char* text, int length, uint8_t key[8]) {
  std::memset(key, 0, 8);
  if (length >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    for (int i = 2, k = 0; i + 1 < length && k < 8; i += 2, ++k) {
      int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
      // A bad digit ends the key there; the bytes before it are kept and the rest stay zero.
      if (high < 0 || low < 0) break;
      key[k] = static_cast<uint8_t>(high << 4 | low);
    }
    return;
  }
  for (int i = 0; i < length && i < 7; ++i) key[i + 1] = static_cast<uint8_t>(text[i]);
}

// Sends the random value encrypted with the shared key. A manager that knows the key can decrypt
// it and answer with the value plus one.
void GenerateAuthentication(ARRAY8* data, int opcode) {
  if (opcode != kRequest || !XdmcpAllocARRAY8(data, 8)) return;
  XdmcpWrap(XdmAuthenticationRandom, XdmAuthenticationKey, data->data, 8);
}

// Undoes the manager's step: decrypts in place, subtracts one and compares. If the random value
// ended in 0x10, the answer must decrypt to one ending in 0x11.
bool ValidateAuthentication(ARRAY8* data, int opcode) {
  // The length is tested before decrypting, since the cipher works on exactly eight bytes.
  if (opcode != kAccept || data->length != 8) return false;
  XdmcpUnwrap(data->data, XdmAuthenticationKey, data->data, 8);
  XdmAuthKeyRec value;
  std::memcpy(value.data, data->data, 8);
  XdmcpDecrementKey(&value);
  return std::memcmp(value.data, XdmAuthenticationRandom, 8) == 0;
}

// Makes the key and a new random value and fills the single offered protocol. The names of an
// earlier call are freed first, so it can run again.
void SetUpXdmAuthentication(const char* text, int length) {
  KeyFromText(text, length, XdmAuthenticationKey);
  XdmAuthKeyRec random;
  XdmcpGenerateKey(&random);
  std::memcpy(XdmAuthenticationRandom, random.data, 8);
  Authentication& a = Offered[0];
  XdmcpDisposeARRAY8(&a.name);
  XdmcpDisposeARRAY8(&a.data);
  // 20 is the length of the name without its terminator.
  CopyArray(&a.name, "XDM-AUTHENTICATION-1", 20);
  CopyArray(&a.data, reinterpret_cast<const char*>(XdmAuthenticationRandom), 8);
  a.validate = ValidateAuthentication;
  a.generate = GenerateAuthentication;
  a.addAuthorization = AddManagerAuthorization;
  OfferedCount = 1;
}

void BuildDisplayClass() {
  // A class set through SetXdmcpDisplayClass takes precedence over the built one.
  if (ClassGiven) return;
  char prefix[32] = "", visual[16] = "Auto", text[64];
  MyLoadString(kDisplayClassPrefixText, prefix, sizeof prefix);
  int visualClass = GetIniInt(kDefaultVisualClassKey, IniDefaultId(kDefaultVisualClassKey));
  // 0 to 5 are the six X visual classes; another value keeps the text Auto.
  if (visualClass >= 0 && visualClass <= 5)
    MyLoadString(kVisualClassNameTexts + static_cast<unsigned>(visualClass), visual, sizeof visual);
  // snprintf returns the length it wanted, not what it stored: for 40 characters n is 40 but text
  // holds 31, so the copy is limited to that.
  int n = std::snprintf(text, 32, "%s%s", prefix, visual);
  CopyArray(&DisplayClass, text, n > 31 ? 31 : n);
}

void RegisterHandlers() {
  if (HandlersRegistered) return;
  AddBlockWakeupHandlers(XdmcpBeforeWait, XdmcpAfterWait, nullptr);
  HandlersRegistered = true;
}

// An open socket is kept. After a failure XdmcpSocket stays -1 and the wait handlers leave it out
// of the poll.
void OpenXdmcpSocket() {
  if (XdmcpSocket >= 0) return;
  CommsDepth depth;
  int error = 0;
  XdmcpSocket = Comms().nl_socket(kCommsTcpIp, kCommsDatagram, 0, &error);
  if (XdmcpSocket < 0) {
    XdmcpSocket = -1;
    WriteLog("XDMCP warning: %s\n", "UDP socket creation failed");
    return;
  }
  int32_t on = 1;
  // Without this option the system refuses to send to broadcast addresses. Queries to a single
  // host still work, so a failure is just logged.
  if (Comms().nl_setsockopt(XdmcpSocket, kCommsSocketLevel, kCommsBroadcast, &on, 4, &error) < 0)
    WriteLog("XDMCP warning: %s\n", "UDP set broadcast socket-option failed");
}

// Before the first transport listens this does nothing and the settings wait for InitXdmcp. Later,
// a missing socket calls for a full start, and an open but inactive one for a restart.
void StartIfRunning() {
  if (XdmcpSocket < 0 && TransportTable[0].listener >= 0)
    InitXdmcp();
  else if (XdmcpSocket >= 0 && !XdmcpActive)
    ResetXdmcp();
}

void SetFirstState(int state, const char* host) {
  // A null host, as for broadcast, keeps the stored name and its resolved address.
  if (host) {
    std::snprintf(ManagerName, sizeof ManagerName, "%s", host);
    QueryResolved = false;
  }
  XdmcpFirstState = state;
  LetXdmcpDecideAccess();
  StartIfRunning();
}

}  // namespace

// The bytes are copied. An address already known is not added twice but can become special; once
// eight are stored, new ones are ignored.
void AddXdmcpConnectionAddress(int type, const uint8_t* address, int length, bool special) {
  ARRAY8 given = {static_cast<CARD16>(length), const_cast<CARD8*>(address)};
  for (int i = 0; i < ConnectionCount; ++i) {
    if (ConnectionTypes[i] != type || !XdmcpARRAY8Equal(&ConnectionAddresses[i], &given)) continue;
    ConnectionSpecial[i] |= special;
    return;
  }
  if (ConnectionCount >= kMaxConnections) return;
  // CopyArray frees what the entry holds, so it has to start empty.
  ConnectionAddresses[ConnectionCount] = ARRAY8{0, nullptr};
  CopyArray(&ConnectionAddresses[ConnectionCount], reinterpret_cast<const char*>(address), length);
  ConnectionTypes[ConnectionCount] = static_cast<uint16_t>(type);
  ConnectionSpecial[ConnectionCount++] = special;
}

// The port is taken from XdmcpPort now, so a different port has to be set before this call.
void AddBroadcastAddress(const uint8_t address[4]) {
  if (BroadcastCount >= kMaxBroadcast) return;
  uint8_t* a = BroadcastAddresses[BroadcastCount++];
  std::memset(a, 0, kAddressSize);
  uint16_t family = kCommsTcpIp;
  int error = 0;
  uint16_t port = Comms().nl_htons(XdmcpPort, &error);
  std::memcpy(a, &family, 2);
  std::memcpy(a + 2, &port, 2);
  std::memcpy(a + 4, address, 4);
}

void InitXdmcp() {
  XdmcpState = XdmcpFirstState;
  XdmcpActive = XdmcpState != kXdmOff;
  BuildDisplayClass();
  // No manager has answered yet; ChooseXdmcpManager sets this from its Willing packet.
  Chosen = nullptr;
  if (KeyLength > 0) SetUpXdmAuthentication(KeyText, KeyLength);
  if (!XdmcpActive) return;
  LetXdmcpDecideAccess();
  RegisterHandlers();
  XdmcpRetries = 0;
  // The socket must be open before the first packet is sent.
  OpenXdmcpSocket();
  SendXdmcpPacket();
}

// Starts over for a new generation. Unlike InitXdmcp it keeps the socket, the display class and
// the offered authentication.
void ResetXdmcp() {
  XdmcpState = XdmcpFirstState;
  XdmcpActive = XdmcpState != kXdmOff;
  if (!XdmcpActive) return;
  // A new generation has dropped every handler; a session restarted within one still has ours.
  RemoveBlockWakeupHandlers(XdmcpBeforeWait, XdmcpAfterWait, nullptr);
  HandlersRegistered = false;
  RegisterHandlers();
  XdmcpRetries = 0;
  SendXdmcpPacket();
}

// With the state off, the registered wait handlers return without doing anything.
void CloseXdmcp() {
  XdmcpState = kXdmOff;
  if (XdmcpSocket >= 0) {
    CommsDepth depth;
    int error = 0;
    Comms().nl_closesocket(XdmcpSocket, &error);
  }
  XdmcpSocket = -1;
  FreeWillingManagers();
}

// The first client noted while a Manage packet is unanswered is taken as the session's own
// connection. Its closing later ends the session.
void NoteXdmcpSessionClient(int socket) {
  if (XdmcpState != kXdmAwaitManageResponse) return;
  XdmcpState = kXdmRunSession;
  InputTimeAtWait = XdmcpInputTime();
  SessionSocket = socket;
  // The first keepalive waits a whole interval, not the Manage packet's retransmission time.
  XdmcpTimerDue = Now() + KeepaliveDormancy * 1000u;
}

// Only the session's client counts, and only while the session runs or a keepalive is unanswered.
// The server then ends or resets, depending on OneSession.
void XdmcpClientClosed(int socket) {
  if ((XdmcpState != kXdmRunSession && XdmcpState != kXdmAwaitAliveResponse) || socket != SessionSocket) return;
  XdmcpState = XdmcpFirstState;
  RequestGenerationEnd(OneSession ? kDispatchTerminate : kDispatchReset);
}

// Adds the XDMCP socket to the sockets about to be polled; RunHandlers merges this word into
// ReadySocketMask.
void XdmcpBeforeWait(void*, WaitTimeout*, uint32_t* readMask) {
  if (XdmcpState != kXdmOff && XdmcpSocket >= 0) *readMask |= SocketBit(XdmcpSocket);
}

// Drives the state machine after each poll: reads a waiting packet, restarts on user input after
// the retries were given up, and fires the timer. A negative result is a failed poll, which can
// fire the timer but reads nothing.
void XdmcpAfterWait(void*, int result, uint32_t* readMask) {
  if (XdmcpState == kXdmOff) return;
  if (result == 0 && XdmcpState == kXdmAwaitUserInput && XdmcpInputTime() != InputTimeAtWait) {
    RestartXdmcpState();
    return;
  }
  if (result > 0) {
    if (XdmcpSocket >= 0 && (*readMask & SocketBit(XdmcpSocket))) {
      ReceiveXdmcpPacket();
      *readMask &= ~SocketBit(XdmcpSocket);
    }
    if (XdmcpInputTime() != InputTimeAtWait) {
      if (XdmcpState == kXdmAwaitUserInput) {
        RestartXdmcpState();
        return;
      }
      // The user is back, so the interval lengthened during idle time returns to 180 seconds.
      if (XdmcpState == kXdmRunSession) KeepaliveDormancy = kDefaultDormancy;
    }
    // Socket activity during a session puts the next keepalive off by a whole interval.
    if (ClientSocketMask && XdmcpState == kXdmRunSession) XdmcpTimerDue = Now() + KeepaliveDormancy * 1000u;
    return;
  }
  // The signed difference keeps working when the millisecond clock wraps: with due at 0x10 and now
  // at 0xFFFFFFF0 it is -32, so not yet due.
  if (XdmcpTimerDue && static_cast<int32_t>(Now() - XdmcpTimerDue) >= 0) {
    // In a running session the timer means that a keepalive is due; in other states it means that
    // an answer is missing.
    if (XdmcpState == kXdmRunSession) {
      XdmcpState = kXdmKeepAlive;
      SendXdmcpPacket();
    } else {
      XdmcpTimerExpired();
    }
  }
}

// index is the position of the host name among the arguments; if it is past the end, the server
// stops with a message.
void SetXdmcpManagerName(int argumentCount, char** arguments, int index) {
  if (index >= argumentCount || !arguments[index]) FatalServerError("Xserver: missing host name in command line\n");
  std::snprintf(ManagerName, sizeof ManagerName, "%s", arguments[index]);
  QueryResolved = false;
}
void SetXdmcpQueryHost(const char* host) { SetFirstState(kXdmQuery, host); }
void SetXdmcpIndirectHost(const char* host) { SetFirstState(kXdmIndirect, host); }
void SetXdmcpBroadcast() { SetFirstState(kXdmBroadcast, nullptr); }
// The socket stays open and the handlers registered, so a later SetFirstState can restart through
// ResetXdmcp.
void DisableXdmcp() {
  XdmcpFirstState = XdmcpState = kXdmOff;
  XdmcpActive = false;
  ClearAccessModes();
}
void SetXdmcpOneSession(bool flag) { OneSession = flag; }
void SetXdmcpSelectFirst(bool flag) { SelectFirstManager = flag; }
// Zero or a negative value selects the default of 2 seconds.
void SetXdmcpRetransmitBase(int seconds) { RetransmitBase = seconds > 0 ? seconds : 2; }
void SetXdmcpDisplayClass(const char* text, int length) {
  CopyArray(&DisplayClass, text, length);
  ClassGiven = true;
}
void SetXdmcpDisplayId(const char* text, int length) { CopyArray(&DisplayId, text, length); }
// At most 32 bytes are kept, without a terminator. InitXdmcp turns them into the offered protocol;
// an empty key withdraws the offer at once.
void SetXdmcpKey(const char* text, int length) {
  if (length > static_cast<int>(sizeof KeyText)) length = sizeof KeyText;
  std::memcpy(KeyText, text, static_cast<size_t>(length > 0 ? length : 0));
  KeyLength = length > 0 ? length : 0;
  if (!KeyLength) {
    OfferedCount = 0;
    Chosen = nullptr;
  }
}

// ---- The chooser's view of the willing managers.

void ResetWillingManagerWalk() { WalkAt = Willing; }

// The lengths go in as buffer sizes and come back as the full text lengths, as snprintf counts
// them: alpha gives 5. False means the end of the list.
bool NextWillingManager(char* hostName, int* hostLength, char* status, int* statusLength) {
  if (!WalkAt) return false;
  *hostLength = std::snprintf(hostName, static_cast<size_t>(*hostLength), "%s", WalkAt->host);
  *statusLength = std::snprintf(status, static_cast<size_t>(*statusLength), "%s", WalkAt->status);
  WalkAt = WalkAt->next;
  return true;
}

// index counts from 0 in the order in which answers arrived; past the end nothing is chosen and
// the result is false.
bool ChooseWillingManager(int index) {
  WillingManager* w = Willing;
  for (; w && index > 0; --index) w = w->next;
  if (!w) return false;
  ARRAY8 name = {0, nullptr};
  CopyArray(&name, w->authentication, static_cast<int>(std::strlen(w->authentication)));
  uint8_t address[kAddressSize];
  std::memcpy(address, w->address, sizeof address);
  int length = w->addressLength;
  ChooseXdmcpManager(address, length, name);
  XdmcpDisposeARRAY8(&name);
  return true;
}

// Without a dialog the answer is false, and XdmcpTimerExpired repeats the query.
bool RunManagerChooser() {
  ResetWillingManagerWalk();
  return ManagerChooserDialog && ManagerChooserDialog();
}
