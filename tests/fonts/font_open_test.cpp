// Opening fonts along the path of real font directories, closing them, QueryFont and text extents.
#include "font_open.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_platform.h"
#include "font_dir.h"
#include "font_engine_fake.h"
#include "font_path.h"
#include "font_query.h"
#include "font_system.h"
#include "font_test_support.h"
#include "temp_dir.h"

namespace {

// Fonts are opened here through the client and server entry points and closed through the fake
// engine, whose map from ids to fonts shows what is open. The tests then check sharing, reference
// counts, the errors a client receives and the bytes of a QueryFont reply. A font is found only
// along the installed path, so a test sets a path before it opens anything that should succeed.
// The text extents tests need no path: they measure a record whose metrics come from a plain
// vector. The constant is the full name behind the alias "fixed".
const char kFixedTarget[] = "-misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-1";

class FontOpenTest : public ::testing::Test {
 protected:
  FontOpenTest() { InitFontSystem(&engine.services); }
  // Closing an id has to take it out of the map for this loop to end, so begin() is fetched anew
  // each time. The fonts go before the font system because an open font still holds a reference on
  // its path element.
  ~FontOpenTest() override {
    while (!engine.fonts.empty()) engine.CloseFontResource(engine.fonts.begin()->first);
    ShutdownFontSystem();
  }
  // A return of 0 does not mean that a font was opened: an unknown name also gives 0 and puts its
  // error in the client's list. Tests therefore look at client.errors or Font(id) as well.
  int Open(uint32_t id, const std::string& name, ClientRecord* who = nullptr) {
    return OpenFontForClient(who ? who : &client, id, 0, static_cast<int>(name.size()), name.data());
  }
  // The count test comes first because operator[] would insert a null entry for an unknown id,
  // which the destructor would then try to close.
  FontRecord* Font(uint32_t id) { return engine.fonts.count(id) ? engine.fonts[id] : nullptr; }
  ScopedFakePlatform platform;
  FakeFontEngine engine;
  ClientRecord client;
};

TEST_F(FontOpenTest, FixedAndCursorOpenFromTheMiscDirectory) {
  ASSERT_EQ(SetFontPathFromString(MiscFontDir().c_str()), 0);
  ASSERT_EQ(Open(1, "fixed"), 0);
  ASSERT_EQ(Open(2, "cursor"), 0);
  ASSERT_EQ(Open(3, "FIXED"), 0);  // names are looked up lowered
  EXPECT_TRUE(client.errors.empty());
  FontRecord* fixed = Font(1);
  ASSERT_NE(fixed, nullptr);
  ASSERT_NE(Font(2), nullptr);
  EXPECT_EQ(Font(3), fixed);
  // Ascent 11 and descent 2 add up to the 13 pixels named in kFixedTarget.
  EXPECT_EQ(fixed->header.fontAscent, 11);
  EXPECT_EQ(fixed->header.fontDescent, 2);
  EXPECT_EQ(fixed->header.maxBounds.characterWidth, 6);
  EXPECT_EQ(Font(2)->header.lastCol, 153);  // the cursor glyphs 0-153
  // Three ids are open but only two fonts were realized, since "FIXED" shares the record of
  // "fixed".
  EXPECT_EQ(engine.realized, 2);
}

TEST_F(FontOpenTest, SecondOpenSharesTheFontAndTheLastCloseClosesIt) {
  ASSERT_EQ(SetFontPathFromString(MiscFontDir().c_str()), 0);
  ASSERT_EQ(Open(1, "fixed"), 0);
  ASSERT_EQ(Open(2, "fixed"), 0);
  // The full name leads to the same record as the alias, so sharing goes by the font found and not
  // by the name asked for.
  ASSERT_EQ(Open(3, kFixedTarget), 0);
  FontRecord* font = Font(1);
  EXPECT_EQ(Font(2), font);
  EXPECT_EQ(Font(3), font);
  EXPECT_EQ(font->referenceCount, 3);
  FontPathElement* element = font->element;
  // The font holds a single reference on its element however many ids share it: one for the path
  // and one for the font make 2, not 4.
  EXPECT_EQ(element->referenceCount, 2);  // the path's and the open font's
  // The directory entry is fetched while the font is still open, because the record must not be
  // read after its last close.
  auto* entry = static_cast<FontDirEntry*>(font->elementData);
  engine.CloseFontResource(1);
  engine.CloseFontResource(2);
  EXPECT_EQ(engine.unrealized, 0);
  EXPECT_EQ(entry->u.bitmap.font, font);
  engine.CloseFontResource(3);
  EXPECT_EQ(engine.unrealized, 1);
  // The entry must forget the font, or the next open would hand out a closed record.
  EXPECT_EQ(entry->u.bitmap.font, nullptr);
  EXPECT_EQ(element->referenceCount, 1);
}

TEST_F(FontOpenTest, UnknownNameIsBadNameForClientsAndSilentForTheServer) {
  ASSERT_EQ(SetFontPathFromString(MiscFontDir().c_str()), 0);
  ASSERT_EQ(Open(7, "no-such-font"), 0);
  ASSERT_EQ(client.errors.size(), 1u);
  // In the X protocol 45 is the OpenFont request and 15 is BadName; the value is the id the client
  // asked for.
  EXPECT_EQ(client.errors[0].major, 45);
  EXPECT_EQ(client.errors[0].minor, 0);
  EXPECT_EQ(client.errors[0].value, 7u);
  EXPECT_EQ(client.errors[0].error, 15);
  EXPECT_FALSE(OpenServerDefaultFont("no-such-font"));
  EXPECT_TRUE(engine.server.errors.empty());
  EXPECT_TRUE(OpenServerDefaultFont("fixed"));
  EXPECT_NE(DefaultTextFont, nullptr);
  // The default font took the latest server id, hence the minus one. Closing it has to clear
  // DefaultTextFont too, or the global would point at a closed font.
  engine.CloseFontResource(engine.nextServerId - 1);
  EXPECT_EQ(DefaultTextFont, nullptr);
}

TEST_F(FontOpenTest, EmptyPathFindsNothing) {
  ASSERT_EQ(Open(1, "fixed"), 0);
  ASSERT_EQ(client.errors.size(), 1u);
  EXPECT_EQ(client.errors[0].error, 15);
}

TEST_F(FontOpenTest, NamesOfTheDirectoryLimitOrMoreAreRefused) {
  ASSERT_EQ(SetFontPathFromString(MiscFontDir().c_str()), 0);
  // The longest name that is still looked up has kMaxFontNameLength - 1 characters; one more is
  // refused before any search result matters.
  ASSERT_EQ(Open(1, std::string(kMaxFontNameLength - 1, 'a')), 0);
  ASSERT_EQ(Open(2, std::string(kMaxFontNameLength, 'a')), 0);
  ASSERT_EQ(client.errors.size(), 2u);
  EXPECT_EQ(client.errors[0].error, 15);  // looked for, not found
  EXPECT_EQ(client.errors[1].error, 11);  // refused as the directory refuses it
}

// The directory holds one font and an alias file with a chain of three steps to its full name, a
// cycle of three names and an alias of itself. The path is left for each test to set.
class AliasDirTest : public FontOpenTest {
 protected:
  AliasDirTest() {
    // The size is passed explicitly because PCF data contains zero bytes, which would end a C
    // string early.
    dir.Write("6x13.pcf", std::string(reinterpret_cast<const char*>(pcf.data()), pcf.size()));
    dir.Write("fonts.dir", std::string("1\n6x13.pcf ") + kFixedTarget + "\n");
    dir.Write("fonts.ali",
              std::string("first second\nsecond third\nthird \"") + kFixedTarget +
                  "\"\nloop1 loop2\nloop2 loop3\nloop3 loop1\nself self\n");
  }
  std::vector<uint8_t> pcf = ReadBytes(FixturePath("6x13.pcf"));
  TempDir dir;
};

TEST_F(AliasDirTest, AliasChainsAreFollowedAndCyclesEnd) {
  ASSERT_EQ(SetFontPathFromString(dir.path().c_str()), 0);
  ASSERT_EQ(Open(1, "first"), 0);
  EXPECT_TRUE(client.errors.empty());
  ASSERT_NE(Font(1), nullptr);
  EXPECT_EQ(Font(1)->header.maxBounds.characterWidth, 6);
  // "loop1" returns to itself after three steps and "self" after one. Both opens must end with
  // BadName instead of running on.
  for (uint32_t id : {2u, 3u}) ASSERT_EQ(Open(id, id == 2 ? "loop1" : "self"), 0);
  ASSERT_EQ(client.errors.size(), 2u);
  EXPECT_EQ(client.errors[0].error, 15);
  EXPECT_EQ(client.errors[1].error, 15);
  EXPECT_EQ(Font(2), nullptr);
}

TEST_F(AliasDirTest, AliasRestartsTheWalkAtTheFirstElement) {
  // The target lies in the first element, the alias in the second.
  TempDir aliases;
  // The empty fonts.dir is needed: a directory with only an alias file is claimed by no path type.
  aliases.Write("fonts.dir", "0\n");
  aliases.Write("fonts.ali", std::string("myfont \"") + kFixedTarget + "\"\n");
  // The order matters. If the search went on from the alias's own element, the font in the element
  // before it would never be found.
  ASSERT_EQ(SetFontPathFromString((dir.path() + "," + aliases.path()).c_str()), 0);
  ASSERT_EQ(Open(1, "myfont"), 0);
  EXPECT_TRUE(client.errors.empty());
  EXPECT_NE(Font(1), nullptr);
}

TEST_F(FontOpenTest, RefusedRealizeOrResourceEntryIsBadAllocAndClosesTheFont) {
  ASSERT_EQ(SetFontPathFromString(MiscFontDir().c_str()), 0);
  engine.refuseRealize = true;
  ASSERT_EQ(Open(1, "fixed"), 0);
  engine.refuseRealize = false;
  engine.refuseResources = true;
  ASSERT_EQ(Open(2, "fixed"), 0);
  ASSERT_EQ(client.errors.size(), 2u);
  EXPECT_EQ(client.errors[0].error, 11);
  EXPECT_EQ(client.errors[1].error, 11);
  // Both failed opens unrealize the font, even the one whose realize was refused.
  EXPECT_EQ(engine.unrealized, 2);
  // Only the path's own reference is left, so neither failure kept one on the element.
  EXPECT_EQ(CurrentFontPath.elements[0]->referenceCount, 1);
  // A cached font whose entry fails keeps its other references.
  engine.refuseResources = false;
  ASSERT_EQ(Open(3, "fixed"), 0);
  engine.refuseResources = true;
  // With the font already open the error comes back as the return value, unlike the first two
  // opens, which returned 0.
  EXPECT_EQ(Open(4, "fixed"), 11);
  EXPECT_EQ(Font(3)->referenceCount, 1);
}

// The QueryFont reply of a font from a directory against the BDF source of its PCF file.
TEST_F(FontOpenTest, QueryFontReplyMatchesTheFontFile) {
  TempDir dir;
  std::vector<uint8_t> pcf = ReadBytes(FixturePath("qtest10-p1-u1-mM.pcf"));
  dir.Write("q.pcf", std::string(reinterpret_cast<const char*>(pcf.data()), pcf.size()));
  dir.Write("fonts.dir", "1\nq.pcf -quillon-test-medium-r-normal--10-100-75-75-p-80-iso8859-1\n");
  ASSERT_EQ(SetFontPathFromString(dir.path().c_str()), 0);
  ASSERT_EQ(Open(1, "-quillon-test-*"), 0);
  FontRecord* font = Font(1);
  ASSERT_NE(font, nullptr);
  BdfFont bdf = ReadBdf(SourcePath("qtest10.bdf"));
  uint32_t n = QueryFontCharInfoCount(font);
  // Columns 46 to 127 make 82 char infos, including those without a glyph.
  EXPECT_EQ(n, 127u - 46u + 1u);
  // The reply has 60 fixed bytes, then 8 for each property and 12 for each char info.
  std::vector<uint8_t> reply(60 + 8 * font->header.propertyCount + 12 * n);
  BuildQueryFontReply(font, reply.data(), n);
  EXPECT_EQ(Card16At(reply, 40), 46);
  EXPECT_EQ(Card16At(reply, 42), 127);
  EXPECT_EQ(Card16At(reply, 44), 127);
  EXPECT_EQ(static_cast<int16_t>(Card16At(reply, 52)), bdf.ascent);
  EXPECT_EQ(static_cast<int16_t>(Card16At(reply, 54)), bdf.descent);
  EXPECT_EQ(Card32At(reply, 56), n);
  EXPECT_EQ(Card16At(reply, 46), font->header.propertyCount);
  size_t infos = 60 + 8 * font->header.propertyCount;
  for (uint32_t col = 46; col <= 127; ++col) {
    size_t at = infos + 12 * (col - 46);
    // A column without a glyph must be reported with all metrics zero, so the expected value
    // starts that way.
    GlyphMetrics want{};
    if (bdf.glyphs.count(static_cast<int>(col))) want = BdfMetrics(bdf.glyphs[static_cast<int>(col)]);
    EXPECT_EQ(static_cast<int16_t>(Card16At(reply, at)), want.leftSideBearing) << col;
    EXPECT_EQ(static_cast<int16_t>(Card16At(reply, at + 2)), want.rightSideBearing) << col;
    EXPECT_EQ(static_cast<int16_t>(Card16At(reply, at + 4)), want.characterWidth) << col;
    EXPECT_EQ(static_cast<int16_t>(Card16At(reply, at + 6)), want.ascent) << col;
    EXPECT_EQ(static_cast<int16_t>(Card16At(reply, at + 8)), want.descent) << col;
  }
  // The minimum and maximum ink bounds over the glyphs that exist.
  int16_t maxWidth = 0;
  for (auto& [code, glyph] : bdf.glyphs) maxWidth = std::max<int16_t>(maxWidth, BdfMetrics(glyph).characterWidth);
  // The maximum bounds start at byte 24 of the reply, and the character width is the third 16-bit
  // field in them.
  EXPECT_EQ(static_cast<int16_t>(Card16At(reply, 24 + 4)), maxWidth);
  // The piecewise form gives the same bytes row by row.
  std::vector<uint8_t> row(kMaxRowCharInfoBytes);
  EXPECT_EQ(GetRowGlyphMetrics(font, row.data(), 0), 82);
  EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + 12 * 82),
            std::vector<uint8_t>(reply.begin() + static_cast<long>(infos), reply.end()));
}

