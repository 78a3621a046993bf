// Handlers whose structures differ between the 16-bit and the 32-bit layout: capabilities, joystick
// position, timer capabilities, system time and device positions.
#include <cstring>

#include "structures32.h"

namespace {

// The handlers let the 16-bit routine fill a local 16-bit structure, reached through FarAddress,
// and rebuild it in the caller's 32-bit layout. The six device capability handlers share
// Capabilities, which takes the routine as a CapsCall together with the matching converter. The
// two wave position handlers share Position, which also carries the caller's wanted time format
// in. A nonzero 16-bit result returns at once, so caller memory is written only after success.
typedef UINT16(WINAPI* CapsCall)(UINT16 id, SEGPTR caps, UINT16 size);

// Works on any 16-bit structure with these four fields. The name is copied as 32 raw bytes, so the
// source array must be no shorter.
template <typename Caps16>
void HeadTo32(const Caps16& from, CapsHead32& to) {
  to.wMid = from.wMid;
  to.wPid = from.wPid;
  to.vDriverVersion = ZeroExtend(from.vDriverVersion);
  memcpy(to.szPname, from.szPname, sizeof to.szPname);
}

void WaveOutCapsTo32(const WaveOutCaps16& from, WaveOutCaps32& to) {
  HeadTo32(from, to.head);
  to.dwFormats = from.dwFormats;
  to.wChannels = from.wChannels;
  to.dwSupport = from.dwSupport;
}

void WaveInCapsTo32(const WaveInCaps16& from, WaveInCaps32& to) {
  HeadTo32(from, to.head);
  to.dwFormats = from.dwFormats;
  to.wChannels = from.wChannels;
}

void MidiOutCapsTo32(const MidiOutCaps16& from, MidiOutCaps32& to) {
  HeadTo32(from, to.head);
  to.wTechnology = from.wTechnology;
  to.wVoices = from.wVoices;
  to.wNotes = from.wNotes;
  to.wChannelMask = from.wChannelMask;
  to.dwSupport = from.dwSupport;
}

void MidiInCapsTo32(const MidiInCaps16& from, MidiInCaps32& to) { HeadTo32(from, to.head); }

void AuxCapsTo32(const AuxCaps16& from, AuxCaps32& to) {
  HeadTo32(from, to.head);
  to.wTechnology = from.wTechnology;
  to.dwSupport = from.dwSupport;
}

// JoyCaps32 has no driver version and so no CapsHead32, which is why HeadTo32 cannot be used here.
void JoyCapsTo32(const JoyCaps16& from, JoyCaps32& to) {
  to.wMid = from.wMid;
  to.wPid = from.wPid;
  memcpy(to.szPname, from.szPname, sizeof to.szPname);
  to.wXmin = from.wXmin;
  to.wXmax = from.wXmax;
  to.wYmin = from.wYmin;
  to.wYmax = from.wYmax;
  to.wZmin = from.wZmin;
  to.wZmax = from.wZmax;
  to.wNumButtons = from.wNumButtons;
  to.wPeriodMin = from.wPeriodMin;
  to.wPeriodMax = from.wPeriodMax;
}

void JoyInfoTo32(const JoyInfo16& from, JoyInfo32& to) {
  // Filled by position, so the values must keep the member order of JoyInfo32.
  to = {from.wXpos, from.wYpos, from.wZpos, from.wButtons};
}

void TimeCapsTo32(const TimeCaps16& from, TimeCaps32& to) { to = {from.wPeriodMin, from.wPeriodMax}; }

// Capabilities: the 16-bit structure read whole, the 32-bit one built and as much of it copied as the
// caller's size asks, never more than the 32-bit structure.
template <typename Caps16, typename Caps32>
DWORD Capabilities(const DWORD* args, CapsCall call, void (*convert)(const Caps16&, Caps32&), DWORD unmappable) {
  DWORD size = args[2];
  // Size 0 succeeds before the device is asked, so even a wrong device id gives 0 here.
  if (size == 0) return 0;
  Caps16 caps16 = {};
  UINT16 result = call(Low(args[0]), FarAddress(&caps16), sizeof caps16);
  if (result) return ZeroExtend(result);
  // A size of 10 copies the first 10 bytes; a size of 200 for WaveOutCaps32 is cut to its 50.
  DWORD count = size < sizeof(Caps32) ? size : sizeof(Caps32);
  // Only count bytes need to be reachable. The check follows the call, so a device error wins over
  // a bad address.
  uint8_t* target = CallerObject(args[1], count);
  if (!target) return unmappable;
  Caps32 caps32 = {};
  convert(caps16, caps32);
  memcpy(target, &caps32, count);
  return 0;
}

bool IsFourByteTime(UINT16 type) { return type == 1 || type == 2 || type == 4 || type == 16; }
constexpr UINT16 TimeSmpte = 8;

// A type outside these copies nothing and leaves the target's bytes as they were. The six SMPTE
// bytes fill u of MmTime32 to its end.
void CopyTimeUnion(UINT16 type, const uint8_t* from, uint8_t* to) {
  if (IsFourByteTime(type)) memcpy(to, from, 4);
  if (type == TimeSmpte) memcpy(to, from, 6);
}

// Passes in the format the caller wants. Position runs it before the device call, so an
// unreachable structure is refused without asking the device.
DWORD MmTimeTo16(DWORD caller, MmTime16& time16) {
  MmTime32* time32 = CallerObject<MmTime32>(caller);
  if (!time32) return MMSYSERR_INVALPARAM;
  time16.wType = Low(time32->wType);
  CopyTimeUnion(time16.wType, time32->u, time16.u);
  return 0;
}

// The device may have changed the type: the union goes by the new one.
DWORD MmTimeTo32(const MmTime16& time16, DWORD caller) {
  MmTime32* time32 = CallerObject<MmTime32>(caller);
  if (!time32) return MMSYSERR_INVALPARAM;
  // Writes all 32 bits, clearing whatever the caller had in the high word.
  time32->wType = ZeroExtend(time16.wType);
  CopyTimeUnion(time16.wType, time16.u, time32->u);
  return 0;
}

DWORD Position(const DWORD* args, UINT16(WINAPI* call)(HANDLE16, SEGPTR, UINT16)) {
  if (args[2] < sizeof(MmTime32)) return 0;
  MmTime16 time16 = {};
  if (DWORD failed = MmTimeTo16(args[1], time16)) return failed;
  UINT16 result = call(Low(args[0]), FarAddress(&time16), sizeof time16);
  if (result) return ZeroExtend(result);
  return MmTimeTo32(time16, args[1]);
}

}  // namespace

