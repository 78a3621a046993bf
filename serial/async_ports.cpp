// Opening serial ports (by device name or from a connection's settings), moving bytes, the line-control
// codes and closing, over the Windows 3.x comm driver calls.
#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "serlink_internal.h"

using namespace comm16;

namespace {

constexpr unsigned kQueueBytes = 4048;
constexpr int kErrBadPortOrType = 22;
constexpr int kErrNoMemory = 12;
constexpr int kErrCannotOpen = 61;
constexpr int kErrWouldBlock = 35;
constexpr uint32_t kPollMs = 200;
constexpr int kPollRounds = 50;
constexpr int kDiscardBytes = 506;
constexpr uint32_t kLogOpen = 4, kLogError = 8;

// Indexed by comm id, so COM1 is entry 0. A non-null entry means the port is open, and the table
// owns that record until NL_CLOSESOCKET frees it.
AsyncPort* AsyncPortTable[kMaxAsyncPorts];

uint32_t SystemTick() { return GetTickCount(); }
void SystemSleep(uint32_t ms) { Sleep(ms); }
const AsyncClock kSystemClock = {SystemTick, SystemSleep};
const AsyncClock* Clock = &kSystemClock;

// Gives -1 so that callers can report and return in one statement; the error pointer may be null.
int Fail(int* error, int code) {
  if (error) *error = code;
  return -1;
}

// The check that the calls taking an id rely on: null for an id out of range as well as for a port
// that is not open.
AsyncPort* PortOf(int id) { return id >= 0 && id < kMaxAsyncPorts ? AsyncPortTable[id] : nullptr; }

// The id indexes both arrays unchecked, so it must be 0 to 3; OpenPort makes sure of that.
uint16_t UartBase(int id) {
  static const char* const kKeys[kMaxAsyncPorts] = {"Com1Base", "Com2Base", "Com3Base", "Com4Base"};
  static const int kDefaults[kMaxAsyncPorts] = {1016, 760, 632, 0};
  return static_cast<uint16_t>(GetPrivateProfileIntA("NetworkLibrary", kKeys[id], kDefaults[id], "VEZUDUZ.INI"));
}

// Opens the port into a fresh record; the comm id, or a negative number (the record is then gone).
int OpenPort(const char* name, AsyncPort** record) {
  *record = static_cast<AsyncPort*>(std::calloc(1, sizeof(AsyncPort)));
  if (!*record) return kIeMemory;
  int id = OpenComm(name, kQueueBytes, kQueueBytes);
  // The driver may know more ports than the table has entries. Such a port is closed again at once
  // and reported as a bad id, since EnterPort would write past the table's end.
  if (id >= kMaxAsyncPorts) {
    CloseComm(id);
    id = kIeBadId;
  }
  if (id < 0) {
    std::free(*record);
    *record = nullptr;
  }
  return id;
}

// Applies the record's DCB, raises DTR and enters the record.
int EnterPort(int id, AsyncPort* port) {
  // The record's DCB, including its Id, must be complete by now, because SetCommState gets the
  // port from the DCB and not as an argument.
  port->uartBase = UartBase(id);
  SetCommState(&port->dcb);
  EscapeCommFunction(id, kSetDtr);
  AsyncPortTable[id] = port;
  CommsLogPrintf(kLogOpen, "opened port %d\r\n", id + 1);
  return id;
}

uint32_t QueuedForTransmit(int id) {
  comm16::COMSTAT status{};
  GetCommError(id, &status);
  return status.cbOutQue;
}

void WaitUntilSent(int id) {
  // Waits at most 50 times 200 ms, about 10 seconds, then returns even if bytes are still queued,
  // so a stalled line cannot hold the caller forever.
  for (int check = 0; check < kPollRounds && QueuedForTransmit(id) != 0; ++check) AsyncDelay(kPollMs);
}

void FlushBoth(int id) {
  // Queue 0 is the transmit queue and 1 the receive queue.
  FlushComm(id, 0);
  FlushComm(id, 1);
}

// A Win32 program cannot reach the UART's registers, so the transmitter is always started again the way
// used for a port of unknown base: by applying the driver's own state once more.
void AsyncKickTransmitter(int id) {
  comm16::DCB state;
  if (GetCommState(id, &state) == 0) SetCommState(&state);
}

void EnterBinaryMode(int id, const AsyncPort& port, bool keepXonXoff) {
  // Changes go into a copy, so the record keeps the original settings for kAsyncRestore to apply
  // again.
  comm16::DCB copy = port.dcb;
  copy.fBinary = 1;
  if (!keepXonXoff) copy.fOutX = copy.fInX = 0;
  copy.fNull = 0;
  copy.fChEvt = 0;
  // Must come before FlushBoth, which would otherwise throw away output that has not been sent
  // yet.
  WaitUntilSent(id);
  SetCommState(&copy);
  FlushBoth(id);
  SetCommEventMask(id, 0);
}

void Drain(int id, const AsyncPort& port) {
  // Sleeps for the estimated sending time first; the rounds below then cover whatever the estimate
  // missed, for up to about 10 seconds more.
  AsyncDelay(AsyncDrainWaitMs(QueuedForTransmit(id), port.dcb.BaudRate));
  char discard[kDiscardBytes];
  bool queued = true;
  for (int round = 0; round < kPollRounds && queued; ++round) {
    // Received bytes are read and dropped, up to 506 a round, and at least one round runs even
    // when nothing is queued for sending.
    ReadComm(id, discard, sizeof discard);
    queued = QueuedForTransmit(id) != 0;
    if (queued) AsyncDelay(kPollMs);
  }
  if (queued) AsyncKickTransmitter(id);
}

void Break(int id, uint32_t ms) {
  SetCommBreak(id);
  AsyncDelay(ms);
  ClearCommBreak(id);
}

// A child node of the comms layer's tree, created when missing; 0 when there is none.
CommsNode Child(const serlink::CommsCalls* comms, CommsNode node, const char* name) {
  return node ? comms->ConfigChild(node, name, 1, nullptr) : 0;
}

void Release(const serlink::CommsCalls* comms, CommsNode node) {
  if (node) comms->ConfigRelease(node, nullptr);
}

struct PortSettings {
  char hostname[16];
  int32_t baudRate;
  int32_t protocol;
};

// Shared/HostInfo of a connection node: Hostname, BaudRate and Protocol.
void ReadSettings(const serlink::CommsCalls* comms, CommsNode node, PortSettings* settings) {
  // Clearing first makes a missing node read as an empty hostname or 0. NAOPEN relies on that to
  // detect an unset port.
  std::memset(settings, 0, sizeof *settings);
  CommsNode shared = Child(comms, node, "Shared");
  CommsNode hostInfo = Child(comms, shared, "HostInfo");
  CommsNode baud = Child(comms, hostInfo, "BaudRate");
  CommsNode hostname = Child(comms, hostInfo, "Hostname");
  CommsNode protocol = Child(comms, hostInfo, "Protocol");
  if (baud) settings->baudRate = comms->ConfigInteger(baud, nullptr);
  if (hostname) {
    const char* text = comms->ConfigString(hostname, nullptr);
    if (text) lstrcpynA(settings->hostname, text, sizeof settings->hostname);
  }
  if (protocol) settings->protocol = comms->ConfigInteger(protocol, nullptr);
  // Released in reverse, children before their parents; nodes of 0 are skipped.
  for (CommsNode n : {protocol, hostname, baud, hostInfo, shared}) Release(comms, n);
}

}  // namespace

