// Polling sockets through 32-bit masks, one bit per comms socket number.
#include "comms_internal.h"

using comms::Fail;
using comms::FailWinsock;

namespace {

struct PollSet {
  uint32_t* mask;
  fd_set set;
};

// Fills the Winsock set from a mask; a bit naming a socket not in use is a bad socket, as on Unix.
bool FillSet(PollSet& poll, int count, SOCKET (&handles)[kCommsMaxSockets], int* error) {
  FD_ZERO(&poll.set);
  if (!poll.mask) return true;
  for (int socket = 0; socket < count; ++socket) {
    if (!(*poll.mask & (1u << socket))) continue;
    if (handles[socket] == INVALID_SOCKET) handles[socket] = comms::LookUpSocket(socket, error);
    if (handles[socket] == INVALID_SOCKET) return false;
    FD_SET(handles[socket], &poll.set);
  }
  return true;
}

void RewriteMask(PollSet& poll, int count, const SOCKET (&handles)[kCommsMaxSockets]) {
  if (!poll.mask) return;
  uint32_t ready = 0;
  for (int socket = 0; socket < count; ++socket) {
    if (handles[socket] != INVALID_SOCKET && (*poll.mask & (1u << socket)) && FD_ISSET(handles[socket], &poll.set))
      ready |= 1u << socket;
  }
  *poll.mask = ready;
}

// The sockets of the read mask whose next bytes are already buffered: readable whatever Winsock says.
uint32_t BufferedReadable(const PollSet& poll, int count, const SOCKET (&handles)[kCommsMaxSockets]) {
  if (!poll.mask) return 0;
  uint32_t ready = 0;
  for (int socket = 0; socket < count; ++socket) {
    if ((*poll.mask & (1u << socket)) && comms::BufferedCount(socket, handles[socket]) > 0) ready |= 1u << socket;
  }
  return ready;
}

int BitCount(uint32_t mask) {
  int n = 0;
  for (; mask; mask &= mask - 1) ++n;
  return n;
}

bool IsValidTimeout(const nl_timeval* timeout) {
  return !timeout || (timeout->seconds >= 0 && timeout->microseconds >= 0 && timeout->microseconds < 1000000);
}

}  // namespace

extern "C" {

int COMMSAPI nl_select(int count, uint32_t* readMask, uint32_t* writeMask, uint32_t* exceptMask,
                       const nl_timeval* timeout, int* error) {
  if (count < 0 || !IsValidTimeout(timeout)) return Fail(error, kCommsErrInvalid);
  if (count > kCommsMaxSockets) count = kCommsMaxSockets;
  SOCKET handles[kCommsMaxSockets];
  for (auto& handle : handles) handle = INVALID_SOCKET;
  PollSet polls[3] = {{readMask, {}}, {writeMask, {}}, {exceptMask, {}}};
  int watched = 0;
  for (auto& poll : polls) {
    if (!FillSet(poll, count, handles, error)) return -1;
    watched += poll.set.fd_count;
  }
  if (watched == 0) {
    // Winsock refuses a poll of nothing; Unix callers use it as a sleep.
    if (!timeout) return Fail(error, kCommsErrInvalid);
    Sleep(static_cast<DWORD>(timeout->seconds) * 1000 + static_cast<DWORD>(timeout->microseconds) / 1000);
    for (auto& poll : polls) RewriteMask(poll, count, handles);
    return 0;
  }
  // Buffered bytes are ready now: the poll still reports the other sockets, but does not wait; most polls
  // that only ask about reading are answered from the buffers alone.
  uint32_t buffered = BufferedReadable(polls[0], count, handles);
  if (buffered && polls[1].set.fd_count == 0 && polls[2].set.fd_count == 0 && comms::AnswerFromBuffers()) {
    *readMask = buffered;
    return BitCount(buffered);
  }
  timeval wait{};
  if (timeout && !buffered) {
    wait.tv_sec = timeout->seconds;
    wait.tv_usec = timeout->microseconds;
  }
  int ready = select(0, &polls[0].set, &polls[1].set, &polls[2].set, timeout || buffered ? &wait : nullptr);
  if (ready == SOCKET_ERROR) return FailWinsock(error);
  for (auto& poll : polls) RewriteMask(poll, count, handles);
  if (readMask) {
    ready += BitCount(buffered & ~*readMask);
    *readMask |= buffered;
  }
  return ready;
}

}  // extern "C"
