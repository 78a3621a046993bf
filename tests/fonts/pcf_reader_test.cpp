/*
 * Reads PCF fonts from bytes, files and memory images and holds the results against BDF sources,
 * known values and each other. The format tests go through the generated variants of two small
 * fonts, bring decoded rows back to one canonical order and compare them with the BDF rows. The
 * refusal tests find tables through the file's own table of contents, patch or cut a copy, and
 * expect FontAllocFailed. The remaining tests watch the heap, since a read makes many blocks and
 * must give them back whether it succeeds or fails.
 */
#include "pcf_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "bitmap_font.h"
#include "bitmap_format.h"
#include "font_test_support.h"
#include "glyph_strips.h"
#include "heap.h"
#include "temp_dir.h"

namespace {

struct TocEntry {
  uint32_t type, format, size, offset;
  size_t at;  // where the entry lies in the file
};

// The table of contents and the format word of a table have the least significant byte first in a
// PCF file. The rest of a table follows the byte order that its format word gives, hence the msb
// switch.
uint32_t Get32(const std::vector<uint8_t>& b, size_t at, bool msb = false) {
  return msb ? (uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3])
             : (uint32_t(b[at + 3]) << 24 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 1]) << 8 | b[at]);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v, bool msb = false) {
  // i counts from the least significant byte, so with msb byte 0 of the value goes to at + 3.
  for (int i = 0; i < 4; ++i) b[at + (msb ? 3 - i : i)] = uint8_t(v >> (8 * i));
}
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v, bool msb = false) {
  b[at + (msb ? 1 : 0)] = uint8_t(v);
  b[at + (msb ? 0 : 1)] = uint8_t(v >> 8);
}

// The table count is at byte 4 and 16-byte entries follow from byte 8. Nothing is checked against
// the size, so this is for files still known to be valid.
std::vector<TocEntry> Toc(const std::vector<uint8_t>& b) {
  std::vector<TocEntry> toc;
  uint32_t n = Get32(b, 4);
  for (uint32_t i = 0; i < n; ++i) {
    size_t at = 8 + 16 * i;
    toc.push_back({Get32(b, at), Get32(b, at + 4), Get32(b, at + 8), Get32(b, at + 12), at});
  }
  return toc;
}
// The result refers to a static list that the next call rebuilds, so take the needed fields out
// before calling again. A type that is not there gives an entry of zeros, which callers recognise
// by type 0.
const TocEntry& Table(const std::vector<uint8_t>& b, uint32_t type) {
  static std::vector<TocEntry> toc;
  toc = Toc(b);
  for (auto& e : toc)
    if (e.type == type) return e;
  static TocEntry none{};
  return none;
}

// Names one generated file: row padding, scan unit, bit order (m or l) and byte order (M or L), as
// in qtest10-p4-u2-lM.pcf.
struct Variant {
  int pad, unit;
  char bit, byte;
  std::string File(const std::string& font) const {
    return FixturePath(font + "-p" + std::to_string(pad) + "-u" + std::to_string(unit) + "-" + bit + byte + ".pcf");
  }
};
// 4 paddings, 3 units, 2 bit orders and 2 byte orders make 48 files for a font.
std::vector<Variant> AllVariants() {
  std::vector<Variant> v;
  for (int pad : {1, 2, 4, 8})
    for (int unit : {1, 2, 4})
      for (char bit : {'m', 'l'})
        for (char byte : {'M', 'L'}) v.push_back({pad, unit, bit, byte});
  return v;
}

// A requested glyph format and how to bring its rows back to most significant bit and byte first.
struct Requested {
  // 1 is most significant first and 0 least significant first; padding and unit are in bytes.
  int bitOrder, byteOrder, padding, unit;
};

// Works on a copy of one row, which it then passes to GlyphRow as row 0 of a one-row glyph. The
// returned row is a copy again, so nothing keeps a pointer into the local buffer.
std::vector<uint8_t> CanonicalRow(const GlyphRecord& g, const Requested& r, int row, std::string* fault) {
  int width = g.metrics.rightSideBearing - g.metrics.leftSideBearing;
  uint32_t rowBytes = RepaddedRowBytes(r.padding, width);
  std::vector<uint8_t> bytes(g.bits + row * rowBytes, g.bits + (row + 1) * rowBytes);
  // Bytes are swapped within scan units only if the two orders differ. A request of 1, 0 with unit
  // 4 therefore needs its four-byte groups reversed, and one of 0, 0 needs just the bits of each
  // byte turned round.
  if ((r.byteOrder == r.bitOrder) != true) {
    if (r.unit == 2) SwapTwoByteUnits(bytes.data(), bytes.size());
    if (r.unit == 4) SwapFourByteUnits(bytes.data(), bytes.size());
  }
  if (r.bitOrder == 0) InvertBitOrder(bytes.data(), bytes.size());
  GlyphRecord canonical = g;
  canonical.bits = bytes.data();
  return GlyphRow(canonical, r.padding, 0, fault);
}

