// Glyph strips built from the decoded glyph bits, and the character-to-strip lookup of the text drawing.
#include "glyph_strips.h"

#include <cstring>

#include "bitmap_font.h"
#include "bitmap_format.h"
#include "heap.h"

namespace {

// Packs a font's glyphs into tall bitmaps, one fixed-size cell below another, and finds the cell
// for a character. BuildGlyphStrips sizes the cell from the font header, walks the glyph table,
// starts a strip whenever the current one is full, and records a strip index and row for each
// table cell. Drawing first brings the glyph bits into one bit and byte order. The lookups later
// pair each glyph with its recorded location, so the strips must be built before locations can be
// returned.
int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }

// Rows are padded to whole 16-bit words: a width of 16 takes 2 bytes, a width of 17 takes 4.
int32_t StripRowBytes(int32_t cellWidth) { return 2 * ((cellWidth + 15) / 16); }

// True when the font's glyph bits are already most significant bit and byte first.
bool CanonicalBits(const FontRecord* font) {
  return font->bitOrder == 1 && (font->byteOrder == 1 || font->scanUnit == 1);
}

void FreeStrips(GlyphStrip* strips, int32_t count) {
  for (int32_t i = 0; i < count; ++i) Xdealloc(strips[i].bits);
  Xdealloc(strips);
}

struct StripBuilder {
  FontRecord* font;
  GlyphRecord* defaultGlyph;
  int32_t cellWidth;
  int32_t cellHeight;
  int32_t rowBytes;
  int32_t rowsPerStrip;
  GlyphStrip* strips;
  int32_t count;
  int32_t capacity;
  // Row in the newest strip where the next cell goes.
  int32_t y;
};

// Appends a zeroed strip and, if the font has a default glyph, draws it into the first cell, so y
// then points at the second. The array may move when it grows, so pointers to strips must be taken
// again after this call.
bool StartStrip(StripBuilder* b, uint32_t glyphsLeft) {
  if (b->count == b->capacity) {
    int32_t capacity = b->capacity ? b->capacity * 2 : 4;
    auto* grown = static_cast<GlyphStrip*>(Xrealloc(b->strips, static_cast<uint32_t>(capacity) * sizeof(GlyphStrip)));
    if (!grown) return false;
    b->strips = grown;
    b->capacity = capacity;
  }
  // The extra cell leaves room for the default glyph. With cells 16 rows high and 9 glyphs left,
  // 160 rows are wanted, and the strip gets fewer only if rowsPerStrip is smaller.
  uint64_t wanted = static_cast<uint64_t>(b->cellHeight) * (glyphsLeft + 1);
  int32_t rows = wanted < static_cast<uint64_t>(b->rowsPerStrip) ? static_cast<int32_t>(wanted) : b->rowsPerStrip;
  uint32_t bytes = static_cast<uint32_t>(rows) * static_cast<uint32_t>(b->rowBytes);
  auto* bits = static_cast<uint8_t*>(Xalloc(bytes));
  if (!bits) return false;
  std::memset(bits, 0, bytes);
  // Counted before the default glyph is drawn, so that if drawing fails the caller's FreeStrips
  // also frees these bits.
  b->strips[b->count++] = GlyphStrip{b->rowBytes, rows, bits, nullptr};
  b->y = 0;
  if (b->defaultGlyph) {
    GlyphStripState state{b->font, &b->strips[b->count - 1], 0, b->cellWidth, b->cellHeight};
    if (DrawGlyphIntoStrip(b->defaultGlyph, &state) != 0) return false;
    b->y = b->cellHeight;
  }
  return true;
}

}  // namespace

// Returns the input itself when its order already fits, leaving converted null; otherwise returns
// a new copy that the caller must free through converted. A null result for a nonnull input means
// the copy could not be allocated.
const uint8_t* CanonicalGlyphBits(const FontRecord* font, const uint8_t* bits, uint32_t size, uint8_t** converted) {
  *converted = nullptr;
  if (CanonicalBits(font)) return bits;
  *converted = static_cast<uint8_t*>(Xalloc(size ? size : 1));
  if (!*converted) return nullptr;
  std::memcpy(*converted, bits, size);
  if (font->bitOrder != 1) InvertBitOrder(*converted, size);
  // Bytes are swapped only where the two orders differ. With both orders 0, reversing the bits in
  // each byte is enough; with bit order 1 and byte order 0, units of 2 or 4 bytes are swapped and
  // the bits stay.
  if (font->byteOrder != font->bitOrder) {
    if (font->scanUnit == 2) SwapTwoByteUnits(*converted, size);
    if (font->scanUnit == 4) SwapFourByteUnits(*converted, size);
  }
  return *converted;
}

