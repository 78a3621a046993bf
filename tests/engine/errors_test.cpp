// Protocol errors: the report in the log, the recorded last error, and the hints for clients that give up
// soon after an error.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "connection.h"
#include "engine_fixture.h"
#include "errors.h"
#include "ini.h"

namespace {

constexpr unsigned kDebugOptionsKey = 11222;

// The server reads DebugOptions once, at start; each test has an INI file of its own, so that a value
// written there shows it is not read again.
class ErrorsTest : public EngineTest {
 public:
  ErrorsTest() {
    LoadIniNames();
    saved_ = IniFileName;
    std::snprintf(IniFileName, sizeof IniFileName, kIniPattern, counter_++);
  }
  ~ErrorsTest() override {
    DebugOptions = 32;
    std::remove(IniFileName);
    std::snprintf(IniFileName, sizeof IniFileName, "%s", saved_.c_str());
  }

 private:
#ifdef QUILLON_WIN32
  static constexpr const char* kIniPattern = ".\\qengine%d.ini";
#else
  static constexpr const char* kIniPattern = "./qengine%d.ini";
#endif
  static int counter_;
  std::string saved_;
};
int ErrorsTest::counter_ = 0;

TEST_F(ErrorsTest, HintTableMapsTypicalFailures) {
  struct Case {
    int error, major;
    const char* hint;  // null: none
  } cases[] = {
      {BadName, 45, "15 45 500"}, {BadAlloc, 84, "11 84 501"},  {BadFont, 47, "7 47 500"},
      {BadAlloc, 86, "11 86 501"}, {BadAccess, 109, "10 109 502"}, {BadAccess, 2, "10 2 503"},
      {BadAccess, 3, nullptr},    {BadName, 46, nullptr},
  };
  for (const Case& c : cases) {
    shell.hints.clear();
    ShowProtocolErrorHint(c.error, c.major, 0);
    if (c.hint) {
      EXPECT_EQ(shell.hints, std::vector<std::string>({c.hint})) << c.error << " " << c.major;
    } else {
      EXPECT_TRUE(shell.hints.empty()) << c.error << " " << c.major;
    }
  }
}

TEST_F(ErrorsTest, ClientDyingWithinFiveSecondsOfAnErrorGetsTheHint) {
  DebugOptions = 0x20;
  for (uint32_t delay : {4000u, 6000u}) {
    SCOPED_TRACE(delay);
    shell.hints.clear();
    RunScenario([&] {
      FakeConnection* a = ConnectAndSetUp();
      FakeConnection* other = ConnectAndSetUp();  // keeps the server from resetting
      SendProtocolError(a->client, 45, 0, 0, BadName);
      EXPECT_EQ(a->client->lastErrorCode, BadName);
      EXPECT_EQ(a->client->lastErrorMajor, 45);
      now += delay;
      DisconnectClient(a->client);
      (void)other;
    });
    if (delay <= 5000) {
      EXPECT_EQ(shell.hints, std::vector<std::string>({"15 45 500"}));
    } else {
      EXPECT_TRUE(shell.hints.empty());
    }
  }
}

TEST_F(ErrorsTest, ProtocolErrorOptionReportsTheErrorByName) {
  DebugOptions = 0x10 | 2;  // protocol errors, to the screen
  SetIniInt(kDebugOptionsKey, 0);  // the loaded setting counts, not the file
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    a->client->sequence = 7;
    SendProtocolError(a->client, 2, 0, 0xABCDEF, BadAccess);
    ASSERT_EQ(a->output.size(), 32u);
    EXPECT_EQ(a->output[2], 7);
  });
  ASSERT_EQ(platform.boxes.size(), 1u);
  EXPECT_EQ(platform.boxes[0].first,
            "X Protocol Error (BadAccess): Major opcode 2 Minor opcode 0 Resource ID 0xabcdef.");
}

}  // namespace
