// Font module files and SNF images over arbitrary bytes: the resource table walk for both resource types,
// the SNF image as a whole module's resource and as an image by itself, header-only and full reads.
#include <cstdint>

#include "bitmap_font.h"
#include "font_modules.h"
#include "font_record.h"
#include "heap.h"
#include "pcf_reader.h"

namespace {

void ReadSnf(const uint8_t* image, uint32_t size) {
  FontHeader header = {};
  if (SnfResourceFontInfo(&header, image, size) == FontOk) FreeFontHeaderProperties(&header);
  auto* font = static_cast<FontRecord*>(Xalloc(sizeof(FontRecord)));
  if (!font) return;
  if (LoadSnfResourceFont(font, image, size) == FontOk) {
    const uint8_t chars[] = {0, 'A', 0xFF, 0x20};
    GlyphRecord* glyphs[4];
    uint32_t n;
    GetBitmapGlyphs(font, 4, chars, OneByteLinear, &n, glyphs);
    font->destroyFont(font);
  } else {
    Xdealloc(font->privates);
    Xdealloc(font);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxFontModuleBytes) return 0;
  uint32_t length = 0;
  if (const uint8_t* snf = FindModuleResource(data, uint32_t(size), "SNF", &length)) ReadSnf(snf, length);
  if (const uint8_t* pcf = FindModuleResource(data, uint32_t(size), "PCF", &length)) {
    FontHeader header = {};
    if (PcfResourceFontInfo(&header, pcf, length) == FontOk) FreeFontHeaderProperties(&header);
  }
  ReadSnf(data, uint32_t(size));
  return 0;
}
