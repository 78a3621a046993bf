// Glyph and metrics lookup of bitmap fonts, and freeing what a bitmap font owns.
#include "bitmap_font.h"

#include <algorithm>

#include "heap.h"

namespace {

// Turns encoded characters into glyphs or metrics and manages the memory behind them. Both lookups
// go through LookupEncodedGlyphs, which asks CellIndex for a cell of the encoding table;
// GetBitmapGlyphs falls back on the font's default glyph, while GetBitmapMetrics passes kNoGlyph
// so that a gap yields zero metrics. Glyph images are carved from a list of chunks hanging off
// BitmapFontData and are released together with the tables. The flag functions at the end read the
// header's bounds, which must be filled in first.
const GlyphRecord kNoGlyph = {};

// The cell index of one character, or false when it lies outside the font's ranges.
bool CellIndex(const FontHeader* h, const uint8_t* chars, uint32_t i, GlyphEncoding encoding, uint32_t cells,
               uint32_t* index) {
  // Signed and 64 bits wide, so a character below firstCol gives a negative value for the range
  // test instead of wrapping to a large index.
  int64_t at;
  switch (encoding) {
    case OneByteLinear:
    case OneByteMatrix:
      at = static_cast<int64_t>(chars[i]) - h->firstCol;
      break;
    case TwoByteLinear:
      at = static_cast<int64_t>(chars[2 * i]) * 256 + chars[2 * i + 1] - h->firstCol;
      break;
    case TwoD16Bit: {
      int64_t row = static_cast<int64_t>(chars[2 * i]) - h->firstRow;
      int64_t col = static_cast<int64_t>(chars[2 * i + 1]) - h->firstCol;
      // With columns 33 to 126 and firstRow 33, the bytes 48, 34 give cols 94, row 15, col 1 and
      // cell 1 + 15 * 94 = 1411.
      int64_t cols = static_cast<int64_t>(h->lastCol) - h->firstCol + 1;
      // The column needs its own test: one past the last column would otherwise land in the next
      // row and still be below cells.
      if (row < 0 || row > h->lastRow - h->firstRow || col < 0 || col >= cols) return false;
      at = col + row * cols;
      break;
    }
    default:
      return false;
  }
  if (at < 0 || at >= static_cast<int64_t>(cells)) return false;
  *index = static_cast<uint32_t>(at);
  return true;
}

}  // namespace

// The output is packed: a character with neither a glyph nor a default takes no slot, so the
// result can be less than count.
uint32_t LookupEncodedGlyphs(const FontHeader* header, const FontTable<GlyphRecord*>& table, GlyphRecord* defaultGlyph,
                             uint32_t count, const uint8_t* chars, GlyphEncoding encoding, GlyphRecord** glyphs,
                             uint32_t* cellIndices) {
  bool oneByte = encoding == OneByteLinear || encoding == OneByteMatrix;
  if (oneByte && header->firstRow != 0) return 0;
  uint32_t cells = table.Empty() ? 0 : FontCellCount(header);
  uint32_t written = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t index;
    GlyphRecord* glyph = nullptr;
    bool inRange = CellIndex(header, chars, i, encoding, cells, &index);
    if (inRange) glyph = table[index];
    // A cell inside the range may still hold null; it then counts as out of range, and its
    // cellIndices entry becomes UINT32_MAX.
    if (!glyph) {
      glyph = defaultGlyph;
      inRange = false;
    }
    if (!glyph) continue;
    if (cellIndices) cellIndices[written] = inRange ? index : UINT32_MAX;
    glyphs[written++] = glyph;
  }
  return written;
}

FontStatus GetBitmapGlyphs(FontRecord* font, uint32_t count, const uint8_t* chars, GlyphEncoding encoding,
                           uint32_t* glyphCount, GlyphRecord** glyphs) {
  auto* data = static_cast<BitmapFontData*>(font->fontData);
  *glyphCount = LookupEncodedGlyphs(&font->header, data->encoding, data->defaultGlyph, count, chars, encoding,
                                    glyphs, nullptr);
  return FontOk;
}

