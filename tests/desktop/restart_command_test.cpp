// The command line that a restart starts the server with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell.h"

namespace {

// The arguments are taken by value because argv points into the strings' own buffers, which must
// be writable and live until the call returns.
std::string CommandFor(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  return RestartCommandLine("C:\\Program Files\\quillon32.exe", static_cast<int>(argv.size()), argv.data());
}

TEST(RestartCommand, KeepsTheXOptionsAndDropsTheShellOptions) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"q"}, "\"C:\\Program Files\\quillon32.exe\" -restart"},
      {{"q", ":57", "-ac"}, "\"C:\\Program Files\\quillon32.exe\" -restart :57 -ac"},
      {{"q", "-restart", ":3"}, "\"C:\\Program Files\\quillon32.exe\" -restart :3"},
      {{"q", "-config", "3", "-optimize", ":2"}, "\"C:\\Program Files\\quillon32.exe\" -restart :2"},
      {{"q", "-config", "-query", "host"}, "\"C:\\Program Files\\quillon32.exe\" -restart -query host"},
  };
  // The new command has exactly one -restart, in front, whether or not the old one had it. A
  // number after -config goes with it, but -query is an option of its own and stays.
  for (const Case& c : cases) EXPECT_EQ(c.expected, CommandFor(c.args)) << c.expected;
}

// An argument must come back whole: blanks, quotes and backslashes before quotes are escaped.
TEST(RestartCommand, QuotesArgumentsThatTheRuntimeWouldSplit) {
  // An empty argument needs its pair of quotes, or it would vanish from the new command line.
  EXPECT_EQ("\"C:\\Program Files\\quillon32.exe\" -restart \"a b\" \"\"", CommandFor({"q", "a b", ""}));
  EXPECT_EQ("\"C:\\Program Files\\quillon32.exe\" -restart \"say \\\"hi\\\"\"", CommandFor({"q", "say \"hi\""}));
  // The blank calls for quotes, and a single backslash before the closing quote would escape it,
  // so it is doubled. The path below has no blank, gets no quotes and keeps its backslash single.
  EXPECT_EQ("\"C:\\Program Files\\quillon32.exe\" -restart \"C:\\dir x\\\\\"", CommandFor({"q", "C:\\dir x\\"}));
  EXPECT_EQ("\"C:\\Program Files\\quillon32.exe\" -restart C:\\dir\\", CommandFor({"q", "C:\\dir\\"}));
}

}  // namespace
