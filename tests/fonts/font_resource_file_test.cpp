// Windows font files written from X fonts, read back by an independent NE/FNT reader of the test and by the
// font module reader: every glyph's pixels against its source, the layout rules, the two FNT versions and
// the fonts that are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "font_module_fixture.h"
#include "font_modules.h"
#include "font_resource_file.h"
#include "font_test_support.h"
#include "heap.h"
#include "temp_dir.h"

namespace {

uint32_t U16(const std::vector<uint8_t>& b, size_t at) { return b.at(at) | (b.at(at + 1) << 8); }
uint32_t U32(const std::vector<uint8_t>& b, size_t at) { return U16(b, at) | (U16(b, at + 2) << 16); }

struct Resource {
  uint32_t type, id, offset, length;
};

// The resource table as the Windows loader walks it: every type and its entries.
std::vector<Resource> ResourceTable(const std::vector<uint8_t>& file, uint32_t* shift) {
  std::vector<Resource> out;
  size_t ne = U32(file, 0x3C);
  size_t table = ne + U16(file, ne + 36);
  *shift = U16(file, table);
  for (size_t at = table + 2; U16(file, at) != 0;) {
    uint32_t type = U16(file, at), count = U16(file, at + 2);
    for (uint32_t i = 0; i < count; ++i) {
      size_t e = at + 8 + 12 * i;
      out.push_back({type, U16(file, e + 6), U16(file, e) << *shift, U16(file, e + 2) << *shift});
    }
    at += 8 + 12 * count;
  }
  return out;
}

struct FntGlyph {
  uint32_t width;
  std::vector<std::vector<bool>> pixels;  // cell rows x width
};
struct Fnt {
  uint32_t version, size, ascent, pixelWidth, pixelHeight, first, last, defaultChar, widthBytes;
  std::string copyright, face;
  std::map<int, FntGlyph> glyphs;  // width 0 entries left out
};

Fnt ReadFnt(const std::vector<uint8_t>& file, const Resource& r) {
  std::vector<uint8_t> b(file.begin() + r.offset, file.begin() + r.offset + r.length);
  Fnt f{};
  f.version = U16(b, 0);
  f.size = U32(b, 2);
  f.copyright = reinterpret_cast<const char*>(&b[6]);
  f.ascent = U16(b, 74);
  f.pixelWidth = U16(b, 86);
  f.pixelHeight = U16(b, 88);
  f.first = b[95];
  f.last = b[96];
  f.defaultChar = b[97];
  f.widthBytes = U16(b, 99);
  f.face = reinterpret_cast<const char*>(&b.at(U32(b, 105)));
  bool v3 = f.version == 0x300;
  size_t table = v3 ? 148 : 118, entry = v3 ? 6 : 4;
  for (uint32_t c = f.first; c <= f.last; ++c) {
    size_t at = table + (c - f.first) * entry;
    FntGlyph g;
    g.width = U16(b, at);
    uint32_t offset = v3 ? U32(b, at + 2) : U16(b, at + 2);
    if (g.width == 0) continue;
    for (uint32_t y = 0; y < f.pixelHeight; ++y) {
      std::vector<bool> row;
      for (uint32_t x = 0; x < g.width; ++x) row.push_back((b.at(offset + (x / 8) * f.pixelHeight + y) >> (7 - x % 8)) & 1);
      g.pixels.push_back(row);
    }
    f.glyphs[static_cast<int>(c)] = g;
  }
  return f;
}

std::vector<uint8_t> Template() {
  std::vector<uint8_t> t(kFontTemplateBytes, 0);
  t[0] = 'M';
  t[1] = 'Z';
  t[0x3D] = 0x04;  // new header at 1024
  return t;
}

// The file as it is written: its blocks one after the other.
std::vector<uint8_t> Written(const FontRecord* font, const char* base = "X1A2B", int64_t seconds = 749862140) {
  std::vector<uint8_t> templ = Template();
  FontResourceParts parts;
  if (!BuildFontResourceParts(font, base, seconds, templ.data(), static_cast<uint32_t>(templ.size()), &parts))
    return {};
  std::vector<uint8_t> out;
  for (int i = 0; i < 3; ++i) out.insert(out.end(), parts.blocks[i], parts.blocks[i] + parts.sizes[i]);
  FreeFontResourceParts(&parts);
  return out;
}

std::string ResourceText(const std::vector<uint8_t>& file, const char* type) {
  uint32_t length = 0;
  const uint8_t* p = FindModuleResource(file.data(), static_cast<uint32_t>(file.size()), type, &length);
  return p ? std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), length)) : "?";
}

