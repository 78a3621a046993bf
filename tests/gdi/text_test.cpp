// Text drawn through GDI into screen-depth pixmaps: glyph-strip text compared pixel by pixel with the glyph
// bitmaps of a real PCF font, Windows text straight and through a temporary bitmap, and the encodings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "atoms.h"
#include "bitmap_font.h"
#include "bitmap_format.h"
#include "dc_record.h"
#include "font_module_fixture.h"
#include "font_modules.h"
#include "font_record.h"
#include "font_resource_file.h"
#include "font_resource_install.h"
#include "gc_ops.h"
#include "gdi_fixture.h"
#include "heap.h"
#include "paint_fixture.h"
#include "pcf_reader.h"
#include "temp_dir.h"
#include "region.h"
#include "text_ops.h"
#include "window_paint.h"

namespace {

// The three colours differ from each other and none is zero. The tests rely on both: a prediction
// made on paper 0 serves as an ink mask, and background boxes are laid in by replacing only the
// pixels that still equal kPaper.
constexpr uint32_t kFg = 0x20c0f0, kBg = 0x402010, kPaper = 0x808080;

// A PCF font of the tests' font directory with its glyph strips, closed at the end.
struct PcfFont {
  // Null when the file could not be opened or read; tests that load a font of their own assert on
  // it before use.
  FontRecord* font = nullptr;
  // A constructor cannot use the ASSERT macros, which return from the function, so a failure is
  // recorded and the font left null.
  explicit PcfFont(const char* name, const char* directory = QUILLON_MISC_FONT_DIR) {
    // The font's properties are interned as atoms.
    static bool atoms = (InitAtomTable(), true);
    (void)atoms;
    std::string path = std::string(directory) + "/" + name;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
      ADD_FAILURE() << "cannot open " << path;
      return;
    }
    font = static_cast<FontRecord*>(Xalloc(sizeof(FontRecord)));
    InitFontRecord(font);
    // ExpectedGlyphs reads the bitmaps with the leftmost pixel in bit 0x80 and rows of
    // RepaddedRowBytes(2, w), so the glyphs loaded here must have that layout.
    FontStatus status = OpenPcfFileFont(font, file, 1, 1, 2, 1);
    if (status != FontOk) {
      ADD_FAILURE() << "font status " << status;
      // A record that failed to open is given back directly and the pointer cleared, so the
      // destructor does not call destroyFont on it. The file is closed below in either case.
      Xdealloc(font);
      font = nullptr;
    }
    std::fclose(file);
  }
  ~PcfFont() {
    // A test may close the font itself, if it then sets the pointer to null; the check prevents a
    // second close.
    if (font) font->destroyFont(font);
  }
  const GlyphRecord* Glyph(uint8_t c) const { return Lookup(&c, OneByteLinear); }
  // Row first, column second: the same byte order as the two-byte strings passed to PolyText16 and
  // ImageText16.
  const GlyphRecord* Glyph16(uint8_t row, uint8_t column) const {
    const uint8_t chars[2] = {row, column};
    return Lookup(chars, TwoD16Bit);
  }

 private:
  // Asks for a single character, so n is 0 or 1 on return; 0 becomes null and the caller decides
  // what a missing glyph means.
  const GlyphRecord* Lookup(const uint8_t* chars, GlyphEncoding encoding) const {
    uint32_t n = 0;
    GlyphRecord* g = nullptr;
    GetBitmapGlyphs(font, 1, chars, encoding, &n, &g);
    return n ? g : nullptr;
  }
};

// The picture glyphs must give: paper, with their set bits in the foreground, the pen from x on baseline y.
std::vector<uint32_t> ExpectedGlyphs(const std::vector<const GlyphRecord*>& glyphs, int width, int height, int x, int y,
                                     uint32_t paper) {
  std::vector<uint32_t> px(static_cast<size_t>(width) * height, paper);
  int pen = x;
  for (const GlyphRecord* g : glyphs) {
    const GlyphMetrics& m = g->metrics;
    // The bitmap is as wide as the ink, from left to right bearing, not as the advance: bearings
    // -1 and 6 give w = 7. Each row is padded, so the stride comes from RepaddedRowBytes rather
    // than from w / 8.
    int w = m.rightSideBearing - m.leftSideBearing, rowBytes = static_cast<int>(RepaddedRowBytes(2, w));
    // Pixel gx sits in byte gx / 8, highest bit first: gx = 10 is byte 1, mask 0x80 >> 2 = 0x20. A
    // glyph without bits draws nothing but still advances the pen below.
    for (int gy = 0; gy < m.ascent + m.descent; ++gy)
      for (int gx = 0; gx < w; ++gx)
        if (g->bits && (g->bits[gy * rowBytes + gx / 8] & (0x80 >> (gx % 8)))) {
          int px_ = pen + m.leftSideBearing + gx, py = y - m.ascent + gy;
          // Clips pixel by pixel, so predictions stay valid for text that starts left of the
          // pixmap or runs over an edge.
          if (px_ >= 0 && px_ < width && py >= 0 && py < height) px[static_cast<size_t>(py) * width + px_] = kFg;
        }
    // The pen moves by the character width even when the ink is wider. Only set bits are written,
    // so a glyph reaching into the next cell is not erased by its neighbour.
    pen += m.characterWidth;
  }
  return px;
}

// Predicts one-byte text. Characters without a glyph are left out and take no width. With paper 0
// the result doubles as a mask, nonzero exactly where ink falls.
std::vector<uint32_t> Expected(const PcfFont& f, int width, int height, int x, int y, const std::string& text,
                               uint32_t paper) {
  std::vector<const GlyphRecord*> glyphs;
  for (unsigned char c : text)
    if (const GlyphRecord* g = f.Glyph(c)) glyphs.push_back(g);
  return ExpectedGlyphs(glyphs, width, height, x, y, paper);
}

