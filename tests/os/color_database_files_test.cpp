// The colour database against the stock X rgb.txt made into the runtime's RGB.TXT, and names longer than
// any buffer of the reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "color_database.h"
#include "temp_dir.h"

namespace {

class ColorDatabaseFiles : public ::testing::Test {
 protected:
  void TearDown() override {
    ResetColorDatabase();
    std::snprintf(RgbDatabaseName, sizeof RgbDatabaseName, "RGB.TXT");
  }
  bool LoadText(const std::string& text) {
    dir_.Write("RGB.TXT", text);
    std::snprintf(RgbDatabaseName, sizeof RgbDatabaseName, "%s", dir_.File("RGB.TXT").c_str());
    return LoadColorDatabase();
  }
  bool Find(const std::string& name, uint16_t* r, uint16_t* g, uint16_t* b) {
    return LookupColorName(nullptr, name.data(), static_cast<uint32_t>(name.size()), r, g, b);
  }
  TempDir dir_;
};

// As tools/prepare-runtime makes it: the stock file without its "!" comment line, with CR LF line ends.
TEST_F(ColorDatabaseFiles, StockRgbTxtLoadsWhole) {
  std::ifstream stock("/etc/X11/rgb.txt");
  if (!stock) GTEST_SKIP() << "no /etc/X11/rgb.txt here";
  std::string line, runtime, last;
  while (std::getline(stock, line)) {
    if (!line.empty() && line[0] == '!') continue;
    runtime += line + "\r\n";
    if (!line.empty()) last = line;
  }
  ASSERT_TRUE(LoadText(runtime));
  uint16_t r, g, b;
  ASSERT_TRUE(Find("Alice Blue", &r, &g, &b));
  EXPECT_EQ(240 * 256, r);
  EXPECT_TRUE(Find("AliceBlue", &r, &g, &b));
  EXPECT_TRUE(Find("DarkSlateGray4", &r, &g, &b));
  unsigned lr, lg, lb;
  int used = 0;
  ASSERT_EQ(3, std::sscanf(last.c_str(), "%u %u %u %n", &lr, &lg, &lb, &used));
  std::string lastName = last.substr(static_cast<size_t>(used));
  ASSERT_TRUE(Find(lastName, &r, &g, &b)) << "the last line, " << lastName;
  EXPECT_EQ(lr * 256, r);
  EXPECT_EQ(lb * 256, b);
}

TEST_F(ColorDatabaseFiles, ALongNameCannotOverrunItsField) {
  uint16_t r, g, b;
  std::string longest(1024, 'n');
  EXPECT_TRUE(LoadText("1 2 3 " + longest + "\n4 5 6 after\n"));
  EXPECT_TRUE(Find(longest, &r, &g, &b));
  EXPECT_TRUE(Find("after", &r, &g, &b));
  // Beyond what a name may hold: the line is malformed and the load fails, but nothing overruns.
  ResetColorDatabase();
  EXPECT_FALSE(LoadText("1 2 3 before\n7 8 9 " + std::string(5000, 'x') + "\n4 5 6 after\n"));
  EXPECT_FALSE(ColorDatabaseLoaded);
  std::string tooLong(1025, 'q');
  EXPECT_EQ(-1, AddColorEntry(tooLong.data(), 1025, 1, 2, 3));
  EXPECT_FALSE(LookupColorName(nullptr, tooLong.data(), 1025, &r, &g, &b));
}

}  // namespace
