// The 16-bit MMSYSTEM interface: its functions with 16-bit argument widths and far pointers, and its 16-bit
// structures. The functions are reached through one table, filled by mmsys16.dll over the Win32 multimedia
// calls of winmm; a test may put a table of its own in its place.
#pragma once
#include <windows.h>
#include <cstdint>

#include "ut16.h"

// The width of most arguments and results in the table. Win32 UINT values are cut to their low 16
// bits when they are cast to it.
typedef uint16_t UINT16;
// Signed, so widening it to a Win32 BOOL extends the sign; any non-zero value stays non-zero,
// which is all that a truth value needs.
typedef int16_t BOOL16;
// Widened without sign when it becomes a Win32 handle, as in Window32: 0x8004 turns into
// 0x00008004. Device handles made by AddDevice lie between 0x4000 and 0x43FC.
typedef uint16_t HANDLE16;  // device, window, task and driver handles of the 16-bit side

#pragma pack(push, 1)
// The layout is packed to one byte because dwFormats starts at byte 38, which is no multiple of
// four. With natural alignment it would move to 40 and the structure would grow from 48 to 52
// bytes, so that a 16-bit caller would read every later field from the wrong place.
struct WaveOutCaps16 {
  // These three words and the name form the 38-byte head that CopyCapsHead fills for the wave,
  // MIDI and auxiliary structures alike. The Win32 driver version is a 32-bit value there and is
  // cut to a word here.
  UINT16 wMid, wPid, vDriverVersion;
  // Holds at most 31 characters and the terminator; lstrcpynA cuts a longer name and still ends it
  // with a zero.
  char szPname[32];
  DWORD dwFormats;
  // A single word at byte 42 with no padding word after it, so dwSupport follows at 44. The Win32
  // structure has a reserved word in between, which is why the two cannot be copied as one block.
  UINT16 wChannels;
  DWORD dwSupport;
};
// The output structure without dwSupport: 38 bytes of head, 4 of formats and 2 of channels make
// 44. Unpacked it would be 48.
struct WaveInCaps16 {
  UINT16 wMid, wPid, vDriverVersion;
  char szPname[32];
  DWORD dwFormats;
  UINT16 wChannels;
};
// The four words after the head end at byte 46, so dwSupport is unaligned here too and relies on
// the packing; the total is 50 bytes.
struct MidiOutCaps16 {
  UINT16 wMid, wPid, vDriverVersion;
  char szPname[32];
  UINT16 wTechnology, wVoices, wNotes, wChannelMask;
  DWORD dwSupport;
};
// Nothing but the common head, so CopyCapsHead alone can fill it.
struct MidiInCaps16 {
  UINT16 wMid, wPid, vDriverVersion;
  char szPname[32];
};
// wTechnology ends at byte 40, which puts dwSupport on a multiple of four. A caller that passes
// size 40 to auxGetDevCaps gets everything except dwSupport, since DeliverStructure copies only
// the bytes asked for.
struct AuxCaps16 {
  UINT16 wMid, wPid, vDriverVersion;
  char szPname[32];
  UINT16 wTechnology;
  DWORD dwSupport;
};
// Has no driver version, so the name starts at byte 4 instead of 6. CopyCapsHead therefore does
// not fit, and joyGetDevCaps16 fills the fields one by one.
struct JoyCaps16 {
  UINT16 wMid, wPid;
  char szPname[32];
  // Nine words, each a UINT on the Win32 side. Their order is part of the layout: the first is at
  // byte 36 and the last at byte 52.
  UINT16 wXmin, wXmax, wYmin, wYmax, wZmin, wZmax, wNumButtons, wPeriodMin, wPeriodMax;
};
// Four words, 8 bytes in all, against four 32-bit values in JOYINFO; joyGetPos16 must convert
// field by field, because winmm writing straight into it would run 8 bytes past its end.
struct JoyInfo16 {
  UINT16 wXpos, wYpos, wZpos, wButtons;
};
// A word holds at most 65535, so timeGetDevCaps16 has to limit a longer Win32 maximum period
// before storing it.
struct TimeCaps16 {
  UINT16 wPeriodMin, wPeriodMax;
};
// The type is a word here and a 32-bit UINT in MMTIME, so the union begins at byte 2 instead of
// byte 4. MmTime32To16 moves the two parts separately for that reason.
struct MmTime16 {
  UINT16 wType;
  // Kept as bytes because the meaning depends on wType: MmTime32To16 fills all six for SMPTE time
  // and the first four for other types, leaving the last two as they were.
  uint8_t u[6];
};
// Wave and MIDI headers: every field 32 bits, pointers 16:16.
struct WaveHdr16 {
  // A segment and offset pair, not a linear address, so it has to be resolved before Win32 code
  // can use it.
  SEGPTR lpData;
  // dwBytesRecorded is at byte 8 and dwFlags at byte 16, the same as in MidiHdr16. HeaderToCaller
  // depends on this when it writes both fields back through a WaveHdr16 pointer, whichever kind of
  // header it has. dwLoops, at byte 20, exists only in the wave form and shifts everything after
  // it.
  DWORD dwBufferLength, dwBytesRecorded, dwUser, dwFlags, dwLoops;
  SEGPTR lpNext;
  // At byte 28, four bytes later than in the MIDI header, so FindHeader must choose the structure
  // by device kind before reading it. The value is taken as the address of a Header32, and it
  // counts only if that twin is registered for this same header and kind.
  DWORD reserved;
};
// The first five fields match WaveHdr16 up to byte 20. From there on the two differ, so lpNext and
// reserved must be reached through the right type.
struct MidiHdr16 {
  SEGPTR lpData;
  DWORD dwBufferLength, dwBytesRecorded, dwUser, dwFlags;
  SEGPTR lpNext;
  // At byte 24. It is in the caller's memory and the caller can overwrite it, which is why
  // FindHeader checks the value against its own set before following it.
  DWORD reserved;
};
#pragma pack(pop)
static_assert(sizeof(WaveOutCaps16) == 48 && sizeof(WaveInCaps16) == 44, "wave caps");
// 38 bytes of head, four words and a DWORD give 50; the input form is the bare head.
static_assert(sizeof(MidiOutCaps16) == 50 && sizeof(MidiInCaps16) == 38, "midi caps");
// The auxiliary form is 38 + 2 + 4 = 44; the joystick form is 4 + 32 + 9 * 2 = 54.
static_assert(sizeof(AuxCaps16) == 44 && sizeof(JoyCaps16) == 54, "aux and joystick caps");
// Eight 32-bit fields against seven, which also pins the far pointer type to 4 bytes. The time
// structure is 2 + 6 = 8.
static_assert(sizeof(WaveHdr16) == 32 && sizeof(MidiHdr16) == 28 && sizeof(MmTime16) == 8, "headers");