DWORD ThunkWaveOutGetDevCaps(const DWORD* args) {
  return Capabilities(args, Mm().waveOutGetDevCaps, WaveOutCapsTo32, MMSYSERR_INVALPARAM);
}
DWORD ThunkWaveInGetDevCaps(const DWORD* args) {
  return Capabilities(args, Mm().waveInGetDevCaps, WaveInCapsTo32, MMSYSERR_INVALPARAM);
}
DWORD ThunkMidiOutGetDevCaps(const DWORD* args) {
  return Capabilities(args, Mm().midiOutGetDevCaps, MidiOutCapsTo32, MMSYSERR_INVALPARAM);
}
DWORD ThunkMidiInGetDevCaps(const DWORD* args) {
  return Capabilities(args, Mm().midiInGetDevCaps, MidiInCapsTo32, MMSYSERR_INVALPARAM);
}
DWORD ThunkAuxGetDevCaps(const DWORD* args) {
  return Capabilities(args, Mm().auxGetDevCaps, AuxCapsTo32, MMSYSERR_INVALPARAM);
}
DWORD ThunkJoyGetDevCaps(const DWORD* args) {
  return Capabilities(args, Mm().joyGetDevCaps, JoyCapsTo32, JOYERR_PARMS);
}

DWORD ThunkJoyGetPos(const DWORD* args) {
  JoyInfo16 info16 = {};
  // The device is asked first, so its own error is returned even when the caller's address is bad
  // as well.
  UINT16 result = Mm().joyGetPos(Low(args[0]), FarAddress(&info16));
  if (result) return ZeroExtend(result);
  JoyInfo32* info32 = CallerObject<JoyInfo32>(args[1]);
  if (!info32) return JOYERR_PARMS;
  JoyInfoTo32(info16, *info32);
  return 0;
}

DWORD ThunkTimeGetDevCaps(const DWORD* args) {
  // Both fields or nothing: a size under 8 is refused, unlike the partial copies that Capabilities
  // makes.
  if (args[1] < sizeof(TimeCaps32)) return TIMERR_NOCANDO;
  TimeCaps16 caps16 = {};
  UINT16 result = Mm().timeGetDevCaps(FarAddress(&caps16), sizeof caps16);
  if (result) return ZeroExtend(result);
  TimeCaps32* caps32 = CallerObject<TimeCaps32>(args[0]);
  if (!caps32) return TIMERR_NOCANDO;
  TimeCapsTo32(caps16, *caps32);
  return 0;
}

DWORD ThunkTimeGetSystemTime(const DWORD* args) {
  if (args[1] < sizeof(MmTime32)) return TIMERR_STRUCT;
  // The caller's type is not read as it is in Position: the routine starts from a zeroed
  // structure.
  MmTime16 time16 = {};
  UINT16 result = Mm().timeGetSystemTime(FarAddress(&time16), sizeof time16);
  if (result) return ZeroExtend(result);
  return MmTimeTo32(time16, args[0]);
}

DWORD ThunkWaveOutGetPosition(const DWORD* args) { return Position(args, Mm().waveOutGetPosition); }
DWORD ThunkWaveInGetPosition(const DWORD* args) { return Position(args, Mm().waveInGetPosition); }
