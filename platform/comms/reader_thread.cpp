// The reader thread: waits in Winsock select for every watched socket and receives stream bytes into their
// rings while the caller's thread works on what it read before. A loopback datagram wakes it when a socket
// is to be watched again or let go.
#include <cstring>

#include "reader_state.h"

namespace comms {
namespace {

struct Chosen {
  int sockets[kCommsMaxSockets];
  int count = 0;
};

// The thread's own pair of loopback datagram sockets, made when it starts.
bool OpenWakePair(ReaderState& state) {
  SOCKET receiver = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  SOCKET sender = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in address = LoopbackAnyPort();
  int length = sizeof address;
  u_long on = 1;
  bool ok = receiver != INVALID_SOCKET && sender != INVALID_SOCKET &&
            bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ioctlsocket(receiver, FIONBIO, &on) == 0;
  if (!ok) {
    if (receiver != INVALID_SOCKET) closesocket(receiver);
    if (sender != INVALID_SOCKET) closesocket(sender);
    return false;
  }
  SetHandleInformation(reinterpret_cast<HANDLE>(receiver), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(reinterpret_cast<HANDLE>(sender), HANDLE_FLAG_INHERIT, 0);
  state.wakeReceiver = receiver;
  state.wakeSender = sender;
  return true;
}

void DrainWakes(SOCKET receiver) {
  char byte[16];
  while (recv(receiver, byte, sizeof byte, 0) > 0) {
  }
}

bool AnyPulling(const ReaderState& state) {
  for (const Record& r : state.records) {
    if (r.pulling) return true;
  }
  return false;
}

// A ring short of room is looked at again after a while rather than on a word from the caller, whose
// every wake-up would cost it a send: soon at first, less often while it stays full (a caller that has
// stopped reading a connection).
constexpr long kFirstLookMicroseconds = 250, kLastLookMicroseconds = 100000;

// Under the lock: every eligible socket goes into the set, held by the thread until its select returns; a
// paused ring with room again is eligible. True when some ring is still paused.
bool ChooseSockets(ReaderState& state, fd_set* set, Chosen* chosen, bool* resumed) {
  FD_ZERO(set);
  FD_SET(state.wakeReceiver, set);
  bool paused = false;
  for (int s = 0; s < kCommsMaxSockets; ++s) {
    Record& r = state.records[s];
    if (r.paused && kRingSize - r.count >= kRingSize / 2) {
      r.paused = false;
      *resumed = true;
    }
    if (r.paused && r.watched && !r.closing && r.end == kNoEnd) paused = true;
    if (!IsEligible(r)) continue;
    r.inSelect = true;
    FD_SET(r.handle, set);
    chosen->sockets[chosen->count++] = s;
  }
  return paused;
}

// A failed select names no socket: the ones Winsock no longer knows end with its error, so that the caller
// hears of it and the thread does not fail again at once.
void EndUnknownSockets(ReaderState& state, const Chosen& chosen, int error) {
  for (int i = 0; i < chosen.count; ++i) {
    Record& r = state.records[chosen.sockets[i]];
    int type = 0, length = sizeof type;
    if (getsockopt(r.handle, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) == 0) continue;
    if (r.kind == Kind::kData) r.end = error;
    else r.ready = true;
  }
}

// After select found the socket readable: lets more bytes gather while the caller is still busy with many
// (a little while at most), then receives, unless the caller has taken the receive on itself meanwhile.
void Receive(ReaderState& state, int socket, DWORD gatherStart) {
  Record& r = state.records[socket];
  ReaderLock guard;
  while (r.due && r.count >= kDrainLevel && !r.closing && !state.stopping) {
    DWORD spent = GetTickCount() - gatherStart;
    if (spent >= kGatherMs || !WaitForChange(kGatherMs - spent)) break;
  }
  if (!r.due) return;
  r.due = false;
  if (r.closing || state.stopping) {
    AnnounceChange();
    return;
  }
  r.pulling = true;
  Pull(r);
}

void LetGoOfEverything(ReaderState& state) {
  for (Record& r : state.records) {
    r.inSelect = r.due = r.pulling = false;
    r.watched = false;
  }
  AnnounceChange();
}

DWORD WINAPI ReaderMain(void* module) {
  ReaderState& state = Reader();
  long look = kFirstLookMicroseconds;
  for (;;) {
    fd_set set;
    Chosen chosen;
    bool paused, resumed = false;
    {
      ReaderLock guard;
      // A receive the caller took over ends in a moment; its socket goes back into the set after it.
      while (!state.stopping && AnyPulling(state)) WaitForChange(INFINITE);
      if (state.stopping) break;
      state.wakePending = false;
      paused = ChooseSockets(state, &set, &chosen, &resumed);
    }
    if (resumed || !paused) look = kFirstLookMicroseconds;
    timeval wait{0, look};
    int ready = select(0, &set, nullptr, nullptr, paused ? &wait : nullptr);
    if (paused) look = look * 2 > kLastLookMicroseconds ? kLastLookMicroseconds : look * 2;
    int error = ready == SOCKET_ERROR ? WSAGetLastError() : 0;
    if (ready > 0 && FD_ISSET(state.wakeReceiver, &set)) DrainWakes(state.wakeReceiver);
    Chosen receive;
    {
      ReaderLock guard;
      if (error) EndUnknownSockets(state, chosen, error);
      for (int i = 0; i < chosen.count; ++i) {
        Record& r = state.records[chosen.sockets[i]];
        r.inSelect = false;
        if (ready <= 0 || r.closing || !FD_ISSET(r.handle, &set)) continue;
        if (r.kind == Kind::kData) {
          r.due = true;
          receive.sockets[receive.count++] = chosen.sockets[i];
        } else {
          r.ready = true;
        }
      }
      AnnounceChange();
    }
    DWORD gatherStart = GetTickCount();
    for (int i = 0; i < receive.count; ++i) Receive(state, receive.sockets[i], gatherStart);
    // A select failing for no socket it names is not retried at full rate.
    if (error) Sleep(10);
  }
  {
    ReaderLock guard;
    LetGoOfEverything(state);
  }
  FreeLibraryAndExitThread(static_cast<HMODULE>(module), 0);
}

}  // namespace

ReaderState& Reader() {
  static ReaderState state;
  return state;
}

bool WaitForChange(DWORD milliseconds) {
  return SleepConditionVariableSRW(&Reader().changed, &Reader().lock, milliseconds, 0) != 0;
}

void AnnounceChange() { WakeAllConditionVariable(&Reader().changed); }

void Pull(Record& r) {
  if (r.count == 0) r.start = 0;
  int room = kRingSize - r.count;
  int write = (r.start + r.count) % kRingSize;
  int first = room < kRingSize - write ? room : kRingSize - write;
  WSABUF pieces[2] = {{static_cast<u_long>(first), r.data + write}, {static_cast<u_long>(room - first), r.data}};
  DWORD used = room > first ? 2 : 1;
  // The room beyond the held bytes is the puller's alone: the caller only takes from the front.
  ReleaseSRWLockExclusive(&Reader().lock);
  DWORD received = 0, flags = 0;
  int result = WSARecv(r.handle, pieces, used, &received, &flags, nullptr, nullptr);
  int error = result == 0 ? 0 : WSAGetLastError();
  AcquireSRWLockExclusive(&Reader().lock);
  if (result == 0 && received > 0) r.count += static_cast<int>(received);
  else if (result == 0) r.end = kPeerClosed;
  else if (error != WSAEWOULDBLOCK) r.end = error;
  r.paused = kRingSize - r.count < kLowRoom;
  r.pulling = false;
  AnnounceChange();
}

bool IsEligible(const Record& r) {
  if (!r.watched || r.closing || r.inSelect || r.due || r.pulling) return false;
  return r.kind == Kind::kData ? r.end == kNoEnd && !r.paused : !r.ready;
}

bool EnsureReaderThread() {
  ReaderState& state = Reader();
  if (state.thread) return true;
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  if (!OpenWakePair(state)) {
    WSACleanup();
    return false;
  }
  // The thread holds the DLL loaded until it has ended.
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&ReaderMain), &module);
  state.stopping = false;
  state.wakePending = false;
  state.thread = CreateThread(nullptr, 64 * 1024, ReaderMain, module, 0, nullptr);
  if (!state.thread) {
    if (module) FreeLibrary(module);
    closesocket(state.wakeReceiver);
    closesocket(state.wakeSender);
    state.wakeReceiver = state.wakeSender = INVALID_SOCKET;
    WSACleanup();
    return false;
  }
  return true;
}

bool NeedsWake() {
  ReaderState& state = Reader();
  if (!state.thread || state.wakePending) return false;
  state.wakePending = true;
  return true;
}

void WakeReader() {
  char byte = 0;
  send(Reader().wakeSender, &byte, 1, 0);
}

void StopReaderThread() {
  ReaderState& state = Reader();
  HANDLE thread;
  {
    ReaderLock guard;
    thread = state.thread;
    if (!thread) return;
    state.stopping = true;
    state.wakePending = true;
  }
  WakeReader();
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  ReaderLock guard;
  state.thread = nullptr;
  closesocket(state.wakeReceiver);
  closesocket(state.wakeSender);
  state.wakeReceiver = state.wakeSender = INVALID_SOCKET;
  WSACleanup();
}

}  // namespace comms
