// The settings record: every key with its default, load, apply at start, and the save of changed keys
// only with its restart count; against an in-memory profile store and once against the build's own
// profile functions (the real ones under Wine).
#include <cstring>
#include <functional>
#include <map>

#include "access_control.h"
#include "color_database.h"
#include "dispatch.h"
#include "ini.h"
#include "os_fixture.h"
#include "private_ini.h"
#include "server_main.h"
#include "server_settings.h"
#include "sundry.h"
#include "window.h"

namespace {

// Profile functions over a map; every write is recorded as "Key=Value".
class FakeProfile {
 public:
  // The whole current table is copied first, so operations other than the two profile calls keep
  // what was installed before. The earlier table's pointer is kept so the destructor can put it
  // back.
  FakeProfile() {
    current = this;
    ops_ = *OsPlatform;
    ops_.ReadProfileString = Read;
    ops_.WriteProfileString = Write;
    previous_ = SetOsPlatform(&ops_);
  }
  // The installed pointer refers to the member ops_, so the earlier table must go back before this
  // object dies.
  ~FakeProfile() {
    SetOsPlatform(previous_);
    current = nullptr;
  }
  std::map<std::string, std::string> values;
  std::vector<std::string> writes;
  // Read and Write are plain function pointers with no context argument, so they find the object
  // through this pointer. It holds one object, so two fakes must not live at the same time.
  static FakeProfile* current;

