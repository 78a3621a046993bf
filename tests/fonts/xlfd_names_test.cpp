/*
 * Checks the font name code on three levels: parsing a name into numeric size fields, rewriting
 * those fields in place inside the caller's buffer, and filling in sizes that are absent. Parse
 * modes decide whether the name changes and whether the size struct is output or input. The last
 * test covers the list that maps sizes to open fonts, from adding through lookup and removal to
 * freeing.
 */
#include "xlfd_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(XlfdNames, WellFormedNamesHaveExactlyFourteenFields) {
  struct Case {
    const char* name;
    int ok;
  } cases[] = {
      {"-misc-fixed-medium-r-normal--13-120-75-75-c-70-iso8859-1", 1},
      {"-misc-fixed-medium-r-normal--13-120-75-75-c-70-iso8859", 0},  // 13 fields
      {"-misc-fixed-medium-r-normal--13-120-75-75-c-70-iso8859-1-x", 0},  // 15 fields
      {"misc-fixed-medium-r-normal--13-120-75-75-c-70-iso8859-1-", 0},  // no leading dash
      {"-misc-fixed-medium-r-normal--1x-120-75-75-c-70-iso8859-1", 0},  // not a number
      {"-misc-fixed-medium-r-normal--99999999999-120-75-75-c-70-iso8859-1", 0},  // beyond 32 bits
      {"-*-*-*-*-*-*-*-*-*-*-*-*-*-*", 1},
  };
  for (const Case& c : cases) {
    // The parser takes a writable buffer and its full capacity, so each literal is copied first.
    char name[128];
    std::strcpy(name, c.name);
    ScalableFields f;
    EXPECT_EQ(ParseXlfdName(name, sizeof name, &f, kXlfdParseOnly), c.ok) << c.name;
  }
  char name[] = "-misc-fixed-medium-r-normal--13-120-75-75-c-70-iso8859-1";
  ScalableFields f;
  ASSERT_EQ(ParseXlfdName(name, sizeof name, &f, kXlfdParseOnly), 1);
  EXPECT_EQ(f.pixelSize, 13);
  EXPECT_EQ(f.pointSize, 120);
  EXPECT_EQ(f.xResolution, 75);
  EXPECT_EQ(f.yResolution, 75);
  EXPECT_EQ(f.averageWidth, 70);
}

TEST(XlfdNames, RewriteModes) {
  char name[64] = "-a-b-c-d-e--13-120-75-75-c-70-r-e";
  ScalableFields f;
  ASSERT_EQ(ParseXlfdName(name, sizeof name, &f, kXlfdScalableForm), 1);
  EXPECT_STREQ(name, "-a-b-c-d-e--0-0-*-*-c-0-r-e");
  // The struct reports the sizes read from the name before they were overwritten with zeros and
  // wildcards.
  EXPECT_EQ(f.pixelSize, 13);
  EXPECT_EQ(f.averageWidth, 70);

  char wild[64] = "-a-b-c-d-e--13-120-75-75-c-70-r-e";
  ASSERT_EQ(ParseXlfdName(wild, sizeof wild, &f, kXlfdWildSizes), 1);
  EXPECT_STREQ(wild, "-a-b-c-d-e--*-*-*-*-c-*-r-e");

  char fill[64] = "-a-b-c-d-e--0-0-*-*-c-0-r-e";
  // Here the struct is input: -1 marks the point size as absent, so the name keeps its own 0
  // there.
  ScalableFields given{17, -1, 100, 100, 0};
  ASSERT_EQ(ParseXlfdName(fill, sizeof fill, &given, kXlfdFillSizes), 1);
  EXPECT_STREQ(fill, "-a-b-c-d-e--17-0-100-100-c-0-r-e");  // "*" fields without a value become -1 -> kept

  char sizes[64] = "-a-b-c-d-e--0-0-*-*-c-0-r-e";
  ScalableFields s{12, 120, 75, 75, 60};
  ASSERT_EQ(RewriteXlfdSizes(sizes, sizeof sizes, &s), 1);
  EXPECT_STREQ(sizes, "-a-b-c-d-e--12-120-75-75-c-60-r-e");
}

