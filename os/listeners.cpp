// The listening sockets of the four transports, opened and closed through the comms layer.
#include <cstdio>
#include <cstring>

#include "access_control.h"
#include "comms_binding.h"
#include "connection.h"
#include "ini.h"
#include "log.h"
#include "os_platform.h"
#include "server_main.h"

// Opens one listening socket for each requested transport and shows a warning box when that fails.
// The transport's index, 0 to 3, ties everything together: it picks the table row, the bit in a
// transport mask, the opener and the group of failure texts. CreateListeners runs the openers and
// records each socket in the table and in ListenerSocketMask, which it merges into
// WatchedSocketMask. CloseListeners works back from the recorded sockets, while
// TerminateTransports goes by the recorded handles.
TransportEntry TransportTable[4] = {
    {-1, kCommsTcpIp, 0}, {-1, kCommsDecnet, 0}, {-1, kCommsXRemote, 0}, {-1, kCommsSpx, 0}};
SocketMask ListenerSocketMask = 0;
int MaxClientSocket = kMaxSockets - 1;
uint32_t ConnectionTimeout = 60000;
int AuditLevel = 1;
uint32_t NetOptions = 0;

namespace {

// These index TransportTable, kFailureText and kOpeners and number the bits of a transport mask,
// so a new order has to be made in all of them together.
constexpr int kTcp = 0, kDecnet = 1, kXRemote = 2, kSpx = 3;
// The base id reports a listener that could not be opened, base + 1 to base + 4 a failed
// nl_initialise. SPX thus ends at 1489, just below kNoListenersText.
constexpr unsigned kFailureText[4] = {1460, 1470, 1480, 1485};
constexpr unsigned kNoListenersText = 1490;
constexpr uint32_t kDebugTransportBit = 4;
// Connections waiting to be accepted: room for a burst of as many clients as the comms layer can number. A
// queue of five dropped the handshakes of the rest of a burst that came while the server was busy; each of
// those clients waited a second or more for its retry, and under load some were reset.
constexpr int kBacklog = 64;
constexpr int kBindTries = 20;
constexpr uint32_t kTcpBasePort = 6000, kSpxBaseSocket = 32998;
constexpr int32_t kSpxServiceType = 996;

bool DebugTransport() { return DebugOptions & kDebugTransportBit; }

void ShowWarningText(unsigned id) {
  char text[256];
  MyLoadString(id, text, sizeof text);
  OsPlatform->ShowMessageBox(text, kBoxIconWarning);
}

// Leading decimal digits of DisplayName; the option parser refuses numbers whose port would not fit.
uint32_t DisplayNumber() {
  uint64_t n = 0;
  // The bound on n stops the loop once 65536 is reached, so n is at most 65535 * 10 + 9 = 655359
  // and fits the 32-bit result. "1.0" gives 1.
  for (const char* p = DisplayName; *p >= '0' && *p <= '9' && n < 0x10000; ++p) n = n * 10 + static_cast<uint32_t>(*p - '0');
  return static_cast<uint32_t>(n);
}

int MakeStreamSocket(int protocol, int* error) {
  // With the debug bit set the socket is made on kCommsDebug, and the real protocol travels in the
  // third argument, multiplied by 256.
  if (DebugTransport()) return Comms().nl_socket(kCommsDebug, kCommsStream, protocol * 256, error);
  return Comms().nl_socket(protocol, kCommsStream, 0, error);
}

// Shared failure exit of the openers, returning the -1 they pass on. A negative socket means none
// was created, so there is nothing to close.
int Abandon(int socket, const char* what, int error) {
  LogErrnoMessage(what, error);
  int ignored = 0;
  if (socket >= 0) Comms().nl_closesocket(socket, &ignored);
  return -1;
}

// Tries again at once, without a pause; the error that gets logged is the one left by the last
// attempt.
bool BindWithTries(int socket, const void* address, int length, int tries, int* error) {
  for (int i = 0; i < tries; ++i)
    if (Comms().nl_bind(socket, address, length, error) == 0) return true;
  return false;
}

int OpenTcpListener(uint32_t display) {
  int error = 0;
  int s = MakeStreamSocket(kCommsTcpIp, &error);
  if (s < 0) return Abandon(-1, "Creating TCP socket", error);
  int32_t one = 1;
  // Has to come before the bind, which is the call this option affects.
  Comms().nl_setsockopt(s, kCommsSocketLevel, kCommsReuseAddress, &one, 4, &error);
  nl_inet_address address;
  std::memset(&address, 0, sizeof address);
  address.family = kCommsTcpIp;
  // Display 1 listens on port 6001. Port and address are converted to network byte order, and
  // address 0 stands for all local interfaces.
  address.port = Comms().nl_htons(static_cast<uint16_t>(kTcpBasePort + display), &error);
  uint32_t any = Comms().nl_htonl(0, &error);
  std::memcpy(address.address, &any, 4);
  if (!BindWithTries(s, &address, sizeof address, kBindTries, &error)) return Abandon(s, "Binding TCP socket", error);
  nl_linger linger = {0, 0};
  // A failure here is only logged and the listener stays in use, unlike a failed bind or listen.
  if (Comms().nl_setsockopt(s, kCommsSocketLevel, kCommsLinger, &linger, sizeof linger, &error) < 0)
    LogErrnoMessage("Setting TCP SO_LINGER", error);
  if (Comms().nl_listen(s, kBacklog, &error) < 0) return Abandon(s, "TCP Listening", error);
  return s;
}

int OpenDecnetListener(uint32_t display) {
  int error = 0;
  int s = MakeStreamSocket(kCommsDecnet, &error);
  if (s < 0) return Abandon(-1, "Creating DECnet socket", error);
  // Filled by offset: family at 0, name length at 4, name from 6. Display 0 gives "X$X0" with
  // length 4; a ten-digit number would take 13 of the 20 bytes left for the name.
  uint8_t address[26] = {0};
  char object[20];
  int n = std::snprintf(object, sizeof object, "X$X%u", display);
  uint16_t family = kCommsDecnet, length = static_cast<uint16_t>(n);
  std::memcpy(address, &family, 2);
  std::memcpy(address + 4, &length, 2);
  std::memcpy(address + 6, object, static_cast<size_t>(n));
  if (!BindWithTries(s, address, sizeof address, 1, &error)) return Abandon(s, "Binding DECnet socket", error);
  if (Comms().nl_listen(s, kBacklog, &error) < 0) return Abandon(s, "DECnet Listening", error);
  return s;
}

// Nothing is bound for this transport, so the display number goes unused; the parameter is there
// to match ListenerOpener.
int OpenXRemoteListener(uint32_t) {
  int error = 0;
  int s = MakeStreamSocket(kCommsXRemote, &error);
  if (s < 0) return Abandon(-1, "Creating XREMOTE socket", error);
  if (Comms().nl_listen(s, kBacklog, &error) < 0) return Abandon(s, "XREMOTE Listening", error);
  return s;
}

int OpenSpxListener(uint32_t display) {
  int error = 0;
  int s = MakeStreamSocket(kCommsSpx, &error);
  if (s < 0) return Abandon(-1, "Creating SPX socket", error);
  // The SPX socket number is 16 bits: a display beyond it has no SPX listener.
  if (kSpxBaseSocket + display > 0xFFFF) return Abandon(s, "Binding SPX socket", kCommsErrInvalid);
  // Family at offset 0, socket number at 12, the rest zero. The test above lets displays up to
  // 32537 through, since 32998 + 32537 = 65535.
  uint8_t address[14] = {0};
  uint16_t family = kCommsSpx;
  uint16_t number = Comms().nl_htons(static_cast<uint16_t>(kSpxBaseSocket + display), &error);
  std::memcpy(address, &family, 2);
  std::memcpy(address + 12, &number, 2);
  if (!BindWithTries(s, address, sizeof address, kBindTries, &error)) return Abandon(s, "Binding SPX socket", error);
  if (Comms().nl_listen(s, kBacklog, &error) < 0) return Abandon(s, "SPX Listening", error);
  int32_t service[2] = {kSpxServiceType, static_cast<int32_t>(kSpxBaseSocket)};
  if (Comms().nl_socketioctl(s, kCommsAdvertiseSpx, service, &error) < 0)
    return Abandon(s, "SPX Advertising Service", error);
  return s;
}

using ListenerOpener = int (*)(uint32_t display);
const ListenerOpener kOpeners[4] = {OpenTcpListener, OpenDecnetListener, OpenXRemoteListener, OpenSpxListener};

// Either failure shows a warning and returns, so CreateListeners goes on with the next transport.
void OpenTransport(int i, uint32_t display) {
  TransportEntry& t = TransportTable[i];
  int handle;
  {
    // The inner block ends this object's life before a warning box can open.
    CommsDepth depth;
    handle = Comms().nl_initialise(t.protocol);
  }
  // Stored even when negative, as later users act only on handles above 0. It also stays when the
  // opener fails below, so TerminateTransports can still end the transport.
  t.handle = handle;
  // For TCP, -3 shows text 1463. Anything below -4 is treated like -1, which keeps the id within
  // the transport's own group.
  if (handle < 0) {
    // -1..-4 name the failure kind: texts base + 1 to base + 4.
    ShowWarningText(kFailureText[i] + static_cast<unsigned>(-handle > 4 ? 1 : -handle));
    return;
  }
  int s = kOpeners[i](display);
  if (s < 0 || s >= kMaxSockets) {
    ShowWarningText(kFailureText[i]);
    return;
  }
  ListenerSocketMask |= SocketBit(s);
  t.listener = s;
  if (i != kXRemote) AddSelfAddress(t.protocol, nullptr);
  // XDMCP starts only once TCP is listening; CloseListeners stops it when its mask includes TCP.
  if (i == kTcp) InitXdmcp();
}

}  // namespace

