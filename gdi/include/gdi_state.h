// The back end's global record: what screen set-up learned about the Windows display, the memory device
// contexts of the generation, and the graphics-mode settings in force.
#pragma once
#include <windows.h>

#include <cstdint>

#include "screen.h"

struct DcRecord;

enum : int { kModeCorrect = 0, kModeWindows = 1, kModeCustom = 2 };

// GraphicsMode, DrawingOperation0..11, a flag word, ResourceUsage and the wide-line run threshold.
struct GraphicsModeRecord {
  int graphicsMode;
  int drawingOperation[12];
  uint32_t flags;  // bit 0: tiles and stipples of period 8 become pattern brushes; bit 2: DrawingOperation10
  int resourceUsage;
  int wideLineThreshold;  // from DrawingOperation11: Correct 32767, Windows 0, Custom 1
};

enum : uint32_t { kGraphicsPatternBrushes = 1, kGraphicsFastTiling = 4 };

struct GdiBackEndState {
  int DeviceVisualClass;  // 0 StaticGray, 2 StaticColor, 3 PseudoColor, 4 TrueColor
  int planes;
  uint32_t colours;  // 2 to the power of planes
  int hardPlanes;  // sysHardPlanes: forced plane count, 0 = from the device
  int MonochromeMode;
  int colorMode;  // ColorMode: 0 automatic, 1 monochrome, 2 EGA, 3 VGA
  int hasPalette;
  int bitsPerPixel;  // of the screen depth's pixmap format
  int dpi;
  DcRecord* PrimaryMemoryDc;
  DcRecord* SecondaryMemoryDc;
  DcRecord* GlyphMemoryDc;
  DcRecord* BackingMemoryDc;
  uint32_t privatesGeneration;  // generation whose private indices and visual ids are current (0: none)
  int windowPrivateIndex;
  int gcPrivateIndex;
  GraphicsModeRecord graphics;
  bool graphicsApplied;
  DcRecord* dcRingHead;
  HPALETTE defaultIdentityPalette;
  ScreenRecord* screen;  // the screen while it exists
};

extern GdiBackEndState GdiState;

// Settings the option parser and the settings record set for the screen (defaults: automatic, device dpi).
// Save-unders are the window tree's setting (SaveUndersDisabled).
extern int DefaultVisualClass;  // -1 automatic, else an X visual class
extern int MonitorResolution;  // dots per inch, 0 = from the device
extern int BackingStoreSetting;  // BackingStore: 0 disabled, 1 available, 2 when mapped
extern int ExtensionsSetting;  // bit 0: SHAPE
extern int DisplayWidthSetting, DisplayHeightSetting;  // 0 = the Windows screen's

// The X screen's pixel size: the settings, or the Windows screen where a setting is 0.
int VirtualScreenWidth();
int VirtualScreenHeight();
