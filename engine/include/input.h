// Input devices: what the engine asks of the core keyboard and pointer.
#pragma once
#include <cstdint>

#include "x_types.h"

// The desktop shell's input set-up (keyboard map, core keyboard and pointer); declared here because its
// own header is a Windows one.
void InitInput(int argc, char** argv);

// Success or BadImplementation.
int StartInputDevices();
void CloseAllInputDevices();
uint8_t CoreKeyboardMinKeycode();
uint8_t CoreKeyboardMaxKeycode();
uint32_t CorePointerMotionBufferSize();

// A window is unmapped (freeResources false) or destroyed (true): focus, grabs and selections on it go.
void ForgetWindowInInput(WindowRecord* window, int freeResources);

// The core pointer's motion-hint window: while a client with PointerMotionHint has had one motion event
// in it, further motion there is not sent. Null: none.
WindowRecord* PointerMotionHintWindow();
void SetPointerMotionHintWindow(WindowRecord* window);

// The core keyboard's focus: kFocusNone, kFocusPointerRoot, or a window (its id; *window is set).
enum : XID { kFocusNone = 0, kFocusPointerRoot = 1, kFocusFollowKeyboard = 3 };
XID CoreKeyboardFocus(WindowRecord** window);

// Start-up values of the core devices, set by the settings and the command line.
struct KeyboardControlDefaults {
  int click;  // key-click volume
  int bell;  // bell volume
  int bellPitch;
  int bellDuration;
  int autoRepeat;
};
struct PointerControlDefaults {
  int numerator;  // acceleration
  int denominator;
  int threshold;
};
extern KeyboardControlDefaults DefaultKeyboardControl;
extern PointerControlDefaults DefaultPointerControl;