// With adding zero, the socket masks and the client table are cleared, so older listeners must be
// closed beforehand or their bits are lost. Otherwise the new listeners join the existing ones.
void CreateListeners(uint32_t mask, int adding) {
  if (!adding) {
    WatchedSocketMask = ClientSocketMask = ReadySocketMask = BufferedInputMask = 0;
    std::memset(SocketClientTable, 0, sizeof SocketClientTable);
  }
  MaxClientSocket = kMaxSockets - 1;
  if (!adding) {
    ListenerSocketMask = 0;
    if (DebugTransport()) {
      CommsDepth depth;
      Comms().nl_initialise(kCommsDebug);
    }
  }
  uint32_t display = DisplayNumber();
  for (int i = 0; i < 4; ++i)
    if (mask & (1u << i)) OpenTransport(i, display);
  // Looks at all listeners, so when adding, one opened earlier is enough to avoid the warning.
  if (!ListenerSocketMask) ShowWarningText(kNoListenersText);
  AddSpecialHostAddresses();
  WatchedSocketMask |= ListenerSocketMask;
  ReadHostsFile();
}

// Transports in the mask without a listener are skipped and keep their handle for
// TerminateTransports.
void CloseListeners(uint32_t mask, int keepDebug) {
  if (mask & kTransportTcpIp) CloseXdmcp();
  CommsDepth depth;
  for (int i = 0; i < 4; ++i) {
    TransportEntry& t = TransportTable[i];
    if (!(mask & (1u << i)) || t.listener < 0) continue;
    int error = 0;
    Comms().nl_closesocket(t.listener, &error);
    // The bits are cleared while t.listener still holds the socket number, before it becomes -1.
    ListenerSocketMask &= ~SocketBit(t.listener);
    WatchedSocketMask &= ~SocketBit(t.listener);
    t.listener = -1;
    Comms().nl_terminate(t.protocol);
    // Zero keeps TerminateTransports from ending this transport a second time.
    t.handle = 0;
  }
  if (!keepDebug && DebugTransport()) Comms().nl_terminate(kCommsDebug);
}

