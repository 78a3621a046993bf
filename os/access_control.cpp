// Host access control: the allowed hosts (hosts file, ChangeHosts, control panel), the server's own
// addresses, and the admission of a connecting client by its host's address.
#include "access_control.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "authorization.h"
#include "client.h"
#include "comms_binding.h"
#include "connection.h"
#include "heap.h"
#include "xdmcp.h"

// Decides which clients may connect, and keeps two lists for it. AllowedHosts holds bare addresses
// under the kFamily numbers, while SelfAddresses holds whole comms addresses under comms family
// numbers, so entries of the second go through ConvertPeerAddress before they are compared with
// the first. Host names are looked up for the enabled protocols and their addresses added;
// IsHostRefused then tests a connecting address against the lists and the mode flags.
// RebuildSelfAddresses must run before AllowLocalHost, which copies the server's own addresses
// into AllowedHosts.
HostEntry* AllowedHosts = nullptr;
HostEntry* SelfAddresses = nullptr;
int HostAccessControl = 1;
// Admits local and loopback clients without an entry in AllowedHosts. ReadHostsFile,
// RebuildSelfAddresses, LetXdmcpDecideAccess and ClearAccessModes take it back.
int LocalHostAllowed = 0;
int XdmcpDecidesAccess = 0;
int AllClientsLocal = 0;
char SpecialHost[32] = "";
char HostsFileName[260] = "";

