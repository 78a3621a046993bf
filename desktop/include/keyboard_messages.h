// Windows key messages of the server's windows.
#pragma once
#include <windows.h>

#include "keyboard_input.h"

void LetWindowsSeeKey(UINT message, HWND window, WPARAM wParam, LPARAM lParam);
// WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN, WM_SYSKEYUP of a host window. Returns true when the message is
// finished; false when it should go on to DefWindowProc.
bool HandleKeyMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