// bdftopcf cannot write every combination it accepts: with -p8 its format word still says 1-byte rows
// while the data is laid out otherwise, and with a scan unit wider than the row padding (-p1 -u2, -p1 -u4,
// -p2 -u4) and mixed bit and byte orders it swaps units across glyph ends and loses bytes. Those files
// are read for their metrics only.
bool BitsAreFaithful(const Variant& v) {
  // -p2 -u4 with l and M is left out, but with m and M it is compared, since equal orders need no
  // swapping.
  return v.pad != 8 && (v.unit <= v.pad || (v.bit == 'm') == (v.byte == 'M'));
}

// A failed status ends this helper but not the test, so the caller looks at the status again
// before it uses the font.
void ExpectMatchesBdf(const LoadedFont& f, const BdfFont& bdf, const Requested& r, const std::string& what,
                      bool checkBits = true) {
  ASSERT_EQ(f.status, FontOk) << what;
  const FontHeader& h = f.font->header;
  EXPECT_EQ(h.fontAscent, bdf.ascent) << what;
  EXPECT_EQ(h.fontDescent, bdf.descent) << what;
  EXPECT_EQ(h.defaultChar, bdf.defaultChar) << what;
  EXPECT_EQ(f.data()->glyphCount, bdf.glyphs.size()) << what;
  int cols = h.lastCol - h.firstCol + 1;
  size_t found = 0;
  for (uint32_t i = 0; i < FontCellCount(&h); ++i) {
    // Cells run row by row through the font's column range. With columns 46 to 127 there are 82 to
    // a row, so cell 19 of row 0 is encoding 65.
    int encoding = (h.firstRow + int(i) / cols) * 256 + h.firstCol + int(i) % cols;
    const GlyphRecord* g = f.data()->encoding[i];
    auto it = bdf.glyphs.find(encoding);
    if (it == bdf.glyphs.end()) {
      EXPECT_EQ(g, nullptr) << what << " encoding " << encoding;
      continue;
    }
    ++found;
    ASSERT_NE(g, nullptr) << what << " encoding " << encoding;
    GlyphMetrics m = BdfMetrics(it->second);
    // Takes in the attributes as well, which BdfMetrics leaves at zero.
    EXPECT_EQ(std::memcmp(&g->metrics, &m, sizeof m), 0) << what << " metrics of " << encoding;
    for (int row = 0; checkBits && row < it->second.height; ++row) {
      std::string fault;
      EXPECT_EQ(CanonicalRow(*g, r, row, &fault), it->second.rows[size_t(row)]) << what << " " << encoding << " row " << row;
      EXPECT_EQ(fault, "") << what << " " << encoding << " row " << row;
    }
  }
  // The loop sees just the cells in the font's range; a BDF glyph whose encoding fell outside it
  // would show up as a shortfall here.
  EXPECT_EQ(found, bdf.glyphs.size()) << what;
}

TEST(PcfReader, EveryFileFormatDecodesToTheBdfSource) {
  // The four requests cover the four pairs of bit and byte order and the paddings 1, 2, 4 and 8.
  // Units are no wider than the padding, so a row holds whole units.
  const Requested requests[] = {{1, 1, 2, 1}, {0, 0, 1, 1}, {1, 0, 4, 4}, {0, 1, 8, 2}};
  for (const char* font : {"qtest10", "qtest2b"}) {
    BdfFont bdf = ReadBdf(SourcePath(std::string(font) + ".bdf"));
    ASSERT_FALSE(bdf.glyphs.empty());
    for (const Variant& v : AllVariants()) {
      std::vector<uint8_t> bytes = ReadBytes(v.File(font));
      // ReadBytes gives an empty vector for a missing file; this tells a missing fixture from a
      // decoding failure.
      ASSERT_FALSE(bytes.empty()) << v.File(font);
      for (const Requested& r : requests) {
        LoadedFont f(bytes, r.bitOrder, r.byteOrder, r.padding, r.unit);
        ExpectMatchesBdf(f, bdf, r, v.File(font) + " as " + std::to_string(r.bitOrder) + std::to_string(r.byteOrder) +
                                        std::to_string(r.padding) + std::to_string(r.unit),
                         BitsAreFaithful(v));
        if (f.status == FontOk) {
          // The record must state the format that was asked for, not that of the file, because
          // later readers of the bits go by it.
          EXPECT_EQ(f.font->glyphPadding, r.padding);
          EXPECT_EQ(f.font->bitOrder, r.bitOrder);
        }
      }
    }
  }
}

