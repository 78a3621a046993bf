// Wave and MIDI headers: the device keeps a header after the call returns, so each prepared 32-bit header
// gets a 16-bit twin in a HeaderShadow, found again through the caller's lpNext and reserved fields.
#include <cstring>

#include "thunk.h"

namespace {

typedef UINT16(WINAPI* HeaderCall)(HANDLE16, SEGPTR, UINT16);

constexpr DWORD Prepared = 0x2, BeginLoop = 0x4, EndLoop = 0x8;

// What differs between the wave and the MIDI form of a header.
struct HeaderKind {
  DWORD size;  // 32 or 28, the same on both sides
  WORD recordType;
  DWORD unprepared;
  bool wave;
};

const HeaderKind Wave = {sizeof(WaveHdr16), WaveShadowRecord, WAVERR_UNPREPARED, true};
const HeaderKind Midi = {sizeof(MidiHdr16), MidiShadowRecord, MIDIERR_UNPREPARED, false};

// The caller's header as 32-bit fields; lpNext and reserved are the last two in both forms.
struct CallerHeader {
  DWORD* fields;
  DWORD& lpNext(const HeaderKind& kind) const { return fields[kind.size / 4 - 2]; }
  DWORD& reserved(const HeaderKind& kind) const { return fields[kind.size / 4 - 1]; }
};

DWORD* HeaderFields(HeaderShadow& shadow) { return reinterpret_cast<DWORD*>(&shadow.header); }

// WaveHeaderTo16, MidiHeaderTo16: lpData mapped (0 stays 0), the fields behind it copied as they are.
void HeaderTo16(const HeaderKind& kind, const DWORD* caller, HeaderShadow& shadow) {
  DWORD* header16 = HeaderFields(shadow);
  header16[0] = MapFlatPointer(caller[0]);
  memcpy(header16 + 1, caller + 1, kind.size - 4);
}

// WaveHeaderTo32, MidiHeaderTo32: length, bytes recorded, user value, flags and (wave) loops go back.
void HeaderTo32(const HeaderKind& kind, HeaderShadow& shadow, DWORD* caller) {
  const DWORD* header16 = HeaderFields(shadow);
  memcpy(caller + 1, header16 + 1, (kind.wave ? 5 : 4) * sizeof(DWORD));
}

// FindWaveShadow, FindMidiShadow.
HeaderShadow* FindShadow(const HeaderKind& kind, DWORD caller, DWORD size, CallerHeader* header) {
  if (size != kind.size) return nullptr;
  header->fields = CallerObject<DWORD>(caller, kind.size);
  if (!header->fields) return nullptr;
  DWORD lpNext = header->lpNext(kind), reserved = header->reserved(kind);
  if (WORD(lpNext >> 16) != Library.dataSegment || WORD(reserved >> 16) != Library.dataSegment) return nullptr;
  WORD shadowNear = WORD(Low(reserved) - offsetof(HeaderShadow, header));
  auto* shadow = static_cast<HeaderShadow*>(FindThunkRecord(shadowNear, 1u << kind.recordType));
  if (!shadow || shadow->shadowTag != ShadowTag || shadow->recordTag != RecordTag) return nullptr;
  return shadow;
}

// PrepareWaveHeader, PrepareMidiHeader. Arguments: handle, header, header size.
DWORD PrepareHeader(const HeaderKind& kind, const DWORD* args, HeaderCall prepare) {
  if (args[2] != kind.size) return MMSYSERR_INVALPARAM;
  CallerHeader caller = {CallerObject<DWORD>(args[1], kind.size)};
  // A header that cannot be reached is not written through.
  if (!caller.fields) return MMSYSERR_INVALPARAM;
  if (caller.fields[4] & Prepared) return 0;
  auto* shadow = static_cast<HeaderShadow*>(AllocThunkRecord(sizeof(HeaderShadow), kind.recordType));
  if (!shadow) return MMSYSERR_NOMEM;
  shadow->shadowTag = ShadowTag;
  shadow->recordTag = RecordTag;
  shadow->caller = args[1];
  shadow->caller16 = MapFlatPointer(args[1]);
  HeaderTo16(kind, caller.fields, *shadow);
  SEGPTR header16 = FarAddressOf(&shadow->header);
  UINT16 result = prepare(Low(args[0]), header16, WORD(kind.size));
  if (result) {
    FreeThunkRecord(shadow, kind.recordType);
    return ZeroExtend(result);
  }
  HeaderTo32(kind, *shadow, caller.fields);
  caller.lpNext(kind) = header16;
  caller.reserved(kind) = header16;
  return 0;
}

// UnprepareWaveHeader, UnprepareMidiHeader.
DWORD UnprepareHeader(const HeaderKind& kind, const DWORD* args, HeaderCall unprepare) {
  CallerHeader caller;
  HeaderShadow* shadow = FindShadow(kind, args[1], args[2], &caller);
  if (!shadow || !(HeaderFields(*shadow)[4] & Prepared)) return 0;
  UINT16 result = unprepare(Low(args[0]), FarAddressOf(&shadow->header), WORD(kind.size));
  if (result) return ZeroExtend(result);
  HeaderTo32(kind, *shadow, caller.fields);
  caller.lpNext(kind) = 0;
  caller.reserved(kind) = 0;
  FreeThunkRecord(shadow, kind.recordType);
  return 0;
}

// SendWaveHeader, SendMidiHeader.
DWORD SendHeader(const HeaderKind& kind, const DWORD* args, HeaderCall send, bool waveOutput) {
  CallerHeader caller;
  HeaderShadow* shadow = FindShadow(kind, args[1], args[2], &caller);
  if (!shadow) return kind.unprepared;
  if (waveOutput) {
    shadow->header.wave.dwLoops = caller.fields[5];
    shadow->header.wave.dwFlags =
        (shadow->header.wave.dwFlags & ~(BeginLoop | EndLoop)) | (caller.fields[4] & (BeginLoop | EndLoop));
  }
  UINT16 result = send(Low(args[0]), FarAddressOf(&shadow->header), WORD(kind.size));
  if (!result) HeaderTo32(kind, *shadow, caller.fields);
  return ZeroExtend(result);
}

}  // namespace

