// Making, binding, connecting, accepting, tuning and closing sockets.
#include <cstring>

#include "comms_internal.h"
#include "serial_transport.h"

using comms::Fail;
using comms::FailWinsock;
using comms::LookUpSocket;

namespace {

constexpr int kErrSocketTypeNotSupported = WSAESOCKTNOSUPPORT - WSABASEERR;

// The debug transport carries the real protocol in its subtype.
int RealProtocol(int protocol, int subtype) { return protocol == kCommsDebug ? subtype >> 8 : protocol; }

int SetIntegerOption(SOCKET handle, int option, const void* value, int length, int* error) {
  if (length < 4) return Fail(error, kCommsErrInvalid);
  int32_t flag;
  std::memcpy(&flag, value, sizeof flag);
  BOOL on = flag != 0;
  if (setsockopt(handle, SOL_SOCKET, option, reinterpret_cast<const char*>(&on), sizeof on) != 0)
    return FailWinsock(error);
  return 0;
}

// Callers ask for address reuse so that a restarted server can bind its port again while the connections
// of the last run linger; a Windows bind already allows that. Winsock's SO_REUSEADDR would also let any
// other program bind the same port and take over new connections, so it is never set.
int AcceptReuseAddress(int length, int* error) { return length < 4 ? Fail(error, kCommsErrInvalid) : 0; }

// Callers hand over two 32-bit values; Winsock's record is two 16-bit ones.
int SetLinger(SOCKET handle, const void* value, int length, int* error) {
  if (length < static_cast<int>(sizeof(nl_linger))) return Fail(error, kCommsErrInvalid);
  nl_linger wanted;
  std::memcpy(&wanted, value, sizeof wanted);
  if (wanted.seconds < 0 || wanted.seconds > 0xffff) return Fail(error, kCommsErrInvalid);
  linger record{};
  record.l_onoff = wanted.onoff != 0;
  record.l_linger = static_cast<u_short>(wanted.seconds);
  if (setsockopt(handle, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&record), sizeof record) != 0)
    return FailWinsock(error);
  return 0;
}

// Copies a Winsock peer address into the caller's record, cut to the room it has.
void GiveAddress(const sockaddr_in& peer, void* address, int* length) {
  if (!address || !length || *length <= 0) return;
  int room = *length < static_cast<int>(sizeof peer) ? *length : static_cast<int>(sizeof peer);
  std::memcpy(address, &peer, room);
  *length = sizeof peer;
}

}  // namespace