TEST(PcfReader, HeaderPropertiesAndDefaultGlyph) {
  LoadedFont f(ReadBytes(FixturePath("qtest10-p4-u2-lM.pcf")));
  ASSERT_EQ(f.status, FontOk);
  const FontHeader& h = f.font->header;
  EXPECT_EQ(h.firstCol, 46);
  EXPECT_EQ(h.lastCol, 127);
  EXPECT_EQ(h.firstRow, 0);
  EXPECT_EQ(h.lastRow, 0);
  EXPECT_FALSE(h.flags & kFontAllExist);  // the range has gaps
  EXPECT_EQ(f.data()->version, kPcfFontVersion);
  ASSERT_NE(f.data()->defaultGlyph, nullptr);
  EXPECT_EQ(f.data()->defaultGlyph->metrics.ascent, 9);  // the box
  std::map<std::string, std::string> props;
  for (uint32_t i = 0; i < h.propertyCount; ++i) {
    std::string name = FakeAtomName(h.properties[i].name);
    // A property's value is an atom when it is a string and the number itself otherwise, so both
    // kinds are brought to text for comparison.
    props[name] = h.propertyIsString[i] ? FakeAtomName(h.properties[i].value) : std::to_string(h.properties[i].value);
  }
  EXPECT_EQ(props["POINT_SIZE"], "100");
  EXPECT_EQ(props["RESOLUTION_Y"], "75");
  EXPECT_EQ(props["COPYRIGHT"], "Quillon test font");
  EXPECT_EQ(props["WEIGHT_NAME"], "Medium");
  auto* windows = FontWindowsData(f.font);
  ASSERT_NE(windows, nullptr);
  EXPECT_EQ(windows->kind, kFontKindPcf);
  // The Windows data must point at the very default glyph of the font data, not at a copy.
  EXPECT_EQ(windows->defaultGlyph, f.data()->defaultGlyph);
  EXPECT_EQ(windows->glyphTable, f.data()->encoding);
}

// The ink box of a decoded glyph, from its bits (server format: rows padded to 16 bits).
bool InkFromBits(const GlyphRecord& g, GlyphMetrics* ink) {
  int width = g.metrics.rightSideBearing - g.metrics.leftSideBearing;
  int height = g.metrics.ascent + g.metrics.descent;
  // Starts with an inside-out box that the first set pixel turns right; bottom still at -1
  // afterwards means a blank glyph.
  int top = height, bottom = -1, left = width, right = -1;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (g.bits[y * RepaddedRowBytes(2, width) + x / 8] & (0x80 >> (x % 8))) {
        top = std::min(top, y), bottom = std::max(bottom, y), left = std::min(left, x), right = std::max(right, x);
      }
  // A blank glyph has no ink box, and *ink is left unwritten.
  if (bottom < 0) return false;
  *ink = g.metrics;
  // Pixel positions count from the left bearing and from the ascent. The 'A' of 6x13 has ink in
  // rows 2 to 10 and columns 0 to 4: with ascent 11 and left bearing 0 the ink box has ascent 9,
  // descent 0 and bearings 0 and 5.
  ink->leftSideBearing = int16_t(g.metrics.leftSideBearing + left);
  ink->rightSideBearing = int16_t(g.metrics.leftSideBearing + right + 1);
  ink->ascent = int16_t(g.metrics.ascent - top);
  ink->descent = int16_t(bottom + 1 - g.metrics.ascent);
  return true;
}

TEST(PcfReader, InkMetricsAreReportedByTheMetricsLookupAndMatchTheBits) {
  LoadedFont f(ReadBytes(FixturePath("micro.pcf")));
  ASSERT_EQ(f.status, FontOk);
  // Without ink metrics in the file the lookup would have nothing but the ordinary metrics to
  // report, and the test would be pointless.
  ASSERT_FALSE(f.data()->inkMetrics.Empty());
  const FontHeader& h = f.font->header;
  int differing = 0;
  for (int col = h.firstCol; col <= h.lastCol; ++col) {
    // Indexing by column alone is right as long as the font has a single row, which the one-byte
    // lookup below relies on too.
    GlyphRecord* glyph = f.data()->encoding[col - h.firstCol];
    if (!glyph) continue;
    uint8_t c = uint8_t(col);
    uint32_t n = 0;
    const GlyphMetrics* m = nullptr;
    GetBitmapMetrics(f.font, 1, &c, OneByteLinear, &n, &m);
    ASSERT_EQ(n, 1u);
    // The lookup hands out a pointer into the ink table, at the same index that the glyph has in
    // the glyph table.
    EXPECT_EQ(m, f.data()->inkMetrics.At(f.data()->glyphs.IndexOf(glyph))) << col;
    GlyphMetrics fromBits;
    if (!InkFromBits(*glyph, &fromBits)) continue;
    // Ten bytes are the five 16-bit measures; the attributes after them cannot be worked out from
    // the bits.
    EXPECT_EQ(std::memcmp(m, &fromBits, 10), 0) << "ink of " << col;
    if (std::memcmp(m, &glyph->metrics, 10) != 0) ++differing;
  }
  // At least one glyph must have ink smaller than its box, or ordinary metrics would have passed
  // as ink metrics.
  EXPECT_GT(differing, 0);
}

