// The rest of screen set-up: display detection, the visual lists, the default colormap, the screen's
// shutdown and the device-layer hooks of the option parser and the shell.
#pragma once
#include <windows.h>

#include "screen_setup.h"

int sysDetectDisplay(HDC hdc);
void SetupVisuals(VisualRecord* visuals, int count, int planes);
int ScreenDefaults(ScreenRecord* screen, int index, int width, int height, int dpiX, int dpiY, int rowWidth);
int CreateDefaultColormap(ScreenRecord* screen);
const VisualRecord* RootVisualRecord(const ScreenRecord* screen);
int sysShutdownScreen(int index, ScreenRecord* screen);
int DefaultShutdownScreen(int index, ScreenRecord* screen);
int sysProcessArgument(int count, char** words, int i);
void sysAbort();
void sysConfigModeInit();
void sysConfigModeExit();
