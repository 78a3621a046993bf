// The handlers whose arguments and results need no structure conversion: counts, handle-only calls, set
// values, driver messages, read values, device ids, error texts, patch caches, the timer and sound.
#include "thunk.h"

namespace {

// Turns 32-bit multimedia calls into calls of the 16-bit MMSYSTEM entries in Mm(). A handler takes
// the caller's arguments as an array of DWORDs, cuts handles, ids and flags to their low words,
// maps flat pointers to segmented ones where the callee needs them, and widens a 16-bit result to
// a DWORD. Handlers with the same argument shape share a helper typed by one of these function
// pointers, so they differ just in the entry they pass. Nothing here keeps state between calls.
typedef UINT16(WINAPI* CountCall)();
typedef UINT16(WINAPI* HandleCall)(HANDLE16);
typedef UINT16(WINAPI* SetCall)(HANDLE16, DWORD);
typedef DWORD(WINAPI* MessageCall)(HANDLE16, UINT16, DWORD, DWORD);
typedef UINT16(WINAPI* ReadCall)(HANDLE16, SEGPTR);
typedef UINT16(WINAPI* TextCall)(UINT16, SEGPTR, UINT16);
typedef UINT16(WINAPI* PatchCall)(HANDLE16, UINT16, SEGPTR, UINT16);

DWORD Count(CountCall call) { return ZeroExtend(call()); }
// The upper half of the argument is dropped: 0x00011234 would arrive as handle 0x1234.
DWORD HandleOnly(const DWORD* args, HandleCall call) { return ZeroExtend(call(Low(args[0]))); }
// The second argument keeps all 32 bits, since both halves can carry data: a volume of 0x8000FFFF
// holds a level for one channel in each word.
DWORD SetValue(const DWORD* args, SetCall call) { return ZeroExtend(call(Low(args[0]), args[1])); }

// Both parameters pass unchanged and unmapped: what they mean is between the caller and the driver.
DWORD DriverMessage(const DWORD* args, MessageCall call) {
  // The callee's answer is already a DWORD and goes back whole; widening it from 16 bits would
  // lose the upper half.
  return call(Low(args[0]), Low(args[1]), args[2], args[3]);
}

DWORD ReadValue(const DWORD* args, ReadCall call) {
  // The callee writes its DWORD straight through this address into the caller's memory, so no copy
  // back follows.
  SEGPTR out = MapFlatPointer(args[1]);
  // A mapped address does not yet show that four bytes can be reached behind it, so the range is
  // checked before the callee gets it.
  if (!Seg16RangeToLinear(out, sizeof(DWORD))) return MMSYSERR_INVALPARAM;
  return ZeroExtend(call(Low(args[0]), out));
}

// MMSYSTEM writes a 16-bit value; the caller's field is 32 bits.
DWORD ReadWord(const DWORD* args, ReadCall call, DWORD unmappable) {
  // The field is resolved before the call, so an unreachable one ends here with the caller's
  // chosen error code and MMSYSTEM is not entered.
  DWORD* field = CallerObject<DWORD>(args[1]);
  if (!field) return unmappable;
  // A local word takes the result because the callee fills just two bytes; written directly, the
  // upper half of the caller's DWORD would keep its old content.
  UINT16 value = 0;
  UINT16 result = call(Low(args[0]), FarAddress(&value));
  // On an error the caller's field stays as it was. On success a value of 0xFFFF is stored as
  // 0x0000FFFF, not as -1.
  if (!result) *field = ZeroExtend(value);
  return ZeroExtend(result);
}

DWORD DeviceId(const DWORD* args, ReadCall call) { return ReadWord(args, call, MMSYSERR_INVALPARAM); }

DWORD ErrorText(const DWORD* args, TextCall call) {
  // The same narrowed size serves the range check and the call, so the check covers the length the
  // callee is told.
  UINT16 size = Low(args[2]);
  SEGPTR buffer = MapFlatPointer(args[1]);
  if (!Seg16RangeToLinear(buffer, size)) return 0;
  return ZeroExtend(call(Low(args[0]), buffer, size));
}

// 128 patch or key words, the same on both sides.
DWORD PatchCache(const DWORD* args, PatchCall call) {
  SEGPTR array = MapFlatPointer(args[2]);
  // The whole array of 256 bytes must be reachable, however few patches the caller has marked in
  // it.
  if (!Seg16RangeToLinear(array, 128 * sizeof(WORD))) return MMSYSERR_INVALPARAM;
  return ZeroExtend(call(Low(args[0]), Low(args[1]), array, Low(args[3])));
}

}  // namespace

