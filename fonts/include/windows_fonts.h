// The "Microsoft Windows Fonts" element type: the display's Windows fonts offered as X fonts. The element's
// index and its fonts come from the display back end, which fills WindowsFonts; without it (the host build)
// the element cannot be made.
#pragma once
#include <cstdint>

#include "font_dir.h"
#include "font_status.h"
#include "xlfd_names.h"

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

// What the portable side keeps of a scalable face (a type 6 entry, whose winFont begins with this record):
// the sizes that stand in for the name's zeros, and the sizes open now.
struct WinScalableRecord {
  ScalableFields defaults;
  ScaledInstanceList instances;
};
inline WinScalableRecord* ScalableRecordOf(FontDirEntry* entry) {
  return static_cast<WinScalableRecord*>(entry->u.winFont);
}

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
  // A scalable entry's face at the given (completed) sizes: the font, or its header measured.
  FontStatus (*openScaled)(FontDirEntry* entry, const ScalableFields& fields, FontRecord** font);
  FontStatus (*scaledInfo)(FontDirEntry* entry, const ScalableFields& fields, FontHeader* header);
};
extern const WindowsFontServices* WindowsFonts;

extern int WindowsFontsTypeIndex;
// Registers the type (index 2 at every generation).
int RegisterWindowsFontsType();
int WinFontsClaimsName(const char* name);
// The header of a name that a scalable entry answers (its sizes completed from the entry's defaults): an
// open instance's own header, or one measured into *measured (whose properties the caller frees); FontNotFound
// when no scalable entry answers the name.
FontStatus WinFontsScalableInfo(FontDirIndex* index, const char* name, int length, FontHeader* measured,
                                FontHeader** header);
