// The winmm-backed functions of the 16-bit MMSYSTEM table, one per table slot, and what they share.
#pragma once
#include <windows.h>
#include <mmsystem.h>

#include "mmsystem16.h"

// winmm exports these without declaring them.
extern "C" UINT WINAPI mmsystemGetVersion(void);
extern "C" BOOL WINAPI mciExecute(LPCSTR command);

namespace mmsys16 {

#define MMSYSTEM16_DECLARE(result, name, parameters, arguments) result WINAPI name##16 parameters;
MMSYSTEM16_FUNCTIONS(MMSYSTEM16_DECLARE)
#undef MMSYSTEM16_DECLARE

// 16-bit values of the result codes: every MMSYSTEM error fits in a word.
inline UINT16 Result16(MMRESULT result) { return UINT16(result); }

// A far pointer to an object of size bytes, or null when it does not resolve.
template <typename T>
T* Resolve(SEGPTR pointer, DWORD size = sizeof(T)) {
  return static_cast<T*>(Seg16RangeToLinear(pointer, size));
}

// A 16-bit window handle as Windows takes it: the low word names the window.
inline HWND Window32(HANDLE16 window) { return reinterpret_cast<HWND>(uintptr_t(window)); }

// The 16-bit name and the first fields of a capability structure, from the Win32 one.
template <typename Caps16, typename Caps32>
void CopyCapsHead(Caps16& to, const Caps32& from) {
  to.wMid = from.wMid;
  to.wPid = from.wPid;
  to.vDriverVersion = UINT16(from.vDriverVersion);
  lstrcpynA(to.szPname, from.szPname, sizeof to.szPname);
}

// Copies the first size bytes (at most the whole structure) of a filled 16-bit structure to the caller.
template <typename T>
UINT16 DeliverStructure(const T& value, SEGPTR to, UINT16 size) {
  DWORD count = size < sizeof(T) ? size : sizeof(T);
  void* target = Seg16RangeToLinear(to, count);
  if (!target) return MMSYSERR_INVALPARAM;
  memcpy(target, &value, count);
  return MMSYSERR_NOERROR;
}

}  // namespace mmsys16
