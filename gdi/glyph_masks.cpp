// Strip glyphs ORed into one mask in memory: the bits come straight from the strips' in-memory rows, the
// same bits their strip bitmaps are made of.
#include "glyph_masks.h"

#include <cstring>

#include "dc_record.h"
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

namespace {

// The masks reach the drawable through a monochrome DIB section kept selected in a context of its own, so
// that no bitmap is made or selected per run. It grows to the largest run and stays.
struct MaskSection {
  HDC hdc = nullptr;
  HBITMAP bitmap = nullptr;
  uint8_t* bits = nullptr;
  int width = 0, height = 0;
  uint32_t rowBytes = 0;
  COLORREF colours[2] = {CLR_INVALID, CLR_INVALID};
};
MaskSection Section;

bool FitSection(int width, int height) {
  if (Section.bits && width <= Section.width && height <= Section.height) return true;
  int w = width > Section.width ? width : Section.width, h = height > Section.height ? height : Section.height;
  if (w < 1024) w = 1024;
  if (h < 64) h = 64;
  if (!Section.hdc) Section.hdc = CreateCompatibleDC(nullptr);
  if (!Section.hdc) return false;
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD colours[2];
  } info;
  std::memset(&info, 0, sizeof info);
  info.header.biSize = sizeof(BITMAPINFOHEADER);
  info.header.biWidth = w;
  info.header.biHeight = -h;
  info.header.biPlanes = 1;
  info.header.biBitCount = 1;
  info.header.biCompression = BI_RGB;
  info.header.biClrUsed = 2;
  info.colours[1] = RGBQUAD{255, 255, 255, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(Section.hdc, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap || !bits) {
    if (bitmap) DeleteObject(bitmap);
    return false;
  }
  SelectObject(Section.hdc, bitmap);
  if (Section.bitmap) DeleteObject(Section.bitmap);
  Section.bitmap = bitmap;
  Section.bits = static_cast<uint8_t*>(bits);
  Section.width = w;
  Section.height = h;
  Section.rowBytes = ((static_cast<uint32_t>(w) + 31) / 32) * 4;
  Section.colours[0] = Section.colours[1] = CLR_INVALID;
  return true;
}

RGBQUAD Quad(COLORREF c) { return RGBQUAD{GetBValue(c), GetGValue(c), GetRValue(c), 0}; }

}  // namespace

bool LoadGlyphMask(const GlyphMask& mask) {
  if (!FitSection(mask.width, mask.height)) return false;
  GdiFlush();
  for (int row = 0; row < mask.height; ++row)
    std::memcpy(Section.bits + static_cast<uint64_t>(Section.rowBytes) * row,
                mask.bits + static_cast<uint64_t>(mask.rowBytes) * row, mask.rowBytes);
  return true;
}

void BlitGlyphMask(DcRecord* dc, int x, int y, int width, int height, COLORREF zero, COLORREF one, DWORD rop) {
  // The section's colour table and the context's colours agree, so the bits take the same two colours
  // whichever of them the blit goes by.
  if (Section.colours[0] != zero || Section.colours[1] != one) {
    RGBQUAD table[2] = {Quad(zero), Quad(one)};
    SetDIBColorTable(Section.hdc, 0, 2, table);
    Section.colours[0] = zero;
    Section.colours[1] = one;
  }
  sysSetTextColor(dc, zero);
  sysSetBkColor(dc, one);
  BitBlt(dc->hdc, x, y, width, height, Section.hdc, 0, 0, rop);
}
