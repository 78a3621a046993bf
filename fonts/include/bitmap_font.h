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
// Room for one glyph's bits, carved from chunks of the font of at most kMaxGlyphBitsChunk bytes rather than
// a heap block per glyph: a font of many thousand glyphs would otherwise cut the heap into as many small
// blocks, whose holes, once the font is closed, the records of other clients fill and keep apart. Freed with
// the font (FreeBitmapFontData); null when memory is short.
uint8_t* AllocateGlyphBits(BitmapFontData* data, uint32_t size);
constexpr uint32_t kMaxGlyphBitsChunk = 32000;
void UnloadBitmapFont(FontRecord* font);
void FreeBitmapFontData(FontRecord* font);
// The glyphs (with their bits), ink metrics and encoding table of a bitmap font.
void FreeBitmapFontTables(BitmapFontData* data);

void ComputeFontInfoFlags(FontHeader* header);
int IsTerminalFontInfo(const FontHeader* header);
