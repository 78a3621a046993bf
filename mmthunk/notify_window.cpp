// The hidden notification window: deferred device notifications reach 32-bit functions from here, in the
// task's message loop.
#include "thunk.h"

namespace {

const LPCSTR NotifyClass = MAKEINTATOM(43);

// The record a post names, or null when it is gone: a post made for a data notification may wait in the
// queue after its open's close freed the record.
const OpenRecord* PostedRecord(UINT message, LPARAM lParam) {
  if (message == 0x402) return static_cast<const OpenRecord*>(Seg16RangeToLinear(DWORD(lParam), sizeof(OpenRecord)));
  unsigned types = message == 0x401 ? (1u << WaveOpenRecord | 1u << MidiOpenRecord) : 1u << TimerRecordType;
  return static_cast<const OpenRecord*>(FindThunkRecord(LOWORD(lParam), types));
}

}  // namespace

extern "C" LRESULT WINAPI MM16WNDPROC(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case 0x400:
    case 0x401:
    case 0x402:
      if (const OpenRecord* record = PostedRecord(message, lParam))
        Call32(record->callback, 1, record->device, Low(DWORD(wParam)), record->instance, record->param1,
               record->param2);
      return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

bool CreateNotifyWindow() {
  WNDCLASSA windowClass = {};
  windowClass.style = CS_GLOBALCLASS;
  windowClass.lpfnWndProc = MM16WNDPROC;
  windowClass.hInstance = Library.instance;
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(6);
  windowClass.lpszClassName = NotifyClass;
  if (!RegisterClassA(&windowClass)) return false;
  Library.notifyWindow =
      CreateWindowExA(0, NotifyClass, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, Library.instance, nullptr);
  if (!Library.notifyWindow) {
    UnregisterClassA(NotifyClass, Library.instance);
    return false;
  }
  return true;
}

void DestroyNotifyWindow() {
  if (!Library.notifyWindow) return;
  SendMessageA(Library.notifyWindow, WM_CLOSE, 0, 0);
  Library.notifyWindow = nullptr;
  UnregisterClassA(NotifyClass, Library.instance);
}