FontStatus GetBitmapMetrics(FontRecord* font, uint32_t count, const uint8_t* chars, GlyphEncoding encoding,
                            uint32_t* glyphCount, const GlyphMetrics** metrics) {
  auto* data = static_cast<BitmapFontData*>(font->fontData);
  auto* none = const_cast<GlyphRecord*>(&kNoGlyph);
  bool oneByte = encoding == OneByteLinear || encoding == OneByteMatrix;
  uint32_t written = 0;
  for (uint32_t i = 0; i < count; ++i) {
    GlyphRecord* glyph;
    const uint8_t* at = chars + (oneByte ? i : 2 * i);
    // Asking for one character at a time with none as the default gives a gap its own slot.
    // Nothing comes back when a one-byte encoding meets a nonzero firstRow, and the character is
    // then skipped.
    if (!LookupEncodedGlyphs(&font->header, data->encoding, none, 1, at, encoding, &glyph, nullptr)) continue;
    const GlyphMetrics* m = &glyph->metrics;
    // inkMetrics runs parallel to glyphs, hence the shared index. kNoGlyph lies outside that table
    // and must not reach IndexOf.
    if (glyph != none && !data->inkMetrics.Empty()) m = data->inkMetrics.At(data->glyphs.IndexOf(glyph));
    metrics[written++] = m;
  }
  *glyphCount = written;
  return FontOk;
}

// Chunks are linked newest first, and AllocateGlyphBits looks for room in the head alone.
struct GlyphBitsChunk {
  GlyphBitsChunk* next;
  uint32_t used;
  uint32_t capacity;
  // the bits follow
};

namespace {
constexpr uint32_t kGlyphBitsAlignment = 8;
// The header is rounded up to the alignment: 12 bytes, as with 4-byte pointers, become 16.
constexpr uint32_t kChunkHeaderBytes = (sizeof(GlyphBitsChunk) + kGlyphBitsAlignment - 1) & ~(kGlyphBitsAlignment - 1);
uint8_t* ChunkBytes(GlyphBitsChunk* chunk) { return reinterpret_cast<uint8_t*>(chunk) + kChunkHeaderBytes; }
}  // namespace

uint8_t* AllocateGlyphBits(BitmapFontData* data, uint32_t size) {
  // The sum is 64 bits wide, so a size near UINT32_MAX cannot wrap to a tiny request. A size of 13
  // becomes 16.
  uint64_t rounded = (static_cast<uint64_t>(size) + kGlyphBitsAlignment - 1) & ~uint64_t{kGlyphBitsAlignment - 1};
  GlyphBitsChunk* chunk = data->glyphBitsChunks;
  if (!chunk || chunk->capacity - chunk->used < rounded) {
    // A glyph larger than a chunk gets a chunk of its own size.
    uint64_t capacity = std::max<uint64_t>(rounded, kMaxGlyphBitsChunk - kChunkHeaderBytes);
    if (capacity + kChunkHeaderBytes > UINT32_MAX) return nullptr;
    chunk = static_cast<GlyphBitsChunk*>(XallocBig(static_cast<uint32_t>(capacity + kChunkHeaderBytes)));
    if (!chunk) return nullptr;
    chunk->next = data->glyphBitsChunks;
    chunk->used = 0;
    chunk->capacity = static_cast<uint32_t>(capacity);
    data->glyphBitsChunks = chunk;
  }
  uint8_t* bits = ChunkBytes(chunk) + chunk->used;
  chunk->used += static_cast<uint32_t>(rounded);
  return bits;
}

