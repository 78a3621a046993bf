// The platform services of the Windows build.
#include <windows.h>

#include <cstdlib>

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
};
