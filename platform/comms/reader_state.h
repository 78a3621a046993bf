// Shared between the callers' side of the read-ahead and the reader thread: one record per socket number,
// all under one lock. The thread waits in Winsock select for the watched sockets and receives stream bytes
// into their rings, so that reads, the readable count and most polls are answered from memory on the
// caller's thread (under Wine every Winsock call costs several round trips to the wine server).
#pragma once
#include "comms_internal.h"

namespace comms {

enum class Kind : uint8_t {
  kUnknown,
  kData,        // a connected stream: the thread receives its bytes
  kListener,    // the thread reports readiness only; the caller accepts
  kDatagram,    // the same, the caller receives
  kUnwatched,   // a stream neither connected nor listening yet: Winsock answers for it
};

constexpr int kRingSize = 256 * 1024;
// A ring with less room than this is not read until the caller has emptied half of it.
constexpr int kLowRoom = kRingSize / 4;
// While the caller still has this much to read, the thread lets more bytes gather in Winsock before it
// receives (a little while at most): fewer, larger receives.
constexpr int kDrainLevel = 64 * 1024;
constexpr DWORD kGatherMs = 2;
// The end of a stream: none yet, the peer's close, or a Winsock error (any other value).
constexpr int kNoEnd = 0, kPeerClosed = -1;

struct Record {
  SOCKET handle = INVALID_SOCKET;  // the Winsock socket the record belongs to; another one starts afresh
  Kind kind = Kind::kUnknown;
  bool nonBlocking = false;
  bool watched = false;    // the thread owns this socket's readiness (and, for data, every receive)
  bool inSelect = false;   // the thread holds the handle in its select
  bool due = false;        // the thread found bytes (or the end) in Winsock and is about to receive them
  bool pulling = false;    // the thread is receiving into the ring
  bool closing = false;    // the caller is closing it: the thread lets go and takes it up no more
  bool ready = false;      // a listener or datagram socket found readable and not yet served by the caller
  bool paused = false;     // the ring ran short of room
  bool ended = false;      // the end has been handed to the caller: Winsock answers from now on
  int end = kNoEnd;
  char* data = nullptr;
  int start = 0;
  int count = 0;
};

struct ReaderState {
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;  // any record's bytes, end or readiness
  Record records[kCommsMaxSockets];
  HANDLE thread = nullptr;
  SOCKET wakeSender = INVALID_SOCKET;
  SOCKET wakeReceiver = INVALID_SOCKET;
  bool wakePending = false;
  bool stopping = false;
};

ReaderState& Reader();

class ReaderLock {
 public:
  ReaderLock() { AcquireSRWLockExclusive(&Reader().lock); }
  ~ReaderLock() { ReleaseSRWLockExclusive(&Reader().lock); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;
};

// Waits (lock held) until the records change or the milliseconds pass; false on time-out.
bool WaitForChange(DWORD milliseconds);
void AnnounceChange();

// Starts the thread if it is not running (lock held); false when it cannot be started.
bool EnsureReaderThread();
// Whether the thread must be woken to see a change (lock held); call WakeReader after unlocking if so.
bool NeedsWake();
void WakeReader();

// Receives into the ring's free room, both pieces when it wraps (lock held, released during the receive;
// the caller has set pulling, which this clears).
void Pull(Record& r);
// Under the lock: a socket the thread found readable but has not begun to receive, while the caller has
// nothing left to read, is received by the caller at once instead of waiting for the thread.
// A paused ring that the caller has emptied is refilled by the caller as well (a non-blocking socket only:
// Winsock may have nothing after all).
inline bool TakeOverPull(Record& r) {
  if (r.pulling || r.count != 0 || r.closing || r.end != kNoEnd || !r.watched) return false;
  if (!r.due && !(r.paused && r.nonBlocking)) return false;
  r.due = false;
  r.pulling = true;
  Pull(r);
  return true;
}
// Whether the thread may hold the record in its select now.
bool IsEligible(const Record& r);

}  // namespace comms
