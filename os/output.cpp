// Output buffering: replies, events and errors gathered per connection and written with one gather write
// of the buffered bytes, the newest data and its padding. A write that would block keeps the rest for when
// the socket is writable again; a client that owes more than 4 MB has its input held until it reads, and
// the user decides whether to wait for it, without the other clients waiting too.
#include <cstring>

#include "client.h"
#include "comms_binding.h"
#include "connection.h"
#include "dispatch.h"
#include "heap.h"
#include "ini.h"
#include "log.h"
#include "os_platform.h"

OutputBuffer* SpareOutputBuffers = nullptr;
bool PadOutput = true;
bool OutputPendingFlag = false;
bool AnyWriteBlocked = false;
bool UrgentOutput = false;
SocketMask PendingOutputMask = 0;
SocketMask WriteBlockedMask = 0;
SocketMask StalledWriteMask = 0;
int WriteTimeout = 2;

namespace {

constexpr uint64_t kMaxBufferedOutput = 0x400000;
// A stalled client keeps at most this much of the output of its own request: a request whose output alone
// is larger (an image) waits in place for the client to take its bytes.
constexpr uint64_t kMostKeptWhileStalled = kMaxBufferedOutput + 0x100000;
constexpr int32_t kWritableWaitMicroseconds = 100000;
constexpr unsigned kWriteFailedText = 1440;
const uint8_t kPadBytes[3] = {0, 0, 0};

uint32_t PadFor(uint32_t n) { return PadOutput ? (4 - (n & 3)) & 3 : 0; }

void FreeOutputBuffer(OutputBuffer* b) {
  Xdealloc(b->data);
  Xdealloc(b);
}

void KeepOrFree(OutputBuffer* b) {
  if (b->size > kKeptBufferLimit) {
    FreeOutputBuffer(b);
    return;
  }
  b->count = 0;
  b->next = SpareOutputBuffers;
  SpareOutputBuffers = b;
}

// One of the three pieces of a gather write, skipping what was written already.
struct Segment {
  const void* bytes;
  uint64_t length;
};

int BuildPieces(const Segment (&segments)[3], uint64_t written, uint64_t toWrite, nl_piece* pieces) {
  int n = 0;
  uint64_t skip = written, offer = toWrite;
  for (const Segment& s : segments) {
    if (skip >= s.length) {
      skip -= s.length;
      continue;
    }
    uint64_t length = s.length - skip;
    if (length > offer) length = offer;
    if (length == 0) break;
    pieces[n++] = {static_cast<const uint8_t*>(s.bytes) + skip, static_cast<int32_t>(length)};
    offer -= length;
    skip = 0;
  }
  return n;
}

bool WouldBlock(int result, int error) {
  return result == 0 || error == kCommsErrTryAgain || error == kCommsErrWouldBlock;
}

// Every failure ends the connection the same way: the socket closes now and the client goes after its
// current request (or from the work queue, when the write was for another client's request).
int FailWrite(ClientRecord* client, ConnectionRecord* c) {
  DropFailedConnection(client);
  if (c->output) c->output->count = 0;
  return -1;
}

// The write-failure question, asked so that the server goes on serving while it is open; a platform that
// cannot ask that way asks in place.
void* AskAboutStalledWrite() {
  char text[256];
  MyLoadString(kWriteFailedText, text, sizeof text);
  constexpr unsigned style = kBoxIconError | kBoxRetryCancel;
  if (OsPlatform->AskQuestion) return OsPlatform->AskQuestion(text, style);
  return reinterpret_cast<void*>(static_cast<uintptr_t>(OsPlatform->ShowMessageBox(text, style)));
}

int AnswerAboutStalledWrite(void* question) {
  if (OsPlatform->AskQuestion) return OsPlatform->QuestionAnswer(question);
  return static_cast<int>(reinterpret_cast<uintptr_t>(question));
}

void CloseStalledWriteQuestion(ConnectionRecord* c) {
  if (c->writeQuestion && OsPlatform->AskQuestion) OsPlatform->CloseQuestion(c->writeQuestion);
  c->writeQuestion = nullptr;
}

uint32_t StallClock() { return MillisecondClock() | 1; }

// Waits a little for the socket to take bytes again, in the comms layer's poll rather than in a spin.
void WaitUntilWritable(ConnectionRecord* c) {
  KeepAnsweringWindows();
  SocketMask mask = SocketBit(c->socket);
  const nl_timeval wait = {0, kWritableWaitMicroseconds};
  int error = 0;
  PollSockets(c->socket + 1, nullptr, &mask, &wait, &error);
}

// The client's own requests wait while it owes more than the buffer may keep; a stall that makes progress
// starts its time again and makes any question about it moot.
void BeginWriteStall(ClientRecord* client, ConnectionRecord* c, bool progressed) {
  if (c->writeStallStart) {
    if (progressed) {
      c->writeStallStart = StallClock();
      CloseStalledWriteQuestion(c);
    }
    return;
  }
  c->writeStallStart = StallClock();
  StalledWriteMask |= SocketBit(c->socket);
  c->stallSuspendedInput = !(client->flags & kClientInputSuspended);
  if (c->stallSuspendedInput) SuspendClientInput(client);
}

void EndWriteStall(ClientRecord* client, ConnectionRecord* c) {
  if (!c->writeStallStart) return;
  ForgetWriteStall(c);
  if (c->stallSuspendedInput && client) ResumeClientInput(client);
  c->stallSuspendedInput = false;
}

// Keeps what was not written in the connection's buffer, the client marked as blocked for writing.
int KeepRest(ClientRecord* client, ConnectionRecord* c, const void* extra, uint32_t extraCount,
             uint64_t written, uint64_t notWritten) {
  OutputBuffer* b = c->output;
  WriteBlockedMask |= SocketBit(c->socket);
  AnyWriteBlocked = true;
  uint32_t keptBuffered = 0;
  if (written < b->count) {
    keptBuffered = b->count - static_cast<uint32_t>(written);
    std::memmove(b->data, b->data + written, keptBuffered);
    written = 0;
  } else {
    written -= b->count;
  }
  b->count = keptBuffered;
  if (b->size < notWritten) {
    // Grown by a quarter at least once it is large, so that a client falling behind by megabytes costs a
    // few copies of its buffer, not one per 4096 bytes.
    uint64_t step = notWritten / 4 > kOutputBufferSize ? notWritten / 4 : kOutputBufferSize;
    uint32_t size = static_cast<uint32_t>(notWritten + step);
    auto* data = static_cast<uint8_t*>(Xrealloc(b->data, size));
    if (!data) {
      WriteLog("FlushClient: failed to grow buffer to %d\n", static_cast<int>(size));
      return FailWrite(client, c);
    }
    b->data = data;
    b->size = size;
  }
  uint64_t extraLeft = extraCount > written ? extraCount - written : 0;
  if (extraLeft) std::memcpy(b->data + keptBuffered, static_cast<const uint8_t*>(extra) + written, extraLeft);
  std::memset(b->data + keptBuffered + extraLeft, 0, notWritten - keptBuffered - extraLeft);
  b->count = static_cast<uint32_t>(notWritten);
  return static_cast<int>(extraCount);
}

void FinishFlush(ConnectionRecord* c) {
  OutputBuffer* b = c->output;
  b->count = 0;
  if (AnyWriteBlocked) {
    WriteBlockedMask &= ~SocketBit(c->socket);
    if (!WriteBlockedMask) AnyWriteBlocked = false;
  }
  c->output = nullptr;
  KeepOrFree(b);
}

ClientRecord* ClientOfSocket(int socket) {
  int index = SocketClientTable[socket];
  if (!ClientTable || index <= 0 || index >= ClientTableEnd) return nullptr;
  return ClientTable[index];
}

}  // namespace