extern "C" {

int COMMSAPI nl_socket(int protocol, int type, int subtype, int* error) {
  if (RealProtocol(protocol, subtype) == kCommsXRemote) return comms::OpenSerialListener(type, error);
  if (RealProtocol(protocol, subtype) != kCommsTcpIp) return Fail(error, kCommsErrProtocolNotSupported);
  int winsockType, winsockProtocol;
  if (type == kCommsStream) {
    winsockType = SOCK_STREAM;
    winsockProtocol = IPPROTO_TCP;
  } else if (type == kCommsDatagram) {
    winsockType = SOCK_DGRAM;
    winsockProtocol = IPPROTO_UDP;
  } else {
    return Fail(error, kErrSocketTypeNotSupported);
  }
  SOCKET handle = socket(AF_INET, winsockType, winsockProtocol);
  if (handle == INVALID_SOCKET) return FailWinsock(error);
  int number = comms::AddSocket(handle);  // a full table closes the socket itself
  if (number < 0) return Fail(error, kCommsErrTooManySockets);
  return number;
}

int COMMSAPI nl_setsockopt(int socket, int level, int option, const void* value, int length, int* error) {
  SOCKET handle = LookUpSocket(socket, error);
  if (handle == INVALID_SOCKET) return -1;
  if (!value || length <= 0) return Fail(error, value ? kCommsErrInvalid : kCommsErrFault);
  if (level != kCommsSocketLevel) return Fail(error, kCommsErrNoProtocolOption);
  switch (option) {
    case kCommsReuseAddress: return AcceptReuseAddress(length, error);
    case kCommsBroadcast: return SetIntegerOption(handle, SO_BROADCAST, value, length, error);
    case kCommsLinger: return SetLinger(handle, value, length, error);
    default: return Fail(error, kCommsErrNoProtocolOption);
  }
}

int COMMSAPI nl_bind(int socket, const void* address, int length, int* error) {
  SOCKET handle = LookUpSocket(socket, error);
  if (handle == INVALID_SOCKET) return -1;
  sockaddr_in local;
  if (!comms::ToWinsockAddress(address, length, &local, error)) return -1;
  if (bind(handle, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return FailWinsock(error);
  return 0;
}

int COMMSAPI nl_listen(int socket, int backlog, int* error) {
  SOCKET handle = LookUpSocket(socket, error);
  if (handle == INVALID_SOCKET) return -1;
  if (backlog < 0) backlog = 0;
  if (backlog > SOMAXCONN) backlog = SOMAXCONN;
  if (listen(handle, backlog) != 0) return FailWinsock(error);
  comms::ForgetKind(socket, handle);
  return 0;
}

int COMMSAPI nl_connect(int socket, const void* address, int length, int* error) {
  SOCKET handle = LookUpSocket(socket, error);
  if (handle == INVALID_SOCKET) return -1;
  sockaddr_in remote;
  if (!comms::ToWinsockAddress(address, length, &remote, error)) return -1;
  int connected = connect(handle, reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
  comms::ForgetKind(socket, handle);  // also a connect still in progress: it may be done by the next poll
  return connected != 0 ? FailWinsock(error) : 0;
}

int COMMSAPI nl_accept(int socket, void* address, int* length, int* error) {
  SOCKET listener = LookUpSocket(socket, error);
  if (listener == INVALID_SOCKET) return -1;
  if (address && (!length || *length < 0)) return Fail(error, kCommsErrFault);
  if (comms::IsSerialListener(socket)) {
    int number = comms::AcceptSerialConnection(listener, address, length, error);
    comms::NoteDirectRead(socket, listener, 0);
    return number;
  }
  sockaddr_in peer{};
  int peerLength = sizeof peer;
  SOCKET handle = accept(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength);
  int acceptError = WSAGetLastError();
  comms::NoteDirectRead(socket, listener, 0);
  if (handle == INVALID_SOCKET) return Fail(error, comms::ErrorFromWinsock(acceptError));
  // No number to hand it out under: the full table closes it, so the peer is told at once.
  int number = comms::AddSocket(handle);
  if (number < 0) return Fail(error, kCommsErrTooManySockets);
  comms::InheritMode(number, handle, socket, listener);
  GiveAddress(peer, address, length);
  return number;
}

int COMMSAPI nl_socketioctl(int socket, int code, void* value, int* error) {
  SOCKET handle = LookUpSocket(socket, error);
  if (handle == INVALID_SOCKET) return -1;
  if (!value) return Fail(error, kCommsErrFault);
  switch (code) {
    case kCommsNonBlocking: {
      uint32_t on;
      std::memcpy(&on, value, sizeof on);
      u_long mode = on != 0;
      if (ioctlsocket(handle, FIONBIO, &mode) != 0) return FailWinsock(error);
      comms::SetNonBlocking(socket, handle, mode != 0);
      return 0;
    }
    case kCommsBytesReadable: {
      uint32_t count = 0;
      if (!comms::ReadableCount(socket, handle, &count, error)) return -1;
      std::memcpy(value, &count, sizeof count);
      return 0;
    }
    case kCommsAdvertiseSpx:
      // Only TCP/IP sockets exist here, and they have no SPX service to advertise.
      return Fail(error, kCommsErrNotSupported);
    default: return Fail(error, kCommsErrInvalid);
  }
}

int COMMSAPI nl_closesocket(int socket, int* error) {
  comms::CloseSerialListener(socket);
  SOCKET handle = comms::RemoveSocket(socket);
  if (handle == INVALID_SOCKET) return Fail(error, kCommsErrBadSocket);
  if (comms::CloseWatched(socket, handle) != 0) return FailWinsock(error);
  return 0;
}

}  // extern "C"
