// Auxiliary audio, joystick, timer, sound, version and the installable-driver default over winmm.
#include <cstring>

#include "mmsys16_internal.h"

namespace mmsys16 {

UINT16 WINAPI auxGetNumDevs16() { return UINT16(auxGetNumDevs()); }

// winmm fills a complete local structure, and the caller's memory is touched only after success.
// The caller may ask for less than the whole: size 38 delivers just the ids, version and name.
UINT16 WINAPI auxGetDevCaps16(UINT16 id, SEGPTR caps, UINT16 size) {
  AUXCAPSA caps32 = {};
  MMRESULT result = auxGetDevCapsA(id, &caps32, sizeof caps32);
  if (result) return Result16(result);
  AuxCaps16 caps16 = {};
  CopyCapsHead(caps16, caps32);
  caps16.wTechnology = caps32.wTechnology;
  caps16.dwSupport = caps32.dwSupport;
  return DeliverStructure(caps16, caps, size);
}

// The volume is a DWORD on both sides, so winmm writes straight into the caller's memory. A
// pointer that does not resolve reaches it as null.
UINT16 WINAPI auxGetVolume16(UINT16 id, SEGPTR volume) {
  return Result16(auxGetVolume(id, Resolve<DWORD>(volume)));
}

UINT16 WINAPI auxSetVolume16(UINT16 id, DWORD volume) { return Result16(auxSetVolume(id, volume)); }

DWORD WINAPI auxOutMessage16(UINT16 id, UINT16 message, DWORD p1, DWORD p2) {
  return auxOutMessage(id, message, p1, p2);
}

UINT16 WINAPI joyGetDevCaps16(UINT16 id, SEGPTR caps, UINT16 size) {
  JOYCAPSA caps32 = {};
  MMRESULT result = joyGetDevCapsA(id, &caps32, sizeof caps32);
  if (result) return Result16(result);
  JoyCaps16 caps16 = {};
  caps16.wMid = caps32.wMid;
  caps16.wPid = caps32.wPid;
  lstrcpynA(caps16.szPname, caps32.szPname, sizeof caps16.szPname);
  // From here on each 32-bit value keeps only its low 16 bits.
  caps16.wXmin = UINT16(caps32.wXmin);
  caps16.wXmax = UINT16(caps32.wXmax);
  caps16.wYmin = UINT16(caps32.wYmin);
  caps16.wYmax = UINT16(caps32.wYmax);
  caps16.wZmin = UINT16(caps32.wZmin);
  caps16.wZmax = UINT16(caps32.wZmax);
  caps16.wNumButtons = UINT16(caps32.wNumButtons);
  caps16.wPeriodMin = UINT16(caps32.wPeriodMin);
  caps16.wPeriodMax = UINT16(caps32.wPeriodMax);
  return DeliverStructure(caps16, caps, size);
}

UINT16 WINAPI joyGetNumDevs16() { return UINT16(joyGetNumDevs()); }

UINT16 WINAPI joyGetPos16(UINT16 id, SEGPTR info) {
  JoyInfo16* info16 = Resolve<JoyInfo16>(info);
  // Checked before the device is read, so a bad pointer gives JOYERR_PARMS whatever the joystick's
  // state.
  if (!info16) return JOYERR_PARMS;
  JOYINFO info32 = {};
  MMRESULT result = joyGetPos(id, &info32);
  if (result) return Result16(result);
  *info16 = {UINT16(info32.wXpos), UINT16(info32.wYpos), UINT16(info32.wZpos), UINT16(info32.wButtons)};
  return 0;
}

UINT16 WINAPI joyGetThreshold16(UINT16 id, SEGPTR threshold) {
  UINT16* threshold16 = Resolve<UINT16>(threshold);
  if (!threshold16) return JOYERR_PARMS;
  // winmm writes a 32-bit UINT. The local takes it, since the caller's variable is a word and the
  // two bytes after it would be overwritten.
  UINT value = 0;
  MMRESULT result = joyGetThreshold(id, &value);
  if (!result) *threshold16 = UINT16(value);
  return Result16(result);
}

UINT16 WINAPI joyReleaseCapture16(UINT16 id) { return Result16(joyReleaseCapture(id)); }

UINT16 WINAPI joySetCapture16(HANDLE16 window, UINT16 id, UINT16 period, BOOL16 changed) {
  return Result16(joySetCapture(Window32(window), id, period, changed));
}

UINT16 WINAPI joySetThreshold16(UINT16 id, UINT16 threshold) { return Result16(joySetThreshold(id, threshold)); }

UINT16 WINAPI mmsystemGetVersion16() { return UINT16(mmsystemGetVersion()); }

BOOL16 WINAPI sndPlaySound16(SEGPTR sound, UINT16 flags) {
  // A sound image in memory is a RIFF file whose length its header gives; a name is a string.
  const char* resolved = static_cast<const char*>(Seg16ToLinear(sound));
  // A null sound is a valid request, which stops the sound being played, so only a non-null
  // pointer that fails to resolve is refused.
  if (sound && !resolved) return FALSE;
  return sndPlaySoundA(resolved, flags) ? TRUE : FALSE;
}

// MMTIME between the Win32 form and the 16-bit one: the type and the union by type.
void MmTime32To16(const MMTIME& from, MmTime16& to) {
  // The type decides how much of the union counts. SMPTE time is six single bytes, while the other
  // forms are one 32-bit value, so four bytes are enough.
  to.wType = UINT16(from.wType);
  if (from.wType == TIME_SMPTE)
    memcpy(to.u, &from.u.smpte, 6);
  else
    memcpy(to.u, &from.u.ms, 4);
}

UINT16 WINAPI timeGetSystemTime16(SEGPTR time, UINT16 size) {
  MmTime16* time16 = Resolve<MmTime16>(time);
  // Both the memory and the size the caller states must cover all 8 bytes; there is no partial
  // copy as there is for the capability structures.
  if (!time16 || size < sizeof(MmTime16)) return TIMERR_STRUCT;
  MMTIME time32 = {};
  time32.wType = TIME_MS;
  MMRESULT result = timeGetSystemTime(&time32, sizeof time32);
  // The caller's structure is written only on success.
  if (!result) MmTime32To16(time32, *time16);
  return Result16(result);
}

DWORD WINAPI timeGetTime16() { return timeGetTime(); }

UINT16 WINAPI timeGetDevCaps16(SEGPTR caps, UINT16 size) {
  TimeCaps16* caps16 = Resolve<TimeCaps16>(caps);
  if (!caps16 || size < sizeof(TimeCaps16)) return TIMERR_NOCANDO;
  TIMECAPS caps32 = {};
  MMRESULT result = timeGetDevCaps(&caps32, sizeof caps32);
  // The maximum is limited and not just cut: 1000000 becomes 65535, where a plain cast would leave
  // 16960 and understate the range.
  if (!result) *caps16 = {UINT16(caps32.wPeriodMin), UINT16(caps32.wPeriodMax > 0xFFFF ? 0xFFFF : caps32.wPeriodMax)};
  return Result16(result);
}

UINT16 WINAPI timeBeginPeriod16(UINT16 period) { return Result16(timeBeginPeriod(period)); }
UINT16 WINAPI timeEndPeriod16(UINT16 period) { return Result16(timeEndPeriod(period)); }

// The driver id and both parameters are already 32 bits wide and pass as they are; only the 16-bit
// handle is widened, with zeros in its upper bits.
DWORD WINAPI DefDriverProc16(DWORD driver, HANDLE16 handle, UINT16 message, DWORD p1, DWORD p2) {
  return DWORD(DefDriverProc(driver, reinterpret_cast<HDRVR>(uintptr_t(handle)), message, p1, p2));
}

}  // namespace mmsys16
