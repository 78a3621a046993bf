/*
 * Checks how log lines, error reports and fatal errors reach the log file and the message boxes,
 * and how the millisecond clock and the housekeeping timer behave. Log tests write through the
 * real log code into a temporary folder named in a private INI file, then read the file back. The
 * log keeps state between calls, namely whether the first write is done and which file is in use,
 * so it is reset around each test. A fake platform records boxes, exits and deferred calls, and
 * tests run the recorded calls by hand.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "connection.h"
#include "fake_platform.h"
#include "ini.h"
#include "log.h"
#include "private_ini.h"
#include "temp_dir.h"

namespace {

constexpr unsigned kLogFile = 11302, kDebugOptions = 11222;

// Each test gets its own INI file, log file and a fresh run (first write not yet done).
class LogTest : public ::testing::Test {
 protected:
  // The path has to be in the INI file before the first write, because that write settles which
  // file the run uses.
  void SetUp() override {
    SetIniString(kLogFile, dir_.File("XLOG.TXT").c_str());
    ResetLogForTests();
  }
  void TearDown() override { ResetLogForTests(); }
  std::string Log() const { return dir_.Read("XLOG.TXT"); }

  PrivateIniFile ini_;
  TempDir dir_;
};

// A line end is added where the text has none, and a final newline becomes CR LF. A newline inside
// the text stays a bare LF.
TEST_F(LogTest, LineEndsBecomeCrLf) {
  WriteLog("client %d disconnected\n", 3);
  WriteLog("Maximum number of clients reached");
  WriteLog("two\nlines\n");
  EXPECT_EQ("client 3 disconnected\r\nMaximum number of clients reached\r\ntwo\nlines\r\n", Log());
}

TEST_F(LogTest, FirstWriteOfARunReplacesTheOldLog) {
  dir_.Write("XLOG.TXT", "previous run\r\n");
  WriteLog("first\n");
  WriteLog("second\n");
  EXPECT_EQ("first\r\nsecond\r\n", Log());
}

TEST_F(LogTest, ChangingLogFileWhileRunningDoesNotMoveTheLog) {
  WriteLog("one\n");
  SetIniString(kLogFile, dir_.File("OTHER.TXT").c_str());
  WriteLog("two\n");
  EXPECT_EQ("one\r\ntwo\r\n", Log());
  EXPECT_EQ("", dir_.Read("OTHER.TXT"));
}

TEST_F(LogTest, OutsideTextIsNeverAFormatAndLongLinesAreCut) {
  WriteLog("client name %s\n", "%n%s%x%d");
  std::string longName(1000, 'x');
  WriteLog("peer %s\n", longName.c_str());
  std::string log = Log();
  EXPECT_EQ(0u, log.find("client name %n%s%x%d\r\n"));
  size_t second = log.find("peer ");
  ASSERT_NE(std::string::npos, second);
  std::string line = log.substr(second);
  // "peer " takes 5 of the 255 characters, so 250 of the 1000 x's remain. The newline of the
  // format is cut off with the rest, yet the line still ends in CR LF.
  EXPECT_EQ(255u + 2u, line.size());  // the 256-byte line buffer less its NUL, then CR LF
  EXPECT_EQ("\r\n", line.substr(line.size() - 2));
}

// A failed open does not settle the path: the next write reads the setting again and uses the new
// file.
TEST_F(LogTest, AnUnwritableLogCostsTheLineOnly) {
  SetIniString(kLogFile, dir_.File("missing-folder/XLOG.TXT").c_str());
  WriteLog("lost\n");
  SetIniString(kLogFile, dir_.File("XLOG.TXT").c_str());
  WriteLog("kept\n");
  EXPECT_EQ("kept\r\n", Log());
}

TEST_F(LogTest, ReportErrorByIdFollowsDebugOptions) {
  // Bit 1 of the options writes to the log and bit 2 shows a box; 3 does both, and 32 does
  // neither.
  struct Case {
    int options;
    bool logged, shown;
  } cases[] = {{32, false, false}, {1, true, false}, {2, false, true}, {3, true, true}};
  for (const auto& c : cases) {
    ScopedFakePlatform fake;
    ResetLogForTests();
    DebugOptions = static_cast<uint32_t>(c.options);
    SetIniInt(kDebugOptions, 32);  // the setting loaded at start counts, not the file
    ReportErrorById(1495, "-misc-fixed-*");
    EXPECT_EQ(c.logged, Log() == "Failed to find font -misc-fixed-*.\r\n") << c.options;
    ASSERT_EQ(c.shown ? 1u : 0u, fake.boxes.size()) << c.options;
    if (c.shown) {
      EXPECT_EQ("Failed to find font -misc-fixed-*.", fake.boxes[0].first);
      EXPECT_EQ(unsigned{kBoxIconWarning}, fake.boxes[0].second);
    }
    // Without this the case with options 2, which logs nothing, would still find the line written
    // by the case before it.
    dir_.Write("XLOG.TXT", "");
  }
  DebugOptions = 32;
}

TEST_F(LogTest, ReportedTextIsNotUsedAsAFormatAgain) {
  ScopedFakePlatform fake;
  DebugOptions = 1;
  ReportErrorById(1495, "%s%s%n");
  DebugOptions = 32;
  EXPECT_EQ("Failed to find font %s%s%n.\r\n", Log());
}

TEST_F(LogTest, FatalErrorShowsLogsAndEndsWithCodeOne) {
  ScopedFakePlatform fake;
  // The fake platform throws FakeExit where the process would end, so the checks below can still
  // run.
  EXPECT_THROW(FatalServerError("couldn't create %s", "client array"), FakeExit);
  ASSERT_EQ(1u, fake.boxes.size());
  EXPECT_EQ("couldn't create client array", fake.boxes[0].first);
  EXPECT_EQ(unsigned{kBoxIconError}, fake.boxes[0].second);
  EXPECT_EQ("\nFatal server error!\r\ncouldn't create client array\r\n\r\n", Log());
  EXPECT_EQ(1, fake.teardowns);
  ASSERT_EQ(1u, fake.exits.size());
  EXPECT_EQ(1, fake.exits[0]);
}

TEST(MillisecondClock, CallsWithinOneTickStillDiffer) {
  ScopedFakePlatform fake;
  uint32_t now = 500;
  fake.tick = [&] { return now; };
  // The first call moves the clock's remembered value to 500, so that 1000 counts as a new tick.
  // Repeated calls within a tick add one each, and 1016 is past 1002, so the real tick is used
  // again.
  MillisecondClock();
  now = 1000;
  EXPECT_EQ(1000u, MillisecondClock());
  EXPECT_EQ(1001u, MillisecondClock());
  EXPECT_EQ(1002u, MillisecondClock());
  now = 1016;
  EXPECT_EQ(1016u, MillisecondClock());
}

TEST(Housekeeping, OneChainTicksEverySixtySeconds) {
  ScopedFakePlatform fake;
  StartHousekeeping();
  StartHousekeeping();  // a later generation keeps the running chain
  ASSERT_EQ(1u, fake.deferred.size());
  EXPECT_EQ(60000u, fake.deferred[0].delayMs);
  EXPECT_EQ(0, fake.deferred[0].id);
  // Running the recorded call by hand trims the cache and queues the next tick. The fake keeps
  // entries that have run, hence two in the list.
  fake.deferred[0].function(fake.deferred[0].argument);
  EXPECT_EQ(1, fake.cacheTrims);
  ASSERT_EQ(2u, fake.deferred.size());
  EXPECT_EQ(60000u, fake.deferred[1].delayMs);
}

}  // namespace
