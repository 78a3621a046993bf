// Glyph strips: every glyph of a bitmap font drawn once, one cell below the other, into monochrome strip
// bitmaps of at most kMaxStripBytes, from which the text drawing copies each character's cell.
#pragma once
#include <cstdint>

#include "font_record.h"

// Builds the strips and the location table of the font's WindowsFontData; FontOk or FontAllocFailed.
FontStatus BuildGlyphStrips(FontRecord* font);

struct GlyphStripState {
  const FontRecord* font;  // bitmap format of the glyph bits
  GlyphStrip* strip;
  int32_t y;
  int32_t cellWidth;
  int32_t cellHeight;
};
// A glyph image of size bytes with its rows most significant bit and byte first: the bits themselves, or a
// converted copy left in *converted for the caller to free; null when memory is short.
const uint8_t* CanonicalGlyphBits(const FontRecord* font, const uint8_t* bits, uint32_t size, uint8_t** converted);
// Copies a glyph's image to the strip's left edge at the state's y, cut to the cell; 0, or -1 when memory is short.
int DrawGlyphIntoStrip(const GlyphRecord* glyph, GlyphStripState* state);

// Found glyphs come with their location; the default glyph with a null location (the top cell of any strip).
FontStatus LookupStripGlyphs(FontRecord* font, uint32_t count, const uint8_t* chars, GlyphEncoding encoding,
                             uint32_t* glyphCount, GlyphRecord* defaultGlyph, const FontTable<GlyphRecord*>& glyphTable,
                             GlyphRecord** glyphs, const GlyphLocation** locations);
// The glyph-bitmap method of bitmap fonts (PCF, SNF).
int StripGlyphBitmaps(FontRecord* font, uint32_t count, const uint8_t* chars, GlyphEncoding encoding,
                      uint32_t* glyphCount, GlyphRecord** glyphs, const GlyphLocation** locations);
// The font's glyph-bitmap method; without one the count is 0 and the result -1.
int GetGlyphBitmaps(FontRecord* font, uint32_t count, const uint8_t* chars, GlyphEncoding encoding,
                    uint32_t* glyphCount, GlyphRecord** glyphs, const GlyphLocation** locations);

struct FontTextParameters {
  GlyphMetrics minBounds;
  FontTable<GlyphRecord*> glyphTable;
  GlyphRecord* defaultGlyph;
  int32_t defaultIndex;  // default character - first column
  int terminal;
  int16_t ascent;
  int16_t descent;
  uint16_t firstColumn;
  uint16_t lastColumn;
  int direct;  // its Windows font draws any string itself (a Windows font, not a generated font file)
};
void GetFontTextParameters(const FontRecord* font, FontTextParameters* out);
