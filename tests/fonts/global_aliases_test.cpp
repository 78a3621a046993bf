// The "Global Aliases" element: the global alias file and session aliases, listed and opened through the
// font path, a "Permanent" line that reads back as written after a new generation, and an unwritable file.
#include "global_aliases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "font_engine_fake.h"
#include "font_list.h"
#include "font_open.h"
#include "font_path.h"
#include "font_system.h"
#include "temp_dir.h"

namespace {

// Runs the alias element behind a real font path over the fake engine, with the alias file in a
// folder of the test's own.
class GlobalAliasesTest : public ::testing::Test {
 protected:
  GlobalAliasesTest() {
    InitFontSystem(&engine.services);
    // The file name is read once per process; the tests point it at their own folder.
    std::snprintf(GlobalAliasFileName, 256, "%s", folder.File("GLOBALS.ALI").c_str());
  }
  // Open fonts are closed first, while the font system that they belong to is still up.
  ~GlobalAliasesTest() override {
    while (!engine.fonts.empty()) engine.CloseFontResource(engine.fonts.begin()->first);
    ShutdownFontSystem();
  }
  // Stands for a server reset: aliases added for the session are lost, and those in the file are
  // read again.
  void NewGeneration() {
    ShutdownFontSystem();
    InitFontSystem(&engine.services);
  }
  int UsePath() { return SetFontPathFromString((MiscFontDir() + ",Global Aliases").c_str()); }
  // Returns the names in the single ListFonts reply. The output is cleared first so that earlier
  // replies are not counted; a reply count other than one, or an empty reply, gives an empty list.
  std::vector<std::string> List(const std::string& pattern) {
    client.output.clear();
    EXPECT_EQ(BeginListFonts(&client, pattern.data(), static_cast<int>(pattern.size()), 100), 0);
    auto replies = SplitReplies(client.output);
    if (replies.size() != 1 || replies[0].empty()) return {};
    // The reply has its number of names as 16 bits at byte 8, and the names, each with a length
    // before it, follow the 32-byte header.
    return CountedStrings(replies[0], 32, Card16At(replies[0], 8));
  }
  // Null when the font did not open; the call itself returns 0 in that case too.
  FontRecord* Open(uint32_t id, const std::string& name) {
    EXPECT_EQ(OpenFontForClient(&client, id, 0, static_cast<int>(name.size()), name.data()), 0);
    return engine.fonts.count(id) ? engine.fonts[id] : nullptr;
  }
  TempDir folder;
  ScopedFakePlatform platform;
  FakeFontEngine engine;
  ClientRecord client;
};

TEST_F(GlobalAliasesTest, WithoutFileOrSessionAliasesTheElementListsNothing) {
  ASSERT_EQ(UsePath(), 0);
  ASSERT_EQ(CurrentFontPath.count, 2);
  EXPECT_EQ(CurrentFontPath.elements[1]->type, 3);  // registered last
  EXPECT_TRUE(List("foo*").empty());
}

TEST_F(GlobalAliasesTest, SessionAliasesListAndOpenTheirFontUntilANewGeneration) {
  ASSERT_EQ(AddSessionAlias("Foo", "6x13"), FontOk);
  ASSERT_EQ(UsePath(), 0);
  // Added as "Foo" and listed as "foo": alias names are kept in lower case, and the open as "FOO"
  // below finds the same entry.
  EXPECT_EQ(List("foo"), (std::vector<std::string>{"foo"}));
  FontRecord* font = Open(1, "FOO");
  ASSERT_NE(font, nullptr);
  // The alias and its target must lead to one shared record.
  EXPECT_EQ(font, Open(2, "6x13"));
  NewGeneration();
  std::snprintf(GlobalAliasFileName, 256, "%s", folder.File("GLOBALS.ALI").c_str());
  ASSERT_EQ(UsePath(), 0);
  EXPECT_TRUE(List("foo").empty());
}

TEST_F(GlobalAliasesTest, PermanentAliasesReadBackAsWrittenAfterANewGeneration) {
  ASSERT_EQ(AppendGlobalAlias("plain", "fixed"), FontOk);
  ASSERT_EQ(AppendGlobalAlias("say \"hi\" \\ there", "6x13"), FontOk);
  std::string text = folder.Read("GLOBALS.ALI");
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());  // a text file: CR LF on Windows
  // Quotes and backslashes inside a name get a backslash before them, and lines stay in the order
  // in which they were added.
  EXPECT_EQ(text, "\"plain\" \"fixed\"\n\"say \\\"hi\\\" \\\\ there\" \"6x13\"\n");
  NewGeneration();
  std::snprintf(GlobalAliasFileName, 256, "%s", folder.File("GLOBALS.ALI").c_str());
  ASSERT_EQ(UsePath(), 0);
  // The name comes back without the escapes, so writing and reading are inverse to each other.
  EXPECT_EQ(List("say*"), (std::vector<std::string>{"say \"hi\" \\ there"}));
  EXPECT_NE(Open(1, "plain"), nullptr);
  EXPECT_NE(Open(2, "say \"hi\" \\ there"), nullptr);
}

TEST_F(GlobalAliasesTest, AnUnwritableFileRefusesTheLine) {
  // The folder does not exist and opening a file for writing does not create one, so the append
  // has to fail.
  std::snprintf(GlobalAliasFileName, 256, "%s", folder.File("no-such-folder/GLOBALS.ALI").c_str());
  EXPECT_EQ(AppendGlobalAlias("a", "fixed"), FontPathBad);
}

}  // namespace
