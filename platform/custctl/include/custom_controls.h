// The custom-control library: window classes "QWBMPBTN" (a push button showing the bitmap resource its
// window text names) and "QWSTATIC" (static text that can be shown highlighted).
#pragma once
#include <windows.h>

// A QWBMPBTN sends its parent WM_COMMAND with this notification when it takes the focus (click: 0).
constexpr WORD kBitmapButtonBecameCurrent = 2;
// Sent to a QWSTATIC: lParam kStaticNormal or kStaticHighlighted.
constexpr UINT kStaticSetLook = WM_USER + 1;
constexpr LPARAM kStaticNormal = 1;
constexpr LPARAM kStaticHighlighted = 9;

// Registers both classes (global classes, once per process); false when a registration failed.
bool RegisterCustomControls(HINSTANCE instance);