// Counts unequal pixels, so a mismatch gives one number instead of a failure per pixel. It walks
// the length of a, so b must be at least as long.
int Differences(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  int n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

// Tests built on this fixture fill the pixmap, set GC fields, call Validate, draw through gc->ops
// and then compare ReadPixmap with a picture computed from the glyph bitmaps.
class TextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The colours, plane masks and expected pixels are all 24-bit values, so another root depth
    // skips the test rather than failing it.
    if (!screen.screen() || screen.screen()->rootDepth != 24) GTEST_SKIP() << "needs a 24-bit display";
    ASSERT_NE(font.font, nullptr);
    pixmap = screen.NewPixmap(kWidth, kHeight);
    gc = screen.NewGC();
    gc->fgPixel = kFg;
    gc->bgPixel = kBg;
    gc->font = font.font;
    gc->stateChanges = kGCAllComponents;
  }
  void Paper(uint32_t colour) { WritePixmap(pixmap, std::vector<uint32_t>(kWidth * kHeight, colour)); }
  // A 5 x 3 tile (too odd a size for a pattern brush, so the fill is composed through the glyph mask) as
  // the GC's fill, at pattern origin 2,1; its pixels as written.
  std::vector<uint32_t> TileTheGc(uint32_t step) {
    PixmapRecord* tile = screen.NewPixmap(5, 3);
    std::vector<uint32_t> tilePixels(15);
    // Each column adds one step and each row 0x050301, so with step 0x102030 pixel 7 (column 2,
    // row 1) is 0x306090 + 0x050301 = 0x356391. With the steps the tests use, all fifteen pixels
    // differ, so a tile shifted by a single pixel shows up.
    for (int i = 0; i < 15; ++i) tilePixels[i] = static_cast<uint32_t>(step * (i % 5 + 1) + 0x050301 * (i / 5)) & 0xffffff;
    WritePixmap(tile, tilePixels);
    gc->fillStyle = 1;
    gc->tileIsPixel = 0;
    gc->tile.pixmap = tile;
    // The tests repeat this origin as x - 2 and y - 1 when they work out which tile pixel belongs
    // where; change both together.
    gc->patOrgX = 2;
    gc->patOrgY = 1;
    return tilePixels;
  }
  // The tests write GC fields directly, which marks nothing as changed, so every component is
  // flagged here. Call it after the last field change and before using gc->ops.
  void Validate() {
    gc->stateChanges |= kGCAllComponents;
    screen.Validate(gc, &pixmap->drawable);
  }
  static constexpr int kWidth = 96, kHeight = 24;
  PlatformSpy spy;
  // Members are destroyed in reverse order, so fonts declared before the screen outlive it and the
  // GC that points to them.
  PcfFont font{"6x13.pcf"};
  PcfFont latin{"6x13-ISO8859-1.pcf"};  // one row: it can be given a Windows font file
  TestScreen screen;
  PixmapRecord* pixmap = nullptr;
  GCRecord* gc = nullptr;
};

TEST_F(TextTest, PolyTextFromGlyphStripsMatchesTheGlyphBitmaps) {
  Paper(kPaper);
  Validate();
  std::string text = "Hq@g|~";
  const auto* chars = reinterpret_cast<const uint8_t*>(text.data());
  // The return value is the pen position after the text: six characters of width 6 from x = 3 end
  // at 39.
  int end = gc->ops->PolyText8(&pixmap->drawable, gc, 3, 14, static_cast<int>(text.size()), chars);
  EXPECT_EQ(end, 3 + 6 * static_cast<int>(text.size()));
  // The whole pixmap is compared, so a stray pixel away from the text fails as well as a wrong
  // glyph.
  EXPECT_EQ(Differences(ReadPixmap(pixmap), Expected(font, kWidth, kHeight, 3, 14, text, kPaper)), 0);
}

// Through every plane and through some, inside the pixmap and over its edges.
TEST_F(TextTest, ImageTextFromGlyphStripsPaintsTheBackgroundBox) {
  struct Case {
    uint32_t planes;
    // At x = -9 the first 6-pixel cell is wholly outside and the second is cut by the left edge;
    // at x = 80 the 24-pixel text would end at 104, past the width of 96.
    int x, y;
  } cases[] = {{0xffffff, 10, 12}, {0x00ff0f, 10, 12}, {0xffffff, -9, 12}, {0x0f00ff, 80, 5}};
  std::string text = "AbYz";
  for (const Case& c : cases) {
    Paper(kPaper);
    gc->planemask = c.planes;
    Validate();
    gc->ops->ImageText8(&pixmap->drawable, gc, c.x, c.y, static_cast<int>(text.size()),
                        reinterpret_cast<const uint8_t*>(text.data()));
    auto expected = Expected(font, kWidth, kHeight, c.x, c.y, text, kPaper);
    int ascent = font.font->header.fontAscent, descent = font.font->header.fontDescent;
    // The box covers four cells of 6 pixels, from the font's ascent above the baseline to its
    // descent below it, clamped to the pixmap so the index stays in range.
    for (int y = std::max(c.y - ascent, 0); y < std::min(c.y + descent, kHeight); ++y)
      for (int x = std::max(c.x, 0); x < std::min(c.x + 24, kWidth); ++x) {
        uint32_t& p = expected[static_cast<size_t>(y) * kWidth + x];
        // Replaces only untouched paper, so the ink already predicted stays on top of the
        // background.
        if (p == kPaper) p = kBg;
      }
    // The selected planes come from the drawing, the rest from the paper. For planes 0x0f00ff an
    // ink pixel is 0x0000f0 | 0x808000 = 0x8080f0.
    for (uint32_t& p : expected) p = (p & c.planes) | (kPaper & ~c.planes);
    EXPECT_EQ(Differences(ReadPixmap(pixmap), expected), 0) << std::hex << c.planes << std::dec << " at " << c.x;
  }
}

