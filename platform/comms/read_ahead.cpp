// Read-ahead on stream sockets: one Winsock receive fetches as much as the connection holds (up to the buffer's
// size) and later reads are served from memory. Under Wine every receive costs several round trips to the
// wine server, while callers such as the X server read a few kilobytes at a time. Select and the readable
// count add the buffered bytes, so callers see the same stream and the same readiness as without it.
#include <cstdlib>
#include <cstring>

#include "comms_internal.h"

namespace comms {
namespace {

constexpr int kReadAheadSize = 256 * 1024;
// Polls answered from the buffers alone between two that ask Winsock as well.
constexpr LONG kPollEvery = 8;
volatile LONG PollsSinceRefill = 0;

enum class Kind : uint8_t { kUnknown, kStream, kOther };

// One record per socket number. The lock keeps a reader and a closer on two threads apart; the count is read
// without it by select and the readable count, which only need a value that was true a moment ago.
struct ReadAhead {
  CRITICAL_SECTION lock;
  SOCKET handle = INVALID_SOCKET;  // the Winsock socket the bytes came from; a reused number starts afresh
  Kind kind = Kind::kUnknown;
  char* data = nullptr;
  int start = 0;
  volatile LONG count = 0;
};

struct ReadAheadTable {
  ReadAhead records[kCommsMaxSockets];
  ReadAheadTable() {
    for (auto& r : records) InitializeCriticalSection(&r.lock);
  }
};

ReadAhead& RecordOf(int socket) {
  static ReadAheadTable table;
  return table.records[socket];
}

bool IsValidNumber(int socket) { return socket >= 0 && socket < kCommsMaxSockets; }

class Locked {
 public:
  explicit Locked(ReadAhead& r) : record(r) { EnterCriticalSection(&record.lock); }
  ~Locked() { LeaveCriticalSection(&record.lock); }
  ReadAhead& record;
};

void Forget(ReadAhead& r) {
  std::free(r.data);
  r.data = nullptr;
  r.handle = INVALID_SOCKET;
  r.kind = Kind::kUnknown;
  r.start = 0;
  InterlockedExchange(&r.count, 0);
}

// Binds the record to the socket; datagram sockets keep their message boundaries and are never read ahead.
bool IsStream(ReadAhead& r, SOCKET handle) {
  if (r.handle != handle) {
    Forget(r);
    r.handle = handle;
  }
  if (r.kind == Kind::kUnknown) {
    int type = 0, length = sizeof type;
    if (getsockopt(handle, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) != 0) return false;
    r.kind = type == SOCK_STREAM ? Kind::kStream : Kind::kOther;
  }
  return r.kind == Kind::kStream;
}

int Take(ReadAhead& r, void* buffer, int length, bool keep) {
  int n = length < r.count ? length : static_cast<int>(r.count);
  std::memcpy(buffer, r.data + r.start, static_cast<size_t>(n));
  if (!keep) {
    r.start = n == r.count ? 0 : r.start + n;
    InterlockedExchangeAdd(&r.count, -n);
  }
  return n;
}

}  // namespace

int ReadStream(int socket, SOCKET handle, void* buffer, int length, int* error) {
  if (!IsValidNumber(socket)) return Fail(error, kCommsErrBadSocket);
  Locked guard(RecordOf(socket));
  ReadAhead& r = guard.record;
  bool stream = IsStream(r, handle);
  if (r.count > 0) return Take(r, buffer, length, false);
  if (!stream || length >= kReadAheadSize) {
    int received = recv(handle, static_cast<char*>(buffer), length, 0);
    return received == SOCKET_ERROR ? FailWinsock(error) : received;
  }
  if (!r.data) r.data = static_cast<char*>(std::malloc(kReadAheadSize));
  if (!r.data) {
    int received = recv(handle, static_cast<char*>(buffer), length, 0);
    return received == SOCKET_ERROR ? FailWinsock(error) : received;
  }
  int received = recv(handle, r.data, kReadAheadSize, 0);
  if (received == SOCKET_ERROR) return FailWinsock(error);
  InterlockedExchange(&PollsSinceRefill, 0);
  r.start = 0;
  InterlockedExchange(&r.count, received);
  return Take(r, buffer, length, false);
}

int PeekBuffered(int socket, SOCKET handle, void* buffer, int length, bool consume) {
  if (!IsValidNumber(socket)) return 0;
  Locked guard(RecordOf(socket));
  ReadAhead& r = guard.record;
  if (r.handle != handle || r.count == 0) return 0;
  return Take(r, buffer, length, !consume);
}

uint32_t BufferedCount(int socket, SOCKET handle) {
  if (!IsValidNumber(socket)) return 0;
  ReadAhead& r = RecordOf(socket);
  LONG count = r.count;
  return r.handle == handle && count > 0 ? static_cast<uint32_t>(count) : 0;
}

bool AnswerFromBuffers() { return InterlockedIncrement(&PollsSinceRefill) % kPollEvery != 1; }

void DiscardBuffered(int socket, SOCKET handle) {
  if (!IsValidNumber(socket)) return;
  Locked guard(RecordOf(socket));
  if (guard.record.handle == handle) Forget(guard.record);
}

}  // namespace comms
