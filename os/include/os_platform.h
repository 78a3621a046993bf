// The platform services that the portable core needs. The Windows build fills the table with Win32 calls
// (os/win32_platform.cpp); host tests install small fakes. Nothing here includes a Windows header.
#pragma once
#include <cstddef>
#include <cstdint>

// Message-box styles and answers, with the values Windows uses, so that callers and fakes agree.
enum : unsigned {
  kBoxOk = 0x0000,
  kBoxOkCancel = 0x0001,
  kBoxAbortRetryIgnore = 0x0002,
  kBoxYesNo = 0x0004,
  kBoxRetryCancel = 0x0005,
  kBoxIconError = 0x0010,
  kBoxIconQuestion = 0x0020,
  kBoxIconWarning = 0x0030,
  kBoxIconInformation = 0x0040,
  kBoxSystemModal = 0x1000,
};
enum : int { kAnswerOk = 1, kAnswerCancel = 2, kAnswerAbort = 3, kAnswerRetry = 4, kAnswerIgnore = 5, kAnswerYes = 6, kAnswerNo = 7 };

using DeferredFunction = void (*)(void* argument);

struct OsPlatformOps {
  // Address space for the server heap: reserve without access, then commit and decommit pages in it.
  void* (*ReserveAddressSpace)(uint32_t bytes);
  bool (*CommitPages)(void* address, uint32_t bytes);
  void (*DecommitPages)(void* address, uint32_t bytes);
  // Milliseconds since the system started (GetTickCount).
  uint32_t (*TickCount)();
  // A string-table text by id; returns its length, 0 when there is none.
  int (*LoadText)(unsigned id, char* buffer, int size);
  // Profile (INI) access with the Windows semantics: a null key lists the section's key names.
  int (*ReadProfileString)(const char* file, const char* section, const char* key, const char* fallback,
                           char* buffer, int size);
  bool (*WriteProfileString)(const char* file, const char* section, const char* key, const char* value);
  // Log file: create (truncating) or append to a file; false when it cannot be done.
  bool (*CreateTextFile)(const char* name);
  bool (*AppendToFile)(const char* name, const char* bytes, size_t length);
  // A message box with no owner; returns the answer.
  int (*ShowMessageBox)(const char* text, unsigned style);
  // Delayed work on the deferred-call queue of the desktop shell.
  void (*ScheduleDeferredCall)(uint32_t delayMs, int id, DeferredFunction function, void* argument);
  void (*CancelDeferredCalls)(int id);
  // The GDI resource cache's 60-second trim.
  void (*PeriodicCacheTrim)();
  // The device layer's abort and the connections' shutdown, before the process ends.
  void (*EmergencyTeardown)();
  // Ends the process with the given exit code.
  void (*ExitProcess)(int code);
  // A message box that does not hold the server: shown at once, its answer read later (0 while it is
  // open), closed (as cancelled when unanswered) and freed by CloseQuestion. Null in a table that cannot:
  // callers then ask with ShowMessageBox.
  void* (*AskQuestion)(const char* text, unsigned style);
  int (*QuestionAnswer)(void* question);
  void (*CloseQuestion)(void* question);
  // A look at the message queue that takes and dispatches nothing, so that Windows does not mark the
  // server as not responding while one request runs long. Null where nothing needs it.
  void (*LookAtMessageQueue)();
};

// Called from the loops of work a single request can make long (drawing, images, waiting for a client to
// take a reply): while a request runs, looks at the message queue once it has run a second without a look.
// The second counts from the first call in the request, so that the many short requests read no clock.
// Outside requests (start-up, the pump's own turns) it does nothing.
void KeepAnsweringWindows();
// Around each request; the guard ends it however the request ends. Inline: it runs for every request.
extern int RequestWorkDepth;
extern bool QueueLookClockStarted;
inline void BeginRequestWork() {
  if (RequestWorkDepth++ == 0) QueueLookClockStarted = false;
}
inline void EndRequestWork() {
  if (RequestWorkDepth > 0) --RequestWorkDepth;
}
struct RequestWork {
  RequestWork() { BeginRequestWork(); }
  ~RequestWork() { EndRequestWork(); }
  RequestWork(const RequestWork&) = delete;
  RequestWork& operator=(const RequestWork&) = delete;
};

// The table in force; never null after start-up.
extern const OsPlatformOps* OsPlatform;
// Installs a table and returns the previous one (tests swap in fakes).
const OsPlatformOps* SetOsPlatform(const OsPlatformOps* ops);