// Copies the glyph to the left edge of the cell at state->y, clipped to the cell and to the end of
// the strip. A glyph without bits or area succeeds and leaves the cell as it was; -1 means the
// converted copy could not be allocated.
int DrawGlyphIntoStrip(const GlyphRecord* glyph, GlyphStripState* state) {
  const GlyphMetrics& m = glyph->metrics;
  int32_t width = m.rightSideBearing - m.leftSideBearing;
  int32_t height = m.ascent + m.descent;
  if (!glyph->bits || width <= 0 || height <= 0) return 0;
  const FontRecord* font = state->font;
  uint32_t sourceRow = RepaddedRowBytes(font->glyphPadding, width);
  uint32_t size = sourceRow * static_cast<uint32_t>(height);
  uint8_t* converted = nullptr;
  const uint8_t* source = CanonicalGlyphBits(font, glyph->bits, size, &converted);
  if (!source) return -1;
  GlyphStrip* strip = state->strip;
  int32_t rows = Min(Min(height, state->cellHeight), strip->rows - state->y);
  int32_t columns = Min(width, state->cellWidth);
  // For 11 columns this gives 2 bytes, and the mask below, 0xFF shifted by 5, keeps the top 3 bits
  // of the second.
  uint32_t copied = Min(static_cast<int32_t>(sourceRow), (columns + 7) / 8);
  for (int32_t row = 0; row < rows; ++row) {
    uint8_t* to = strip->bits + static_cast<uint32_t>(state->y + row) * static_cast<uint32_t>(strip->rowBytes);
    std::memcpy(to, source + static_cast<uint32_t>(row) * sourceRow, copied);
    // Bits past the glyph's width in its last byte are padding and stay clear in the strip.
    if (columns % 8) to[copied - 1] &= static_cast<uint8_t>(0xFF << (8 - columns % 8));
  }
  Xdealloc(converted);
  return 0;
}

// Fills the font's Windows data only after every glyph is drawn; on failure the new strips and
// locations are freed and the old fields stay untouched.
FontStatus BuildGlyphStrips(FontRecord* font) {
  WindowsFontData* windows = FontWindowsData(font);
  if (!windows) return FontAllocFailed;
  const FontHeader& h = font->header;
  StripBuilder b = {};
  b.font = font;
  b.defaultGlyph = windows->defaultGlyph;
  // Spans from the leftmost ink, or 0, to the rightmost ink or advance: a right bearing of 9, an
  // advance of 8 and a left bearing of -2 give 11. The minimum of 1 keeps the row size, a divisor
  // below, above zero.
  b.cellWidth = Max(Max(h.inkMaxBounds.rightSideBearing, h.inkMaxBounds.characterWidth) -
                        Min(h.inkMinBounds.leftSideBearing, 0),
                    1);
  b.cellHeight = Max(Max(h.inkMaxBounds.ascent, h.fontAscent) + Max(h.inkMaxBounds.descent, h.fontDescent), 1);
  b.rowBytes = StripRowBytes(b.cellWidth);
  b.rowsPerStrip = kMaxStripBytes / b.rowBytes;
  // Every strip must hold its default glyph and one more cell.
  if (b.rowsPerStrip < b.cellHeight * (b.defaultGlyph ? 2 : 1)) return FontAllocFailed;

  uint32_t cells = FontCellCount(&h);
  FontTable<GlyphLocation> locations;
  if (!NewFontTable(&locations, cells)) return FontAllocFailed;
  const FontTable<GlyphRecord*>& glyphTable = windows->glyphTable;
  uint32_t glyphsLeft = 0;
  for (uint32_t i = 0; i < cells; ++i)
    if (!glyphTable.Empty() && glyphTable[i]) ++glyphsLeft;
  for (uint32_t i = 0; i < cells; ++i) {
    GlyphRecord* glyph = glyphTable.Empty() ? nullptr : glyphTable[i];
    if (!glyph) {
      locations[i] = GlyphLocation{-1, 0};
      continue;
    }
    // StartStrip runs only when no strip exists or the last has no room for a whole cell.
    // glyphsLeft still includes the current glyph at this point.
    bool ok = (b.count > 0 && b.y + b.cellHeight <= b.strips[b.count - 1].rows) || StartStrip(&b, glyphsLeft);
    GlyphStripState state{font, ok ? &b.strips[b.count - 1] : nullptr, b.y, b.cellWidth, b.cellHeight};
    if (!ok || DrawGlyphIntoStrip(glyph, &state) != 0) {
      FreeStrips(b.strips, b.count);
      FreeFontTable(&locations);
      return FontAllocFailed;
    }
    // Stores an index and not a pointer, because the strip array may still move as it grows.
    locations[i] = GlyphLocation{b.count - 1, b.y};
    b.y += b.cellHeight;
    --glyphsLeft;
  }
  windows->strips = b.strips;
  windows->stripCount = b.count;
  windows->locations = locations;
  windows->cellWidth = b.cellWidth;
  windows->cellHeight = b.cellHeight;
  return FontOk;
}

