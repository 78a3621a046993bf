// SNF images in font module files: the font's description with 16-bit fields and no glyph bits (Windows
// draws the glyphs from the module's own font). Every count and offset is checked against the image.
#include <cstring>

#include "bitmap_font.h"
#include "font_atoms.h"
#include "font_modules.h"
#include "heap.h"

namespace {

// The sizes follow from the offsets read below: two 18-byte bounds records at 36 and 54 end at 72,
// and the last header word read is at 76, which makes 78.
constexpr uint32_t kHeaderBytes = 78, kCharBytes = 18, kPropertyBytes = 10;
constexpr uint32_t kMaxCells = 65536;

// Values are put together byte by byte, low byte first, so neither the image's alignment nor the
// host's byte order matters.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) { return U16(p) | (static_cast<uint32_t>(U16(p + 2)) << 16); }

// Reads the first 12 bytes of an 18-byte record. The casts restore the sign of the 16-bit fields,
// so 0xFFFE becomes -2; attributes stay unsigned.
void ReadCharMetrics(const uint8_t* p, GlyphMetrics* m) {
  m->leftSideBearing = static_cast<int16_t>(U16(p));
  m->rightSideBearing = static_cast<int16_t>(U16(p + 2));
  m->characterWidth = static_cast<int16_t>(U16(p + 4));
  m->ascent = static_cast<int16_t>(U16(p + 6));
  m->descent = static_cast<int16_t>(U16(p + 8));
  m->attributes = U16(p + 10);
}

// Where the parts of an image lie, once its header and sizes have been checked.
struct SnfLayout {
  uint32_t cells, properties, stringBytes;
  bool inkMetrics;
  const uint8_t* chars;
  const uint8_t* propertyRecords;
  const uint8_t* strings;
  // Readable only when inkMetrics is set; otherwise it points just past the strings. All four
  // pointers refer into the caller's image and own nothing.
  const uint8_t* ink;  // ink min, ink max, then one record per cell
};

// Walks the image in file order: header, cells, properties, strings, optional ink records. The
// layout may be used only when this returns true, because the total is compared with size last.
// For columns 32 to 255 in row 0 there are 224 cells, so the properties start at 78 + 224 * 18 =
// 4110.
bool LayOut(const uint8_t* image, uint32_t size, SnfLayout* l) {
  // The size test must stay first, since the two word tests read inside the header.
  if (size < kHeaderBytes || U16(image) != 4 || U16(image + 76) != 4) return false;
  uint16_t firstCol = U16(image + 18), lastCol = U16(image + 20), firstRow = U16(image + 22), lastRow = U16(image + 24);
  // Rejecting reversed ranges keeps the differences below from going negative, and the limit of
  // 255 keeps the product at 256 * 256 or less.
  if (lastCol < firstCol || lastRow < firstRow || lastCol > 255 || lastRow > 255) return false;
  l->cells = static_cast<uint32_t>(lastCol - firstCol + 1) * static_cast<uint32_t>(lastRow - firstRow + 1);
  l->properties = U16(image + 26);
  l->stringBytes = U16(image + 28);
  // ConvertHeader derives kFontInkMetrics from the same bit, so the header's flag agrees with the
  // presence of ink records.
  l->inkMetrics = (U16(image + 12) & 0x8) != 0;
  uint64_t at = kHeaderBytes;
  l->chars = image + at;
  at += uint64_t{kCharBytes} * l->cells;
  l->propertyRecords = image + at;
  at += uint64_t{kPropertyBytes} * l->properties;
  l->strings = image + at;
  at += l->stringBytes;
  l->ink = image + at;
  if (l->inkMetrics) at += 2ull * kCharBytes + uint64_t{kCharBytes} * l->cells;
  return l->cells <= kMaxCells && at <= size;
}

// A NUL-terminated string of the string block at offset; false when it does not end inside the block.
bool StringAt(const SnfLayout& l, uint32_t offset, const char** text, uint32_t* length) {
  // Must precede the subtraction below, which would wrap for a larger offset. An empty block
  // rejects every offset.
  if (offset >= l.stringBytes) return false;
  const void* end = std::memchr(l.strings + offset, 0, l.stringBytes - offset);
  if (!end) return false;
  *text = reinterpret_cast<const char*>(l.strings + offset);
  *length = static_cast<uint32_t>(static_cast<const uint8_t*>(end) - (l.strings + offset));
  return true;
}

// Builds both arrays completely before attaching them, so the header is untouched on failure and
// owns them on success. With no properties its property fields keep whatever the caller put there.
FontStatus ReadProperties(const SnfLayout& l, FontHeader* h) {
  if (l.properties == 0) return FontOk;
  auto* properties = static_cast<FontProperty*>(Xalloc(l.properties * static_cast<uint32_t>(sizeof(FontProperty))));
  auto* strings = static_cast<uint8_t*>(Xalloc(l.properties));
  if (!properties || !strings) {
    Xdealloc(properties);
    Xdealloc(strings);
    return FontAllocFailed;
  }
  for (uint32_t i = 0; i < l.properties; ++i) {
    const uint8_t* r = l.propertyRecords + kPropertyBytes * i;
    const char* text;
    uint32_t length;
    uint32_t value = U32(r + 4);
    bool isString = r[8] != 0;
    // A bad offset and a failed atom give the same marker, and either one rejects the whole font.
    uint32_t name = StringAt(l, U32(r), &text, &length) ? AtomForName(text, length, true) : kAtomAllocFailed;
    if (name != kAtomAllocFailed && isString)
      value = StringAt(l, value, &text, &length) ? AtomForName(text, length, true) : kAtomAllocFailed;
    // The value is compared only for strings, because a plain number may happen to equal
    // kAtomAllocFailed.
    if (name == kAtomAllocFailed || (isString && value == kAtomAllocFailed)) {
      Xdealloc(properties);
      Xdealloc(strings);
      return FontNotFound;
    }
    properties[i] = {name, value};
    strings[i] = isString ? 1 : 0;
  }
  h->properties = properties;
  h->propertyIsString = strings;
  h->propertyCount = l.properties;
  return FontOk;
}

// Leaves the property fields alone, so it can run before or after ReadProperties.
void ConvertHeader(const uint8_t* image, const SnfLayout& l, FontHeader* h) {
  h->firstCol = U16(image + 18);
  h->lastCol = U16(image + 20);
  h->firstRow = U16(image + 22);
  h->lastRow = U16(image + 24);
  h->defaultChar = U16(image + 30);
  uint16_t word = U16(image + 12);
  // Most flags test a whole word for nonzero, but three come from bits of one word: 0xA there
  // gives constant width and ink metrics without ink inside. The direction is the low bit of its
  // word, shifted into place.
  h->flags = (U16(image + 6) ? kFontNoOverlap : 0u) | (U16(image + 10) ? kFontTerminal : 0u) |
             (U16(image + 8) ? kFontConstantMetrics : 0u) | ((word & 0x2) ? kFontConstantWidth : 0u) |
             ((word & 0x4) ? kFontInkInside : 0u) | ((word & 0x8) ? kFontInkMetrics : 0u) |
             (U16(image + 2) ? kFontAllExist : 0u) | ((U16(image + 4) & 1u) << kFontDirectionShift);
  h->maxOverlap = 0;
  ReadCharMetrics(image + 36, &h->minBounds);
  ReadCharMetrics(image + 54, &h->maxBounds);
  h->fontDescent = static_cast<int16_t>(U16(image + 32));
  h->fontAscent = static_cast<int16_t>(U16(image + 34));
  if (l.inkMetrics) {
    ReadCharMetrics(l.ink, &h->inkMinBounds);
    ReadCharMetrics(l.ink + kCharBytes, &h->inkMaxBounds);
  } else {
    // Without ink records the ordinary bounds stand in, so they must have been read already.
    h->inkMinBounds = h->minBounds;
    h->inkMaxBounds = h->maxBounds;
  }
}

}  // namespace