 private:
  // The first two arguments are ignored: a key has one value whatever section or file is asked
  // for. A null or unknown key yields the fallback. Text too long for the buffer is cut and the
  // cut length returned: with size 4, "QLUK.MAP" is stored as "QLU" and gives 3.
  static int Read(const char*, const char*, const char* key, const char* fallback, char* buffer, int size) {
    auto it = key ? current->values.find(key) : current->values.end();
    std::snprintf(buffer, static_cast<size_t>(size), "%s", it != current->values.end() ? it->second.c_str() : fallback);
    return static_cast<int>(std::strlen(buffer));
  }
  // A null value is recorded as "Key=" and leaves the map as it was. The key itself must not be
  // null.
  static bool Write(const char*, const char*, const char* key, const char* value) {
    current->writes.push_back(std::string(key) + "=" + (value ? value : ""));
    // Storing the value lets a later load see it, which is how the save test carries one case's
    // result into the next.
    if (value) current->values[key] = value;
    return true;
  }
  OsPlatformOps ops_;
  const OsPlatformOps* previous_;
};
FakeProfile* FakeProfile::current = nullptr;

// One key of the record. The getter turns the field into text, so numbers, strings and colours are
// all checked by the same string comparison.
struct KeyRow {
  const char* key;
  std::string defaultValue;  // as the record shows it after a load from an empty file
  std::string sample;  // a value written to the file
  std::function<std::string(const ServerSettings&)> field;
};

// The key text is made from the field's own name, so these two macros fit only keys spelled
// exactly like a direct member of the record. Keys whose value sits in GraphicsModeRecord have
// their getter written out.
#define INT_ROW(name, def, sample) {#name, def, sample, [](const ServerSettings& s) { return std::to_string(s.name); }}
#define TEXT_ROW(name, def, sample) {#name, def, sample, [](const ServerSettings& s) { return std::string(s.name); }}
// OP_ROW(3, "2") gives the key "DrawingOperation3", default "2", sample "1", read back from
// element 3 of the array.
#define OP_ROW(i, def) \
  {"DrawingOperation" #i, def, "1", [](const ServerSettings& s) { return std::to_string(s.GraphicsModeRecord.DrawingOperation[i]); }}

// The colour keys are three decimal numbers in the file, with the first one in the lowest byte of
// the field: "1 2 3" must load as 0x030201. A colour that does not match its sample is shown as a
// plain number, so the default background appears as 16777215, which is 0xFFFFFF.
const KeyRow kRows[] = {
    INT_ROW(DisplayMode, "1", "0"), INT_ROW(DisplayWidth, "0", "800"), INT_ROW(DisplayHeight, "0", "600"),
    TEXT_ROW(FontPath, "", "C:\\FONTS"), TEXT_ROW(CursorFont, "cursor", "mycursor"),
    TEXT_ROW(DefaultFont, "fixed", "9x15"), TEXT_ROW(ClipboardSelection, "PRIMARY", "CLIPBOARD"),
    TEXT_ROW(ClipboardTarget, "STRING", "PIXMAP"), INT_ROW(MiddleButtonSpeed, "100", "250"),
    TEXT_ROW(KeyMap, "QLUS.MAP", "QLUK.MAP"), INT_ROW(WriteTimeout, "2", "9"),
    INT_ROW(VkEnterKeycode, "-1", "13"), INT_ROW(VkAltGrKeycode, "-1", "18"), INT_ROW(LocalNumLockMode, "1", "0"),
    {"GraphicsMode", "2", "1", [](const ServerSettings& s) { return std::to_string(s.GraphicsModeRecord.GraphicsMode); }},
    OP_ROW(0, "2"), OP_ROW(1, "1"), OP_ROW(2, "2"), OP_ROW(3, "2"), OP_ROW(4, "2"), OP_ROW(5, "1"), OP_ROW(6, "0"),
    OP_ROW(7, "0"), OP_ROW(8, "0"), OP_ROW(9, "2"), OP_ROW(10, "2"), OP_ROW(11, "2"),
    {"ResourceUsage", "1", "3", [](const ServerSettings& s) { return std::to_string(s.GraphicsModeRecord.ResourceUsage); }},
    INT_ROW(FontsOptions, "0", "9"), INT_ROW(MinFontSize, "6", "8"), INT_ROW(MaxFontSize, "48", "72"),
    INT_ROW(AutomaticAliasing, "0", "2"), TEXT_ROW(RGBDatabase, "RGB.TXT", "C:\\RGB.TXT"),
    INT_ROW(ServerOptions, "21", "3"), INT_ROW(ScreenSaverPattern, "0", "0"), INT_ROW(QuitTimeout, "10", "20"),
    INT_ROW(DefaultVisualClass, "-1", "4"), INT_ROW(BackingStore, "0", "2"), INT_ROW(MessageQueue, "8", "16"),
    INT_ROW(WindowManagementOptions, "7134", "1"), INT_ROW(ColormapPolicy, "0", "1"),
    INT_ROW(IdleMode, "1", "0"), INT_ROW(AccessControl, "0", "1"), TEXT_ROW(SpecialHost, "", "gateway"),
    INT_ROW(XdmcpMode, "0", "2"), TEXT_ROW(DisplayHost, "", "dm.example"), TEXT_ROW(XdmcpDisplayId, "0", "pc7"),
    TEXT_ROW(XdmcpKey, "", "0x123456"), INT_ROW(DisplayManagementOptions, "2", "1"), INT_ROW(XdmcpTimeout, "2", "5"),
    TEXT_ROW(Authorization, "", "C:\\X.AUTH"), INT_ROW(ColorOptions, "7", "1"), INT_ROW(ClipboardTimeout, "0", "3"),
    {"IconForeground", "0", "1 2 3", [](const ServerSettings& s) { return s.IconForeground == 0x030201 ? "1 2 3" : std::to_string(s.IconForeground); }},
    {"IconBackground", "16777215", "0 0 0", [](const ServerSettings& s) { return s.IconBackground == 0 ? "0 0 0" : std::to_string(s.IconBackground); }},
    INT_ROW(Extensions, "1", "0"), INT_ROW(Protocols, "15", "1"), INT_ROW(FastBackingStoreDelay, "2", "4"),
    INT_ROW(InstallIconColormapDelay, "2", "3"), INT_ROW(StoreColorsDelay, "250", "100"),
    INT_ROW(DebugOptions, "32", "3"), INT_ROW(NetOptions, "0", "1"), TEXT_ROW(LogFile, "XLOG.TXT", "C:\\X.LOG"),
    INT_ROW(MonitorResolution, "0", "96"), INT_ROW(ManualCutAndPaste, "0", "1"), INT_ROW(SecurityMode, "0", "4"),
};

// The profile is a member, so it is installed after the base fixture is constructed and removed
// before that is destroyed. Each test starts with an empty map and an empty list of writes.
class SettingsRecordTest : public OsTest {
 protected:
  // The record is filled with 0x5A bytes first, so a field the load leaves alone shows up as junk
  // instead of passing as a zero default.
  ServerSettings Load() {
    ServerSettings s;
    std::memset(&s, 0x5A, sizeof s);
    EXPECT_EQ(1, LoadServerSettings(&s));
    return s;
  }
  FakeProfile profile;
};

TEST_F(SettingsRecordTest, EveryKeyReadsItsDefaultAndItsValue) {
  ServerSettings empty = Load();
  for (const KeyRow& row : kRows) EXPECT_EQ(row.defaultValue, row.field(empty)) << row.key << " default";
  // All samples are stored before the second load, so a key that lands in another key's field
  // shows up as a mismatch.
  for (const KeyRow& row : kRows) profile.values[row.key] = row.sample;
  ServerSettings full = Load();
  for (const KeyRow& row : kRows) EXPECT_EQ(row.sample, row.field(full)) << row.key;
  EXPECT_TRUE(profile.writes.empty()) << "a load writes nothing";
}

// A value in the file is not enough for these keys: ColorMode stays 0 although the file says 3,
// and the two saver times stay 0 until ScreenSaverPattern is nonzero.
TEST_F(SettingsRecordTest, ColorModeIsNeverReadAndSaverTimesOnlyWithAPattern) {
  profile.values = {{"ColorMode", "3"}, {"ScreenSaverTimeout", "30"}, {"ScreenSaverInterval", "40"}};
  ServerSettings s = Load();
  EXPECT_EQ(0, s.ColorMode);
  EXPECT_EQ(0, s.ScreenSaverTimeout);
  EXPECT_EQ(0, s.ScreenSaverInterval);
  profile.values["ScreenSaverPattern"] = "2";
  s = Load();
  EXPECT_EQ(30, s.ScreenSaverTimeout);
  EXPECT_EQ(40, s.ScreenSaverInterval);
  // The fill left 0x5A5A5A5A here. The load clears the low half and keeps the high half, which
  // gives 0x5A5A0000.
  EXPECT_EQ(0x5A5A0000, s.GraphicsModeRecord.flags) << "low 16 bits of the flags cleared";
  // This replaces the whole map, so the timeout of 30 is gone and the load falls back to the 600
  // that applies once a pattern is set.
  profile.values = {{"ScreenSaverPattern", "1"}};
  EXPECT_EQ(600, Load().ScreenSaverTimeout);
}

TEST_F(SettingsRecordTest, StartupAppliesIntoTheSubsystemsGlobals) {
  // The protocols the comms layer reports limit which transports can be enabled, so they must be
  // set before the settings are applied.
  comms.protocols = {kCommsTcpIp, kCommsSpx};
  profile.values = {{"WriteTimeout", "7"},       {"DisplayMode", "0"},        {"DefaultFont", "9x15"},
                    {"CursorFont", "mycursor"},  {"FontPath", "C:\\FONTS"},   {"RGBDatabase", "C:\\RGB.TXT"},
                    {"BackingStore", "2"},       {"ServerOptions", "2"},      {"Protocols", "9"},
                    {"DebugOptions", "12"},      {"NetOptions", "1"},         {"SpecialHost", "gateway"},
                    {"Hosts", "C:\\HOSTS.TXT"}};
  // These globals outlive a test, so they get known values before the settings are applied.
  ShellFlags = 0;
  SaveUndersDisabled = 0;
  RequestLogging = 0;
  ApplyStartupSettings();
  EXPECT_EQ(7, WriteTimeout);
  EXPECT_EQ(0, MultipleWindowMode);
  EXPECT_STREQ("9x15", DefaultFontName);
  EXPECT_STREQ("mycursor", CursorFontName);
  EXPECT_STREQ("C:\\FONTS", DefaultFontPath);
  EXPECT_STREQ("C:\\RGB.TXT", RgbDatabaseName);
  // BackingStore=2 turns backing store on and makes it the default, while in the second half a
  // missing key leaves it disabled.
  EXPECT_EQ(0, BackingStoreDisabled);
  EXPECT_EQ(1, DefaultBackingStore);
  EXPECT_EQ(1, BugCompatibilityMode);
  EXPECT_EQ(0, ServerResetEnabled);
  EXPECT_EQ(1, SaveUndersDisabled) << "ServerOptions without the Save Under bit";
  EXPECT_EQ(kTransportTcpIp | kTransportSpx, EnabledTransports) << "Protocols and the configured transports";
  EXPECT_EQ(12u, DebugOptions);
  // 12 is 8 + 4, so bit 8 is set and request logging goes on. The default of 32 lacks that bit,
  // hence the 0 in the second half.
  EXPECT_EQ(1, RequestLogging) << "DebugOptions bit 8";
  EXPECT_EQ(1u, NetOptions);
  EXPECT_STREQ("gateway", SpecialHost);
  EXPECT_STREQ("C:\\HOSTS.TXT", HostsFileName);

  // "-optimize" alone forces multiple-window mode; no backing store setting disables it.
  profile.values = {{"DisplayMode", "0"}};
  ShellFlags = kShellOptimize;
  // The first half left both of these at 1, and the second half expects 0.
  SaveUndersDisabled = 0;
  RequestLogging = 0;
  ApplyStartupSettings();
  // The flag is global, so it is cleared as soon as the call is done and does not reach later
  // tests.
  ShellFlags = 0;
  EXPECT_EQ(1, MultipleWindowMode);
  EXPECT_EQ(1, BackingStoreDisabled);
  EXPECT_EQ(1, ServerResetEnabled);
  EXPECT_EQ(0, SaveUndersDisabled) << "the default ServerOptions have the Save Under bit";
  EXPECT_EQ(0, RequestLogging);
  // These buffers are global too. They are left with the default database name and an empty font
  // path for the tests that follow.
  std::snprintf(RgbDatabaseName, sizeof RgbDatabaseName, "RGB.TXT");
  DefaultFontPath[0] = '\0';
}

// One edit to a freshly loaded record, with the exact writes in order and the restart count the
// save must return. An edit that is not written out still differs from the file afterwards, so
// such a case has stored set to false.
struct SaveCase {
  const char* what;
  std::function<void(ServerSettings&)> edit;
  std::vector<std::string> writes;
  int restarts;
  bool stored = true;  // saving the same record again writes nothing
};

// The cases share one profile store and run in order, so each starts from what the earlier ones
// saved. The "save under" case turns the default ServerOptions 21 into 20, and the next case flips
// two bits of that 20 to get 18. Reordering the cases changes the expected numbers.
TEST_F(SettingsRecordTest, SaveWritesChangedKeysOnlyAndCountsRestarts) {
  // With mode 1 the drawing operations are not written. The default mode 2 writes them, as the
  // next test shows.
  profile.values = {{"GraphicsMode", "1"}};
  // Some keys are saved as a group: when one member changes, the others are written with it at
  // their current values. Changing only MinFontSize also writes FontsOptions and MaxFontSize, and
  // a new XdmcpKey also writes XdmcpDisplayId.
  const SaveCase cases[] = {
      {"unchanged", [](ServerSettings&) {}, {}, 0},
      {"width", [](ServerSettings& s) { s.DisplayWidth = 800; }, {"DisplayWidth=800"}, 1},
      {"graphics mode not Custom", [](ServerSettings& s) { s.GraphicsModeRecord.DrawingOperation[3] = 0; },
       {"GraphicsMode=1", "ResourceUsage=1"}, 0, false},
      {"xdmcp key", [](ServerSettings& s) { std::snprintf(s.XdmcpKey, sizeof s.XdmcpKey, "k"); },
       {"XdmcpDisplayId=0", "XdmcpKey=k"}, 1},
      {"save under", [](ServerSettings& s) { s.ServerOptions ^= kSaveUnder; }, {"ServerOptions=20"}, 1},
      {"fast mode and bug compatibility", [](ServerSettings& s) { s.ServerOptions ^= kFastMode | kBugCompatibility; },
       {"ServerOptions=18"}, 0},
      {"font sizes", [](ServerSettings& s) { s.MinFontSize = 8; }, {"FontsOptions=0", "MinFontSize=8", "MaxFontSize=48"}, 0},
      {"display host", [](ServerSettings& s) { std::snprintf(s.DisplayHost, sizeof s.DisplayHost, "dm"); },
       {"XdmcpMode=0", "DisplayHost=dm"}, 0},
      {"fonts and keymap",
       [](ServerSettings& s) {
         // Both changes go through one save and the expected result is 2, so the return value is a
         // sum over changed settings, not a yes or no.
         std::snprintf(s.DefaultFont, sizeof s.DefaultFont, "6x13");
         std::snprintf(s.KeyMap, sizeof s.KeyMap, "QLDE.MAP");
       },
       {"DefaultFont=6x13", "KeyMap=QLDE.MAP"}, 2},
      {"icon colour", [](ServerSettings& s) { s.IconForeground = 0x0000FF; }, {"IconForeground=255 0 0"}, 0},
      {"write timeout", [](ServerSettings& s) { s.WriteTimeout = 5; }, {"WriteTimeout=5"}, 0},
  };
  ShellFlags = 1;  // a configuration-only run: nothing running is touched
  for (const SaveCase& c : cases) {
    // The record is loaded again for each case, so the edit is compared with what the profile
    // holds now.
    ServerSettings edited = Load();
    c.edit(edited);
    // The list grows across saves, so it is emptied to leave only this save's writes for the
    // comparison.
    profile.writes.clear();
    EXPECT_EQ(c.restarts, SaveServerSettings(edited)) << c.what;
    EXPECT_EQ(c.writes, profile.writes) << c.what;
    // Saved: the same record saves nothing again.
    if (!c.stored) continue;
    profile.writes.clear();
    EXPECT_EQ(0, SaveServerSettings(edited)) << c.what << " again";
    EXPECT_TRUE(profile.writes.empty()) << c.what << " again";
  }
  ShellFlags = 0;
  // The last case changed the write timeout without counting a restart, because the new value goes
  // straight into the global.
  EXPECT_EQ(5, WriteTimeout) << "applied at once";
}

// The file is empty, so GraphicsMode is at its default of 2, and one changed operation makes the
// save write all twelve.
TEST_F(SettingsRecordTest, CustomGraphicsModeWritesTheDrawingOperations) {
  ServerSettings edited = Load();
  edited.GraphicsModeRecord.DrawingOperation[0] = 1;
  ShellFlags = 1;
  SaveServerSettings(edited);
  ShellFlags = 0;
  // Two keys come before the twelve operations, so 2 + 12 = 14 and operation i sits at index i +
  // 2. The check is an ASSERT because the lines below index into the list.
  ASSERT_EQ(14u, profile.writes.size());
  EXPECT_EQ("GraphicsMode=2", profile.writes[0]);
  EXPECT_EQ("DrawingOperation0=1", profile.writes[2]);
  EXPECT_EQ("DrawingOperation11=2", profile.writes[13]);
}

// The build's own profile functions: the Windows build's are the real ones, on a private file.
TEST(SettingsRecordFile, LoadAndSaveGoThroughTheProfileFunctions) {
  // No fake profile is installed here, so load and save use the platform's own functions. The
  // private file must exist before the first load.
  PrivateIniFile ini;
  ServerSettings s;
  std::memset(&s, 0, sizeof s);
  LoadServerSettings(&s);
  EXPECT_EQ(1, s.DisplayMode);
  EXPECT_STREQ("fixed", s.DefaultFont);
  s.DisplayMode = 0;
  std::snprintf(s.FontPath, sizeof s.FontPath, "C:\\X\\FONTS");
  // The lowest byte is written first: 0x30, 0x20, 0x10 become the "48 32 16" checked below.
  s.IconBackground = 0x102030;
  // The old flags are put back after the save, since this test has no fixture around it.
  uint32_t flags = ShellFlags;
  ShellFlags = 1;
  // Three keys changed, yet only one restart is counted.
  EXPECT_EQ(1, SaveServerSettings(s));
  ShellFlags = flags;
  char text[64];
  // The saved text is read back through the numbered lookup, a different route from the record
  // load, so both must agree on where a value is stored.
  GetIniString(9462, 0, text, sizeof text);
  EXPECT_STREQ("C:\\X\\FONTS", text);
  GetIniString(10472, 0, text, sizeof text);
  EXPECT_STREQ("48 32 16", text);
  ServerSettings again;
  std::memset(&again, 0, sizeof again);
  LoadServerSettings(&again);
  EXPECT_EQ(0, again.DisplayMode);
  EXPECT_EQ(0x102030, again.IconBackground);
  // A record just loaded equals the file, so saving it has nothing to count.
  EXPECT_EQ(0, SaveServerSettings(again));
}

}  // namespace
