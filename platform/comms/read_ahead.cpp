// Read-ahead, the callers' side: a connected stream that is read or polled is handed to the reader thread,
// which receives its bytes into a ring; reads, the readable count and polls of reading then answer from
// memory, with the same bytes in the same order and the peer's close or an error after the bytes before it.
// Listening and datagram sockets are watched for readiness only: the caller accepts and receives.
#include <cstdlib>
#include <cstring>

#include "reader_state.h"

namespace comms {
namespace {

bool IsValidNumber(int socket) { return socket >= 0 && socket < kCommsMaxSockets; }

Record& RecordOf(int socket) { return Reader().records[socket]; }

void Forget(Record& r) {
  std::free(r.data);
  r = Record{};
}

// Binds the record to the socket (lock held); false while the thread still holds an earlier socket's record.
bool Bind(Record& r, SOCKET handle) {
  if (r.handle == handle) return true;
  if (r.inSelect || r.due || r.pulling) return false;
  Forget(r);
  r.handle = handle;
  return true;
}

Kind Classify(SOCKET handle) {
  int type = 0, length = sizeof type;
  if (getsockopt(handle, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) != 0) return Kind::kUnwatched;
  if (type == SOCK_DGRAM) return Kind::kDatagram;
  if (type != SOCK_STREAM) return Kind::kUnwatched;
  BOOL listening = FALSE;
  length = sizeof listening;
  if (getsockopt(handle, SOL_SOCKET, SO_ACCEPTCONN, reinterpret_cast<char*>(&listening), &length) == 0 && listening)
    return Kind::kListener;
  sockaddr_in peer{};
  length = sizeof peer;
  return getpeername(handle, reinterpret_cast<sockaddr*>(&peer), &length) == 0 ? Kind::kData : Kind::kUnwatched;
}

bool IsReadyInMemory(const Record& r) {
  return r.kind == Kind::kData ? r.count > 0 || r.end != kNoEnd : r.ready;
}

// The thread has found bytes in Winsock and is receiving them: Winsock would call the socket readable now,
// so a caller that finds the ring empty waits for them rather than being told there is nothing.
bool IsArriving(const Record& r) { return r.kind == Kind::kData && r.count == 0 && (r.due || r.pulling); }

constexpr DWORD kArrivalWaitMs = 1000;

// A socket just handed to the thread may already hold bytes or a connection: the caller waits until the
// thread has seen them, so that a poll or a read right after sees what Winsock would have.
void CatchUp(Record& r, SOCKET handle) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(handle, &set);
  timeval now{};
  if (select(0, &set, nullptr, nullptr, &now) != 1) return;
  ReaderLock guard;
  DWORD start = GetTickCount();
  while (r.handle == handle && r.watched && !IsReadyInMemory(r)) {
    DWORD spent = GetTickCount() - start;
    if (spent >= 2000 || !WaitForChange(2000 - spent)) break;
  }
}

int Take(Record& r, void* buffer, int length, bool peek) {
  int n = length < r.count ? length : r.count;
  int first = n < kRingSize - r.start ? n : kRingSize - r.start;
  std::memcpy(buffer, r.data + r.start, static_cast<size_t>(first));
  std::memcpy(static_cast<char*>(buffer) + first, r.data, static_cast<size_t>(n - first));
  if (!peek) {
    r.start = (r.start + n) % kRingSize;
    r.count -= n;
  }
  return n;
}

// The end is handed over once; later calls go to Winsock, which says the same again.
int TakeEnd(Record& r, bool peek, int* error) {
  int end = r.end;
  if (!peek) {
    r.end = kNoEnd;
    r.ended = true;
    r.watched = false;
  }
  return end == kPeerClosed ? 0 : Fail(error, ErrorFromWinsock(end));
}

bool AnyArriving(uint64_t wanted) {
  for (int s = 0; s < kCommsMaxSockets; ++s) {
    if (((wanted >> s) & 1) && IsArriving(RecordOf(s))) return true;
  }
  return false;
}

bool TakeOverPulls(uint64_t wanted) {
  bool any = false;
  for (int s = 0; s < kCommsMaxSockets; ++s) {
    if (((wanted >> s) & 1) && TakeOverPull(RecordOf(s))) any = true;
  }
  return any;
}

uint64_t ReadyBits(uint64_t wanted, const SOCKET* handles) {
  uint64_t ready = 0;
  for (int s = 0; s < kCommsMaxSockets; ++s) {
    if (!((wanted >> s) & 1)) continue;
    const Record& r = RecordOf(s);
    // A socket closed meanwhile is reported, so that the caller's next call finds out.
    if (r.handle != handles[s] || r.closing || IsReadyInMemory(r)) ready |= uint64_t{1} << s;
  }
  return ready;
}

}  // namespace

