// The font server connection: connecting with the setup exchange and the alternate servers, the start
// requests, access contexts, outstanding requests, byte-exact reading and writing with their waits, input
// after each wait for work, and losing and re-establishing a connection with growing delays.
#include <cstdio>
#include <cstring>

#include "comms_binding.h"
#include "connection.h"
#include "font_path.h"
#include "font_server.h"
#include "font_server_wire.h"
#include "font_system.h"
#include "font_wakeup.h"
#include "heap.h"
#include "ini.h"
#include "log.h"
#include "os_platform.h"

// Bit n stands for socket n. The block handler merges this into the mask the server waits on, and
// FontServerOnWakeup reads a socket just when its bit is set here as well.
uint32_t FontServerSocketMask = 0;
// Linked through nextLost. A connection enters in FontServerConnectionLost and leaves on
// reconnection, when the user declines to reconnect, or when its path element is freed.
FontServerConnection* LostFontServers = nullptr;
int FontServerTypeIndex = -1;

namespace {

constexpr unsigned kConnectionLostText = 1600;
constexpr unsigned kReadErrorText = 1602;
constexpr uint32_t kIoPieceBytes = 16384;
constexpr uint32_t kSilentServerMs = 10000;
constexpr uint32_t kFirstRetrySeconds = 5;
constexpr uint32_t kLongestRetrySeconds = 80;
constexpr int kDeferredQuestionId = 0x4653;  // the deferred call that asks about lost servers
enum : int { kErrNoMemory = 12, kErrBroken = 32, kErrRefused = 1, kErrNoHost = 22 };

// The font-server client's one comms error word, shared by all connections.
int CommsError = 0;
// Raised for each socket that connects, so a connection reopened under the same object carries a
// new generation number.
uint32_t ConnectionGeneration = 0;

struct ServerIdEntry {
  uint32_t id;
  FontRecord* font;
  ServerIdEntry* next;
};
ServerIdEntry* ServerIds = nullptr;

uint32_t NowSeconds() { return OsPlatform->TickCount() / 1000; }

FontServerConnection* ConnectionOf(FontPathElement* element) {
  return static_cast<FontServerConnection*>(element->privateData);
}

// Sockets outside 0 to 31 have no bit in the 32-bit mask and are ignored; ConnectSocket refuses
// them beforehand.
void SetSocketBit(int socket) {
  if (socket >= 0 && socket < 32) FontServerSocketMask |= 1u << socket;
}
void ClearSocketBit(int socket) {
  if (socket >= 0 && socket < 32) FontServerSocketMask &= ~(1u << socket);
}

// The loaded text or the fallback serves as a format with one %s for the name. The fallback is
// copied through "%s" so that its own placeholder survives for the second formatting step.
void ShowFilled(unsigned textId, const char* fallback, const char* name, unsigned style, int* answer) {
  char format[160];
  if (MyLoadString(textId, format, sizeof format) <= 0) std::snprintf(format, sizeof format, "%s", fallback);
  char text[600];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(text, sizeof text, format, name ? name : "");
#pragma GCC diagnostic pop
  *answer = OsPlatform->ShowMessageBox(text, style);
}

// "host:port" after an optional "tcp/"; false when the colon or the port is missing.
bool ParseServerAddress(const char* address, char* host, size_t hostSize, uint16_t* port) {
  if (std::strncmp(address, "tcp/", 4) == 0) address += 4;
  const char* colon = std::strchr(address, ':');
  if (!colon || colon == address || static_cast<size_t>(colon - address) >= hostSize) return false;
  std::memcpy(host, address, static_cast<size_t>(colon - address));
  host[colon - address] = '\0';
  uint32_t value = 0;
  // Parsing stops at the first non-digit, so a catalogue may follow: "tcp/host:7100/misc" gives
  // the host "host" and port 7100. The check inside the loop stops before the value can overflow.
  const char* digit = colon + 1;
  for (; *digit >= '0' && *digit <= '9'; ++digit) {
    value = value * 10 + static_cast<uint32_t>(*digit - '0');
    if (value > 0xFFFF) return false;
  }
  if (digit == colon + 1) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

// Returns a connected, non-blocking socket that the caller must close, or -1. Only the first
// address of the host is tried, and exactly 4 bytes of it are used.
int ConnectSocket(const char* address) {
  char host[256];
  uint16_t port = 0;
  if (!ParseServerAddress(address, host, sizeof host, &port)) return -1;
  const CommsEntryPoints& comms = Comms();
  nl_hostent* entry = comms.nl_gethostbyname(host, &CommsError);
  if (!entry || !entry->addresses || !entry->addresses[0] || entry->length < 4) {
    CommsError = kErrNoHost;
    return -1;
  }
  nl_inet_address target = {};
  target.family = static_cast<uint16_t>(entry->family);
  target.port = comms.nl_htons(port, &CommsError);
  std::memcpy(target.address, entry->addresses[0], 4);
  int socket = comms.nl_socket(entry->family, kCommsStream, 0, &CommsError);
  if (socket < 0) return -1;
  // A socket number of 32 or more would not fit in FontServerSocketMask, so it is given up like a
  // failed connect.
  if (socket >= 32 || comms.nl_connect(socket, &target, sizeof target, &CommsError) == -1) {
    comms.nl_closesocket(socket, nullptr);
    return -1;
  }
  uint32_t on = 1;
  // Switched after the connect, so connecting itself blocks. From here on, reads and writes can
  // report that they would block, and their loops handle that.
  comms.nl_socketioctl(socket, kCommsNonBlocking, &on, &CommsError);
  return socket;
}

// Clears the mask bit before closing, since the system may give the same number to another socket.
// Setting -1 makes repeated calls harmless, which the several failure paths rely on.
void CloseConnectionSocket(FontServerConnection* c) {
  if (c->socket < 0) return;
  ClearSocketBit(c->socket);
  Comms().nl_closesocket(c->socket, nullptr);
  c->socket = -1;
}

void FreeAlternates(FontServerConnection* c) {
  for (int i = 0; i < c->alternateCount; ++i) Xdealloc(c->alternates[i].name);
  Xdealloc(c->alternates);
  c->alternates = nullptr;
  c->alternateCount = 0;
}

// currentContext points into this list, so it is cleared with it. Nothing is sent to the server.
void FreeAccessContexts(FontServerConnection* c) {
  while (FontServerAccessContext* ac = c->contexts) {
    c->contexts = ac->next;
    Xdealloc(ac);
  }
  c->currentContext = nullptr;
}

// Alternates: {subset, name length, name} each padded to 4, within the announced length.
bool ParseAlternates(FontServerConnection* c, const uint8_t* data, uint32_t size, int count) {
  auto* list = static_cast<FontServerAlternate*>(Xalloc(static_cast<uint32_t>(count) * sizeof(FontServerAlternate)));
  if (!list) return false;
  int parsed = 0;
  uint32_t at = 0;
  for (; parsed < count && at + 2 <= size; ++parsed) {
    uint8_t length = data[at + 1];
    if (at + 2 + length > size) break;
    char* name = static_cast<char*>(Xalloc(length + 1u));
    if (!name) {
      for (int i = 0; i < parsed; ++i) Xdealloc(list[i].name);
      Xdealloc(list);
      return false;
    }
    std::memcpy(name, data + at + 2, length);
    name[length] = '\0';
    list[parsed] = {name, data[at]};
    // An entry with a 7-character name takes 2 + 7 = 9 bytes and 3 of padding, so the next one
    // starts 12 bytes on.
    at += 2 + length + FontServerPad(2u + length);
  }
  FreeAlternates(c);
  c->alternates = list;
  c->alternateCount = parsed;
  return true;
}

// Connects the socket and runs the setup exchange: send 8 bytes, read the 12-byte reply, the
// alternates and authorization data, then the accept block. On failure the socket is closed and
// CommsError tells why. The connected flag is left to the caller, so a read that fails during
// setup does not put the connection on the lost list.
bool OpenFontServerConnection(FontServerConnection* c, const char* address) {
  c->socket = ConnectSocket(address);
  if (c->socket < 0) return false;
  c->generation = ++ConnectionGeneration;
  c->sequence = 0;
  // The 'l' announces little-endian byte order, followed by no authorization data and protocol
  // version 2.0.
  uint8_t setup[8] = {'l', 0, 2, 0, 0, 0, 0, 0};
  uint8_t reply[12];
  auto fail = [&](int error) {
    CommsError = error;
    CloseConnectionSocket(c);
    return false;
  };
  if (FontServerWrite(c, setup, sizeof setup) < 0 || FontServerRead(c, reply, sizeof reply) < 0) return fail(kErrBroken);
  int status = Get16(reply), major = Get16(reply + 2), alternates = reply[6];
  // Both lengths arrive in units of 4 bytes.
  uint32_t alternateBytes = 4u * Get16(reply + 8), authorizationBytes = 4u * Get16(reply + 10);
  c->majorVersion = major;
  if (major > 2 || major < 1) return fail(kErrRefused);
  if (alternateBytes) {
    auto* data = static_cast<uint8_t*>(Xalloc(alternateBytes));
    if (!data) {
      FontServerDiscard(c, alternateBytes + authorizationBytes);
      return fail(kErrNoMemory);
    }
    bool ok = FontServerRead(c, data, alternateBytes) == 0;
    bool parsed = ok && (alternates == 0 || ParseAlternates(c, data, alternateBytes, alternates));
    Xdealloc(data);
    if (!ok) return fail(kErrBroken);
    if (!parsed) return fail(kErrNoMemory);
  }
  if (FontServerDiscard(c, authorizationBytes) < 0) return fail(kErrBroken);
  // The status is checked after the alternates were stored, because a server that refuses can
  // still name others, and TryAlternateFontServers needs that list.
  if (status != 0) return fail(kErrRefused);
  uint8_t accept[12];
  // The accept block gives the length of the vendor text, which is read past with its padding so
  // that the stream stands at the next packet.
  if (FontServerRead(c, accept, sizeof accept) < 0 || FontServerDiscardPadded(c, Get16(accept + 6)) < 0)
    return fail(kErrBroken);
  size_t length = std::strlen(address);
  char* name = static_cast<char*>(Xalloc(static_cast<uint32_t>(length) + 1));
  if (!name) return fail(kErrNoMemory);
  std::memcpy(name, address, length + 1);
  Xdealloc(c->connectedName);
  // Records the address that really answered, which may be an alternate's.
  // ReopenFontServerConnection tries this one first.
  c->connectedName = name;
  return true;
}

bool TryAlternateFontServers(FontServerConnection* c) {
  // The list is replaced by a successful connection, so it is walked from its own copy of the names.
  int count = c->alternateCount;
  FontServerAlternate* alternates = c->alternates;
  c->alternates = nullptr;
  c->alternateCount = 0;
  bool connected = false;
  for (int i = 0; i < count && !connected; ++i) connected = OpenFontServerConnection(c, alternates[i].name);
  // No new list arrived, so the old one goes back for later attempts. Otherwise the new one stays
  // and the walked copy is freed.
  if (!c->alternates) {
    c->alternates = alternates;
    c->alternateCount = count;
  } else {
    for (int i = 0; i < count; ++i) Xdealloc(alternates[i].name);
    Xdealloc(alternates);
  }
  return connected;
}

void FreeConnection(FontServerConnection* c) {
  CloseConnectionSocket(c);
  FreeAccessContexts(c);
  FreeAlternates(c);
  while (c->blocks) {
    FontServerBlock* block = c->blocks;
    // Releases what the block's data refers to; RemoveFontServerBlock then frees the data
    // structure and the block. The order cannot be swapped.
    AbandonFontServerBlockData(c, block);
    RemoveFontServerBlock(c, block);
  }
  Xdealloc(c->connectedName);
  Xdealloc(c);
}

// Returns a connection whose setup exchange is complete, or null with everything freed. It is not
// yet marked as connected; FontServerInitElement does that after its remaining steps. One leading
// colon is skipped.
FontServerConnection* NewFontServerConnection(const char* name) {
  if (*name == ':') ++name;
  auto* c = static_cast<FontServerConnection*>(Xalloc(sizeof(FontServerConnection)));
  if (!c) {
    CommsError = kErrNoMemory;
    return nullptr;
  }
  std::memset(c, 0, sizeof *c);
  // Zero is a valid socket number, so the zeroed field must become -1 before a failure path tries
  // to close it.
  c->socket = -1;
  if (OpenFontServerConnection(c, name) || TryAlternateFontServers(c)) {
    WriteLog("Connected to font server %s, version %d\n", name, c->majorVersion);
    return c;
  }
  FreeConnection(c);
  return nullptr;
}

// The catalogue part of a name: after its last '/' when it has one beyond "tcp/"; null when none.
const char* CataloguePart(const char* name) {
  const char* rest = std::strncmp(name, "tcp/", 4) == 0 ? name + 4 : name;
  const char* slash = std::strrchr(rest, '/');
  return slash && slash[1] ? slash + 1 : nullptr;
}

// Sends the '+'-separated names as request 4, with a length byte before each. Since that request
// is answered only when it fails, a catalogue list request follows, and its reply shows that the
// first one was processed.
FontStatus SendCatalogues(FontServerConnection* c, const char* catalogues) {
  size_t textLength = std::strlen(catalogues);
  // A length byte takes the place of each '+', plus one for the first name, so 1024 characters
  // need at most 1025 bytes of the buffer.
  if (textLength > 1024) return FontPathBad;
  uint8_t names[1100];
  uint32_t used = 0;
  int count = 0;
  for (const char* at = catalogues; *at;) {
    const char* end = std::strchr(at, '+');
    size_t length = end ? static_cast<size_t>(end - at) : std::strlen(at);
    // Empty pieces, as in "misc++75dpi", are skipped, and so are names too long for a length byte.
    if (length > 0 && length < 256) {
      names[used++] = static_cast<uint8_t>(length);
      std::memcpy(names + used, at, length);
      used += static_cast<uint32_t>(length);
      ++count;
    }
    at += length + (end ? 1 : 0);
  }
  uint8_t request[4] = {4, static_cast<uint8_t>(count), 0, 0};
  // Length in 4-byte units, including the 4-byte header and rounded up. "misc+75dpi" packs into 11
  // bytes: (11 + 7) / 4 = 4 units, or 16 bytes.
  Put16(request + 2, static_cast<uint16_t>((used + 7) / 4));
  NextFontServerSequence(c);
  if (FontServerWrite(c, request, 4) < 0 || FontServerWritePadded(c, names, used) < 0) return FontPathBad;
  uint8_t list[12] = {3, 0, 3, 0};
  NextFontServerSequence(c);
  if (FontServerWrite(c, list, sizeof list) < 0) return FontPathBad;
  uint8_t header[8];
  if (FontServerRead(c, header, sizeof header) < 0) return FontPathBad;
  if (header[0] == 1) {
    uint8_t rest[8];
    if (FontServerPacketBytes(header) != 16 || FontServerRead(c, rest, sizeof rest) < 0) return FontPathBad;
    // Byte 12 of an error packet is the number of the request that failed. If it is 4, the names
    // were refused, and the list request's own answer is still on its way and must be read before
    // returning. An error about the list request itself does no harm.
    if (rest[4] == 4) {
      if (FontServerRead(c, header, sizeof header) < 0 || FontServerSkipReply(c, header) < 0) return FontPathBad;
      return FontPathBad;
    }
    return FontOk;
  }
  return FontServerSkipReply(c, header) < 0 ? FontPathBad : FontOk;
}

// Tells a fresh connection the screen resolutions and catalogues. It runs after the first connect,
// after a reconnect and on a path reset, since a new session knows nothing of the earlier
// settings.
FontStatus SendFontServerSetup(FontServerConnection* c) {
  int count = 0;
  const ScreenResolution* resolutions = GetScreenResolutions(&count);
  if (resolutions && count > 0) {
    uint8_t request[4 + 6 * 4 + 4] = {11, static_cast<uint8_t>(count), 0, 0};
    if (count > 4) count = 4;
    // Each resolution takes 6 bytes. One gives (6 + 7) / 4 = 3 units: 4 bytes of header, 6 of data
    // and 2 of padding.
    Put16(request + 2, static_cast<uint16_t>((6 * count + 7) / 4));
    for (int i = 0; i < count; ++i) {
      Put16(request + 4 + 6 * i, resolutions[i].xResolution);
      Put16(request + 6 + 6 * i, resolutions[i].yResolution);
      Put16(request + 8 + 6 * i, resolutions[i].pointSize);
    }
    NextFontServerSequence(c);
    if (FontServerWritePadded(c, request, static_cast<uint32_t>(4 + 6 * count)) < 0) return FontPathBad;
  }
  // The address that answered decides the catalogue; the name of the path element is used when
  // that address has none.
  const char* catalogues = CataloguePart(c->connectedName ? c->connectedName : "");
  if (!catalogues && c->elementName) catalogues = CataloguePart(c->elementName);
  return catalogues ? SendCatalogues(c, catalogues) : FontOk;
}

bool ReopenFontServerConnection(FontServerConnection* c) {
  if (c->connectedName) {
    // The name is replaced on success: connect from a copy.
    size_t length = std::strlen(c->connectedName);
    char copy[1100];
    if (length < sizeof copy) {
      std::memcpy(copy, c->connectedName, length + 1);
      if (OpenFontServerConnection(c, copy)) return true;
    }
  }
  // Also reached when the stored name is missing or too long for the buffer.
  return TryAlternateFontServers(c);
}

// Walks the links rather than the nodes, so the head needs no special case. A connection that is
// not on the list is left alone.
void RemoveFromLostList(FontServerConnection* c) {
  for (FontServerConnection** link = &LostFontServers; *link; link = &(*link)->nextLost)
    if (*link == c) {
      *link = c->nextLost;
      c->nextLost = nullptr;
      return;
    }
}

bool IsLost(const FontServerConnection* c) {
  for (const FontServerConnection* at = LostFontServers; at; at = at->nextLost)
    if (at == c) return true;
  return false;
}

// Signals the waiting clients before their blocks go, so they can run again instead of sleeping on
// a reply that will not come.
void WakeAndDropBlocks(FontServerConnection* c) {
  while (FontServerBlock* block = c->blocks) {
    if (block->client && FontEngine && FontEngine->signalSuspendedClient) FontEngine->signalSuspendedClient(block->client);
    AbandonFontServerBlockData(c, block);
    RemoveFontServerBlock(c, block);
  }
}

// Brings a reopened connection back into service. Contexts, sequence numbers and outstanding
// requests belonged to the old session, so they are dropped before anything new is sent. If the
// setup fails, the socket is closed and the connection stays on the lost list for the next retry.
bool ReconnectFontServer(FontServerConnection* c) {
  FreeAccessContexts(c);
  c->sequence = 0;
  SetSocketBit(c->socket);
  WakeAndDropBlocks(c);
  if (SendFontServerSetup(c) != FontOk) {
    CloseConnectionSocket(c);
    return false;
  }
  // Set after the setup succeeded: a loss during setup then returns early from
  // FontServerConnectionLost and does not restart the retry delay or ask again.
  c->connected = true;
  RemoveFromLostList(c);
  return true;
}

// Asks about every lost connection that has not been asked yet. Runs from the deferred-call queue: the read
// or write that noticed the loss has unwound by then, so nothing it was working on is still in use.
bool questionPending = false;

void AskAboutLostServers(void*) {
  // Cleared first, so that a connection lost while the question is on screen can schedule another
  // call.
  questionPending = false;
  for (;;) {
    // The search restarts from the head each time, because retrying or removing an element changes
    // the list.
    FontServerConnection* c = LostFontServers;
    while (c && !c->askPending) c = c->nextLost;
    if (!c) return;
    c->askPending = false;
    int answer = kAnswerNo;
    for (;;) {
      ShowFilled(kConnectionLostText, "Connection to font server %s has been lost.\r\rReconnect to font server now ?",
                 c->elementName, kBoxYesNo | kBoxIconWarning, &answer);
      if (answer != kAnswerYes) break;
      // Makes this connection due at once. The retry goes over the whole list, so others whose
      // time has come are tried too.
      c->retryTime = NowSeconds();
      RetryFontServerConnections();
      if (c->connected) break;
    }
    if (answer == kAnswerYes) continue;
    RemoveFromLostList(c);
    // The clients waiting on this server try the rest of their path now.
    WakeAndDropBlocks(c);
    // Removing the element may free it and this connection.
    char name[256];
    // The element's name is copied because the text may be released together with the element
    // during the removal.
    std::snprintf(name, sizeof name, "%s", c->elementName ? c->elementName : "");
    RemoveFontPathElement(name);
  }
}

// Returns 0 when the socket is readable and -1 on a poll error or when the user gives up. After 10
// seconds of silence it asks, and Retry starts a new 10-second period.
int WaitForFontServerInput(FontServerConnection* c) {
  uint32_t started = OsPlatform->TickCount();
  for (;;) {
    SocketMask mask = SocketBit(c->socket);
    // A short time-out rather than a spin: the wait is for this socket alone and blocks the server anyway.
    const nl_timeval wait = {0, 20000};
    int error = 0;
    int ready = PollSockets(c->socket + 1, &mask, nullptr, &wait, &error);
    if (ready > 0) return 0;
    if (ready < 0 && error != kCommsErrInterrupted) return -1;
    if (OsPlatform->TickCount() - started >= kSilentServerMs) {
      int answer = kAnswerCancel;
      ShowFilled(kReadErrorText, "Read error on font server %s.", c->elementName, kBoxRetryCancel | kBoxIconWarning,
                 &answer);
      if (answer != kAnswerRetry) return -1;
      started = OsPlatform->TickCount();
    }
  }
}

// The common exit for failed reads and writes. A connection in service goes onto the lost list;
// one still in setup is just closed. The return value of -1 lets callers pass the failure on
// directly.
int LoseAndFail(FontServerConnection* c) {
  // The loss handler closes the socket only for a connection that was in service, so the close
  // below covers the rest.
  if (c->socket >= 0) FontServerConnectionLost(c);
  CloseConnectionSocket(c);
  CommsError = kErrBroken;
  return -1;
}

}  // namespace

// Must be called once for each request sent, as the server counts requests and returns the low 16
// bits of that count in its replies.
uint32_t NextFontServerSequence(FontServerConnection* connection) { return ++connection->sequence; }

// The length field counts 4-byte units including the 8-byte header, so 3 means 12 bytes. A value
// of 0 or 1 cannot cover the header and yields 0, which callers treat as a bad packet. 64 bits
// keep the product from overflowing.
uint64_t FontServerPacketBytes(const uint8_t* header) {
  uint64_t bytes = 4ull * Get32(header + 4);
  return bytes < 8 ? 0 : bytes;
}

// Reads exactly n bytes and returns 0, or returns -1 after the connection was closed as lost.
// Callers therefore do not see a partial packet as success.
int FontServerRead(FontServerConnection* c, void* buffer, uint32_t n) {
  if (n == 0) return 0;
  if (c->socket < 0) return -1;
  auto* at = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < n) {
    uint32_t piece = n - done < kIoPieceBytes ? n - done : kIoPieceBytes;
    CommsError = 0;
    int got = Comms().nl_readsocket(c->socket, at + done, static_cast<int>(piece), &CommsError);
    if (got > 0) {
      done += static_cast<uint32_t>(got);
      continue;
    }
    if (got < 0 && (CommsError == kCommsErrTryAgain || CommsError == kCommsErrWouldBlock)) {
      // Nothing has arrived yet, so wait and then continue at the same position.
      if (WaitForFontServerInput(c) < 0) return LoseAndFail(c);
      continue;
    }
    if (got < 0 && CommsError == kCommsErrInterrupted) continue;
    // A result of 0 means that the other side closed the connection; it is handled like a hard
    // error.
    return LoseAndFail(c);
  }
  return 0;
}

