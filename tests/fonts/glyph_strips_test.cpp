/*
 * Packs the glyphs of PCF fonts into the bitmap strips used for drawing on Windows and compares
 * the result with the decoded glyphs pixel by pixel. BuildGlyphStrips fills the font's Windows
 * data with strips and one location per cell, and the lookup tests then read those locations
 * through GetGlyphBitmaps. The strips must therefore be built before a lookup is made. The default
 * glyph has the top cell of each strip, which is why a missing character can be given without a
 * location.
 */
#include "glyph_strips.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "bitmap_format.h"
#include "font_test_support.h"

namespace {

// Strips have the most significant bit leftmost, whatever the format of the font they were built
// from.
bool StripPixel(const GlyphStrip& s, int x, int y) { return s.bits[y * s.rowBytes + x / 8] & (0x80 >> (x % 8)); }
// Reads rows with the most significant bit first, so it suits fonts loaded in LoadedFont's default
// format.
bool GlyphPixel(const GlyphRecord& g, int padding, int x, int y) {
  int width = g.metrics.rightSideBearing - g.metrics.leftSideBearing;
  return g.bits[y * RepaddedRowBytes(padding, width) + x / 8] & (0x80 >> (x % 8));
}

// Every cell of every strip holds exactly its glyph's pixels at the left edge and top, and nothing else.
void ExpectStripsHoldTheGlyphs(const LoadedFont& f, const LoadedFont& plain) {
  const WindowsFontData* w = FontWindowsData(f.font);
  ASSERT_NE(w, nullptr);
  ASSERT_GT(w->stripCount, 0);
  for (int i = 0; i < w->stripCount; ++i) {
    EXPECT_LE(w->strips[i].rowBytes * w->strips[i].rows, kMaxStripBytes);
    // Windows monochrome bitmaps have rows of whole 16-bit words.
    EXPECT_EQ(w->strips[i].rowBytes % 2, 0);
  }
  uint32_t cells = FontCellCount(&f.font->header);
  for (uint32_t c = 0; c < cells; ++c) {
    // The expected pixels come from the plainly loaded copy, as the font under test may have its
    // own glyphs in another bit or byte order.
    const GlyphRecord* g = plain.data()->encoding[c];
    const GlyphLocation& at = w->locations[c];
    if (!g) {
      // -1 marks a cell without a glyph; its row within a strip means nothing then.
      EXPECT_EQ(at.strip, -1);
      continue;
    }
    ASSERT_GE(at.strip, 0);
    const GlyphStrip& s = w->strips[at.strip];
    int width = g->metrics.rightSideBearing - g->metrics.leftSideBearing;
    int height = g->metrics.ascent + g->metrics.descent;
    // Covers the full cell height and the full row width, not just the glyph's box, so ink spilled
    // from a neighbour is caught too.
    for (int y = 0; y < w->cellHeight; ++y)
      for (int x = 0; x < s.rowBytes * 8; ++x) {
        // The bounds come first in the condition, so glyph bits are not read outside the glyph.
        bool expected = x < width && y < height && GlyphPixel(*g, 2, x, y);
        ASSERT_EQ(StripPixel(s, x, at.y + y), expected) << "cell " << c << " at " << x << "," << y;
      }
  }
}

TEST(GlyphStrips, ARealFontFillsSeveralStripsEachStartingWithTheDefaultGlyph) {
  LoadedFont f(ReadBytes(FixturePath("6x13.pcf")));
  ASSERT_EQ(f.status, FontOk);
  ASSERT_EQ(BuildGlyphStrips(f.font), FontOk);
  const WindowsFontData* w = FontWindowsData(f.font);
  EXPECT_EQ(w->cellWidth, 6);
  EXPECT_EQ(w->cellHeight, 13);
  // With a single strip the checks on the second one below would pass without testing anything.
  ASSERT_GT(w->stripCount, 1);
  const GlyphRecord* def = f.data()->defaultGlyph;
  ASSERT_NE(def, nullptr);
  for (int i = 0; i < w->stripCount; ++i)
    for (int y = 0; y < 13; ++y)
      for (int x = 0; x < 6; ++x) ASSERT_EQ(StripPixel(w->strips[i], x, y), GlyphPixel(*def, 2, x, y)) << i;
  // The first glyph placed in the second strip sits one cell down, under the default glyph.
  uint32_t cells = FontCellCount(&f.font->header);
  for (uint32_t c = 0; c < cells; ++c)
    if (w->locations[c].strip == 1) {
      EXPECT_EQ(w->locations[c].y, 13);
      break;
    }
  ExpectStripsHoldTheGlyphs(f, f);
}

TEST(GlyphStrips, StripsAreTheSameWhateverFormatTheGlyphsWereReadIn) {
  std::vector<uint8_t> bytes = ReadBytes(FixturePath("qtest10-p4-u4-lL.pcf"));
  LoadedFont plain(bytes);
  // Bit order, byte order, row padding and scan unit, in the order of LoadedFont's parameters.
  for (auto fmt : {std::array<int, 4>{1, 1, 2, 1}, {0, 0, 4, 4}, {1, 0, 4, 2}, {0, 1, 1, 1}}) {
    LoadedFont f(bytes, fmt[0], fmt[1], fmt[2], fmt[3]);
    ASSERT_EQ(f.status, FontOk);
    ASSERT_EQ(BuildGlyphStrips(f.font), FontOk);
    EXPECT_EQ(FontWindowsData(f.font)->cellWidth, 18);  // 17 wide from a left bearing of -1
    ExpectStripsHoldTheGlyphs(f, plain);
  }
}

TEST(GlyphStrips, LookupGivesLocationsAndTheDefaultWithoutOne) {
  LoadedFont f(ReadBytes(FixturePath("qtest10-p2-u1-mM.pcf")));
  ASSERT_EQ(BuildGlyphStrips(f.font), FontOk);
  FontWindowsData(f.font)->glyphBitmaps = StripGlyphBitmaps;
  const uint8_t chars[] = {'A', 'B', 'W'};
  GlyphRecord* glyphs[3];
  const GlyphLocation* at[3];
  uint32_t n = 0;
  GetGlyphBitmaps(f.font, 3, chars, OneByteLinear, &n, glyphs, at);
  ASSERT_EQ(n, 3u);
  const WindowsFontData* w = FontWindowsData(f.font);
  // Locations are indexed from the font's first column, 46, so 'A' (65) is cell 19.
  EXPECT_EQ(at[0], &w->locations['A' - 46]);
  // The font has no 'B', and the default glyph stands in for it.
  EXPECT_EQ(glyphs[1], f.data()->defaultGlyph);
  EXPECT_EQ(at[1], nullptr);  // the top cell of any strip
  EXPECT_EQ(at[2], &w->locations['W' - 46]);
  // The default is removed after the strips were built, so this changes the lookup alone.
  static_cast<BitmapFontData*>(f.font->fontData)->defaultGlyph = nullptr;
  GetGlyphBitmaps(f.font, 3, chars, OneByteLinear, &n, glyphs, at);
  EXPECT_EQ(n, 2u);  // missing characters are dropped without a default
  FontWindowsData(f.font)->glyphBitmaps = nullptr;
  EXPECT_EQ(GetGlyphBitmaps(f.font, 3, chars, OneByteLinear, &n, glyphs, at), -1);
  EXPECT_EQ(n, 0u);
  FontTextParameters p;
  GetFontTextParameters(f.font, &p);
  // The default is given as a cell index, not as a character: 127 - 46 = 81.
  EXPECT_EQ(p.defaultIndex, 127 - 46);
  EXPECT_EQ(p.firstColumn, 46);
  EXPECT_EQ(p.ascent, 9);
}

TEST(GlyphStrips, ACellTooLargeForAStripIsRefused) {
  LoadedFont f(ReadBytes(FixturePath("qtest10-p2-u1-mM.pcf")));
  // A strip must hold the default glyph and at least one more. Two cells of 9000 rows or more need
  // over 18000 rows, where 10000 fit.
  f.font->header.inkMaxBounds.ascent = 9000;  // 3 bytes a row, 10000 rows a strip: no room for two cells
  EXPECT_EQ(BuildGlyphStrips(f.font), FontAllocFailed);
  // A refusal must leave no half-built strips attached to the font.
  EXPECT_EQ(FontWindowsData(f.font)->strips, nullptr);
}

}  // namespace
