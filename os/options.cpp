// Command-line options: each X option is one row of a table, compared exactly and in table order.
#include <cstdio>
#include <cstring>

#include "client.h"
#include "color_database.h"
#include "command_line.h"
#include "connection.h"
#include "access_control.h"
#include "authorization.h"
#include "dispatch.h"
#include "input.h"
#include "log.h"
#include "pending.h"
#include "settings_receivers.h"
#include "server_main.h"
#include "server_settings.h"
#include "sundry.h"
#include "window.h"

namespace {

// Turns the command line into settings, written straight into globals or handed to setter
// functions. ParseCommandLine applies the startup settings first, so that options override them,
// and then offers each argument to a chain of tests: sysProcessArgument, the display name, the
// option table, a few fixed words and ParseXdmcpOption. The first to recognise an argument decides
// how many are consumed, so the order of the chain settles which meaning wins. A table row says
// whether a value follows, and the value is fetched and converted before the row's function runs.
enum class Value { kNone, kNumber, kText };

struct XOption {
  const char* name;
  Value value;
  // Receives the value both as text and as its DecimalValue, whichever kind the row names; for
  // kNone these are null and 0.
  void (*apply)(const char* text, int number);
};

// Leading decimal digits, 0 when there are none; wraps as a 32-bit value rather than overflowing.
int DecimalValue(const char* text) {
  // No sign is accepted, so "-5" gives 0; "12x" gives 12, and 4294967295 comes out as -1.
  uint32_t n = 0;
  for (; *text >= '0' && *text <= '9'; ++text) n = n * 10u + static_cast<uint32_t>(*text - '0');
  return static_cast<int>(n);
}

void CopyText(char* buffer, size_t size, const char* text) { std::snprintf(buffer, size, "%s", text); }

// Names with and without a hyphen are separate rows: "c" takes a click value and "-c" sets it to
// 0. An empty function accepts an option without effect, so it is not reported as bad; "-x" still
// consumes its value. "-p" and "-s" multiply by 60000, turning 10 into 600000, and "-to" by 1000,
// so 60 equals the initial ConnectionTimeout.
const XOption kXOptions[] = {
    {"-a", Value::kNumber, [](const char*, int n) { DefaultPointerControl.numerator = n; }},
    {"-ac", Value::kNone, [](const char*, int) { AllClientsLocal = 1; }},
    {"-audit", Value::kNumber, [](const char*, int n) { AuditLevel = n; }},
    {"-auth", Value::kText, [](const char* file, int) { SetAuthorizationFile(file); }},
    {"bc", Value::kNone, [](const char*, int) { BugCompatibilityMode = 1; }},
    {"-bs", Value::kNone, [](const char*, int) { BackingStoreDisabled = 1; }},
    {"c", Value::kNumber, [](const char*, int n) { DefaultKeyboardControl.click = n; }},
    {"-c", Value::kNone, [](const char*, int) { DefaultKeyboardControl.click = 0; }},
    {"-cc", Value::kNumber, [](const char*, int n) { SettingsReceivers->ApplyDefaultVisualClass(n); }},
    {"-co", Value::kText, [](const char* file, int) { CopyText(RgbDatabaseName, sizeof RgbDatabaseName, file); }},
    {"-core", Value::kNone, [](const char*, int) {}},
    {"-dpi", Value::kNumber, [](const char*, int n) { SettingsReceivers->ApplyMonitorResolution(n); }},
    {"-f", Value::kNumber, [](const char*, int n) { DefaultKeyboardControl.bell = n; }},
    {"-fc", Value::kText, [](const char* name, int) { CopyText(CursorFontName, sizeof CursorFontName, name); }},
    {"-fn", Value::kText, [](const char* name, int) { CopyText(DefaultFontName, sizeof DefaultFontName, name); }},
    {"-fp", Value::kText, [](const char* path, int) { CopyText(DefaultFontPath, sizeof DefaultFontPath, path); }},
    {"-help", Value::kNone, [](const char*, int) { ReportBadArguments(); }},
    {"-logo", Value::kNone, [](const char*, int) {}},
    {"nologo", Value::kNone, [](const char*, int) {}},
    {"-p", Value::kNumber, [](const char*, int n) { DefaultSaverValues.interval = static_cast<uint32_t>(n) * 60000u; }},
    {"-pn", Value::kNone, [](const char*, int) {}},
    {"r", Value::kNone, [](const char*, int) { DefaultKeyboardControl.autoRepeat = 1; }},
    {"-r", Value::kNone, [](const char*, int) { DefaultKeyboardControl.autoRepeat = 0; }},
    {"-s", Value::kNumber, [](const char*, int n) { DefaultSaverValues.timeout = static_cast<uint32_t>(n) * 60000u; }},
    {"-su", Value::kNone, [](const char*, int) { SaveUndersDisabled = 1; }},
    {"-t", Value::kNumber, [](const char*, int n) { DefaultPointerControl.threshold = n; }},
    {"-terminate", Value::kNone, [](const char*, int) { TerminateOnLastClient = 1; }},
    {"-to", Value::kNumber, [](const char*, int n) { ConnectionTimeout = static_cast<uint32_t>(n) * 1000u; }},
    {"-tst", Value::kNone, [](const char*, int) {}},
    {"v", Value::kNone, [](const char*, int) { DefaultSaverValues.blanking = 1; }},
    {"-v", Value::kNone, [](const char*, int) { DefaultSaverValues.blanking = 0; }},
    {"-wm", Value::kNone, [](const char*, int) { DefaultBackingStore = 1; }},
    {"-ev", Value::kNone, [](const char*, int) {}},
    {"-x", Value::kText, [](const char*, int) {}},
};

// The whole string has to match, so "-c" does not pick "-cc". Null sends the argument on to the
// later tests.
const XOption* FindXOption(const char* argument) {
  for (const XOption& option : kXOptions)
    if (std::strcmp(option.name, argument) == 0) return &option;
  return nullptr;
}

// ":n": the display number must leave the TCP port (6000 + n) within 16 bits and fit DisplayName.
bool SetDisplayName(const char* text) {
  // The limit is tested after each digit, so a long run of digits is refused before n can
  // overflow. Only leading digits count: "1.0" is checked as 1 but stored with its suffix.
  uint64_t n = 0;
  for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + static_cast<uint32_t>(*p - '0');
    if (n > kMaxDisplayNumber) return false;
  }
  // A name that is too long is refused rather than cut, and DisplayName keeps its previous value.
  if (std::strlen(text) >= sizeof DisplayName) return false;
  CopyText(DisplayName, sizeof DisplayName, text);
  return true;
}