// The dispatcher hands a null args to an entry with an argument count of 0, so these handlers must
// not read it and leave it unnamed.
DWORD ThunkAuxGetNumDevs(const DWORD*) { return Count(Mm().auxGetNumDevs); }
DWORD ThunkJoyGetNumDevs(const DWORD*) { return Count(Mm().joyGetNumDevs); }
DWORD ThunkMidiOutGetNumDevs(const DWORD*) { return Count(Mm().midiOutGetNumDevs); }
DWORD ThunkMidiInGetNumDevs(const DWORD*) { return Count(Mm().midiInGetNumDevs); }
DWORD ThunkWaveOutGetNumDevs(const DWORD*) { return Count(Mm().waveOutGetNumDevs); }
DWORD ThunkWaveInGetNumDevs(const DWORD*) { return Count(Mm().waveInGetNumDevs); }
DWORD ThunkMmsystemGetVersion(const DWORD*) { return Count(Mm().mmsystemGetVersion); }

// The dispatcher has checked args for the argument count in the handler's slot. A handler that
// starts to read a further index needs that count raised too.
DWORD ThunkMidiOutClose(const DWORD* args) { return HandleOnly(args, Mm().midiOutClose); }
DWORD ThunkMidiOutReset(const DWORD* args) { return HandleOnly(args, Mm().midiOutReset); }
DWORD ThunkMidiInClose(const DWORD* args) { return HandleOnly(args, Mm().midiInClose); }
DWORD ThunkMidiInStart(const DWORD* args) { return HandleOnly(args, Mm().midiInStart); }
DWORD ThunkMidiInStop(const DWORD* args) { return HandleOnly(args, Mm().midiInStop); }
DWORD ThunkMidiInReset(const DWORD* args) { return HandleOnly(args, Mm().midiInReset); }
DWORD ThunkWaveOutClose(const DWORD* args) { return HandleOnly(args, Mm().waveOutClose); }
DWORD ThunkWaveOutPause(const DWORD* args) { return HandleOnly(args, Mm().waveOutPause); }
DWORD ThunkWaveOutRestart(const DWORD* args) { return HandleOnly(args, Mm().waveOutRestart); }
DWORD ThunkWaveOutReset(const DWORD* args) { return HandleOnly(args, Mm().waveOutReset); }
DWORD ThunkWaveOutBreakLoop(const DWORD* args) { return HandleOnly(args, Mm().waveOutBreakLoop); }
DWORD ThunkWaveInClose(const DWORD* args) { return HandleOnly(args, Mm().waveInClose); }
DWORD ThunkWaveInStart(const DWORD* args) { return HandleOnly(args, Mm().waveInStart); }
DWORD ThunkWaveInStop(const DWORD* args) { return HandleOnly(args, Mm().waveInStop); }
DWORD ThunkWaveInReset(const DWORD* args) { return HandleOnly(args, Mm().waveInReset); }
// A joystick id is a 16-bit word like a handle, so the same helper fits.
DWORD ThunkJoyReleaseCapture(const DWORD* args) { return HandleOnly(args, Mm().joyReleaseCapture); }

DWORD ThunkAuxSetVolume(const DWORD* args) { return SetValue(args, Mm().auxSetVolume); }
DWORD ThunkMidiOutSetVolume(const DWORD* args) { return SetValue(args, Mm().midiOutSetVolume); }
DWORD ThunkWaveOutSetPitch(const DWORD* args) { return SetValue(args, Mm().waveOutSetPitch); }
DWORD ThunkWaveOutSetVolume(const DWORD* args) { return SetValue(args, Mm().waveOutSetVolume); }
DWORD ThunkWaveOutSetPlaybackRate(const DWORD* args) { return SetValue(args, Mm().waveOutSetPlaybackRate); }
// A short MIDI message is packed into one DWORD and has to stay whole, which is what SetValue does
// with its second argument.
DWORD ThunkMidiOutShortMsg(const DWORD* args) { return SetValue(args, Mm().midiOutShortMsg); }
// The threshold is cut to a word here, so SetValue, which passes 32 bits, does not fit.
DWORD ThunkJoySetThreshold(const DWORD* args) { return ZeroExtend(Mm().joySetThreshold(Low(args[0]), Low(args[1]))); }
DWORD ThunkJoySetCapture(const DWORD* args) {
  return ZeroExtend(Mm().joySetCapture(Low(args[0]), Low(args[1]), Low(args[2]), BOOL16(Low(args[3]))));
}
// The period is narrowed in the same way here and in ThunkTimeEndPeriod, so a matching pair of
// calls reaches MMSYSTEM with equal numbers.
DWORD ThunkTimeBeginPeriod(const DWORD* args) { return ZeroExtend(Mm().timeBeginPeriod(Low(args[0]))); }
DWORD ThunkTimeEndPeriod(const DWORD* args) { return ZeroExtend(Mm().timeEndPeriod(Low(args[0]))); }

