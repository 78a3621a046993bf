// Transports: TCP/IP over Winsock 2, and XRemote over a serial line through serlink.dll when a port is
// configured for it. DECnet and SPX answer "network communications interface not loaded"; the debug
// transport wraps the others.
#include "comms_internal.h"
#include "serial_transport.h"

namespace {

// Successful initialisations per protocol; each holds one WSAStartup.
int TcpInitCount = 0;
int DebugInitCount = 0;
int XRemoteInitCount = 0;

int* InitCount(int protocol) {
  switch (protocol) {
    case kCommsTcpIp: return &TcpInitCount;
    case kCommsDebug: return &DebugInitCount;
    case kCommsXRemote: return &XRemoteInitCount;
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
  if (protocol == kCommsXRemote && comms::StartSerialTransport() < 0) return kCommsInitNotLoaded;
  int started = StartWinsock();
  if (started < 0) {
    if (protocol == kCommsXRemote) comms::EndSerialTransport();
    return started;
  }
  return ++*count;
}

int COMMSAPI nl_terminate(int protocol) {
  int* count = InitCount(protocol);
  if (!count || *count == 0) return -1;
  --*count;
  if (protocol == kCommsXRemote) comms::EndSerialTransport();
  // Winsock drops every socket at its last cleanup; their numbers must not stay taken.
  if (TcpInitCount + DebugInitCount + XRemoteInitCount == 0) comms::CloseAllSockets();
  WSACleanup();
  return 0;
}

const nl_configuration* COMMSAPI nl_GetConfiguration(void) {
  static nl_configuration configuration;
  configuration = {1, {kCommsTcpIp}};
  if (comms::IsSerialLineConfigured()) configuration.protocols[configuration.count++] = kCommsXRemote;
  return &configuration;
}

}  // extern "C"