// Writes exactly n bytes or returns -1 with the connection closed. Partial writes continue after
// the bytes already taken, and temporary errors repeat the same piece.
int FontServerWrite(FontServerConnection* c, const void* buffer, uint32_t n) {
  if (c->socket < 0) return -1;
  auto* at = static_cast<const uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < n) {
    uint32_t piece = n - done < kIoPieceBytes ? n - done : kIoPieceBytes;
    CommsError = 0;
    int put = Comms().nl_writesocket(c->socket, at + done, static_cast<int>(piece), &CommsError);
    if (put > 0) {
      done += static_cast<uint32_t>(put);
      continue;
    }
    if (put < 0 && (CommsError == kCommsErrTryAgain || CommsError == kCommsErrWouldBlock ||
                    CommsError == kCommsErrInterrupted))
      continue;
    return LoseAndFail(c);
  }
  return 0;
}

int FontServerReadPadded(FontServerConnection* c, void* buffer, uint32_t n) {
  if (FontServerRead(c, buffer, n) < 0) return -1;
  return FontServerSkipPad(c, n);
}

int FontServerWritePadded(FontServerConnection* c, const void* buffer, uint32_t n) {
  static const uint8_t zeros[4] = {0, 0, 0, 0};
  if (FontServerWrite(c, buffer, n) < 0) return -1;
  return FontServerWrite(c, zeros, FontServerPad(n));
}

