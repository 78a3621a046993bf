// Open wave and MIDI devices of the 16-bit side: 16-bit handles for winmm's handles, the 16-bit callback each
// open asked for, and the Win32 twins of prepared 16-bit headers.
#pragma once
#include "mmsys16_internal.h"

namespace mmsys16 {

enum class DeviceKind { WaveOut, WaveIn, MidiOut, MidiIn };

struct Device16 {
  HANDLE16 handle;
  DeviceKind kind;
  HANDLE device32;  // winmm's handle, once open
  DWORD callback, instance, flags;  // what the 16-bit caller asked for
};

// The Win32 header that winmm holds for a prepared 16-bit header. Wave and MIDI headers share their first
// five fields; the 16-bit header's reserved field names this twin.
struct Header32 {
  union {
    WAVEHDR wave;
    MIDIHDR midi;
  };
  SEGPTR header16;
  DeviceKind kind;
};

// A new device record of that kind (not yet open), or null when the table is full.
Device16* AddDevice(DeviceKind kind, DWORD callback, DWORD instance, DWORD flags);
void RemoveDevice(Device16* device);
// The open device of that kind with the 16-bit handle, or null.
Device16* FindDevice(DeviceKind kind, HANDLE16 handle);
// The winmm handle for a 16-bit value that is a device handle or, for the calls that take either, a device id.
HANDLE Device32OrId(DeviceKind kind, HANDLE16 value);

// winmm's flags for an open: the callback type becomes ours, everything else passes.
DWORD OpenFlags32(DWORD flags16);
// winmm's callback for every open with a 16-bit callback.
void CALLBACK DeviceCallback32(HDRVR handle, UINT message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2);

Header32* AddHeader(DeviceKind kind, SEGPTR header16);
// The twin of a 16-bit header that this table made, or null.
Header32* FindHeader(DeviceKind kind, SEGPTR header16);
void RemoveHeader(Header32* header);

}  // namespace mmsys16