TEST(PcfReader, RealFixedFontMatchesKnownValues) {
  LoadedFont f(ReadBytes(FixturePath("6x13.pcf")));
  ASSERT_EQ(f.status, FontOk);
  const FontHeader& h = f.font->header;
  EXPECT_EQ(f.data()->glyphCount, 4121u);
  EXPECT_EQ(h.fontAscent, 11);
  EXPECT_EQ(h.fontDescent, 2);
  EXPECT_EQ(h.defaultChar, 0);
  EXPECT_EQ(h.firstCol, 0);
  EXPECT_EQ(h.lastCol, 255);
  EXPECT_TRUE(h.flags & kFontConstantWidth);
  EXPECT_TRUE(h.flags & kFontTerminal);
  const GlyphRecord* a = f.Glyph(0, 'A');
  ASSERT_NE(a, nullptr);
  // In order: left bearing, right bearing, character width, ascent, descent, attributes. 11 + 2
  // gives the 13 rows compared below.
  GlyphMetrics m{0, 6, 6, 11, 2, 0};
  EXPECT_EQ(std::memcmp(&a->metrics, &m, sizeof m), 0);
  const uint8_t rows[13] = {0x00, 0x00, 0x20, 0x50, 0x88, 0x88, 0x88, 0xF8, 0x88, 0x88, 0x88, 0x00, 0x00};
  for (int row = 0; row < 13; ++row) {
    // A glyph 6 wide uses one byte of its two-byte row. 0x88 is 10001000, the two uprights of the
    // letter, and the second byte is padding.
    EXPECT_EQ(a->bits[row * 2], rows[row]) << row;  // rows padded to 16 bits
    EXPECT_EQ(a->bits[row * 2 + 1], 0) << row;
  }
}

TEST(PcfReader, RealCursorFontMatchesKnownValues) {
  LoadedFont f(ReadBytes(FixturePath("cursor.pcf")));
  ASSERT_EQ(f.status, FontOk);
  EXPECT_EQ(f.data()->glyphCount, 154u);
  EXPECT_EQ(f.font->header.fontAscent, 16);
  EXPECT_EQ(f.font->header.fontDescent, 17);
  const GlyphRecord* g = f.Glyph(0, 0);
  ASSERT_NE(g, nullptr);
  // The box is 8 + 6 = 14 wide and 6 + 8 = 14 high, while the character width is 17: the bearings,
  // not the width, give the size of the bitmap.
  GlyphMetrics m{-6, 8, 17, 6, 8, 0};
  EXPECT_EQ(std::memcmp(&g->metrics, &m, sizeof m), 0);
  // Each row is 14 pixels in 16 bits, so the two lowest bits are clear.
  const uint16_t rows[14] = {0xE01C, 0xF03C, 0xF87C, 0x7CF8, 0x3FF0, 0x1FE0, 0x0FC0,
                             0x0FC0, 0x1FE0, 0x3FF0, 0x7CF8, 0xF87C, 0xF03C, 0xE01C};
  for (int row = 0; row < 14; ++row) EXPECT_EQ(g->bits[row * 2] << 8 | g->bits[row * 2 + 1], rows[row]) << row;
}