// Packet fields are filled up to 4 bytes. Skipping the filler keeps the next read on a field
// boundary.
int FontServerSkipPad(FontServerConnection* c, uint32_t n) {
  uint8_t pad[4];
  return FontServerRead(c, pad, FontServerPad(n));
}

// Reads through a small buffer instead of skipping, because a stream has no other way to move
// forward.
int FontServerDiscard(FontServerConnection* c, uint32_t n) {
  uint8_t scratch[128];
  while (n > 0) {
    uint32_t piece = n < sizeof scratch ? n : static_cast<uint32_t>(sizeof scratch);
    if (FontServerRead(c, scratch, piece) < 0) return -1;
    n -= piece;
  }
  return 0;
}

int FontServerDiscardPadded(FontServerConnection* c, uint32_t n) {
  return FontServerDiscard(c, n + FontServerPad(n));
}

// Expects the 8 header bytes to be consumed already and drops the remainder, so a 12-byte packet
// leaves 4 to discard. A length that is too small or does not fit 32 bits costs the connection, as
// the start of the next packet can no longer be found.
int FontServerSkipReply(FontServerConnection* c, const uint8_t* header) {
  uint64_t bytes = FontServerPacketBytes(header);
  if (bytes == 0 || bytes > 0xFFFFFFF0ull) return RejectFontServerReply(c, "bad packet length");
  return FontServerDiscard(c, static_cast<uint32_t>(bytes - 8));
}