// A 16-bit device callback (CALLBACK_FUNCTION): device handle, message, instance, parameter 1, parameter 2.
typedef void(WINAPI* DeviceCallback16)(HANDLE16 device, UINT16 message, DWORD instance, DWORD param1,
                                       DWORD param2);
// A 16-bit MCI yield procedure: device id, yield data; non-zero ends the wait.
typedef UINT16(WINAPI* YieldProc16)(UINT16 device, DWORD data);

// X(result, name, parameters, argument names): every MMSYSTEM function that the thunk calls.
#define MMSYSTEM16_FUNCTIONS(X)                                                                               \
  X(UINT16, auxGetNumDevs, (), ())                                                                            \
  X(UINT16, auxGetDevCaps, (UINT16 id, SEGPTR caps, UINT16 size), (id, caps, size))                           \
  X(UINT16, auxGetVolume, (UINT16 id, SEGPTR volume), (id, volume))                                           \
  X(UINT16, auxSetVolume, (UINT16 id, DWORD volume), (id, volume))                                            \
  X(DWORD, auxOutMessage, (UINT16 id, UINT16 message, DWORD p1, DWORD p2), (id, message, p1, p2))             \
  X(UINT16, joyGetDevCaps, (UINT16 id, SEGPTR caps, UINT16 size), (id, caps, size))                           \
  X(UINT16, joyGetNumDevs, (), ())                                                                            \
  X(UINT16, joyGetPos, (UINT16 id, SEGPTR info), (id, info))                                                  \
  X(UINT16, joyGetThreshold, (UINT16 id, SEGPTR threshold), (id, threshold))                                  \
  X(UINT16, joyReleaseCapture, (UINT16 id), (id))                                                             \
  X(UINT16, joySetCapture, (HANDLE16 window, UINT16 id, UINT16 period, BOOL16 changed),                       \
    (window, id, period, changed))                                                                            \
  X(UINT16, joySetThreshold, (UINT16 id, UINT16 threshold), (id, threshold))                                  \
  X(DWORD, mciSendCommand, (UINT16 device, UINT16 message, DWORD flags, SEGPTR params),                       \
    (device, message, flags, params))                                                                         \
  X(DWORD, mciSendString, (SEGPTR command, SEGPTR buffer, UINT16 length, HANDLE16 callback),                  \
    (command, buffer, length, callback))                                                                      \
  X(BOOL16, mciExecute, (SEGPTR command), (command))                                                          \
  X(BOOL16, mciGetErrorString, (DWORD error, SEGPTR buffer, UINT16 length), (error, buffer, length))          \
  X(UINT16, mciGetDeviceID, (SEGPTR name), (name))                                                            \
  X(HANDLE16, mciGetCreatorTask, (UINT16 device), (device))                                                   \
  X(UINT16, mciGetDeviceIDFromElementID, (DWORD element, SEGPTR type), (element, type))                       \
  X(SEGPTR, mciGetYieldProc, (UINT16 device, SEGPTR data), (device, data))                                    \
  X(BOOL16, mciSetYieldProc, (UINT16 device, SEGPTR proc, DWORD data), (device, proc, data))                  \
  X(UINT16, midiOutGetNumDevs, (), ())                                                                        \
  X(UINT16, midiOutGetDevCaps, (UINT16 id, SEGPTR caps, UINT16 size), (id, caps, size))                       \
  X(UINT16, midiOutGetErrorText, (UINT16 error, SEGPTR text, UINT16 size), (error, text, size))               \
  X(UINT16, midiOutOpen, (SEGPTR handle, UINT16 id, DWORD callback, DWORD instance, DWORD flags),             \
    (handle, id, callback, instance, flags))                                                                  \
  X(UINT16, midiOutClose, (HANDLE16 device), (device))                                                        \
  X(UINT16, midiOutPrepareHeader, (HANDLE16 device, SEGPTR header, UINT16 size), (device, header, size))      \
  X(UINT16, midiOutUnprepareHeader, (HANDLE16 device, SEGPTR header, UINT16 size), (device, header, size))    \
  X(UINT16, midiOutShortMsg, (HANDLE16 device, DWORD message), (device, message))                             \
  X(UINT16, midiOutLongMsg, (HANDLE16 device, SEGPTR header, UINT16 size), (device, header, size))            \
  X(UINT16, midiOutReset, (HANDLE16 device), (device))                                                        \
  X(UINT16, midiOutGetVolume, (HANDLE16 device, SEGPTR volume), (device, volume))                             \
  X(UINT16, midiOutSetVolume, (HANDLE16 device, DWORD volume), (device, volume))                              \
  X(UINT16, midiOutCachePatches, (HANDLE16 device, UINT16 bank, SEGPTR patches, UINT16 flags),                \
    (device, bank, patches, flags))                                                                           \
  X(UINT16, midiOutCacheDrumPatches, (HANDLE16 device, UINT16 patch, SEGPTR keys, UINT16 flags),              \
    (device, patch, keys, flags))                                                                             \
  X(UINT16, midiOutGetID, (HANDLE16 device, SEGPTR id), (device, id))                                         \
  X(DWORD, midiOutMessage, (HANDLE16 device, UINT16 message, DWORD p1, DWORD p2), (device, message, p1, p2)) \
  X(UINT16, midiInGetNumDevs, (), ())                                                                         \
  X(UINT16, midiInGetDevCaps, (UINT16 id, SEGPTR caps, UINT16 size), (id, caps, size))                        \
  X(UINT16, midiInGetErrorText, (UINT16 error, SEGPTR text, UINT16 size), (error, text, size))                \
  X(UINT16, midiInOpen, (SEGPTR handle, UINT16 id, DWORD callback, DWORD instance, DWORD flags),              \
    (handle, id, callback, instance, flags))                                                                  \
  X(UINT16, midiInClose, (HANDLE16 device), (device))                                                         \
  X(UINT16, midiInPrepareHeader, (HANDLE16 device, SEGPTR header, UINT16 size), (device, header, size))       \
  X(UINT16, midiInUnprepareHeader, (HANDLE16 device, SEGPTR header, UINT16 size), (device, header, size))     \
  X(UINT16, midiInAddBuffer, (HANDLE16 device, SEGPTR header, UINT16 size), (device, header, size))           \
  X(UINT16, midiInStart, (HANDLE16 device), (device))                                                         \
  X(UINT16, midiInStop, (HANDLE16 device), (device))                                                          \
  X(UINT16, midiInReset, (HANDLE16 device), (device))                                                         \
  X(UINT16, midiInGetID, (HANDLE16 device, SEGPTR id), (device, id))                                          \
  X(DWORD, midiInMessage, (HANDLE16 device, UINT16 message, DWORD p1, DWORD p2), (device, message, p1, p2))  \
  X(UINT16, mmsystemGetVersion, (), ())                                                                       \
  X(BOOL16, sndPlaySound, (SEGPTR sound, UINT16 flags), (sound, flags))                                       \
  X(UINT16, timeGetSystemTime, (SEGPTR time, UINT16 size), (time, size))                                      \
  X(DWORD, timeGetTime, (), ())                                                                               \
  X(UINT16, timeGetDevCaps, (SEGPTR caps, UINT16 size), (caps, size))                                         \
  X(UINT16, timeBeginPeriod, (UINT16 period), (period))                                                       \
  X(UINT16, timeEndPeriod, (UINT16 period), (period))                                                         \
  X(UINT16, waveOutGetNumDevs, (), ())                                                                        \
  X(UINT16, waveOutGetDevCaps, (UINT16 id, SEGPTR caps, UINT16 size), (id, caps, size))                       \
  X(UINT16, waveOutGetErrorText, (UINT16 error, SEGPTR text, UINT16 size), (error, text, size))               \
  X(UINT16, waveOutOpen,                                                                                      \
    (SEGPTR handle, UINT16 id, SEGPTR format, DWORD callback, DWORD instance, DWORD flags),                   \
    (handle, id, format, callback, instance, flags))                                                          \
  X(UINT16, waveOutClose, (HANDLE16 device), (device))                                                        \
  X(UINT16, waveOutPrepareHeader, (HANDLE16 device, SEGPTR header, UINT16 size), (device, header, size))      \
  X(UINT16, waveOutUnprepareHeader, (HANDLE16 device, SEGPTR header, UINT16 size), (device, header, size))    \
  X(UINT16, waveOutWrite, (HANDLE16 device, SEGPTR header, UINT16 size), (device, header, size))              \
  X(UINT16, waveOutPause, (HANDLE16 device), (device))                                                        \
  X(UINT16, waveOutRestart, (HANDLE16 device), (device))                                                      \
  X(UINT16, waveOutReset, (HANDLE16 device), (device))                                                        \
  X(UINT16, waveOutGetPosition, (HANDLE16 device, SEGPTR time, UINT16 size), (device, time, size))            \
  X(UINT16, waveOutGetPitch, (HANDLE16 device, SEGPTR pitch), (device, pitch))                                \
  X(UINT16, waveOutSetPitch, (HANDLE16 device, DWORD pitch), (device, pitch))                                 \
  X(UINT16, waveOutGetVolume, (HANDLE16 device, SEGPTR volume), (device, volume))                             \
  X(UINT16, waveOutSetVolume, (HANDLE16 device, DWORD volume), (device, volume))                              \
  X(UINT16, waveOutGetPlaybackRate, (HANDLE16 device, SEGPTR rate), (device, rate))                           \
  X(UINT16, waveOutSetPlaybackRate, (HANDLE16 device, DWORD rate), (device, rate))                            \
  X(UINT16, waveOutBreakLoop, (HANDLE16 device), (device))                                                    \
  X(UINT16, waveOutGetID, (HANDLE16 device, SEGPTR id), (device, id))                                         \
  X(DWORD, waveOutMessage, (HANDLE16 device, UINT16 message, DWORD p1, DWORD p2), (device, message, p1, p2)) \
  X(UINT16, waveInGetNumDevs, (), ())                                                                         \
  X(UINT16, waveInGetDevCaps, (UINT16 id, SEGPTR caps, UINT16 size), (id, caps, size))                        \
  X(UINT16, waveInGetErrorText, (UINT16 error, SEGPTR text, UINT16 size), (error, text, size))                \
  X(UINT16, waveInOpen,                                                                                       \
    (SEGPTR handle, UINT16 id, SEGPTR format, DWORD callback, DWORD instance, DWORD flags),                   \
    (handle, id, format, callback, instance, flags))                                                          \
  X(UINT16, waveInClose, (HANDLE16 device), (device))                                                         \
  X(UINT16, waveInPrepareHeader, (HANDLE16 device, SEGPTR header, UINT16 size), (device, header, size))       \
  X(UINT16, waveInUnprepareHeader, (HANDLE16 device, SEGPTR header, UINT16 size), (device, header, size))     \
  X(UINT16, waveInAddBuffer, (HANDLE16 device, SEGPTR header, UINT16 size), (device, header, size))           \
  X(UINT16, waveInStart, (HANDLE16 device), (device))                                                         \
  X(UINT16, waveInStop, (HANDLE16 device), (device))                                                          \
  X(UINT16, waveInReset, (HANDLE16 device), (device))                                                         \
  X(UINT16, waveInGetPosition, (HANDLE16 device, SEGPTR time, UINT16 size), (device, time, size))             \
  X(UINT16, waveInGetID, (HANDLE16 device, SEGPTR id), (device, id))                                          \
  X(DWORD, waveInMessage, (HANDLE16 device, UINT16 message, DWORD p1, DWORD p2), (device, message, p1, p2))  \
  X(DWORD, DefDriverProc, (DWORD driver, HANDLE16 handle, UINT16 message, DWORD p1, DWORD p2),                \
    (driver, handle, message, p1, p2))

// One function pointer for each entry of the list, in list order. The declarations of the
// winmm-backed functions and the initialiser of their table expand the same list, so a new entry
// needs only a matching function with the 16 suffix. Reordering entries or inserting one in the
// middle moves the later slots, and every module that uses the table must then be rebuilt.
struct Mmsystem16Table {
#define MMSYSTEM16_SLOT(result, name, parameters, arguments) result(WINAPI* name) parameters;
  MMSYSTEM16_FUNCTIONS(MMSYSTEM16_SLOT)
#undef MMSYSTEM16_SLOT
};

extern "C" {
// The table in force.
const Mmsystem16Table* WINAPI Mmsystem16(void);
// Puts another table in force (null: the one over winmm again) and returns the one it replaces.
const Mmsystem16Table* WINAPI Mmsystem16Replace(const Mmsystem16Table* table);
}
