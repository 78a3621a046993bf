// Device procedures of the screen (sizes, the screen saver and the cursor) and of the core keyboard and
// pointer, and the Windows side of pointer grabs.
#pragma once
#include "screen.h"

struct InputDevice;

void sysQueryBestSize(int cls, uint16_t* width, uint16_t* height, ScreenRecord* screen);
// The screen saver: kinds 0 blank the X screen now, 1 show it again, 2 count as user activity (and show it).
enum : int { kScreenSaverOn = 0, kScreenSaverOff = 1, kScreenSaverReset = 2 };
int sysScreenSaverControl(ScreenRecord* screen, int kind);
// The idle time after which the saver blanks, in ms (0: never), and the time of the last activity it saw.
int32_t ScreenSaverTimeMs();
extern uint32_t ScreenSaverLastActivity;
bool ScreenIsBlanked();
void sysCursorBounds(ScreenRecord* screen, CursorRecord* cursor, RegionBox* limits, RegionBox* result);
int sysShowCursorImage(ScreenRecord* screen, CursorRecord* cursor);
int sysMakeCursorImage(ScreenRecord* screen, CursorRecord* cursor);
int sysFreeCursorImage(ScreenRecord* screen, CursorRecord* cursor);
void sysRecolorCursor(ScreenRecord* screen, CursorRecord* cursor, int displayed);
int sysMoveCursorTo(ScreenRecord* screen, int x, int y, int generateEvent);

// The core devices' control procedures (0 init, 1 on, 2 off, 3 close): 0, or -1 when the keyboard map
// cannot be loaded.
int KeyboardDeviceProc(InputDevice* device, int request);
int PointerDeviceProc(InputDevice* device, int request);
int sysModifierAllowed(uint8_t keycode, InputDevice* device);
void sysGrabHost(WindowRecord* window);
void sysUngrabHost(WindowRecord* window);

// The cursor as the desktop shows it; the pointer device's set-up fills the table, and until then a
// cursor is shown and destroyed with plain USER calls and warping does nothing.
struct CursorShellHooks {
  void* (*setCursor)(void* cursor);
  void (*destroyCursor)(void* cursor);
  void (*warpPointer)(int x, int y);
};
extern CursorShellHooks CursorHooks;
// The last cursor position the server put the pointer at.
extern int sysCursorX, sysCursorY;