// A malformed reply leaves the position in the stream unknown, so the connection is dropped and
// re-established rather than read on.
int RejectFontServerReply(FontServerConnection* c, const char* why) {
  WriteLog("Font server %s sent a bad reply (%s)\n", c->elementName ? c->elementName : "", why);
  return LoseAndFail(c);
}

// Handles packets that answer no outstanding request. Event 0 is the server's keep-alive, which
// needs a request in return; a no-op, 4 bytes long, serves for that. The rest of the packet is
// then discarded.
void HandleFontServerEvent(FontServerConnection* c, const uint8_t* header) {
  if (header[0] == 2 && header[1] == 0) {
    uint8_t noop[4] = {0, 0, 1, 0};
    NextFontServerSequence(c);
    if (FontServerWrite(c, noop, sizeof noop) < 0) return;
  }
  FontServerSkipReply(c, header);
}

// Finds or creates the client's access context and makes it the server's current one. With
// readReply the answer to the create request is consumed here; without it, the answer stays in the
// stream for the ordinary packet dispatch.
void SelectFontServerAccessContext(FontServerConnection* c, ClientRecord* client, bool readReply) {
  FontServerAccessContext** link = &c->contexts;
  while (*link && (*link)->client != client) link = &(*link)->next;
  FontServerAccessContext* ac = *link;
  if (ac) {
    *link = ac->next;
    // A context that is found moves to the front, so a client sending several requests in a row is
    // found quickly.
    ac->next = c->contexts;
    c->contexts = ac;
  } else {
    ac = static_cast<FontServerAccessContext*>(Xalloc(sizeof(FontServerAccessContext)));
    if (!ac) return;
    *ac = {client, c->contexts, NewFontServerId()};
    c->contexts = ac;
    uint8_t create[8] = {8, 0, 2, 0};
    Put32(create + 4, ac->id);
    NextFontServerSequence(c);
    if (FontServerWrite(c, create, sizeof create) < 0) return;
    if (readReply) {
      uint8_t header[8];
      if (FontServerRead(c, header, sizeof header) < 0) return;
      HandleFontServerEvent(c, header);
    }
  }
  // The set request is skipped when the server already has this context selected.
  if (c->currentContext != ac) {
    uint8_t set[8] = {10, 0, 2, 0};
    Put32(set + 4, ac->id);
    NextFontServerSequence(c);
    if (FontServerWrite(c, set, sizeof set) < 0) return;
    // Recorded after the write succeeded, so the field does not name a context the server was not
    // told about.
    c->currentContext = ac;
  }
}