bool Watch(int socket, SOCKET handle) {
  if (!IsValidNumber(socket)) return false;
  Record& r = RecordOf(socket);
  bool classify;
  {
    ReaderLock guard;
    if (!Bind(r, handle)) return false;
    if (r.watched) return true;
    if (r.closing || r.ended || r.kind == Kind::kUnwatched) return false;
    classify = r.kind == Kind::kUnknown;
  }
  Kind kind = classify ? Classify(handle) : Kind::kUnknown;
  bool wake;
  {
    ReaderLock guard;
    if (r.handle != handle || r.closing) return false;
    if (classify) r.kind = kind;
    if (r.watched) return true;
    if (r.kind == Kind::kUnwatched || r.ended) return false;
    if (r.kind == Kind::kData && !r.data) r.data = static_cast<char*>(std::malloc(kRingSize));
    if ((r.kind == Kind::kData && !r.data) || !EnsureReaderThread()) return false;
    r.watched = true;
    wake = NeedsWake();
  }
  if (wake) WakeReader();
  CatchUp(r, handle);
  return true;
}

bool ReadFromRing(int socket, SOCKET handle, void* buffer, int length, bool peek, int* result, int* error) {
  if (!IsValidNumber(socket)) return false;
  Record& r = RecordOf(socket);
  ReaderLock guard;
  if (r.handle != handle || r.kind != Kind::kData) return false;
  for (;;) {
    // Closed on another thread while this caller waited: what Winsock's blocked receive answers then.
    if (r.handle != handle || r.closing) {
      *result = Fail(error, kCommsErrInvalid);
      break;
    }
    if (r.count > 0) {
      int before = r.count;
      *result = Take(r, buffer, length, peek);
      if (before >= kDrainLevel && r.count < kDrainLevel) AnnounceChange();
      break;
    }
    if (r.end != kNoEnd) {
      *result = TakeEnd(r, peek, error);
      break;
    }
    if (!r.watched) return false;
    if (TakeOverPull(r)) continue;
    if (IsArriving(r)) {
      WaitForChange(kArrivalWaitMs);
      continue;
    }
    if (r.nonBlocking) {
      *result = Fail(error, kCommsErrWouldBlock);
      break;
    }
    WaitForChange(INFINITE);
  }
  return true;
}

int ReadStream(int socket, SOCKET handle, void* buffer, int length, int* error) {
  if (!IsValidNumber(socket)) return Fail(error, kCommsErrBadSocket);
  Watch(socket, handle);
  int result;
  if (ReadFromRing(socket, handle, buffer, length, false, &result, error)) return result;
  int received = recv(handle, static_cast<char*>(buffer), length, 0);
  if (received == SOCKET_ERROR) return FailWinsock(error);
  NoteDirectRead(socket, handle, received);
  return received;
}

void NoteDirectRead(int socket, SOCKET handle, int received) {
  if (!IsValidNumber(socket)) return;
  Record& r = RecordOf(socket);
  bool wake = false;
  {
    ReaderLock guard;
    if (r.handle != handle) return;
    // A stream that was not connected when it was first asked about is now.
    if (r.kind == Kind::kUnwatched && received > 0) r.kind = Kind::kUnknown;
    if (r.watched && r.ready) {
      r.ready = false;
      wake = NeedsWake();
    }
  }
  if (wake) WakeReader();
}

void ForgetKind(int socket, SOCKET handle) {
  if (!IsValidNumber(socket)) return;
  ReaderLock guard;
  Record& r = RecordOf(socket);
  if (r.handle == handle && !r.watched && r.kind == Kind::kUnwatched) r.kind = Kind::kUnknown;
}

