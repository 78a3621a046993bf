// Palettes and colour modes: the colormap procedures of the screen, the Windows palettes that carry the
// colormaps, the palette owner window and the realisation of the installed palette, and the 16-colour
// EGA/VGA mode with its hardware palette written through the video BIOS.
#pragma once
#include <windows.h>

#include <cstdint>

#include "screen.h"

struct HostWindow;

// Palette kinds: 1 with the static system colours (SYSPAL_STATIC when installed), 2 plain (SYSPAL_NOSTATIC).
enum : int { kPaletteSystemColours = 1, kPalettePlain = 2 };

struct PaletteHolder {
  HPALETTE palette;
  int kind;
};

// ColorOptions bits, and the colour-mode settings the palettes read.
enum : uint32_t { kWindowsSystemColors = 1, kEmptyPrivateColormaps = 2, kFastColorChanges = 4 };
struct ColourModeSettings {
  uint32_t colorOptions;
  int storeColorsDelay;  // milliseconds
};
extern ColourModeSettings ColourSettings;
// Installs the back end's settings receiver over the table in force (the previous one still runs first).
void InstallBackEndSettingsReceivers();

// What the palettes ask of the desktop shell; until it fills them no window is shown.
struct PaletteShellHooks {
  bool (*frameShowsIconWindow)(HostWindow* host);
  void (*updateHostWindows)();  // UpdateWindow on every host window and the root window
};
extern PaletteShellHooks PaletteHooks;

// Colormap slots.
int sysCreateMonoColormap(ColormapRecord* colormap);
int sysCreateFixedColormap(ColormapRecord* colormap);
int sysCreatePaletteColormap(ColormapRecord* colormap);
int InitStaticColormap(ColormapRecord* colormap);
void sysFreeColormap(ColormapRecord* colormap);
void sysStoreColors(ColormapRecord* colormap, int count, ColorItem* items);
void sysQuantizeMono(uint16_t* red, uint16_t* green, uint16_t* blue, VisualRecord* visual);
void sysQuantizeColor(uint16_t* red, uint16_t* green, uint16_t* blue, VisualRecord* visual);
void sysInstallColormap(ColormapRecord* colormap);
void sysUninstallColormap(ColormapRecord* colormap);
int sysListInstalledColormaps(ScreenRecord* screen, XID* colormaps);

// Start and end.
void sysInitPalettes(HDC rootDc);
void sysFreePalettes();

// Palette owner and realisation.
void sysPaletteFocus(HWND window, HostWindow* host);
void sysRealizeOwnerPalette(HWND window);
void sysRealizeDefaultPalette();
void sysInstallPalette(HPALETTE palette, int use);
void sysRealizePalette(HPALETTE palette, int use);
// While the server has changed the system colours for a plain palette (its own window procedures leave
// WM_SYSCOLORCHANGE alone then).
bool GdiOwnsSystemColours();

// Palette objects.
HPALETTE sysNewPalette(int kind, int count);
void sysDeletePalette(HPALETTE palette);
int sysCopyPalette(HPALETTE destination, HPALETTE source, int count);
COLORREF sysPaletteEntryColour(HPALETTE palette, int index);
void sysStorePaletteEntry(HPALETTE palette, int writable, int index, uint16_t red, uint16_t green, uint16_t blue,
                          PaletteHolder* holder);
void sysPaintSplash(HDC dc);

// Video BIOS palette services (16-colour EGA and VGA colour modes).
void sysEgaSetPaletteRegister(int index, COLORREF colour);
void sysVgaSetColorRegister(int index, COLORREF colour);
COLORREF sysVgaGetColorRegister(int index);
void sysVgaReadAttributeMap();
int sysLoadHardwarePalette(HPALETTE palette);

// The 19 system colours that a plain palette changes: saved and set to black and white, or put back. The
// put-back also runs on every way out of the server, fatal errors included.
void sysTakeSystemColours();
void sysRestoreSystemColours();