// Queues a record for the request about to be sent, with zeroed data sized by type, which must be
// 0 to 4. It returns null with nothing left allocated when memory runs out.
FontServerBlock* NewFontServerBlock(FontPathElement* element, ClientRecord* client, int type) {
  static const uint32_t dataBytes[5] = {0, sizeof(FontServerOpenData), sizeof(FontRecord*),
                                        sizeof(FontServerListData), sizeof(FontServerInfoData)};
  FontServerConnection* c = ConnectionOf(element);
  auto* block = static_cast<FontServerBlock*>(Xalloc(sizeof(FontServerBlock)));
  if (!block) return nullptr;
  std::memset(block, 0, sizeof *block);
  block->data = Xalloc(dataBytes[type]);
  if (!block->data) {
    Xdealloc(block);
    return nullptr;
  }
  std::memset(block->data, 0, dataBytes[type]);
  block->type = type;
  block->client = client;
  // Holds the number before the request is sent. The reply carries the next one, which is why the
  // matching code compares with sequence + 1.
  block->sequence = c->sequence;
  FontServerBlock** link = &c->blocks;
  while (*link) link = &(*link)->next;
  *link = block;
  return block;
}

// Unlinks and frees the block and its data structure, but not what that data points to.
void RemoveFontServerBlock(FontServerConnection* c, FontServerBlock* block) {
  for (FontServerBlock** link = &c->blocks; *link; link = &(*link)->next)
    if (*link == block) {
      *link = block->next;
      break;
    }
  // Blocks waiting on the removed one are linked to its successor, so the chain stays whole and
  // holds no freed pointer.
  for (FontServerBlock* other = c->blocks; other; other = other->next)
    if (other->waiting == block) other->waiting = block->waiting;
  Xdealloc(block->data);
  Xdealloc(block);
}