// Needs no glyph tables. After success the property arrays belong to the header; after a failure
// in ReadProperties the other fields are already filled in.
FontStatus SnfResourceFontInfo(FontHeader* header, const uint8_t* image, uint32_t size) {
  SnfLayout l;
  if (!image || !LayOut(image, size, &l)) return FontNotFound;
  ConvertHeader(image, l, header);
  return ReadProperties(l, header);
}

FontStatus LoadSnfResourceFont(FontRecord* font, const uint8_t* image, uint32_t size) {
  InitFontRecord(font);
  SnfLayout l;
  if (!image || !LayOut(image, size, &l)) return FontNotFound;
  WindowsFontData* windows = NewWindowsFontData(font, kFontKindSnf);
  auto* data = static_cast<BitmapFontData*>(Xalloc(sizeof(BitmapFontData)));
  // Zeroing lets the cleanup below run on half-built data, and leaves defaultGlyph null unless a
  // valid default character is found.
  if (data) std::memset(data, 0, sizeof *data);
  font->fontData = data;
  if (!windows || !data || !NewFontTable(&data->glyphs, l.cells) || !NewFontTable(&data->encoding, l.cells) ||
      (l.inkMetrics && !NewFontTable(&data->inkMetrics, l.cells))) {
    FreeBitmapFontData(font);
    Xdealloc(font->privates);
    font->privates = nullptr;
    return FontAllocFailed;
  }
  data->glyphCount = l.cells;
  for (uint32_t i = 0; i < l.cells; ++i) {
    const uint8_t* r = l.chars + kCharBytes * i;
    GlyphRecord* glyph = data->glyphs.At(i);
    ReadCharMetrics(r, &glyph->metrics);
    glyph->bits = nullptr;
    // A cell whose flag is clear keeps its metrics record but has no encoding entry. The others
    // point into the glyph table, so that table must not move afterwards.
    data->encoding[i] = (U16(r + 16) & 1) ? glyph : nullptr;
    // The two bounds records come first, so cell 3 is read at 2 * 18 + 3 * 18 = 90 bytes into the
    // ink part.
    if (!data->inkMetrics.Empty()) ReadCharMetrics(l.ink + 2 * kCharBytes + kCharBytes * i, data->inkMetrics.At(i));
  }
  FontStatus status = ReadProperties(l, &font->header);
  if (status != FontOk) {
    FreeBitmapFontData(font);
    Xdealloc(font->privates);
    font->privates = nullptr;
    return status;
  }
  ConvertHeader(image, l, &font->header);
  const FontHeader& h = font->header;
  // The high byte is the row and the low byte the column. With row 0 and columns 32 to 255,
  // default character 128 selects cell 96; one outside the ranges leaves no default glyph.
  int row = h.defaultChar >> 8, column = h.defaultChar & 0xFF;
  if (row >= h.firstRow && row <= h.lastRow && column >= h.firstCol && column <= h.lastCol)
    data->defaultGlyph = data->encoding[static_cast<uint32_t>((row - h.firstRow) * (h.lastCol - h.firstCol + 1) + (column - h.firstCol))];
  // Done only now because the encoding and the default glyph must both be final before they are
  // handed over.
  windows->glyphTable = data->encoding;
  windows->defaultGlyph = data->defaultGlyph;
  font->bitOrder = 1;
  font->byteOrder = 0;
  font->glyphPadding = 2;
  font->scanUnit = 1;
  font->lookupGlyphs = GetBitmapGlyphs;
  font->lookupMetrics = GetBitmapMetrics;
  font->destroyFont = UnloadBitmapFont;
  return FontOk;
}
