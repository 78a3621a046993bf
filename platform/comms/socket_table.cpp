// Comms socket numbers are small so that the server can keep them in 32-bit masks; Winsock's SOCKET values
// are not, so every call goes through this table.
#include "comms_internal.h"

namespace comms {
namespace {

// The DLL's users are single-threaded, but a plug-in or a test may accept on one thread while another
// makes sockets; the lock keeps two callers from taking the same slot.
struct SlotTable {
  CRITICAL_SECTION lock;
  SOCKET slots[kCommsMaxSockets];
  SlotTable() {
    InitializeCriticalSection(&lock);
    for (auto& slot : slots) slot = INVALID_SOCKET;
  }
};

SlotTable& Table() {
  static SlotTable table;
  return table;
}

class SlotGuard {
 public:
  SlotGuard() { EnterCriticalSection(&Table().lock); }
  ~SlotGuard() { LeaveCriticalSection(&Table().lock); }
};

SOCKET* const Slots = Table().slots;

bool IsValidNumber(int socket) { return socket >= 0 && socket < kCommsMaxSockets; }

}  // namespace

int AddSocket(SOCKET handle) {
  // Winsock sockets are inheritable: a process started later with inherited handles would keep a listener
  // or a client's connection open after this one ends.
  SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
  SlotGuard guard;
  for (int i = 0; i < kCommsMaxSockets; ++i) {
    if (Slots[i] == INVALID_SOCKET) {
      Slots[i] = handle;
      return i;
    }
  }
  closesocket(handle);
  return -1;
}

SOCKET LookUpSocket(int socket, int* error) {
  SOCKET handle = INVALID_SOCKET;
  if (IsValidNumber(socket)) {
    SlotGuard guard;
    handle = Slots[socket];
  }
  if (handle == INVALID_SOCKET) Fail(error, kCommsErrBadSocket);
  return handle;
}

SOCKET RemoveSocket(int socket) {
  if (!IsValidNumber(socket)) return INVALID_SOCKET;
  SlotGuard guard;
  SOCKET handle = Slots[socket];
  Slots[socket] = INVALID_SOCKET;
  return handle;
}

void CloseAllSockets() {
  StopReaderThread();
  SlotGuard guard;
  for (int i = 0; i < kCommsMaxSockets; ++i) {
    if (Slots[i] != INVALID_SOCKET) {
      closesocket(Slots[i]);
      DiscardBuffered(i, Slots[i]);
    }
    Slots[i] = INVALID_SOCKET;
  }
}

}  // namespace comms