TEST_F(TextTest, SixteenBitTextTakesTheSecondByteOfALinearFont) {
  Paper(kPaper);
  Validate();
  const uint8_t chars[] = {0, 'W', 0, 'i', 0, '!'};
  // The count is in characters, not bytes: 3 for these six bytes, ending at 3 * 6 = 18.
  int end = gc->ops->PolyText16(&pixmap->drawable, gc, 0, 15, 3, chars);
  EXPECT_EQ(end, 18);
  EXPECT_EQ(Differences(ReadPixmap(pixmap), Expected(font, kWidth, kHeight, 0, 15, "Wi!", kPaper)), 0);
}

TEST_F(TextTest, XorGlyphStripTextTwiceRestoresTheDrawable) {
  std::vector<uint32_t> paper(kWidth * kHeight);
  // A fixed but uneven pattern, so the xor has to combine with the right destination pixel; on
  // plain paper a misplaced read would go unnoticed.
  for (size_t i = 0; i < paper.size(); ++i) paper[i] = static_cast<uint32_t>(i * 2654435761u) & 0xffffff;
  WritePixmap(pixmap, paper);
  // Function 6 is xor, as the expected paper ^ kFg below shows.
  gc->alu = 6;
  Validate();
  std::string text = "xor";
  const auto* chars = reinterpret_cast<const uint8_t*>(text.data());
  gc->ops->PolyText8(&pixmap->drawable, gc, 5, 14, 3, chars);
  auto once = ReadPixmap(pixmap);
  auto glyphs = Expected(font, kWidth, kHeight, 5, 14, text, 0);
  // Checks the state between the two draws too; otherwise text that never appeared would also
  // leave the paper restored at the end.
  for (size_t i = 0; i < once.size(); ++i)
    ASSERT_EQ(once[i], glyphs[i] ? (paper[i] ^ kFg) : paper[i]) << i;
  Validate();  // reading the pixels took the pixmap out of its device context
  gc->ops->PolyText8(&pixmap->drawable, gc, 5, 14, 3, chars);
  EXPECT_EQ(Differences(ReadPixmap(pixmap), paper), 0);
}

TEST_F(TextTest, PlaneMaskKeepsTheOtherPlanes) {
  Paper(kPaper);
  gc->planemask = 0x00ff00;
  Validate();
  gc->ops->PolyText8(&pixmap->drawable, gc, 2, 14, 2, reinterpret_cast<const uint8_t*>("MW"));
  auto got = ReadPixmap(pixmap);
  auto glyphs = Expected(font, kWidth, kHeight, 2, 14, "MW", 0);
  // Only green may change: 0x800080 kept from the paper plus 0x00c000 from the foreground makes
  // ink pixels 0x80c080.
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_EQ(got[i], glyphs[i] ? ((kPaper & ~0x00ff00u) | (kFg & 0x00ff00)) : kPaper) << i;
}

TEST_F(TextTest, TiledTextTakesTheTileOnItsGridInsideTheGlyphsOnly) {
  std::vector<uint32_t> tilePixels = TileTheGc(0x102030);
  auto glyphs = Expected(font, kWidth, kHeight, 7, 15, "#H@", 0);
  // Function 3 copies the tile into the glyphs and 6 xors it with the paper.
  for (int function : {3, 6}) {
    Paper(kPaper);
    gc->alu = static_cast<uint8_t>(function);
    Validate();
    gc->ops->PolyText8(&pixmap->drawable, gc, 7, 15, 3, reinterpret_cast<const uint8_t*>("#H@"));
    auto got = ReadPixmap(pixmap);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        size_t i = static_cast<size_t>(y) * kWidth + x;
        // The remainder of a negative number is negative in C++, so 5 or 3 is added before the
        // second remainder. At x = 0, -2 % 5 = -2, then 3: column 3 of the tile. At y = 0 the row
        // is 2.
        int tx = ((x - 2) % 5 + 5) % 5, ty = ((y - 1) % 3 + 3) % 3;
        // XRop takes the function, the source, the destination and the plane mask, so this is the
        // tile pixel combined with the paper in all planes.
        uint32_t inside = XRop(function, tilePixels[ty * 5 + tx], kPaper, 0xffffff, 0xffffff);
        ASSERT_EQ(got[i], glyphs[i] ? inside : kPaper) << function << " at " << x << "," << y;
      }
  }
}

// A font whose "M" reaches one pixel left of its origin and which has no "Z" (its default glyph is a box).
class OverhangTest : public TextTest {
 protected:
  PcfFont overhang{"qtest10-p2-u1-mM.pcf", QUILLON_FONT_FIXTURES};
};

TEST_F(OverhangTest, ImageTextWithInkLeftOfTheStartKeepsTheDestinationAround) {
  ASSERT_NE(overhang.font, nullptr);
  gc->font = overhang.font;
  Paper(kPaper);
  Validate();
  gc->ops->ImageText8(&pixmap->drawable, gc, 10, 12, 1, reinterpret_cast<const uint8_t*>("M"));
  auto expected = Expected(overhang, kWidth, kHeight, 10, 12, "M", kPaper);
  // The background box of this font's M: 17 pixels wide, nine rows above the baseline and two from
  // it down. It starts at x = 10, so in column 9 anything but ink must remain paper.
  for (int y = 12 - 9; y < 12 + 2; ++y)
    for (int x = 10; x < 10 + 17; ++x) {
      uint32_t& p = expected[static_cast<size_t>(y) * kWidth + x];
      if (p == kPaper) p = kBg;
    }
  // This checks the prediction, not the drawing: without ink at x = 9 the test would pass without
  // covering the overhang.
  ASSERT_EQ(expected[static_cast<size_t>(12 - 4) * kWidth + 9], kFg);  // the overhanging column is inked
  EXPECT_EQ(Differences(ReadPixmap(pixmap), expected), 0);
  // The GC is back as it was.
  EXPECT_EQ(gc->alu, 3u);
}