FontServerBlock* FindClientBlock(FontServerConnection* c, ClientRecord* client, int type) {
  for (FontServerBlock* block = c->blocks; block; block = block->next)
    if (block->client == client && block->type == type) return block;
  return nullptr;
}

// Returns 0 when no engine or no id source is installed.
uint32_t NewFontServerId() { return FontEngine && FontEngine->newServerId ? FontEngine->newServerId() : 0; }

// New entries go to the front without a check for duplicates, so a lookup finds the latest
// registration of an id. The font is referenced, not owned.
bool RegisterFontServerId(FontRecord* font, uint32_t id) {
  auto* entry = static_cast<ServerIdEntry*>(Xalloc(sizeof(ServerIdEntry)));
  if (!entry) return false;
  *entry = {id, font, ServerIds};
  ServerIds = entry;
  return true;
}

FontRecord* LookupFontServerId(uint32_t id) {
  for (ServerIdEntry* e = ServerIds; e; e = e->next)
    if (e->id == id) return e->font;
  return nullptr;
}

void FreeFontServerId(uint32_t id) {
  for (ServerIdEntry** link = &ServerIds; *link; link = &(*link)->next)
    if ((*link)->id == id) {
      ServerIdEntry* gone = *link;
      *link = gone->next;
      Xdealloc(gone);
      return;
    }
}

