// INI access by id goes through the real profile functions in the Windows build (under Wine) and through the
// host's in-memory store in the host build; the same expectations hold for both.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "fake_platform.h"
#include "ini.h"
#include "private_ini.h"

namespace {

// Get returns the value as a std::string so tests can compare it with EXPECT_EQ. Its fallback is a
// string table id, not a value, and 0 means there is no default text.
class IniTest : public ::testing::Test {
 protected:
  std::string Get(unsigned key, unsigned fallback) {
    char text[256];
    GetIniString(key, fallback, text, sizeof text);
    return text;
  }
  PrivateIniFile ini_;
};

constexpr unsigned kWriteTimeout = 9502, kHosts = 10372, kIconForeground = 10462, kIconBackground = 10472,
                   kLogFile = 11302, kDisplayMode = 9492;

TEST(IniNames, ComeFromTheStringTable) {
  LoadIniNames();
  EXPECT_STREQ("QUILLON.INI", IniFileName);
  EXPECT_STREQ("Quillon", IniSectionName);
}

// The fallback id is loaded as text and then parsed like a stored value. 9502 falls back to string
// 9507, which yields 2. With id 0 the text is empty, and GetIniColor reports that as -1, which
// differs from black, 0.
TEST_F(IniTest, AbsentKeysYieldTheirDefaults) {
  EXPECT_EQ(2, GetIniInt(kWriteTimeout, IniDefaultId(kWriteTimeout)));
  EXPECT_EQ("", Get(kHosts, 0));
  EXPECT_EQ("XLOG.TXT", Get(kLogFile, IniDefaultId(kLogFile)));
  EXPECT_EQ(0, GetIniColor(kIconForeground, IniDefaultId(kIconForeground)));
  EXPECT_EQ(0xFFFFFF, GetIniColor(kIconBackground, IniDefaultId(kIconBackground)));
  EXPECT_EQ(-1, GetIniColor(kHosts, 0));
}

// Most keys keep their default five ids further on, as 9502 does with 9507. Others use the next id
// (9583 and 9584), a block forty further on (10762 and 10802), or 0 for no default.
TEST(IniDefaults, KeyPlusFiveWithTheListedExceptions) {
  struct Case {
    unsigned key, fallback;
  } cases[] = {
      {9502, 9507},   {9583, 9584},   {9585, 9586},   {9589, 9590},   {10428, 10429},
      {10372, 0},     {11202, 0},     {10762, 10802}, {10773, 10813}, {11302, 11307},
  };
  for (const auto& c : cases) EXPECT_EQ(c.fallback, IniDefaultId(c.key)) << c.key;
}

// Ids 10802 to 10813 are the defaults of keys 10762 to 10773, forty ids apart. The strings must
// stay consecutive and in this order.
TEST(IniDefaults, EveryDrawingOperationDefaultExists) {
  const int expected[] = {2, 1, 2, 2, 2, 1, 0, 0, 0, 2, 2, 2};
  for (unsigned i = 0; i < 12; ++i) {
    char text[8];
    ASSERT_GT(MyLoadString(10802 + i, text, sizeof text), 0) << i;
    EXPECT_EQ(expected[i], std::atoi(text)) << i;
  }
}

TEST_F(IniTest, WrittenValuesAreReadBackAtOnce) {
  SetIniInt(kWriteTimeout, 7);
  EXPECT_EQ(7, GetIniInt(kWriteTimeout, IniDefaultId(kWriteTimeout)));
  SetIniString(kLogFile, "C:\\logs\\x.txt");
  EXPECT_EQ("C:\\logs\\x.txt", Get(kLogFile, IniDefaultId(kLogFile)));
  // Present but empty is the empty text, not the default.
  SetIniString(kWriteTimeout, "");
  EXPECT_EQ(0, GetIniInt(kWriteTimeout, IniDefaultId(kWriteTimeout)));
}

// Leading blanks and a sign are accepted, and parsing stops at the first character that is not a
// digit. Text with no leading number gives 0 and does not fall back to the default.
TEST_F(IniTest, NumbersAndColoursParseAsTheReadersDo) {
  struct Case {
    const char* text;
    int value;
  } numbers[] = {{"  -12abc", -12}, {"+40", 40}, {"x9", 0}, {"", 0}, {"2147483647", 2147483647}};
  for (const auto& c : numbers) {
    SetIniString(kDisplayMode, c.text);
    EXPECT_EQ(c.value, GetIniInt(kDisplayMode, IniDefaultId(kDisplayMode))) << c.text;
  }
  // Red is the lowest byte: "255 0 128" gives 0x80 for blue, 00 for green and 0xFF for red, so
  // 0x8000FF. Blanks and commas both separate the numbers.
  struct ColourCase {
    const char* text;
    int32_t colour;
  } colours[] = {{"255 0 128", 0x8000FF}, {"1,2,3", 0x030201}, {"  10   20 30", 0x1E140A}, {"", -1}};
  for (const auto& c : colours) {
    SetIniString(kIconForeground, c.text);
    EXPECT_EQ(c.colour, GetIniColor(kIconForeground, 0)) << c.text;
  }
}

TEST_F(IniTest, SetIniColorWritesThreeDecimalNumbers) {
  // Bytes are written from the lowest up: 0x40 is 64, 0x80 is 128 and 0xFF is 255.
  SetIniColor(kIconForeground, 0x00FF8040);
  EXPECT_EQ("64 128 255", Get(kIconForeground, 0));
}

TEST_F(IniTest, OtherSectionsAndKeyListsByTextOrId) {
  char text[256];
  GetIniStringIn("ProgramStarter", "Missing", "fallback", text, sizeof text);
  EXPECT_STREQ("fallback", text);
  SetIniInt(kWriteTimeout, 3);
  SetIniInt(kDisplayMode, 0);
  // A null key lists the section's key names, each ended by a zero.
  int n = GetIniStringIn(nullptr, nullptr, nullptr, text, sizeof text);
  // The list contains zero bytes, so the string is built from the returned length. Built from the
  // pointer alone it would end after the first name.
  std::string names(text, static_cast<size_t>(n));
  EXPECT_NE(std::string::npos, names.find("WriteTimeout"));
  EXPECT_NE(std::string::npos, names.find("DisplayMode"));
  GetIniStringIn(TextById(8292), TextById(kWriteTimeout), TextById(9507), text, sizeof text);
  EXPECT_STREQ("3", text);
}

TEST(ClientSlots, CountsSlotsOneToThirtyTwo) {
  ScopedFakePlatform fake;
  ReserveServerSlot();
  for (int slot = 1; slot <= 3; ++slot) MarkClientSlotUsed(slot);
  ReleaseClientSlot(2);
  // Slots 1 and 3 remain, so 2 are used and 30 of the 32 are unused. The reserved server slot is
  // in neither count.
  uint16_t used = 0, unused = 0;
  CountClientSlots(&used, &unused);
  EXPECT_EQ(2, used);
  EXPECT_EQ(30, unused);
  // Deferred calls of the departed client go with it.
  ASSERT_EQ(1u, fake.cancelled.size());
  EXPECT_EQ(2, fake.cancelled[0]);
  ReleaseClientSlot(1);
  ReleaseClientSlot(3);
  MarkClientSlotUsed(40);  // outside the table: ignored
  ReleaseClientSlot(-1);
  CountClientSlots(&used, &unused);
  EXPECT_EQ(0, used);
  EXPECT_EQ(32, unused);
}

}  // namespace