TEST_F(OverhangTest, MissingCharactersDrawTheDefaultGlyphFromTheTopOfAStrip) {
  ASSERT_NE(overhang.font, nullptr);
  gc->font = overhang.font;
  gc->alu = 6;
  Paper(kPaper);
  Validate();
  // Z stands at both ends, so the default glyph is drawn first and again after real glyphs; each
  // of the four advances 6, ending at 26.
  int end = gc->ops->PolyText8(&pixmap->drawable, gc, 2, 14, 4, reinterpret_cast<const uint8_t*>("ZgAZ"));
  EXPECT_EQ(end, 2 + 6 + 6 + 6 + 6);
  auto glyphs = Expected(overhang, kWidth, kHeight, 2, 14, "ZgAZ", 0);
  auto got = ReadPixmap(pixmap);
  int wrong = 0, inked = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    inked += glyphs[i] != 0;
    wrong += got[i] != (glyphs[i] ? (kPaper ^ kFg) : kPaper);
  }
  // Guards against an empty prediction, where blank paper would match blank paper and prove
  // nothing.
  EXPECT_GT(inked, 40);
  EXPECT_EQ(wrong, 0);
}

// A window away from the host's origin: the tile keeps to the window's pattern origin when the fill is composed
// in a scratch bitmap through the glyph mask (a 5 x 3 tile makes no pattern brush).
TEST_F(TextTest, TiledTextInAWindowTakesTheTileOnTheWindowsGrid) {
  // The host is 120 x 60 and the window sits at 7,5 with a size of 90 x 40, so window and host
  // coordinates differ in both directions.
  HostWindowFixture host(screen.screen(), 120, 60);
  WindowRecord* window = host.AddChild(host.root(), 7, 5, 90, 40, 0, kPaper);
  RegionBox all{0, 0, 120, 60};
  BoxRegion* everything = NewRegion(&all, 1);
  // The window is painted before the text because every pixel without ink is compared with kPaper
  // below.
  sysPaintWindow(window, everything, 0);
  DisposeRegion(everything);
  std::vector<uint32_t> tilePixels = TileTheGc(0x0c1830);
  gc->stateChanges |= kGCAllComponents;
  // The fixture's Validate works on the pixmap, so the GC is validated against the window here.
  screen.Validate(gc, &window->drawable);
  gc->ops->PolyText8(&window->drawable, gc, 4, 15, 4, reinterpret_cast<const uint8_t*>("#H@W"));
  auto glyphs = Expected(font, 90, 40, 4, 15, "#H@W", 0);
  auto shown = host.Read();
  int wrong = 0, inked = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 90; ++x) {
      // x and y are window coordinates, so the pattern origin 2,1 falls at 9,6 in the host. A tile
      // aligned to the host's corner would fail.
      int tx = ((x - 2) % 5 + 5) % 5, ty = ((y - 1) % 3 + 3) % 3;
      bool ink = glyphs[static_cast<size_t>(y) * 90 + x] != 0;
      inked += ink;
      // Moves from window to host coordinates: window pixel 0,0 is host index 5 * 120 + 7 = 607.
      wrong += shown[static_cast<size_t>(y + 5) * 120 + x + 7] != (ink ? tilePixels[ty * 5 + tx] : kPaper);
    }
  EXPECT_GT(inked, 60);
  EXPECT_EQ(wrong, 0);
}

// Glyphs whose ink leaves their cell: ClearlyU's "E" and "F" reach one column past their width into the
// next cell, and its alternate U+013E and U+0165 (l and t with caron) rise above the font's ascent. The
// background box is the only place image text paints besides the glyphs' set bits.
TEST_F(TextTest, ImageTextOfGlyphsBeyondTheirCellsPaintsTheBackgroundBoxOnly) {
  PcfFont clearly{"cu12.pcf"}, alternate{"cu-alt12.pcf"};
  ASSERT_NE(clearly.font, nullptr);
  ASSERT_NE(alternate.font, nullptr);
  struct Case {
    const PcfFont* font;
    std::vector<uint8_t> chars;  // two-byte: row, column
    int x, y;
  } cases[] = {{&clearly, {0, 'H', 0, 'E'}, 10, 20}, {&clearly, {0, 'E', 0, 'A', 0, 'F'}, 40, 20},
               {&alternate, {1, 0x3e, 1, 0x65}, 8, 17}};
  for (const Case& c : cases) {
    gc->font = c.font->font;
    Paper(kPaper);
    Validate();
    int n = static_cast<int>(c.chars.size() / 2);
    gc->ops->ImageText16(&pixmap->drawable, gc, c.x, c.y, n, c.chars.data());

    // The glyphs are looked up directly, since the box width has to be summed from their own
    // metrics; these fonts are not assumed to have one cell size.
    std::vector<const GlyphRecord*> glyphs;
    int width = 0;
    for (int i = 0; i < n; ++i) {
      const GlyphRecord* g = c.font->Glyph16(c.chars[2 * i], c.chars[2 * i + 1]);
      ASSERT_NE(g, nullptr);
      glyphs.push_back(g);
      // Sums the advances, not the ink widths, so ink beyond the last cell falls outside the box
      // and gets no background around it.
      width += g->metrics.characterWidth;
    }
    auto expected = ExpectedGlyphs(glyphs, kWidth, kHeight, c.x, c.y, kPaper);
    const FontHeader& h = c.font->font->header;
    // Rows are clamped but columns are not: a new case must keep x and x + width within kWidth, or
    // the index would run into the next row. Ink above the font's ascent stays in the picture on
    // plain paper.
    for (int y = std::max(c.y - h.fontAscent, 0); y < std::min(c.y + h.fontDescent, kHeight); ++y)
      for (int x = c.x; x < c.x + width; ++x) {
        uint32_t& p = expected[static_cast<size_t>(y) * kWidth + x];
        if (p == kPaper) p = kBg;
      }
    EXPECT_EQ(Differences(ReadPixmap(pixmap), expected), 0) << c.x;
  }
}

