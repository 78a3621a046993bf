// A run of strip glyphs composed into one monochrome mask in memory, so that the run reaches the drawable in
// a single call instead of one blit per glyph.
#pragma once
#include <windows.h>

#include <cstdint>

#include "font_record.h"

// A top-down monochrome DIB of the run's ink box: 1 bits where any glyph has ink.
struct GlyphMask {
  int width = 0, height = 0;
  uint32_t rowBytes = 0;
  uint8_t* bits = nullptr;  // the server heap's; freed by the destructor
  GlyphMask() = default;
  GlyphMask(const GlyphMask&) = delete;
  GlyphMask& operator=(const GlyphMask&) = delete;
  ~GlyphMask();
};

// ORs the run's glyphs into a mask of the ink box (width x height) whose pen starts at originX and baseline
// at originY; false when memory is short or a strip is missing, and the run must be drawn another way.
bool ComposeGlyphMask(const WindowsFontData* data, int count, GlyphRecord* const* glyphs,
                      const GlyphLocation* const* locations, int width, int height, int originX, int originY,
                      GlyphMask* mask);

struct DcRecord;

// Puts the mask where BlitGlyphMask draws from; false when there is no room for it.
bool LoadGlyphMask(const GlyphMask& mask);
// Draws the loaded mask's width x height at (x, y) of the device context with a raster operation, 0 bits in
// colour zero and 1 bits in colour one, as a monochrome bitmap blitted with those text and background colours
// would; the context keeps those colours.
void BlitGlyphMask(DcRecord* dc, int x, int y, int width, int height, COLORREF zero, COLORREF one, DWORD rop);