const Resource* FindType(const std::vector<Resource>& table, uint32_t type) {
  for (const Resource& r : table)
    if (r.type == type) return &r;
  return nullptr;
}

// Checks the file's layout and gives its FNT.
Fnt CheckedModule(const std::vector<uint8_t>& file) {
  EXPECT_EQ(file.size() % 16, 0u);
  EXPECT_EQ(U32(file, 0x3C), 1024u);
  EXPECT_EQ(file[1024], 'N');
  EXPECT_EQ(file[1025], 'E');
  uint32_t shift = 0;
  std::vector<Resource> table = ResourceTable(file, &shift);
  EXPECT_EQ(shift, 4u);
  const uint32_t types[5] = {0x8007, 0x8008, 112, 116, 122}, ids[5] = {104, 0x8001, 0x8002, 0x8003, 0x8004};
  EXPECT_EQ(table.size(), 5u);
  uint32_t next = 0;
  for (size_t i = 0; i < table.size() && i < 5; ++i) {
    EXPECT_EQ(table[i].type, types[i]);
    EXPECT_EQ(table[i].id, ids[i]);
    EXPECT_GE(table[i].offset, i == 0 ? 1024u + 64 : next);  // in order, one after the other
    next = table[i].offset + table[i].length;
  }
  EXPECT_EQ(next, file.size());
  EXPECT_EQ(ResourceText(file, "FNAME").substr(5, 1), " ");
  Fnt fnt = ReadFnt(file, *FindType(table, 0x8008));
  EXPECT_EQ(fnt.face, ResourceText(file, "FNAME"));
  EXPECT_LE(fnt.size, FindType(table, 0x8008)->length);
  // The loader's expected Windows version follows the FNT version.
  EXPECT_EQ(U16(file, 1024 + 62), fnt.version);
  // The resident name: the face name up to its blank.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[1024 + 193]), file[1024 + 192]), fnt.face.substr(0, 5));
  return fnt;
}

// One row of a character's source glyph, most significant bit first.
using SourceRow = std::function<std::vector<uint8_t>(uint32_t c, const GlyphRecord& g, int row)>;

SourceRow DecodedRows(int padding) {
  return [padding](uint32_t, const GlyphRecord& g, int row) {
    std::string fault;
    return GlyphRow(g, padding, row, &fault);
  };
}

SourceRow BdfRows(const BdfFont& bdf) {
  return [&bdf](uint32_t c, const GlyphRecord&, int row) { return bdf.glyphs.at(static_cast<int>(c)).rows.at(row); };
}

// Every glyph of the decoded font equals the FNT glyph placed below the cell's ascent.
void ExpectGlyphsEqual(const Fnt& fnt, const FontRecord* font, const SourceRow& sourceRow) {
  const auto* data = static_cast<const BitmapFontData*>(font->fontData);
  int count = 0;
  for (uint32_t c = font->header.firstCol; c <= font->header.lastCol; ++c) {
    const GlyphRecord* g = data->encoding[c - font->header.firstCol];
    if (!g) {
      EXPECT_EQ(fnt.glyphs.count(static_cast<int>(c)), 0u) << c;
      continue;
    }
    int width = g->metrics.rightSideBearing - g->metrics.leftSideBearing;
    if (width <= 0) continue;
    ASSERT_EQ(fnt.glyphs.count(static_cast<int>(c)), 1u) << c;
    const FntGlyph& f = fnt.glyphs.at(static_cast<int>(c));
    ASSERT_EQ(f.width, static_cast<uint32_t>(width)) << c;
    int top = static_cast<int>(fnt.ascent) - g->metrics.ascent;
    for (int y = 0; y < static_cast<int>(fnt.pixelHeight); ++y) {
      int row = y - top;
      std::vector<uint8_t> source = row >= 0 && row < g->metrics.ascent + g->metrics.descent
                                        ? sourceRow(c, *g, row)
                                        : std::vector<uint8_t>(static_cast<size_t>((width + 7) / 8), 0);
      for (int x = 0; x < width; ++x)
        ASSERT_EQ(f.pixels[y][x], ((source[x / 8] >> (7 - x % 8)) & 1) != 0) << "char " << c << " at " << x << "," << y;
    }
    ++count;
  }
  EXPECT_GT(count, 0);
}

struct Format {
  int bitOrder, byteOrder, padding, unit;
  const char* file;
};

