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

// Hands every socket of the read mask to the reader thread; the bits of those it watches.
uint64_t WatchReadSockets(const PollSet& poll, int count, const SOCKET (&handles)[kCommsMaxSockets]) {
  if (!poll.mask) return 0;
  uint64_t watched = 0;
  for (int socket = 0; socket < count; ++socket) {
    if (HasBit(poll.mask, socket) && comms::Watch(socket, handles[socket])) watched |= uint64_t{1} << socket;
  }
  return watched;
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

// Bytes the reader thread receives for a watched socket during a long Winsock wait would not end it: the wait
// goes in slices, and the memory is looked at between them.
constexpr int64_t kSliceMicroseconds = 50000;

int WinsockSelect(PollSet (&polls)[3], uint64_t watched, const SOCKET* handles, const nl_timeval* timeout,
                  uint64_t* buffered) {
  int64_t left = timeout ? int64_t{timeout->seconds} * 1000000 + timeout->microseconds : -1;
  fd_set sets[3] = {polls[0].set, polls[1].set, polls[2].set};
  for (;;) {
    *buffered = comms::ReadyInMemory(watched, handles);
    int64_t wait = *buffered ? 0 : left;
    if (watched && (wait < 0 || wait > kSliceMicroseconds)) wait = kSliceMicroseconds;
    timeval slice{static_cast<long>(wait / 1000000), static_cast<long>(wait % 1000000)};
    int ready = select(0, &polls[0].set, &polls[1].set, &polls[2].set, wait < 0 ? nullptr : &slice);
    if (ready != 0 || wait == left || *buffered) return ready;
    if (left > 0) left -= wait;
    for (int i = 0; i < 3; ++i) polls[i].set = sets[i];
  }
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
  u_int polled = 0;
  for (auto& poll : polls) {
    if (!FillSet(poll, count, handles, error)) return -1;
    polled += poll.set.fd_count;
  }
  if (polled == 0) {
    // Winsock refuses a poll of nothing; Unix callers use it as a sleep.
    if (!timeout) return Fail(error, kCommsErrInvalid);
    Sleep(static_cast<DWORD>(timeout->seconds) * 1000 + static_cast<DWORD>(timeout->microseconds) / 1000);
    for (auto& poll : polls) RewriteMask(poll, count, handles);
    return 0;
  }
  // A poll of reading alone, of sockets the reader thread watches, is answered from memory: it waits for the
  // thread, not in Winsock.
  uint64_t below = count == 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
  uint64_t wanted = readMask ? MaskValue(readMask, count) & below : 0;
  uint64_t watched = WatchReadSockets(polls[0], count, handles);
  if (polls[1].set.fd_count == 0 && polls[2].set.fd_count == 0 && watched == wanted) {
    uint64_t ready = comms::WaitUntilReady(wanted, handles, timeout);
    StoreMask(readMask, count, ready);
    return BitCount(ready);
  }
  // Otherwise Winsock is asked about them all; the watched sockets' bytes already received are ready now.
  uint64_t buffered = 0;
  int ready = WinsockSelect(polls, watched, handles, timeout, &buffered);
  if (ready == SOCKET_ERROR) return FailWinsock(error);
  for (auto& poll : polls) RewriteMask(poll, count, handles);
  if (readMask) {
    uint64_t found = MaskValue(readMask, count);
    ready += BitCount(buffered & ~found);
    StoreMask(readMask, count, found | buffered);
  }
  return ready;
}

}  // extern "C"