TEST(PcfReader, FileAndInfoReadsAgree) {
  std::FILE* file = std::fopen(FixturePath("6x13.pcf").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  FontRecord* font = static_cast<FontRecord*>(Xalloc(sizeof(FontRecord)));
  InitFontRecord(font);
  ASSERT_EQ(ReadPcfFont(font, file, 1, 1, 2, 1), FontOk);
  FontHeader info;
  // The file is not rewound after the full read, so the info read has to find the start by itself.
  ASSERT_EQ(ReadPcfFontInfo(&info, file), FontOk);
  std::fclose(file);
  EXPECT_EQ(info.firstCol, font->header.firstCol);
  EXPECT_EQ(info.lastRow, font->header.lastRow);
  EXPECT_EQ(info.flags, font->header.flags);
  EXPECT_EQ(std::memcmp(&info.inkMaxBounds, &font->header.inkMaxBounds, sizeof(GlyphMetrics)), 0);
  EXPECT_EQ(info.propertyCount, font->header.propertyCount);
  // The info header owns its own property arrays, apart from those of the font, and needs its own
  // release.
  FreeFontHeaderProperties(&info);
  font->destroyFont(font);
}

// A file font of 4121 glyphs and 65536 cells, whose tables exceed what one block of the 16-bit configuration
// holds: read from the file (there through a window, into segmented tables) it equals the font read from
// its bytes in one block, cell for cell.
TEST(PcfReader, ALargeFontReadFromItsFileEqualsTheFontReadFromItsBytes) {
  std::vector<uint8_t> bytes = ReadBytes(FixturePath("6x13.pcf"));
  // A smaller fixture would fit into one block and leave the windowed reading untested.
  ASSERT_GT(bytes.size(), kLargestSixteenBitBlock);
  LoadedFont expected(bytes);
  ASSERT_EQ(expected.status, FontOk);
  std::FILE* file = std::fopen(FixturePath("6x13.pcf").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  auto* font = static_cast<FontRecord*>(Xalloc(sizeof(FontRecord)));
  InitFontRecord(font);
  ASSERT_EQ(ReadPcfFont(font, file, 1, 1, 2, 1), FontOk);
  std::fclose(file);
  const auto* data = static_cast<const BitmapFontData*>(font->fontData);
  // Segmented tables are expected in the 16-bit configuration and nowhere else.
  EXPECT_EQ(data->encoding.chunks != nullptr, IsSixteenBitBuild());
  EXPECT_EQ(data->glyphs.chunks != nullptr, IsSixteenBitBuild());
  const FontHeader& h = font->header;
  ASSERT_EQ(FontCellCount(&h), 65536u);
  ASSERT_EQ(h.propertyCount, expected.font->header.propertyCount);
  for (uint32_t i = 0; i < h.propertyCount; ++i) {
    // Both reads intern in the same table, so equal names have equal atom numbers.
    EXPECT_EQ(h.properties[i].name, expected.font->header.properties[i].name) << i;
    EXPECT_EQ(h.properties[i].value, expected.font->header.properties[i].value) << i;
  }
  int compared = 0;
  for (int row = h.firstRow; row <= h.lastRow; ++row)
    for (int col = h.firstCol; col <= h.lastCol; ++col) {
      uint8_t chars[2] = {uint8_t(row), uint8_t(col)};
      GlyphRecord *got = nullptr, *want = nullptr;
      uint32_t n = 0, m = 0;
      GetBitmapGlyphs(font, 1, chars, TwoD16Bit, &n, &got);
      GetBitmapGlyphs(expected.font, 1, chars, TwoD16Bit, &m, &want);
      ASSERT_EQ(n, m) << row << "," << col;
      // The counts agree, so nothing was found for this code in either font and there is nothing
      // to compare.
      if (!n) continue;
      ASSERT_EQ(std::memcmp(&got->metrics, &want->metrics, sizeof(GlyphMetrics)), 0) << row << "," << col;
      const GlyphMetrics& g = got->metrics;
      uint32_t size = RepaddedGlyphSize(2, g.rightSideBearing - g.leftSideBearing, g.ascent + g.descent);
      // Both must have bits or both must lack them; the size worked out above is valid for both,
      // as their metrics were found equal.
      ASSERT_EQ(got->bits == nullptr, want->bits == nullptr) << row << "," << col;
      if (got->bits) {
        ASSERT_EQ(std::memcmp(got->bits, want->bits, size), 0) << row << "," << col;
      }
      const GlyphMetrics *gotInk = nullptr, *wantInk = nullptr;
      GetBitmapMetrics(font, 1, chars, TwoD16Bit, &n, &gotInk);
      GetBitmapMetrics(expected.font, 1, chars, TwoD16Bit, &m, &wantInk);
      ASSERT_EQ(std::memcmp(gotInk, wantInk, sizeof(GlyphMetrics)), 0) << row << "," << col;
      ++compared;
    }
  // Guards against a loop that passes because it skipped nearly everything.
  EXPECT_GT(compared, 4000);
  font->destroyFont(font);
}

// std::tmpfile has failed under Wine while another test program of the prefix ran: each scratch file lives in
// a folder of its own.
std::FILE* OpenScratchFile(const TempDir& dir, const char* name) { return std::fopen(dir.File(name).c_str(), "w+b"); }

// Files cut short anywhere are refused when read from the file too, the windowed reading included.
TEST(PcfReader, TruncatedFilesAreRefused) {
  TempDir dir;
  std::vector<uint8_t> bytes = ReadBytes(FixturePath("6x13.pcf"));
  // The cuts fall before the header, within it, within the tables and one byte short of the end.
  for (size_t length : {size_t{0}, size_t{7}, size_t{100}, bytes.size() / 3, bytes.size() / 2, bytes.size() - 5000,
                        bytes.size() - 1}) {
    // Opening with "w+b" empties the file, so nothing of the previous round is left behind the
    // cut.
    std::FILE* file = OpenScratchFile(dir, "cut.pcf");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, length, file), length);
    auto* font = static_cast<FontRecord*>(Xalloc(sizeof(FontRecord)));
    InitFontRecord(font);
    EXPECT_EQ(ReadPcfFont(font, file, 1, 1, 2, 1), FontAllocFailed) << length;
    FontHeader info;
    // The info read does not need the bitmaps, so a longer cut may leave it enough to succeed; no
    // answer is demanded there.
    if (length < bytes.size() / 2) {
      EXPECT_EQ(ReadPcfFontInfo(&info, file), FontAllocFailed) << length;
    }
    std::fclose(file);
    // A refused read leaves the record and its privates with the caller. destroyFont is for fonts
    // that opened.
    Xdealloc(font->privates);
    Xdealloc(font);
  }
}

// Damaged files get the same answer read from the file (in the 16-bit configuration through the window) as
// read from their bytes.
TEST(PcfReader, DamagedFilesReadFromTheFileGetTheAnswerOfTheirBytes) {
  const std::vector<uint8_t> valid = ReadBytes(FixturePath("cursor.pcf"));
  TempDir dir;
  std::FILE* file = OpenScratchFile(dir, "damaged.pcf");
  ASSERT_NE(file, nullptr);
  // A fixed seed gives the same damage in every run, so a failing round number can be repeated.
  std::mt19937 random(29);
  int opened = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> bytes = valid;
    for (int i = 0; i < 3; ++i) bytes[random() % bytes.size()] = uint8_t(random());
    // Each round writes the same number of bytes from the start, which replaces the whole file
    // without truncating it.
    std::rewind(file);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    // C asks for a flush or a seek between writing and reading one stream.
    std::fflush(file);
    LoadedFont expected(bytes);
    auto* font = static_cast<FontRecord*>(Xalloc(sizeof(FontRecord)));
    InitFontRecord(font);
    FontStatus status = ReadPcfFont(font, file, 1, 1, 2, 1);
    // The read from bytes is the reference: a damaged byte may be harmless, so the status is not
    // fixed in advance, but both ways must agree on it.
    EXPECT_EQ(status, expected.status) << round;
    if (status == FontOk) {
      ++opened;
      font->destroyFont(font);
    } else {
      Xdealloc(font->privates);
      Xdealloc(font);
    }
  }
  std::fclose(file);
  // If nothing had opened, the rounds would have compared refusals alone.
  EXPECT_GT(opened, 0);
}