TEST(FontResourceFileTest, TheFntGlyphsEqualTheSourceInEveryBitmapFormat) {
  // The fonts are read from files bdftopcf writes correctly, in the formats asked for.
  const Format formats[] = {{1, 1, 1, 1, "qtest10-p1-u1-mM.pcf"}, {0, 0, 4, 4, "qtest10-p4-u4-lL.pcf"},
                            {1, 0, 8, 2, "qtest10-p2-u1-mL.pcf"}, {0, 1, 4, 4, "qtest10-p2-u1-mL.pcf"}};
  BdfFont source = ReadBdf(SourcePath("qtest10.bdf"));
  for (const Format& f : formats) {
    SCOPED_TRACE(std::string(f.file) + " as " + std::to_string(f.bitOrder) + std::to_string(f.byteOrder) +
                 std::to_string(f.padding) + std::to_string(f.unit));
    LoadedFont font(ReadBytes(FixturePath(f.file)), f.bitOrder, f.byteOrder, f.padding, f.unit);
    ASSERT_EQ(font.status, FontOk);
    std::vector<uint8_t> file = Written(font.font);
    ASSERT_FALSE(file.empty());
    Fnt fnt = CheckedModule(file);
    uint32_t shift = 0;
    EXPECT_EQ(FindType(ResourceTable(file, &shift), 112)->length, 0u);  // the written file's "PCF" is empty
    EXPECT_EQ(fnt.version, 0x200u);
    EXPECT_EQ(fnt.face, "X1A2B P749862140");  // proportional
    EXPECT_EQ(fnt.pixelWidth, 0u);
    EXPECT_EQ(fnt.copyright, "Quillon test font");
    EXPECT_EQ(ResourceText(file, "LNAME"), "-quillon-test-medium-r-normal--10-100-75-75-p-80-iso8859-1");
    EXPECT_EQ(fnt.first, font.font->header.firstCol);
    EXPECT_EQ(fnt.defaultChar, 127u - fnt.first);
    ExpectGlyphsEqual(fnt, font.font, BdfRows(source));
  }
}

TEST(FontResourceFileTest, ARealFixedFontIsWrittenAsVersionTwoWithItsCellWidth) {
  LoadedFont font(ReadBytes(std::string(QUILLON_MISC_FONT_DIR) + "/6x13-ISO8859-1.pcf"));
  ASSERT_EQ(font.status, FontOk);
  std::vector<uint8_t> file = Written(font.font, "XABCD", -12345);
  ASSERT_FALSE(file.empty());
  uint32_t shift = 0;
  Fnt fnt = ReadFnt(file, *FindType(ResourceTable(file, &shift), 0x8008));
  EXPECT_EQ(fnt.face, "XABCD F12345");  // fixed width; the sign of the time dropped
  EXPECT_EQ(fnt.version, 0x200u);
  EXPECT_EQ(fnt.pixelWidth, 6u);
  EXPECT_EQ(fnt.pixelHeight, 13u);
  ExpectGlyphsEqual(fnt, font.font, DecodedRows(2));
  // Without an X font of its own, the written file is no font directory module.
  FontRecord* opened = nullptr;
  TempDir dir;
  dir.Write("plain.fon", std::string(file.begin(), file.end()));
  EXPECT_EQ(FonHandlerOpen(nullptr, &opened, 0, nullptr, dir.File("plain.fon").c_str(), 0, 0), FontNotFound);
  // With the PCF image (least significant byte first) as its "PCF" resource it is one, and still carries
  // its Windows font.
  std::vector<uint8_t> pcf = ReadBytes(FixturePath("qtest10-p2-u1-mL.pcf"));
  LoadedFont small(pcf);
  ASSERT_EQ(small.status, FontOk);
  std::vector<uint8_t> module = WithPcfResource(Written(small.font, "XABCD", 1), pcf);
  dir.Write("module.fon", std::string(module.begin(), module.end()));
  ASSERT_EQ(FonHandlerOpen(nullptr, &opened, 0, nullptr, dir.File("module.fon").c_str(), 0, 0), FontOk);
  EXPECT_EQ(opened->header.lastCol, small.font->header.lastCol);
  EXPECT_EQ(ResourceText(module, "FNAME"), "XABCD P1");
  CheckedModule(module);
  opened->destroyFont(opened);
}