void SetNonBlocking(int socket, SOCKET handle, bool on) {
  if (!IsValidNumber(socket)) return;
  ReaderLock guard;
  Record& r = RecordOf(socket);
  if (Bind(r, handle)) r.nonBlocking = on;
}

void InheritMode(int accepted, SOCKET handle, int listener, SOCKET listenerHandle) {
  if (!IsValidNumber(accepted) || !IsValidNumber(listener)) return;
  ReaderLock guard;
  const Record& from = RecordOf(listener);
  Record& r = RecordOf(accepted);
  if (Bind(r, handle)) r.nonBlocking = from.handle == listenerHandle && from.nonBlocking;
}

bool ReadableCount(int socket, SOCKET handle, uint32_t* count, int* error) {
  u_long waiting = 0;
  if (!IsValidNumber(socket)) {
    Fail(error, kCommsErrBadSocket);
    return false;
  }
  Record& r = RecordOf(socket);
  ReaderLock guard;
  bool mine = r.handle == handle && r.kind == Kind::kData;
  // Bytes still in Winsock that the thread is about to take are waited for, so that a poll right after the
  // count sees them.
  DWORD start = GetTickCount();
  for (;;) {
    while (mine && r.pulling) WaitForChange(INFINITE);
    if (ioctlsocket(handle, FIONREAD, &waiting) != 0) {
      FailWinsock(error);
      return false;
    }
    bool takenSoon = mine && r.watched && !r.closing && r.end == kNoEnd && !r.paused && r.count < kDrainLevel;
    if (!takenSoon || waiting == 0 || GetTickCount() - start >= 500) break;
    WaitForChange(20);
  }
  *count = static_cast<uint32_t>(waiting) + static_cast<uint32_t>(mine ? r.count : 0);
  return true;
}

uint64_t ReadyInMemory(uint64_t wanted, const SOCKET* handles) {
  ReaderLock guard;
  return ReadyBits(wanted, handles);
}

uint64_t WaitUntilReady(uint64_t wanted, const SOCKET* handles, const nl_timeval* timeout) {
  DWORD limit = INFINITE;
  if (timeout) {
    int64_t ms = int64_t{timeout->seconds} * 1000 + (timeout->microseconds + 999) / 1000;
    limit = ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms);
  }
  ReaderLock guard;
  DWORD start = GetTickCount();
  for (;;) {
    uint64_t ready = ReadyBits(wanted, handles);
    if (ready) return ready;
    if (TakeOverPulls(wanted)) continue;
    DWORD spentSoFar = GetTickCount() - start;
    if (AnyArriving(wanted) && spentSoFar < kArrivalWaitMs) {
      WaitForChange(kArrivalWaitMs - spentSoFar);
      continue;
    }
    if (limit == 0) return 0;
    DWORD wait = INFINITE;
    if (limit != INFINITE) {
      DWORD spent = GetTickCount() - start;
      if (spent >= limit) return 0;
      wait = limit - spent;
    }
    WaitForChange(wait);
  }
}

void LetGo(int socket, SOCKET handle) {
  if (!IsValidNumber(socket)) return;
  ReaderState& state = Reader();
  Record& r = RecordOf(socket);
  AcquireSRWLockExclusive(&state.lock);
  if (r.handle == handle) {
    r.closing = true;
    AnnounceChange();
    while (r.inSelect || r.due || r.pulling) {
      bool wake = NeedsWake();
      ReleaseSRWLockExclusive(&state.lock);
      if (wake) WakeReader();
      AcquireSRWLockExclusive(&state.lock);
      if (r.inSelect || r.due || r.pulling) WaitForChange(INFINITE);
    }
    r.watched = false;
  }
  ReleaseSRWLockExclusive(&state.lock);
}

int CloseWatched(int socket, SOCKET handle) {
  LetGo(socket, handle);
  int closed = closesocket(handle);
  DiscardBuffered(socket, handle);
  return closed;
}

void DiscardBuffered(int socket, SOCKET handle) {
  if (!IsValidNumber(socket)) return;
  ReaderLock guard;
  Record& r = RecordOf(socket);
  if (r.handle == handle && !r.inSelect && !r.due && !r.pulling) Forget(r);
  AnnounceChange();
}

}  // namespace comms
