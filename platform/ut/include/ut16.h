// The 16-bit side of Win32s as far as the multimedia thunk needs it: 16:16 far pointers over a selector table
// of our own, segments, tasks, and the Universal Thunk service that joins a 32-bit program to a 16-bit library.
// No 16-bit processor mode exists here: a far pointer is a selector and an offset that this table resolves,
// and a far call is a call to the flat address that its far address resolves to.
#pragma once
#include <windows.h>
#include <cstdint>

typedef DWORD SEGPTR;  // selector in the high word, offset in the low word; 0 is the null far pointer

extern "C" {
// The mapper that medthunk looks up by name: a flat address to a 16:16 pointer (0 for address 0, and when
// the selector table is full). An object of up to 60 KB at the address lies inside the one segment.
DWORD WINAPI UTLinearToSelectorOffset(LPVOID flat);

// What dereferencing a far pointer does: the flat address, or null for the null pointer, an unknown selector
// or an offset beyond the segment's limit. The range form also checks that size bytes lie in the segment.
void* WINAPI Seg16ToLinear(SEGPTR pointer);
void* WINAPI Seg16RangeToLinear(SEGPTR pointer, DWORD size);

// A segment of size bytes (at most 64 KB) at a fixed flat address: a library's data segment.
WORD WINAPI Seg16Register(void* base, DWORD size);
void WINAPI Seg16Unregister(WORD selector);
// Global memory blocks of one segment each; the handle is the selector. GlobalFree16 returns 0 on success
// and the handle when it is not a live block.
WORD WINAPI GlobalAlloc16(WORD flags, DWORD size);
WORD WINAPI GlobalFree16(WORD handle);

// Tasks: one 16-bit task handle per thread that asks.
WORD WINAPI GetCurrentTask16(void);
DWORD WINAPI Task16ThreadId(WORD task);
BOOL WINAPI PostAppMessage16(WORD task, WORD message, WORD wParam, DWORD lParam);

// The Universal Thunk service. The 32-bit program registers the 16-bit library with its initialisation and
// dispatch routines; init receives the far address of the callback entry (0 without a 32-bit callback) and
// the 16:16 form of lpBuff, and fails the registration when it returns 0. The thunk maps lpBuff (and the
// pointers named by the null-ended translation list) to 16:16 and calls the dispatcher with it. Through the
// callback entry the 16-bit library calls the 32-bit callback with a 16:16 buffer, which arrives flat.
typedef DWORD(WINAPI* UT32PROC)(LPVOID lpBuff, DWORD dwUserDefined, LPVOID* lpTranslationList);
typedef DWORD(WINAPI* UT32CBPROC)(LPVOID lpBuff, DWORD dwUserDefined);
typedef DWORD(WINAPI* UT16INITPROC)(DWORD callbackEntry, SEGPTR buffer);
typedef DWORD(WINAPI* UT16DISPATCHPROC)(SEGPTR buffer, DWORD userDefined);
typedef DWORD(WINAPI* UT16CALLBACKENTRY)(SEGPTR buffer, DWORD userDefined, SEGPTR translationList);
BOOL WINAPI UTRegister(HMODULE hModule, LPCSTR lpsz16BitDll, LPCSTR lpszInitName, LPCSTR lpszProcName,
                       UT32PROC* ppfn32Thunk, UT32CBPROC pfnUT32Callback, LPVOID lpBuff);
VOID WINAPI UTUnRegister(HMODULE hModule);
}

// A far code address back to the function it names (null when it resolves to nothing).
template <typename Function>
Function FarFunction(SEGPTR address) {
  return reinterpret_cast<Function>(Seg16ToLinear(address));
}
