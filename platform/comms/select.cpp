// Polling sockets through masks of 32-bit words, one bit per comms socket number.
#include "comms_internal.h"

using comms::Fail;
using comms::FailWinsock;

namespace {

bool HasBit(const uint32_t* mask, int socket) { return (mask[socket / 32] >> (socket % 32)) & 1u; }
void SetBit(uint32_t* mask, int socket) { mask[socket / 32] |= 1u << (socket % 32); }
int Words(int count) { return count > 32 ? 2 : 1; }

struct PollSet {
  uint32_t* mask;
  fd_set set;
};

// Fills the Winsock set from a mask; a bit naming a socket not in use is a bad socket, as on Unix.
bool FillSet(PollSet& poll, int count, SOCKET (&handles)[kCommsMaxSockets], int* error) {
  FD_ZERO(&poll.set);
  if (!poll.mask) return true;
  for (int socket = 0; socket < count; ++socket) {
    if (!HasBit(poll.mask, socket)) continue;
    if (handles[socket] == INVALID_SOCKET) handles[socket] = comms::LookUpSocket(socket, error);
    if (handles[socket] == INVALID_SOCKET) return false;
    FD_SET(handles[socket], &poll.set);
  }
  return true;
}

void RewriteMask(PollSet& poll, int count, const SOCKET (&handles)[kCommsMaxSockets]) {
  if (!poll.mask) return;
  uint32_t ready[2] = {0, 0};
  for (int socket = 0; socket < count; ++socket) {
    if (handles[socket] != INVALID_SOCKET && HasBit(poll.mask, socket) && FD_ISSET(handles[socket], &poll.set))
      SetBit(ready, socket);
  }
  for (int i = 0; i < Words(count); ++i) poll.mask[i] = ready[i];
}

// The sockets of the read mask whose next bytes are already buffered: readable whatever Winsock says.
uint64_t BufferedReadable(const PollSet& poll, int count, const SOCKET (&handles)[kCommsMaxSockets]) {
  if (!poll.mask) return 0;
  uint64_t ready = 0;
  for (int socket = 0; socket < count; ++socket) {
    if (HasBit(poll.mask, socket) && comms::BufferedCount(socket, handles[socket]) > 0) ready |= uint64_t{1} << socket;
  }
  return ready;
}

int BitCount(uint64_t mask) {
  int n = 0;
  for (; mask; mask &= mask - 1) ++n;
  return n;
}

uint64_t MaskValue(const uint32_t* mask, int count) {
  return mask[0] | (count > 32 ? static_cast<uint64_t>(mask[1]) << 32 : 0);
}

void StoreMask(uint32_t* mask, int count, uint64_t value) {
  mask[0] = static_cast<uint32_t>(value);
  if (count > 32) mask[1] = static_cast<uint32_t>(value >> 32);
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
  uint64_t buffered = BufferedReadable(polls[0], count, handles);
  if (buffered && polls[1].set.fd_count == 0 && polls[2].set.fd_count == 0 && comms::AnswerFromBuffers()) {
    StoreMask(readMask, count, buffered);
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
    uint64_t polled = MaskValue(readMask, count);
    ready += BitCount(buffered & ~polled);
    StoreMask(readMask, count, polled | buffered);
  }
  return ready;
}

}  // extern "C"
