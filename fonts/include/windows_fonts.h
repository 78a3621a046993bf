// The "Microsoft Windows Fonts" element type: the display's Windows fonts offered as X fonts. The element's
// index and its fonts come from the display back end, which fills WindowsFonts; without it (the host build)
// the element cannot be made.
#pragma once
#include <cstdint>

#include "font_dir.h"
#include "font_status.h"

// Filter bits of the FontsOptions setting.
enum : uint32_t {
  kWinFontsNonAnsi = 0x01,
  kWinFontsRaster = 0x02,
  kWinFontsVector = 0x04,
  kWinFontsScaled = 0x08,
  kWinFontsBoldItalic = 0x10,
  kWinFontsDevice = 0x20,
};

struct WindowsFontOptions {
  uint32_t filter;
  int32_t minimumSize;  // points
  int32_t maximumSize;
};
extern WindowsFontOptions WinFontOptions;
// Takes effect at the next path installation.
void SetWindowsFontOptions(const WindowsFontOptions& options);

struct WindowsFontServices {
  // The display's fonts as an index of fixed-size entries named by their XLFD (lowered); FontPathBad when
  // the display cannot be asked.
  FontStatus (*buildIndex)(const WindowsFontOptions& options, FontDirIndex** index);
  // Creates the Windows font of an entry and the X font measured from it.
  FontStatus (*openEntry)(FontDirEntry* entry, FontRecord** font);
  // The header of an entry's font, measured without keeping the Windows font.
  FontStatus (*entryInfo)(FontDirEntry* entry, FontHeader* header);
  // Deletes a font's Windows font handle (the font itself goes through its destroyFont).
  void (*deleteHandle)(FontRecord* font);
};
extern const WindowsFontServices* WindowsFonts;

extern int WindowsFontsTypeIndex;
// Registers the type (index 2 at every generation).
int RegisterWindowsFontsType();
int WinFontsClaimsName(const char* name);