// A synthetic one-row font: every cell a glyph of width x height pixels with a pattern of its own.
struct SyntheticFont {
  FontRecord font;
  std::vector<GlyphRecord> glyphs;
  std::vector<GlyphRecord*> table;
  std::vector<std::vector<uint8_t>> bits;
  SyntheticFont(int cells, int width, int height, int rows = 1) {
    InitFontRecord(&font);
    font.header.firstCol = 0;
    font.header.lastCol = static_cast<uint16_t>(cells - 1);
    font.header.lastRow = static_cast<uint16_t>(rows - 1);
    font.header.fontAscent = static_cast<int16_t>(height);
    font.header.fontDescent = 0;
    font.bitOrder = font.byteOrder = 1;
    font.glyphPadding = font.scanUnit = 1;
    glyphs.resize(static_cast<size_t>(cells));
    bits.resize(static_cast<size_t>(cells));
    for (int c = 0; c < cells; ++c) {
      size_t rowBytes = static_cast<size_t>((width + 7) / 8);
      bits[c].resize(rowBytes * static_cast<size_t>(height));
      for (size_t i = 0; i < bits[c].size(); ++i) bits[c][i] = static_cast<uint8_t>(c * 7 + i);
      glyphs[c].metrics = {0, static_cast<int16_t>(width), static_cast<int16_t>(width), static_cast<int16_t>(height), 0, 0};
      glyphs[c].bits = bits[c].data();
      table.push_back(&glyphs[c]);
    }
    WindowsFontData* windows = NewWindowsFontData(&font, kFontKindServer);
    windows->glyphTable = FontTable<GlyphRecord*>{table.data(), nullptr};
  }
  ~SyntheticFont() {
    FreeWindowsFontData(&font);
    Xdealloc(font.privates);
  }
};

TEST(FontResourceFileTest, TheFntVersionFollowsItsSizeAndTooLargeOrTwoRowFontsAreRefused) {
  struct Case {
    int cells, width, height, rows;
    uint32_t version;  // 0: refused
  } cases[] = {
      {256, 8, 200, 1, 0x200},  // 52 KB
      {256, 8, 250, 1, 0x200},  // an FNT of 65414 bytes: the whole file no longer fits a 16-bit block
      {256, 16, 150, 1, 0x300},  // 77 KB: 16-bit offsets no longer reach
      {256, 64, 128, 1, 0},  // 262 KB of bits
      {2, 8, 8, 2, 0},  // two rows
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.width * 1000 + k.height);
    SyntheticFont s(k.cells, k.width, k.height, k.rows);
    std::vector<uint8_t> file = Written(&s.font);
    // The 16-bit configuration has no block for a file of a version 3.0 font; such a font keeps its strips.
    if (k.version == 0 || (k.version == 0x300 && IsSixteenBitBuild())) {
      EXPECT_TRUE(file.empty());
      continue;
    }
    ASSERT_FALSE(file.empty());
    Fnt fnt = CheckedModule(file);
    EXPECT_EQ(fnt.version, k.version);
    EXPECT_EQ(fnt.face.substr(0, 7), "X1A2B F");
    // The last glyph, whose offset needs the most bits, decodes to its own pattern.
    const FntGlyph& last = fnt.glyphs.at(k.cells - 1);
    for (int y = 0; y < k.height; ++y)
      for (int x = 0; x < k.width; ++x) {
        uint8_t byte = s.bits[k.cells - 1][static_cast<size_t>(y) * ((k.width + 7) / 8) + x / 8];
        ASSERT_EQ(last.pixels[y][x], ((byte >> (7 - x % 8)) & 1) != 0) << x << "," << y;
      }
  }
}

TEST(FontResourceFileTest, FontsWithoutGlyphsOrHeightAndShortTemplatesAreNotWritten) {
  SyntheticFont empty(4, 8, 8);
  for (GlyphRecord*& g : empty.table) g = nullptr;
  EXPECT_TRUE(Written(&empty.font).empty());
  SyntheticFont flat(4, 8, 0);
  EXPECT_TRUE(Written(&flat.font).empty());
  SyntheticFont good(4, 8, 8);
  std::vector<uint8_t> shortTemplate(kFontTemplateBytes - 1, 0);
  uint8_t* image = nullptr;
  uint32_t size = 0;
  EXPECT_FALSE(BuildFontResourceImage(&good.font, "X1", 1, shortTemplate.data(),
                                      static_cast<uint32_t>(shortTemplate.size()), &image, &size));
  EXPECT_FALSE(Written(&good.font).empty());
}

TEST(FontResourceFileTest, FaceNamesAreCutToFitAndModuleNamesToEightCapitals) {
  char face[kFntFaceNameBytes];
  BuildFaceNameResource(std::string(60, 'a').c_str(), true, 1234567890, face);
  EXPECT_EQ(std::strlen(face), static_cast<size_t>(kFntFaceNameBytes - 1));
  EXPECT_EQ(std::string(face).substr(std::strlen(face) - 12), " P1234567890");
  SyntheticFont s(4, 8, 8);
  std::vector<uint8_t> file = Written(&s.font, "xlongbasename");
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[1024 + 193]), file[1024 + 192]), "XLONGBAS");
}

}  // namespace