// The next argument counts as a value even if it begins with a hyphen; a null entry counts as
// missing.
bool HasValue(int argumentCount, char** arguments, int index) {
  return index + 1 < argumentCount && arguments[index + 1];
}

}  // namespace

// Returns the index of the next argument to read, or index itself if the option is not one of
// these. The caller relies on that equality, so a recognised option must advance by at least one.
int ParseXdmcpOption(int argumentCount, char** arguments, int index) {
  const char* option = arguments[index];
  bool hasValue = HasValue(argumentCount, arguments, index);
  const char* value = hasValue ? arguments[index + 1] : nullptr;
  if (std::strcmp(option, "-query") == 0 || std::strcmp(option, "-indirect") == 0) {
    // FatalServerError does not return, since it ends in EmergencyShutdown, so value is not null
    // in the lines below.
    if (!hasValue) FatalServerError("Xserver: missing host name in command line\n");
    SetXdmcpManagerName(argumentCount, arguments, index + 1);
    if (option[1] == 'q')
      SetXdmcpQueryHost(value);
    else
      SetXdmcpIndirectHost(value);
    LetXdmcpDecideAccess();
    return index + 2;
  }
  if (std::strcmp(option, "-broadcast") == 0) {
    SetXdmcpBroadcast();
    LetXdmcpDecideAccess();
    return index + 1;
  }
  if (std::strcmp(option, "-once") == 0) {
    SetXdmcpOneSession(true);
    return index + 1;
  }
  static const char* const kValued[] = {"-port", "-class", "-cookie", "-displayID"};
  for (const char* name : kValued) {
    if (std::strcmp(option, name) != 0) continue;
    // Parsing goes on after this report, whereas a table option without its value ends it.
    if (!hasValue) {
      ReportBadArguments();
      return index + 1;
    }
    int length = static_cast<int>(std::strlen(value));
    // Single letters tell the four names apart: 'p' second for -port, 'l' or 'o' third for -class
    // and -cookie, and -displayID as the remainder. A name added to kValued needs its own test
    // here or it falls into one of these branches.
    if (name[1] == 'p')
      XdmcpPort = static_cast<uint16_t>(DecimalValue(value));
    else if (name[2] == 'l')
      SetXdmcpDisplayClass(value, length);
    else if (name[2] == 'o')
      SetXdmcpKey(value, length);
    else
      SetXdmcpDisplayId(value, length);
    return index + 2;
  }
  return index;
}

void ParseCommandLine(int argumentCount, char** arguments) {
  ApplyStartupSettings();
  // Placed after the startup settings, so auto-repeat begins switched on whatever they set, and
  // before the loop, so "-r" can still turn it off.
  DefaultKeyboardControl.autoRepeat = 1;
  int i = 1;
  while (i < argumentCount) {
    const char* argument = arguments[i];
    if (!argument) {
      ++i;
      continue;
    }
    // Asked first, so an argument it takes does not reach the tests below. A positive result is
    // the number of arguments consumed.
    int taken = sysProcessArgument(argumentCount, arguments, i);
    if (taken > 0) {
      i += taken;
      continue;
    }
    if (argument[0] == ':') {
      if (!SetDisplayName(argument + 1)) ReportBadArguments();
      ++i;
      continue;
    }
    if (const XOption* option = FindXOption(argument)) {
      const char* value = nullptr;
      if (option->value != Value::kNone) {
        if (!HasValue(argumentCount, arguments, i)) {
          ReportBadArguments();
          // The rest of the command line is left unread; options applied so far stay in force.
          return;
        }
        // This step lands on the value and the one after apply moves past it: an option at index 3
        // with a value continues at 5.
        value = arguments[++i];
      }
      option->apply(value, value ? DecimalValue(value) : 0);
      ++i;
      continue;
    }
    // Ends parsing without a report, whatever follows.
    if (std::strcmp(argument, "-I") == 0) return;
    // Only the first three characters are compared, so "tty01" is skipped as well as "tty".
    if (std::strncmp(argument, "tty", 3) == 0) {
      ++i;
      continue;
    }
    int next = ParseXdmcpOption(argumentCount, arguments, i);
    // An unchanged index means the option was not recognised there, which leaves "-dixlog" as the
    // last possibility before the argument is reported.
    if (next != i) {
      i = next;
      continue;
    }
    if (std::strcmp(argument, "-dixlog") == 0)
      RequestLogging = 1;
    else
      ReportBadArguments();
    ++i;
  }
}
