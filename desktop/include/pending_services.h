// Calls of the desktop layer into what is not built yet (control panel, window manager, clipboard, Program
// Starter menu, the GDI back end's palettes, exposures and device procedures, the engine's input devices).
// Their bodies are in desktop/pending.cpp until those land.
#pragma once
#include <windows.h>

#include <cstdint>

#include "core_devices.h"
#include "host_window.h"
#include "managed_windows.h"
#include "program_starter.h"

// Operating-system layer and the engine: the real declarations.
#include "command_line.h"
#include "connection.h"
#include "server_main.h"

// The control panel (its own header) and fonts.
#include "config_dialog.h"
void PrepareFontsForDialogs();

// The About dialog (the panel's).
#include "about_dialog.h"

// The clipboard bridge.
#include "clipboard_bridge.h"

// GDI back end: exposures, backing store, palettes, the splash, the X screen size.
void sysExposeFromPaint(HostWindow* host, HRGN paintRegion);
void sysTrackCoveredWindows(HostWindow* host, int covered);
void sysPaletteFocus(HWND window, HostWindow* host);
void sysRealizeDefaultPalette();
void sysRealizeOwnerPalette(HWND window);
void sysInitPalettes(HDC rootDc);
void sysFreePalettes();
void sysPaintSplash(HDC dc);
bool GdiOwnsSystemColours();
void SetXScreenSize(int width, int height);

// The stand-in devices' event procedure for tests (the real devices carry ProcessKeyInput and the like).
void SetPendingDeviceEventProc(InputDevice* device, DeviceEventProc procedure);
