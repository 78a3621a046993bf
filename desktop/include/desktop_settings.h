// The settings the desktop layer acts on, as ApplyStartupSettings copies them in from the INI file.
#pragma once
#include <cstdint>

enum : uint32_t {
  kWmLowerCommand = 0x1,
  kWmRootVisible = 0x2,
  kWmCloseWarning = 0x4,
  kWmShortCutKeys = 0x8,
  kWmPanning = 0x10,
  kWmScrollBars = 0x20,
  kWmMotifHints = 0x40,
  kWmWindowsLargerThanDisplay = 0x80,
  kWmRootTransparent = 0x100,
  kWmAutoPlacement = 0x200,
  kWmFocusFollowsMouse = 0x400,
  kWmFocusWhenRaised = 0x800,
  kWmFocusWhenMapped = 0x1000,
};
enum : uint32_t { kServerOptionFastMode = 4 };

struct DesktopSettingsRecord {
  int middleButtonSpeed = 100;  // ms within which left + right make a middle-button chord
  int localNumLockMode = 1;     // 1: Windows handles Num Lock; 0: keypad keys send their alternates
  uint32_t windowManagementOptions = 0x1BDE;
  uint32_t serverOptions = 21;
  int idleMode = 1;                // serve X clients during Windows modal loops
  int fastBackingStoreDelay = 2;   // seconds
  int installIconColormapDelay = 1;  // seconds
  int debugOptions = 32;
  int displayWidth = 0, displayHeight = 0;  // X screen size; below the display means the display's
  uint32_t iconForeground = 0x000000, iconBackground = 0xFFFFFF;  // COLORREFs for X icon bits
  char keyMap[128] = "QLUS.MAP";
  char oldAppName[32] = ".MOD";
};

extern DesktopSettingsRecord DesktopSettings;
