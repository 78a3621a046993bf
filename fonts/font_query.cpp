// QueryFont replies and text extents.
#include "font_query.h"

#include <algorithm>
#include <cstring>

#include "heap.h"

namespace {

// Writes font headers, properties and glyph metrics into reply buffers byte by byte, low byte
// first, and measures the extents of text. For a query, QueryFontCharInfoCount decides how many
// glyph records are wanted, and BuildQueryFontReply then writes the header, the properties and the
// glyphs row by row. MeasureTextExtents looks up the glyphs, fills in the default character and
// leaves the sums to MeasureGlyphs. The caller provides reply buffers that are large enough, since
// no function here checks their size.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

bool SameInkBounds(const GlyphMetrics& a, const GlyphMetrics& b) {
  return a.leftSideBearing == b.leftSideBearing && a.rightSideBearing == b.rightSideBearing &&
         a.characterWidth == b.characterWidth && a.ascent == b.ascent && a.descent == b.descent;
}

bool IsEmptyGlyph(const GlyphMetrics* m) {
  return m->leftSideBearing == 0 && m->rightSideBearing == 0 && m->characterWidth == 0 && m->ascent == 0 &&
         m->descent == 0;
}

const GlyphMetrics kNoMetrics = {};

}  // namespace

// Writes 12 bytes. The cast to 16 unsigned bits keeps the bit pattern of negative values, so a
// bearing of -1 becomes the bytes 255, 255.
void PutGlyphMetrics(uint8_t* out, const GlyphMetrics& m) {
  Put16(out, static_cast<uint16_t>(m.leftSideBearing));
  Put16(out + 2, static_cast<uint16_t>(m.rightSideBearing));
  Put16(out + 4, static_cast<uint16_t>(m.characterWidth));
  Put16(out + 6, static_cast<uint16_t>(m.ascent));
  Put16(out + 8, static_cast<uint16_t>(m.descent));
  Put16(out + 10, m.attributes);
}

uint32_t QueryFontCharInfoCount(const FontRecord* font) {
  // When the smallest and largest bounds agree, all glyphs measure the same and the header alone
  // describes them, so no records are sent.
  if (SameInkBounds(font->header.inkMinBounds, font->header.inkMaxBounds)) return 0;
  return FontCellCount(&font->header);
}

void FillQueryFontHeader(const FontRecord* font, uint8_t* reply, uint32_t charInfoCount) {
  FillFontInfoFields(&font->header, reply);
  Put32(reply + 56, charInfoCount);
}

// Leaves bytes 0 to 7 to the caller and stops at byte 55; the glyph count at 56 is added by
// FillQueryFontHeader.
void FillFontInfoFields(const FontHeader* header, uint8_t* reply) {
  const FontHeader& h = *header;
  PutGlyphMetrics(reply + 8, h.inkMinBounds);
  Put32(reply + 20, 0);
  PutGlyphMetrics(reply + 24, h.inkMaxBounds);
  Put32(reply + 36, 0);
  Put16(reply + 40, h.firstCol);
  Put16(reply + 42, h.lastCol);
  Put16(reply + 44, h.defaultChar);
  Put16(reply + 46, h.propertyCount);
  reply[48] = static_cast<uint8_t>((h.flags & kFontDirectionMask) >> kFontDirectionShift);
  reply[49] = static_cast<uint8_t>(h.firstRow);
  reply[50] = static_cast<uint8_t>(h.lastRow);
  reply[51] = (h.flags & kFontAllExist) ? 1 : 0;
  Put16(reply + 52, static_cast<uint16_t>(h.fontAscent));
  Put16(reply + 54, static_cast<uint16_t>(h.fontDescent));
}

void CopyFontProperties(const FontRecord* font, uint8_t* out) { CopyHeaderProperties(&font->header, out); }

void CopyHeaderProperties(const FontHeader* header, uint8_t* out) {
  for (uint32_t i = 0; i < header->propertyCount; ++i) {
    Put32(out + 8 * i, header->properties[i].name);
    Put32(out + 8 * i + 4, header->properties[i].value);
  }
}

// Writes one record per column and returns the number of columns; columns 32 to 126 give 95. Out
// must have room for that many, at most 256.
int GetRowGlyphMetrics(const FontRecord* font, uint8_t* out, int row) {
  const FontHeader& h = font->header;
  if (h.lastCol < h.firstCol) return 0;
  // The cap matches the fixed arrays below and the single byte that holds a column.
  int columns = std::min(h.lastCol - h.firstCol + 1, 256);
  uint8_t chars[2 * 256];
  const GlyphMetrics* metrics[256];
  for (int i = 0; i < columns; ++i) {
    chars[2 * i] = static_cast<uint8_t>(row);
    chars[2 * i + 1] = static_cast<uint8_t>(h.firstCol + i);
  }
  uint32_t found = 0;
  auto* f = const_cast<FontRecord*>(font);
  // Without a lookup function, found stays 0 and the whole row is written as zero metrics.
  if (f->lookupMetrics) f->lookupMetrics(f, static_cast<uint32_t>(columns), chars, TwoD16Bit, &found, metrics);
  for (int i = 0; i < columns; ++i)
    PutGlyphMetrics(out + kCharInfoBytes * static_cast<uint32_t>(i),
                    i < static_cast<int>(found) ? *metrics[i] : kNoMetrics);
  return columns;
}

