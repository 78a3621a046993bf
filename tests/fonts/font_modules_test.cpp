// Font module files (".fon") named in a fonts.dir: modules built here around a real PCF image and around a
// small SNF image open and list, and modules whose offsets or lengths leave the file are refused.
#include "font_modules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "font_engine_fake.h"
#include "font_open.h"
#include "font_path.h"
#include "font_system.h"
#include "font_test_support.h"
#include "pcf_reader.h"
#include "temp_dir.h"

namespace {

void Put16(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  (*b)[at] = static_cast<uint8_t>(v);
  (*b)[at + 1] = static_cast<uint8_t>(v >> 8);
}
// Both halves are written least significant byte first; Put16 drops the bits above 16, so v can be
// passed whole for the low half.
void Put32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  Put16(b, at, v);
  Put16(b, at + 2, v >> 16);
}

// A module whose one resource, of the named type, holds data: the NE header at 1024, its resource table at
// NE + 64 with alignment shift 4, the type's name behind the table, the data at 2048.
std::vector<uint8_t> Module(const std::string& type, const std::vector<uint8_t>& data) {
  // Resource lengths are stored in units of 16 bytes, so the data is padded to a full unit: the
  // 205 bytes of SnfImage take 13 units, 208 bytes, and the file has 2256. The zero fill also
  // supplies the fields not set below.
  std::vector<uint8_t> file(2048 + (data.size() + 15) / 16 * 16, 0);
  file[0] = 'M', file[1] = 'Z';
  Put32(&file, 0x3C, 1024);
  file[1024] = 'N', file[1025] = 'E';
  // Relative to the NE header, so the table lies at 1024 + 64 = 1088.
  Put16(&file, 1024 + 36, 64);
  size_t table = 1088;
  // Offsets and lengths in the table are shifted left by this value: the 128 stored for the data
  // means 128 << 4 = 2048.
  Put16(&file, table, 4);
  Put16(&file, table + 2, 24);  // the type's name, relative to the table
  Put16(&file, table + 4, 1);
  Put16(&file, table + 10, 2048 / 16);
  Put16(&file, table + 12, static_cast<uint32_t>((data.size() + 15) / 16));
  Put16(&file, table + 14, 0x30);
  Put16(&file, table + 16, 0x8002);
  // The one resource entry ends at table + 22, where the zero word left by the fill ends the list
  // of types. The name follows at table + 24, a length byte and then its characters.
  file[table + 24] = static_cast<uint8_t>(type.size());
  std::memcpy(&file[table + 25], type.data(), type.size());
  std::memcpy(&file[2048], data.data(), data.size());
  return file;
}

// An SNF image of the columns 'A'-'C' in one row: 'B' does not exist, the default character is 'A', one
// string property FONT.
std::vector<uint8_t> SnfImage() {
  const std::string name = "FONT", value = "-quillon-snf-medium-r-normal--10-100-75-75-c-60-iso8859-1";
  uint32_t strings = static_cast<uint32_t>(name.size() + 1 + value.size() + 1);
  // A 78-byte header, three 18-byte cell metrics, one 10-byte property and the strings. The
  // metrics thus start at 78, 96 and 114, the property at 132 and the strings at 142.
  std::vector<uint8_t> image(78 + 3 * 18 + 10 + strings, 0);
  Put16(&image, 0, 4);
  Put16(&image, 76, 4);
  Put16(&image, 18, 'A');
  Put16(&image, 20, 'C');
  Put16(&image, 26, 1);
  Put16(&image, 28, strings);
  Put16(&image, 30, 'A');
  Put16(&image, 32, 2);   // descent
  Put16(&image, 34, 8);   // ascent
  // Writes one 18-byte metrics record. The same layout serves the bounds in the header and the
  // cells, and the word at 16 tells whether the cell exists.
  auto metrics = [&](size_t at, int width, bool exists) {
    Put16(&image, at + 2, static_cast<uint32_t>(width));
    Put16(&image, at + 4, static_cast<uint32_t>(width));
    Put16(&image, at + 6, 8);
    Put16(&image, at + 8, 2);
    Put16(&image, at + 16, exists ? 1 : 0);
  };
  // The first two records are the minimum and maximum bounds, the next three the cells A, B and C.
  // The missing B has width 6, unlike A's 5, so a test can tell whether its own record or the
  // default character's was used.
  metrics(36, 5, true);
  metrics(54, 7, true);
  metrics(78, 5, true);
  metrics(96, 6, false);
  metrics(114, 7, true);
  size_t property = 78 + 3 * 18;
  Put32(&image, property, 0);
  // Offsets count from the start of the strings: the name is at 0 and the value behind "FONT" and
  // its terminating zero, at 5.
  Put32(&image, property + 4, static_cast<uint32_t>(name.size() + 1));
  // Marks the value as a string, so the word at property + 4 is an offset and not a number.
  image[property + 8] = 1;
  std::memcpy(&image[property + 10], name.c_str(), name.size() + 1);
  std::memcpy(&image[property + 10 + name.size() + 1], value.c_str(), value.size() + 1);
  return image;
}

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

