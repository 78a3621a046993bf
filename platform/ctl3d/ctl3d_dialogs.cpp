// The dialog calls of the 3-D controls library, for callers that bind it by ordinal (serlink). Win32 draws
// 3-D controls itself: a subclassed dialog is only marked, colours and frames are left to Windows.
#include <windows.h>

#include "ctl3d_dialogs.h"

namespace {
HWND LastSubclassed = nullptr;
WORD LastSubclassFlags = 0;
}  // namespace

extern "C" {

BOOL WINAPI Ctl3dEnabled() { return TRUE; }

BOOL WINAPI Ctl3dSubclassDlg(HWND dialog, WORD flags) {
  LastSubclassed = dialog;
  LastSubclassFlags = flags;
  return dialog != nullptr;
}

// No brush of its own: the dialog manager's colours stand.
HBRUSH WINAPI Ctl3dCtlColorEx(UINT, WPARAM, LPARAM) { return nullptr; }

LRESULT WINAPI Ctl3dDlgFramePaint(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}

BOOL WINAPI Ctl3dColorChange3d() { return TRUE; }

HWND WINAPI Ctl3dLastSubclassedDialog(WORD* flags) {
  if (flags) *flags = LastSubclassFlags;
  return LastSubclassed;
}

}  // extern "C"