int FontServerClaimsName(const char* name) { return std::strncmp(name, "tcp/", 4) == 0; }

// Connects, sends the settings and registers the block handler. The element takes the connection
// over through privateData; on failure that pointer is cleared and everything is freed.
FontStatus FontServerInitElement(FontPathElement* element, uint32_t) {
  CommsError = 0;
  FontServerConnection* c = NewFontServerConnection(element->name);
  if (!c) return CommsError == kErrNoMemory ? FontAllocFailed : FontPathBad;
  // Borrowed from the element, so the connection must not outlive it.
  c->elementName = element->name;
  c->element = element;
  element->privateData = c;
  FontStatus status = SendFontServerSetup(c);
  if (status == FontOk && RegisterFontServerWakeup(element, FontServersBlockHandler) != FontOk) status = FontAllocFailed;
  if (status != FontOk) {
    UnregisterFontServerWakeup(element, FontServersBlockHandler, false);
    element->privateData = nullptr;
    FreeConnection(c);
    return status;
  }
  // The last steps on purpose: until here a failure ends in FreeConnection, and a connection freed
  // there must not be on the lost list or in the wait mask.
  SetSocketBit(c->socket);
  c->connected = true;
  return FontOk;
}

FontStatus FontServerResetElement(FontPathElement* element) {
  FontServerConnection* c = ConnectionOf(element);
  if (c && c->connected) SendFontServerSetup(c);
  return FontOk;
}

FontStatus FontServerFreeElement(FontPathElement* element) {
  FontServerConnection* c = ConnectionOf(element);
  if (!c) return FontOk;
  // Leaving the lost list and closing the socket come before the unregister call, whose last
  // argument asks whether other connections are still open or lost. This one must not count any
  // more.
  RemoveFromLostList(c);
  CloseConnectionSocket(c);
  FreeAccessContexts(c);
  UnregisterFontServerWakeup(element, FontServersBlockHandler, FontServerSocketMask == 0 && !LostFontServers);
  element->privateData = nullptr;
  FreeConnection(c);
  return FontOk;
}

// Takes a packet whose header was just read and passes it to the request it answers. The handlers
// read the remainder. FontStillWorking means that the request needs more packets or that the
// packet belonged to none.
FontStatus DispatchFontServerPacket(FontPathElement* element, const uint8_t* header) {
  FontServerConnection* c = ConnectionOf(element);
  if (FontServerPacketBytes(header) == 0) {
    RejectFontServerReply(c, "packet shorter than its header");
    return FontStillWorking;
  }
  FontServerBlock* block = c->blocks;
  while (block && static_cast<uint16_t>(block->sequence + 1) != Get16(header + 2)) block = block->next;
  if (!block) {
    HandleFontServerEvent(c, header);
    return FontStillWorking;
  }
  std::memcpy(block->header, header, sizeof block->header);
  FontStatus status = FontStillWorking;
  switch (block->type) {
    case kBlockOpenFont: status = AdvanceFontServerOpen(element, block, false); break;
    case kBlockLoadBitmaps: status = ReadQueryXBitmapsReply(element, block); break;
    case kBlockListFonts: status = ReadListFontsReply(element, block); break;
    case kBlockListWithInfo: status = ReadListFontsWithXInfoReply(element, block); break;
    default: FontServerSkipReply(c, header); break;
  }
  // A read that lost the connection leaves the blocks to the reconnection, which wakes their clients.
  if (status == FontStillWorking || c->socket < 0 || !FontEngine || !FontEngine->signalSuspendedClient) return status;
  // Further clients may wait for the same result; they hang off the block through waiting and are
  // woken along with the first.
  for (FontServerBlock* b = block; b; b = b->waiting)
    if (b->client) FontEngine->signalSuspendedClient(b->client);
  return status;
}

// Blocks until the next reply to this request arrives and leaves its header in the block, with the
// body still unread. Packets for other requests are dispatched meanwhile, so their clients do not
// lose answers. Returns -1 when the connection is lost.
int AwaitFontServerReply(FontPathElement* element, FontServerBlock* block) {
  FontServerConnection* c = ConnectionOf(element);
  for (;;) {
    uint8_t header[8];
    if (c->socket < 0 || FontServerRead(c, header, sizeof header) < 0) return -1;
    if (FontServerPacketBytes(header) != 0 && static_cast<uint16_t>(block->sequence + 1) == Get16(header + 2)) {
      std::memcpy(block->header, header, sizeof header);
      return 0;
    }
    DispatchFontServerPacket(element, header);
  }
}

// Reads one packet for each wakeup. Further input keeps the socket readable and brings the server
// back here. When this element's socket has nothing to read, the wakeup serves to retry lost
// servers.
void FontServerOnWakeup(FontPathElement* element, uint32_t readMask) {
  FontServerConnection* c = ConnectionOf(element);
  if (!c) return;
  if (c->socket >= 0 && c->socket < 32 && (readMask & (1u << c->socket)) && (FontServerSocketMask & (1u << c->socket))) {
    uint8_t header[8];
    if (FontServerRead(c, header, sizeof header) < 0) return;
    DispatchFontServerPacket(element, header);
    return;
  }
  if (LostFontServers) RetryFontServerConnections();
}

