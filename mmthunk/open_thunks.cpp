// Wave and MIDI opens: each open gets an OpenRecord and MMSYSTEM reports to W16COMMONCALLBACKFUNCTION, which
// routes the notifications to the caller's window, task or 32-bit function.
#include "thunk.h"

namespace {

constexpr DWORD WaveFormatQuery = 0x1;
constexpr DWORD WaveAllowSync = 0x2;

enum class Direction { Output, Input };

DWORD W16Callback() { return FarAddress(reinterpret_cast<const void*>(W16COMMONCALLBACKFUNCTION)); }

OpenRecord* NewOpenRecord(WORD type, DWORD callback, DWORD instance, DWORD flags) {
  auto* record = static_cast<OpenRecord*>(AllocThunkRecord(sizeof(OpenRecord), type));
  if (record) *record = {callback, flags, instance, 0, 0, 0};
  return record;
}

// Arguments: handle out pointer, device id, format, callback, instance, open flags.
DWORD OpenWaveDevice(const DWORD* args, Direction direction) {
  auto open = direction == Direction::Output ? Mm().waveOutOpen : Mm().waveInOpen;
  DWORD callback = args[3], instance = args[4], flags = args[5];
  if (flags > 0x3FFFF || Low(flags) > 3) return MMSYSERR_INVALFLAG;
  SEGPTR format = MapFlatPointer(args[2]);
  if (!format) return MMSYSERR_INVALPARAM;
  if (flags & WaveFormatQuery) return ZeroExtend(open(0, Low(args[1]), format, callback, instance, flags));
  DWORD* handle32 = CallerObject<DWORD>(args[0]);
  if (!handle32) return MMSYSERR_INVALPARAM;
  OpenRecord* record = NewOpenRecord(WaveOpenRecord, callback, instance, flags);
  if (!record) return MMSYSERR_NOMEM;
  HANDLE16 handle16 = 0;
  UINT16 result = open(FarAddress(&handle16), Low(args[1]), format, W16Callback(), FarAddressOf(record),
                       CallbackFunction | (flags & WaveAllowSync));
  if (result)
    FreeThunkRecord(record, WaveOpenRecord);
  else
    *handle32 = ZeroExtend(handle16);
  return ZeroExtend(result);
}

// Arguments: handle out pointer, device id, callback, instance, open flags.
DWORD OpenMidiDevice(const DWORD* args, Direction direction) {
  auto open = direction == Direction::Output ? Mm().midiOutOpen : Mm().midiInOpen;
  DWORD callback = args[2], instance = args[3], flags = args[4];
  if ((flags >> 16) > 3 || Low(flags) != 0) return MMSYSERR_INVALFLAG;
  // 32-bit functions cannot receive MIDI notifications; windows and tasks can.
  if ((flags & CallbackTypeMask) == CallbackFunction) return MMSYSERR_NOTSUPPORTED;
  DWORD* handle32 = CallerObject<DWORD>(args[0]);
  if (!handle32) return MMSYSERR_INVALPARAM;
  OpenRecord* record = NewOpenRecord(MidiOpenRecord, callback, instance, flags);
  if (!record) return MMSYSERR_NOMEM;
  HANDLE16 handle16 = 0;
  UINT16 result = open(FarAddress(&handle16), Low(args[1]), W16Callback(), FarAddressOf(record), CallbackFunction);
  if (result)
    FreeThunkRecord(record, MidiOpenRecord);
  else
    *handle32 = ZeroExtend(handle16);
  return ZeroExtend(result);
}

}  // namespace

DWORD ThunkWaveOutOpen(const DWORD* args) { return OpenWaveDevice(args, Direction::Output); }
DWORD ThunkWaveInOpen(const DWORD* args) { return OpenWaveDevice(args, Direction::Input); }
DWORD ThunkMidiOutOpen(const DWORD* args) { return OpenMidiDevice(args, Direction::Output); }
DWORD ThunkMidiInOpen(const DWORD* args) { return OpenMidiDevice(args, Direction::Input); }