namespace {

enum : int { kBadValue = 2, kBadAccess = 10, kBadAlloc = 11 };
enum : uint16_t { kCommsLocal = 0, kCommsInet = 2, kCommsDecnetFamily = 12, kCommsSpxFamily = 244, kCommsXRemoteFamily = 248 };
constexpr int kCommsAddressSize = 28;
constexpr int kHostsLineLimit = 120;

uint16_t CommsFamily(const uint8_t* commsAddress) {
  uint16_t family;
  std::memcpy(&family, commsAddress, 2);
  return family;
}

bool SameHost(const HostEntry* e, int family, const uint8_t* address, int length) {
  return e->family == family && e->length == length && std::memcmp(e->address, address, length) == 0;
}

HostEntry* FindHost(HostEntry* list, int family, const uint8_t* address, int length) {
  for (HostEntry* e = list; e; e = e->next)
    if (SameHost(e, family, address, length)) return e;
  return nullptr;
}

bool InsertHost(HostEntry** list, int family, const uint8_t* address, int length) {
  // A host already listed counts as inserted. The list thus holds no duplicates, and
  // DeleteHostForClient can stop at its first match.
  if (FindHost(*list, family, address, length)) return true;
  // Entry and address share one allocation, so a single Xdealloc frees both and the caller's
  // buffer is not kept.
  auto* e = static_cast<HostEntry*>(Xalloc(sizeof(HostEntry) + static_cast<uint32_t>(length)));
  if (!e) return false;
  e->family = static_cast<uint16_t>(family);
  e->length = static_cast<uint16_t>(length);
  e->address = reinterpret_cast<uint8_t*>(e + 1);
  std::memcpy(e->address, address, static_cast<size_t>(length));
  e->next = *list;
  *list = e;
  return true;
}

void FreeHosts(HostEntry** list) {
  while (HostEntry* e = *list) {
    *list = e->next;
    Xdealloc(e);
  }
}

// A client over the loopback network is on this host, whatever the host name resolves to.
bool IsLoopback(const uint8_t* commsAddress, int length) {
  // Byte 4 is the first of the Internet address, so the whole 127 network counts.
  return length >= 8 && CommsFamily(commsAddress) == kCommsInet && commsAddress[4] == 127;
}

// A host record's first address (or, for TCP/IP, each one) as comms addresses handed to add.
template <typename Add>
void ForEachRecordAddress(int protocol, const nl_hostent* host, bool allAddresses, Add add) {
  if (!host || !host->addresses) return;
  for (int i = 0; host->addresses[i] && (allAddresses || i == 0); ++i) {
    uint8_t comms[kCommsAddressSize] = {};
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(host->addresses[i]);
    int length = host->length;
    // Each form puts the bytes where ConvertPeerAddress reads them: offset 4 for Internet, 22 for
    // DECnet, 2 for SPX. An address whose length does not suit its protocol is passed over.
    if (protocol == kCommsTcpIp && host->family == kCommsInet && length == 4) {
      uint16_t family = kCommsInet;
      std::memcpy(comms, &family, 2);
      std::memcpy(comms + 4, bytes, 4);
      add(comms, 16);
    } else if (protocol == kCommsDecnet && length >= 2 && length <= 4) {
      uint16_t family = kCommsDecnetFamily;
      std::memcpy(comms, &family, 2);
      std::memcpy(comms + 22, bytes, static_cast<size_t>(length));
      add(comms, kCommsAddressSize);
    } else if (protocol == kCommsSpx && length == 10) {
      uint16_t family = kCommsSpxFamily;
      std::memcpy(comms, &family, 2);
      std::memcpy(comms + 2, bytes, 10);
      add(comms, 12);
    }
  }
}

nl_hostent* LookUpHost(int protocol, const char* name) {
  CommsDepth depth;
  int error = 0;
  return Comms().nl_gethostbynameandproto(protocol, name, &error);
}

// A DECnet node name may be written with its trailing "::".
void StripDecnetColons(char* name) {
  // "node::" becomes "node"; a single trailing colon stays.
  size_t n = std::strlen(name);
  if (n >= 2 && name[n - 1] == ':' && name[n - 2] == ':') name[n - 2] = '\0';
}

template <typename Visit>
void ForEachEnabledProtocol(Visit visit) {
  for (const TransportEntry& t : TransportTable)
    if (t.protocol != kCommsXRemote && IsTransportAvailable(t.protocol)) visit(t.protocol);
}

int ProtocolOfFamily(int family) {
  return family == kFamilyInternet ? kCommsTcpIp : family == kFamilyDecnet ? kCommsDecnet : kCommsSpx;
}

bool AllowRecord(int protocol, const nl_hostent* host) {
  bool added = false;
  ForEachRecordAddress(protocol, host, protocol == kCommsTcpIp, [&](const uint8_t* comms, int length) {
    const uint8_t* address;
    // Converted back from the comms form just built, so that entries made from names match the
    // addresses of connecting clients.
    int family = ConvertPeerAddress(comms, &length, &address);
    if (family >= 0 && family != kFamilyLocal) added |= AddAllowedHost(family, address, length);
  });
  return added;
}

bool IsSelfAddressAllowed() {
  for (HostEntry* self = SelfAddresses; self; self = self->next) {
    const uint8_t* address;
    int length = self->length;
    int family = ConvertPeerAddress(self->address, &length, &address);
    if (family >= 0 && FindHost(AllowedHosts, family, address, length)) return true;
  }
  return false;
}

// Common gate for inserting and deleting. On success length becomes the real address length, so
// trailing bytes are neither stored nor compared: a DECnet address with count word 2, sent with
// length 8, becomes 4.
int ChangeHostCheck(ClientRecord* client, int family, int* length, const uint8_t* address) {
  if (!IsLocalConnection(client)) return kBadAccess;
  if (family != kFamilyInternet && family != kFamilyDecnet && family != kFamilyChaos && family != kFamilySpx) {
    client->errorValue = static_cast<uint32_t>(family);
    return kBadValue;
  }
  // Chaos passes the family test above but has no valid length, so it is refused here with the
  // length as error value.
  int valid = HostAddressLengthValid(family, address, *length);
  if (valid < 0) {
    client->errorValue = static_cast<uint32_t>(*length);
    return kBadValue;
  }
  *length = valid;
  return 0;
}

}  // namespace

// Splits a comms address into the family and bare address that AllowedHosts uses. The result
// points into commsAddress and lives no longer than it does. length goes in as the bytes available
// and comes out as the bare length; a result of -1, for an unknown family or too few bytes, leaves
// it unchanged.
int ConvertPeerAddress(const uint8_t* commsAddress, int* length, const uint8_t** address) {
  *address = commsAddress;
  if (*length < 2) {
    *length = 0;
    return kFamilyLocal;
  }
  switch (CommsFamily(commsAddress)) {
    case kCommsLocal:
      *length = 0;
      return kFamilyLocal;
    case kCommsInet:
      if (*length < 8) return -1;
      *address = commsAddress + 4;
      *length = 4;
      return kFamilyInternet;
    case kCommsDecnetFamily: {
      if (*length < 24) return -1;
      int word = commsAddress[22] | commsAddress[23] << 8;
      // The word at 22 counts the bytes after it: 2 gives an address of 4 bytes, and at least 26
      // must then be present.
      if (word + 2 > 4 || 22 + word + 2 > *length) return -1;
      *address = commsAddress + 22;
      *length = word + 2;
      return kFamilyDecnet;
    }
    case kCommsSpxFamily:
      if (*length < 12) return -1;
      *address = commsAddress + 2;
      *length = 10;
      return kFamilySpx;
    default:
      return -1;
  }
}

