// MCI of the 16-bit side over winmm. Parameter blocks are turned back into their Win32 form where a field is
// a pointer or a device id; blocks of 32-bit values alone are the same on both sides.
#include <cstring>
#include <mutex>
#include <vector>

#include "mmsys16_internal.h"

namespace mmsys16 {
namespace {

// 80 bytes are 20 fields of 32 bits. A block that does not resolve for that whole length is
// refused with MCIERR_NULL_PARAMETER_BLOCK.
constexpr DWORD BlockSize16 = 80;  // what the 16-bit caller gives, whatever the command

// There is at most one entry per device, because mciSetYieldProc16 removes the old one before
// adding another.
struct YieldEntry {
  UINT16 device;
  SEGPTR procedure;
  DWORD data;
};

std::mutex YieldLock;
std::vector<YieldEntry> YieldEntries;

// data is the 16-bit device number given at registration, used as the key; the caller's own data
// comes from the entry. The entry is copied and the lock released before the call, so that the
// procedure may itself set or query a yield procedure without deadlock.
UINT CALLBACK Yield32(MCIDEVICEID device, DWORD data) {
  YieldEntry entry = {};
  {
    std::lock_guard<std::mutex> hold(YieldLock);
    for (const YieldEntry& known : YieldEntries)
      if (known.device == data) entry = known;
  }
  auto procedure = FarFunction<YieldProc16>(entry.procedure);
  return procedure ? procedure(UINT16(device), entry.data) : 0;
}

// The offset is in bytes: 4 gives block[1], the device id of an open block.
DWORD* Field(DWORD* block, int offset) { return block + offset / 4; }

void* Pointer32(DWORD value) { return Seg16ToLinear(value); }

}  // namespace

DWORD WINAPI mciSendCommand16(UINT16 device, UINT16 message, DWORD flags, SEGPTR params) {
  DWORD* block16 = params ? static_cast<DWORD*>(Seg16RangeToLinear(params, BlockSize16)) : nullptr;
  if (params && !block16) return MCIERR_NULL_PARAMETER_BLOCK;
  DWORD_PTR block32[BlockSize16 / 4] = {};
  if (block16)
    for (unsigned i = 0; i < BlockSize16 / 4; ++i) block32[i] = block16[i];
  // The 16-bit "all devices" id must be widened to the 32-bit one; 0x0000FFFF would name a single
  // device.
  MCIDEVICEID device32 = device == 0xFFFF ? MCI_ALL_DEVICE_ID : device;
  switch (message) {
    case MCI_OPEN:
      // With MCI_OPEN_TYPE_ID the field holds a number instead of a string pointer, so it must
      // stay unconverted. The element field below follows the same rule.
      if ((flags & MCI_OPEN_TYPE) && !(flags & MCI_OPEN_TYPE_ID)) block32[2] = DWORD_PTR(Pointer32(block16[2]));
      if ((flags & MCI_OPEN_ELEMENT) && !(flags & MCI_OPEN_ELEMENT_ID)) block32[3] = DWORD_PTR(Pointer32(block16[3]));
      if (flags & MCI_OPEN_ALIAS) block32[4] = DWORD_PTR(Pointer32(block16[4]));
      if (flags & 0x20000) block32[6] = LOWORD(block16[6]);  // the parent window of an overlay open
      break;
    case MCI_SYSINFO:
    case MCI_INFO:
      block32[1] = DWORD_PTR(Pointer32(block16[1]));
      // The device type is a word on the 16-bit side, so the upper half of the field carries no
      // meaning and is dropped.
      if (message == MCI_SYSINFO) block32[4] = LOWORD(block16[4]);
      break;
    case MCI_WINDOW:
      if (flags & MCI_OVLY_WINDOW_TEXT) block32[3] = DWORD_PTR(Pointer32(block16[3]));
      block32[1] = LOWORD(block16[1]);
      block32[2] = LOWORD(block16[2]);
      break;
    case MCI_LOAD:
    case MCI_SAVE:
      block32[1] = DWORD_PTR(Pointer32(block16[1]));
      break;
  }
  DWORD result = mciSendCommandA(device32, message, flags, block16 ? DWORD_PTR(block32) : 0);
  // On an error the caller's block stays untouched.
  if (result || !block16) return result;
  // An open hands back only the device id, as a word; the string fields keep the caller's far
  // pointers.
  if (message == MCI_OPEN) {
    *Field(block16, 4) = LOWORD(block32[1]);
  } else if (message != MCI_SYSINFO && message != MCI_INFO) {
    // Only what the device wrote goes back: the caller's block may be shorter than the 80 bytes read.
    for (unsigned i = 1; i < BlockSize16 / 4; ++i)
      if (DWORD(block32[i]) != block16[i]) block16[i] = DWORD(block32[i]);
  }
  return 0;
}

// With length 0, or a buffer that does not resolve, the command still runs but its reply is
// dropped.
DWORD WINAPI mciSendString16(SEGPTR command, SEGPTR buffer, UINT16 length, HANDLE16 callback) {
  const char* text = static_cast<const char*>(Seg16ToLinear(command));
  if (!text) return MCIERR_NULL_PARAMETER_BLOCK;
  char* reply = length ? static_cast<char*>(Seg16RangeToLinear(buffer, length)) : nullptr;
  return mciSendStringA(text, reply, reply ? length : 0, Window32(callback));
}

BOOL16 WINAPI mciExecute16(SEGPTR command) {
  const char* text = static_cast<const char*>(Seg16ToLinear(command));
  return text && mciExecute(text) ? TRUE : FALSE;
}

BOOL16 WINAPI mciGetErrorString16(DWORD error, SEGPTR buffer, UINT16 length) {
  char* text = static_cast<char*>(Seg16RangeToLinear(buffer, length));
  return text && mciGetErrorStringA(error, text, length) ? TRUE : FALSE;
}

UINT16 WINAPI mciGetDeviceID16(SEGPTR name) {
  const char* text = static_cast<const char*>(Seg16ToLinear(name));
  if (!text) return 0;
  MCIDEVICEID id = mciGetDeviceIDA(text);
  return id == MCI_ALL_DEVICE_ID ? 0xFFFF : UINT16(id);
}

HANDLE16 WINAPI mciGetCreatorTask16(UINT16 device) {
  return mciGetCreatorTask(device) ? GetCurrentTask16() : 0;
}

UINT16 WINAPI mciGetDeviceIDFromElementID16(DWORD element, SEGPTR type) {
  const char* text = static_cast<const char*>(Seg16ToLinear(type));
  return text ? UINT16(mciGetDeviceIDFromElementIDA(element, text)) : 0;
}

// Answers from the entries kept here without asking winmm. The data pointer is optional: if it
// does not resolve, the procedure is still returned.
SEGPTR WINAPI mciGetYieldProc16(UINT16 device, SEGPTR data) {
  std::lock_guard<std::mutex> hold(YieldLock);
  for (const YieldEntry& entry : YieldEntries) {
    if (entry.device != device) continue;
    if (DWORD* out = Resolve<DWORD>(data)) *out = entry.data;
    return entry.procedure;
  }
  return 0;
}

BOOL16 WINAPI mciSetYieldProc16(UINT16 device, SEGPTR procedure, DWORD data) {
  // winmm goes first, so a refusal leaves the old entry in place. The device number is passed as
  // the data by which Yield32 finds its entry.
  if (!mciSetYieldProc(device, procedure ? Yield32 : nullptr, device)) return FALSE;
  std::lock_guard<std::mutex> hold(YieldLock);
  // The i-- makes the loop look at the same index again after an erase. At index 0 it wraps round
  // and the ++i brings it back to 0.
  for (size_t i = 0; i < YieldEntries.size(); ++i)
    if (YieldEntries[i].device == device) YieldEntries.erase(YieldEntries.begin() + i--);
  // A null procedure only removes the entry.
  if (procedure) YieldEntries.push_back({device, procedure, data});
  return TRUE;
}

}  // namespace mmsys16