class FontModuleTest : public ::testing::Test {
 protected:
  FontModuleTest() { InitFontSystem(&engine.services); }
  // Fonts still open are closed while the font system is running. Each close erases its entry from
  // the table, which ends the loop.
  ~FontModuleTest() override {
    while (!engine.fonts.empty()) engine.CloseFontResource(engine.fonts.begin()->first);
    ShutdownFontSystem();
  }
  FontRecord* Open(uint32_t id, const std::string& name) {
    EXPECT_EQ(OpenFontForClient(&client, id, 0, static_cast<int>(name.size()), name.data()), 0);
    // A font that cannot be opened shows up only as a missing table entry, since the call is
    // expected to return 0 either way.
    return engine.fonts.count(id) ? engine.fonts[id] : nullptr;
  }
  TempDir dir;
  ScopedFakePlatform platform;
  FakeFontEngine engine;
  ClientRecord client;
};

TEST_F(FontModuleTest, ModulesWithAPcfOrAnSnfResourceOpenAndList) {
  // Resource images are least significant byte first.
  dir.Write("pcf.fon", Text(Module("PCF", ReadBytes(FixturePath("qtest10-p2-u1-mL.pcf")))));
  dir.Write("snf.fon", Text(Module("SNF", SnfImage())));
  dir.Write("fonts.dir", "2\npcf.fon -misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-1\n"
                         "snf.fon -quillon-snf-medium-r-normal--10-100-75-75-c-60-iso8859-1\n");
  ASSERT_EQ(SetFontPathFromString(dir.path().c_str()), 0);
  FontRecord* pcf = Open(1, "-misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-1");
  ASSERT_NE(pcf, nullptr);
  // The expected ascent and descent come from the BDF source of the same font, so they do not
  // depend on the PCF reader under test.
  BdfFont source = ReadBdf(SourcePath("qtest10.bdf"));
  EXPECT_EQ(pcf->header.fontAscent, source.ascent);
  EXPECT_EQ(pcf->header.fontDescent, source.descent);
  EXPECT_EQ(FontWindowsData(pcf)->kind, kFontKindModule);

  FontRecord* snf = Open(2, "-quillon-snf-medium-r-normal--10-100-75-75-c-60-iso8859-1");
  ASSERT_NE(snf, nullptr);
  EXPECT_EQ(snf->header.firstCol, 'A');
  EXPECT_EQ(snf->header.lastCol, 'C');
  EXPECT_EQ(snf->header.fontAscent, 8);
  EXPECT_EQ(snf->header.maxBounds.characterWidth, 7);
  // The image has no ink bounds of its own, so the header must repeat the ordinary maximum bounds.
  EXPECT_EQ(std::memcmp(&snf->header.inkMaxBounds, &snf->header.maxBounds, sizeof(GlyphMetrics)), 0);
  ASSERT_EQ(snf->header.propertyCount, 1u);
  EXPECT_EQ(FakeAtomName(snf->header.properties[0].name), "FONT");
  EXPECT_EQ(FakeAtomName(snf->header.properties[0].value), "-quillon-snf-medium-r-normal--10-100-75-75-c-60-iso8859-1");
  // 'B' does not exist: it takes the default character's glyph.
  const uint8_t chars[] = {'B', 'C'};
  GlyphRecord* glyphs[2];
  uint32_t n = 0;
  snf->lookupGlyphs(snf, 2, chars, OneByteLinear, &n, glyphs);
  // The missing character is not dropped from the result: both characters yield a glyph, and the
  // first has width 5, that of A.
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(glyphs[0]->metrics.characterWidth, 5);
  EXPECT_EQ(glyphs[1]->metrics.characterWidth, 7);

  FontHeader header = {};
  // Reads the header straight from the file, without the font path or an open font. The properties
  // it fills in belong to the caller, hence the call that frees them below.
  ASSERT_EQ(FonHandlerInfo(&header, dir.File("snf.fon").c_str()), FontOk);
  EXPECT_EQ(header.fontAscent, 8);
  EXPECT_EQ(header.propertyCount, 1u);
  FreeFontHeaderProperties(&header);
}