TEST(XlfdNames, RewritesThatDoNotFitAreRefusedAndLeaveTheName) {
  char name[29] = "-a-b-c-d-e------c--r-e";  // empty size fields grow when rewritten
  std::string before = name;
  ScalableFields f;
  // The passed capacity is 23, exactly the 22 characters plus terminator. The scalable form needs
  // 28 bytes, so it must be refused before anything is written.
  EXPECT_EQ(ParseXlfdName(name, sizeof(name) - 6, &f, kXlfdScalableForm), 0);
  EXPECT_EQ(before, name);
  // Five ten-digit values take 50 characters on their own, more than the 40-byte buffer.
  ScalableFields big{1000000000, 1000000000, 1000000000, 1000000000, 1000000000};
  char small[40] = "-a-b-c-d-e--1-2-3-4-c-5-r-e";
  EXPECT_EQ(RewriteXlfdSizes(small, sizeof small, &big), 0);
  EXPECT_STREQ(small, "-a-b-c-d-e--1-2-3-4-c-5-r-e");
}

TEST(XlfdNames, CompletingScalableFields) {
  ScalableFields defaults{12, 120, 75, 75, 0};
  ScalableFields a{-1, 120, -1, 75, -1};
  ASSERT_EQ(CompleteScalableFields(&a, &defaults), 1);
  EXPECT_EQ(a.pixelSize, 12);  // (120 * 75 * 10 + 3613) / 7227
  EXPECT_EQ(a.xResolution, 75);
  EXPECT_EQ(a.averageWidth, 0);
  // 120 at resolution 75 works out to 12 pixels, so 17 conflicts and the call fails.
  ScalableFields contradict{17, 120, 75, 75, 0};
  EXPECT_EQ(CompleteScalableFields(&contradict, &defaults), 0);
  ScalableFields pixels{14, -1, 100, 100, 0};
  ASSERT_EQ(CompleteScalableFields(&pixels, &defaults), 1);
  EXPECT_EQ(pixels.pointSize, (14 * 7227 + 500) / 1000);
  ScalableFields nothing{-1, -1, -1, -1, -1};
  ASSERT_EQ(CompleteScalableFields(&nothing, &defaults), 1);
  EXPECT_EQ(nothing.pixelSize, 12);
  EXPECT_EQ(nothing.pointSize, 120);
  EXPECT_EQ(nothing.yResolution, 75);
  // The product 999999999 * 999999999 * 10 exceeds a signed 64-bit integer, and the quotient
  // exceeds 32 bits, so the result is capped.
  ScalableFields huge{-1, 999999999, 0, 999999999, 0};  // no overflow on the way
  ASSERT_EQ(CompleteScalableFields(&huge, &defaults), 1);
  EXPECT_EQ(huge.pixelSize, INT32_MAX);
}

TEST(XlfdNames, ScaledInstances) {
  ScaledInstanceList list{};
  FontRecord* fonts[6];
  for (int i = 0; i < 6; ++i) {
    // Made-up addresses serve as identities only; the list must never dereference or free them.
    fonts[i] = reinterpret_cast<FontRecord*>(static_cast<uintptr_t>(0x1000 + i));
    ScalableFields f{10 + i, 100 + 10 * i, 75, 75, 0};
    ASSERT_EQ(AddWinScaledInstance(&list, &f, fonts[i], 0), 1);
  }
  EXPECT_EQ(list.capacity, 8);
  // Point size and average width differ from the stored 130 and 0, yet the entry matches on pixel
  // size and resolutions.
  ScalableFields probe{13, 999, 75, 75, 60};
  ScaledInstance* found = FindWinScaledInstance(&list, &probe);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->font, fonts[3]);
  RemoveWinScaledInstance(&list, fonts[3]);
  EXPECT_EQ(FindWinScaledInstance(&list, &probe), nullptr);
  EXPECT_EQ(list.count, 5);
  // Removal closes the gap in order; moving the last entry into it would put fonts[5] here.
  EXPECT_EQ(list.instances[3].font, fonts[4]);
  FreeScaledInstances(&list);
}

}  // namespace
