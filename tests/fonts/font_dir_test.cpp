/*
 * Checks a font directory from its text files to an open font. The texts of fonts.dir and
 * fonts.ali become one sorted table of fonts and aliases, which is then searched by exact name or
 * by pattern. On top of that, a path element opens a font or answers with the alias target, which
 * the caller must open in a second step. The pattern matcher is compared with a simple recursive
 * one on random input, and the directory parser is fed random text.
 */
#include "font_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>

#include "font_name_list.h"
#include "pcf_reader.h"
#include "font_test_support.h"
#include "temp_dir.h"
#include "xlfd_names.h"

namespace {

// Frees the index even when a failed ASSERT leaves the test early. After a refused directory the
// pointer passed on may still be null.
struct IndexHolder {
  FontDirIndex* index = nullptr;
  ~IndexHolder() { FreeFontDirIndex(index); }
};

std::vector<std::string> Names(const FontDirTable& t) {
  std::vector<std::string> v;
  // Walks the table in its stored order, so comparing the result also checks the sorting. Only the
  // used entries are read, as the table may have room for more.
  for (int i = 0; i < t.used; ++i) {
    const FontDirEntry& e = t.entries[i];
    // The alias member of the union is read only for alias entries.
    v.push_back(std::string(e.name) + (e.type == kAliasEntry ? " -> " + std::string(e.u.alias.target) : ""));
  }
  return v;
}

struct DirCase {
  const char* what;
  const char* dir;  // null: no fonts.dir
  const char* ali;  // null: no fonts.ali
  FontStatus status;
  // Compared only when the status is FontOk, so the refused cases leave it empty.
  std::vector<std::string> entries;  // sorted, with alias targets
};

const std::vector<DirCase> kDirCases = {
    {"a PCF file and a plain name in capitals", "2\na.pcf -Misc-Fixed-Medium-R-Normal--13-120-75-75-C-70-ISO8859-1\nb.PCF Courier\n",
     nullptr, FontOk, {"-misc-fixed-medium-r-normal--13-120-75-75-c-70-iso8859-1", "courier"}},
    {"CR LF line ends", "1\r\na.pcf fixed\r\n", nullptr, FontOk, {"fixed"}},
    {"a scalable name is skipped", "2\na.pcf -a-b-c-d-e--0-0-75-75-p-0-r-e\nb.pcf small\n", nullptr, FontOk, {"small"}},
    {"a .bdf file refuses the directory", "1\na.bdf fixed\n", nullptr, FontPathBad, {}},
    {"no count", "a.pcf fixed\n", nullptr, FontPathBad, {}},
    {"a negative count", "-3\na.pcf fixed\n", nullptr, FontPathBad, {}},
    {"a file name without a font name", "1\na.pcf\n", nullptr, FontPathBad, {}},
    {"a huge count only sizes the table", "2147483647\na.pcf x\n", nullptr, FontOk, {"x"}},
    {"a file name too long", nullptr, nullptr, FontPathBad, {}},  // filled in below
    {"an alias to a quoted name", "1\na.pcf -x-y\n", "fixed \"-x-y\"\n", FontOk, {"-x-y", "fixed -> -x-y"}},
    {"quotes, escapes and pairs on one line", "0\n", "A\\ b \"c d\" e f\n\n", FontOk, {"a b -> c d", "e -> f"}},
    {"comment lines", "0\n", "!! a comment of several words\n! $Id: x $\nfixed 6x13\n", FontOk, {"fixed -> 6x13"}},
    {"file names become aliases", "2\n6x13.pcf -misc-fixed--13\nFIXED.pcf fixed\n", "FILE_NAMES_ALIASES\n", FontOk,
     {"-misc-fixed--13", "6x13 -> -misc-fixed--13", "fixed"}},
    {"a single other word", "0\n", "fixed\n", FontPathBad, {}},
    {"a word at the end of the file", "0\n", "fixed 6x13\nlonely", FontPathBad, {}},
    {"only fonts.ali", nullptr, "fixed 6x13\n", FontOk, {"fixed -> 6x13"}},
    {"neither file", nullptr, nullptr, FontPathBad, {}},
    {"an alias word too long", "0\n", nullptr, FontPathBad, {}},  // filled in below
};

TEST(FontDir, ReadingFontsDirAndFontsAli) {
  // File types are recognised through the registered handlers, so this has to come before any
  // directory is read.
  RegisterFontFileHandlers();
  std::vector<DirCase> cases = kDirCases;
  // Index 8 is the row with the file name that is too long. A row added before it moves that
  // index, while the alias row is found as the last one.
  cases[8].dir = nullptr;
  std::string longFile = "1\n" + std::string(kMaxFontNameLength + 1, 'f') + ".pcf name\n";
  // The case only borrows the characters, so longFile and longAlias must live, unchanged, until
  // the loop ends.
  cases[8].dir = longFile.c_str();
  // A word of exactly kMaxFontNameLength characters is already too long.
  std::string longAlias = std::string(kMaxFontNameLength, 'a') + " b\n";
  cases.back().ali = longAlias.c_str();
  for (const DirCase& c : cases) {
    // A new directory for each case, so a file written for one cannot turn up in the next. A null
    // text leaves the file out, which is not the same as an empty file.
    TempDir dir;
    if (c.dir) dir.Write("fonts.dir", c.dir);
    if (c.ali) dir.Write("fonts.ali", c.ali);
    IndexHolder h;
    EXPECT_EQ(ReadFontsDir(dir.path().c_str(), &h.index), c.status) << c.what;
    if (c.status != FontOk) continue;
    ASSERT_NE(h.index, nullptr) << c.what;
    EXPECT_EQ(Names(h.index->nonScalable), c.entries) << c.what;
    EXPECT_TRUE(h.index->nonScalable.sorted);
  }
}

TEST(FontDir, DebianFontsAliasIsReadWhole) {
  TempDir dir;
  dir.Write("fonts.dir", "0\n");
  std::ifstream in(std::string(QUILLON_MISC_FONTS) + "/fonts.alias", std::ios::binary);
  // The system's fonts.alias is copied to fonts.ali, the name the reader looks for.
  dir.Write("fonts.ali", std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  IndexHolder h;
  ASSERT_EQ(ReadFontsDir(dir.path().c_str(), &h.index), FontOk);
  FontNameRecord fixed{"fixed", 5, 0};
  FontDirEntry* e = FindFontDirEntry(&h.index->nonScalable, &fixed);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->u.alias.target, "-misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-1");
}

// Plain recursive reading of the matching rules, to check the backtracking matcher against.
bool Reference(const char* p, int pd, const char* n, int nd) {
  // pd and nd are the dashes left in pattern and name. Each dash in the pattern needs one in the
  // name, so too few means no match, whatever the wildcards take.
  if (nd < pd) return false;
  if (!*p) return !*n;
  if (*p == '*') {
    if (!p[1]) return true;
    // Tries each possible end of the star's text, from nothing up to the whole rest of the name,
    // including the position of the final zero.
    for (const char* s = n;; ++s) {
      int spent = 0;
      // Dashes swallowed by the star are no longer available to the rest of the pattern. A longer
      // stretch can only swallow more, so the search can stop as soon as too few are left.
      for (const char* q = n; q < s; ++q) spent += *q == '-';
      if (nd - spent < pd) return false;
      if (Reference(p + 1, pd, s, nd - spent)) return true;
      if (!*s) return false;
    }
  }
  if (!*n) return false;
  if (*p != '?' && *p != *n) return false;
  // Each side drops its own dash: a ? that matches a dash lowers nd but not pd.
  return Reference(p + 1, pd - (*p == '-'), n + 1, nd - (*n == '-'));
}

TEST(FontDir, PatternMatching) {
  struct Case {
    const char* pattern;
    const char* name;
    int match;
  } cases[] = {
      {"*", "anything", 1},
      {"fixed", "fixed", 1},
      {"fix?d", "fixed", 1},
      {"fix", "fixed", 0},
      {"-*-fixed-*", "-misc-fixed-medium-r-normal--13-120-75-75-c-70-iso8859-1", 1},
      {"-*-fixed-*-*-*-*-13-*-*-*-*-*-*-*", "-misc-fixed-medium-r-normal--13-120-75-75-c-70-iso8859-1", 1},
      {"-*-fixed-*-*-*-*-14-*-*-*-*-*-*-*", "-misc-fixed-medium-r-normal--13-120-75-75-c-70-iso8859-1", 0},
      {"*-iso8859-1", "-misc-fixed-medium-r-normal--13-120-75-75-c-70-iso8859-1", 1},
      {"-*-*-*", "a-b", 0},  // fewer dashes in the name than in the pattern
      {"*x*", "a-x-b", 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchFontPattern(c.pattern, CountDashes(c.pattern, strlen(c.pattern)), c.name,
                               CountDashes(c.name, strlen(c.name))),
              c.match)
        << c.pattern << " " << c.name;
  // The fixed seed gives the same strings on every run, so a failure can be repeated.
  std::mt19937 random(7);
  const char alphabet[] = "ab-*?";
  for (int i = 0; i < 20000; ++i) {
    std::string p, n;
    for (int k = random() % 7; k > 0; --k) p += alphabet[random() % 5];
    // Names use only the first three letters, a, b and the dash, because the wildcards belong to
    // patterns. The lengths start at 0, so empty strings are compared too.
    for (int k = random() % 9; k > 0; --k) n += alphabet[random() % 3];
    int pd = CountDashes(p.data(), p.size()), nd = CountDashes(n.data(), n.size());
    ASSERT_EQ(MatchFontPattern(p.c_str(), pd, n.c_str(), nd) == 1, Reference(p.c_str(), pd, n.c_str(), nd))
        << "'" << p << "' '" << n << "'";
  }
}

TEST(FontDir, SortedSearchByNameAndPattern) {
  TempDir dir;
  dir.Write("fonts.dir", "4\na.pcf -misc-fixed-bold--13\nb.pcf -misc-fixed-medium--13\nc.pcf -adobe-times--12\nd.pcf cursor\n");
  IndexHolder h;
  ASSERT_EQ(ReadFontsDir(dir.path().c_str(), &h.index), FontOk);
  FontNameList* list = NewFontNameList(0);
  FontNameRecord pattern{"-misc-*", 7, 1};
  // The listing appends to the list. Two names come from this call, and the next one adds a third,
  // because its limit of 1 counts only its own additions.
  ASSERT_EQ(ListFontDirEntries(&h.index->nonScalable, &pattern, 10, list), FontOk);
  ASSERT_EQ(list->count, 2);
  EXPECT_STREQ(list->names[0], "-misc-fixed-bold--13");
  FontNameRecord all{"*", 1, 0};
  EXPECT_EQ(ListFontDirEntries(&h.index->nonScalable, &all, 1, list), FontOk);
  EXPECT_EQ(list->count, 3);  // max names respected
  EXPECT_EQ(ListFontDirEntries(&h.index->nonScalable, &all, 0, list), FontOk);
  EXPECT_EQ(list->count, 3);
  FreeFontNameList(list);
  FontNameRecord cursor{"cursor", 6, 0};
  EXPECT_NE(FindFontDirEntry(&h.index->nonScalable, &cursor), nullptr);
  // One letter longer than an existing name, to show that sharing a beginning is not a match.
  FontNameRecord missing{"cursors", 7, 0};
  EXPECT_EQ(FindFontDirEntry(&h.index->nonScalable, &missing), nullptr);
}

// A directory element over real PCF files.
struct FontDirElement : ::testing::Test {
  TempDir dir;
  FontPathElement element{};
  void SetUp() override {
    dir.Write("6x13.pcf", std::string(reinterpret_cast<const char*>(ReadBytes(FixturePath("6x13.pcf")).data()),
                                      ReadBytes(FixturePath("6x13.pcf")).size()));
    std::vector<uint8_t> q = ReadBytes(FixturePath("qtest10-p1-u1-lL.pcf"));
    // The capitals in the file name matter: the alias made from it is looked up later as qtest10.
    dir.Write("QTest10.pcf", std::string(q.begin(), q.end()));
    dir.Write("fonts.dir",
              "2\n6x13.pcf -misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso10646-1\n"
              "QTest10.pcf -quillon-test-medium-r-normal--10-100-75-75-p-80-iso8859-1\n");
    // The last word adds an alias for each font file, named after the file without its extension.
    dir.Write("fonts.ali", "fixed -misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso10646-1\nFILE_NAMES_ALIASES\n");
    element.name = const_cast<char*>(dir.path().c_str());
    element.nameLength = int(dir.path().size());
    // The order is the one an element needs: claim the name, initialise, use, and free in
    // TearDown, which runs before the directory member is destroyed.
    ASSERT_EQ(FontDirClaimsName(element.name), 1);
    ASSERT_EQ(FontDirInitElement(&element, kServerBitmapFormat), FontOk);
  }
  void TearDown() override { FontDirFreeElement(&element); }
  FontStatus Open(const std::string& name, FontRecord** font, char** alias) {
    return FontDirOpenFont(nullptr, &element, 0, name.data(), int(name.size()), kServerBitmapFormat,
                           kServerBitmapFormatMask, 1, font, alias);
  }
};

TEST_F(FontDirElement, OpeningByAliasNameAndPattern) {
  FontRecord* font = nullptr;
  char* alias = nullptr;
  // Names are matched without regard to case. The answer is not a font but the target name, left
  // in alias.
  ASSERT_EQ(Open("FIXED", &font, &alias), FontIsAlias);
  // Open takes a std::string, so the old alias text is copied before the call can overwrite the
  // pointer.
  ASSERT_EQ(Open(alias, &font, &alias), FontOk);
  EXPECT_TRUE(font->header.flags & kFontCachable);
  EXPECT_EQ(font->glyphPadding, 2);
  ASSERT_NE(FontWindowsData(font), nullptr);
  EXPECT_NE(FontWindowsData(font)->glyphBitmaps, nullptr);  // drawn from strips
  FontRecord* again = nullptr;
  ASSERT_EQ(Open("-misc-fixed-*-*-semicondensed--13-*", &again, &alias), FontOk);
  EXPECT_EQ(again, font);  // the file is read once while the font is open
  FontRecord* q = nullptr;
  ASSERT_EQ(Open("qtest10", &q, &alias), FontIsAlias);  // a file name alias, from a capitalised file
  ASSERT_EQ(Open(alias, &q, &alias), FontOk);
  EXPECT_EQ(q->header.defaultChar, 127);
  EXPECT_EQ(Open("nonesuch", &again, &alias), FontNotFound);
  EXPECT_EQ(Open(std::string(kMaxFontNameLength, 'x'), &again, &alias), FontAllocFailed);
  // font and again are the same record, so it is closed once.
  FontDirCloseFont(&element, font);
  FontDirCloseFont(&element, q);
  FontRecord* reopened = nullptr;
  // After the close the font must open again under its full name. The pointer is not compared with
  // the old one, since freed memory can be handed out again.
  ASSERT_EQ(Open("-misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso10646-1", &reopened, &alias), FontOk);
  FontDirCloseFont(&element, reopened);
}

TEST_F(FontDirElement, ListingAndResetting) {
  // The 4 does not cap the list, which holds five names after the call.
  FontNameList* list = NewFontNameList(4);
  ASSERT_EQ(FontDirListFonts(nullptr, &element, "*", 1, 100, list), FontOk);
  EXPECT_EQ(list->count, 5);  // two fonts, fixed, and the two file name aliases
  // An overlong pattern is refused rather than cut short.
  EXPECT_EQ(FontDirListFonts(nullptr, &element, std::string(2000, '*').c_str(), 2000, 100, list), FontAllocFailed);
  FreeFontNameList(list);
  EXPECT_EQ(FontDirResetElement(&element), FontOk);
  FontHeader info;
  std::string path = dir.File("6x13.pcf");
  ASSERT_EQ(PcfHandlerInfo(&info, path.c_str()), FontOk);
  EXPECT_EQ(info.fontAscent, 11);
  // The properties read along with the header are released separately.
  FreeFontHeaderProperties(&info);
}

// Stricter than ReadFontsDir, which accepts a directory that has only fonts.ali; claiming a path
// needs fonts.dir.
TEST(FontDir, ADirectoryWithoutFontsDirIsNotClaimed) {
  TempDir dir;
  dir.Write("fonts.ali", "fixed 6x13\n");
  EXPECT_EQ(FontDirClaimsName(dir.path().c_str()), 0);
}

// Nothing is asserted here: a stray read shows up only as a crash or in a memory checker.
TEST(FontDir, MalformedTextNeverReadsOutOfBounds) {
  std::mt19937 random(11);
  const char pieces[] = " \t\r\n\"\\!a-*.pcf";
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    // The - 1 leaves out the literal's final zero, so the text is built only from the listed
    // characters. Lengths run from 0 to 63.
    for (int k = random() % 64; k > 0; --k) text += pieces[random() % (sizeof pieces - 1)];
    FontDirIndex* index = nullptr;
    // The alias parser adds to an existing index, so it may run only after this call has
    // succeeded.
    if (ParseFontsDir("/x", text.data(), uint32_t(text.size()), &index) == FontOk) {
      ParseFontsAli(text.data(), uint32_t(text.size()), index);
      FreeFontDirIndex(index);
    }
  }
}

}  // namespace
