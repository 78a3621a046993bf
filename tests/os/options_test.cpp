// Every X option in one table: its effect, and bad or missing values, which are logged and skipped.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "client.h"
#include "color_database.h"
#include "command_line.h"
#include "access_control.h"
#include "dispatch.h"
#include "ini.h"
#include "log.h"
#include "input.h"
#include "os_fixture.h"
#include "server_main.h"
#include "settings_receivers.h"
#include "sundry.h"
#include "window.h"
#include "xdmcp.h"

namespace {

// One row is parsed on its own from reset values. The check takes no arguments and reads the
// globals that the options change.
struct OptionCase {
  std::vector<std::string> args;
  std::function<bool()> holds;  // the effect
  int badLines;  // "Invalid command line arguments" lines expected
};

// What "-cc" and "-dpi" hand to the back end's receivers.
int ReceivedVisualClass = -1, ReceivedResolution = 0;

// Options write to global variables, so values are reset both before and after each test.
// Receivers for "-cc" and "-dpi" are replaced by ones that note the number they get.
class OptionsTest : public OsTest {
 protected:
  OptionsTest() {
    ResetValues();
    SetIniInt(10222, 1);  // BackingStore available, so that "-bs" has something to switch off
    // The current table is copied first, so that receivers not replaced below keep working.
    receivers_ = *SettingsReceivers;
    receivers_.ApplyDefaultVisualClass = [](int visualClass) { ReceivedVisualClass = visualClass; };
    receivers_.ApplyMonitorResolution = [](int dotsPerInch) { ReceivedResolution = dotsPerInch; };
    previous_ = SetSettingsReceivers(&receivers_);
  }
  ~OptionsTest() override {
    // The previous table must be back in place before receivers_ is destroyed with the fixture, or
    // the global pointer would be left dangling.
    SetSettingsReceivers(previous_);
    ResetValues();
  }
  SettingsReceiverTable receivers_;
  const SettingsReceiverTable* previous_ = nullptr;
  // These are the values the checks compare against. A global that a new row changes needs its
  // reset here, or its value carries over into later rows.
  static void ResetValues() {
    ReceivedVisualClass = -1;
    ReceivedResolution = 0;
    std::snprintf(DisplayName, sizeof DisplayName, "0");
    DefaultPointerControl = {2, 1, 4};
    DefaultKeyboardControl = {0, 50, 400, 100, 1};
    DefaultSaverValues = {600000, 600000, 1, 1};
    AllClientsLocal = BugCompatibilityMode = BackingStoreDisabled = DefaultBackingStore = 0;
    TerminateOnLastClient = 0;
    RequestLogging = 0;
    XdmcpPort = 177;
    std::snprintf(RgbDatabaseName, sizeof RgbDatabaseName, "RGB.TXT");
  }
  int Parse(const std::vector<std::string>& args) {
    // The first word stands for the program name, so the options start at index 1 as in a real
    // command line.
    std::vector<std::string> words = {"quillon32.exe"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings in words, which must not grow or change after this. An
    // empty argument still gives a valid pointer, to its terminating zero.
    for (auto& w : words) argv.push_back(&w[0]);
    ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    int bad = 0;
    // The whole log is counted, not just the lines from this call, so a caller that compares the
    // count has to start with an empty log.
    for (const auto& line : LogLines()) bad += line == "Invalid command line arguments";
    return bad;
  }
};

TEST_F(OptionsTest, EveryOptionHasItsEffect) {
  // Units differ by option: "-to 30" is seconds and gives 30000 ms, while "-p 3" is minutes and
  // gives 180000. "-x" takes the next word as its value, and words after "-I" are ignored, so
  // "-bs" has no effect in either row. Names are case-sensitive, which makes "-Bs" and "BC" bad.
  // Display 59535 is the highest, since 6000 + 59535 is port 65535.
  const OptionCase cases[] = {
      {{":2", "-s", "10", "-to", "30"},
       [] { return std::strcmp(DisplayName, "2") == 0 && DefaultSaverValues.timeout == 600000 && ConnectionTimeout == 30000; }, 0},
      {{"-a", "7"}, [] { return DefaultPointerControl.numerator == 7; }, 0},
      {{"-ac"}, [] { return AllClientsLocal == 1; }, 0},
      {{"-audit", "2"}, [] { return AuditLevel == 2; }, 0},
      {{"-auth", "X.AUTH"}, [] { return true; }, 0},
      {{"bc"}, [] { return BugCompatibilityMode == 1; }, 0},
      {{"-bs"}, [] { return BackingStoreDisabled == 1; }, 0},
      {{"c", "33"}, [] { return DefaultKeyboardControl.click == 33; }, 0},
      {{"c", "33", "-c"}, [] { return DefaultKeyboardControl.click == 0; }, 0},
      {{"-cc", "4"}, [] { return ReceivedVisualClass == 4; }, 0},
      {{"-co", "COLORS.TXT"}, [] { return std::strcmp(RgbDatabaseName, "COLORS.TXT") == 0; }, 0},
      {{"-core", "-logo", "nologo", "-pn", "-tst", "-ev"}, [] { return true; }, 0},
      {{"-dpi", "120"}, [] { return ReceivedResolution == 120; }, 0},
      {{"-f", "80"}, [] { return DefaultKeyboardControl.bell == 80; }, 0},
      {{"-fc", "mycursor"}, [] { return std::strcmp(CursorFontName, "mycursor") == 0; }, 0},
      {{"-fn", "9x15"}, [] { return std::strcmp(DefaultFontName, "9x15") == 0; }, 0},
      {{"-fp", "C:\\FONTS"}, [] { return std::strcmp(DefaultFontPath, "C:\\FONTS") == 0; }, 0},
      {{"-help"}, [] { return true; }, 1},
      {{"-p", "3"}, [] { return DefaultSaverValues.interval == 180000; }, 0},
      {{"r"}, [] { return DefaultKeyboardControl.autoRepeat == 1; }, 0},
      {{"r", "-r"}, [] { return DefaultKeyboardControl.autoRepeat == 0; }, 0},
      {{}, [] { return DefaultKeyboardControl.autoRepeat == 1; }, 0},
      {{"-su"}, [] { return true; }, 0},
      {{"-t", "9"}, [] { return DefaultPointerControl.threshold == 9; }, 0},
      {{"-terminate"}, [] { return TerminateOnLastClient == 1; }, 0},
      {{"v"}, [] { return DefaultSaverValues.blanking == 1; }, 0},
      {{"-v"}, [] { return DefaultSaverValues.blanking == 0; }, 0},
      {{"-wm"}, [] { return DefaultBackingStore == 1; }, 0},
      {{"-x", "-bs"}, [] { return BackingStoreDisabled == 0; }, 0},
      {{"-I", "-bs", "nonsense"}, [] { return BackingStoreDisabled == 0; }, 0},
      {{"tty3", "ttyS0"}, [] { return true; }, 0},
      {{"-dixlog"}, [] { return RequestLogging == 1; }, 0},
      {{"-optimize", "-desktop", "-config", "2"}, [] { return true; }, 0},
      {{"-port", "1234", "-once", "-class", "MIT-unspecified", "-cookie", "0x1234", "-displayID", "pc7"},
       [] { return XdmcpPort == 1234; }, 0},
      {{"-broadcast"}, [] { return true; }, 0},
      {{"-query", "dm.example"}, [] { return true; }, 0},
      {{"-indirect", "dm.example"}, [] { return true; }, 0},
      // Bad and missing values: logged, and the rest of the line still counts.
      {{"-acx", "-bs"}, [] { return AllClientsLocal == 0 && BackingStoreDisabled == 1; }, 1},
      {{"-bs", "-a"}, [] { return DefaultPointerControl.numerator == 2 && BackingStoreDisabled == 1; }, 1},
      {{"-s", "many"}, [] { return DefaultSaverValues.timeout == 0; }, 0},
      {{"-port"}, [] { return XdmcpPort == 177; }, 1},
      {{"-class"}, [] { return true; }, 1},
      {{"-Bs", "BC", "-", ""}, [] { return BackingStoreDisabled == 0 && BugCompatibilityMode == 0; }, 4},
      {{":59535"}, [] { return std::strcmp(DisplayName, "59535") == 0; }, 0},
      {{":59536"}, [] { return std::strcmp(DisplayName, "0") == 0; }, 1},
      {{":99999999999999999999"}, [] { return std::strcmp(DisplayName, "0") == 0; }, 1},
  };
  for (const OptionCase& c : cases) {
    std::string what = ::testing::PrintToString(c.args);
    // Values, log state and log file all start afresh for each row. A row that logs nothing would
    // otherwise read and count the lines of the row before it.
    ResetValues();
    ResetLogForTests();
    std::remove(logFile.c_str());
    // Parse has to run before the check below, which looks at what it left behind.
    EXPECT_EQ(c.badLines, Parse(c.args)) << what;
    EXPECT_TRUE(c.holds()) << what;
  }
}

TEST_F(OptionsTest, OptionsOverrideTheSettingsForThisRunOnly) {
  SetIniString(10252, "SETTING.TXT");
  // 21 | 2 is 23. No "bc" is given on the command line, so BugCompatibilityMode can be 1 here only
  // through this setting.
  SetIniInt(10242, 21 | 2);
  Parse({"-co", "OPTION.TXT"});
  EXPECT_STREQ("OPTION.TXT", RgbDatabaseName);
  EXPECT_EQ(1, BugCompatibilityMode) << "from the settings";
  char text[32];
  // The file is read again after parsing: the option changed the name in memory, and the stored
  // setting is still SETTING.TXT.
  GetIniString(10252, 10257, text, sizeof text);
  EXPECT_STREQ("SETTING.TXT", text);
}

// Other bad values are logged and skipped, but "-query" without a host ends the server, which
// shows here as FakeExit. The message is searched for among the lines because a fatal error writes
// a heading line too.
TEST_F(OptionsTest, MissingXdmcpHostIsFatal) {
  EXPECT_THROW(Parse({"-query"}), FakeExit);
  auto lines = LogLines();
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "Xserver: missing host name in command line"));
}

}  // namespace