TEST(PcfReader, MemoryImagesReadIntegersLsbFirstAndNoBitmaps) {
  std::vector<uint8_t> bytes = ReadBytes(FixturePath("qtest10-p2-u1-mL.pcf"));
  // The block goes to LoadPcfResourceFont as allocated, without the InitFontRecord call that the
  // file reads need.
  FontRecord* font = static_cast<FontRecord*>(Xalloc(sizeof(FontRecord)));
  ASSERT_EQ(LoadPcfResourceFont(font, bytes.data(), uint32_t(bytes.size())), FontOk);
  auto* d = static_cast<BitmapFontData*>(font->fontData);
  EXPECT_EQ(d->glyphCount, 6u);
  // Glyphs of a memory image have metrics but no pixels, so code that draws must not expect bits
  // here.
  for (uint32_t i = 0; i < d->glyphCount; ++i) EXPECT_EQ(d->glyphs[i].bits, nullptr);
  EXPECT_EQ(font->header.fontAscent, 9);
  FontHeader info;
  EXPECT_EQ(PcfResourceFontInfo(&info, bytes.data(), uint32_t(bytes.size())), FontOk);
  EXPECT_EQ(info.defaultChar, 127);
  FreeFontHeaderProperties(&info);
  font->destroyFont(font);
}

TEST(PcfReader, BdfAcceleratorsStandInForMissingAccelerators) {
  std::vector<uint8_t> bytes = ReadBytes(FixturePath("qtest10-p1-u1-mM.pcf"));
  LoadedFont original(bytes);
  // Gives the entry a type unknown to the reader, which hides the table without moving anything in
  // the file. Ascent and flags must then come from the table of type 256.
  Put32(bytes, Table(bytes, 2).at, 0x4000);  // no type 2 table any more
  LoadedFont patched(bytes);
  ASSERT_EQ(patched.status, FontOk);
  EXPECT_EQ(patched.font->header.fontAscent, original.font->header.fontAscent);
  EXPECT_EQ(patched.font->header.flags, original.font->header.flags);
  Put32(bytes, Table(bytes, 256).at, 0x8000);  // and none of type 256
  LoadedFont none(bytes);
  EXPECT_EQ(none.status, FontAllocFailed);
}

// Mutations of a valid file (most significant byte first, so that byte order matters) that must be refused.
struct Malformed {
  const char* what;
  // Edits its own copy in place. It is a plain function pointer, so the lambdas below cannot
  // capture and find their places through Table.
  void (*apply)(std::vector<uint8_t>& b);
};