void AddPeerAsSelfAddress(const uint8_t* commsAddress, int length) {
  if (length <= 0 || length > kCommsAddressSize) return;
  InsertHost(&SelfAddresses, CommsFamily(commsAddress), commsAddress, length);
}

void AddSelfAddress(int protocol, const char* hostName) {
  char name[64];
  if (hostName) {
    std::snprintf(name, sizeof name, "%s", hostName);
  } else {
    CommsDepth depth;
    int error = 0;
    if (Comms().nl_gethostnamebyproto(protocol, name, sizeof name, &error) < 0) return;
    name[sizeof name - 1] = '\0';
  }
  bool special = hostName != nullptr;
  // Takes only the first address of the name. An Internet address also goes to XDMCP, marked
  // special when the caller gave the name.
  ForEachRecordAddress(protocol, LookUpHost(protocol, name), false, [special](const uint8_t* comms, int length) {
    AddPeerAsSelfAddress(comms, length);
    if (CommsFamily(comms) == kCommsInet) {
      AddXdmcpConnectionAddress(kFamilyInternet, comms + 4, 4, special);
      static const uint8_t kEveryHost[4] = {255, 255, 255, 255};
      AddBroadcastAddress(kEveryHost);
    }
  });
}

void AddSpecialHostAddresses() {
  if (!SpecialHost[0]) return;
  ForEachEnabledProtocol([](int protocol) { AddSelfAddress(protocol, SpecialHost); });
}

// Starts from an empty list, so peers recorded by AddPeerAsSelfAddress are dropped unless a lookup
// finds them again. Local admission is withdrawn until AllowLocalHost runs.
void RebuildSelfAddresses() {
  FreeHosts(&SelfAddresses);
  LocalHostAllowed = 0;
  AddSpecialHostAddresses();
  for (int protocol : {kCommsTcpIp, kCommsDecnet, kCommsSpx}) AddSelfAddress(protocol, nullptr);
  ValidateAuthorization(0, nullptr, 0, nullptr);
}

void AllowSelfAddresses() {
  for (HostEntry* self = SelfAddresses; self; self = self->next) {
    const uint8_t* address;
    int length = self->length;
    int family = ConvertPeerAddress(self->address, &length, &address);
    if (family >= 0 && family != kFamilyLocal) AddAllowedHost(family, address, length);
  }
}

void AllowLocalHost() {
  if (XdmcpDecidesAccess) return;
  LocalHostAllowed = 1;
  AllowSelfAddresses();
}

void LetXdmcpDecideAccess() {
  XdmcpDecidesAccess = 1;
  LocalHostAllowed = 0;
}

void ClearAccessModes() { XdmcpDecidesAccess = LocalHostAllowed = 0; }

bool AddAllowedHost(int family, const uint8_t* address, int length) {
  return InsertHost(&AllowedHosts, family, address, length);
}

void ClearAllowedHosts() { FreeHosts(&AllowedHosts); }

void ReadHostsFile() {
  LocalHostAllowed = 0;
  ClearAllowedHosts();
  if (!HostsFileName[0]) return;
  FILE* file = std::fopen(HostsFileName, "r");
  if (!file) return;
  char line[kHostsLineLimit + 2];
  while (std::fgets(line, sizeof line, file)) {
    // Must be found before the newline is cut off below. A line of 120 characters with its newline
    // fits; of a longer one the first 121 characters are looked up and the rest skipped.
    bool cut = std::strchr(line, '\n') == nullptr && !std::feof(file);
    line[std::strcspn(line, "\r\n")] = '\0';
    // The rest of an over-long line is not another host.
    for (int c = 0; cut && c != '\n' && c != EOF;) c = std::fgetc(file);
    if (!line[0]) continue;
    ForEachEnabledProtocol([&](int protocol) {
      char name[sizeof line];
      // Each protocol gets its own copy, since the DECnet trimming would otherwise alter the name
      // for those that follow.
      std::memcpy(name, line, sizeof line);
      if (protocol == kCommsDecnet) StripDecnetColons(name);
      AllowRecord(protocol, LookUpHost(protocol, name));
    });
  }
  std::fclose(file);
}

