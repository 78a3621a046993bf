// Moving bytes: stream reads and writes, the gather write, and datagrams.
#include <cstring>

#include "comms_internal.h"

using comms::Fail;
using comms::FailWinsock;
using comms::IsValidBuffer;
using comms::LookUpSocket;

namespace {

// Callers gather a few pieces (the server: buffered bytes, new bytes, padding); more is a caller's fault.
constexpr int kMaxPieces = 64;

// The copy is cut to the caller's room, but the length handed back is the full size of the record:
// a caller with room for 8 bytes gets 8 and reads back 16. `fromLength` is dereferenced unchecked,
// so nl_recvfrom must refuse a null or negative one first.
void GiveSender(const sockaddr_in& peer, void* from, int* fromLength) {
  if (!from) return;
  int room = *fromLength < static_cast<int>(sizeof peer) ? *fromLength : static_cast<int>(sizeof peer);
  std::memcpy(from, &peer, room);
  *fromLength = sizeof peer;
}

int Result(int transferred, int* error) { return transferred == SOCKET_ERROR ? FailWinsock(error) : transferred; }

}  // namespace

extern "C" {

// A read of length 0 returns 0 before ReadStream is reached, but only once the socket and buffer
// have passed their checks.
int COMMSAPI nl_readsocket(int socket, void* buffer, int length, int* error) {
  SOCKET handle = LookUpSocket(socket, error);
  if (handle == INVALID_SOCKET) return -1;
  if (!IsValidBuffer(buffer, length)) return Fail(error, length < 0 ? kCommsErrInvalid : kCommsErrFault);
  if (length == 0) return 0;
  return comms::ReadStream(socket, handle, buffer, length, error);
}

// The result may be less than `length`, as send can take only part of the bytes on a non-blocking
// socket; the caller must send the rest.
int COMMSAPI nl_writesocket(int socket, const void* buffer, int length, int* error) {
  SOCKET handle = LookUpSocket(socket, error);
  if (handle == INVALID_SOCKET) return -1;
  if (!IsValidBuffer(buffer, length)) return Fail(error, length < 0 ? kCommsErrInvalid : kCommsErrFault);
  if (length == 0) return 0;
  return Result(send(handle, static_cast<const char*>(buffer), length, 0), error);
}

int COMMSAPI nl_writesocketv(int socket, const nl_piece* pieces, int count, int* error) {
  SOCKET handle = LookUpSocket(socket, error);
  if (handle == INVALID_SOCKET) return -1;
  if (count < 0 || count > kMaxPieces) return Fail(error, kCommsErrInvalid);
  if (count > 0 && !pieces) return Fail(error, kCommsErrFault);
  WSABUF buffers[kMaxPieces];
  DWORD used = 0;
  // 64 bits wide, because 64 pieces of nearly 2 GB each would overflow an int before the limit is
  // tested.
  int64_t total = 0;
  for (int i = 0; i < count; ++i) {
    if (!IsValidBuffer(pieces[i].address, pieces[i].length))
      return Fail(error, pieces[i].length < 0 ? kCommsErrInvalid : kCommsErrFault);
    total += pieces[i].length;
    // Empty pieces take no WSABUF, so `used` can lag behind `i`: lengths 8, 0, 3 give two buffers
    // and a total of 11.
    if (pieces[i].length == 0) continue;
    buffers[used].buf = static_cast<char*>(const_cast<void*>(pieces[i].address));
    buffers[used].len = static_cast<u_long>(pieces[i].length);
    ++used;
  }
  // The result is an int: a gather write larger than that could not report what it wrote.
  if (total > INT32_MAX) return Fail(error, kCommsErrMessageTooLong);
  if (used == 0) return 0;
  DWORD sent = 0;
  if (WSASend(handle, buffers, used, &sent, 0, nullptr, nullptr) != 0) return FailWinsock(error);
  return static_cast<int>(sent);
}

int COMMSAPI nl_recvfrom(int socket, void* buffer, int length, int flags, void* from, int* fromLength,
                         int* error) {
  SOCKET handle = LookUpSocket(socket, error);
  if (handle == INVALID_SOCKET) return -1;
  if (!IsValidBuffer(buffer, length)) return Fail(error, length < 0 ? kCommsErrInvalid : kCommsErrFault);
  if (from && (!fromLength || *fromLength < 0)) return Fail(error, kCommsErrFault);
  sockaddr_in peer{};
  int peerLength = sizeof peer;
  // A stream the reader thread receives is read from its ring (out-of-band bytes are not in it).
  int buffered;
  // The order matters: a flag other than MSG_PEEK skips the ring altogether, and ReadFromRing is
  // tried only for a socket that Watch accepts. If either returns false, the read falls through to
  // recvfrom.
  if ((flags & ~MSG_PEEK) == 0 && comms::Watch(socket, handle) &&
      comms::ReadFromRing(socket, handle, buffer, length, (flags & MSG_PEEK) != 0, &buffered, error)) {
    // The ring yields bytes without a sender, so the address is asked of the connection. When
    // `buffered` is 0 the record given out stays zeroed.
    if (buffered > 0 && from && getpeername(handle, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
      return FailWinsock(error);
    if (buffered >= 0) GiveSender(peer, from, fromLength);
    return buffered;
  }
  int received = recvfrom(handle, static_cast<char*>(buffer), length, flags, reinterpret_cast<sockaddr*>(&peer),
                          &peerLength);
  // A datagram longer than the buffer ends here too, since Winsock reports the cut as WSAEMSGSIZE.
  if (received == SOCKET_ERROR) return FailWinsock(error);
  comms::NoteDirectRead(socket, handle, received);
  GiveSender(peer, from, fromLength);
  return received;
}

// Unlike the stream writes, length 0 is passed on to Winsock, because an empty datagram is a real
// message.
int COMMSAPI nl_sendto(int socket, const void* buffer, int length, int flags, const void* to, int toLength,
                       int* error) {
  SOCKET handle = LookUpSocket(socket, error);
  if (handle == INVALID_SOCKET) return -1;
  if (!IsValidBuffer(buffer, length)) return Fail(error, length < 0 ? kCommsErrInvalid : kCommsErrFault);
  sockaddr_in remote;
  if (!comms::ToWinsockAddress(to, toLength, &remote, error)) return -1;
  return Result(sendto(handle, static_cast<const char*>(buffer), length, flags,
                       reinterpret_cast<const sockaddr*>(&remote), sizeof remote),
                error);
}

}  // extern "C"
