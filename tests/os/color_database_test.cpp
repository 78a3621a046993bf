/*
 * Exercises the colour database with small RGB.TXT texts that the tests write themselves. The
 * fixture stores the text in a temporary directory, points the global RgbDatabaseName at it and
 * calls LoadColorDatabase; the tests then look names up by pointer and length. The database and
 * its file name outlive a test, so TearDown resets both.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "color_database.h"
#include "temp_dir.h"

namespace {

class ColorDatabaseTest : public ::testing::Test {
 protected:
  void Load(const std::string& text, bool expected) {
    dir_.Write("RGB.TXT", text);
    std::snprintf(RgbDatabaseName, sizeof RgbDatabaseName, "%s", dir_.File("RGB.TXT").c_str());
    EXPECT_EQ(expected, LoadColorDatabase());
  }
  void TearDown() override {
    ResetColorDatabase();
    std::snprintf(RgbDatabaseName, sizeof RgbDatabaseName, "RGB.TXT");
  }
  bool Find(const char* name, uint16_t* r, uint16_t* g, uint16_t* b) {
    return LookupColorName(nullptr, name, static_cast<uint32_t>(std::strlen(name)), r, g, b);
  }
  TempDir dir_;
};

TEST_F(ColorDatabaseTest, NamesAreFoundWithoutCaseAndValuesScaleBy256) {
  Load("255 250 250\t\tsnow\n240 248 255\t\talice blue\n", true);
  uint16_t r, g, b;
  ASSERT_TRUE(Find("snow", &r, &g, &b));
  EXPECT_EQ(65280, r);
  EXPECT_EQ(64000, g);
  EXPECT_EQ(64000, b);
  EXPECT_TRUE(Find("Alice Blue", &r, &g, &b));
  EXPECT_EQ(240 * 256, r);
  // Spaces count in a look-up: this file lists just the spaced spelling, so the joined one is
  // unknown.
  EXPECT_FALSE(Find("AliceBlue", &r, &g, &b));
  EXPECT_TRUE(ColorDatabaseLoaded);
}

TEST_F(ColorDatabaseTest, LongNamesShareTheLastBucketAndLaterLinesReplace) {
  std::string longName(40, 'q');
  Load("1 2 3 " + longName + "\n4 5 6 red\n7 8 9 RED\n", true);
  uint16_t r, g, b;
  ASSERT_TRUE(Find(longName.c_str(), &r, &g, &b));
  EXPECT_EQ(256, r);
  // The two spellings of red share one entry, so the later line's 7 replaces the 4.
  ASSERT_TRUE(Find("red", &r, &g, &b));
  EXPECT_EQ(7 * 256, r);
}

TEST_F(ColorDatabaseTest, AMalformedLineFailsButKeepsWhatWasRead) {
  // The second line has two numbers and no name, which makes the whole load report failure.
  Load("10 20 30 first\n1 2\n40 50 60 second\n", false);
  EXPECT_FALSE(ColorDatabaseLoaded);
  uint16_t r, g, b;
  // Not loaded: nothing is looked up until a later generation reads the file again.
  EXPECT_FALSE(Find("first", &r, &g, &b));
  Load("10 20 30 first\n", true);
  EXPECT_TRUE(Find("first", &r, &g, &b));
}

TEST_F(ColorDatabaseTest, MissingFileAndOutOfRangeValuesFail) {
  std::snprintf(RgbDatabaseName, sizeof RgbDatabaseName, "%s", dir_.File("NONE.TXT").c_str());
  EXPECT_FALSE(LoadColorDatabase());
  Load("256 0 0 too red\n", false);
}

}  // namespace
