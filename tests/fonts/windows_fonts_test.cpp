// The "Microsoft Windows Fonts" element over a display that offers one scalable face and one fixed size of
// it: scaled names open one instance per size (the same size again gives the same font), a fixed entry of
// exactly the asked sizes is taken instead, closing forgets the instance, and listing with info measures
// the scalable name at its default size.
#include "windows_fonts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_platform.h"
#include "font_engine_fake.h"
#include "font_list.h"
#include "font_open.h"
#include "font_path.h"
#include "heap.h"

namespace {

const std::string kScalable = "-microsoft windows-arial-normal-r-normal--0-0-96-96-p-0-iso8859-1";
const std::string kFixed = "-microsoft windows-arial-normal-r-normal--20-151-96-96-p-0-iso8859-1";
constexpr int kFixedAscent = 99;
int ScaledOpens = 0;

bool AddEntry(FontDirIndex* index, const std::string& name, int type, void* record) {
  FontDirEntry entry = {};
  entry.name = static_cast<char*>(Xalloc(static_cast<uint32_t>(name.size()) + 1));
  std::memcpy(entry.name, name.c_str(), name.size() + 1);
  entry.length = static_cast<uint16_t>(name.size());
  entry.dashes = 14;
  entry.type = type;
  entry.u.winFont = record;
  return AddFontDirEntry(type == kWinScalableEntry ? &index->scalable : &index->nonScalable, &entry) != nullptr;
}

FontStatus BuildIndex(const WindowsFontOptions&, FontDirIndex** out) {
  FontDirIndex* index = NewFontDirIndex("Microsoft Windows Fonts", 1);
  auto* record = static_cast<WinScalableRecord*>(Xalloc(sizeof(WinScalableRecord)));
  *record = {{16, 120, 96, 96, 0}, {0, 0, nullptr}};
  AddEntry(index, kScalable, kWinScalableEntry, record);
  AddEntry(index, kFixed, kWinFixedEntry, Xalloc(16));
  *out = index;
  return FontOk;
}

// Fonts whose ascent tells which size made them.
FontRecord* NewFont(int ascent) {
  auto* font = static_cast<FontRecord*>(Xalloc(sizeof(FontRecord)));
  InitFontRecord(font);
  font->header.fontAscent = static_cast<int16_t>(ascent);
  font->destroyFont = [](FontRecord* f) { Xdealloc(f); };
  return font;
}

const WindowsFontServices kFakeDisplay = {
    BuildIndex,
    [](FontDirEntry*, FontRecord** font) {
      *font = NewFont(kFixedAscent);
      return FontOk;
    },
    [](FontDirEntry*, FontHeader* header) {
      header->fontAscent = kFixedAscent;
      return FontOk;
    },
    [](FontRecord*) {},
    [](FontDirEntry*, const ScalableFields& fields, FontRecord** font) {
      ++ScaledOpens;
      *font = NewFont(fields.pixelSize);
      return FontOk;
    },
    [](FontDirEntry*, const ScalableFields& fields, FontHeader* header) {
      header->fontAscent = static_cast<int16_t>(fields.pixelSize);
      return FontOk;
    },
};

class WindowsFontsTest : public ::testing::Test {
 protected:
  WindowsFontsTest() {
    WindowsFonts = &kFakeDisplay;
    ScaledOpens = 0;
    InitFontSystem(&engine.services);
    EXPECT_EQ(SetFontPathFromString("Microsoft Windows Fonts"), 0);
  }
  ~WindowsFontsTest() override {
    while (!engine.fonts.empty()) engine.CloseFontResource(engine.fonts.begin()->first);
    ShutdownFontSystem();
    WindowsFonts = nullptr;
  }
  FontRecord* Open(uint32_t id, const std::string& name) {
    EXPECT_EQ(OpenFontForClient(&client, id, 0, static_cast<int>(name.size()), name.data()), 0);
    return engine.fonts.count(id) ? engine.fonts[id] : nullptr;
  }
  std::string Sized(const std::string& sizes) { return "-microsoft windows-arial-normal-r-normal--" + sizes + "-p-0-iso8859-1"; }
  ScopedFakePlatform platform;
  FakeFontEngine engine;
  ClientRecord client;
};

TEST_F(WindowsFontsTest, ScaledNamesOpenOneInstancePerSize) {
  FontRecord* thirty = Open(1, Sized("30-0-96-96"));
  ASSERT_NE(thirty, nullptr);
  EXPECT_EQ(thirty->header.fontAscent, 30);
  // The same size by its point size, and in capitals: the open instance.
  EXPECT_EQ(Open(2, "-Microsoft Windows-Arial-Normal-R-Normal--0-225-96-96-P-0-ISO8859-1"), thirty);
  FontRecord* forty = Open(3, Sized("0-300-96-96"));
  ASSERT_NE(forty, nullptr);
  EXPECT_EQ(forty->header.fontAscent, 40);
  EXPECT_EQ(ScaledOpens, 2);
  // Pixel size 20 at 96 dpi (15.1 points) is the listed fixed size: that entry opens.
  FontRecord* fixed = Open(4, Sized("20-0-96-96"));
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->header.fontAscent, kFixedAscent);
  EXPECT_EQ(ScaledOpens, 2);
  // Sizes that contradict each other are no size of the face.
  EXPECT_EQ(Open(5, Sized("30-300-96-96")), nullptr);

  engine.CloseFontResource(1);
  engine.CloseFontResource(2);
  FontRecord* again = Open(6, Sized("30-0-96-96"));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(ScaledOpens, 3);
}

TEST_F(WindowsFontsTest, ListingShowsTheScalableNameMeasuredAtItsDefaultSize) {
  const std::string pattern = "-microsoft windows-arial-*";
  ASSERT_EQ(BeginListFontsWithInfo(&client, static_cast<int>(pattern.size()), pattern.data(), 10), 0);
  auto replies = SplitReplies(client.output);
  ASSERT_EQ(replies.size(), 3u);
  auto nameOf = [](const std::vector<uint8_t>& r) { return std::string(r.end() - ((r[1] + 3) & ~3), r.end()).substr(0, r[1]); };
  EXPECT_EQ(nameOf(replies[0]), kScalable);
  EXPECT_EQ(Card16At(replies[0], 52), 16);  // font ascent: 12 points at the default pixel size
  EXPECT_EQ(nameOf(replies[1]), kFixed);
  EXPECT_EQ(Card16At(replies[1], 52), kFixedAscent);
}

}  // namespace