// Returns the clock that was in use so the caller can put it back; null selects the system clock.
// Only the pointer is kept, so the clock must live as long as it is set.
const AsyncClock* SetAsyncClock(const AsyncClock* clock) {
  const AsyncClock* previous = Clock;
  Clock = clock ? clock : &kSystemClock;
  return previous;
}

// The waits hold the caller as long as the driver would, but sleep in small steps instead of spinning.
void AsyncDelay(uint32_t ms) {
  constexpr uint32_t kStepMs = 10;
  uint32_t start = Clock->TickCount();
  for (;;) {
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 gives
    // 32 ms.
    uint32_t waited = Clock->TickCount() - start;
    if (waited >= ms) return;
    uint32_t left = ms - waited;
    // The last step is cut to what is left, so a 25 ms wait asks for 10, 10 and 5.
    Clock->Sleep(left < kStepMs ? left : kStepMs);
  }
}

uint32_t AsyncDrainWaitMs(uint32_t queuedBytes, uint16_t baudRate) {
  uint32_t rate = baudRate & 0x7FFF;
  if (rate > 9600) rate = 9600;
  if (rate == 0) rate = 9600;  // no rate set: count as the slowest the formula assumes, never divide by 0
  // Counts 8 bits a byte and drops the fraction before scaling to milliseconds: 4048 bytes at 9600
  // make 3.37 seconds and so 3000 ms, and fewer than 1200 bytes make 0. The 64-bit product cannot
  // overflow.
  return static_cast<uint32_t>(static_cast<uint64_t>(queuedBytes) * 8 / rate) * 1000;
}