FontStatus LookupStripGlyphs(FontRecord* font, uint32_t count, const uint8_t* chars, GlyphEncoding encoding,
                             uint32_t* glyphCount, GlyphRecord* defaultGlyph, const FontTable<GlyphRecord*>& glyphTable,
                             GlyphRecord** glyphs, const GlyphLocation** locations) {
  const WindowsFontData* windows = FontWindowsData(font);
  const FontTable<GlyphLocation>* table = windows && !windows->locations.Empty() ? &windows->locations : nullptr;
  bool oneByte = encoding == OneByteLinear || encoding == OneByteMatrix;
  uint32_t written = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t cell;
    const uint8_t* at = chars + (oneByte ? i : 2 * i);
    // Characters are looked up one at a time so that each glyph can be matched with its table
    // cell. One that yields no glyph is left out, and later results close up, so output positions
    // may differ from input positions.
    if (!LookupEncodedGlyphs(&font->header, glyphTable, defaultGlyph, 1, at, encoding, &glyphs[written], &cell))
      continue;
    locations[written] = (cell == UINT32_MAX || !table) ? nullptr : table->At(cell);
    ++written;
  }
  *glyphCount = written;
  return FontOk;
}

int StripGlyphBitmaps(FontRecord* font, uint32_t count, const uint8_t* chars, GlyphEncoding encoding,
                      uint32_t* glyphCount, GlyphRecord** glyphs, const GlyphLocation** locations) {
  auto* data = static_cast<BitmapFontData*>(font->fontData);
  return LookupStripGlyphs(font, count, chars, encoding, glyphCount, data->defaultGlyph, data->encoding, glyphs,
                           locations);
}

int GetGlyphBitmaps(FontRecord* font, uint32_t count, const uint8_t* chars, GlyphEncoding encoding,
                    uint32_t* glyphCount, GlyphRecord** glyphs, const GlyphLocation** locations) {
  const WindowsFontData* windows = FontWindowsData(font);
  // Without a glyphBitmaps function the count is set to 0 before the failure is returned, so the
  // caller finds no glyphs to draw.
  if (!windows || !windows->glyphBitmaps) {
    *glyphCount = 0;
    return -1;
  }
  return windows->glyphBitmaps(font, count, chars, encoding, glyphCount, glyphs, locations);
}

void GetFontTextParameters(const FontRecord* font, FontTextParameters* out) {
  const FontHeader& h = font->header;
  const WindowsFontData* windows = FontWindowsData(font);
  out->minBounds = h.minBounds;
  out->glyphTable = windows ? windows->glyphTable : FontTable<GlyphRecord*>{};
  out->defaultGlyph = windows ? windows->defaultGlyph : nullptr;
  // Made relative to the first column: default character 128 with first column 32 gives 96. A
  // default below the first column gives a negative value.
  out->defaultIndex = static_cast<int32_t>(h.defaultChar) - h.firstCol;
  out->terminal = (h.flags & kFontTerminal) ? 1 : 0;
  out->ascent = h.fontAscent;
  out->descent = h.fontDescent;
  out->firstColumn = h.firstCol;
  out->lastColumn = h.lastCol;
  out->direct = windows && windows->kind == kFontKindWindows && windows->windowsFont ? 1 : 0;
}