DWORD ThunkAuxOutMessage(const DWORD* args) { return DriverMessage(args, Mm().auxOutMessage); }
DWORD ThunkMidiOutMessage(const DWORD* args) { return DriverMessage(args, Mm().midiOutMessage); }
DWORD ThunkMidiInMessage(const DWORD* args) { return DriverMessage(args, Mm().midiInMessage); }
DWORD ThunkWaveOutMessage(const DWORD* args) { return DriverMessage(args, Mm().waveOutMessage); }
DWORD ThunkWaveInMessage(const DWORD* args) { return DriverMessage(args, Mm().waveInMessage); }

// Milliseconds fill all 32 bits, so the result is returned without widening.
DWORD ThunkTimeGetTime(const DWORD*) { return Mm().timeGetTime(); }

DWORD ThunkMidiOutGetVolume(const DWORD* args) { return ReadValue(args, Mm().midiOutGetVolume); }
DWORD ThunkWaveOutGetPitch(const DWORD* args) { return ReadValue(args, Mm().waveOutGetPitch); }
DWORD ThunkWaveOutGetVolume(const DWORD* args) { return ReadValue(args, Mm().waveOutGetVolume); }
DWORD ThunkWaveOutGetPlaybackRate(const DWORD* args) { return ReadValue(args, Mm().waveOutGetPlaybackRate); }

// The mapped pointer goes as it is, null included.
DWORD ThunkAuxGetVolume(const DWORD* args) {
  return ZeroExtend(Mm().auxGetVolume(Low(args[0]), MapFlatPointer(args[1])));
}

DWORD ThunkMidiOutGetID(const DWORD* args) { return DeviceId(args, Mm().midiOutGetID); }
DWORD ThunkMidiInGetID(const DWORD* args) { return DeviceId(args, Mm().midiInGetID); }
DWORD ThunkWaveOutGetID(const DWORD* args) { return DeviceId(args, Mm().waveOutGetID); }
DWORD ThunkWaveInGetID(const DWORD* args) { return DeviceId(args, Mm().waveInGetID); }
// Joystick calls have error codes of their own, hence JOYERR_PARMS where the device id handlers
// answer MMSYSERR_INVALPARAM.
DWORD ThunkJoyGetThreshold(const DWORD* args) { return ReadWord(args, Mm().joyGetThreshold, JOYERR_PARMS); }

DWORD ThunkMidiOutGetErrorText(const DWORD* args) { return ErrorText(args, Mm().midiOutGetErrorText); }
DWORD ThunkMidiInGetErrorText(const DWORD* args) { return ErrorText(args, Mm().midiInGetErrorText); }
DWORD ThunkWaveOutGetErrorText(const DWORD* args) { return ErrorText(args, Mm().waveOutGetErrorText); }
DWORD ThunkWaveInGetErrorText(const DWORD* args) { return ErrorText(args, Mm().waveInGetErrorText); }

DWORD ThunkMidiOutCachePatches(const DWORD* args) { return PatchCache(args, Mm().midiOutCachePatches); }
DWORD ThunkMidiOutCacheDrumPatches(const DWORD* args) { return PatchCache(args, Mm().midiOutCacheDrumPatches); }

// Timer events are not carried: no timer record is ever made.
DWORD ThunkTimeSetEvent(const DWORD*) { return 0; }
// ThunkTimeSetEvent answers 0, which means no event, so there is no id that could be killed.
DWORD ThunkTimeKillEvent(const DWORD*) { return TIMERR_NOCANDO; }

DWORD ThunkSndPlaySound(const DWORD* args) {
  constexpr UINT16 SndMemory = 0x4;
  UINT16 flags = Low(args[1]);
  // With the memory flag the first argument points to a sound image, otherwise to a name. A null
  // argument stays 0 on both paths.
  SEGPTR sound = (flags & SndMemory) ? MapFlatPointer(args[0]) : MapFlatString(args[0]);
  // The result is a 16-bit BOOL and is widened with its sign, unlike the counts and error codes
  // above: 1 stays 1 and 0xFFFF becomes 0xFFFFFFFF.
  return SignExtend(Mm().sndPlaySound(sound, flags));
}