DWORD ThunkWaveOutPrepareHeader(const DWORD* args) { return PrepareHeader(Wave, args, Mm().waveOutPrepareHeader); }
DWORD ThunkWaveInPrepareHeader(const DWORD* args) { return PrepareHeader(Wave, args, Mm().waveInPrepareHeader); }
DWORD ThunkMidiOutPrepareHeader(const DWORD* args) { return PrepareHeader(Midi, args, Mm().midiOutPrepareHeader); }
DWORD ThunkMidiInPrepareHeader(const DWORD* args) { return PrepareHeader(Midi, args, Mm().midiInPrepareHeader); }

DWORD ThunkWaveOutUnprepareHeader(const DWORD* args) {
  return UnprepareHeader(Wave, args, Mm().waveOutUnprepareHeader);
}
DWORD ThunkWaveInUnprepareHeader(const DWORD* args) { return UnprepareHeader(Wave, args, Mm().waveInUnprepareHeader); }
DWORD ThunkMidiOutUnprepareHeader(const DWORD* args) {
  return UnprepareHeader(Midi, args, Mm().midiOutUnprepareHeader);
}
DWORD ThunkMidiInUnprepareHeader(const DWORD* args) { return UnprepareHeader(Midi, args, Mm().midiInUnprepareHeader); }

DWORD ThunkWaveOutWrite(const DWORD* args) { return SendHeader(Wave, args, Mm().waveOutWrite, true); }
DWORD ThunkWaveInAddBuffer(const DWORD* args) { return SendHeader(Wave, args, Mm().waveInAddBuffer, false); }
DWORD ThunkMidiOutLongMsg(const DWORD* args) { return SendHeader(Midi, args, Mm().midiOutLongMsg, false); }
DWORD ThunkMidiInAddBuffer(const DWORD* args) { return SendHeader(Midi, args, Mm().midiInAddBuffer, false); }
