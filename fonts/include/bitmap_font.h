// Glyph lookup, font-wide flags and unloading of bitmap fonts (Windows, PCF and SNF fonts).
#pragma once
#include <cstdint>

#include "font_record.h"

// lookupGlyphs of bitmap fonts: missing characters give the default glyph, or are left out without one.
FontStatus GetBitmapGlyphs(FontRecord* font, uint32_t count, const uint8_t* chars, GlyphEncoding encoding,
                           uint32_t* glyphCount, GlyphRecord** glyphs);
// lookupMetrics of bitmap fonts: missing characters give an all-zero record; ink metrics where present.
FontStatus GetBitmapMetrics(FontRecord* font, uint32_t count, const uint8_t* chars, GlyphEncoding encoding,
                            uint32_t* glyphCount, const GlyphMetrics** metrics);
// Maps characters through an encoding table; the shared body of the glyph lookups.
uint32_t LookupEncodedGlyphs(const FontHeader* header, const FontTable<GlyphRecord*>& table, GlyphRecord* defaultGlyph,
                             uint32_t count, const uint8_t* chars, GlyphEncoding encoding, GlyphRecord** glyphs,
                             uint32_t* cellIndices);
void UnloadBitmapFont(FontRecord* font);
void FreeBitmapFontData(FontRecord* font);
// The glyphs (with their bits), ink metrics and encoding table of a bitmap font.
void FreeBitmapFontTables(BitmapFontData* data);

void ComputeFontInfoFlags(FontHeader* header);
int IsTerminalFontInfo(const FontHeader* header);
