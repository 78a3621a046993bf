// Device procedures of the screen: sizes, the screen saver and the cursor.
#pragma once
#include "screen.h"

void sysQueryBestSize(int cls, uint16_t* width, uint16_t* height, ScreenRecord* screen);
int sysScreenSaverControl(ScreenRecord* screen, int on);
void sysCursorBounds(ScreenRecord* screen, CursorRecord* cursor, RegionBox* limits, RegionBox* result);
int sysShowCursorImage(ScreenRecord* screen, CursorRecord* cursor);
int sysMakeCursorImage(ScreenRecord* screen, CursorRecord* cursor);
int sysFreeCursorImage(ScreenRecord* screen, CursorRecord* cursor);
void sysRecolorCursor(ScreenRecord* screen, CursorRecord* cursor, int displayed);
int sysMoveCursorTo(ScreenRecord* screen, int x, int y, int generateEvent);
