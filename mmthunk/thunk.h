// medthunk's frame: the library globals, ThunkRecords, pointer mapping, calls into 32-bit code and the
// argument conventions every handler follows. This library is the 16-bit half of the multimedia thunk; no
// 16-bit compiler exists here, so it is a Win32 DLL whose far pointers go through the selector table of the
// Win32s services.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "mmsystem16.h"
#include "ut16.h"

// Result codes of the multimedia interface that the thunk itself answers.
enum : DWORD {
  MMSYSERR_NOERROR = 0,
  MMSYSERR_NOMEM = 7,
  MMSYSERR_NOTSUPPORTED = 8,
  MMSYSERR_INVALFLAG = 10,
  MMSYSERR_INVALPARAM = 11,
  WAVERR_UNPREPARED = 34,
  MIDIERR_UNPREPARED = 64,
  TIMERR_NOCANDO = 97,
  TIMERR_STRUCT = 129,
  JOYERR_PARMS = 165,
};

// ThunkRecord types.
enum : WORD {
  MidiShadowRecord = 1,
  WaveShadowRecord = 2,
  WaveOpenRecord = 3,
  MidiOpenRecord = 4,
  TimerRecordType = 5,
  YieldRecordType = 6,
};

constexpr WORD RecordTag = 0x5345;
constexpr WORD ShadowTag = 0x5042;

#pragma pack(push, 1)
// Precedes every record's payload in the data segment.
struct ThunkRecordHeader {
  WORD next;   // near address of the next record's header, 0 at the end
  WORD owner;  // the task current when it was made
  WORD type;
  WORD tag;    // RecordTag
};

struct OpenRecord {
  DWORD callback;  // window, task or flat address of a 32-bit function, as the flags say
  DWORD flags;     // the caller's open flags; bits 16-18 are the callback type
  DWORD instance;
  DWORD device;  // the pending notification: device handle, first and second parameter
  DWORD param1;
  DWORD param2;
};

struct TimerRecord {
  DWORD callback, flags, instance, device, param1, param2;
  WORD fired;
};

struct HeaderShadow {
  WORD shadowTag;  // ShadowTag
  WORD recordTag;  // RecordTag
  DWORD caller;    // the caller's header, flat
  SEGPTR caller16;  // the caller's header, 16:16
  union {
    WaveHdr16 wave;
    MidiHdr16 midi;
  } header;  // what MMSYSTEM is given
};

struct YieldRecord {
  DWORD procedure;  // the caller's 32-bit yield procedure
  DWORD data;
  DWORD device;  // the caller's 32-bit device id
};
#pragma pack(pop)
static_assert(offsetof(HeaderShadow, header) == 12, "the 16-bit header lies 12 bytes into its shadow");

constexpr int HandlerCount = 96;
constexpr DWORD CallbackTypeMask = 0x70000;
constexpr DWORD CallbackWindow = 0x10000, CallbackTask = 0x20000, CallbackFunction = 0x30000;

// What outlives one call and is not a record.
struct LibraryGlobals {
  HWND notifyWindow;
  HINSTANCE instance;
  WORD dataSegment;  // selector of the segment that holds every ThunkRecord
  HMODULE win32s16;
  DWORD(WINAPI* linearToSelectorOffset)(LPVOID);
  bool firstLoad;
  WORD recordList;  // near address of the first record's header
  HGLOBAL mciTables[8];
};
extern LibraryGlobals Library;

// The data segment of ThunkRecords and its local heap.
bool InitDataSegment();
void FreeDataSegment();
void* NearToPointer(WORD nearAddress);
WORD PointerToNear(const void* pointer);
SEGPTR FarAddressOf(const void* pointer);  // in the data segment
// Payload of a new zero-filled record linked at the head of the list, or null when the heap is exhausted.
void* AllocThunkRecord(WORD payloadSize, WORD type);
void FreeThunkRecord(void* payload, WORD type);
void FreeTaskRecords(WORD task);
// The live record whose payload starts at that near address, with one of the types of the mask (bit per
// type), or null: a post or a yield datum that outlived its record is recognised by this.
void* FindThunkRecord(WORD payloadNear, unsigned typeMask);
// Bytes left in the local heap's largest free block.
unsigned LargestFreeBlock();

bool AllocCallbackStack();
void FreeCallbackStack();
void SetCallbackEntry(DWORD entry);
DWORD Call32(DWORD first, DWORD code, DWORD third, DWORD fourth, DWORD fifth, DWORD sixth, DWORD seventh);

// Flat addresses of the caller to 16:16 pointers; 0 for address 0 and for what cannot be mapped.
SEGPTR MapFlatPointer(DWORD flat);
SEGPTR MapFlatString(DWORD flat);
// The caller's object through its 16:16 pointer, when size bytes of it are reachable; null otherwise.
template <typename T = uint8_t>
T* CallerObject(DWORD flat, DWORD size = sizeof(T)) {
  return static_cast<T*>(Seg16RangeToLinear(MapFlatPointer(flat), size));
}

// The argument conventions: 16-bit values from low words, 16-bit results zero-extended, BOOL results
// sign-extended.
inline UINT16 Low(DWORD value) { return UINT16(value & 0xFFFF); }
inline DWORD ZeroExtend(UINT16 value) { return value; }
inline DWORD SignExtend(BOOL16 value) { return DWORD(int32_t(value)); }
inline const Mmsystem16Table& Mm() { return *Mmsystem16(); }
// The far address of medthunk's own code or data (a routine, a local structure), as MMSYSTEM is given it.
SEGPTR FarAddress(const void* object);

bool CreateNotifyWindow();
void DestroyNotifyWindow();

typedef DWORD (*ThunkHandler)(const DWORD* args);
struct ThunkSlot {
  ThunkHandler handler;
  BYTE argumentCount;  // 32-bit values the handler reads from the argument block
};
extern const ThunkSlot ThunkHandlerTable[HandlerCount];

extern "C" {
DWORD WINAPI MM_UT_DISPATCH(SEGPTR arguments, DWORD user);
DWORD WINAPI MM_UT_INIT(DWORD callbackEntry, SEGPTR buffer);
LONG WINAPI DRIVERPROC(DWORD driverId, WORD driver, WORD message, DWORD param1, DWORD param2);
WORD WINAPI W16MCIYIELDPROC(WORD device, DWORD data);
LRESULT WINAPI MM16WNDPROC(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
HWND WINAPI W16GETHWND(void);
void WINAPI W16COMMONCALLBACKFUNCTION(WORD device, WORD message, DWORD instance, DWORD param1, DWORD param2);
void WINAPI W16TIMEFUNC(WORD timer, WORD message, DWORD user, DWORD param1, DWORD param2);
int WINAPI WEP(int exitCode);
}

#include "thunk_handlers.h"
