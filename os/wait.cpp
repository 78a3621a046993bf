// The wait for work: the one place where the server looks at the network. It never sleeps in the poll;
// idle waiting happens in the Windows message pump.
#include "client.h"
#include "client_io.h"
#include "comms_binding.h"
#include "connection.h"
#include "dispatch.h"
#include "log.h"
#include "server_main.h"
#include "utilities.h"

// One bit per socket. WatchedSocketMask is what the next poll asks about; ReadySocketMask starts
// as that set and is narrowed by the poll to what has input.
SocketMask WatchedSocketMask = 0, ClientSocketMask = 0, DeviceSocketMask = 0, ReadySocketMask = 0;
SocketMask BufferedInputMask = 0;
// The first three hold what GrabConnections set aside. SuspendedInputMask remembers which
// suspended clients had input already buffered, so that ResumeClientInput can put it back.
SocketMask SavedClientSockets = 0, SavedWatchedSockets = 0, SavedBufferedInput = 0, SuspendedInputMask = 0;
int SocketClientTable[kMaxSockets];
int GrabClient = 0;
volatile uint32_t WindowsInputPending = 0;

namespace {

// kWaitNoPump skips the message pump and makes a single pass; kWaitBuffered returns at once when a
// client has buffered input.
constexpr int kWaitNoPump = 1, kWaitBuffered = 2;

SocketMask ClientBit(const ClientRecord* client) {
  return client->connection && client->connection->socket >= 0 ? SocketBit(client->connection->socket) : 0;
}

ClientRecord* ClientOfSocket(int socket) {
  int index = SocketClientTable[socket];
  if (!ClientTable || index <= 0 || index >= ClientTableEnd) return nullptr;
  return ClientTable[index];
}

// Writable sockets that were blocked get their rest flushed by the next pass's output flush.
void NoteWritableSockets(SocketMask writable) {
  writable &= WriteBlockedMask;
  if (!writable) return;
  OutputPendingFlag = true;
  PendingOutputMask |= writable;
  WriteBlockedMask &= ~writable;
  if (!WriteBlockedMask) AnyWriteBlocked = false;
}

// A failing poll fails again on every pass until its cause goes: it is logged once, not at full rate, and
// again when another error comes or after a poll has worked.
int LoggedPollError = 0;

void NotePollError(int error) {
  if (error == LoggedPollError) return;
  LoggedPollError = error;
  WriteLog("WaitForSomething(): select: errno=%d\n", error);
}

// Accepting is left to the work queue, which WaitForSomething runs at the top of a pass, after the
// current poll's results have been dealt with.
void QueueAcceptance(SocketMask ready) {
  ReadyListenerMask |= ready & ListenerSocketMask;
  QueueWork(AcceptConnections, nullptr, nullptr);
}

// Block and wakeup handlers (font servers, XDMCP) are given the first word of the ready mask.
void RunHandlers(WaitTimeout* timeout, int polled) {
  uint32_t low = static_cast<uint32_t>(ReadySocketMask);
  if (timeout) RunBlockHandlers(timeout, &low);
  else RunWakeupHandlers(polled, &low);
  // Handlers may add or clear sockets in the low word, as the XDMCP ones do with theirs; sockets
  // 32 and up keep their bits.
  ReadySocketMask = (ReadySocketMask & ~SocketMask{0xFFFFFFFFu}) | low;
}

}  // namespace

SocketMask ReadyListenerMask = 0;

// Counts from 1 so that 0 can mean an empty mask: 0b1000 gives 4.
int LowestBitIndex(SocketMask word) {
  if (!word) return 0;
  int index = 1;
  while (!(word & 1u)) {
    word >>= 1;
    ++index;
  }
  return index;
}

// Fills readyClients from index start in rising socket order and returns how many were added.
// Sockets without a positive table entry are skipped.
int CollectReadyClients(int* readyClients, int start, SocketMask mask, const int* table) {
  int n = 0;
  while (mask) {
    int socket = LowestBitIndex(mask) - 1;
    mask &= ~SocketBit(socket);
    if (table[socket] > 0) readyClients[start + n++] = table[socket];
  }
  return n;
}

