// ListFonts and ListFontsWithInfo against real font directories.
#include "font_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "fake_platform.h"
#include "font_engine_fake.h"
#include "font_open.h"
#include "font_path.h"
#include "font_system.h"
#include "font_test_support.h"
#include "temp_dir.h"

namespace {

const char kFixedTarget[] = "-misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-1";

// Each test gets a fresh platform, engine and client. The members are built before the constructor
// body hands over engine.services and destroyed after the destructor body, so the engine outlives
// ShutdownFontSystem.
class FontListTest : public ::testing::Test {
 protected:
  FontListTest() { InitFontSystem(&engine.services); }
  ~FontListTest() override { ShutdownFontSystem(); }
  // The names of one ListFonts reply; the whole output must be exactly that reply.
  std::vector<std::string> List(const std::string& pattern, int max) {
    // Output accumulates across calls, so an earlier reply would otherwise be counted with this
    // one.
    client.output.clear();
    EXPECT_EQ(BeginListFonts(&client, pattern.data(), static_cast<int>(pattern.size()), max), 0);
    auto replies = SplitReplies(client.output);
    EXPECT_EQ(replies.size(), 1u) << pattern;
    // EXPECT_EQ does not stop the function, so this guard keeps replies[0] from being read when
    // there is none. An empty entry is the mark SplitReplies leaves for stray bytes.
    if (replies.size() != 1 || replies[0].empty()) return {};
    const std::vector<uint8_t>& r = replies[0];
    EXPECT_EQ(r[0], 1);
    int count = Card16At(r, 8);
    std::vector<std::string> names = CountedStrings(r, 32, count);
    size_t used = 32;
    for (const std::string& n : names) used += 1 + n.size();
    // The reply ends on a 4-byte boundary. The names 6x10, 6x12 and 6x13 use 32 + 3 * 5 = 47
    // bytes, so the reply must have 48.
    EXPECT_EQ((used + 3) / 4 * 4, r.size()) << pattern;
    return names;
  }
  struct Info {
    std::string name;
    std::vector<uint8_t> reply;
  };
  // The ListFontsWithInfo replies before the last one, which must end the output.
  std::vector<Info> ListWithInfo(const std::string& pattern, int max) {
    client.output.clear();
    // The length comes before the pattern here, the reverse of BeginListFonts.
    EXPECT_EQ(BeginListFontsWithInfo(&client, static_cast<int>(pattern.size()), pattern.data(), max), 0);
    auto replies = SplitReplies(client.output);
    std::vector<Info> infos;
    EXPECT_FALSE(replies.empty());
    for (size_t i = 0; i < replies.size(); ++i) {
      const std::vector<uint8_t>& r = replies[i];
      EXPECT_FALSE(r.empty()) << "bytes left over";
      if (r.empty()) break;
      // The closing reply carries no font: its name length is 0 and its length word 7 matches the
      // 60 bytes. It is checked but not returned, so no matches give an empty list.
      if (i + 1 == replies.size()) {
        EXPECT_EQ(r.size(), 60u);
        EXPECT_EQ(r[1], 0);
        EXPECT_EQ(Card32At(r, 4), 7u);
        break;
      }
      // The name follows the properties, 8 bytes each: with two of them it starts at 60 + 16 = 76.
      // Byte 1 holds its length.
      size_t nameAt = 60 + 8 * Card16At(r, 46);
      infos.push_back({std::string(reinterpret_cast<const char*>(r.data() + nameAt), r[1]), r});
    }
    return infos;
  }
  ScopedFakePlatform platform;
  FakeFontEngine engine;
  ClientRecord client;
};

TEST_F(FontListTest, ListFontsMatchesWildcardsAndAliases) {
  ASSERT_EQ(SetFontPathFromString(MiscFontDir().c_str()), 0);
  // The rows show that case is ignored, that ? stands for one character, and that a pattern
  // without wildcards must match the whole name. The hyphens in "*-*-*cursor-*" shut out plain
  // aliases such as "olcursor", which "*cursor*" does find.
  struct Case {
    const char* pattern;
    std::vector<std::string> expect;
  } cases[] = {
      {"fixed", {"fixed"}},
      {"FIXED", {"fixed"}},
      {"6x1?", {"6x10", "6x12", "6x13"}},
      {"-misc-fixed-medium-r-semicondensed--13-120-*-iso8859-1", {kFixedTarget}},
      {"*cursor*", {"-sun-open look cursor-----12-120-75-75-p-160-sunolcursor-1", "cursor", "decw$cursor", "olcursor"}},
      {"*-*-*cursor-*", {"-sun-open look cursor-----12-120-75-75-p-160-sunolcursor-1"}},
      {"cursor", {"cursor"}},
      {"no-such-*", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(List(c.pattern, 100), c.expect) << c.pattern;
}

TEST_F(FontListTest, MaxNamesBoundsTheListAndZeroGivesAnEmptyReply) {
  ASSERT_EQ(SetFontPathFromString(MiscFontDir().c_str()), 0);
  EXPECT_EQ(List("*", 3).size(), 3u);
  client.output.clear();
  // Called directly to examine the raw bytes: a limit of zero still produces a reply, just the
  // 32-byte header with no names.
  ASSERT_EQ(BeginListFonts(&client, "*", 1, 0), 0);
  ASSERT_EQ(client.output.size(), 32u);
  EXPECT_EQ(Card32At(client.output, 4), 0u);
  EXPECT_EQ(Card16At(client.output, 8), 0);
}

TEST_F(FontListTest, LongListIsWrittenInPiecesAsOneReply) {
  ASSERT_EQ(SetFontPathFromString(MiscFontDir().c_str()), 0);
  std::vector<std::string> names = List("*", 65535);
  size_t bytes = 0;
  for (const std::string& n : names) bytes += 1 + n.size();
  // Makes sure the directory yields a long enough list; with a short one the test would pass
  // without exercising a long reply. List has already required the output to be exactly one reply.
  EXPECT_GT(bytes, 8449u);
  EXPECT_TRUE(std::find(names.begin(), names.end(), kFixedTarget) != names.end());
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST_F(FontListTest, NameInTwoElementsIsListedTwice) {
  // The comma separates path elements, so the same directory is searched twice and its names are
  // not merged.
  ASSERT_EQ(SetFontPathFromString((MiscFontDir() + "," + MiscFontDir()).c_str()), 0);
  EXPECT_EQ(List("fixed", 10), (std::vector<std::string>{"fixed", "fixed"}));
}

TEST_F(FontListTest, TooLongPatternIsBadAllocAndNoReply) {
  ASSERT_EQ(SetFontPathFromString(MiscFontDir().c_str()), 0);
  std::string pattern(1024, '*');
  // The call itself still returns 0; the failure reaches the client as an error record, with
  // request code 49 and error code 11 (BadAlloc).
  ASSERT_EQ(BeginListFonts(&client, pattern.data(), 1024, 10), 0);
  EXPECT_TRUE(client.output.empty());
  ASSERT_EQ(client.errors.size(), 1u);
  EXPECT_EQ(client.errors[0].major, 49);
  EXPECT_EQ(client.errors[0].error, 11);
}

TEST_F(FontListTest, NamesTooLongForTheReplyAreLeftOut) {
  TempDir dir;
  std::string longName(300, 'x');
  dir.Write("fonts.dir", "0\n");
  // A name's length in the reply is a single byte, at most 255, so the 300-character alias cannot
  // be sent. The other alias is listed although its target is in neither file: ListFonts does not
  // need the target to exist.
  dir.Write("fonts.ali", longName + " fixed\nshort fixed\n");
  ASSERT_EQ(SetFontPathFromString(dir.path().c_str()), 0);
  EXPECT_EQ(List("*", 10), (std::vector<std::string>{"short"}));
}

TEST_F(FontListTest, ListWithInfoReportsEachFontAndTheLastReply) {
  ASSERT_EQ(SetFontPathFromString(MiscFontDir().c_str()), 0);
  std::vector<Info> infos = ListWithInfo("6x1?", 10);
  ASSERT_EQ(infos.size(), 3u);
  EXPECT_EQ(infos[0].name, "6x10");
  EXPECT_EQ(infos[2].name, "6x13");
  // The names-left hints count down; "6x13" is an alias of the fixed font, reported with its metrics.
  EXPECT_EQ(Card32At(infos[0].reply, 56), 2u);
  EXPECT_EQ(Card32At(infos[2].reply, 56), 0u);
  // Ascent and descent are signed 16-bit fields; 11 + 2 gives the 13 pixels of the font's height.
  EXPECT_EQ(static_cast<int16_t>(Card16At(infos[2].reply, 52)), 11);
  EXPECT_EQ(static_cast<int16_t>(Card16At(infos[2].reply, 54)), 2);
  // The maximum bounds start at offset 24, and the character width is 4 bytes into them.
  EXPECT_EQ(Card16At(infos[2].reply, 24 + 4), 6);
  EXPECT_GT(Card16At(infos[2].reply, 46), 0);  // the font's properties
  EXPECT_EQ(ListWithInfo("6x1?", 2).size(), 2u);
}

TEST_F(FontListTest, ListWithInfoOfAnOpenFontAndOfAnEmptyPattern) {
  ASSERT_EQ(SetFontPathFromString(MiscFontDir().c_str()), 0);
  // Taken before the font is opened, so that the reply built from the closed font can be compared
  // byte for byte with the one for the open font.
  std::vector<Info> closed = ListWithInfo(kFixedTarget, 1);
  ASSERT_EQ(OpenFontForClient(&client, 9, 0, 5, "fixed"), 0);
  std::vector<Info> open = ListWithInfo(kFixedTarget, 1);
  ASSERT_EQ(closed.size(), 1u);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].reply, closed[0].reply);
  // The font must leave the resource table before the fixture shuts the font system down, as its
  // destructor closes no fonts.
  engine.CloseFontResource(9);
  EXPECT_TRUE(ListWithInfo("", 10).empty());
}

TEST_F(FontListTest, ListWithInfoEndsAliasCyclesAndSkipsMissingTargets) {
  TempDir dir;
  std::vector<uint8_t> pcf = ReadBytes(FixturePath("6x13.pcf"));
  dir.Write("6x13.pcf", std::string(reinterpret_cast<const char*>(pcf.data()), pcf.size()));
  dir.Write("fonts.dir", std::string("1\n6x13.pcf ") + kFixedTarget + "\n");
  // a1 and a2 name each other and b1 leads nowhere, so none of them is reported. c1 reaches the
  // real font in two steps through c2, and both are reported under their own names.
  dir.Write("fonts.ali", std::string("a1 a2\na2 a1\nb1 nowhere\nc1 c2\nc2 \"") + kFixedTarget + "\"\n");
  ASSERT_EQ(SetFontPathFromString(dir.path().c_str()), 0);
  std::vector<Info> infos = ListWithInfo("*", 100);
  std::vector<std::string> names;
  for (const Info& i : infos) names.push_back(i.name);
  EXPECT_EQ(names, (std::vector<std::string>{kFixedTarget, "c1", "c2"}));
}

}  // namespace