// Builds the mask by matching configured protocols against the table: TCP and SPX alone give 1 | 8
// = 9. Without a configuration the result is 0.
uint32_t AvailableTransportMask() {
  const nl_configuration* configuration = Comms().nl_GetConfiguration();
  if (!configuration) return 0;
  uint32_t mask = 0;
  int count = configuration->count;
  // Cuts the reported count to the array's capacity so that the loop cannot read past its end.
  if (count > static_cast<int>(sizeof configuration->protocols / sizeof configuration->protocols[0]))
    count = sizeof configuration->protocols / sizeof configuration->protocols[0];
  for (int i = 0; i < count; ++i)
    for (int t = 0; t < 4; ++t)
      if (configuration->protocols[i] == TransportTable[t].protocol) mask |= 1u << t;
  return mask;
}

// The transport must be both configured and enabled; a protocol that is not in the table gives
// false.
bool IsTransportAvailable(int protocol) {
  for (int t = 0; t < 4; ++t)
    if (TransportTable[t].protocol == protocol) return (AvailableTransportMask() & EnabledTransports & (1u << t)) != 0;
  return false;
}

// A failure shows no warning here, unlike in OpenTransport; it remains as a negative handle.
void InitialiseTransports() {
  CommsDepth depth;
  for (int t = 0; t < 4; ++t)
    if (EnabledTransports & (1u << t)) TransportTable[t].handle = Comms().nl_initialise(TransportTable[t].protocol);
}

void TerminateTransports() {
  CommsDepth depth;
  for (TransportEntry& t : TransportTable) {
    if (t.handle > 0) Comms().nl_terminate(t.protocol);
    if (t.handle > 0) t.handle = 0;
  }
}

// Returns the number of entries found, including nameless ones, for which the callback is not
// called. Transports that are not enabled or not initialised are passed over.
int EnumerateTransportHosts(TransportHostCallback callback, void* data) {
  CommsDepth depth;
  int hosts = 0;
  for (int t = 0; t < 4; ++t) {
    const TransportEntry& entry = TransportTable[t];
    if (!(EnabledTransports & (1u << t)) || entry.handle <= 0) continue;
    Comms().nl_sethostentbyproto(entry.protocol, 1);
    int error = 0;
    while (nl_hostent* host = Comms().nl_gethostentbyproto(entry.protocol, &error)) {
      if (host->name) callback(host->name, data);
      ++hosts;
    }
    Comms().nl_endhostentbyproto(entry.protocol);
  }
  return hosts;
}
