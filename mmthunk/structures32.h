// The 32-bit forms of the structures the caller gives: packed, vDriverVersion 32 bits, 16-bit values widened.
#pragma once
#include "thunk.h"

#pragma pack(push, 1)
// These packed layouts are filled by the converters and written into caller memory byte for byte,
// so field order and size must not change. CapsHead32 opens the capability structures of the wave,
// MIDI and auxiliary devices.
struct CapsHead32 {
  UINT16 wMid, wPid;
  DWORD vDriverVersion;
  char szPname[32];
};
struct WaveOutCaps32 {
  CapsHead32 head;
  DWORD dwFormats;
  UINT16 wChannels;
  DWORD dwSupport;
};
struct WaveInCaps32 {
  CapsHead32 head;
  DWORD dwFormats;
  UINT16 wChannels;
};
struct MidiOutCaps32 {
  CapsHead32 head;
  UINT16 wTechnology, wVoices, wNotes, wChannelMask;
  DWORD dwSupport;
};
struct MidiInCaps32 {
  CapsHead32 head;
};
struct AuxCaps32 {
  CapsHead32 head;
  UINT16 wTechnology;
  DWORD dwSupport;
};
struct JoyCaps32 {
  UINT16 wMid, wPid;
  char szPname[32];
  DWORD wXmin, wXmax, wYmin, wYmax, wZmin, wZmax, wNumButtons, wPeriodMin, wPeriodMax;
};
struct JoyInfo32 {
  DWORD wXpos, wYpos, wZpos, wButtons;
};
struct TimeCaps32 {
  DWORD wPeriodMin, wPeriodMax;
};
// The six bytes of u just hold the longest form that CopyTimeUnion copies.
struct MmTime32 {
  DWORD wType;
  uint8_t u[6];
};
#pragma pack(pop)
// With a head of 40 bytes, WaveOutCaps32 is 40 + 4 + 2 + 4 = 50; without packing, padding after
// wChannels would make it 52.
static_assert(sizeof(WaveOutCaps32) == 50 && sizeof(WaveInCaps32) == 46 && sizeof(MidiOutCaps32) == 52, "caps");
static_assert(sizeof(MidiInCaps32) == 40 && sizeof(AuxCaps32) == 46 && sizeof(JoyCaps32) == 72, "caps");
static_assert(sizeof(MmTime32) == 10, "the smallest 32-bit MMTIME");