// A font of rows 0 and 1 with columns 0x41-0x42 only: two-byte characters name a row and a column, even
// though the first row is 0.
TEST_F(TextTest, SixteenBitTextFindsTheRowsOfAMatrixFontFromRowZero) {
  PcfFont matrix{"qtest2r0.pcf", QUILLON_FONT_FIXTURES};
  ASSERT_NE(matrix.font, nullptr);
  ASSERT_EQ(matrix.font->header.firstRow, 0);
  ASSERT_EQ(matrix.font->header.lastRow, 1);
  gc->font = matrix.font;
  // The same column is used in rows 0 and 1, so text that ignored the row byte would draw the
  // first glyph again in place of the second.
  const uint8_t chars[] = {0, 'A', 1, 'A', 1, 'B'};
  std::vector<const GlyphRecord*> glyphs = {matrix.Glyph16(0, 'A'), matrix.Glyph16(1, 'A'), matrix.Glyph16(1, 'B')};
  for (const GlyphRecord* g : glyphs) ASSERT_NE(g, nullptr);
  Paper(kPaper);
  Validate();
  // Three cells of 8 pixels from x = 2 end at 26.
  EXPECT_EQ(gc->ops->PolyText16(&pixmap->drawable, gc, 2, 10, 3, chars), 2 + 3 * 8);
  EXPECT_EQ(Differences(ReadPixmap(pixmap), ExpectedGlyphs(glyphs, kWidth, kHeight, 2, 10, kPaper)), 0);
  Paper(kPaper);
  Validate();
  gc->ops->ImageText16(&pixmap->drawable, gc, 30, 12, 3, chars);
  auto expected = ExpectedGlyphs(glyphs, kWidth, kHeight, 30, 12, kPaper);
  // The background box is 3 * 8 = 24 pixels wide, with seven rows above the baseline and one from
  // it down.
  for (int y = 12 - 7; y < 12 + 1; ++y)
    for (int x = 30; x < 30 + 24; ++x) {
      uint32_t& p = expected[static_cast<size_t>(y) * kWidth + x];
      if (p == kPaper) p = kBg;
    }
  EXPECT_EQ(Differences(ReadPixmap(pixmap), expected), 0);
}

// A Windows font as the font layer hands it over: the stock fixed font with metrics from its text metrics.
struct WindowsFont {
  FontRecord* font = nullptr;
  // Static because LookupMetrics is a plain callback without an object to read from. Each new
  // WindowsFont fills them again from the same stock font.
  static TEXTMETRICA metrics;
  static GlyphMetrics glyph;
  GlyphRecord record{};
  // The entries point at the record in this same object, so a WindowsFont must not be copied or
  // moved.
  GlyphRecord* table[256]{};
  // Gives every character the same metrics without looking at its code or the encoding; out needs
  // room for count pointers.
  static FontStatus LookupMetrics(FontRecord*, uint32_t count, const uint8_t*, GlyphEncoding, uint32_t* found,
                                  const GlyphMetrics** out) {
    for (uint32_t i = 0; i < count; ++i) out[i] = &glyph;
    *found = count;
    return FontOk;
  }
  WindowsFont() {
    font = static_cast<FontRecord*>(Xalloc(sizeof(FontRecord)));
    InitFontRecord(font);
    WindowsFontData* data = NewWindowsFontData(font, kFontKindWindows);
    // Plain pixels: the test predicts them from a monochrome rendering.
    LOGFONTA logical;
    GetObjectA(GetStockObject(ANSI_FIXED_FONT), sizeof logical, &logical);
    logical.lfQuality = NONANTIALIASED_QUALITY;
    data->windowsFont = CreateFontIndirectA(&logical);
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, static_cast<HFONT>(data->windowsFont));
    GetTextMetricsA(dc, &metrics);
    // Deleting the device context also releases the font, which GDI will not delete while it is
    // selected somewhere.
    DeleteDC(dc);
    int16_t w = static_cast<int16_t>(metrics.tmAveCharWidth);
    // One cell for all characters: ink from 0 to w and an advance of w, which is why the tests
    // multiply the character count by tmAveCharWidth.
    glyph = GlyphMetrics{0, w, w, static_cast<int16_t>(metrics.tmAscent), static_cast<int16_t>(metrics.tmDescent), 0};
    font->header.fontAscent = static_cast<int16_t>(metrics.tmAscent);
    font->header.fontDescent = static_cast<int16_t>(metrics.tmDescent);
    // Every character exists, as in a Windows font of the font path.
    font->header.lastCol = 255;
    font->header.minBounds = font->header.maxBounds = glyph;
    // The record has no bitmap, so ExpectedGlyphs cannot predict this font's pixels; Mask renders
    // them with GDI instead.
    record = GlyphRecord{glyph, nullptr};
    for (GlyphRecord*& entry : table) entry = &record;
    data->glyphTable = FontTable<GlyphRecord*>{table, nullptr};
    data->defaultGlyph = &record;
    font->lookupMetrics = LookupMetrics;
    font->referenceCount = 1000;  // the test's own; never closed through the font layer
  }
  ~WindowsFont() {
    // The handle is read from the font's Windows data, so it is deleted before that data is freed,
    // and the record itself goes last.
    DeleteObject(static_cast<HFONT>(FontWindowsData(font)->windowsFont));
    FreeWindowsFontData(font);
    Xdealloc(font->privates);
    Xdealloc(font);
  }
  // Where GDI puts the glyph pixels of the text with its baseline at (x, y), as a 0/1 mask.
  std::vector<uint8_t> Mask(int width, int height, int x, int y, const char* text) const {
    HDC dc = CreateCompatibleDC(nullptr);
    // One bit per pixel leaves no room for smoothed edges: each pixel is plainly text or
    // background.
    HBITMAP bitmap = CreateBitmap(width, height, 1, 1, nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    PatBlt(dc, 0, 0, width, height, BLACKNESS);
    SelectObject(dc, static_cast<HFONT>(FontWindowsData(font)->windowsFont));
    SetTextColor(dc, RGB(255, 255, 255));
    SetBkMode(dc, TRANSPARENT);
    // TextOut by default places the top of the cell at y, so the ascent is subtracted: baseline 16
    // with an ascent of 12 starts at row 4.
    TextOutA(dc, x, y - metrics.tmAscent, text, static_cast<int>(std::strlen(text)));
    std::vector<uint8_t> mask(static_cast<size_t>(width) * height);
    for (int j = 0; j < height; ++j)
      for (int i = 0; i < width; ++i) mask[static_cast<size_t>(j) * width + i] = GetPixel(dc, i, j) != 0;
    // The bitmap must be out of the device context before it can be deleted.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return mask;
  }
};
TEXTMETRICA WindowsFont::metrics;
GlyphMetrics WindowsFont::glyph;

class WindowsTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!screen.screen() || screen.screen()->rootDepth != 24) GTEST_SKIP() << "needs a 24-bit display";
    pixmap = screen.NewPixmap(kWidth, kHeight);
    gc = screen.NewGC();
    gc->fgPixel = kFg;
    gc->bgPixel = kBg;
    gc->font = font.font;
  }
  void Validate() {
    gc->stateChanges |= kGCAllComponents;
    screen.Validate(gc, &pixmap->drawable);
  }
  // Fills the pixmap with a repeatable uneven pattern and returns the same pixels, from which the
  // tests compute the expected result.
  std::vector<uint32_t> Noise() {
    std::vector<uint32_t> paper(kWidth * kHeight);
    for (size_t i = 0; i < paper.size(); ++i) paper[i] = static_cast<uint32_t>(i * 2654435761u) & 0xffffff;
    WritePixmap(pixmap, paper);
    return paper;
  }
  static constexpr int kWidth = 96, kHeight = 24;
  PlatformSpy spy;
  WindowsFont font;  // outlives the screen, whose device contexts may still hold it
  TestScreen screen;
  PixmapRecord* pixmap = nullptr;
  GCRecord* gc = nullptr;
};

TEST_F(WindowsTextTest, CopyTextGoesStraightAndXorTextThroughATemporaryBitmap) {
  const char* text = "Xo#";
  auto mask = font.Mask(kWidth, kHeight, 4, 16, text);
  int inked = 0;
  for (uint8_t m : mask) inked += m;
  // Makes sure the mask holds some ink; an empty one would only test that the paper is untouched.
  ASSERT_GT(inked, 10);
  struct Case {
    int function;
    uint32_t planes;
  } cases[] = {{3, 0xffffff}, {6, 0xffffff}, {6, 0x00ff0f}, {1, 0xffffff}, {3, 0xf0f0f0}};
  for (const Case& c : cases) {
    auto paper = Noise();
    gc->alu = static_cast<uint8_t>(c.function);
    gc->planemask = c.planes;
    Validate();
    int end = gc->ops->PolyText8(&pixmap->drawable, gc, 4, 16, 3, reinterpret_cast<const uint8_t*>(text));
    EXPECT_EQ(end, 4 + 3 * font.metrics.tmAveCharWidth);
    auto got = ReadPixmap(pixmap);
    int wrong = 0;
    // Ink pixels follow the raster function within the planes and all others keep the noise. Xor
    // with planes 0x00ff0f turns a paper pixel p into p ^ 0x00c000.
    for (size_t i = 0; i < got.size(); ++i) wrong += got[i] != (mask[i] ? XRop(c.function, kFg, paper[i], c.planes, 0xffffff) : paper[i]);
    EXPECT_EQ(wrong, 0) << "function " << c.function << " planes " << std::hex << c.planes;
  }
}

TEST_F(WindowsTextTest, ImageTextPaintsTheFontBoxWithinThePlaneMask) {
  const char* text = "Ab";
  auto mask = font.Mask(kWidth, kHeight, 6, 15, text);
  for (uint32_t planes : {0xffffffu, 0x0000ffu}) {
    auto paper = Noise();
    gc->planemask = planes;
    Validate();
    gc->ops->ImageText8(&pixmap->drawable, gc, 6, 15, 2, reinterpret_cast<const uint8_t*>(text));
    auto got = ReadPixmap(pixmap);
    int wrong = 0;
    int top = 15 - font.metrics.tmAscent, bottom = 15 + font.metrics.tmDescent;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        size_t i = static_cast<size_t>(y) * kWidth + x;
        // The box is two average widths wide and reaches from the ascent above baseline 15 to the
        // descent below it, lower edge excluded.
        bool inBox = x >= 6 && x < 6 + 2 * font.metrics.tmAveCharWidth && y >= top && y < bottom;
        uint32_t want = paper[i];
        // With planes 0x0000ff only blue changes: 0xf0 in the ink and 0x10 in the box around it,
        // with red and green left from the noise.
        if (inBox) want = (paper[i] & ~planes) | ((mask[i] ? kFg : kBg) & planes);
        wrong += got[i] != want;
      }
    EXPECT_EQ(wrong, 0) << std::hex << planes;
  }
}

