// The dialog calls of the 3-D controls library DLL (CTL3D.dll), exported by ordinal as callers bind them:
// 5 Ctl3dEnabled, 2 Ctl3dSubclassDlg, 18 Ctl3dCtlColorEx, 20 Ctl3dDlgFramePaint, 6 Ctl3dColorChange.
#pragma once
#include <windows.h>

extern "C" {
BOOL WINAPI Ctl3dEnabled();
BOOL WINAPI Ctl3dSubclassDlg(HWND dialog, WORD flags);
HBRUSH WINAPI Ctl3dCtlColorEx(UINT message, WPARAM wParam, LPARAM lParam);
LRESULT WINAPI Ctl3dDlgFramePaint(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL WINAPI Ctl3dColorChange3d();
// For tests: the dialog last subclassed and the flags it was given (exported by name).
HWND WINAPI Ctl3dLastSubclassedDialog(WORD* flags);
}