TEST_F(FontOpenTest, QueryFontOmitsCharInfosWhenInkBoundsAreEqual) {
  FontRecord font;
  InitFontRecord(&font);
  font.header.lastCol = 255;
  font.header.inkMinBounds = font.header.inkMaxBounds = {0, 6, 6, 11, 2, 0};
  EXPECT_EQ(QueryFontCharInfoCount(&font), 0u);
  // A difference in one field is enough to bring back the char infos of all columns 0 to 255.
  font.header.inkMinBounds.descent = 1;
  EXPECT_EQ(QueryFontCharInfoCount(&font), 256u);
}

// A font whose metrics come from a table: characters 'a'.. map to entries; zero entries are missing.
struct TableFont {
  // The record must stay the first member, because Lookup casts its address back to the TableFont.
  FontRecord font;
  std::vector<GlyphMetrics> metrics;
  static FontStatus Lookup(FontRecord* f, uint32_t count, const uint8_t* chars, GlyphEncoding, uint32_t* n,
                           const GlyphMetrics** out) {
    auto* self = reinterpret_cast<TableFont*>(f);
    static const GlyphMetrics none{};
    for (uint32_t i = 0; i < count; ++i) {
      // Characters are two bytes each, row first; only the column byte selects an entry here.
      uint32_t c = chars[2 * i + 1];
      // A missing character gets a pointer to zero metrics, not a null pointer, so the caller can
      // read every result.
      out[i] = c >= 'a' && c - 'a' < self->metrics.size() ? &self->metrics[c - 'a'] : &none;
    }
    *n = count;
    return FontOk;
  }
  // With the default of 0 the default character itself falls outside the table and is missing,
  // which amounts to having none.
  explicit TableFont(std::vector<GlyphMetrics> m, uint16_t defaultChar = 0) : metrics(std::move(m)) {
    InitFontRecord(&font);
    font.header.lastCol = 255;
    font.header.defaultChar = defaultChar;
    font.header.fontAscent = 9;
    font.header.fontDescent = 3;
    font.lookupMetrics = Lookup;
  }
  TextExtents Measure(const std::string& text) {
    std::vector<uint8_t> chars;
    for (char c : text) {
      chars.push_back(0);
      chars.push_back(static_cast<uint8_t>(c));
    }
    TextExtents e{};
    EXPECT_EQ(MeasureTextExtents(&font, static_cast<uint32_t>(text.size()), chars.data(), &e), 1);
    return e;
  }
};

