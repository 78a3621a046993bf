// serlink: the comms layer's serial-line transport. The comms layer calls these entry points for a socket
// that is a serial connection: the socket is the comm id of the port (0-3 for COM1-COM4) and bytes pass
// unchanged. Error words follow the comms layer (35: the read would block).
#pragma once
#include <cstdint>

#include "comm16.h"
#include "comms.h"

#define SERLINKAPI __stdcall

// One page of the comms layer's configuration tool, as NCGETCONFIGINFO appends it: the procedure, the
// library's instance, the page's icon and loaded dialog template (0 when missing) and its title. The
// instance, icon and template fields hold Win32 handles (a 16-bit word cannot carry them).
struct ConfigPageEntry {
  void* procedure;
  HINSTANCE instance;
  HICON icon;
  HGLOBAL dialogTemplate;
  char title[30];
};
// The caller's table: count entries in use out of kMaxConfigPages.
constexpr int kMaxConfigPages = 16;
struct ConfigPageTable {
  uint16_t count;
  ConfigPageEntry entries[kMaxConfigPages];
};
// NCGETCONFIGINFO's request types.
enum : int { kConfigNewConnection = 1, kConfigOptionsPage = 2, kConfigRelease = 3, kConfigDefaults = 6 };

extern "C" {

int SERLINKAPI NL_OPENCOMS(const char* name, int unused1, int unused2, const void* record, int* error);
int SERLINKAPI NAOPEN(CommsNode node, int openType, int unused, int* error);
int SERLINKAPI NL_READSOCKET(int id, void* buffer, int length, int* error);
int SERLINKAPI NL_WRITESOCKET(int id, const void* buffer, int length, int* error);
int SERLINKAPI NL_SOCKETIOCTL(int id, int code, void* value, int* error);
int SERLINKAPI NL_CLOSESOCKET(int id, int unused);
int SERLINKAPI NL_CONFIGUREINTERFACE(int unused);
int SERLINKAPI NL_GETINFO(int unused1, int unused2);
int SERLINKAPI NL_SETHOSTENT(int stayOpen);
nl_hostent* SERLINKAPI NL_GETHOSTENT(int* error);
int SERLINKAPI NL_ENDHOSTENT(void);
int SERLINKAPI WEP(int exitType);

// The settings dialog (dialog 101) and the comms layer's configuration pages (dialog 500).
int SERLINKAPI NL_DIALOG(HWND owner, char* port, char* phone, const void* record);
INT_PTR SERLINKAPI ASYNCCOMMS(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
int SERLINKAPI ASYNCNEWCONFIGPROC(CommsNode node, HWND owner, int askAlways);
INT_PTR SERLINKAPI ASYNCNEWCONFIGDLGPROC(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
int SERLINKAPI ASYNCOPTSCONFIGPROC(CommsNode node, HWND dialog, UINT message, LPARAM parameter);
int SERLINKAPI ASYNCOPTSDEFAULTPROC(CommsNode node);
// Appends this library's entry for the request type (or, for kConfigRelease, points its entries at
// DELETECONFRESOURCESPROC); 1, or 0 without a table or when the table is full.
int SERLINKAPI NCGETCONFIGINFO(int type, ConfigPageTable* table);
// Frees the template and destroys the icon that an entry holds; 1, or 0 without an entry.
int SERLINKAPI DELETECONFRESOURCESPROC(ConfigPageEntry* entry);

}  // extern "C"

// The open type NAOPEN accepts, and the line-control codes of NL_SOCKETIOCTL.
constexpr int kAsyncOpenType = 0x5445;
enum : int {
  kAsyncRawBinary = 0x200,
  kAsyncBinaryXonXoff = 0x201,
  kAsyncRestore = 0x202,
  kAsyncDrain = 0x20A,
  kAsyncLongBreak = 0x20B,
  kAsyncShortBreak = 0x20C,
  kAsyncQueryInfo = 0x210,
};
constexpr int kMaxAsyncPorts = 4;

// One open port: the DCB applied at open and the UART's I/O base (0: none known).
struct AsyncPort {
  comm16::DCB dcb;
  uint16_t uartBase;
};

// The delays of the line-control codes wait on the tick count; tests put a fake clock in place.
struct AsyncClock {
  uint32_t (*TickCount)();
  void (*Sleep)(uint32_t ms);
};
const AsyncClock* SetAsyncClock(const AsyncClock* clock);  // null: the system's; returns the previous
// Waits ms milliseconds in small sleeps, never longer.
void AsyncDelay(uint32_t ms);
// How long the drain waits before it polls: queued bytes × 8 over the baud rate (top bit cleared, at most
// 9600), in whole seconds.
uint32_t AsyncDrainWaitMs(uint32_t queuedBytes, uint16_t baudRate);

// The DCB that a connection's settings give (the port's comm id in Id): Protocol byte 0 parity, byte 1 stop
// bits, byte 2 word length index (0 "8" .. 4 "4"), byte 3 handshake (0 none, 1 Xon/Xoff, 2 RTS/CTS, 3
// DTR/DSR).
void AsyncDcbFromSettings(int id, uint16_t baudRate, uint32_t protocol, comm16::DCB* dcb);
// The handshake part of that, shared with the settings dialog.
void AsyncApplyHandshake(int handshake, comm16::DCB* dcb);

// WIN.INI [ports] settings of a port (COM1 when null) as a rate and a packed Protocol word.
void AsyncSettingsFromProfile(const char* port, uint32_t* baud, uint32_t* protocol);
// Decimal text of a 16-bit value; its length.
int AsyncFormatUnsigned(uint16_t value, char* buffer);

// Debug log (VEZUDUZ.INI [VEZUDUZ] DebugMask and DebugDir): a line when classBits meets the mask.
void CommsLogInit();
uint32_t CommsLogMask();
const char* CommsLogPath();
// The message is formatted from our own format; caller-supplied text goes in only as an argument. Lines are
// cut to 256 bytes.
void CommsLogPrintf(uint32_t classBits, const char* format, ...);
// The mask from a DebugMask value: the decimal digits at its end ("x12" gives 12).
uint32_t ParseDebugMask(const char* value);
