// The Windows 3.x comm driver over Win32 serial handles. Reads never wait (the driver's queue is the Win32
// receive buffer); writes wait at most a short time, so that a full line shows as a short count with
// kCeTxFull, as a full transmit queue did.
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "comm16.h"

namespace comm16 {
namespace {

// Maps small comm ids onto Win32 serial handles kept in the static Ports array. OpenComm fills a
// slot, CloseComm empties it, and the calls between find it through PortOf, which turns away ids
// that are not open. Settings cross between the two DCB layouts in ToWin32 and FromWin32, with
// BaudRateOf and DcbRateOf translating the rates. Failed or short transfers leave flags in the
// slot's pendingErrors, which gather until GetCommError hands them over and clears them.
constexpr int kMaxPorts = 9;
constexpr DWORD kWriteWaitMs = 200;

struct Port {
  HANDLE handle = INVALID_HANDLE_VALUE;
  int pendingErrors = 0;
  uint16_t eventWord = 0;
};
Port Ports[kMaxPorts];

// A slot counts as open only while its handle is valid. The range test comes first so that a stray
// id never indexes outside Ports.
Port* PortOf(int id) {
  if (id < 0 || id >= kMaxPorts || Ports[id].handle == INVALID_HANDLE_VALUE) return nullptr;
  return &Ports[id];
}

// "COMn" or "COMn:" (any case) gives n - 1; -1 for anything else.
int PortNumber(const char* name, const char** rest) {
  if (!name || std::toupper(static_cast<unsigned char>(name[0])) != 'C' ||
      std::toupper(static_cast<unsigned char>(name[1])) != 'O' ||
      std::toupper(static_cast<unsigned char>(name[2])) != 'M' || name[3] < '1' || name[3] > '9')
    return -1;
  const char* after = name + 4;
  if (*after == ':') ++after;
  else if (*after != '\0') return -1;
  if (rest) *rest = after;
  return name[3] - '1';
}

struct RateCode {
  uint16_t code;
  uint32_t baud;
};
const RateCode kRateCodes[] = {{0xFF10, 110},   {0xFF11, 300},   {0xFF12, 600},     {0xFF13, 1200},
                               {0xFF14, 2400},  {0xFF15, 4800},  {0xFF16, 9600},    {0xFF17, 14400},
                               {0xFF18, 19200}, {0xFF1B, 38400}, {0xFF1F, 56000},   {0xFF23, 128000},
                               {0xFF27, 256000}};

// Overwrites only the fields that the old block can express, so the caller must pass a Win32 block
// already filled by the system; the rest, such as fAbortOnError, keep the port's current values.
void ToWin32(const DCB& from, ::DCB* to) {
  to->BaudRate = BaudRateOf(from.BaudRate);
  to->ByteSize = from.ByteSize;
  to->Parity = from.Parity;
  to->StopBits = from.StopBits;
  to->fBinary = TRUE;  // Win32 has no other mode
  to->fParity = from.fParity;
  to->fOutxCtsFlow = from.fOutxCtsFlow;
  to->fOutxDsrFlow = from.fOutxDsrFlow;
  // Two old bits fold into one three-way setting, and disable wins when both are set. With neither
  // set the line is simply held on.
  to->fDtrControl = from.fDtrDisable ? DTR_CONTROL_DISABLE : from.fDtrflow ? DTR_CONTROL_HANDSHAKE : DTR_CONTROL_ENABLE;
  to->fRtsControl = from.fRtsDisable ? RTS_CONTROL_DISABLE : from.fRtsflow ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
  to->fOutX = from.fOutX;
  to->fInX = from.fInX;
  to->fErrorChar = from.fPeChar;
  to->fNull = from.fNull;
  to->XonChar = from.XonChar;
  to->XoffChar = from.XoffChar;
  to->XonLim = from.XonLim;
  to->XoffLim = from.XoffLim;
  to->ErrorChar = from.PeChar;
  to->EofChar = from.EofChar;
  to->EvtChar = from.EvtChar;
}

void FromWin32(const ::DCB& from, int id, DCB* to) {
  std::memset(to, 0, sizeof *to);
  to->Id = static_cast<uint8_t>(id);
  to->BaudRate = DcbRateOf(from.BaudRate);
  to->ByteSize = from.ByteSize;
  to->Parity = from.Parity;
  to->StopBits = from.StopBits;
  to->fBinary = from.fBinary;
  to->fParity = from.fParity;
  to->fOutxCtsFlow = from.fOutxCtsFlow;
  to->fOutxDsrFlow = from.fOutxDsrFlow;
  to->fDtrDisable = from.fDtrControl == DTR_CONTROL_DISABLE;
  to->fDtrflow = from.fDtrControl == DTR_CONTROL_HANDSHAKE;
  to->fRtsDisable = from.fRtsControl == RTS_CONTROL_DISABLE;
  to->fRtsflow = from.fRtsControl == RTS_CONTROL_HANDSHAKE;
  to->fOutX = from.fOutX;
  to->fInX = from.fInX;
  to->fPeChar = from.fErrorChar;
  to->fNull = from.fNull;
  to->XonChar = from.XonChar;
  to->XoffChar = from.XoffChar;
  to->XonLim = from.XonLim;
  to->XoffLim = from.XoffLim;
  to->PeChar = from.ErrorChar;
  to->EofChar = from.EofChar;
  to->EvtChar = from.EvtChar;
}

// ClearCommError resets the device's error state as it reports it, so the flags must be saved here
// or a later GetCommError would miss them.
void NoteWin32Errors(Port* port) {
  DWORD errors = 0;
  if (ClearCommError(port->handle, &errors, nullptr)) port->pendingErrors |= static_cast<int>(errors);
}

}  // namespace

uint32_t BaudRateOf(uint16_t dcbRate) {
  for (const RateCode& r : kRateCodes)
    if (r.code == dcbRate) return r.baud;
  return dcbRate;
}

uint16_t DcbRateOf(uint32_t baud) {
  // Rates below 0xFF10 (65296) fit the field as they are: 56000 comes back as 56000, not as its
  // code 0xFF1F. Higher ones need a table entry, so 128000 gives 0xFF23, while 115200 has none and
  // gives 0.
  if (baud < 0xFF10) return static_cast<uint16_t>(baud);
  for (const RateCode& r : kRateCodes)
    if (r.baud == baud) return r.code;
  return 0;
}

int OpenComm(const char* name, unsigned receiveQueue, unsigned transmitQueue) {
  int id = PortNumber(name, nullptr);
  if (id < 0) return kIeBadId;
  if (Ports[id].handle != INVALID_HANDLE_VALUE) return kIeOpen;
  char device[16];
  std::snprintf(device, sizeof device, "\\\\.\\COM%d", id + 1);
  // Share mode 0 makes the open exclusive, as Win32 requires for serial devices. Without the
  // overlapped flag, later reads and writes are synchronous, which their null last argument relies
  // on.
  HANDLE handle = CreateFileA(device, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? kIeBadId : kIeHardware;
  SetupComm(handle, receiveQueue, transmitQueue);
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;  // with both read totals 0: return at once with what is there
  timeouts.WriteTotalTimeoutConstant = kWriteWaitMs;
  SetCommTimeouts(handle, &timeouts);
  Ports[id] = Port();
  Ports[id].handle = handle;
  return id;
}

int CloseComm(int id) {
  Port* port = PortOf(id);
  if (!port) return kIeNotOpen;
  // The handle is closed before the slot is reset, because the reset forgets it. Afterwards PortOf
  // refuses the id and OpenComm may use it again.
  CloseHandle(port->handle);
  *port = Port();
  return 0;
}

int BuildCommDCB(const char* definition, DCB* dcb) {
  const char* p = nullptr;
  int id = PortNumber(definition, nullptr);
  if (!dcb || !definition) return -1;
  const char* colon = std::strchr(definition, ':');
  if (id < 0 && colon) {
    char port[8] = {};
    size_t length = static_cast<size_t>(colon - definition);
    if (length >= sizeof port) return -1;
    std::memcpy(port, definition, length);
    id = PortNumber(port, nullptr);
  }
  if (id < 0 || !colon) return -1;
  p = colon + 1;
  unsigned long baud = 0;
  char parity = 0;
  int data = 0;
  char stop[4] = {};
  int consumed = 0;
  while (*p == ' ') ++p;
  // All four conversions must succeed; %n stores a position but is not counted. For "9600,n,8,1,x"
  // consumed is 10, so the tail starts at ",x".
  if (std::sscanf(p, "%lu ,%c ,%d ,%3[0-9.]%n", &baud, &parity, &data, stop, &consumed) != 4) return -1;
  const char* kParities = "noems";
  // The position in the string is the parity code, so 'e' gives 2. strchr would also match the
  // terminator for a zero character, which the next test rules out.
  const char* found = std::strchr(kParities, std::tolower(static_cast<unsigned char>(parity)));
  if (!found || parity == 0 || data < 4 || data > 8) return -1;
  int stopBits = std::strcmp(stop, "1") == 0 ? 0 : std::strcmp(stop, "1.5") == 0 ? 1 : std::strcmp(stop, "2") == 0 ? 2 : -1;
  if (stopBits < 0) return -1;
  // The checks that can fail are all above, so a rejected text leaves the caller's block
  // untouched.
  std::memset(dcb, 0, sizeof *dcb);
  dcb->Id = static_cast<uint8_t>(id);
  // Two-digit rates are the old short forms of the hundreds ("96" for 9600).
  if (baud >= 11 && baud <= 96 && baud % 10 != 0) baud *= baud == 11 ? 10 : 100;
  dcb->BaudRate = DcbRateOf(static_cast<uint32_t>(baud));
  dcb->Parity = static_cast<uint8_t>(found - kParities);
  dcb->ByteSize = static_cast<uint8_t>(data);
  dcb->StopBits = static_cast<uint8_t>(stopBits);
  dcb->fBinary = 1;
  dcb->fParity = dcb->Parity != 0;
  const char* tail = p + consumed;
  while (*tail == ' ' || *tail == ',') ++tail;
  if (std::tolower(static_cast<unsigned char>(*tail)) == 'x') dcb->fOutX = dcb->fInX = 1;
  if (std::tolower(static_cast<unsigned char>(*tail)) == 'p') dcb->fOutxCtsFlow = dcb->fRtsflow = 1;
  return 0;
}

int SetCommState(const DCB* dcb) {
  if (!dcb) return kIeDefault;
  Port* port = PortOf(dcb->Id);
  if (!port) return kIeNotOpen;
  if (dcb->ByteSize < 4 || dcb->ByteSize > 8) return kIeByteSize;
  ::DCB state{};
  state.DCBlength = sizeof state;
  if (!::GetCommState(port->handle, &state)) return kIeHardware;
  ToWin32(*dcb, &state);
  if (!::SetCommState(port->handle, &state)) return kIeDefault;
  return 0;
}

int GetCommState(int id, DCB* dcb) {
  Port* port = PortOf(id);
  if (!port || !dcb) return kIeNotOpen;
  ::DCB state{};
  state.DCBlength = sizeof state;
  if (!::GetCommState(port->handle, &state)) return kIeHardware;
  FromWin32(state, id, dcb);
  return 0;
}

int ReadComm(int id, void* buffer, int length) {
  Port* port = PortOf(id);
  if (!port || !buffer || length < 0) return -1;
  DWORD read = 0;
  if (length == 0) return 0;
  // The timeouts set in OpenComm make this return at once, with read at 0 when nothing has
  // arrived; that is success, not an error.
  if (!ReadFile(port->handle, buffer, static_cast<DWORD>(length), &read, nullptr)) {
    NoteWin32Errors(port);
    port->pendingErrors |= kCeMode;
    return -static_cast<int>(read);
  }
  return static_cast<int>(read);
}

int WriteComm(int id, const void* buffer, int length) {
  Port* port = PortOf(id);
  if (!port || !buffer || length < 0) return -1;
  if (length == 0) return 0;
  DWORD written = 0;
  if (!WriteFile(port->handle, buffer, static_cast<DWORD>(length), &written, nullptr)) {
    NoteWin32Errors(port);
    port->pendingErrors |= kCeMode;
    return -static_cast<int>(written);
  }
  // A write that times out still succeeds in Win32 with a smaller count, so the shortfall is the
  // only sign. The caller must send the remainder itself: 100 bytes asked and 60 returned leaves
  // 40.
  if (written < static_cast<DWORD>(length)) port->pendingErrors |= kCeTxFull;
  return static_cast<int>(written);
}

int GetCommError(int id, COMSTAT* status) {
  Port* port = PortOf(id);
  if (!port) return kCeMode;
  DWORD errors = 0;
  ::COMSTAT queues{};
  // The mask 0x1F keeps the five line-error flags, whose bit values are the same in Win32 and in
  // this driver.
  if (ClearCommError(port->handle, &errors, &queues))
    port->pendingErrors |= static_cast<int>(errors & 0x1F);
  else if (GetLastError() == ERROR_NOT_READY)
    port->pendingErrors |= kCeRlsdTo;  // a pty whose other end has closed: the only sign Wine gives of it
  if (status) {
    status->status = 0;
    // The counts are capped at 65535 because the old fields have 16 bits; a plain cast would turn
    // 65536 into 0.
    status->cbInQue = static_cast<uint16_t>(queues.cbInQue > 0xFFFF ? 0xFFFF : queues.cbInQue);
    status->cbOutQue = static_cast<uint16_t>(queues.cbOutQue > 0xFFFF ? 0xFFFF : queues.cbOutQue);
  }
  int pending = port->pendingErrors;
  port->pendingErrors = 0;
  return pending;
}

int FlushComm(int id, int queue) {
  Port* port = PortOf(id);
  if (!port) return kIeNotOpen;
  if (queue != 0 && queue != 1) return -1;
  return PurgeComm(port->handle, queue == 0 ? PURGE_TXCLEAR | PURGE_TXABORT : PURGE_RXCLEAR | PURGE_RXABORT) ? 0 : -1;
}

int EscapeCommFunction(int id, int function) {
  Port* port = PortOf(id);
  if (!port) return kIeNotOpen;
  // Indexed by the function code itself. Entry 0 is only a filler, as the codes start at 1, and
  // the range test must come before the lookup.
  static const DWORD kWin32[] = {0, SETXOFF, SETXON, SETRTS, CLRRTS, SETDTR, CLRDTR};
  if (function == kResetDev) return 0;  // printers only
  if (function < kSetXoff || function > kClrDtr) return -1;
  return ::EscapeCommFunction(port->handle, kWin32[function]) ? 0 : -1;
}

// The line stays in the break state until ClearCommBreak is called; nothing here times it.
int SetCommBreak(int id) {
  Port* port = PortOf(id);
  if (!port) return kIeNotOpen;
  return ::SetCommBreak(port->handle) ? 0 : -1;
}

int ClearCommBreak(int id) {
  Port* port = PortOf(id);
  if (!port) return kIeNotOpen;
  return ::ClearCommBreak(port->handle) ? 0 : -1;
}

uint16_t* SetCommEventMask(int id, unsigned mask) {
  Port* port = PortOf(id);
  if (!port) return nullptr;
  SetCommMask(port->handle, mask);
  port->eventWord = 0;
  return &port->eventWord;
}

}  // namespace comm16