// Takes the first address from the first enabled protocol, in table order, that knows the name.
// The address buffer must hold 10 bytes, the SPX length; nothing is written when the result is
// false.
bool ResolveHostName(const char* hostName, uint8_t* address, int* length, int* family) {
  bool found = false;
  ForEachEnabledProtocol([&](int protocol) {
    if (found) return;
    char name[kHostsLineLimit + 2];
    std::snprintf(name, sizeof name, "%s", hostName);
    if (protocol == kCommsDecnet) StripDecnetColons(name);
    ForEachRecordAddress(protocol, LookUpHost(protocol, name), false, [&](const uint8_t* comms, int n) {
      const uint8_t* bytes;
      int f = ConvertPeerAddress(comms, &n, &bytes);
      if (f < 0 || f == kFamilyLocal) return;
      std::memcpy(address, bytes, static_cast<size_t>(n));
      *length = n;
      *family = f;
      found = true;
    });
  });
  return found;
}

bool AllowHostByName(const char* name) {
  uint8_t address[16];
  int length = 0, family = 0;
  return ResolveHostName(name, address, &length, &family) && AddAllowedHost(family, address, length);
}

bool IsLocalConnection(ClientRecord* client) {
  if (client == ServerClient || AllClientsLocal) return true;
  if (!client || !client->connection) return false;
  uint8_t comms[kCommsAddressSize] = {};
  int length = sizeof comms, error = 0;
  if (Comms().nl_getpeername(client->connection->socket, comms, &length, &error) < 0) return false;
  // A reported length outside the buffer is replaced by the buffer's size, so nothing below reads
  // past comms.
  if (length < 0 || length > kCommsAddressSize) length = kCommsAddressSize;
  if (IsLoopback(comms, length)) return true;
  const uint8_t* address;
  int converted = length;
  int family = ConvertPeerAddress(comms, &converted, &address);
  if (family < 0) return false;
  if (family == kFamilyLocal) return true;
  for (HostEntry* self = SelfAddresses; self; self = self->next) {
    const uint8_t* selfAddress;
    int selfLength = self->length;
    // Only the converted addresses are compared, because the stored comms forms may differ in
    // other bytes.
    if (ConvertPeerAddress(self->address, &selfLength, &selfAddress) == family && selfLength == converted &&
        std::memcmp(selfAddress, address, static_cast<size_t>(converted)) == 0)
      return true;
  }
  return false;
}

// Gives the number of address bytes that count, or -1. Internet and SPX lengths must match
// exactly; DECnet goes by its count word, so length may exceed the result.
int HostAddressLengthValid(int family, const uint8_t* address, int length) {
  switch (family) {
    case kFamilyInternet: return length == 4 ? 4 : -1;
    case kFamilySpx: return length == 10 ? 10 : -1;
    case kFamilyDecnet: {
      if (length < 2) return -1;
      int word = address[0] | address[1] << 8;
      if (length < word + 2 || word + 2 > 4) return -1;
      return word + 2;
    }
    default: return -1;
  }
}

int InsertHostForClient(ClientRecord* client, int family, int length, const uint8_t* address) {
  if (int error = ChangeHostCheck(client, family, &length, address)) return error;
  return AddAllowedHost(family, address, length) ? 0 : kBadAlloc;
}

int DeleteHostForClient(ClientRecord* client, int family, int length, const uint8_t* address) {
  if (int error = ChangeHostCheck(client, family, &length, address)) return error;
  for (HostEntry** link = &AllowedHosts; *link; link = &(*link)->next) {
    if (!SameHost(*link, family, address, length)) continue;
    HostEntry* gone = *link;
    *link = gone->next;
    Xdealloc(gone);
    break;
  }
  return 0;
}

