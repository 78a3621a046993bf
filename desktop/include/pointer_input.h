// Windows mouse messages to X pointer events: the middle button as a left + right chord, the Windows mouse
// capture for button presses and X pointer grabs, and the X cursor and pointer warps on the Windows side.
#pragma once
#include <windows.h>

#include <cstdint>

#include "host_window.h"

enum : uint32_t { kCaptureForGrab = 1, kCaptureForButton = 2 };
extern uint32_t CaptureReasons;
extern uint16_t ChordState;
extern uint32_t ButtonsDown;  // bit n: X button n is down
struct PointerPosition {
  int x, y;
};
extern PointerPosition LastPointerPosition;
extern HCURSOR CurrentXCursor;

void CaptureMouse(HWND window, bool grab);
void ReleaseMouse(bool grab, WPARAM keyState);
// Escape: the server lets go of the mouse whatever held it.
void DropServerCapture();
// A host window's mouse message: client position to X screen position, then InjectPointerEvent.
void MouseToX(HWND window, UINT message, LPARAM lParam);
void InjectPointerEvent(UINT message, int x, int y);
void NoteUserActivity();

// Mouse messages of a host window (chords, capture); true when handled.
bool HandleMouseMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The held left or right press: whether its chord time is up, and sending it.
bool HeldPressIsDue();
void SendHeldPressIfDue();
// A window goes: its held press is dropped.
void DropHeldPressOf(HWND window);

void SetHostWindowCapture(HostWindow* host, bool on);
bool IsForeignCapture();
HCURSOR CreateServerCursor(int hotX, int hotY, int width, int height, const void* andPlane, const void* xorPlane);
void DestroyServerCursor(HCURSOR cursor);
HCURSOR SetServerCursor(HCURSOR cursor);
HCURSOR SetStandardCursor(const char* name);
void WarpServerPointer(HostWindow* host, int x, int y);
