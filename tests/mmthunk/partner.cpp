/*
 * Plays the 32-bit program that uses medthunk.dll: it registers the library, calls its dispatcher
 * with blocks of DWORD arguments and answers the calls that come back. EnsureRegistered has to run
 * first, because it fills the dispatcher pointer and the library handle that the dispatch and
 * export helpers use. Calls back enter Callback32, which logs them, runs the hook and then calls
 * the procedure whose address is in the buffer.
 */
#include "partner.h"

#include <gtest/gtest.h>

namespace partner {
namespace {

UT32PROC Thunk = nullptr;
HMODULE Library = nullptr;
void (*Hook)() = nullptr;

typedef UINT16(WINAPI* YieldProc32)(DWORD device, DWORD data);

// What the partner must do with medthunk's calls: code 1 calls the caller's device function, code 2 its
// yield procedure.
DWORD WINAPI Callback32(LPVOID buffer, DWORD code) {
  const DWORD* values = static_cast<const DWORD*>(buffer);
  CallbackCall call = {code, {}};
  // Six values are read whatever the code, so the buffer must hold at least 24 bytes.
  for (int i = 0; i < 6; ++i) call.values[i] = values[i];
  CallbackLog().push_back(call);
  if (Hook) Hook();
  if (code == 1) {
    auto function = reinterpret_cast<void(CALLBACK*)(DWORD, DWORD, DWORD, DWORD, DWORD)>(uintptr_t(values[0]));
    if (function) function(values[1], values[2], values[3], values[4], values[5]);
    return 0;
  }
  if (code == 2) {
    auto procedure = reinterpret_cast<YieldProc32>(uintptr_t(values[0]));
    // The yield procedure gets values 1 and 3; value 2 is logged but not passed on.
    return procedure ? procedure(values[1], values[3]) : 0;
  }
  return 0;
}

void Register() {
  ASSERT_TRUE(UTRegister(GetModuleHandleA(nullptr), "medthunk.dll", "MM_UT_INIT", "MM_UT_DISPATCH", &Thunk,
                         Callback32, nullptr));
}

}  // namespace

void EnsureRegistered() {
  if (Thunk) return;
  Register();
  Library = LoadLibraryA("medthunk.dll");  // our own reference, so that a new registration keeps its state
  ASSERT_NE(Library, nullptr);
  ASSERT_EQ(DriverProc(1), 1);  // DRV_LOAD makes the hidden window
}

HMODULE Medthunk() { return Library; }

SEGPTR FarExport(const char* name) { return Mapped(reinterpret_cast<void*>(GetProcAddress(Medthunk(), name))); }

// The slot travels in the low word under a high word of noise: slot 2 goes out as 0x5A5A0002 and
// must still be taken as 2.
DWORD DispatchBlock(WORD slot, void* block) { return Thunk(block, 0x5A5A0000u | slot, nullptr); }

DWORD Dispatch(WORD slot, std::vector<DWORD> args) {
  args.push_back(0);  // a block even for slots without arguments
  return DispatchBlock(slot, args.data());
}

LONG DriverProc(WORD message, DWORD param1, DWORD param2) {
  auto proc = Export<LONG(WINAPI*)(DWORD, WORD, WORD, DWORD, DWORD)>("DRIVERPROC");
  return proc(1, 1, message, param1, param2);
}

void Reregister() {
  UTUnRegister(GetModuleHandleA(nullptr));
  Register();
}

std::vector<CallbackCall>& CallbackLog() {
  static std::vector<CallbackCall> log;
  return log;
}

void SetCallbackHook(void (*hook)()) { Hook = hook; }

void PumpMessages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
}

std::vector<FunctionCall>& FunctionLog() {
  static std::vector<FunctionCall> log;
  return log;
}

// When a test gives this as its device callback, code 1 of Callback32 calls it with values 1 to 5.
void CALLBACK DeviceFunction(DWORD device, DWORD message, DWORD instance, DWORD param1, DWORD param2) {
  FunctionLog().push_back({device, message, instance, param1, param2});
}

}  // namespace partner