// Builds entries of a 4-byte head (family, an unused byte, length with the low byte first) and the
// address padded to a multiple of 4. An Internet host takes 4 + 4 = 8 bytes, an SPX host 4 + 12 =
// 16. The buffer comes from Xalloc and passes to the caller; for an empty list it is null and the
// result is 0.
int GetAllowedHostList(uint8_t** data, int* count, int* length, int* enabled) {
  *data = nullptr;
  *count = *length = 0;
  *enabled = HostAccessControl;
  uint64_t bytes = 0;
  for (HostEntry* e = AllowedHosts; e; e = e->next) {
    bytes += 4 + ((e->length + 3u) & ~3u);
    ++*count;
  }
  if (!bytes) return 0;
  if (bytes > 0x3FFFFFFF) return kBadAlloc;
  auto* out = static_cast<uint8_t*>(Xalloc(static_cast<uint32_t>(bytes)));
  if (!out) {
    *count = 0;
    return kBadAlloc;
  }
  // Clears the unused byte and the padding, which the loop below does not write.
  std::memset(out, 0, static_cast<size_t>(bytes));
  uint8_t* p = out;
  for (HostEntry* e = AllowedHosts; e; e = e->next) {
    p[0] = static_cast<uint8_t>(e->family);
    p[2] = static_cast<uint8_t>(e->length);
    p[3] = static_cast<uint8_t>(e->length >> 8);
    std::memcpy(p + 4, e->address, e->length);
    p += 4 + ((e->length + 3u) & ~3u);
  }
  *data = out;
  *length = static_cast<int>(bytes);
  return 0;
}

int ApplyAccessControlRequest(ClientRecord* client, int value) {
  if (!IsLocalConnection(client)) return kBadAccess;
  HostAccessControl = value;
  return 0;
}

void SetHostAccessControl(int value) { HostAccessControl = value; }

bool IsHostRefused(const void* commsAddress, int length) {
  const auto* comms = static_cast<const uint8_t*>(commsAddress);
  if (!HostAccessControl) return false;
  if (length >= 2 && CommsFamily(comms) == kCommsXRemoteFamily) return false;
  const uint8_t* address;
  int converted = length;
  int family = ConvertPeerAddress(comms, &converted, &address);
  if (family < 0) return true;
  if (family != kFamilyLocal) {
    if (FindHost(AllowedHosts, family, address, converted)) return false;
    if (!IsLoopback(comms, length)) return true;
  }
  // Local and loopback clients are left. They enter by LocalHostAllowed, or when one of the
  // server's own addresses is in AllowedHosts, so listing this machine by its network address
  // admits its loopback clients too.
  return !LocalHostAllowed && !IsSelfAddressAllowed();
}

// Returns the number of listed hosts, which may exceed the number of callbacks, since hosts
// without a name are counted but not reported. The name lies in a local buffer, so a callback that
// keeps it must copy it.
int EnumerateAllowedHostNames(AllowedHostCallback callback, void* data) {
  RebuildSelfAddresses();
  int count = 0;
  for (HostEntry* e = AllowedHosts; e; e = e->next) {
    ++count;
    CommsDepth depth;
    int error = 0;
    nl_hostent* host = Comms().nl_gethostbyaddr(e->address, e->length, ProtocolOfFamily(e->family), &error);
    if (!host || !host->name) continue;
    char name[kHostsLineLimit + 3];
    std::snprintf(name, sizeof name, e->family == kFamilyDecnet ? "%s::" : "%s", host->name);
    callback(name, data);
  }
  return count;
}

// An existing file is emptied at once. A failed open gives null, which WriteHostsFileLine and
// CloseHostsFile both accept.
void* OpenHostsFileForWrite(const char* name) { return std::fopen(name, "w"); }

// Takes its arguments in the order in which EnumerateAllowedHostNames calls back, so the file can
// go along as data. One name a line is the form that ReadHostsFile reads.
void WriteHostsFileLine(const char* name, void* file) {
  if (file) std::fprintf(static_cast<FILE*>(file), "%s\n", name);
}

void CloseHostsFile(void* file) {
  if (file) std::fclose(static_cast<FILE*>(file));
}
