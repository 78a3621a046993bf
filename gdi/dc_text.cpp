// Text output through a device context's selected Windows font: Windows fonts draw their strings
// themselves; the Windows forms of X fonts get missing characters replaced or dropped and every glyph
// placed at its X advance.
#include <cstdint>

#include "dc_record.h"
#include "font_record.h"
#include "glyph_strips.h"
#include "heap.h"

namespace {

constexpr int kLocal = 128;

int MeasuredWidth(DcRecord* dc, const char* text, int count) {
  SIZE size{};
  GetTextExtentPoint32A(dc->hdc, text, count, &size);
  return size.cx;
}

// The characters that the font has, missing ones replaced by the default character or dropped.
int FilterCharacters(const FontTextParameters& p, const uint8_t* chars, int count, char* out) {
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    int code = chars[i];
    bool present = code >= p.firstColumn && code <= p.lastColumn && !p.glyphTable.Empty() && p.glyphTable[static_cast<uint32_t>(code - p.firstColumn)];
    if (present)
      out[kept++] = static_cast<char>(code);
    else if (p.defaultGlyph)
      out[kept++] = static_cast<char>(p.firstColumn + p.defaultIndex);
  }
  return kept;
}

}  // namespace

int sysTextOut(DcRecord* dc, int x, int y, const uint8_t* chars, int count, bool wantWidth, int backgroundMode) {
  if (!dc->font || count <= 0) return 0;
  FontTextParameters p;
  GetFontTextParameters(dc->font, &p);
  sysSetBkMode(dc, p.direct ? backgroundMode : TRANSPARENT);
  if (p.direct && p.defaultGlyph) {
    const char* text = reinterpret_cast<const char*>(chars);
    TextOutA(dc->hdc, x + p.minBounds.leftSideBearing, y - p.minBounds.ascent, text, count);
    return wantWidth ? MeasuredWidth(dc, text, count) : 0;
  }
  char local[kLocal];
  char* kept = count <= kLocal ? local : static_cast<char*>(Xalloc(static_cast<uint32_t>(count)));
  if (!kept) return 0;
  int n = FilterCharacters(p, chars, count, kept);
  int width = 0;
  if (p.direct) {
    TextOutA(dc->hdc, x + p.minBounds.leftSideBearing, y - p.ascent, kept, n);
    if (wantWidth) width = MeasuredWidth(dc, kept, n);
  } else if (n > 0) {
    INT localAdvances[kLocal + 1];
    INT* advances = n < kLocal ? localAdvances : static_cast<INT*>(Xalloc(static_cast<uint32_t>(n + 1) * sizeof(INT)));
    if (advances) {
      // Each glyph starts at its left bearing past the previous glyph's advance.
      const GlyphRecord* previous = nullptr;
      for (int i = 0; i < n; ++i) {
        const GlyphRecord* g = p.glyphTable[static_cast<uint32_t>(static_cast<uint8_t>(kept[i]) - p.firstColumn)];
        int lsb = g ? g->metrics.leftSideBearing : 0;
        advances[i] = previous ? previous->metrics.characterWidth - previous->metrics.leftSideBearing + lsb : lsb;
        width += g ? g->metrics.characterWidth : 0;
        previous = g ? g : previous;
      }
      advances[n] = previous ? previous->metrics.characterWidth - previous->metrics.leftSideBearing : 0;
      RECT box = {x, y - p.ascent, x + width, y + p.descent};
      bool image = backgroundMode == OPAQUE;
      ExtTextOutA(dc->hdc, x + advances[0], y - dc->textAscent, image ? ETO_OPAQUE : 0, image ? &box : nullptr, kept, n,
                  advances + 1);
      if (advances != localAdvances) Xdealloc(advances);
    }
  }
  if (kept != local) Xdealloc(kept);
  return wantWidth ? width : 0;
}