OutputBuffer* NewOutputBuffer() {
  auto* b = static_cast<OutputBuffer*>(Xalloc(sizeof(OutputBuffer)));
  if (!b) return nullptr;
  b->data = static_cast<uint8_t*>(Xalloc(kOutputBufferSize));
  if (!b->data) {
    Xdealloc(b);
    return nullptr;
  }
  b->next = nullptr;
  b->size = kOutputBufferSize;
  b->count = 0;
  return b;
}

int WriteToClient(ClientRecord* client, int count, const void* bytes) {
  if (count == 0) return 0;
  if (count < 0 || !client || !client->connection || client->status == -1) return -1;
  ConnectionRecord* c = client->connection;
  if (!c->output) {
    OutputBuffer* b = SpareOutputBuffers;
    if (b)
      SpareOutputBuffers = b->next;
    else
      b = NewOutputBuffer();
    if (!b) {
      WriteLog("WriteToClient: failed to allocate buffer\n");
      DropFailedConnection(client);
      return -1;
    }
    b->next = nullptr;
    c->output = b;
  }
  OutputBuffer* b = c->output;
  uint32_t pad = PadFor(static_cast<uint32_t>(count));
  SocketMask bit = SocketBit(c->socket);
  if (static_cast<uint64_t>(b->count) + static_cast<uint32_t>(count) + pad > b->size) {
    // Only this client's output goes now; the others stay pending (and urgent) for the next flush.
    PendingOutputMask &= ~bit;
    if (!PendingOutputMask) OutputPendingFlag = UrgentOutput = false;
    return FlushClient(client, c, bytes, count);
  }
  OutputPendingFlag = true;
  PendingOutputMask |= bit;
  std::memcpy(b->data + b->count, bytes, static_cast<size_t>(count));
  std::memset(b->data + b->count + count, 0, pad);
  b->count += static_cast<uint32_t>(count) + pad;
  return count;
}