// Patches to the table of contents and to format words go in with the least significant byte
// first, those inside tables with msb set, as the file is an mM variant.
const Malformed kMalformed[] = {
    {"empty file", [](std::vector<uint8_t>& b) { b.clear(); }},
    {"wrong magic", [](std::vector<uint8_t>& b) { b[0] = 'X'; }},
    {"huge table count", [](std::vector<uint8_t>& b) { Put32(b, 4, 0xFFFFFFFF); }},
    {"table count past the file", [](std::vector<uint8_t>& b) { Put32(b, 4, uint32_t(b.size() / 16)); }},
    {"table offset past the file", [](std::vector<uint8_t>& b) { Put32(b, Table(b, 4).at + 12, uint32_t(b.size()) + 8); }},
    {"offset plus size wraps at 32 bits",
     [](std::vector<uint8_t>& b) {
       // 0xFFFFFFF0 + 0x40 comes to 0x30 in 32 bits, so a check that adds offset and size would
       // take the table to lie inside the file.
       Put32(b, Table(b, 32).at + 12, 0xFFFFFFF0);
       Put32(b, Table(b, 32).at + 8, 0x40);
     }},
    {"no properties", [](std::vector<uint8_t>& b) { Put32(b, Table(b, 1).at, 0x4000); }},
    {"no metrics", [](std::vector<uint8_t>& b) { Put32(b, Table(b, 4).at, 0x4000); }},
    {"no bitmaps", [](std::vector<uint8_t>& b) { Put32(b, Table(b, 8).at, 0x4000); }},
    {"no encodings", [](std::vector<uint8_t>& b) { Put32(b, Table(b, 32).at, 0x4000); }},
    {"properties format too large", [](std::vector<uint8_t>& b) { Put32(b, Table(b, 1).offset, 0x10C); }},
    {"huge property count", [](std::vector<uint8_t>& b) { Put32(b, Table(b, 1).offset + 4, 0x7FFFFFFF, true); }},
    {"property name past the strings", [](std::vector<uint8_t>& b) { Put32(b, Table(b, 1).offset + 8, 0x7FFFFFF0, true); }},
    {"property strings without NUL",
     [](std::vector<uint8_t>& b) {
       const TocEntry& t = Table(b, 1);
       uint32_t n = Get32(b, t.offset + 4, true);
       // Skips format and count (8 bytes), then 9 bytes a property, padded to a multiple of four.
       // 5 properties take 45 bytes and 3 of padding.
       size_t sizeAt = t.offset + 8 + 9 * n + ((n & 3) ? 4 - (n & 3) : 0);
       uint32_t size = Get32(b, sizeAt, true);
       // Overwrites the terminators too, so a name runs on to the end of the string block without
       // a NUL.
       for (uint32_t i = 0; i < size; ++i) b[sizeAt + 4 + i] = 'x';
     }},
    {"bitmap count differs from glyph count",
     [](std::vector<uint8_t>& b) { Put32(b, Table(b, 8).offset + 4, Get32(b, Table(b, 8).offset + 4, true) + 1, true); }},
    {"glyph offset past the bitmap data", [](std::vector<uint8_t>& b) { Put32(b, Table(b, 8).offset + 8, 0x00FFFFFF, true); }},
    {"bitmap data size past the table",
     [](std::vector<uint8_t>& b) {
       const TocEntry& t = Table(b, 8);
       uint32_t n = Get32(b, t.offset + 4, true);
       // After the n glyph offsets come four sizes, one for each row padding. Setting all four
       // makes the test independent of the padding that the file uses.
       for (int i = 0; i < 4; ++i) Put32(b, t.offset + 8 + 4 * n + 4 * i, 0x7FFFFFFF, true);
     }},
    {"encoding index past the glyphs", [](std::vector<uint8_t>& b) { Put16(b, Table(b, 32).offset + 14, 0x1234, true); }},
    {"inverted column range", [](std::vector<uint8_t>& b) { Put16(b, Table(b, 32).offset + 4, 200, true); }},
    {"column past 255", [](std::vector<uint8_t>& b) { Put16(b, Table(b, 32).offset + 6, 0x7FFF, true); }},
    {"a table before the read position",
     [](std::vector<uint8_t>& b) {
       // The values are fetched before the first patch, because Table reads the contents afresh at
       // each call and would return entries already exchanged.
       uint32_t metrics = Table(b, 4).offset, properties = Table(b, 1).offset;
       uint32_t metricsSize = Table(b, 4).size, propertiesSize = Table(b, 1).size;
       Put32(b, Table(b, 4).at + 12, properties);
       Put32(b, Table(b, 4).at + 8, propertiesSize);
       Put32(b, Table(b, 1).at + 12, metrics);
       Put32(b, Table(b, 1).at + 8, metricsSize);
     }},
    {"truncated in the bitmaps", [](std::vector<uint8_t>& b) { b.resize(Table(b, 8).offset + 20); }},
};

TEST(PcfReader, MalformedFilesAreRefused) {
  const std::vector<uint8_t> valid = ReadBytes(FixturePath("qtest10-p4-u1-mM.pcf"));
  // The unchanged file has to open, or the refusals below would prove nothing about the mutations.
  ASSERT_EQ(LoadedFont(valid).status, FontOk);
  for (const Malformed& m : kMalformed) {
    std::vector<uint8_t> bytes = valid;
    m.apply(bytes);
    EXPECT_EQ(LoadedFont(bytes).status, FontAllocFailed) << m.what;
    FontHeader info;
    // The info read may accept a file whose damage lies in a table it does not need, so either
    // result will do; what it made is freed if it succeeded.
    FontStatus s = ReadPcfFontInfoFromBytes(&info, bytes.data(), uint32_t(bytes.size()));
    if (s == FontOk) FreeFontHeaderProperties(&info);
  }
}

TEST(PcfReader, InkMetricsOfAnotherCountRefuseTheFont) {
  std::vector<uint8_t> bytes = ReadBytes(FixturePath("micro.pcf"));
  const TocEntry& ink = Table(bytes, 16);
  // Type 0 is what Table returns for a missing table, and patching at its offset would hit the
  // file header.
  ASSERT_NE(ink.type, 0u);
  // In a PCF format word bit 4 says that the most significant byte comes first, and 0x100 marks
  // compressed metrics, whose count is 16 bits wide instead of 32.
  bool msb = ink.format & 4;
  bool compressed = ink.format & 0x100;
  if (compressed)
    Put16(bytes, ink.offset + 4, 5, msb);
  else
    Put32(bytes, ink.offset + 4, 5, msb);
  EXPECT_EQ(LoadedFont(bytes).status, FontAllocFailed);
}

