// Strip glyphs ORed into one mask in memory: the bits come straight from the strips' in-memory rows, the
// same bits their strip bitmaps are made of.
#include "glyph_masks.h"

#include <cstring>

#include "heap.h"

namespace {

// ORs width x height bits of a 16-bit padded strip row block into the mask at (x, y), cut to the mask.
void OrBits(GlyphMask* mask, int x, int y, const uint8_t* source, uint32_t sourceRowBytes, int width, int height) {
  for (int row = 0; row < height; ++row) {
    int to = y + row;
    if (to < 0 || to >= mask->height) continue;
    const uint8_t* in = source + static_cast<uint64_t>(sourceRowBytes) * row;
    uint8_t* out = mask->bits + static_cast<uint64_t>(mask->rowBytes) * to;
    for (int column = 0; column < width; column += 8) {
      uint8_t bits = in[column >> 3];
      int left = width - column;
      if (left < 8) bits = static_cast<uint8_t>(bits & (0xff00 >> left));
      if (!bits) continue;
      int at = x + column;
      if (at < 0 || at >= mask->width) {
        // Near an edge: bit by bit, so that nothing lands outside the mask.
        for (int b = 0; b < 8; ++b) {
          int px = at + b;
          if ((bits & (0x80 >> b)) && px >= 0 && px < mask->width)
            out[px >> 3] = static_cast<uint8_t>(out[px >> 3] | (0x80 >> (px & 7)));
        }
        continue;
      }
      int shift = at & 7;
      out[at >> 3] = static_cast<uint8_t>(out[at >> 3] | (bits >> shift));
      if (shift && (at >> 3) + 1 < static_cast<int>(mask->rowBytes))
        out[(at >> 3) + 1] = static_cast<uint8_t>(out[(at >> 3) + 1] | (bits << (8 - shift)));
    }
  }
}

bool HasInk(const GlyphMetrics& m) { return m.rightSideBearing > m.leftSideBearing && m.ascent + m.descent > 0; }

}  // namespace

GlyphMask::~GlyphMask() { Xdealloc(bits); }

bool ComposeGlyphMask(const WindowsFontData* data, int count, GlyphRecord* const* glyphs,
                      const GlyphLocation* const* locations, int width, int height, int originX, int originY,
                      GlyphMask* mask) {
  if (!data || data->stripCount <= 0 || width <= 0 || height <= 0) return false;
  uint64_t rowBytes = ((static_cast<uint64_t>(width) + 31) / 32) * 4;
  uint64_t size = rowBytes * static_cast<uint64_t>(height);
  if (size > 0x1000000) return false;
  mask->bits = static_cast<uint8_t*>(Xalloc(static_cast<uint32_t>(size)));
  if (!mask->bits) return false;
  std::memset(mask->bits, 0, size);
  mask->width = width;
  mask->height = height;
  mask->rowBytes = static_cast<uint32_t>(rowBytes);
  // The default glyph has no place: it heads the strip of the glyph before it, or the first strip.
  int current = 0;
  int pen = originX;
  for (int i = 0; i < count; ++i) {
    const GlyphMetrics& m = glyphs[i]->metrics;
    if (HasInk(m)) {
      int strip = locations[i] ? locations[i]->strip : current;
      if (strip < 0 || strip >= data->stripCount) return false;
      current = strip;
      const GlyphStrip& s = data->strips[strip];
      int top = locations[i] ? locations[i]->y : 0;
      int w = m.rightSideBearing - m.leftSideBearing, h = m.ascent + m.descent;
      // As a blit from the strip bitmap would, only what lies inside the strip.
      if (w > s.rowBytes * 8) w = s.rowBytes * 8;
      if (top + h > s.rows) h = s.rows - top;
      if (top >= 0 && h > 0 && s.bits)
        OrBits(mask, pen + m.leftSideBearing, originY - m.ascent, s.bits + static_cast<uint64_t>(s.rowBytes) * top,
               static_cast<uint32_t>(s.rowBytes), w, h);
    }
    pen += m.characterWidth;
  }
  return true;
}

void BlitGlyphMask(HDC hdc, int x, int y, const GlyphMask& mask, COLORREF zero, COLORREF one, DWORD rop) {
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD colours[2];
  } info;
  std::memset(&info, 0, sizeof info);
  info.header.biSize = sizeof(BITMAPINFOHEADER);
  info.header.biWidth = mask.width;
  info.header.biHeight = -mask.height;
  info.header.biPlanes = 1;
  info.header.biBitCount = 1;
  info.header.biCompression = BI_RGB;
  info.header.biClrUsed = 2;
  info.colours[0] = RGBQUAD{GetBValue(zero), GetGValue(zero), GetRValue(zero), 0};
  info.colours[1] = RGBQUAD{GetBValue(one), GetGValue(one), GetRValue(one), 0};
  StretchDIBits(hdc, x, y, mask.width, mask.height, 0, 0, mask.width, mask.height, mask.bits,
                reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, rop);
}