int FlushClient(ClientRecord* client, ConnectionRecord* c, const void* extra, int extraCount) {
  OutputBuffer* b = c->output;
  if (!b) return 0;
  if (extraCount < 0 || (extraCount > 0 && !extra)) extraCount = 0;
  uint32_t extraBytes = static_cast<uint32_t>(extraCount);
  uint32_t pad = PadFor(extraBytes);
  const Segment segments[3] = {{b->data, b->count}, {extra, extraBytes}, {kPadBytes, pad}};
  uint64_t notWritten = static_cast<uint64_t>(b->count) + extraBytes + pad;
  uint64_t toWrite = notWritten, written = 0, writtenAtCheck = 0;
  while (toWrite != 0) {
    nl_piece pieces[3];
    int n = BuildPieces(segments, written, toWrite, pieces);
    int error = 0;
    int result = Comms().nl_writesocketv(c->socket, pieces, n, &error);
    if (result > 0) {
      written += static_cast<uint32_t>(result);
      toWrite = notWritten = notWritten - static_cast<uint32_t>(result);
      continue;
    }
    if (result < 0 && error == kCommsErrMessageTooLong && toWrite > 1) {
      toWrite /= 2;
      continue;
    }
    if (!WouldBlock(result, error) && error != kCommsErrMessageTooLong) {
      WriteLog("FlushClient: failed to write. errno %d\n", error);
      return FailWrite(client, c);
    }
    // A stalled client's own requests wait, so only other clients' events still add to what it owes;
    // should they pile up until the buffer cannot grow, the client is dropped.
    if (notWritten + kOutputBufferSize <= kMaxBufferedOutput) {
      EndWriteStall(client, c);
    } else {
      BeginWriteStall(client, c, written > writtenAtCheck);
      writtenAtCheck = written;
      if (notWritten > kMostKeptWhileStalled && client == CurrentClient) {
        WaitUntilWritable(c);
        if (!CheckStalledWrite(client, c)) return -1;
        continue;
      }
    }
    return KeepRest(client, c, extra, extraBytes, written, notWritten);
  }
  EndWriteStall(client, c);
  FinishFlush(c);
  return extraCount;
}