// Releases the departing client's access context and hands over or abandons its outstanding
// request.
void FontServerClientGone(ClientRecord* client, FontPathElement* element) {
  FontServerConnection* c = ConnectionOf(element);
  if (!c) return;
  for (FontServerAccessContext** link = &c->contexts; *link; link = &(*link)->next) {
    FontServerAccessContext* ac = *link;
    if (ac->client != client) continue;
    uint8_t free[8] = {9, 0, 2, 0};
    Put32(free + 4, ac->id);
    // With the socket closed there is no session to tell, and the local record is simply dropped.
    if (c->socket >= 0) {
      NextFontServerSequence(c);
      FontServerWrite(c, free, sizeof free);
    }
    *link = ac->next;
    // Without this, a later context could be mistaken for the selected one, and the set request
    // would be skipped.
    if (c->currentContext == ac) c->currentContext = nullptr;
    Xdealloc(ac);
    break;
  }
  FontServerBlock* block = c->blocks;
  while (block && block->client != client) block = block->next;
  if (!block) return;
  if (FontServerBlock* waiter = block->waiting) {
    // The waiting client takes the answer over; its own block is no longer needed.
    block->client = waiter->client;
    block->waiting = waiter->waiting;
    // Cut first, so that removing the waiter does not carry its old chain along.
    waiter->waiting = nullptr;
    RemoveFontServerBlock(c, waiter);
    return;
  }
  AbandonFontServerBlockData(c, block);
  RemoveFontServerBlock(c, block);
}

// Runs before the server sleeps: it adds the font server sockets to the wait and shortens the
// time-out to the earliest retry.
void FontServersBlockHandler(void*, FontWaitTimeout* timeout, uint32_t* readMask) {
  *readMask |= FontServerSocketMask;
  if (!LostFontServers) return;
  uint32_t now = NowSeconds(), earliest = UINT32_MAX;
  for (FontServerConnection* c = LostFontServers; c; c = c->nextLost)
    if (c->retryTime < earliest) earliest = c->retryTime;
  // A retry that is already due gives 0, so the server does not sleep at all.
  int32_t wait = earliest > now ? static_cast<int32_t>(earliest - now) : 0;
  if (!timeout) return;
  // The time-out is only ever shortened. With a retry due in 5 seconds, 60 seconds becomes 5, 5.3
  // seconds becomes 5, and 3 stays 3.
  if (timeout->seconds > wait || (timeout->seconds == wait && timeout->microseconds > 0)) *timeout = {wait, 0};
}

// Takes a connection out of service and queues it for retries and for the question to the user.
// The check of connected makes it act once for each loss, however many reads and writes fail
// afterwards.
void FontServerConnectionLost(FontServerConnection* c) {
  if (!c->connected) return;
  c->connected = false;
  CloseConnectionSocket(c);
  c->retryTime = NowSeconds() + kFirstRetrySeconds;
  c->retryInterval = kFirstRetrySeconds;
  if (!IsLost(c)) {
    c->nextLost = LostFontServers;
    LostFontServers = c;
  }
  c->askPending = true;
  // One deferred call deals with all connections whose askPending is set, so several losses do not
  // schedule several.
  if (!questionPending) {
    questionPending = true;
    OsPlatform->ScheduleDeferredCall(0, kDeferredQuestionId, AskAboutLostServers, nullptr);
  }
}

void RetryFontServerConnections() {
  uint32_t now = NowSeconds();
  for (FontServerConnection* c = LostFontServers; c;) {
    // Read in advance, because a successful reconnection unlinks the connection and clears its
    // nextLost.
    FontServerConnection* next = c->nextLost;
    if (static_cast<int32_t>(now - c->retryTime) >= 0) {
      // Both steps must succeed: reaching the server and completing the setup on the new session.
      if (!(ReopenFontServerConnection(c) && ReconnectFontServer(c))) {
        // The delay starts at 5 seconds and doubles after each failure: 10, 20, 40, then 80, where
        // it stays.
        if (c->retryInterval < kLongestRetrySeconds) c->retryInterval *= 2;
        c->retryTime = NowSeconds() + c->retryInterval;
      }
    }
    c = next;
  }
}

// Polls without waiting. Pending input is not read here; just a poll error marks the connection as
// lost.
void CheckFontServerSocket(FontPathElement* element) {
  FontServerConnection* c = ConnectionOf(element);
  if (!c || c->socket < 0) return;
  SocketMask mask = SocketBit(c->socket);
  const nl_timeval now = {0, 0};
  int error = 0;
  if (PollSockets(c->socket + 1, &mask, nullptr, &now, &error) < 0) FontServerConnectionLost(c);
}

// Hooks the font server functions into the font path code, which chooses this type for names that
// FontServerClaimsName accepts.
int RegisterFontServerType() {
  FontServerTypeIndex =
      RegisterFontPathType(FontServerClaimsName, FontServerInitElement, FontServerFreeElement, FontServerResetElement,
                           FontServerOpenFont, FontServerCloseFont, FontServerListFonts, FontServerStartListWithInfo,
                           FontServerNextListWithInfo, FontServerOnWakeup, FontServerClientGone);
  return FontServerTypeIndex;
}