TEST_F(FontModuleTest, OffsetsAndLengthsOutsideTheFileAreRefused) {
  std::vector<uint8_t> good = Module("SNF", SnfImage());
  uint32_t length = 0;
  // The unaltered module must be found first; otherwise the refusals below could come from a fault
  // in the module itself.
  ASSERT_NE(FindModuleResource(good.data(), static_cast<uint32_t>(good.size()), "SNF", &length), nullptr);
  EXPECT_EQ(FindModuleResource(good.data(), static_cast<uint32_t>(good.size()), "PCF", &length), nullptr);
  // Each case overwrites one field that Module sets, as a 16-bit word when wide is true and as a
  // single byte otherwise. With the shift of 4, a data offset of 0xFFFF means byte 1048560, far
  // beyond the 2256 bytes of the file.
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    bool wide;
  } cases[] = {
      {"resource table beyond the file", 1024 + 36, 0xFFF0, true},
      {"alignment shift too large", 1088, 20, true},
      {"resource data beyond the file", 1088 + 10, 0xFFFF, true},
      {"resource length beyond the file", 1088 + 12, 0x7FFF, true},
      {"type name beyond the file", 1088 + 2, 0x7FF0, true},
      {"no NE header", 1024, 'X', false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, so only one field is wrong at a time.
    std::vector<uint8_t> bad = good;
    if (c.wide)
      Put16(&bad, c.at, c.value);
    else
      bad[c.at] = static_cast<uint8_t>(c.value);
    EXPECT_EQ(FindModuleResource(bad.data(), static_cast<uint32_t>(bad.size()), "SNF", &length), nullptr);
  }
  // A short file, and SNF images with a wrong version or more cells than bytes.
  EXPECT_EQ(FindModuleResource(good.data(), 1000, "SNF", &length), nullptr);
  std::vector<uint8_t> snf = SnfImage();
  FontHeader header = {};
  std::vector<uint8_t> version = snf;
  Put16(&version, 76, 3);
  EXPECT_EQ(SnfResourceFontInfo(&header, version.data(), static_cast<uint32_t>(version.size())), FontNotFound);
  std::vector<uint8_t> cells = snf;
  // Columns 65 to 255 would need 191 metrics of 18 bytes, 3438 in all, while the image has 205.
  Put16(&cells, 20, 255);
  EXPECT_EQ(SnfResourceFontInfo(&header, cells.data(), static_cast<uint32_t>(cells.size())), FontNotFound);
  std::vector<uint8_t> property = snf;
  Put32(&property, 78 + 3 * 18 + 4, 5000);  // the value's string offset past the strings
  EXPECT_EQ(SnfResourceFontInfo(&header, property.data(), static_cast<uint32_t>(property.size())), FontNotFound);
  // At 1500 bytes the headers and the resource table are intact, but the data they place at 2048
  // is gone. This takes the refusal through the whole path from fonts.dir to the open call.
  dir.Write("bad.fon", Text(good).substr(0, 1500));
  dir.Write("fonts.dir", "1\nbad.fon -quillon-snf-medium-r-normal--10-100-75-75-c-60-iso8859-1\n");
  ASSERT_EQ(SetFontPathFromString(dir.path().c_str()), 0);
  EXPECT_EQ(Open(3, "-quillon-snf-medium-r-normal--10-100-75-75-c-60-iso8859-1"), nullptr);
}

}  // namespace