TEST(TextExtentsTest, EmptyStringMeasuresZero) {
  TableFont t({{0, 5, 6, 8, 2, 0}});
  TextExtents e = t.Measure("");
  EXPECT_EQ(e.fontAscent, 9);
  EXPECT_EQ(e.fontDescent, 3);
  EXPECT_EQ(e.overallWidth, 0);
  EXPECT_EQ(e.overallAscent, 0);
  EXPECT_EQ(e.overallLeft, 0);
  EXPECT_EQ(e.overallRight, 0);
}

TEST(TextExtentsTest, MeasuringStartsAtTheFirstExistingGlyph) {
  // 'a' and 'b' are missing and there is no default character.
  TableFont t({{}, {}, {-1, 5, 6, 8, 2, 0}, {1, 9, 7, 10, 1, 0}});
  TextExtents e = t.Measure("abcd");
  // Only 'c' and 'd' count: widths 6 + 7 give 13, and 'd' starts at 6, so its right edge is 6 + 9
  // = 15.
  EXPECT_EQ(e.overallWidth, 13);
  EXPECT_EQ(e.overallLeft, -1);
  EXPECT_EQ(e.overallRight, 15);
  EXPECT_EQ(e.overallAscent, 10);
  EXPECT_EQ(e.overallDescent, 2);
  // With a default character the missing glyphs measure as it.
  TableFont d({{}, {}, {-1, 5, 6, 8, 2, 0}, {1, 9, 7, 10, 1, 0}}, 'd');
  EXPECT_EQ(d.Measure("abcd").overallWidth, 7 + 7 + 6 + 7);
}

