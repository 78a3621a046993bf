// The MCI handlers besides mciSendCommand: strings, errors, device ids and yield procedures.
#include "thunk.h"

// Handlers here turn the caller's flat pointers into 16:16 ones, call the 16-bit MCI routine and
// widen its result; device ids also get their type through TagDeviceType. A 32-bit yield procedure
// cannot go to MMSYSTEM directly, so a YieldRecord keeps it. MMSYSTEM gets W16MCIYIELDPROC with
// the record's near address as datum, and that routine finds the record again and calls the
// procedure.
DWORD TagDeviceType(UINT16 device, DWORD* type);

namespace {

constexpr DWORD AllDevices32 = 0x00C8FFFF;

// A 16-bit device id as the caller receives it: the device type in the high word.
DWORD DeviceId32(UINT16 device) {
  if (device == 0) return 0;
  if (device == 0xFFFF) return AllDevices32;
  DWORD type;
  // A nonzero return makes the id 0; otherwise type 5 and device 3 give 0x00050003.
  return TagDeviceType(device, &type) ? 0 : (type << 16 | device);
}

SEGPTR W16YieldProc() { return FarAddress(reinterpret_cast<const void*>(W16MCIYIELDPROC)); }

// The yield record that medthunk installed for the device, or null.
YieldRecord* InstalledYieldRecord(UINT16 device) {
  DWORD data = 0;
  SEGPTR procedure = Mm().mciGetYieldProc(device, FarAddress(&data));
  // Another 16-bit procedure may be installed, and its datum would not be the near address of a
  // record.
  if (procedure != W16YieldProc()) return nullptr;
  return static_cast<YieldRecord*>(FindThunkRecord(Low(data), 1u << YieldRecordType));
}

}  // namespace

DWORD ThunkMciSendString(const DWORD* args) {
  SEGPTR command = MapFlatString(args[0]);
  if (!command) return MMSYSERR_INVALPARAM;
  UINT16 length = Low(args[2]);
  SEGPTR buffer = length ? MapFlatPointer(args[1]) : 0;
  // An output buffer that cannot be reached does not stop the command: it runs with no buffer and
  // length 0.
  if (!Seg16RangeToLinear(buffer, length)) buffer = 0, length = 0;
  return Mm().mciSendString(command, buffer, length, Low(args[3]));
}

DWORD ThunkMciExecute(const DWORD* args) {
  SEGPTR command = MapFlatString(args[0]);
  return command ? SignExtend(Mm().mciExecute(command)) : 0;
}

DWORD ThunkMciGetErrorString(const DWORD* args) {
  UINT16 length = Low(args[2]);
  SEGPTR buffer = MapFlatPointer(args[1]);
  if (!Seg16RangeToLinear(buffer, length)) return 0;
  return SignExtend(Mm().mciGetErrorString(args[0], buffer, length));
}

DWORD ThunkMciGetDeviceID(const DWORD* args) {
  SEGPTR name = MapFlatString(args[0]);
  return name ? DeviceId32(Mm().mciGetDeviceID(name)) : 0;
}

DWORD ThunkMciGetCreatorTask(const DWORD* args) { return ZeroExtend(Mm().mciGetCreatorTask(Low(args[0]))); }

DWORD ThunkMciGetDeviceIDFromElementID(const DWORD* args) {
  SEGPTR type = MapFlatString(args[1]);
  return type ? DeviceId32(Mm().mciGetDeviceIDFromElementID(args[0], type)) : 0;
}

DWORD ThunkMciGetYieldProc(const DWORD* args) {
  YieldRecord* record = InstalledYieldRecord(Low(args[0]));
  if (!record) return 0;
  if (DWORD* data = CallerObject<DWORD>(args[1])) *data = record->data;
  return record->procedure;
}

DWORD ThunkMciSetYieldProc(const DWORD* args) {
  UINT16 device = Low(args[0]);
  FreeThunkRecord(InstalledYieldRecord(device), YieldRecordType);
  YieldRecord* record = nullptr;
  if (args[1]) {
    record = static_cast<YieldRecord*>(AllocThunkRecord(sizeof(YieldRecord), YieldRecordType));
    if (!record) return 0;
    *record = {args[1], args[2], args[0]};
  }
  // Without a caller's procedure there is no record, and MMSYSTEM is given 0 for both procedure
  // and datum.
  BOOL16 result = Mm().mciSetYieldProc(device, record ? W16YieldProc() : 0, record ? PointerToNear(record) : 0);
  if (!result) FreeThunkRecord(record, YieldRecordType);
  return SignExtend(result);
}

extern "C" WORD WINAPI W16MCIYIELDPROC(WORD device, DWORD data) {
  auto* record = static_cast<const YieldRecord*>(FindThunkRecord(Low(data), 1u << YieldRecordType));
  // The record may be freed while MMSYSTEM still holds its near address; the result is then 0 and
  // no 32-bit code runs.
  if (!record) return 0;
  return Low(Call32(record->procedure, 2, record->device, 0, record->data, 0, 0));
}