void BuildQueryFontReply(const FontRecord* font, uint8_t* reply, uint32_t charInfoCount) {
  FillQueryFontHeader(font, reply, charInfoCount);
  CopyFontProperties(font, reply + kQueryFontHeaderBytes);
  uint8_t* out = reply + kQueryFontHeaderBytes + kFontPropertyBytes * font->header.propertyCount;
  uint8_t row[kMaxRowCharInfoBytes];
  uint32_t written = 0;
  // With a count of 0 no row is looked up, and the reply ends after the properties.
  for (int r = font->header.firstRow; r <= font->header.lastRow && written < charInfoCount; ++r) {
    uint32_t columns = static_cast<uint32_t>(GetRowGlyphMetrics(font, row, r));
    // The row is built in scratch space first, so a count that ends in mid-row cuts the copy
    // instead of running past the reply.
    uint32_t n = std::min(columns, charInfoCount - written);
    std::memcpy(out + kCharInfoBytes * written, row, kCharInfoBytes * n);
    written += n;
  }
}

void MeasureGlyphs(const FontRecord* font, const GlyphMetrics* const* glyphs, uint32_t n, TextExtents* e) {
  const FontHeader& h = font->header;
  e->drawDirection = static_cast<uint8_t>((h.flags & kFontDirectionMask) >> kFontDirectionShift);
  e->fontAscent = h.fontAscent;
  e->fontDescent = h.fontDescent;
  e->overallAscent = e->overallDescent = 0;
  e->overallWidth = e->overallLeft = e->overallRight = 0;
  if (n == 0) return;
  const GlyphMetrics* first = glyphs[0];
  int32_t ascent = first->ascent, descent = first->descent;
  int32_t left = first->leftSideBearing, right = first->rightSideBearing, width = first->characterWidth;
  if ((h.flags & kFontConstantMetrics) && (h.flags & kFontNoOverlap)) {
    // Equal glyphs need no loop. Three glyphs of width 6 and right bearing 5 give a width of 18
    // and a right edge of 5 + 18 - 6 = 17.
    width = static_cast<int32_t>(n) * first->characterWidth;
    right = right + width - first->characterWidth;
  } else {
    for (uint32_t i = 1; i < n; ++i) {
      const GlyphMetrics* g = glyphs[i];
      ascent = std::max<int32_t>(ascent, g->ascent);
      descent = std::max<int32_t>(descent, g->descent);
      // Here width is still the position where this glyph starts, so it must be advanced last.
      // After a first glyph of width 6, a right bearing of 7 reaches 13.
      left = std::min(left, width + g->leftSideBearing);
      right = std::max(right, width + g->rightSideBearing);
      width += g->characterWidth;
    }
  }
  e->overallAscent = static_cast<int16_t>(ascent);
  e->overallDescent = static_cast<int16_t>(descent);
  e->overallWidth = width;
  e->overallLeft = left;
  e->overallRight = right;
}

// Returns 0 only if the glyph array cannot be allocated; text without usable glyphs still gives 1,
// with zero overall extents.
int MeasureTextExtents(FontRecord* font, uint32_t count, const uint8_t* chars, TextExtents* extents) {
  auto** glyphs = static_cast<const GlyphMetrics**>(Xalloc(static_cast<uint32_t>(std::max<uint32_t>(count, 1)) *
                                                            sizeof(void*)));
  if (!glyphs) return 0;
  GlyphEncoding encoding = font->header.lastRow != 0 ? TwoD16Bit : TwoByteLinear;
  uint32_t n = 0;
  font->lookupMetrics(font, count, chars, encoding, &n, glyphs);
  // The lookup takes the high byte first, unlike the replies, so default character 65 becomes the
  // bytes 0, 65.
  const uint8_t defaultChar[2] = {static_cast<uint8_t>(font->header.defaultChar >> 8),
                                  static_cast<uint8_t>(font->header.defaultChar)};
  const GlyphMetrics* fallback = nullptr;
  uint32_t found = 0;
  font->lookupMetrics(font, 1, defaultChar, encoding, &found, &fallback);
  // A default character with empty metrics would replace nothing useful, so it counts as absent.
  if (found == 0 || IsEmptyGlyph(fallback)) fallback = nullptr;
  // Here n stands for "no visible glyph yet". Leading empty glyphs are skipped, and if all are
  // empty the count passed on is 0.
  uint32_t start = n;
  for (uint32_t i = 0; i < n; ++i) {
    if (IsEmptyGlyph(glyphs[i])) {
      if (!fallback) continue;
      glyphs[i] = fallback;
    }
    if (start == n) start = i;
  }
  uint32_t saved = font->header.flags;
  // With this flag set, MeasureGlyphs could take its shortcut and judge the run by its first
  // glyph. Clearing it forces the full loop, and the saved flags are put back straight after.
  font->header.flags &= ~kFontConstantMetrics;
  MeasureGlyphs(font, glyphs + start, n - start, extents);
  font->header.flags = saved;
  Xdealloc(glyphs);
  return 1;
}

FontStatus FontLookupGlyphs(FontRecord* font, uint32_t count, const uint8_t* chars, GlyphEncoding encoding,
                            uint32_t* glyphCount, GlyphRecord** glyphs) {
  // The font must have a lookupGlyphs function, as it is called without a test.
  return font->lookupGlyphs(font, count, chars, encoding, glyphCount, glyphs);
}

void PrepareTextItem(ClientRecord*, FontRecord*, uint32_t, int, const uint8_t*) {}
