// Wave and MIDI functions of the 16-bit side over winmm. The four device families differ only in their winmm
// calls and their structures, so each operation is written once over a family record.
#include <cstring>

#include "devices.h"

namespace mmsys16 {

// Declared ahead of the unnamed namespace; inside it, the same line would declare a separate
// function local to this file.
void MmTime32To16(const MMTIME& from, MmTime16& to);

namespace {

// These types replace each family's own handle and header types with HANDLE and void*, so that one
// table type can hold the calls of all four families.
typedef MMRESULT(WINAPI* HandleCall)(HANDLE);
typedef MMRESULT(WINAPI* HeaderCall)(HANDLE, void*, UINT);
typedef MMRESULT(WINAPI* ErrorTextCall)(MMRESULT, LPSTR, UINT);
typedef MMRESULT(WINAPI* IdCall)(HANDLE, UINT*);
typedef DWORD(WINAPI* MessageCall)(HANDLE, UINT, DWORD_PTR, DWORD_PTR);
typedef MMRESULT(WINAPI* PositionCall)(HANDLE, MMTIME*, UINT);

// What the shared operations need to know about one device family. The kind selects its records in
// the device and header lookups, and unprepared is the error Send returns for a header that has no
// 32-bit twin.
struct Family {
  DeviceKind kind;
  DWORD headerSize;  // of the 16-bit header
  MMRESULT unprepared;
  HeaderCall prepare, unprepare, send;
  HandleCall close;
  ErrorTextCall errorText;
  IdCall getId;
  MessageCall message;
};

// Converts through a plain function pointer type. The compiler no longer checks the arguments
// after this, so a function must be paired with the call type whose parameters match its own in
// order and size.
template <typename To, typename From>
To Cast(From function) { return reinterpret_cast<To>(reinterpret_cast<void (*)()>(function)); }

// The values are positional. Prepare, unprepare and send all have the type HeaderCall, so swapping
// two of them would still compile.
const Family WaveOut = {DeviceKind::WaveOut, sizeof(WaveHdr16), WAVERR_UNPREPARED,
                        Cast<HeaderCall>(waveOutPrepareHeader), Cast<HeaderCall>(waveOutUnprepareHeader),
                        Cast<HeaderCall>(waveOutWrite), Cast<HandleCall>(waveOutClose),
                        Cast<ErrorTextCall>(waveOutGetErrorTextA), Cast<IdCall>(waveOutGetID),
                        Cast<MessageCall>(waveOutMessage)};
// For the input families, send hands winmm an empty buffer to fill rather than data to play.
const Family WaveIn = {DeviceKind::WaveIn, sizeof(WaveHdr16), WAVERR_UNPREPARED,
                       Cast<HeaderCall>(waveInPrepareHeader), Cast<HeaderCall>(waveInUnprepareHeader),
                       Cast<HeaderCall>(waveInAddBuffer), Cast<HandleCall>(waveInClose),
                       Cast<ErrorTextCall>(waveInGetErrorTextA), Cast<IdCall>(waveInGetID),
                       Cast<MessageCall>(waveInMessage)};
// Send covers long messages only; short ones need no header and bypass this record.
const Family MidiOut = {DeviceKind::MidiOut, sizeof(MidiHdr16), MIDIERR_UNPREPARED,
                        Cast<HeaderCall>(midiOutPrepareHeader), Cast<HeaderCall>(midiOutUnprepareHeader),
                        Cast<HeaderCall>(midiOutLongMsg), Cast<HandleCall>(midiOutClose),
                        Cast<ErrorTextCall>(midiOutGetErrorTextA), Cast<IdCall>(midiOutGetID),
                        Cast<MessageCall>(midiOutMessage)};
const Family MidiIn = {DeviceKind::MidiIn, sizeof(MidiHdr16), MIDIERR_UNPREPARED,
                       Cast<HeaderCall>(midiInPrepareHeader), Cast<HeaderCall>(midiInUnprepareHeader),
                       Cast<HeaderCall>(midiInAddBuffer), Cast<HandleCall>(midiInClose),
                       Cast<ErrorTextCall>(midiInGetErrorTextA), Cast<IdCall>(midiInGetID),
                       Cast<MessageCall>(midiInMessage)};

// Tells the families apart by header size, which relies on the 16-bit wave and MIDI headers having
// different sizes.
bool IsWave(const Family& family) { return family.headerSize == sizeof(WaveHdr16); }

// The 16-bit header's fields as the Win32 twin needs them; the twin's flags keep what winmm set.
void HeaderFieldsTo32(const Family& family, const WaveHdr16& from, Header32& to) {
  // Writing through the wave member serves MIDI too, because WAVEHDR and MIDIHDR begin with the
  // same five fields, from lpData to dwFlags. Only the loop count lies beyond them, hence the
  // family test below.
  DWORD length = from.dwBufferLength;
  to.wave.lpData = static_cast<LPSTR>(Seg16RangeToLinear(from.lpData, length));
  // When the data address does not resolve, the length becomes 0 too, so winmm is not given a
  // length without memory behind it.
  to.wave.dwBufferLength = to.wave.lpData ? length : 0;
  to.wave.dwUser = from.dwUser;
  if (IsWave(family)) {
    to.wave.dwLoops = from.dwLoops;
    // Only the two loop flags come from the program. A twin holding WHDR_PREPARED and WHDR_ENDLOOP
    // (2 + 8) and a header asking for WHDR_BEGINLOOP (4) give 6: still prepared, with the loop
    // flags replaced.
    to.wave.dwFlags = (to.wave.dwFlags & ~(WHDR_BEGINLOOP | WHDR_ENDLOOP)) |
                      (from.dwFlags & (WHDR_BEGINLOOP | WHDR_ENDLOOP));
  }
}

// Copies back just the two fields that winmm changes; the program's data address, length and user
// value stay as it wrote them.
void HeaderFieldsTo16(const Header32& from, WaveHdr16& to) {
  to.dwBytesRecorded = from.wave.dwBytesRecorded;
  to.dwFlags = from.wave.dwFlags;
}

// The header calls pass the address of the wave member for both kinds, so this size has to be the
// one that fits the family.
DWORD HeaderSize32(const Family& family) { return IsWave(family) ? sizeof(WAVEHDR) : sizeof(MIDIHDR); }

// Creates the 32-bit twin that winmm works on in place of the program's header. The twin is filed
// under the header's segmented address, and Send and Unprepare find it again by that address, so
// the program must pass the same address each time. The reserved field receives the low 32 bits of
// the twin's address, but these functions do not look the twin up through it.
UINT16 Prepare(const Family& family, HANDLE16 handle, SEGPTR header, UINT16 size) {
  Device16* device = FindDevice(family.kind, handle);
  if (!device) return MMSYSERR_INVALHANDLE;
  auto* header16 = Resolve<WaveHdr16>(header, family.headerSize);
  if (!header16 || size != family.headerSize) return MMSYSERR_INVALPARAM;
  Header32* twin = AddHeader(family.kind, header);
  HeaderFieldsTo32(family, *header16, *twin);
  MMRESULT result = family.prepare(device->device32, &twin->wave, HeaderSize32(family));
  if (result) {
    // Without this, a later Send would find the twin and treat the header as prepared.
    RemoveHeader(twin);
    return Result16(result);
  }
  HeaderFieldsTo16(*twin, *header16);
  // The reserved field sits last in both 16-bit headers.
  DWORD* reserved = reinterpret_cast<DWORD*>(reinterpret_cast<char*>(header16) + family.headerSize - 4);
  *reserved = DWORD(reinterpret_cast<uintptr_t>(twin));
  return 0;
}

// Undoes Prepare: winmm lets go of the twin first, then the results go back to the program's
// header and the twin is removed.
UINT16 Unprepare(const Family& family, HANDLE16 handle, SEGPTR header, UINT16 size) {
  Device16* device = FindDevice(family.kind, handle);
  if (!device) return MMSYSERR_INVALHANDLE;
  Header32* twin = FindHeader(family.kind, header);
  // A header with no twin is already unprepared, which counts as success; a wrong size is reported
  // whether or not there is a twin.
  if (!twin || size != family.headerSize) return size != family.headerSize ? MMSYSERR_INVALPARAM : 0;
  MMRESULT result = family.unprepare(device->device32, &twin->wave, HeaderSize32(family));
  // When winmm refuses, for example because the buffer is still playing, the twin must stay, since
  // winmm is still using it.
  if (result) return Result16(result);
  auto* header16 = Resolve<WaveHdr16>(header, family.headerSize);
  HeaderFieldsTo16(*twin, *header16);
  DWORD* reserved = reinterpret_cast<DWORD*>(reinterpret_cast<char*>(header16) + family.headerSize - 4);
  *reserved = 0;
  // Last, because the twin's fields are read above.
  RemoveHeader(twin);
  return 0;
}

// Plays, records into or transmits a prepared buffer, depending on the family. The checks run in
// the order device, twin, size, so an unprepared header with a wrong size reports the unprepared
// error.
UINT16 Send(const Family& family, HANDLE16 handle, SEGPTR header, UINT16 size) {
  Device16* device = FindDevice(family.kind, handle);
  if (!device) return MMSYSERR_INVALHANDLE;
  Header32* twin = FindHeader(family.kind, header);
  // The families differ here: wave reports WAVERR_UNPREPARED, MIDI reports MIDIERR_UNPREPARED.
  if (!twin) return Result16(family.unprepared);
  if (size != family.headerSize) return MMSYSERR_INVALPARAM;
  auto* header16 = Resolve<WaveHdr16>(header, family.headerSize);
  // Read again on every send, so a length, loop count or data address the program has changed
  // since Prepare takes effect.
  HeaderFieldsTo32(family, *header16, *twin);
  // A reused buffer still carries the done flag of its last round, which would make it look
  // finished while it is queued again.
  twin->wave.dwFlags &= ~WHDR_DONE;
  MMRESULT result = family.send(device->device32, &twin->wave, HeaderSize32(family));
  // Runs on failure as well, so the program's flags follow the twin's either way.
  HeaderFieldsTo16(*twin, *header16);
  return Result16(result);
}

// The record is removed only after winmm has closed the device: its address is the instance value
// of the callback, and the close message still arrives through it. If winmm refuses, for example
// with buffers still queued, the record and the 16-bit handle stay valid for another try.
UINT16 Close(const Family& family, HANDLE16 handle) {
  Device16* device = FindDevice(family.kind, handle);
  if (!device) return MMSYSERR_INVALHANDLE;
  MMRESULT result = family.close(device->device32);
  if (!result) RemoveDevice(device);
  return Result16(result);
}

UINT16 ErrorText(const Family& family, UINT16 error, SEGPTR text, UINT16 size) {
  // The same size is used for the address range and for winmm's limit, so the text cannot run past
  // the range that was resolved.
  char* buffer = static_cast<char*>(Seg16RangeToLinear(text, size));
  if (!buffer) return MMSYSERR_INVALPARAM;
  return Result16(family.errorText(error, buffer, size));
}

UINT16 GetId(const Family& family, HANDLE16 handle, SEGPTR id) {
  Device16* device = FindDevice(family.kind, handle);
  if (!device) return MMSYSERR_INVALHANDLE;
  UINT16* id16 = Resolve<UINT16>(id);
  if (!id16) return MMSYSERR_INVALPARAM;
  // winmm writes a 32-bit number while the program supplied room for 16 bits, so the value passes
  // through a local. On failure the program's word is left alone.
  UINT value = 0;
  MMRESULT result = family.getId(device->device32, &value);
  if (!result) *id16 = UINT16(value);
  return Result16(result);
}

// Takes a device number as well as an open handle. The driver's answer is returned as a full DWORD
// without passing through Result16, and p1 and p2 go through unconverted.
DWORD Message(const Family& family, HANDLE16 handle, UINT16 message, DWORD p1, DWORD p2) {
  return family.message(Device32OrId(family.kind, handle), message, p1, p2);
}

// Gives null for an unknown handle. The simple calls below pass that straight to winmm, which
// answers with its own invalid handle error.
HANDLE Handle32(const Family& family, HANDLE16 handle) {
  Device16* device = FindDevice(family.kind, handle);
  return device ? device->device32 : nullptr;
}

// An open: a device record that winmm's callback reaches, and the 16-bit handle written back.
template <typename Open32>
UINT16 OpenDevice(const Family& family, SEGPTR handle, DWORD callback, DWORD instance, DWORD flags,
                  Open32 open32) {
  auto* handle16 = Resolve<HANDLE16>(handle);
  if (!handle16) return MMSYSERR_INVALPARAM;
  // The record has to exist before the open, because its address is handed to winmm and the open
  // message can arrive while the open call is still running.
  Device16* device = AddDevice(family.kind, callback, instance, flags);
  if (!device) return MMSYSERR_NOMEM;
  // The program's own callback and instance stay in the record, and winmm gets DeviceCallback32
  // with the record instead. With CALLBACK_NULL the type bits are 0 and winmm gets no callback at
  // all; with CALLBACK_WINDOW (0x10000) they are not, so even window notifications take the route
  // through DeviceCallback32.
  bool withCallback = flags & CALLBACK_TYPEMASK;
  HANDLE opened = nullptr;
  MMRESULT result = open32(&opened, withCallback ? DWORD_PTR(DeviceCallback32) : 0,
                           withCallback ? DWORD_PTR(device) : 0, OpenFlags32(flags));
  // A failed open leaves no record behind, and the program's handle variable is not written.
  if (result) {
    RemoveDevice(device);
    return Result16(result);
  }
  // Until this line the record has no winmm handle, so the 16-bit handle is given out only after
  // it.
  device->device32 = opened;
  *handle16 = device->handle;
  return 0;
}

// A wave open: a format query needs no device record.
template <typename Handle>
UINT16 OpenWave(const Family& family, MMRESULT(WINAPI* open32)(Handle*, UINT, const WAVEFORMATEX*, DWORD_PTR, DWORD_PTR, DWORD),
                SEGPTR handle, UINT16 id, SEGPTR format, DWORD callback, DWORD instance, DWORD flags) {
  // The format is passed on where it lies in the program's memory, without a converted copy.
  const WAVEFORMATEX* format32 = static_cast<const WAVEFORMATEX*>(Seg16ToLinear(format));
  if (!format32) return MMSYSERR_INVALPARAM;
  // The 16-bit mapper number is 0xFFFF. Widened as it stands it would be device 65535, whereas
  // winmm's WAVE_MAPPER has all 32 bits set.
  UINT device = id == 0xFFFF ? WAVE_MAPPER : id;
  // A query opens nothing, so the handle address is not even resolved and may be null. The
  // callback and the other flags are dropped.
  if (flags & WAVE_FORMAT_QUERY) return Result16(open32(nullptr, device, format32, 0, 0, WAVE_FORMAT_QUERY));
  // The lambda adapts the typed open call to the HANDLE form OpenDevice uses. Capturing by
  // reference is enough, because OpenDevice calls it before returning.
  return OpenDevice(family, handle, callback, instance, flags, [&](HANDLE* opened, DWORD_PTR cb, DWORD_PTR inst, DWORD f) {
    return open32(reinterpret_cast<Handle*>(opened), device, format32, cb, inst, f);
  });
}

// Handle is named by the caller and Call is deduced. The output address is checked before winmm
// sees the handle, so when both are bad the result is MMSYSERR_INVALPARAM. winmm writes the value
// directly into the program's memory.
template <typename Handle, typename Call>
UINT16 ReadDword(HANDLE value, SEGPTR out, Call call) {
  DWORD* target = Resolve<DWORD>(out);
  if (!target) return MMSYSERR_INVALPARAM;
  return Result16(call(static_cast<Handle>(value), target));
}

// Here an unknown handle is reported before the output address is looked at. A size larger than
// MmTime16 is accepted, a smaller one is not.
UINT16 Position(const Family& family, HANDLE16 handle, SEGPTR time, UINT16 size, PositionCall call) {
  HANDLE device = Handle32(family, handle);
  if (!device) return MMSYSERR_INVALHANDLE;
  MmTime16* time16 = Resolve<MmTime16>(time);
  if (!time16 || size < sizeof(MmTime16)) return MMSYSERR_INVALPARAM;
  MMTIME time32 = {};
  // The program asks for a time format through wType, so it has to be copied in before the call.
  // winmm may answer in another format, and so the whole structure is converted afterwards rather
  // than a single field.
  time32.wType = time16->wType;
  MMRESULT result = call(device, &time32, sizeof time32);
  if (!result) MmTime32To16(time32, *time16);
  return Result16(result);
}

}  // namespace

// Wave output.
UINT16 WINAPI waveOutGetNumDevs16() { return UINT16(waveOutGetNumDevs()); }

// The capability calls share one pattern: winmm fills its own structure, the fields are copied
// into a zeroed 16-bit one, and DeliverStructure hands that over with the size the program gave.
// If winmm fails, nothing is delivered.
UINT16 WINAPI waveOutGetDevCaps16(UINT16 id, SEGPTR caps, UINT16 size) {
  WAVEOUTCAPSA caps32 = {};
  MMRESULT result = waveOutGetDevCapsA(id, &caps32, sizeof caps32);
  if (result) return Result16(result);
  WaveOutCaps16 caps16 = {};
  // Used for all four families; the assignments after it cover what is particular to this one.
  CopyCapsHead(caps16, caps32);
  caps16.dwFormats = caps32.dwFormats;
  caps16.wChannels = caps32.wChannels;
  caps16.dwSupport = caps32.dwSupport;
  return DeliverStructure(caps16, caps, size);
}

UINT16 WINAPI waveOutGetErrorText16(UINT16 error, SEGPTR text, UINT16 size) {
  return ErrorText(WaveOut, error, text, size);
}

UINT16 WINAPI waveOutOpen16(SEGPTR handle, UINT16 id, SEGPTR format, DWORD callback, DWORD instance, DWORD flags) {
  // The handle type of the template is deduced from waveOutOpen, so the family record and the open
  // function have to be chosen to match.
  return OpenWave(WaveOut, waveOutOpen, handle, id, format, callback, instance, flags);
}

UINT16 WINAPI waveOutClose16(HANDLE16 device) { return Close(WaveOut, device); }
UINT16 WINAPI waveOutPrepareHeader16(HANDLE16 device, SEGPTR header, UINT16 size) {
  return Prepare(WaveOut, device, header, size);
}
UINT16 WINAPI waveOutUnprepareHeader16(HANDLE16 device, SEGPTR header, UINT16 size) {
  return Unprepare(WaveOut, device, header, size);
}
UINT16 WINAPI waveOutWrite16(HANDLE16 device, SEGPTR header, UINT16 size) { return Send(WaveOut, device, header, size); }

// There is no handle check here: an unknown device becomes a null handle, and winmm's error is
// what the program sees.
UINT16 WINAPI waveOutPause16(HANDLE16 device) {
  return Result16(waveOutPause(static_cast<HWAVEOUT>(Handle32(WaveOut, device))));
}
UINT16 WINAPI waveOutRestart16(HANDLE16 device) {
  return Result16(waveOutRestart(static_cast<HWAVEOUT>(Handle32(WaveOut, device))));
}
UINT16 WINAPI waveOutReset16(HANDLE16 device) {
  return Result16(waveOutReset(static_cast<HWAVEOUT>(Handle32(WaveOut, device))));
}
UINT16 WINAPI waveOutBreakLoop16(HANDLE16 device) {
  return Result16(waveOutBreakLoop(static_cast<HWAVEOUT>(Handle32(WaveOut, device))));
}
// The cast replaces HWAVEOUT with HANDLE so that wave input can share Position.
UINT16 WINAPI waveOutGetPosition16(HANDLE16 device, SEGPTR time, UINT16 size) {
  return Position(WaveOut, device, time, size, Cast<PositionCall>(waveOutGetPosition));
}
UINT16 WINAPI waveOutGetPitch16(HANDLE16 device, SEGPTR pitch) {
  return ReadDword<HWAVEOUT>(Handle32(WaveOut, device), pitch, waveOutGetPitch);
}
UINT16 WINAPI waveOutSetPitch16(HANDLE16 device, DWORD pitch) {
  return Result16(waveOutSetPitch(static_cast<HWAVEOUT>(Handle32(WaveOut, device)), pitch));
}
// Volume can be read by device number without opening the device, so the lookup is Device32OrId
// rather than Handle32.
UINT16 WINAPI waveOutGetVolume16(HANDLE16 device, SEGPTR volume) {
  return ReadDword<HWAVEOUT>(Device32OrId(DeviceKind::WaveOut, device), volume, waveOutGetVolume);
}
UINT16 WINAPI waveOutSetVolume16(HANDLE16 device, DWORD volume) {
  return Result16(waveOutSetVolume(static_cast<HWAVEOUT>(Device32OrId(DeviceKind::WaveOut, device)), volume));
}
// The rate goes straight into the program's DWORD, as with the pitch.
UINT16 WINAPI waveOutGetPlaybackRate16(HANDLE16 device, SEGPTR rate) {
  return ReadDword<HWAVEOUT>(Handle32(WaveOut, device), rate, waveOutGetPlaybackRate);
}
UINT16 WINAPI waveOutSetPlaybackRate16(HANDLE16 device, DWORD rate) {
  return Result16(waveOutSetPlaybackRate(static_cast<HWAVEOUT>(Handle32(WaveOut, device)), rate));
}
UINT16 WINAPI waveOutGetID16(HANDLE16 device, SEGPTR id) { return GetId(WaveOut, device, id); }
DWORD WINAPI waveOutMessage16(HANDLE16 device, UINT16 message, DWORD p1, DWORD p2) {
  return Message(WaveOut, device, message, p1, p2);
}

// Wave input.
UINT16 WINAPI waveInGetNumDevs16() { return UINT16(waveInGetNumDevs()); }

UINT16 WINAPI waveInGetDevCaps16(UINT16 id, SEGPTR caps, UINT16 size) {
  WAVEINCAPSA caps32 = {};
  MMRESULT result = waveInGetDevCapsA(id, &caps32, sizeof caps32);
  if (result) return Result16(result);
  WaveInCaps16 caps16 = {};
  // Input devices have no dwSupport field, so the formats and channels are all that is left to
  // copy.
  CopyCapsHead(caps16, caps32);
  caps16.dwFormats = caps32.dwFormats;
  caps16.wChannels = caps32.wChannels;
  return DeliverStructure(caps16, caps, size);
}

UINT16 WINAPI waveInGetErrorText16(UINT16 error, SEGPTR text, UINT16 size) { return ErrorText(WaveIn, error, text, size); }

UINT16 WINAPI waveInOpen16(SEGPTR handle, UINT16 id, SEGPTR format, DWORD callback, DWORD instance, DWORD flags) {
  return OpenWave(WaveIn, waveInOpen, handle, id, format, callback, instance, flags);
}

UINT16 WINAPI waveInClose16(HANDLE16 device) { return Close(WaveIn, device); }
UINT16 WINAPI waveInPrepareHeader16(HANDLE16 device, SEGPTR header, UINT16 size) {
  return Prepare(WaveIn, device, header, size);
}
UINT16 WINAPI waveInUnprepareHeader16(HANDLE16 device, SEGPTR header, UINT16 size) {
  return Unprepare(WaveIn, device, header, size);
}
// The buffer must have gone through waveInPrepareHeader16 first, otherwise Send answers
// WAVERR_UNPREPARED.
UINT16 WINAPI waveInAddBuffer16(HANDLE16 device, SEGPTR header, UINT16 size) { return Send(WaveIn, device, header, size); }
UINT16 WINAPI waveInStart16(HANDLE16 device) { return Result16(waveInStart(static_cast<HWAVEIN>(Handle32(WaveIn, device)))); }
UINT16 WINAPI waveInStop16(HANDLE16 device) { return Result16(waveInStop(static_cast<HWAVEIN>(Handle32(WaveIn, device)))); }
UINT16 WINAPI waveInReset16(HANDLE16 device) { return Result16(waveInReset(static_cast<HWAVEIN>(Handle32(WaveIn, device)))); }
// Position resolves the handle itself, so it is given the 16-bit one.
UINT16 WINAPI waveInGetPosition16(HANDLE16 device, SEGPTR time, UINT16 size) {
  return Position(WaveIn, device, time, size, Cast<PositionCall>(waveInGetPosition));
}
UINT16 WINAPI waveInGetID16(HANDLE16 device, SEGPTR id) { return GetId(WaveIn, device, id); }
DWORD WINAPI waveInMessage16(HANDLE16 device, UINT16 message, DWORD p1, DWORD p2) {
  return Message(WaveIn, device, message, p1, p2);
}

// MIDI output.
UINT16 WINAPI midiOutGetNumDevs16() { return UINT16(midiOutGetNumDevs()); }

UINT16 WINAPI midiOutGetDevCaps16(UINT16 id, SEGPTR caps, UINT16 size) {
  MIDIOUTCAPSA caps32 = {};
  // The mapper has capabilities of its own, so 0xFFFF is widened to MIDI_MAPPER here just as it is
  // when opening.
  MMRESULT result = midiOutGetDevCapsA(id == 0xFFFF ? MIDI_MAPPER : id, &caps32, sizeof caps32);
  if (result) return Result16(result);
  MidiOutCaps16 caps16 = {};
  CopyCapsHead(caps16, caps32);
  caps16.wTechnology = caps32.wTechnology;
  caps16.wVoices = caps32.wVoices;
  caps16.wNotes = caps32.wNotes;
  caps16.wChannelMask = caps32.wChannelMask;
  caps16.dwSupport = caps32.dwSupport;
  return DeliverStructure(caps16, caps, size);
}

UINT16 WINAPI midiOutGetErrorText16(UINT16 error, SEGPTR text, UINT16 size) {
  return ErrorText(MidiOut, error, text, size);
}

// MIDI has neither a format nor a query, so this goes directly to OpenDevice with the number
// already translated.
UINT16 WINAPI midiOutOpen16(SEGPTR handle, UINT16 id, DWORD callback, DWORD instance, DWORD flags) {
  UINT device = id == 0xFFFF ? MIDI_MAPPER : id;
  return OpenDevice(MidiOut, handle, callback, instance, flags, [&](HANDLE* opened, DWORD_PTR cb, DWORD_PTR inst, DWORD f) {
    return midiOutOpen(reinterpret_cast<HMIDIOUT*>(opened), device, cb, inst, f);
  });
}

UINT16 WINAPI midiOutClose16(HANDLE16 device) { return Close(MidiOut, device); }
UINT16 WINAPI midiOutPrepareHeader16(HANDLE16 device, SEGPTR header, UINT16 size) {
  return Prepare(MidiOut, device, header, size);
}
UINT16 WINAPI midiOutUnprepareHeader16(HANDLE16 device, SEGPTR header, UINT16 size) {
  return Unprepare(MidiOut, device, header, size);
}
// The whole message fits in the DWORD, status byte lowest: 0x007F3C90 is note on (0x90), key 60
// (0x3C), velocity 127 (0x7F). No header or prepare step is involved.
UINT16 WINAPI midiOutShortMsg16(HANDLE16 device, DWORD message) {
  return Result16(midiOutShortMsg(static_cast<HMIDIOUT>(Handle32(MidiOut, device)), message));
}
UINT16 WINAPI midiOutLongMsg16(HANDLE16 device, SEGPTR header, UINT16 size) { return Send(MidiOut, device, header, size); }
UINT16 WINAPI midiOutReset16(HANDLE16 device) {
  return Result16(midiOutReset(static_cast<HMIDIOUT>(Handle32(MidiOut, device))));
}
UINT16 WINAPI midiOutGetVolume16(HANDLE16 device, SEGPTR volume) {
  return ReadDword<HMIDIOUT>(Device32OrId(DeviceKind::MidiOut, device), volume, midiOutGetVolume);
}
// Like the reading call, accepts a device number in place of an open handle.
UINT16 WINAPI midiOutSetVolume16(HANDLE16 device, DWORD volume) {
  return Result16(midiOutSetVolume(static_cast<HMIDIOUT>(Device32OrId(DeviceKind::MidiOut, device)), volume));
}

// Patch and key arrays have one layout on both sides: 128 words of patches, 128 words of keys.
UINT16 WINAPI midiOutCachePatches16(HANDLE16 device, UINT16 bank, SEGPTR patches, UINT16 flags) {
  // The full 256 bytes (128 words of 2) are resolved at once, because winmm works on the whole
  // array. It does so in the program's memory, so a query's answer needs no copying back.
  auto* array = static_cast<WORD*>(Seg16RangeToLinear(patches, 128 * sizeof(WORD)));
  if (!array) return MMSYSERR_INVALPARAM;
  return Result16(midiOutCachePatches(static_cast<HMIDIOUT>(Handle32(MidiOut, device)), bank, array, flags));
}
UINT16 WINAPI midiOutCacheDrumPatches16(HANDLE16 device, UINT16 patch, SEGPTR keys, UINT16 flags) {
  // The index is the key here, not the patch, but the array has the same 256 bytes.
  auto* array = static_cast<WORD*>(Seg16RangeToLinear(keys, 128 * sizeof(WORD)));
  if (!array) return MMSYSERR_INVALPARAM;
  return Result16(midiOutCacheDrumPatches(static_cast<HMIDIOUT>(Handle32(MidiOut, device)), patch, array, flags));
}
UINT16 WINAPI midiOutGetID16(HANDLE16 device, SEGPTR id) { return GetId(MidiOut, device, id); }
DWORD WINAPI midiOutMessage16(HANDLE16 device, UINT16 message, DWORD p1, DWORD p2) {
  return Message(MidiOut, device, message, p1, p2);
}

// MIDI input.
UINT16 WINAPI midiInGetNumDevs16() { return UINT16(midiInGetNumDevs()); }

UINT16 WINAPI midiInGetDevCaps16(UINT16 id, SEGPTR caps, UINT16 size) {
  MIDIINCAPSA caps32 = {};
  MMRESULT result = midiInGetDevCapsA(id, &caps32, sizeof caps32);
  if (result) return Result16(result);
  MidiInCaps16 caps16 = {};
  // The shared fields are all there is to copy for MIDI input.
  CopyCapsHead(caps16, caps32);
  return DeliverStructure(caps16, caps, size);
}

UINT16 WINAPI midiInGetErrorText16(UINT16 error, SEGPTR text, UINT16 size) { return ErrorText(MidiIn, error, text, size); }

UINT16 WINAPI midiInOpen16(SEGPTR handle, UINT16 id, DWORD callback, DWORD instance, DWORD flags) {
  // The id goes to winmm as a plain number, without the 0xFFFF translation that midiOutOpen16
  // makes.
  return OpenDevice(MidiIn, handle, callback, instance, flags, [&](HANDLE* opened, DWORD_PTR cb, DWORD_PTR inst, DWORD f) {
    return midiInOpen(reinterpret_cast<HMIDIIN*>(opened), id, cb, inst, f);
  });
}

UINT16 WINAPI midiInClose16(HANDLE16 device) { return Close(MidiIn, device); }
UINT16 WINAPI midiInPrepareHeader16(HANDLE16 device, SEGPTR header, UINT16 size) {
  return Prepare(MidiIn, device, header, size);
}
UINT16 WINAPI midiInUnprepareHeader16(HANDLE16 device, SEGPTR header, UINT16 size) {
  return Unprepare(MidiIn, device, header, size);
}
// Queues a buffer for incoming long messages; without a prepared twin the answer is
// MIDIERR_UNPREPARED.
UINT16 WINAPI midiInAddBuffer16(HANDLE16 device, SEGPTR header, UINT16 size) { return Send(MidiIn, device, header, size); }
UINT16 WINAPI midiInStart16(HANDLE16 device) { return Result16(midiInStart(static_cast<HMIDIIN>(Handle32(MidiIn, device)))); }
UINT16 WINAPI midiInStop16(HANDLE16 device) { return Result16(midiInStop(static_cast<HMIDIIN>(Handle32(MidiIn, device)))); }
UINT16 WINAPI midiInReset16(HANDLE16 device) { return Result16(midiInReset(static_cast<HMIDIIN>(Handle32(MidiIn, device)))); }
UINT16 WINAPI midiInGetID16(HANDLE16 device, SEGPTR id) { return GetId(MidiIn, device, id); }
// Returns the driver's full 32-bit answer, like the other message calls.
DWORD WINAPI midiInMessage16(HANDLE16 device, UINT16 message, DWORD p1, DWORD p2) {
  return Message(MidiIn, device, message, p1, p2);
}

}  // namespace mmsys16