// Returns the number of clients put in readyClients. Zero is also the answer for Windows input, a
// dispatch exception or a ready device, so the caller has to check those itself.
int WaitForSomething(int* readyClients, int mode) {
  SocketMask result = 0;
  for (;;) {
    if (!WorkQueueIsEmpty()) RunWorkQueue();
    if (StalledWriteMask) CheckStalledWrites();
    if (mode == kWaitBuffered && BufferedInputMask) {
      result = BufferedInputMask;
      break;
    }
    if (DispatchException) return 0;
    if (mode != kWaitNoPump) {
      WindowsInputPending = static_cast<uint32_t>(ClientIo->PumpWindowsMessages());
      if (WindowsInputPending) return 0;
    }
    WaitTimeout timeout = {0, 0};
    // Clients with buffered input have work already, so they are not polled; they join the result
    // after the poll.
    ReadySocketMask = WatchedSocketMask & ~BufferedInputMask;
    RunHandlers(&timeout, 0);
    if (OutputPendingFlag) FlushPendingOutput();
    int polled = -1, error = 0;
    SocketMask writeMask = 0;
    if (!DispatchException) {
      writeMask = AnyWriteBlocked ? WriteBlockedMask : 0;
      const nl_timeval wait = {timeout.seconds, timeout.microseconds};
      polled = PollSockets(kMaxSockets, &ReadySocketMask, AnyWriteBlocked ? &writeMask : nullptr, &wait, &error);
      if (RefusingSocketMask) ServiceRefusals(polled > 0 ? ReadySocketMask : 0, MillisecondClock());
      if (polled >= 0) LoggedPollError = 0;
    }
    if (polled <= 0) {
      // The mask may still hold the sockets that were asked about, and must not pass for ready
      // ones.
      if (polled < 0) ReadySocketMask = 0;
      if (BufferedInputMask) {
        // The handlers are told 1 and see the buffered clients as the ready set, although the poll
        // itself found nothing.
        result = ReadySocketMask = BufferedInputMask;
        RunHandlers(nullptr, 1);
        break;
      }
      RunHandlers(nullptr, polled);
      if (DispatchException) return 0;
      if (polled < 0) {
        if (error == kCommsErrBadSocket) {
          DropBadConnections();
          if (!ClientSocketMask) return 0;
        } else if (error != kCommsErrInterrupted && error != 0) {
          NotePollError(error);
        }
      }
      if (WindowsInputIsPending()) return 0;
      if (mode == kWaitNoPump) break;
      continue;
    }
    RunHandlers(nullptr, polled);
    if (AnyWriteBlocked) NoteWritableSockets(writeMask);
    // A ready device ends the wait even when no client is ready.
    SocketMask devices = DeviceSocketMask & ReadySocketMask;
    result = (ReadySocketMask & ClientSocketMask) | BufferedInputMask;
    if (ReadySocketMask & ListenerSocketMask) QueueAcceptance(ReadySocketMask);
    if (devices || result) break;
    if (mode == kWaitNoPump) break;
  }
  return CollectReadyClients(readyClients, 0, result, SocketClientTable);
}

// The failed poll doesn't say which socket was bad, so each client's socket is polled alone with a
// zero timeout, and those that fail are disconnected.
void DropBadConnections() {
  SocketMask mask = ClientSocketMask;
  while (mask) {
    int socket = LowestBitIndex(mask) - 1;
    mask &= ~SocketBit(socket);
    SocketMask alone = SocketBit(socket);
    const nl_timeval now = {0, 0};
    int error = 0;
    if (PollSockets(socket + 1, &alone, nullptr, &now, &error) >= 0) continue;
    if (ClientRecord* client = ClientOfSocket(socket)) DisconnectClient(client);
  }
}

void GrabConnections(ClientRecord* client) {
  if (GrabClient) return;
  SocketMask bit = ClientBit(client);
  SavedBufferedInput = BufferedInputMask & ~bit;
  BufferedInputMask &= bit;
  SavedWatchedSockets = WatchedSocketMask;
  SavedClientSockets = ClientSocketMask;
  // Listeners and devices stay watched during a grab; of the clients, just the grabbing one does.
  WatchedSocketMask = (WatchedSocketMask & ~ClientSocketMask) | bit;
  ClientSocketMask = bit;
  GrabClient = client->index;
}

void UngrabConnections() {
  if (!GrabClient) return;
  // The saved bits are merged in rather than assigned, so sockets added during the grab are kept.
  WatchedSocketMask |= SavedWatchedSockets;
  ClientSocketMask |= SavedClientSockets;
  BufferedInputMask |= SavedBufferedInput;
  GrabClient = 0;
}

// Returns the client's bit, or 0 if it has no socket. While another client holds the grab, this
// one's bits are in the saved masks, and they must be cleared there or the ungrab would bring them
// back.
SocketMask SuspendClientInput(ClientRecord* client) {
  SocketMask bit = ClientBit(client);
  if (!bit) return 0;
  if (GrabClient && GrabClient != client->index) {
    SuspendedInputMask = (SuspendedInputMask & ~bit) | (SavedBufferedInput & bit);
    SavedBufferedInput &= ~bit;
    SavedClientSockets &= ~bit;
    SavedWatchedSockets &= ~bit;
  } else {
    SuspendedInputMask = (SuspendedInputMask & ~bit) | (BufferedInputMask & bit);
    BufferedInputMask &= ~bit;
    WatchedSocketMask &= ~bit;
    ClientSocketMask &= ~bit;
    ReadySocketMask &= ~bit;
  }
  YieldToOtherClients = 1;
  client->flags |= kClientInputSuspended;
  return bit;
}

// The reverse of SuspendClientInput: under another client's grab the bits go to the saved masks
// and take effect at the ungrab.
SocketMask ResumeClientInput(ClientRecord* client) {
  SocketMask bit = ClientBit(client);
  if (!bit) return 0;
  bool hadBuffered = SuspendedInputMask & bit;
  SuspendedInputMask &= ~bit;
  if (GrabClient && GrabClient != client->index) {
    SavedClientSockets |= bit;
    SavedWatchedSockets |= bit;
    if (hadBuffered) SavedBufferedInput |= bit;
  } else {
    ClientSocketMask |= bit;
    WatchedSocketMask |= bit;
    ReadySocketMask |= bit;
    if (hadBuffered) BufferedInputMask |= bit;
  }
  client->flags &= ~kClientInputSuspended;
  return bit;
}
