// The 32-bit partner of medthunk: registration, dispatch of argument blocks, the callback that medthunk
// reaches through Call32, and the 32-bit structures and constants the partner speaks.
#pragma once
#include <windows.h>

#include <cstdint>
#include <vector>

#include "ut16.h"

namespace partner {

// Registers medthunk once per program, loads it as a driver (DRV_LOAD) and keeps it loaded.
void EnsureRegistered();
HMODULE Medthunk();
template <typename Function>
Function Export(const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(Medthunk(), name)));
}
// Far address of one of medthunk's exports, as medthunk hands it to MMSYSTEM.
SEGPTR FarExport(const char* name);

// Calls the slot with the argument values; the user value's high word carries noise that must not matter.
DWORD Dispatch(WORD slot, std::vector<DWORD> args);
DWORD DispatchBlock(WORD slot, void* block);
LONG DriverProc(WORD message, DWORD param1 = 0, DWORD param2 = 0);
// Drops the registration and makes it again (medthunk stays loaded): MM_UT_INIT runs once more.
void Reregister();

inline DWORD Flat(const void* pointer) { return DWORD(reinterpret_cast<uintptr_t>(pointer)); }
inline SEGPTR Mapped(const void* pointer) { return UTLinearToSelectorOffset(const_cast<void*>(pointer)); }

// What the 32-bit callback was asked to do, in order.
struct CallbackCall {
  DWORD code;
  DWORD values[6];
};
std::vector<CallbackCall>& CallbackLog();
// Runs while the 32-bit callback handles a call, before it calls the 32-bit function.
void SetCallbackHook(void (*hook)());
// Handles the queue of this thread until it is empty.
void PumpMessages();

// A 32-bit device callback function for the opens; it logs what it receives.
struct FunctionCall {
  DWORD device, message, instance, param1, param2;
};
std::vector<FunctionCall>& FunctionLog();
void CALLBACK DeviceFunction(DWORD device, DWORD message, DWORD instance, DWORD param1, DWORD param2);

}  // namespace partner

// Slot numbers of the handler table that the tests name.
enum Slot : WORD {
  SlotMciSendCommand = 13, SlotMciSendString = 14, SlotMciGetErrorString = 16, SlotMciGetDeviceID = 17,
  SlotMciGetDeviceIDFromElementID = 19, SlotMciGetYieldProc = 20, SlotMciSetYieldProc = 21,
  SlotMidiOutOpen = 25, SlotMidiOutPrepareHeader = 27, SlotMidiOutUnprepareHeader = 28, SlotMidiOutLongMsg = 30,
  SlotUnload = 52, SlotTimeGetSystemTime = 54, SlotTimeGetTime = 55, SlotTimeGetDevCaps = 58,
  SlotWaveOutGetNumDevs = 61, SlotWaveOutGetDevCaps = 62, SlotWaveOutOpen = 64, SlotWaveOutClose = 65,
  SlotWaveOutPrepareHeader = 66, SlotWaveOutUnprepareHeader = 67, SlotWaveOutWrite = 68,
  SlotWaveOutGetPosition = 72, SlotWaveInOpen = 85, SlotJoyGetDevCaps = 6, SlotJoyGetNumDevs = 7, SlotJoyGetPos = 8,
};
