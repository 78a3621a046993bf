// The font-wide answers of QueryFont and QueryTextExtents, and the glyph lookup the text drawing calls.
#pragma once
#include <cstdint>

#include "font_record.h"

struct ClientRecord;

constexpr uint32_t kQueryFontHeaderBytes = 60;
constexpr uint32_t kFontPropertyBytes = 8;
constexpr uint32_t kCharInfoBytes = 12;
constexpr uint32_t kMaxRowCharInfoBytes = 256 * kCharInfoBytes;

// The CHARINFO count a QueryFont reply carries: none when the ink bounds are equal in all five metric values.
uint32_t QueryFontCharInfoCount(const FontRecord* font);
// Fills a whole reply (bytes 8 onwards; the caller writes type, sequence and length).
void BuildQueryFontReply(const FontRecord* font, uint8_t* reply, uint32_t charInfoCount);
// Offsets 8-59 and the CHARINFO count only.
void FillQueryFontHeader(const FontRecord* font, uint8_t* reply, uint32_t charInfoCount);
void CopyFontProperties(const FontRecord* font, uint8_t* out);
// Offsets 8-55 (bounds from the ink bounds, ranges, default, property count, direction, ascent, descent),
// shared with the ListFontsWithInfo replies.
void FillFontInfoFields(const FontHeader* header, uint8_t* reply);
void CopyHeaderProperties(const FontHeader* header, uint8_t* out);
// One row's CHARINFOs (row as in the font's rows); returns the number of columns.
int GetRowGlyphMetrics(const FontRecord* font, uint8_t* out, int row);
void PutGlyphMetrics(uint8_t* out, const GlyphMetrics& m);

struct TextExtents {
  uint8_t drawDirection;
  int16_t fontAscent;
  int16_t fontDescent;
  int16_t overallAscent;
  int16_t overallDescent;
  int32_t overallWidth;
  int32_t overallLeft;
  int32_t overallRight;
};

// chars holds count two-byte characters; 1, or 0 when memory is short.
int MeasureTextExtents(FontRecord* font, uint32_t count, const uint8_t* chars, TextExtents* extents);
void MeasureGlyphs(const FontRecord* font, const GlyphMetrics* const* glyphs, uint32_t count, TextExtents* extents);
FontStatus FontLookupGlyphs(FontRecord* font, uint32_t count, const uint8_t* chars, GlyphEncoding encoding,
                            uint32_t* glyphCount, GlyphRecord** glyphs);
// Called before each text item is drawn; bitmap fonts need nothing done.
void PrepareTextItem(ClientRecord* client, FontRecord* font, uint32_t count, int itemSize, const uint8_t* chars);
