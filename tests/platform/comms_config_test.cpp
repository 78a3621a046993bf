// The configuration tree for plug-ins, kept in VED32.INI beside the DLL.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "comms.h"

namespace {

// Passing a null module handle asks Windows for the path of the running executable. Everything
// after the last backslash is replaced, so "C:\t\run.exe" becomes "C:\t\VED32.INI".
std::string IniFileBesideProgram() {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, sizeof path);
  std::string name = path;
  return name.substr(0, name.rfind('\\') + 1) + "VED32.INI";
}

// Every test works below a root of its own and removes its sections afterwards.
class CommsConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps two runs that share the same INI file from working below the same root.
    root = "Test" + std::to_string(GetCurrentProcessId());
    int error = 0;
    CommsNode top = ConfigPath("", &error);
    ASSERT_NE(0, top);
    CommsNode made = ConfigChild(top, root.c_str(), 1, &error);
    ASSERT_NE(0, made);
    // Releasing gives back the handle, not the node: the tests open the same root again by its
    // path.
    ConfigRelease(made, &error);
    ConfigRelease(top, &error);
  }
  void TearDown() override {
    std::string file = IniFileBesideProgram();
    char names[8192];
    DWORD length = GetPrivateProfileSectionNamesA(names, sizeof names, file.c_str());
    // The names arrive one after another, each closed by a null character, with an empty name
    // after the last. Stepping by strlen + 1 therefore lands on the next name, and an empty one
    // ends the loop.
    for (const char* name = names; name < names + length && *name; name += strlen(name) + 1) {
      // A match at position 0 is a prefix test, which takes in the root and the nodes below it,
      // since section names are full paths. A null key makes Windows delete the whole section.
      if (std::string(name).rfind(root, 0) == 0) WritePrivateProfileStringA(name, nullptr, nullptr, file.c_str());
    }
  }
  std::string Path(const char* below) const { return root + "/" + below; }

  std::string root;
  int error = 0;
};

}  // namespace

TEST_F(CommsConfig, ValuesSetOnChildrenReadBackThroughTheirPaths) {
  CommsNode base = ConfigPath(root.c_str(), &error);
  ASSERT_NE(0, base);
  CommsNode shared = ConfigChild(base, "Shared/HostInfo", 1, &error);
  ASSERT_NE(0, shared) << error;
  // Setting a value creates or finds the child and hands back a handle to it, which has to be
  // released like any other.
  CommsNode name = ConfigSetString(shared, "Hostname", "com2", &error);
  CommsNode rate = ConfigSetInteger(shared, "BaudRate", 19200, &error);
  CommsNode negative = ConfigSetInteger(shared, "Offset", -7, &error);
  ASSERT_NE(0, name);
  ASSERT_NE(0, rate);
  for (CommsNode node : {name, rate, negative, shared, base}) EXPECT_EQ(0, ConfigRelease(node, &error));

  CommsNode again = ConfigPath(Path("Shared/HostInfo/Hostname").c_str(), &error);
  ASSERT_NE(0, again);
  EXPECT_STREQ("com2", ConfigString(again, &error));
  // A "." step stays on the same node, so this is the path set above.
  CommsNode rateAgain = ConfigPath(Path("Shared/./HostInfo/BaudRate").c_str(), &error);
  EXPECT_EQ(19200, ConfigInteger(rateAgain, &error));
  // A node with a value is still a step in a path: ".." climbs from BaudRate to HostInfo, and
  // Offset is then looked up there.
  CommsNode up = ConfigPath(Path("Shared/HostInfo/BaudRate/../Offset").c_str(), &error);
  EXPECT_EQ(-7, ConfigInteger(up, &error));
  for (CommsNode node : {again, rateAgain, up}) ConfigRelease(node, &error);

  // The tree lives in the comms layer's INI file, one section per node.
  char text[32];
  // Reading through Windows instead of the comms layer pins down the stored form: the section is
  // the full path and the text sits under the key "Value".
  GetPrivateProfileStringA(Path("Shared/HostInfo/Hostname").c_str(), "Value", "", text, sizeof text,
                           IniFileBesideProgram().c_str());
  EXPECT_STREQ("com2", text);
}

