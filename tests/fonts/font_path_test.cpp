// The font path: installing elements from counted strings and path texts, keeping unchanged elements,
// reporting the path, and the status codes at the protocol edge.
#include "font_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "font_engine_fake.h"
#include "font_name_cache.h"
#include "font_system.h"
#include "temp_dir.h"

namespace {

// A test element type: it claims names that begin with "ok"; "okbad..." fails its init; an element whose
// name begins with "okstale" is rebuilt at every installation.
int inits = 0, frees = 0;
// rfind with position 0 can match only at the start, so this is a prefix test.
int ClaimsOk(const char* name) { return std::string(name).rfind("ok", 0) == 0; }
// The count goes up before the name is judged, so failed inits are counted too.
FontStatus InitOk(FontPathElement* e, uint32_t) {
  ++inits;
  return std::string(e->name).rfind("okbad", 0) == 0 ? FontPathBad : FontOk;
}
// A stale answer makes the installation build a new element instead of keeping the one already in
// the path.
FontStatus ResetOk(FontPathElement* e) { return std::string(e->name).rfind("okstale", 0) == 0 ? FontElementStale : FontOk; }
FontStatus FreeOk(FontPathElement*) {
  ++frees;
  return FontOk;
}

// Each name becomes a length byte and its characters without a closing zero: "oka" gives 3, 'o',
// 'k', 'a'. The length is cast to one byte, so names must not exceed 255 characters.
std::vector<uint8_t> Counted(const std::vector<std::string>& names) {
  std::vector<uint8_t> out;
  for (const std::string& n : names) {
    out.push_back(static_cast<uint8_t>(n.size()));
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

std::vector<std::string> PathNames() {
  std::vector<std::string> names;
  for (int i = 0; i < CurrentFontPath.count; ++i) names.push_back(CurrentFontPath.elements[i]->name);
  return names;
}

class FontPathTest : public ::testing::Test {
 protected:
  // The counters are globals and have to be reset for each test. The test type is registered after
  // InitFontSystem, so the built-in types keep their lower indices. It has no callbacks beyond
  // claim, init, free and reset, so its elements serve for installing only.
  FontPathTest() {
    inits = frees = 0;
    InitFontSystem(&engine.services);
    testType = RegisterFontPathType(ClaimsOk, InitOk, FreeOk, ResetOk, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr);
  }
  ~FontPathTest() override { ShutdownFontSystem(); }
  // A null client stands for an installation no client asked for. On failure the index of the
  // first bad name is stored in failing.
  int Install(const std::vector<std::string>& names, int* failing, ClientRecord* client) {
    std::vector<uint8_t> strings = Counted(names);
    return InstallFontPath(static_cast<int>(names.size()), strings.data(), failing, client);
  }
  ScopedFakePlatform platform;
  FakeFontEngine engine;
  ClientRecord client;
  int testType = -1;
};

TEST_F(FontPathTest, PathTextSeparatorsMakeNoEmptyElements) {
  struct Case {
    const char* text;
    std::vector<std::string> path;
  } cases[] = {
      {"oka,,okb;", {"oka", "okb"}},
      {",;\tokc\t\t", {"okc"}},
      {"", {}},
      {"oka;okb,okc", {"oka", "okb", "okc"}},
  };
  for (const Case& c : cases) {
    // In "oka,,okb;" the piece between the commas and the one after the semicolon are empty, and
    // both are dropped without an error.
    EXPECT_EQ(SetFontPathFromString(c.text), 0) << c.text;
    EXPECT_EQ(PathNames(), c.path) << c.text;
  }
  EXPECT_TRUE(platform.boxes.empty());
}

TEST_F(FontPathTest, UnusableElementAtStartUpIsLeftOutWithAWarning) {
  // The result is 2, BadValue, although the two usable elements are installed.
  EXPECT_EQ(SetFontPathFromString("oka,okbad,okc"), 2);
  EXPECT_EQ(PathNames(), (std::vector<std::string>{"oka", "okc"}));
  ASSERT_EQ(platform.boxes.size(), 1u);
  EXPECT_EQ(platform.boxes[0].first, "Failed to set font path element 'okbad'.");
  // The style is masked because its other bits may carry more than the icon.
  EXPECT_EQ(platform.boxes[0].second & kBoxIconWarning, kBoxIconWarning);
  // A name no type claims is treated the same way when no client asked.
  EXPECT_EQ(SetFontPathFromString("nosuch;oka"), 2);
  EXPECT_EQ(PathNames(), (std::vector<std::string>{"oka"}));
}

TEST_F(FontPathTest, PathTextPieceTooLongForACountedStringIsRefused) {
  // The name has 302 characters. Cut to one length byte it would read as 46, so it has to be
  // refused before it is packed.
  std::string longName = "ok" + std::string(300, 'x');
  EXPECT_EQ(SetFontPathFromString(("oka," + longName + ",okb").c_str()), 2);
  EXPECT_EQ(PathNames(), (std::vector<std::string>{"oka", "okb"}));
  EXPECT_EQ(platform.boxes.size(), 1u);
}

TEST_F(FontPathTest, RequestWithAnUnclaimedNameFailsWholeAndKeepsTheOldPath) {
  int failing = -1;
  ASSERT_EQ(Install({"oka", "okb"}, &failing, &client), 0);
  FontPathElement* kept = CurrentFontPath.elements[0];
  // One name without a type rejects the whole request, so "okc" is not installed either and the
  // old path keeps its very elements, not rebuilt copies.
  EXPECT_EQ(Install({"okc", "/no/such/dir", "okd"}, &failing, &client), 2);
  EXPECT_EQ(failing, 1);
  EXPECT_EQ(PathNames(), (std::vector<std::string>{"oka", "okb"}));
  EXPECT_EQ(CurrentFontPath.elements[0], kept);
  EXPECT_EQ(kept->referenceCount, 1);
  EXPECT_TRUE(platform.boxes.empty());
  // A claimed element that fails its init: the rest is installed, the index of the first failure reported.
  EXPECT_EQ(Install({"okc", "okbad1", "okbad2", "okd"}, &failing, &client), 2);
  EXPECT_EQ(failing, 1);
  // Both bad elements are left out, yet only index 1, the first of them, is reported.
  EXPECT_EQ(PathNames(), (std::vector<std::string>{"okc", "okd"}));
}

TEST_F(FontPathTest, ReinstallingKeepsElementsTheirTypeKeepsAndRebuildsTheOthers) {
  int failing = -1;
  ASSERT_EQ(Install({"oka", "okstale"}, &failing, nullptr), 0);
  FontPathElement* a = CurrentFontPath.elements[0];
  FontPathElement* stale = CurrentFontPath.elements[1];
  // The path and this hold make two references. The reinstallation drops the path's, which leaves
  // the one checked below.
  HoldFontPathElement(stale);  // as a pending open would
  int initsBefore = inits;
  ASSERT_EQ(Install({"okstale", "oka"}, &failing, nullptr), 0);
  EXPECT_EQ(CurrentFontPath.elements[1], a);
  EXPECT_EQ(a->referenceCount, 1);
  EXPECT_NE(CurrentFontPath.elements[0], stale);
  // Only the stale element is built again; "oka" merely changes its position.
  EXPECT_EQ(inits, initsBefore + 1);
  // The replaced element lives on for its holder and goes with its last reference.
  EXPECT_EQ(stale->referenceCount, 1);
  int freesBefore = frees;
  ReleaseFontPathElement(stale, false);
  EXPECT_EQ(frees, freesBefore + 1);
}

TEST_F(FontPathTest, ElementNamedTwiceIsKeptTwiceAndFreedOnceAtShutdown) {
  int failing = -1;
  // The single element is installed first so that both names of the next request find the same
  // existing one.
  ASSERT_EQ(Install({"oka"}, &failing, nullptr), 0);
  ASSERT_EQ(Install({"oka", "oka"}, &failing, nullptr), 0);
  ASSERT_EQ(CurrentFontPath.count, 2);
  EXPECT_EQ(CurrentFontPath.elements[0], CurrentFontPath.elements[1]);
  EXPECT_EQ(CurrentFontPath.elements[0]->referenceCount, 2);
  int freesBefore = frees;
  ShutdownFontSystem();
  // The two path entries are two references to one element, so its free callback must run once,
  // not twice.
  EXPECT_EQ(frees, freesBefore + 1);
  // The fixture's destructor shuts the system down again, so it has to be running by then.
  InitFontSystem(&engine.services);
}

TEST_F(FontPathTest, GetFontPathDataIsCountedStringsInPathOrder) {
  int failing = -1;
  ASSERT_EQ(Install({"okabc", "okde"}, &failing, nullptr), 0);
  int count = 0, total = 0;
  const uint8_t* data = GetFontPathData(&count, &total);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(count, 2);
  // The total counts characters only, 5 + 4 = 9. The two length bytes bring the data to the 11
  // bytes compared below.
  EXPECT_EQ(total, 9);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 11), std::string("\x05okabc\x04okde"));
}

TEST_F(FontPathTest, EmptySetFontPathRestoresTheConfiguredPath) {
  engine.services.defaultFontPath = "oka;okb";
  int failing = -1;
  ASSERT_EQ(Install({"okc"}, &failing, &client), 0);
  // A count of zero asks for the default path, so no strings are needed.
  EXPECT_EQ(SetClientFontPath(&client, 0, nullptr, &failing), 0);
  EXPECT_EQ(PathNames(), (std::vector<std::string>{"oka", "okb"}));
  engine.services.defaultFontPath = "okbad";
  // A configured path that cannot be used gives the client BadName, where a bad path of its own
  // gives BadValue.
  EXPECT_EQ(SetClientFontPath(&client, 0, nullptr, &failing), 15);
}

TEST_F(FontPathTest, RemovingAnElementKeepsTheOthers) {
  ASSERT_EQ(SetFontPathFromString("oka,okb,okc"), 0);
  FontPathElement* c = CurrentFontPath.elements[2];
  RemoveFontPathElement("okb");
  EXPECT_EQ(PathNames(), (std::vector<std::string>{"oka", "okc"}));
  // The element moves from index 2 to 1 as the same object, without a new init.
  EXPECT_EQ(CurrentFontPath.elements[1], c);
  RemoveFontPathElement("nosuch");
  EXPECT_EQ(PathNames(), (std::vector<std::string>{"oka", "okc"}));
}

TEST_F(FontPathTest, PathChangeEmptiesTheNameCache) {
  FontRecord font{};
  // A cached name leads straight to a record without a search. After a path change the same name
  // may belong to another font, so the entry must not survive.
  RememberFontName(OpenFontNames, "fixed", 5, &font);
  ASSERT_EQ(LookupFontName(OpenFontNames, "fixed", 5), &font);
  ASSERT_EQ(SetFontPathFromString("oka"), 0);
  EXPECT_EQ(LookupFontName(OpenFontNames, "fixed", 5), nullptr);
}

TEST_F(FontPathTest, FontDirectoryTypeClaimsDirectoriesWithFontsDir) {
  TempDir onlyAli;
  onlyAli.Write("fonts.ali", "fixed 6x13\n");
  EXPECT_EQ(FindFontPathType(MiscFontDir().c_str()), 0);
  // An alias file alone does not make a font directory.
  EXPECT_EQ(FindFontPathType(onlyAli.path().c_str()), -1);
  EXPECT_EQ(FindFontPathType("okx"), testType);
  EXPECT_EQ(FindFontPathType("tcp/fonthost:7000"), 1);  // the types register in a fixed order
  // A claimed directory whose fonts.dir is malformed fails its init: BadValue with its index.
  TempDir bad;
  bad.Write("fonts.dir", "1\nfont.bdf -misc-fixed-medium-r-normal--13-120-75-75-c-70-iso8859-1\n");
  int failing = -1;
  // Both directories are claimed and only the second fails its init, so the first is installed all
  // the same.
  EXPECT_EQ(Install({MiscFontDir(), bad.path()}, &failing, &client), 2);
  EXPECT_EQ(failing, 1);
  EXPECT_EQ(PathNames(), (std::vector<std::string>{MiscFontDir()}));
}

TEST(FontStatusTest, StatusCodesBecomeXErrors) {
  struct Case {
    int status, error;
  } cases[] = {{FontAllocFailed, 11}, {FontStillWorking, 81}, {FontIsAlias, 82}, {FontNotFound, 15},
               {FontSuspended, 84},   {FontOk, 0},            {FontPathBad, 15}, {FontCharRangeBad, 2},
               {FontFormatBad, 2},    {FontElementStale, 89}, {42, 42}};
  // Several statuses share an error: not found and bad path both give BadName, bad range and bad
  // format both BadValue. An unknown status such as 42 passes through unchanged.
  for (const Case& c : cases) EXPECT_EQ(FontStatusToXError(c.status), c.error) << c.status;
}

TEST(FontStatusTest, ScreenResolutionIs75Or100) {
  FakeFontEngine engine;
  InitFontSystem(&engine.services);
  struct Case {
    // 1024 pixels on 270 mm are about 96 per inch and give 100; 640 on 240 mm are about 68 and
    // give 75. A width of 0 mm must not be divided by and gives 75.
    int pixels, mm, resolution;
  } cases[] = {{1024, 270, 100}, {640, 240, 75}, {800, 0, 75}};
  for (const Case& c : cases) {
    // The size changes after the font system has started, so the resolution has to be worked out
    // anew at each call.
    engine.width = engine.height = c.pixels;
    engine.mmWidth = engine.mmHeight = c.mm;
    int count = 0;
    const ScreenResolution* r = GetScreenResolutions(&count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(r->xResolution, c.resolution) << c.pixels << " " << c.mm;
    EXPECT_EQ(r->yResolution, c.resolution);
    // Point sizes are in tenths of a point, so 120 means 12 points.
    EXPECT_EQ(r->pointSize, 120);
  }
  ShutdownFontSystem();
}

}  // namespace