TEST(TextExtentsTest, ConstantMetricsFontIsStillMeasuredGlyphByGlyph) {
  TableFont t({{0, 4, 6, 8, 2, 0}, {-2, 9, 8, 11, 3, 0}});
  // These flags allow a shortcut that multiplies the first glyph's metrics, which would give 2 * 6
  // = 12 here. The real widths 6 + 8 give 14, and the right edge is 6 + 9 = 15.
  t.font.header.flags = kFontConstantMetrics | kFontNoOverlap;
  TextExtents e = t.Measure("ab");
  EXPECT_EQ(e.overallWidth, 14);
  EXPECT_EQ(e.overallLeft, 0);
  EXPECT_EQ(e.overallRight, 15);
  EXPECT_EQ(t.font.header.flags, kFontConstantMetrics | kFontNoOverlap);
  // The shortcut itself, as the text drawing uses it.
  const GlyphMetrics* glyphs[3] = {&t.metrics[0], &t.metrics[0], &t.metrics[0]};
  MeasureGlyphs(&t.font, glyphs, 3, &e);
  // Three glyphs of width 6 make 18; the last starts at 12 and reaches 4 further.
  EXPECT_EQ(e.overallWidth, 18);
  EXPECT_EQ(e.overallRight, 4 + 12);
}

}  // namespace
