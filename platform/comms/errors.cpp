// The comms error word and the argument checks every call makes before it touches a caller's memory.
#include <cstring>

#include "comms_internal.h"

namespace comms {

int Fail(int* error, int code) {
  if (error) *error = code;
  return -1;
}

int ErrorFromWinsock(int wsaError) {
  // Callers drop a connection on "bad socket" (9); Winsock says "not a socket" for a closed handle.
  if (wsaError == WSAENOTSOCK || wsaError == WSAEBADF) return kCommsErrBadSocket;
  if (wsaError >= WSABASEERR) return wsaError - WSABASEERR;
  return wsaError;
}

int FailWinsock(int* error) { return Fail(error, ErrorFromWinsock(WSAGetLastError())); }

bool IsValidBuffer(const void* buffer, int length) { return length >= 0 && (length == 0 || buffer != nullptr); }

sockaddr_in LoopbackAnyPort() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool ToWinsockAddress(const void* address, int length, sockaddr_in* out, int* error) {
  if (!address || length < 2 || length > kMaxAddressLength) {
    Fail(error, address ? kCommsErrInvalid : kCommsErrFault);
    return false;
  }
  uint16_t family;
  std::memcpy(&family, address, sizeof family);
  if (family != kCommsTcpIp) {
    Fail(error, kCommsErrFamilyNotSupported);
    return false;
  }
  if (length < static_cast<int>(sizeof(sockaddr_in))) {
    Fail(error, kCommsErrInvalid);
    return false;
  }
  std::memcpy(out, address, sizeof(sockaddr_in));
  out->sin_family = AF_INET;
  return true;
}

}  // namespace comms