void AsyncApplyHandshake(int handshake, comm16::DCB* dcb) {
  // Everything is cleared first so that no flag of an earlier handshake survives. A number other
  // than 1, 2 or 3 therefore means no handshake.
  dcb->fDtrflow = dcb->fOutxDsrFlow = 0;
  dcb->fRtsflow = dcb->fOutxCtsFlow = 0;
  dcb->fOutX = dcb->fInX = 0;
  dcb->CtsTimeout = dcb->DsrTimeout = 0;
  if (handshake == 3) {
    dcb->fDtrflow = dcb->fOutxDsrFlow = 1;
    dcb->DsrTimeout = 30;
  } else if (handshake == 2) {
    dcb->fRtsflow = dcb->fOutxCtsFlow = 1;
    dcb->CtsTimeout = 30;
  } else if (handshake == 1) {
    dcb->fOutX = dcb->fInX = 1;
  }
  dcb->XonChar = 0x11;
  dcb->XoffChar = 0x13;
  dcb->XonLim = 170;
  dcb->XoffLim = 341;
  dcb->fRtsDisable = 0;
  dcb->fDtrDisable = 0;
}

void AsyncDcbFromSettings(int id, uint16_t baudRate, uint32_t protocol, comm16::DCB* dcb) {
  static const uint8_t kWordLengths[] = {8, 7, 6, 5, 4};
  BuildCommDCB("COM1:9600,n,8,1", dcb);
  // Has to follow BuildCommDCB, whose text names COM1 whatever port is being opened.
  dcb->Id = static_cast<uint8_t>(id);
  dcb->BaudRate = baudRate;
  dcb->StopBits = static_cast<uint8_t>(protocol >> 8);
  uint8_t wordLength = static_cast<uint8_t>(protocol >> 16);
  // The byte is an index, not a bit count: 0x02010000 gives 7 bits with RTS/CTS. An index beyond
  // the table gives 8 bits.
  dcb->ByteSize = wordLength < sizeof kWordLengths ? kWordLengths[wordLength] : 8;
  dcb->Parity = static_cast<uint8_t>(protocol);
  AsyncApplyHandshake(static_cast<uint8_t>(protocol >> 24), dcb);
}