TEST_F(CommsConfig, MissingNodesAreFoundOnlyWhenCreated) {
  EXPECT_EQ(0, ConfigPath(Path("Private/None").c_str(), &error));
  EXPECT_EQ(kCommsErrNotFound, error);
  CommsNode base = ConfigPath(root.c_str(), &error);
  // With the create flag at 0 a missing child gives 0, and nothing may be made on the way, or the
  // next call would prove nothing.
  EXPECT_EQ(0, ConfigChild(base, "Private", 0, &error));
  CommsNode made = ConfigChild(base, "Private", 1, &error);
  ASSERT_NE(0, made);
  // A node that was created but never given a value reads as an empty text and as 0, not as a
  // failure.
  EXPECT_STREQ("", ConfigString(made, &error));
  EXPECT_EQ(0, ConfigInteger(made, &error));
  // The same node is now open through two handles, and both are released below.
  CommsNode found = ConfigChild(base, "Private", 0, &error);
  EXPECT_NE(0, found);
  for (CommsNode node : {base, made, found}) ConfigRelease(node, &error);
}

TEST_F(CommsConfig, ParentOfTheRootIsTheRoot) {
  CommsNode node = ConfigPath(("../../../" + root).c_str(), &error);
  EXPECT_NE(0, node);
  ConfigRelease(node, &error);
}

TEST_F(CommsConfig, NamesAndTextsTheIniFileCannotHoldAreRefused) {
  CommsNode base = ConfigPath(root.c_str(), &error);
  ASSERT_NE(0, base);
  const std::string tooLong(65, 'n');
  // The INI format gives "=", brackets and ";" a meaning of their own, and Windows strips blanks
  // around names, so such a name would not read back as it was written.
  for (const char* name : {"a=b", "[x]", "semi;colon", " padded", "tab\there", tooLong.c_str()}) {
    // Clearing the code stops the refusal of the previous name from passing for this one.
    error = 0;
    EXPECT_EQ(0, ConfigChild(base, name, 1, &error)) << name;
    EXPECT_EQ(kCommsErrInvalid, error) << name;
  }
  EXPECT_EQ(0, ConfigSetString(base, "Line", "two\nlines", &error));
  EXPECT_EQ(kCommsErrInvalid, error);
  EXPECT_EQ(0, ConfigSetString(base, "Long", std::string(300, 't').c_str(), &error));
  EXPECT_EQ(0, ConfigSetString(base, "Null", nullptr, &error));
  EXPECT_EQ(kCommsErrFault, error);
  EXPECT_EQ(0, ConfigChild(base, nullptr, 1, &error));
  ConfigRelease(base, &error);
}

TEST_F(CommsConfig, HandlesAreCheckedAndFinite) {
  EXPECT_EQ(-1, ConfigRelease(0, &error));
  EXPECT_EQ(-1, ConfigRelease(12345, &error));
  EXPECT_EQ(nullptr, ConfigString(-3, &error));
  CommsNode node = ConfigPath(root.c_str(), &error);
  ASSERT_EQ(0, ConfigRelease(node, &error));
  // A released handle must be as invalid as one that was never given out.
  EXPECT_EQ(-1, ConfigRelease(node, &error)) << "released twice";

  std::vector<CommsNode> held;
  for (int i = 0; i < 100; ++i) {
    CommsNode more = ConfigPath(root.c_str(), &error);
    // Leaving at the first 0 keeps the error code of that failed call for the check after the
    // loop.
    if (!more) break;
    held.push_back(more);
  }
  // Fewer than 100 handles means the loop ended by running out of them, not by its own limit.
  EXPECT_LT(held.size(), 100u);
  EXPECT_EQ(kCommsErrTooManySockets, error);
  for (CommsNode more : held) ConfigRelease(more, &error);
}

// No fixture is used, as the calls must fail before any window or transport is needed. A box that
// did open would halt the run until somebody closed it.
TEST(CommsMessages, BadTextIsRefusedWithoutABox) {
  int error = 0;
  EXPECT_EQ(-1, CommsMessage(nullptr, 4, 0, nullptr, -1, &error));
  EXPECT_EQ(kCommsErrFault, error);
  EXPECT_EQ(-1, CommsMessage(nullptr, 4, 0, "text", -2, &error));
  EXPECT_EQ(kCommsErrInvalid, error);
  // 1 << 20 is 1,048,576, a length far beyond what a message may have.
  EXPECT_EQ(-1, CommsMessage(nullptr, 4, 0, "text", 1 << 20, &error));
  EXPECT_EQ(kCommsErrInvalid, error);
}