void FreeBitmapFontTables(BitmapFontData* data) {
  for (GlyphBitsChunk* chunk = data->glyphBitsChunks; chunk;) {
    // The link lives inside the chunk, so it is read before the chunk is freed.
    GlyphBitsChunk* next = chunk->next;
    Xdealloc(chunk);
    chunk = next;
  }
  data->glyphBitsChunks = nullptr;
  FreeFontTable(&data->glyphs);
  FreeFontTable(&data->inkMetrics);
  FreeFontTable(&data->encoding);
}

// Leaves the FontRecord itself allocated; UnloadBitmapFont frees it last, because the data and
// privates are reached through it.
void FreeBitmapFontData(FontRecord* font) {
  auto* data = static_cast<BitmapFontData*>(font->fontData);
  if (data) {
    FreeBitmapFontTables(data);
    Xdealloc(data);
    font->fontData = nullptr;
  }
  Xdealloc(font->header.properties);
  Xdealloc(font->header.propertyIsString);
  font->header.properties = nullptr;
  font->header.propertyIsString = nullptr;
  font->header.propertyCount = 0;
  FreeWindowsFontData(font);
}

void UnloadBitmapFont(FontRecord* font) {
  FreeBitmapFontData(font);
  Xdealloc(font->privates);
  Xdealloc(font);
}

namespace {
bool SameMetrics(const GlyphMetrics& a, const GlyphMetrics& b) {
  return a.leftSideBearing == b.leftSideBearing && a.rightSideBearing == b.rightSideBearing &&
         a.characterWidth == b.characterWidth && a.ascent == b.ascent && a.descent == b.descent &&
         a.attributes == b.attributes;
}
// Clears as well as sets, so a recomputation drops a flag that no longer applies.
void SetFlag(uint32_t* flags, uint32_t bit, bool on) { *flags = on ? (*flags | bit) : (*flags & ~bit); }
}  // namespace

void ComputeFontInfoFlags(FontHeader* h) {
  const GlyphMetrics& mn = h->minBounds;
  const GlyphMetrics& mx = h->maxBounds;
  SetFlag(&h->flags, kFontNoOverlap, mn.leftSideBearing >= h->maxOverlap);
  bool constant = SameMetrics(mx, mn);
  SetFlag(&h->flags, kFontConstantMetrics, constant);
  // Equal bounds let the maximum speak for all glyphs: left 0 and right 8 with width 8 fill the
  // cell from side to side.
  SetFlag(&h->flags, kFontTerminal,
          constant && mx.leftSideBearing == 0 && mx.characterWidth == mx.rightSideBearing &&
              mx.ascent == h->fontAscent && mx.descent == h->fontDescent);
  SetFlag(&h->flags, kFontConstantWidth, mx.characterWidth == mn.characterWidth);
  // Bounds may be negative: mn.ascent covers a glyph wholly below the baseline, mn.descent one
  // wholly above it.
  SetFlag(&h->flags, kFontInkInside,
          mn.leftSideBearing >= 0 && h->maxOverlap <= 0 && mn.ascent >= -h->fontDescent &&
              mx.ascent <= h->fontAscent && -mn.descent <= h->fontAscent && mx.descent <= h->fontDescent);
}

// Returns 1 when the glyphs fit a common cell without filling it. The result 0 has two meanings:
// they do not fit, or they fill it already.
int IsTerminalFontInfo(const FontHeader* h) {
  const GlyphMetrics& mn = h->minBounds;
  const GlyphMetrics& mx = h->maxBounds;
  if (mn.leftSideBearing < 0 || mx.characterWidth < mx.rightSideBearing || mx.characterWidth != mn.characterWidth ||
      h->fontAscent < mx.ascent || h->fontDescent < mx.descent)
    return 0;
  // Mixing mx and mn is enough because the test above bounds the other side: a minimum left
  // bearing of at least 0 and a maximum of 0 leave 0 for all glyphs.
  bool alreadyCell = mx.leftSideBearing == 0 && mn.rightSideBearing == mn.characterWidth &&
                     mn.ascent == h->fontAscent && mn.descent == h->fontDescent;
  return alreadyCell ? 0 : 1;
}
