// Transports: only TCP/IP exists on this machine (over Winsock 2). DECnet, XRemote and SPX answer "network
// communications interface not loaded"; the debug transport wraps TCP/IP.
#include "comms_internal.h"

namespace {

// Successful initialisations per protocol; each holds one WSAStartup.
int TcpInitCount = 0;
int DebugInitCount = 0;

int* InitCount(int protocol) {
  switch (protocol) {
    case kCommsTcpIp: return &TcpInitCount;
    case kCommsDebug: return &DebugInitCount;
    default: return nullptr;
  }
}

bool IsKnownProtocol(int protocol) {
  return protocol == kCommsTcpIp || protocol == kCommsDecnet || protocol == kCommsSpx ||
         protocol == kCommsXRemote || protocol == kCommsDebug;
}

int StartWinsock() {
  WSADATA data;
  int result = WSAStartup(MAKEWORD(2, 2), &data);
  if (result == WSAVERNOTSUPPORTED) return kCommsInitNotCapable;
  if (result != 0) return kCommsInitNotLoaded;
  if (LOBYTE(data.wVersion) != 2) {
    WSACleanup();
    return kCommsInitNotCapable;
  }
  return 0;
}

}  // namespace

extern "C" {

int COMMSAPI nl_initialise(int protocol) {
  if (!IsKnownProtocol(protocol)) return kCommsInitBadId;
  int* count = InitCount(protocol);
  if (!count) return kCommsInitNotLoaded;
  int started = StartWinsock();
  if (started < 0) return started;
  return ++*count;
}

int COMMSAPI nl_terminate(int protocol) {
  int* count = InitCount(protocol);
  if (!count || *count == 0) return -1;
  --*count;
  // Winsock drops every socket at its last cleanup; their numbers must not stay taken.
  if (TcpInitCount + DebugInitCount == 0) comms::CloseAllSockets();
  WSACleanup();
  return 0;
}

const nl_configuration* COMMSAPI nl_GetConfiguration(void) {
  static const nl_configuration configuration = {1, {kCommsTcpIp}};
  return &configuration;
}

}  // extern "C"