void ForgetWriteStall(ConnectionRecord* c) {
  if (c->socket >= 0) StalledWriteMask &= ~SocketBit(c->socket);
  CloseStalledWriteQuestion(c);
  c->writeStallStart = 0;
}

bool CheckStalledWrite(ClientRecord* client, ConnectionRecord* c) {
  uint32_t limit = static_cast<uint32_t>(WriteTimeout) * 1000u;
  uint32_t now = MillisecondClock();
  if (!c->writeQuestion) {
    if (now - c->writeStallStart >= limit) {
      c->writeQuestion = AskAboutStalledWrite();
      c->questionTime = now;
    }
    return true;
  }
  int answer = AnswerAboutStalledWrite(c->writeQuestion);
  if (answer == kAnswerRetry) {
    CloseStalledWriteQuestion(c);
    c->writeStallStart = StallClock();
  } else if (answer != 0 || now - c->questionTime >= limit) {
    // Cancelled, or left unanswered for another time-out: an unattended server does not wait for ever.
    WriteLog("Connection %d write failed after partial with write timeout %d\n", c->socket, WriteTimeout);
    FailWrite(client, c);
    return false;
  }
  return true;
}

void CheckStalledWrites() {
  SocketMask mask = StalledWriteMask;
  while (mask) {
    int socket = LowestBitIndex(mask) - 1;
    mask &= ~SocketBit(socket);
    ClientRecord* client = ClientOfSocket(socket);
    ConnectionRecord* c = client ? client->connection : nullptr;
    if (!c || !c->writeStallStart) {
      StalledWriteMask &= ~SocketBit(socket);
      continue;
    }
    CheckStalledWrite(client, c);
  }
}

void FlushPendingOutput() {
  if (!OutputPendingFlag) return;
  UrgentOutput = false;
  OutputPendingFlag = false;
  SocketMask mask = PendingOutputMask;
  PendingOutputMask = 0;
  while (mask) {
    int socket = LowestBitIndex(mask) - 1;
    SocketMask bit = SocketBit(socket);
    mask &= ~bit;
    ClientRecord* client = ClientOfSocket(socket);
    if (!client || client->gone || !client->connection) continue;
    if (BufferedInputMask & bit) {
      // Its output waits until its buffered requests are handled.
      PendingOutputMask |= bit;
      OutputPendingFlag = true;
      continue;
    }
    FlushClient(client, client->connection, nullptr, 0);
  }
}

void FlushIfUrgent() {
  if (UrgentOutput) FlushPendingOutput();
}

void MarkOutputUrgent() { UrgentOutput = true; }

void ReleaseConnectionBuffers(ConnectionRecord* c) {
  if (ConsumedInputConnection == c) ConsumedInputConnection = nullptr;
  if (InputBuffer* in = c->input) {
    c->input = nullptr;
    if (SpareInputBuffers) {
      Xdealloc(in->data);
      Xdealloc(in);
    } else {
      in->current = in->data;
      in->count = 0;
      in->lastRequestLength = 0;
      in->next = nullptr;
      SpareInputBuffers = in;
    }
  }
  if (OutputBuffer* out = c->output) {
    c->output = nullptr;
    if (SpareOutputBuffers) {
      FreeOutputBuffer(out);
    } else {
      out->count = 0;
      out->next = nullptr;
      SpareOutputBuffers = out;
    }
  }
}

void FreeSpareBuffers() {
  while (InputBuffer* in = SpareInputBuffers) {
    SpareInputBuffers = in->next;
    Xdealloc(in->data);
    Xdealloc(in);
  }
  while (OutputBuffer* out = SpareOutputBuffers) {
    SpareOutputBuffers = out->next;
    FreeOutputBuffer(out);
  }
}
