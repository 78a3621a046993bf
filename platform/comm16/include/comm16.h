// The Windows 3.x communications driver calls (OpenComm, ReadComm, ...) over the Win32 serial API, for code
// written against them. A port is named "COM1".."COM9" and its comm id is the port number less one; results
// and error flags follow the Windows 3.x driver. The calls live in namespace comm16, as several share their
// names with Win32 calls of other arguments.
#pragma once
#include <windows.h>

#include <cstdint>

// Win32 maps this name to its ANSI call; here it is the driver's own.
#undef BuildCommDCB

namespace comm16 {

#pragma pack(push, 1)
// The Windows 3.x device control block (25 bytes).
struct DCB {
  uint8_t Id;
  uint16_t BaudRate;  // values from 0xFF10 up are the driver's rate codes (CBR_*)
  uint8_t ByteSize;
  uint8_t Parity;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
  uint8_t StopBits;  // 0 one, 1 one and a half, 2 two
  uint16_t RlsTimeout;
  uint16_t CtsTimeout;
  uint16_t DsrTimeout;
  uint8_t fBinary : 1;
  uint8_t fRtsDisable : 1;
  uint8_t fParity : 1;
  uint8_t fOutxCtsFlow : 1;
  uint8_t fOutxDsrFlow : 1;
  uint8_t fDummy : 2;
  uint8_t fDtrDisable : 1;
  uint8_t fOutX : 1;
  uint8_t fInX : 1;
  uint8_t fPeChar : 1;
  uint8_t fNull : 1;
  uint8_t fChEvt : 1;
  uint8_t fDtrflow : 1;
  uint8_t fRtsflow : 1;
  uint8_t fDummy2 : 1;
  char XonChar;
  char XoffChar;
  uint16_t XonLim;
  uint16_t XoffLim;
  char PeChar;
  char EofChar;
  char EvtChar;
  uint16_t TxDelay;
};
static_assert(sizeof(DCB) == 25, "the Windows 3.x DCB is 25 bytes");

struct COMSTAT {
  uint8_t status;
  uint16_t cbInQue;
  uint16_t cbOutQue;
};
#pragma pack(pop)

// OpenComm failures.
enum : int { kIeBadId = -1, kIeOpen = -2, kIeNotOpen = -3, kIeMemory = -4, kIeDefault = -5, kIeHardware = -10,
             kIeByteSize = -11, kIeBaudRate = -12 };
// GetCommError flags. kCeRlsdTo (carrier lost) is also what a line whose other end has hung up reports.
enum : int { kCeRxOver = 0x1, kCeOverrun = 0x2, kCeRxParity = 0x4, kCeFrame = 0x8, kCeBreak = 0x10,
             kCeRlsdTo = 0x80, kCeTxFull = 0x100, kCeMode = 0x8000 };
// EscapeCommFunction codes.
enum : int { kSetXoff = 1, kSetXon = 2, kSetRts = 3, kClrRts = 4, kSetDtr = 5, kClrDtr = 6, kResetDev = 7 };
// The driver's codes for rates that do not fit 16 bits (the four highest of the settings lists).
enum : uint16_t { kCbr38400 = 0xFF1B, kCbr56000 = 0xFF1F, kCbr128000 = 0xFF23, kCbr256000 = 0xFF27 };

int OpenComm(const char* name, unsigned receiveQueue, unsigned transmitQueue);
int CloseComm(int id);
// Fills the DCB from a mode text "COMn:baud,parity,data,stop"; 0, or -1 when the text is not one.
int BuildCommDCB(const char* definition, DCB* dcb);
int SetCommState(const DCB* dcb);
int GetCommState(int id, DCB* dcb);
// Bytes read (never waits); a negative count when an error is pending (its absolute value was read).
int ReadComm(int id, void* buffer, int length);
// Bytes queued; fewer than asked when the transmit queue is full (kCeTxFull then pending).
int WriteComm(int id, const void* buffer, int length);
// The pending error flags, cleared by the call; the queue sizes in *status when it is given.
int GetCommError(int id, COMSTAT* status);
// queue 0 the transmit queue, 1 the receive queue.
int FlushComm(int id, int queue);
int EscapeCommFunction(int id, int function);
int SetCommBreak(int id);
int ClearCommBreak(int id);
// The port's event word, which the driver sets for the events in mask.
uint16_t* SetCommEventMask(int id, unsigned mask);

// The Win32 baud rate of a DCB BaudRate value (rate codes included), and back.
uint32_t BaudRateOf(uint16_t dcbRate);
uint16_t DcbRateOf(uint32_t baud);

}  // namespace comm16
