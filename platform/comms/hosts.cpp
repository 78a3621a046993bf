// Host records, the peer address of a connection, and byte order.
#include <cstring>

#include "comms_internal.h"

using comms::Fail;
using comms::FailWinsock;

namespace {

// Checks the protocol and arguments, asks Winsock, and copies the answer into the static Record in
// the layer's own layout. Look-ups by name, by address and by enumeration all end in CopyHost and
// so share that record. Enumeration keeps one step counter for the whole module: set it, get hosts
// until null, then end it. The calls that take a protocol accept TCP/IP alone. A peer address goes
// straight into the caller's buffer instead.
constexpr int kMaxHostName = 255;
constexpr int kMaxListEntries = 16;
constexpr int kMaxAddressBytes = 16;

// The one record handed out; each look-up overwrites it (as with Winsock's own).
struct HostRecord {
  // Its pointers lead to the arrays below, so a plain copy of entry still depends on this record.
  // The lists have one extra place for the closing null.
  nl_hostent entry;
  char name[kMaxHostName + 1];
  char* aliases[kMaxListEntries + 1];
  char aliasText[kMaxListEntries][kMaxHostName + 1];
  char* addresses[kMaxListEntries + 1];
  char addressBytes[kMaxListEntries][kMaxAddressBytes];
};
HostRecord Record;

// Where the host enumeration stands: 0 before the local host, 1 after it.
int EnumerationStep = 0;

void CopyText(char* to, const char* from) {
  // strncpy writes no terminator when the text fills the limit, so the next line adds it; longer
  // names are cut to 255 characters.
  std::strncpy(to, from ? from : "", kMaxHostName);
  to[kMaxHostName] = '\0';
}

nl_hostent* CopyHost(const hostent* host) {
  HostRecord& r = Record;
  CopyText(r.name, host->h_name);
  int n = 0;
  // Aliases past 16 are dropped, and n ends at the place for the closing null.
  for (; host->h_aliases && host->h_aliases[n] && n < kMaxListEntries; ++n) {
    CopyText(r.aliasText[n], host->h_aliases[n]);
    r.aliases[n] = r.aliasText[n];
  }
  r.aliases[n] = nullptr;
  // Kept within 0 to 16 so that each memcpy below stays inside its addressBytes row; an IPv4
  // address gives 4.
  int length = host->h_length;
  if (length < 0) length = 0;
  if (length > kMaxAddressBytes) length = kMaxAddressBytes;
  n = 0;
  for (; host->h_addr_list && host->h_addr_list[n] && n < kMaxListEntries; ++n) {
    std::memcpy(r.addressBytes[n], host->h_addr_list[n], length);
    r.addresses[n] = r.addressBytes[n];
  }
  r.addresses[n] = nullptr;
  // Winsock's AF_INET is the comms family 2.
  r.entry = nl_hostent{r.name, r.aliases, static_cast<int16_t>(host->h_addrtype), static_cast<int16_t>(length),
                       r.addresses};
  return &r.entry;
}

bool IsTcpIp(int protocol, int* error) {
  if (protocol == kCommsTcpIp) return true;
  Fail(error, kCommsErrProtocolNotSupported);
  return false;
}

bool IsValidName(const char* name, int* error) {
  if (!name) {
    Fail(error, kCommsErrFault);
    return false;
  }
  // Looks at 256 characters at most: a name of 255 passes and one of 256 fails.
  if (strnlen(name, kMaxHostName + 1) > kMaxHostName) {
    Fail(error, kCommsErrInvalid);
    return false;
  }
  return true;
}

nl_hostent* LookUpName(const char* name, int* error) {
  hostent* host = gethostbyname(name);
  if (!host) {
    FailWinsock(error);
    return nullptr;
  }
  return CopyHost(host);
}

}  // namespace

extern "C" {

nl_hostent* COMMSAPI nl_gethostbynameandproto(int protocol, const char* name, int* error) {
  if (!IsTcpIp(protocol, error) || !IsValidName(name, error)) return nullptr;
  return LookUpName(name, error);
}

nl_hostent* COMMSAPI nl_gethostbyname(const char* name, int* error) {
  return nl_gethostbynameandproto(kCommsTcpIp, name, error);
}

nl_hostent* COMMSAPI nl_gethostbyaddr(const void* address, int length, int protocol, int* error) {
  if (!IsTcpIp(protocol, error)) return nullptr;
  if (!address) {
    Fail(error, kCommsErrFault);
    return nullptr;
  }
  if (length != 4) {
    Fail(error, kCommsErrInvalid);
    return nullptr;
  }
  hostent* host = gethostbyaddr(static_cast<const char*>(address), length, AF_INET);
  if (!host) {
    FailWinsock(error);
    return nullptr;
  }
  return CopyHost(host);
}

int COMMSAPI nl_gethostnamebyproto(int protocol, char* buffer, int length, int* error) {
  if (!IsTcpIp(protocol, error)) return -1;
  if (!buffer || length <= 0) return Fail(error, buffer ? kCommsErrInvalid : kCommsErrFault);
  if (gethostname(buffer, length) != 0) return FailWinsock(error);
  buffer[length - 1] = '\0';
  return 0;
}

// Enumeration of the hosts a transport knows: for TCP/IP, the local host.
int COMMSAPI nl_sethostentbyproto(int protocol, int stayOpen) {
  if (protocol != kCommsTcpIp) return -1;
  EnumerationStep = 0;
  return 0;
}

nl_hostent* COMMSAPI nl_gethostentbyproto(int protocol, int* error) {
  // After the single host, null comes back with the error word untouched. A caller that cleared
  // the word beforehand can so tell the end from a failed look-up.
  if (!IsTcpIp(protocol, error) || EnumerationStep > 0) return nullptr;
  // Advanced before the look-up, so a failure also uses up the step and a retry needs the
  // enumeration restarted.
  EnumerationStep = 1;
  char name[kMaxHostName + 1];
  if (nl_gethostnamebyproto(protocol, name, sizeof name, error) != 0) return nullptr;
  return LookUpName(name, error);
}

int COMMSAPI nl_endhostentbyproto(int protocol) {
  if (protocol != kCommsTcpIp) return -1;
  EnumerationStep = 0;
  return 0;
}

int COMMSAPI nl_getpeername(int socket, void* address, int* length, int* error) {
  SOCKET handle = comms::LookUpSocket(socket, error);
  if (handle == INVALID_SOCKET) return -1;
  // The record must at least hold its 16-bit family.
  if (!address || !length || *length < 2) return Fail(error, kCommsErrFault);
  sockaddr_in peer{};
  int peerLength = sizeof peer;
  if (getpeername(handle, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) return FailWinsock(error);
  // A short buffer gets a truncated record while *length reports the full size: with *length 8, 8
  // bytes are copied and *length becomes 16.
  int room = *length < static_cast<int>(sizeof peer) ? *length : static_cast<int>(sizeof peer);
  std::memcpy(address, &peer, room);
  *length = sizeof peer;
  return 0;
}

// The conversion cannot fail, so error is left as it was.
uint16_t COMMSAPI nl_htons(uint16_t value, int* error) { return htons(value); }

uint32_t COMMSAPI nl_htonl(uint32_t value, int* error) { return htonl(value); }

}  // extern "C"
