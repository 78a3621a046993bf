// The platform services of the Windows build.
#include <windows.h>

#include <cstdlib>

#include "connection.h"
#include "os_platform.h"
#include "pending.h"

namespace {

void* ReserveWin32(uint32_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS); }

bool CommitWin32(void* address, uint32_t bytes) {
  return VirtualAlloc(address, bytes, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

void DecommitWin32(void* address, uint32_t bytes) { VirtualFree(address, bytes, MEM_DECOMMIT); }

uint32_t TickWin32() { return GetTickCount(); }

int LoadTextWin32(unsigned id, char* buffer, int size) {
  if (size <= 0) return 0;
  buffer[0] = '\0';
  return LoadStringA(GetModuleHandleA(nullptr), id, buffer, size);
}

int ReadProfileWin32(const char* file, const char* section, const char* key, const char* fallback, char* buffer,
                     int size) {
  return static_cast<int>(GetPrivateProfileStringA(section, key, fallback ? fallback : "", buffer,
                                                   static_cast<DWORD>(size), file));
}

bool WriteProfileWin32(const char* file, const char* section, const char* key, const char* value) {
  return WritePrivateProfileStringA(section, key, value, file) != FALSE;
}

bool CreateTextFileWin32(const char* name) {
  OFSTRUCT of{};
  HFILE f = OpenFile(name, &of, OF_CREATE | OF_WRITE);
  if (f == HFILE_ERROR) return false;
  _lclose(f);
  return true;
}

bool AppendWin32(const char* name, const char* bytes, size_t length) {
  OFSTRUCT of{};
  HFILE f = OpenFile(name, &of, OF_WRITE);
  if (f == HFILE_ERROR) return false;
  _llseek(f, 0, FILE_END);
  bool ok = _lwrite(f, bytes, static_cast<UINT>(length)) == static_cast<UINT>(length);
  _lclose(f);
  return ok;
}

int MessageBoxWin32(const char* text, unsigned style) {
  char title[64];
  if (LoadTextWin32(340, title, sizeof title) == 0) title[0] = '\0';
  return MessageBoxA(nullptr, text, title, style);
}

[[noreturn]] void ExitWin32(int code) { ExitProcess(static_cast<UINT>(code)); }

// A question on a thread of its own: its message box has its own modal loop, so the server's thread goes
// on serving clients while the box is open. The server's thread never waits for that thread (the box's
// activation sends messages to the server's windows, which only the server's thread handles): a closed
// question is left to its thread, which frees it once the box is gone.
struct QuestionWin32 {
  char text[512];
  unsigned style;
  volatile LONG answer;
  volatile LONG abandoned;
  HWND volatile box;
};

thread_local QuestionWin32* AskedOnThisThread = nullptr;

// The box of a question closed before its window existed goes as soon as it appears.
LRESULT CALLBACK WatchQuestionBox(int code, WPARAM wParam, LPARAM lParam) {
  QuestionWin32* q = AskedOnThisThread;
  if (code == HCBT_ACTIVATE && q && !q->box) {
    InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&q->box), reinterpret_cast<void*>(wParam));
    if (InterlockedCompareExchange(&q->abandoned, 0, 0)) PostMessageA(reinterpret_cast<HWND>(wParam), WM_CLOSE, 0, 0);
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

DWORD WINAPI AskOnOwnThread(void* argument) {
  auto* q = static_cast<QuestionWin32*>(argument);
  AskedOnThisThread = q;
  HHOOK hook = SetWindowsHookExA(WH_CBT, WatchQuestionBox, nullptr, GetCurrentThreadId());
  int answer = InterlockedCompareExchange(&q->abandoned, 0, 0) ? IDCANCEL
                                                                  : MessageBoxWin32(q->text, q->style | MB_SETFOREGROUND);
  if (hook) UnhookWindowsHookEx(hook);
  InterlockedExchange(&q->answer, answer > 0 ? answer : IDCANCEL);
  // Whoever comes second frees the record: this thread, or CloseQuestionWin32.
  if (InterlockedExchange(&q->abandoned, 2) != 0) std::free(q);
  return 0;
}

void* AskQuestionWin32(const char* text, unsigned style) {
  auto* q = static_cast<QuestionWin32*>(std::calloc(1, sizeof(QuestionWin32)));
  if (!q) return nullptr;
  lstrcpynA(q->text, text ? text : "", sizeof q->text);
  q->style = style;
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, AskOnOwnThread, q, 0, &id);
  if (thread) {
    CloseHandle(thread);
  } else {
    q->answer = MessageBoxWin32(q->text, style);
    q->abandoned = 2;
  }
  return q;
}

int QuestionAnswerWin32(void* question) {
  if (!question) return IDCANCEL;
  return InterlockedCompareExchange(&static_cast<QuestionWin32*>(question)->answer, 0, 0);
}

void CloseQuestionWin32(void* question) {
  auto* q = static_cast<QuestionWin32*>(question);
  if (!q) return;
  if (InterlockedExchange(&q->abandoned, 1) == 2) {
    std::free(q);
    return;
  }
  HWND box = static_cast<HWND>(InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(&q->box), nullptr, nullptr));
  if (box) PostMessageA(box, WM_CLOSE, 0, 0);
}

// Windows calls a program not responding once it has not looked at its queue for five seconds. Messages
// that other threads send are delivered during any look; the window procedures defer them as during a
// comms call, since a request is running.
void LookAtMessageQueueWin32() {
  CommsDepth depth;
  MSG message;
  PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_NOYIELD);
}

}  // namespace

extern const OsPlatformOps kDefaultOsPlatform = {
    ReserveWin32,
    CommitWin32,
    DecommitWin32,
    TickWin32,
    LoadTextWin32,
    ReadProfileWin32,
    WriteProfileWin32,
    CreateTextFileWin32,
    AppendWin32,
    MessageBoxWin32,
    PendingScheduleDeferredCall,
    PendingCancelDeferredCalls,
    PendingPeriodicCacheTrim,
    PendingEmergencyTeardown,
    ExitWin32,
    AskQuestionWin32,
    QuestionAnswerWin32,
    CloseQuestionWin32,
    LookAtMessageQueueWin32,
};