TEST(SysText, TwoByteTextIsDrawnInChunksAndTwoDimensionalTextNotAtAll) {
  PlatformSpy spy;
  DcRecord* dc = NewMemoryDcRecord();
  ASSERT_NE(dc, nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(RootDeviceContext(), 8, 8);
  HGDIOBJ old = SelectObject(dc->hdc, bitmap);
  // Text goes out through the selected font's record.
  WindowsFont font;
  sysSelectFont(dc, static_cast<HFONT>(FontWindowsData(font.font)->windowsFont), font.font);
  std::vector<uint8_t> chars(600);
  // Each character is a zero byte followed by a letter. The string below holds the same letters in
  // one byte each, so GDI can measure them.
  for (int i = 0; i < 300; ++i) {
    chars[2 * i] = 0;
    chars[2 * i + 1] = static_cast<uint8_t>('a' + i % 26);
  }
  std::string narrow;
  for (int i = 0; i < 300; ++i) narrow += static_cast<char>('a' + i % 26);
  int expected = 0;
  // 300 characters make chunks of 128, 128 and 44. The extents are measured per chunk and added
  // up, as the text is expected to advance.
  for (int start = 0; start < 300; start += 128) {
    SIZE size;
    int n = 300 - start < 128 ? 300 - start : 128;
    GetTextExtentPoint32A(dc->hdc, narrow.data() + start, n, &size);
    expected += size.cx;
  }
  EXPECT_EQ(sysText(dc, 0, 10, 300, chars.data(), TwoByteLinear, true, TRANSPARENT), expected);
  // Text in an encoding that is not drawn returns its start position, 7, so the pen does not move.
  EXPECT_EQ(sysText(dc, 7, 10, 300, chars.data(), TwoD16Bit, true, TRANSPARENT), 7);
  EXPECT_TRUE(spy.Logged(" sysText with a TwoD16Bit font encoding"));
  EXPECT_EQ(sysText(dc, 7, 10, 3, chars.data(), -1, true, TRANSPARENT), 7);
  // Also takes the font out of the device context before the WindowsFont deletes it at the end of
  // the test.
  sysSelectFont(dc, nullptr, nullptr);
  EXPECT_EQ(sysText(dc, 5, 10, 3, chars.data(), TwoByteLinear, true, TRANSPARENT), 5);  // no font record: nothing
  SelectObject(dc->hdc, old);
  DeleteObject(bitmap);
  FreeMemoryDcRecord(dc);
}

// Text of a font's Windows form that is not a Windows font itself: missing characters are dropped without
// a default glyph and replaced with one, and the glyphs advance by their X widths.
TEST(SysText, MissingCharactersAreDroppedOrReplacedAndGlyphsAdvanceByTheirWidths) {
  DcRecord* dc = NewMemoryDcRecord();
  ASSERT_NE(dc, nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(RootDeviceContext(), 64, 32);
  HGDIOBJ old = SelectObject(dc->hdc, bitmap);
  WindowsFont font;
  WindowsFontData* data = FontWindowsData(font.font);
  data->kind = kFontKindServer;  // a generated font file: placed glyph by glyph
  // The record holds its own copy of the metrics, so this changes the advance without touching the
  // static glyph or the GDI font.
  font.record.metrics.characterWidth = 9;
  font.table['b'] = nullptr;
  sysSelectFont(dc, static_cast<HFONT>(data->windowsFont), font.font);
  const uint8_t text[] = {'a', 'b', 'c'};
  data->defaultGlyph = nullptr;
  // The missing b takes no room: a and c advance 9 each, 18 in all. With a default glyph below,
  // all three count and the end is 27.
  EXPECT_EQ(sysTextOut(dc, 0, 20, text, 3, true, TRANSPARENT), 18);
  data->defaultGlyph = &font.record;
  EXPECT_EQ(sysTextOut(dc, 0, 20, text, 3, true, OPAQUE), 27);
  EXPECT_EQ(sysTextOut(dc, 0, 20, text, 3, false, TRANSPARENT), 0);
  sysSelectFont(dc, nullptr, nullptr);
  SelectObject(dc->hdc, old);
  DeleteObject(bitmap);
  FreeMemoryDcRecord(dc);
}

// X fonts given a Windows font file written from their glyphs: GDI draws the file Windows installed, and the
// pixels equal the PCF glyph bitmaps.
std::vector<std::string> WrittenFontFiles() {
  char directory[MAX_PATH];
  GetTempPathA(sizeof directory, directory);
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  // GetTempPath returns the directory with its trailing backslash, so the pattern can be appended
  // directly.
  HANDLE search = FindFirstFileA((std::string(directory) + "X*.FON").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  // The search call has already filled in the first match, hence the test at the end of the loop.
  do names.push_back(found.cFileName);
  while (FindNextFileA(search, &found));
  FindClose(search);
  return names;
}

class FontFileTextTest : public TextTest {
 protected:
  void SetUp() override {
    TextTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked before the GC is used here.
    if (IsSkipped() || HasFatalFailure()) return;
    SetResourceModule(GetModuleHandleA(nullptr));
    ASSERT_NE(latin.font, nullptr);
    WindowsFontData* windows = FontWindowsData(latin.font);
    windows->kind = kFontKindServer;  // a generated file: deleted when the font is closed
    ASSERT_EQ(BuildFontResourceFile(latin.font), FontOk);
    ASSERT_NE(windows->windowsFont, nullptr);
    gc->font = latin.font;
  }
};

TEST_F(FontFileTextTest, PolyAndImageTextThroughTheWrittenFileEqualTheGlyphBitmaps) {
  std::string text = "Hq@g|~\xe9\xdf";
  const auto* chars = reinterpret_cast<const uint8_t*>(text.data());
  Paper(kPaper);
  Validate();
  // The last two characters lie above 0x7f, so the upper half of the font is covered too; eight
  // characters of 6 end at 51.
  EXPECT_EQ(gc->ops->PolyText8(&pixmap->drawable, gc, 3, 14, static_cast<int>(text.size()), chars),
            3 + 6 * static_cast<int>(text.size()));
  EXPECT_EQ(Differences(ReadPixmap(pixmap), Expected(latin, kWidth, kHeight, 3, 14, text, kPaper)), 0);

  Paper(kPaper);
  Validate();
  gc->ops->ImageText8(&pixmap->drawable, gc, 10, 12, 4, reinterpret_cast<const uint8_t*>("AbYz"));
  auto expected = Expected(latin, kWidth, kHeight, 10, 12, "AbYz", kPaper);
  for (int y = 12 - latin.font->header.fontAscent; y < 12 + latin.font->header.fontDescent; ++y)
    for (int x = 10; x < 10 + 24; ++x) {
      uint32_t& p = expected[static_cast<size_t>(y) * kWidth + x];
      if (p == kPaper) p = kBg;
    }
  EXPECT_EQ(Differences(ReadPixmap(pixmap), expected), 0);

  // Xor goes through a temporary bitmap, drawn with the same Windows font.
  Paper(kPaper);
  gc->alu = 6;
  Validate();
  gc->ops->PolyText8(&pixmap->drawable, gc, 5, 14, 3, reinterpret_cast<const uint8_t*>("xor"));
  auto got = ReadPixmap(pixmap);
  auto glyphs = Expected(latin, kWidth, kHeight, 5, 14, "xor", 0);
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], glyphs[i] ? (kPaper ^ kFg) : kPaper) << i;
}

TEST(FontFiles, AWrittenFileLivesAsLongAsItsFontAndTwoRowFontsGetNone) {
  static bool atoms = (InitAtomTable(), true);
  (void)atoms;
  SetResourceModule(GetModuleHandleA(nullptr));
  std::vector<std::string> before = WrittenFontFiles();
  {
    PcfFont twoRows{"6x13.pcf"};
    ASSERT_NE(twoRows.font, nullptr);
    EXPECT_EQ(BuildFontResourceFile(twoRows.font), 0);
    EXPECT_EQ(FontWindowsData(twoRows.font)->windowsFont, nullptr);
    // A refused font must leave no file behind, not just no handle.
    EXPECT_EQ(WrittenFontFiles(), before);
  }
  PcfFont latin{"6x13-ISO8859-1.pcf"};
  ASSERT_NE(latin.font, nullptr);
  WindowsFontData* windows = FontWindowsData(latin.font);
  windows->kind = kFontKindServer;
  ASSERT_EQ(BuildFontResourceFile(latin.font), FontOk);
  EXPECT_EQ(WrittenFontFiles().size(), before.size() + 1);
  ASSERT_NE(windows->fontFileName, nullptr);
  std::string face = windows->faceName;
  EXPECT_EQ(face.substr(0, 1), "X");
  EXPECT_NE(face.find(" F"), std::string::npos);  // fixed width
  // Windows knows the face while the font is open (Wine keeps matching a removed face, so its end is seen
  // through the file).
  HDC dc = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  // Windows substitutes another face when the requested one is missing, so the name is read back
  // from the selected font and compared.
  auto known = [&] {
    HFONT probe = CreateWinFontByFace(13, true, face.c_str());
    HGDIOBJ old = SelectObject(dc, probe);
    char chosen[33] = {};
    // One byte less than the buffer is offered, so the zeroed last byte always ends the string.
    GetTextFaceA(dc, sizeof chosen - 1, chosen);
    SelectObject(dc, old);
    DeleteObject(probe);
    return face == chosen;
  };
  EXPECT_TRUE(known());
  DeleteDC(dc);
  latin.font->destroyFont(latin.font);
  // Tells the PcfFont destructor that the font is already closed.
  latin.font = nullptr;
  EXPECT_EQ(WrittenFontFiles(), before);
}

TEST(FontFiles, AModuleOfAFontDirectoryIsInstalledAsItStandsAndKeptAtTheClose) {
  static bool atoms = (InitAtomTable(), true);
  (void)atoms;
  SetResourceModule(GetModuleHandleA(nullptr));
  InstallFontResourceFiles();
  std::string pcfPath = std::string(QUILLON_FONT_FIXTURES) + "/qtest10-p2-u1-mL.pcf";
  PcfFont source{"qtest10-p2-u1-mL.pcf", QUILLON_FONT_FIXTURES};
  ASSERT_NE(source.font, nullptr);
  std::vector<uint8_t> templ(kFontTemplateBytes);
  uint32_t length = 0;
  HGLOBAL handle = nullptr;
  const uint8_t* head = LockTemplateResource(GetModuleHandleA(nullptr), "OLDEXE", "EXE", &handle, &length);
  ASSERT_NE(head, nullptr);
  ASSERT_GE(length, kFontTemplateBytes);
  // Offset 0x3C of a DOS executable holds the position of the new header, low byte first; 1024 is
  // read as 0x00, 0x04.
  EXPECT_EQ(head[0x3C] | (head[0x3D] << 8), 1024);
  uint8_t* image = nullptr;
  uint32_t size = 0;
  ASSERT_TRUE(BuildFontResourceImage(source.font, "XQTEST", 42, head, length, &image, &size));
  // The template is released only once the image has been built, because head points into it.
  ReleaseTemplateResource(handle);
  std::FILE* pcfFile = std::fopen(pcfPath.c_str(), "rb");
  ASSERT_NE(pcfFile, nullptr);
  std::vector<uint8_t> pcf;
  // c is an int so that a data byte of 0xff is not taken for EOF.
  for (int c; (c = std::fgetc(pcfFile)) != EOF;) pcf.push_back(static_cast<uint8_t>(c));
  std::fclose(pcfFile);
  std::vector<uint8_t> module = WithPcfResource(std::vector<uint8_t>(image, image + size), pcf);
  // The image was copied into the module's vector on the line above and is no longer needed.
  Xdealloc(image);
  TempDir dir;
  // Built from iterators because the module contains zero bytes, at which a C string would stop.
  dir.Write("qtest.fon", std::string(module.begin(), module.end()));
  FontRecord* font = nullptr;
  ASSERT_EQ(FonHandlerOpen(nullptr, &font, 0, nullptr, dir.File("qtest.fon").c_str(), 0, 0), FontOk);
  WindowsFontData* windows = FontWindowsData(font);
  EXPECT_EQ(windows->kind, kFontKindModule);
  EXPECT_NE(windows->windowsFont, nullptr);
  // The face name joins the name and the number given to BuildFontResourceImage, XQTEST and 42.
  EXPECT_STREQ(windows->faceName, "XQTEST P42");
  font->destroyFont(font);
  // Closing a font of kind kFontKindModule leaves its file in place, unlike the generated
  // kFontKindServer files in the test above.
  EXPECT_FALSE(dir.Read("qtest.fon").empty());
}

}  // namespace
