// The PCF reader over arbitrary bytes: full reads in a format picked from the input, the header-only read,
// the in-memory image read, and for fonts that open, the glyph strips and lookups.
#include <cstdint>
#include <cstring>

#include "bitmap_font.h"
#include "font_record.h"
#include "glyph_strips.h"
#include "heap.h"
#include "pcf_reader.h"

namespace {

// The strip bitmaps are hooked in only when the strips could be built; otherwise the font keeps
// the bitmap procedure it was opened with, and the lookups run all the same.
void Exercise(FontRecord* font) {
  if (BuildGlyphStrips(font) == FontOk) FontWindowsData(font)->glyphBitmaps = StripGlyphBitmaps;
  // Ten bytes make five characters at two bytes each; a one-byte encoding needs just the first
  // five.
  const uint8_t chars[] = {0, 0, 0, 'A', 1, 0x41, 0xFF, 0xFF, 0x20, 0x7F};
  GlyphRecord* glyphs[5];
  const GlyphMetrics* metrics[5];
  const GlyphLocation* locations[5];
  uint32_t n;
  // Walks the encodings by number, so it relies on OneByteLinear being the lowest and TwoD16Bit
  // the highest.
  for (int encoding = OneByteLinear; encoding <= TwoD16Bit; ++encoding) {
    GetBitmapGlyphs(font, 5, chars, GlyphEncoding(encoding), &n, glyphs);
    GetBitmapMetrics(font, 5, chars, GlyphEncoding(encoding), &n, metrics);
    GetGlyphBitmaps(font, 5, chars, GlyphEncoding(encoding), &n, glyphs, locations);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxPcfFileBytes) return 0;
  static const int formats[][4] = {{1, 1, 2, 1}, {0, 0, 4, 4}, {1, 0, 1, 2}, {0, 1, 8, 4}};
  // The input's length picks the row, so a given input always gets the same format: 6 bytes give 6
  // % 4 = 2, the row {1, 0, 1, 2}.
  const int* f = formats[size % 4];
  auto* font = static_cast<FontRecord*>(Xalloc(sizeof(FontRecord)));
  InitFontRecord(font);
  if (ReadPcfFontFromBytes(font, data, uint32_t(size), f[0], f[1], f[2], f[3]) == FontOk) {
    Exercise(font);
    font->destroyFont(font);
  } else {
    // After a failed read the record still belongs to the caller. The privates go first, because
    // their pointer lives in the record.
    Xdealloc(font->privates);
    Xdealloc(font);
  }
  FontHeader header;
  // The header is not initialised here, so its properties may be freed only after a successful
  // read.
  if (ReadPcfFontInfoFromBytes(&header, data, uint32_t(size)) == FontOk) FreeFontHeaderProperties(&header);
  font = static_cast<FontRecord*>(Xalloc(sizeof(FontRecord)));
  if (LoadPcfResourceFont(font, data, uint32_t(size)) == FontOk) {
    Exercise(font);
    font->destroyFont(font);
  } else {
    Xdealloc(font->privates);
    Xdealloc(font);
  }
  return 0;
}
