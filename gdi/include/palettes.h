// Palettes and colour modes: the colormap procedures of the screen.
#pragma once
#include <cstdint>

#include "screen.h"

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