extern "C" {

int SERLINKAPI NL_OPENCOMS(const char* name, int, int, const void* record, int* error) {
  if (!name || !*name) return Fail(error, -1);
  const void* templateDcb = nullptr;
  if (record) std::memcpy(&templateDcb, static_cast<const char*>(record) + 10, sizeof templateDcb);
  if (!templateDcb) return Fail(error, -1);
  AsyncPort* port = nullptr;
  int id = OpenPort(name, &port);
  if (id < 0) return Fail(error, -1);
  std::memcpy(&port->dcb, templateDcb, sizeof port->dcb);
  // The template may carry another port's Id; without this line SetCommState would configure that
  // port instead.
  port->dcb.Id = static_cast<uint8_t>(id);
  return EnterPort(id, port);
}

int SERLINKAPI NAOPEN(CommsNode node, int openType, int, int* error) {
  const serlink::CommsCalls* comms = serlink::Comms();
  if (!comms) return Fail(error, kErrBadPortOrType);
  // The three nodes' contents are not used here. Asking for them creates those that are missing,
  // and this happens before the open type is checked.
  CommsNode shared = Child(comms, node, "Shared");
  CommsNode own = Child(comms, node, "Private");
  CommsNode module = Child(comms, own, serlink::ModuleName());
  for (CommsNode n : {module, own, shared}) Release(comms, n);
  if (openType != kAsyncOpenType) return Fail(error, kErrBadPortOrType);
  PortSettings settings;
  ReadSettings(comms, node, &settings);
  if (!settings.hostname[0]) {
    serlink::ShowText(serlink::kTextInvalidPort);
    return Fail(error, kErrBadPortOrType);
  }
  AsyncPort* port = nullptr;
  int id = OpenPort(settings.hostname, &port);
  if (id == kIeMemory) return Fail(error, kErrNoMemory);
  if (id < 0) {
    CommsLogPrintf(kLogError, "cannot open %s\r\n", settings.hostname);
    serlink::ShowText(serlink::kTextCannotOpen);
    return Fail(error, kErrCannotOpen);
  }
  // The rate is cut to 16 bits, which loses nothing for values saved by the settings page, as its
  // table is 16 bits wide.
  AsyncDcbFromSettings(id, static_cast<uint16_t>(settings.baudRate), static_cast<uint32_t>(settings.protocol),
                       &port->dcb);
  return EnterPort(id, port);
}

int SERLINKAPI NL_READSOCKET(int id, void* buffer, int length, int* error) {
  if (!PortOf(id)) return Fail(error, 9);
  int count = ReadComm(id, buffer, length);
  // A negative count signals an error, its size being the bytes that did arrive: -12 means 12
  // bytes. With a driver error set, those are returned together with the code; otherwise the count
  // is handled like a normal one.
  if (count < 0) {
    int driverError = GetCommError(id, nullptr);
    count = -count;
    if (driverError != 0) {
      if (error) *error = driverError;
      return count;
    }
  }
  if (count == 0) {
    // A dropped line reads as the peer having closed (0 bytes with the driver's error), not as "nothing yet".
    int driverError = GetCommError(id, nullptr);
    if (driverError & kCeRlsdTo) {
      if (error) *error = driverError;
      return 0;
    }
    return Fail(error, kErrWouldBlock);
  }
  return count;
}

int SERLINKAPI NL_WRITESOCKET(int id, const void* buffer, int length, int* error) {
  AsyncPort* port = PortOf(id);
  if (!port) return Fail(error, 9);
  int count = WriteComm(id, buffer, length);
  if (count < 0) count = -count;
  if (count < length) {
    int driverError = GetCommError(id, nullptr);
    // Waits for the full queue to empty but does not send the rest; the caller has to continue
    // from the returned count. Drain also discards received bytes.
    if (driverError == kCeTxFull) {
      Drain(id, *port);
      driverError = GetCommError(id, nullptr);
    }
    if (error) *error = driverError;
  }
  return count;
}

// The result is 0 in every case, including an id that is not open and a code that is not listed.
int SERLINKAPI NL_SOCKETIOCTL(int id, int code, void* value, int*) {
  AsyncPort* port = PortOf(id);
  if (!port) return 0;
  switch (code) {
    case kAsyncRawBinary: EnterBinaryMode(id, *port, false); break;
    case kAsyncBinaryXonXoff: EnterBinaryMode(id, *port, true); break;
    case kAsyncRestore:
      FlushBoth(id);
      SetCommEventMask(id, 0);
      FlushBoth(id);
      // Applies the settings from opening time, which EnterBinaryMode left untouched in the
      // record.
      SetCommState(&port->dcb);
      break;
    case kAsyncDrain: Drain(id, *port); break;
    case kAsyncLongBreak: Break(id, 2500); break;
    case kAsyncShortBreak: Break(id, 500); break;
    case kAsyncQueryInfo:
      if (value) {
        uint16_t answer = 249;
        std::memcpy(value, &answer, sizeof answer);
      }
      break;
    default: break;
  }
  return 0;
}

int SERLINKAPI NL_CLOSESOCKET(int id, int) {
  AsyncPort* port = PortOf(id);
  if (!port) return -1;
  // DTR is lowered while the id is still valid, so the other end sees the line drop before the
  // port closes.
  EscapeCommFunction(id, kClrDtr);
  CloseComm(id);
  std::free(port);
  // Marks the port as closed; without this, later calls with the id would use the freed record.
  AsyncPortTable[id] = nullptr;
  CommsLogPrintf(kLogOpen, "closed port %d\r\n", id + 1);
  return 0;
}

int SERLINKAPI NL_CONFIGUREINTERFACE(int) { return 0; }
int SERLINKAPI NL_GETINFO(int, int) { return 0; }

}  // extern "C"
