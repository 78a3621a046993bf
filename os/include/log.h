// The log file, fatal errors and the millisecond clock.
#pragma once
#include <cstdint>

// Appends one line to the log file (LogFile, default "XLOG.TXT"); a trailing "\n" becomes CR LF, a line
// without one gets CR LF. The first write of a run creates the file anew.
void WriteLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Connection audit line; the same as WriteLog.
void LogAudit(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "<text> errno <comms error word>".
void LogErrnoMessage(const char* text, int commsError);
// A string-table text, formatted with the arguments, to the log and/or a warning box as DebugOptions says.
void ReportErrorById(unsigned textId, ...);
// An error box with the formatted message.
void ShowErrorF(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Error box, "\nFatal server error!\n" and the message in the log, orderly shutdown; does not return.
[[noreturn]] void FatalServerError(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void EmergencyShutdown();
void ReportBadArguments();

// Milliseconds from the tick count; successive calls within one tick still differ.
uint32_t MillisecondClock();

// Housekeeping: every 60 s the heap is compacted when fragmented and the GDI resource cache is trimmed.
bool OsStartup();
void StartHousekeeping();
void HousekeepingTick(void* unused);

// Forgets the log's first-write state (tests only: each run of the server starts with it set).
void ResetLogForTests();