TEST(PcfReader, AtomShortageRefusesTheFont) {
  SetFakeAtomFailure(true);
  // New property names cannot be interned; the names of an earlier read would still be found.
  std::vector<uint8_t> bytes = ReadBytes(FixturePath("qtest10-p1-u1-mM.pcf"));
  const TocEntry& t = Table(bytes, 1);
  uint32_t n = Get32(bytes, t.offset + 4, true);
  // The same layout as in the mutations above, plus the 4 bytes of the string size, which leads to
  // the first character of the first string.
  size_t strings = t.offset + 8 + 9 * n + ((n & 3) ? 4 - (n & 3) : 0) + 4;
  bytes[strings] = 'Z';  // a name no earlier read interned
  EXPECT_EQ(LoadedFont(bytes).status, FontAllocFailed);
  // The flag is shared by the whole process. The check above is an EXPECT, which does not leave
  // the test, so this reset is reached even when it fails.
  SetFakeAtomFailure(false);
}

TEST(PcfReader, EveryTruncationAndRandomDamageIsSurvived) {
  const std::vector<uint8_t> valid = ReadBytes(FixturePath("qtest2b-p2-u2-lL.pcf"));
  // One byte less than the full size is still a refusal, so the reader has to check the extent of
  // the last table as well.
  for (size_t n = 0; n < valid.size(); ++n) {
    std::vector<uint8_t> cut(valid.begin(), valid.begin() + long(n));
    LoadedFont f(cut);
    EXPECT_EQ(f.status, FontAllocFailed) << n;
  }
  std::mt19937 random(13);
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> bytes = valid;
    for (int i = 0; i < 4; ++i) bytes[random() % bytes.size()] = uint8_t(random());
    LoadedFont f(bytes);  // either result, but no fault the sanitizers see
  }
}

}  // namespace

namespace {

// Whatever a read makes goes back to the server heap, for fonts that open and for files that are refused.
TEST(PcfReader, ReadsGiveBackAllTheirMemory) {
  const std::vector<uint8_t> valid = ReadBytes(FixturePath("micro.pcf"));
  // Runs the given number of open and close rounds, half of them with a cut file, and returns the
  // committed size of the server heap afterwards. The font is released at the end of each round,
  // before the heap is measured.
  auto committedAfter = [&](int rounds) {
    for (int i = 0; i < rounds; ++i) {
      std::vector<uint8_t> bytes = valid;
      if (i % 2) bytes.resize(bytes.size() - 100);  // refused late, after most tables were read
      LoadedFont f(bytes);
      if (f.status == FontOk) BuildGlyphStrips(f.font);
    }
    uint32_t committed, uncommitted;
    HeapStatistics(&committed, &uncommitted);
    return committed;
  };
  // The first 50 rounds let the heap grow to its working size; after that ten times as many must
  // not add to it, while even a small leak in each round would.
  uint32_t warm = committedAfter(50);
  EXPECT_EQ(committedAfter(500), warm);
}

}  // namespace

// xterm's wide font (12x13ja, a 1.7 MB file of 19208 glyphs) opened and closed again and again while small
// records of other clients come and stay, as in a day of xterms under one server: every open must still find
// room in the heap. Reading the file through one heap block, and re-padding each glyph out of a block of its
// own, left holes that such records filled, until no stretch of the heap held the file any more.
TEST(PcfReader, TheLargeJapaneseFontKeepsOpeningWhileOtherRecordsComeAndStay) {
  const std::string path = std::string(QUILLON_MISC_FONT_DIR) + "/12x13ja.pcf";
  std::vector<void*> kept;
  int opened = 0;
  const int rounds = 12;
  for (int round = 0; round < rounds; ++round) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr) << path;
    FontRecord* font = static_cast<FontRecord*>(Xalloc(sizeof(FontRecord)));
    ASSERT_NE(font, nullptr);
    InitFontRecord(font);
    int bitOrder, byteOrder, rowPadding, scanUnit;
    // The format the server itself would ask for, so glyphs are re-padded as they are in real use.
    DefaultBitmapFormat(&bitOrder, &byteOrder, &rowPadding, &scanUnit);
    FontStatus status = OpenPcfFileFont(font, file, bitOrder, byteOrder, rowPadding, scanUnit);
    // The font is used and destroyed after this, so it must not depend on the open file.
    std::fclose(file);
    // Records made while the font is open (windows, GCs, properties of the clients around it), most of
    // them freed again, some kept for the rest of the day.
    for (int i = 0; i < 40; ++i) {
      // Sizes run from 24 to 56 bytes. One record in four is kept, 10 of the 40, scattered among
      // the freed ones.
      void* record = Xalloc(24 + 8 * (i % 5));
      if (i % 4 == 0) kept.push_back(record); else Xdealloc(record);
    }
    if (status == FontOk) {
      ++opened;
      font->destroyFont(font);
    } else {
      Xdealloc(font);
    }
    // These come after the font was closed and can settle in the space it left. With the 10 above
    // they make 20 kept records a round, 240 by the end.
    for (int i = 0; i < 10; ++i) kept.push_back(Xalloc(32));
  }
  for (void* record : kept) Xdealloc(record);
  // Leaves the heap compacted for whatever test runs next, now that the kept records are gone.
  CompactServerHeap();
  // Failed opens are counted instead of ending the loop, so the message shows how many of the 12
  // rounds still found room.
  EXPECT_EQ(rounds, opened);
}
