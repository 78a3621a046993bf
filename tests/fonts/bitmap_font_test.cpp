/*
 * Checks how character codes become glyphs and metrics, using fonts loaded from PCF fixtures, and
 * how the header flags follow from the glyph bounds. The lookups cover one-byte and two-byte
 * codes, with and without a default glyph. The flag test needs no font file: it changes one header
 * in steps and recomputes the flags after each change, so its steps depend on their order.
 */
#include "bitmap_font.h"

#include <gtest/gtest.h>

#include "font_test_support.h"

namespace {

// qtest2b: rows 1-2, columns 0x41-0x44; glyphs at 0x0141, 0x0142, 0x0243, 0x0244; default 0x0141.
struct TwoByteFont : ::testing::Test {
  LoadedFont f{ReadBytes(FixturePath("qtest2b-p1-u1-mM.pcf"))};
  // Four columns per row: G(2, 0x43) is index 1 * 4 + 2 = 6. There is no range check, so pass only
  // rows 1-2 and columns 0x41-0x44.
  const GlyphRecord* G(int row, int col) { return f.data()->encoding[(row - 1) * 4 + (col - 0x41)]; }
};

TEST_F(TwoByteFont, MatrixLookupCoversBothRangesAndFallsBackToTheDefault) {
  ASSERT_EQ(f.status, FontOk);
  const uint8_t chars[] = {1, 0x42, 2, 0x43, 1, 0x43, 3, 0x41, 2, 0x40, 0, 0x41};
  GlyphRecord* out[6];
  uint32_t n = 0;
  ASSERT_EQ(GetBitmapGlyphs(f.font, 6, chars, TwoD16Bit, &n, out), FontOk);
  ASSERT_EQ(n, 6u);
  EXPECT_EQ(out[0], G(1, 0x42));
  EXPECT_EQ(out[1], G(2, 0x43));
  for (int i = 2; i < 6; ++i) EXPECT_EQ(out[i], f.data()->defaultGlyph) << i;  // missing cell, rows and columns out of range
}

TEST_F(TwoByteFont, OneByteEncodingsNeedRowZero) {
  const uint8_t chars[] = {0x41, 0x42};
  GlyphRecord* out[2];
  // Starts at 9 so that the 0 below proves the lookup wrote the count.
  uint32_t n = 9;
  GetBitmapGlyphs(f.font, 2, chars, OneByteLinear, &n, out);
  EXPECT_EQ(n, 0u);
}

TEST_F(TwoByteFont, WithoutADefaultMissingCharactersAreLeftOut) {
  f.data();
  auto* data = static_cast<BitmapFontData*>(f.font->fontData);
  // Affects this test only, since each test loads its own font.
  data->defaultGlyph = nullptr;
  const uint8_t chars[] = {1, 0x43, 2, 0x44, 9, 9};
  GlyphRecord* out[3];
  uint32_t n = 0;
  GetBitmapGlyphs(f.font, 3, chars, TwoD16Bit, &n, out);
  ASSERT_EQ(n, 1u);
  // Glyphs are packed: the second character lands in slot 0, whereas the metrics below keep one
  // slot per character.
  EXPECT_EQ(out[0], G(2, 0x44));
  const GlyphMetrics* m[3];
  GetBitmapMetrics(f.font, 3, chars, TwoD16Bit, &n, m);
  ASSERT_EQ(n, 3u);  // the metrics lookup answers a zero record for each missing character
  EXPECT_EQ(m[0]->characterWidth, 0);
  EXPECT_EQ(m[1]->characterWidth, 130);
  EXPECT_EQ(m[2]->characterWidth, 0);
}

TEST(BitmapFont, LinearLookupOfAOneRowFont) {
  LoadedFont f(ReadBytes(FixturePath("qtest10-p2-u1-mM.pcf")));
  ASSERT_EQ(f.status, FontOk);
  const uint8_t chars[] = {'A', 'B', 0, 'g', 200};
  GlyphRecord* out[5];
  uint32_t n = 0;
  GetBitmapGlyphs(f.font, 5, chars, OneByteLinear, &n, out);
  ASSERT_EQ(n, 5u);
  EXPECT_EQ(out[0]->metrics.ascent, 7);
  EXPECT_EQ(out[1], f.data()->defaultGlyph);
  EXPECT_EQ(out[2], f.data()->defaultGlyph);
  EXPECT_EQ(out[3]->metrics.descent, 2);
  EXPECT_EQ(out[4], f.data()->defaultGlyph);
  // The second pair is 256 + 65 = 321, past the end of the font's single row, so it gets the
  // default.
  const uint8_t two[] = {0, 'A', 1, 'A'};  // two-byte linear: byte1 * 256 + byte2 - first column
  GetBitmapGlyphs(f.font, 2, two, TwoByteLinear, &n, out);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(out[0]->metrics.ascent, 7);
  EXPECT_EQ(out[1], f.data()->defaultGlyph);
}

TEST(BitmapFont, FontInfoFlags) {
  FontHeader h{};
  GlyphMetrics cell{0, 6, 6, 11, 2, 0};
  // Equal bounds mean that all glyphs share one set of metrics, here with the font's own ascent
  // and descent.
  h.minBounds = h.maxBounds = cell;
  h.fontAscent = 11;
  h.fontDescent = 2;
  ComputeFontInfoFlags(&h);
  EXPECT_EQ(h.flags & 0x1F, kFontNoOverlap | kFontTerminal | kFontConstantMetrics | kFontConstantWidth | kFontInkInside);
  EXPECT_EQ(IsTerminalFontInfo(&h), 0);  // already exactly the cell
  // Ascents now range from 5 to 11 while the width stays 6, so the font is no longer terminal but
  // could be made so by padding its glyphs.
  h.minBounds.ascent = 5;
  ComputeFontInfoFlags(&h);
  EXPECT_EQ(h.flags & 0x1F, kFontNoOverlap | kFontConstantWidth | kFontInkInside);
  EXPECT_EQ(IsTerminalFontInfo(&h), 1);
  // Ink now reaches left of the origin, which also rules out padding to a cell.
  h.minBounds.leftSideBearing = -1;
  h.maxOverlap = 2;
  ComputeFontInfoFlags(&h);
  EXPECT_EQ(h.flags & (kFontNoOverlap | kFontInkInside), 0u);
  EXPECT_EQ(IsTerminalFontInfo(&h), 0);
}

}  // namespace
