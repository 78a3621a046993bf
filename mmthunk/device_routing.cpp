// Device notifications from MMSYSTEM to the 32-bit caller: windows and tasks by post, 32-bit functions at
// once for opens and closes and through the hidden window for everything else.
#include "thunk.h"

namespace {

enum : WORD {
  MM_WOM_OPEN = 955, MM_WOM_CLOSE = 956, MM_WOM_DONE = 957,
  MM_WIM_OPEN = 958, MM_WIM_CLOSE = 959, MM_WIM_DATA = 960,
  MM_MIM_OPEN = 961, MM_MIM_CLOSE = 962, MM_MIM_LONGDATA = 964, MM_MIM_LONGERROR = 966,
  MM_MOM_OPEN = 967, MM_MOM_CLOSE = 968, MM_MOM_DONE = 969,
};

constexpr UINT DeferredNotification = 0x401;
constexpr UINT TimerNotification = 0x400;

bool CarriesHeader(WORD message, DWORD param1) {
  switch (message) {
    case MM_WOM_DONE:
    case MM_MOM_DONE:
      return param1 != 0;
    case MM_WIM_DATA:
    case MM_MIM_LONGDATA:
    case MM_MIM_LONGERROR:
      return true;
  }
  return false;
}

bool IsOpenOrClose(WORD message) {
  switch (message) {
    case MM_WOM_OPEN: case MM_WOM_CLOSE: case MM_WIM_OPEN: case MM_WIM_CLOSE:
    case MM_MIM_OPEN: case MM_MIM_CLOSE: case MM_MOM_OPEN: case MM_MOM_CLOSE:
      return true;
  }
  return false;
}

// The caller's header for the 16-bit one MMSYSTEM reports, with the device's flags copied into it; the
// 16-bit header itself when it is not one of our shadows.
DWORD CallerHeader(DWORD header16) {
  if (WORD(header16 >> 16) != Library.dataSegment) return header16;
  WORD shadowNear = WORD((header16 & 0xFFFF) - offsetof(HeaderShadow, header));
  auto* shadow = static_cast<HeaderShadow*>(
      FindThunkRecord(shadowNear, 1u << WaveShadowRecord | 1u << MidiShadowRecord));
  if (!shadow || shadow->shadowTag != ShadowTag || shadow->recordTag != RecordTag) return header16;
  // dwFlags sits at offset 16 in both headers.
  if (auto* flags = static_cast<DWORD*>(Seg16RangeToLinear(shadow->caller16 + 16, sizeof(DWORD))))
    *flags = shadow->header.wave.dwFlags;
  return shadow->caller;
}

void EndOpen(WORD message, OpenRecord* record) {
  if (message == MM_MIM_CLOSE || message == MM_MOM_CLOSE)
    FreeThunkRecord(record, MidiOpenRecord);
  else if (message == MM_WOM_CLOSE || message == MM_WIM_CLOSE)
    FreeThunkRecord(record, WaveOpenRecord);
}

}  // namespace

extern "C" void WINAPI W16COMMONCALLBACKFUNCTION(WORD device, WORD message, DWORD instance, DWORD param1,
                                                 DWORD param2) {
  if (WORD(instance >> 16) != Library.dataSegment) return;
  auto* record = static_cast<OpenRecord*>(
      FindThunkRecord(WORD(instance), 1u << WaveOpenRecord | 1u << MidiOpenRecord));
  if (!record) return;
  if (CarriesHeader(message, param1)) param1 = CallerHeader(param1);
  switch (record->flags & CallbackTypeMask) {
    case CallbackWindow:
      PostMessageA(reinterpret_cast<HWND>(uintptr_t(Low(record->callback))), message, device, param1);
      break;
    case CallbackTask:
      PostAppMessage16(Low(record->callback), message, device, param1);
      break;
    case CallbackFunction:
      if (IsOpenOrClose(message)) {
        Call32(record->callback, 1, device, message, record->instance, param1, param2);
      } else {
        // One pending notification per open: a later one overwrites what the window has not yet handled.
        record->device = device;
        record->param1 = param1;
        record->param2 = param2;
        // Without the hidden window (no DRV_LOAD, or it failed) there is no one to deliver them.
        if (Library.notifyWindow)
          PostMessageA(Library.notifyWindow, DeferredNotification, message, PointerToNear(record));
      }
      break;
  }
  EndOpen(message, record);
}

extern "C" void WINAPI W16TIMEFUNC(WORD timer, WORD message, DWORD user, DWORD param1, DWORD param2) {
  auto* record = static_cast<TimerRecord*>(FindThunkRecord(Low(user), 1u << TimerRecordType));
  if (!record) return;
  if (!(record->flags & 1)) record->fired = 1;
  record->param1 = param1;
  record->param2 = param2;
  if (Library.notifyWindow) PostMessageA(Library.notifyWindow, TimerNotification, message, user);
}
