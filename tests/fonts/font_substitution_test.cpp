// Font substitution: the widening templates, the search levels, the automatic and interactive choices over
// the misc font directory, and the late errors (cancel, an empty search pattern, names too long).
#include "font_substitution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "font_engine_fake.h"
#include "font_open.h"
#include "font_path.h"
#include "global_aliases.h"
#include "heap.h"
#include "ini.h"
#include "private_ini.h"
#include "temp_dir.h"

namespace {

// Takes ownership of text and frees it, so results can be compared as plain strings; a null result
// becomes "(null)", which lets the case tables expect a refusal in the same column as a name.
std::string Take(char* text) {
  std::string s = text ? text : "(null)";
  Xdealloc(text);
  return s;
}

// The cases show the template language: "*" makes a field wild, "+" keeps the field of the name,
// and "?text" puts its text where the field is empty or "*". At level 0 a thirteenth field "*"
// becomes iso8859, while jisx0208.1983 at level 7 stays as it is.
TEST(SubstitutionTemplates, WidenTheRequestedFieldsAsEachTemplateSays) {
  const std::string courier = "-adobe-courier-bold-r-normal--14-140-75-75-m-90-iso8859-1";
  struct Case {
    std::string name;
    int level;
    std::string expected;
  } cases[] = {
      {courier, 1, "-adobe-courier-bold-r-normal--*-140-*-*-m-*-iso8859-1"},
      {courier, 0, "-*-courier-bold-r-normal--14-140-75-75-m-90-iso8859-1"},
      {courier, 7, "-*-*-*-*-*-*-*-*-*-*-*-*-iso8859-1"},
      {courier, 15, "-*-*-*-*-*-*-*-*-*-*-*-*-iso8859-1"},
      // '?' fields put their text for an empty or wild field and keep any other.
      {"-adobe-courier-bold-r-normal--14-140-75-75-m-90-*-1", 0, "-*-courier-bold-r-normal--14-140-75-75-m-90-iso8859-1"},
      {"-adobe-courier-bold-r-normal--14-140-75-75-m-90--1", 3, "-*-*-bold-r-normal--14-140-75-75-m-90-iso8859-1"},
      {"-adobe-courier-bold-r-normal--14-140-75-75-m-90-jisx0208.1983-0", 7, "-*-*-*-*-*-*-*-*-*-*-*-*-jisx0208.1983-0"},
      // The last "+" keeps everything after the thirteenth field.
      {"-a-b-c-d-e-f-1-2-3-4-m-5-r-e-extra", 0, "-*-b-c-d-e-f-1-2-3-4-m-5-r-e-extra"},
  };
  // Indexed by a case's level. The empty entries stand at levels that no case uses, so a new case
  // at such a level needs its template filled in first.
  const char* templates[16] = {"-*-+-+-+-+-+-+-+-+-+-+-+-?iso8859-+", "-+-+-+-+-+-+-*-+-*-*-+-*-?iso8859-+",
                               "",  "-*-*-+-+-+-+-+-+-+-+-+-+-?iso8859-+", "", "", "",
                               "-*-*-*-*-*-*-*-*-*-*-*-*-?iso8859-+",  "", "", "", "", "", "", "",
                               "-*-*-*-*-*-*-*-*-*-*-*-*-+-+"};
  for (const Case& c : cases)
    EXPECT_EQ(Take(ApplySubstitutionTemplate(c.name.c_str(), templates[c.level])), c.expected) << c.name;
  // A name without the fourteen dash-separated fields has nothing for the template to work on, and
  // the answer is null rather than a copy of the name.
  EXPECT_EQ(ApplySubstitutionTemplate("courier", templates[0]), nullptr);
  // The result must fit the pattern block: a long field that the template keeps cannot.
  std::string wide = "-" + std::string(1015, 'a') + "-b-c-d-e-f-1-2-3-4-m-5--1";
  // Template 1 keeps the first field, so the result would run to 1048 characters; template 0 would
  // have put "*" for the long field.
  EXPECT_EQ(ApplySubstitutionTemplate(wide.c_str(), templates[1]), nullptr);
}

// The one "*" is followed by as many "-*" as the name lacks to reach 14 dashes: "-adobe-courier-*"
// has 3 and gains 11, "cour*" has none and gains 14. No wildcard, two wildcards or more than 14
// dashes give null.
TEST(SubstitutionTemplates, OneWildcardIsWidenedToFourteenDashes) {
  struct Case {
    std::string name;
    std::string expected;
  } cases[] = {
      {"-adobe-courier-*", "-adobe-courier-*-*-*-*-*-*-*-*-*-*-*-*"},
      {"-adobe-*-iso8859-1", "-adobe-*-*-*-*-*-*-*-*-*-*-*-iso8859-1"},
      {"cour*", "cour*-*-*-*-*-*-*-*-*-*-*-*-*-*-*"},
      {"-*-*", "(null)"},  // two wildcards
      {"fixed", "(null)"},
      {"-a-b-c-d-e-f-g-h-i-j-k-l-m-n-*", "(null)"},  // 15 dashes
  };
  for (const Case& c : cases)
    EXPECT_EQ(Take(ExpandWildcardName(c.name.data(), static_cast<int>(c.name.size()))), c.expected) << c.name;
  // Asterisks go wherever they stand, and a name made of nothing else gives null instead of an
  // empty string.
  EXPECT_EQ(Take(StripAsterisks("*fx*ed*")), "fxed");
  EXPECT_EQ(StripAsterisks("**"), nullptr);
}

// The dialog as a record of what was asked of it.
struct FakeDialog {
  // Kept so that a test can answer the request as a user of the dialog would; it is null again
  // once the dialog is destroyed.
  FontSubstitutionRequest* request = nullptr;
  int created = 0, destroyed = 0, presented = 0;
  bool enabled = true;
  // Copies of the names last presented. A new presentation replaces them, while the presented
  // counter goes on.
  std::vector<std::string> shown;
};
// The operations below are lambdas without captures, as plain function pointers require, so they
// reach the running test's record through this pointer. The fixture sets it and clears it.
FakeDialog* Dialog = nullptr;

const FontSubstitutionDialogOps kFakeDialogOps = {
    [](FontSubstitutionRequest* request) -> void* {
      ++Dialog->created;
      Dialog->request = request;
      // The record serves as its own dialog handle; the other operations ignore the handle they
      // get and use the global pointer.
      return Dialog;
    },
    [](void*) {
      ++Dialog->destroyed;
      Dialog->request = nullptr;
    },
    [](void*, bool enabled) { Dialog->enabled = enabled; },
    [](void*, const FontNameList* candidates) {
      ++Dialog->presented;
      Dialog->shown.assign(candidates->names, candidates->names + candidates->count);
    },
};

// Sets up a font system over the fake engine with a path of two elements, the misc directory and
// Global Aliases. The members are built before the constructor body and destroyed after the
// destructor body, so the engine and the folder outlive ShutdownFontSystem.
class FontSubstitutionTest : public ::testing::Test {
 protected:
  FontSubstitutionTest() {
    InitFontSystem(&engine.services);
    // Done before the path is set, so that the Global Aliases element works with a file in the
    // test's own folder.
    std::snprintf(GlobalAliasFileName, 256, "%s", folder.File("GLOBALS.ALI").c_str());
    EXPECT_EQ(SetFontPathFromString((MiscFontDir() + ",Global Aliases").c_str()), 0);
    Dialog = &dialog;
    FontSubstitutionDialogs = &kFakeDialogOps;
  }
  // The dialog table and the mode are globals that would leak into the next test. Open fonts are
  // closed while the font system is still up, and the loop ends because closing takes the entry
  // out of engine.fonts.
  ~FontSubstitutionTest() override {
    FontSubstitutionDialogs = nullptr;
    FontSubstitutionMode = 0;
    Dialog = nullptr;
    while (!engine.fonts.empty()) engine.CloseFontResource(engine.fonts.begin()->first);
    ShutdownFontSystem();
  }
  // Mode 1 is the interactive search and mode 2 the automatic one. The call returns 0 even for a
  // missing font, because the failure reaches the client through its error list. A failed ASSERT
  // here leaves this helper but not the test that called it.
  void Open(uint32_t id, const std::string& name, int mode, int maxSuggestions = 3) {
    FontSubstitutionMode = mode;
    SetIniInt(11332, maxSuggestions);
    ASSERT_EQ(OpenFontForClient(&client, id, 0, static_cast<int>(name.size()), name.data()), 0);
  }
  // A client whose request waits for a substitute is parked among the engine's sleepers until it
  // is answered or refused.
  bool Asleep() { return engine.sleepers.count(&client) != 0; }
  TempDir folder;
  PrivateIniFile ini;
  ScopedFakePlatform platform;
  FakeFontEngine engine;
  ClientRecord client;
  FakeDialog dialog;
};

// Differs from kFixed in the foundry alone, so the first template, which makes the foundry wild,
// is enough to find kFixed.
const std::string kMissing = "-nobody-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-1";
const std::string kFixed = "-misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-1";

TEST_F(FontSubstitutionTest, AutomaticModeOpensTheFirstCandidateAndAddsASessionAlias) {
  Open(7, kMissing, 2);
  EXPECT_EQ(dialog.created, 0);
  // Even without a dialog the open is not finished inside the request: the client sleeps, and the
  // work goes on when RunSignalled wakes it.
  ASSERT_TRUE(Asleep());
  engine.RunSignalled();
  EXPECT_FALSE(Asleep());
  EXPECT_TRUE(client.errors.empty());
  ASSERT_TRUE(engine.fonts.count(7));
  // The alias now opens the same font at once, through the reinstalled Global Aliases element.
  ASSERT_EQ(OpenFontForClient(&client, 8, 0, static_cast<int>(kMissing.size()), kMissing.data()), 0);
  ASSERT_TRUE(engine.fonts.count(8));
  // The same record under both ids shows that the alias led to the font already open and not to a
  // second copy.
  EXPECT_EQ(engine.fonts[7], engine.fonts[8]);
  // Reinstalling the alias element must replace the old one; a third element would mean it was
  // added again.
  EXPECT_EQ(CurrentFontPath.count, 2);
}

TEST_F(FontSubstitutionTest, InteractiveModeShowsEachCandidateOnceAndPermanentWritesTheAliasFile) {
  Open(7, kMissing, 1);
  // The first search runs within the request itself, so the dialog has its list before any wake.
  ASSERT_EQ(dialog.presented, 1);
  EXPECT_TRUE(Asleep());
  // Template 0 (any foundry) finds the misc font first; the levels go on until one alone finds three.
  ASSERT_GE(dialog.shown.size(), 3u);
  EXPECT_EQ(dialog.shown[0], kFixed);
  // Several levels can find the same font. The set drops repeats, so equal sizes mean that no name
  // was offered twice.
  EXPECT_EQ(std::set<std::string>(dialog.shown.begin(), dialog.shown.end()).size(), dialog.shown.size());
  // A wake with no answer yet keeps the client asleep.
  engine.signalled.push_back(&client);
  engine.RunSignalled();
  EXPECT_TRUE(Asleep());

  // The answer is recorded first and the dialog closed after it; the font is opened at the next
  // wake. The settings checked below are already saved before that wake.
  ChooseFontSubstitute(dialog.request, "6x13", kSubstitutePermanent, 5, false);
  CloseFontSubstitutionDialog(dialog.request);
  EXPECT_EQ(GetIniInt(11322, 11327), kSubstitutePermanent);
  EXPECT_EQ(GetIniInt(11332, 11337), 5);
  engine.RunSignalled();
  EXPECT_TRUE(client.errors.empty());
  ASSERT_TRUE(engine.fonts.count(7));
  std::string text = folder.Read("GLOBALS.ALI");
  // The file is written in text mode, which puts CR LF at line ends on Windows.
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  EXPECT_EQ(text, "\"" + kMissing + "\" \"6x13\"\n");
}

// Both rounds share one fixture, so the errors and the client's flag have to be reset between
// them. Choosing the very name that was not found counts as a refusal, since it could not open
// this time either.
TEST_F(FontSubstitutionTest, CancelOrTheRequestedNameItselfSendsTheOpenErrorLate) {
  for (bool cancel : {true, false}) {
    client.errors.clear();
    Open(7, kMissing, 1);
    ASSERT_NE(dialog.request, nullptr);
    if (cancel)
      CancelFontSubstitution(dialog.request, true);
    else
      ChooseFontSubstitute(dialog.request, kMissing.c_str(), kSubstituteThisRequest, -1, true);
    CloseFontSubstitutionDialog(dialog.request);
    // Closing the dialog sends nothing yet; the error follows when the client is woken.
    EXPECT_TRUE(client.errors.empty());
    engine.RunSignalled();
    ASSERT_EQ(client.errors.size(), 1u);
    // 45 is the OpenFont request of the X protocol, so the late error looks to the client like a
    // direct answer to its request, with the font id as the bad value.
    EXPECT_EQ(client.errors[0].major, 45);
    EXPECT_EQ(client.errors[0].value, 7u);
    EXPECT_EQ(client.errors[0].error, 15);  // BadName
    EXPECT_FALSE(engine.fonts.count(7));
    EXPECT_TRUE(client.autoSubstitution);  // the check box
    // Left set, it would make the second round choose automatically, and there would be no dialog
    // to answer.
    client.autoSubstitution = false;
  }
}

// The client's own flag outranks the interactive mode 1 set by Open.
TEST_F(FontSubstitutionTest, AClientAskingForAutomaticChoicesGetsNoDialog) {
  client.autoSubstitution = true;
  Open(7, kMissing, 1);
  EXPECT_EQ(dialog.created, 0);
  engine.RunSignalled();
  EXPECT_TRUE(engine.fonts.count(7));
}

TEST_F(FontSubstitutionTest, APlainNameIsSearchedWithWildcardsAndThenTheDefaultFont) {
  // The limit of 1000 is out of reach here, so the search does not stop early and runs through its
  // levels to the end.
  Open(7, "fxed", 1, 1000);
  ASSERT_EQ(dialog.presented, 1);
  // "*fxed*" finds nothing; the DefaultFont setting ("fixed") finds its alias.
  EXPECT_EQ(dialog.shown, (std::vector<std::string>{"fixed"}));
  EXPECT_EQ(dialog.request->level, kSubstitutionLevels);
  // Answers the request so that the client is not still asleep when the fixture is taken down.
  CancelFontSubstitution(dialog.request, false);
  engine.RunSignalled();
}

TEST_F(FontSubstitutionTest, AnEmptySearchPatternEndsWithTheErrorAndClosesTheDialog) {
  Open(7, "fxed", 1, 1000);
  ASSERT_EQ(dialog.presented, 1);
  // Emptied after the first search, which needed the setting to find "fixed" and open the dialog
  // at all.
  SetIniString(9442, "");
  // A new search that runs out of patterns: nothing is left to offer.
  ASSERT_TRUE(SuggestFontSubstitutes(dialog.request, "nothing-like-this", 10));
  // SuggestFontSubstitutes merely queues the new search; it runs at this wake, finds nothing and
  // closes the dialog itself, without a call from the test.
  engine.RunSignalled();
  EXPECT_EQ(dialog.destroyed, 1);
  EXPECT_FALSE(Asleep());
  ASSERT_EQ(client.errors.size(), 1u);
  EXPECT_EQ(client.errors[0].error, 15);
}

TEST_F(FontSubstitutionTest, SuggestSearchesTheTypedPatternFirst) {
  Open(7, "fxed", 1, 1000);
  ASSERT_TRUE(SuggestFontSubstitutes(dialog.request, "6x13*", 2));
  // An empty pattern and one of 1024 characters are refused on the spot, and neither disturbs the
  // "6x13*" search accepted just before.
  EXPECT_FALSE(SuggestFontSubstitutes(dialog.request, "", 2));
  EXPECT_FALSE(SuggestFontSubstitutes(dialog.request, std::string(1024, 'a').c_str(), 2));
  engine.RunSignalled();
  // One list came from Open and one from the accepted search. Its limit of 2 is met by the typed
  // pattern, so no later pattern adds names.
  ASSERT_EQ(dialog.presented, 2);
  ASSERT_EQ(dialog.shown.size(), 2u);
  // rfind with position 0 can match at the start alone, which makes this a prefix test.
  EXPECT_EQ(dialog.shown[0].rfind("6x13", 0), 0u);
  ChooseFontSubstitute(dialog.request, dialog.shown[0].c_str(), kSubstituteThisRequest, -1, false);
  engine.RunSignalled();
  EXPECT_TRUE(engine.fonts.count(7));
}

TEST_F(FontSubstitutionTest, NamesTooLongForThePatternBlocksGetTheirErrorAtOnce) {
  // 1103 characters with a single wildcard. The request is answered within the call, without
  // putting the client to sleep, although automatic mode would otherwise defer it.
  std::string name = "-" + std::string(1100, 'x') + "-*";
  Open(7, name, 2);
  EXPECT_FALSE(Asleep());
  EXPECT_EQ(dialog.created, 0);
  ASSERT_EQ(client.errors.size(), 1u);
  EXPECT_EQ(client.errors[0].major, 45);
}

TEST_F(FontSubstitutionTest, AClientThatGoesWhileTheDialogIsOpenClosesIt) {
  Open(7, kMissing, 1);
  ASSERT_EQ(dialog.presented, 1);
  // The wake finds the client gone: the dialog must be closed and the sleeper removed, but no
  // error may be written to a client that no longer exists.
  client.gone = true;
  engine.signalled.push_back(&client);
  engine.RunSignalled();
  EXPECT_EQ(dialog.destroyed, 1);
  EXPECT_TRUE(client.errors.empty());
  EXPECT_FALSE(Asleep());
}

TEST_F(FontSubstitutionTest, WithoutADialogAnInteractiveSearchAnswersWithTheError) {
  // Nobody could answer the request, so the client must not be put to sleep; it would wait for
  // ever.
  FontSubstitutionDialogs = nullptr;
  Open(7, kMissing, 1);
  EXPECT_FALSE(Asleep());
  ASSERT_EQ(client.errors.size(), 1u);
}

}  // namespace
