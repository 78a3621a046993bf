// The settings record: every INI key of the server, read into ServerSettings from one table in load order,
// applied at start-up into the globals of the subsystems that use them, and saved key by key.
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "access_control.h"
#include "authorization.h"
#include "client.h"
#include "color_database.h"
#include "connection.h"
#include "dispatch.h"
#include "ini.h"
#include "pending.h"
#include "settings_receivers.h"
#include "server_main.h"
#include "server_settings.h"
#include "sundry.h"
#include "window.h"

namespace {

// The kind fixes both the INI accessor and the storage: kText is a char array, kByte a single
// byte, and the others a 32-bit value.
enum class Kind { kInt, kLong, kByte, kColor, kText, kSaverTime };

// One row ties an INI key to the byte offset of its field, so loading, comparing and saving all
// run from the same table.
struct SettingKey {
  const char* field;  // for test messages
  unsigned key;
  size_t offset;
  Kind kind;
  size_t size;  // text buffer size
};

#define INT_KEY(name, id) {#name, id, offsetof(ServerSettings, name), Kind::kInt, 0}
#define LONG_KEY(name, id) {#name, id, offsetof(ServerSettings, name), Kind::kLong, 0}
#define BYTE_KEY(name, id) {#name, id, offsetof(ServerSettings, name), Kind::kByte, 0}
#define COLOR_KEY(name, id) {#name, id, offsetof(ServerSettings, name), Kind::kColor, 0}
// The buffer size comes from the member itself, so resizing the array in ServerSettings needs no
// change in the table.
#define TEXT_KEY(name, id) {#name, id, offsetof(ServerSettings, name), Kind::kText, sizeof(ServerSettings::name)}
#define SAVER_KEY(name, id) {#name, id, offsetof(ServerSettings, name), Kind::kSaverTime, 0}
// The field sits inside the nested GraphicsModeRecord, so its offset is the sum of two; name
// serves merely as the label.
#define GRAPHICS_KEY(name, id, field) \
  {#name, id, offsetof(ServerSettings, GraphicsModeRecord) + offsetof(GraphicsModeSettings, field), Kind::kInt, 0}
// The index is pasted into the label and added to the first key: DRAWING_KEY(3) is key 10765,
// stored in DrawingOperation[3].
#define DRAWING_KEY(i) GRAPHICS_KEY(DrawingOperation##i, 10762 + i, DrawingOperation[i])

// In the order LoadServerSettings reads them. ColorMode is not read by the 32-bit build (always 0).
const SettingKey kSettingKeys[] = {
    INT_KEY(DisplayWidth, 9472), INT_KEY(DisplayHeight, 9482), INT_KEY(MiddleButtonSpeed, 9522),
    INT_KEY(WriteTimeout, 9502), INT_KEY(DisplayMode, 9492), INT_KEY(VkEnterKeycode, 9583),
    INT_KEY(VkAltGrKeycode, 9585), INT_KEY(LocalNumLockMode, 9589), GRAPHICS_KEY(GraphicsMode, 9692, GraphicsMode),
    GRAPHICS_KEY(ResourceUsage, 9762, ResourceUsage), DRAWING_KEY(0), DRAWING_KEY(1), DRAWING_KEY(2), DRAWING_KEY(3),
    DRAWING_KEY(4), DRAWING_KEY(5), DRAWING_KEY(6), DRAWING_KEY(7), DRAWING_KEY(8), DRAWING_KEY(9), DRAWING_KEY(10),
    DRAWING_KEY(11), INT_KEY(FontsOptions, 9772), INT_KEY(MinFontSize, 9782), INT_KEY(MaxFontSize, 10192),
    INT_KEY(AutomaticAliasing, 11242), INT_KEY(ServerOptions, 10242), INT_KEY(WindowManagementOptions, 10312),
    INT_KEY(QuitTimeout, 10262), INT_KEY(ClipboardTimeout, 10452), INT_KEY(DefaultVisualClass, 10232),
    INT_KEY(ColorOptions, 10442), INT_KEY(ScreenSaverPattern, 10212), SAVER_KEY(ScreenSaverTimeout, 10272),
    SAVER_KEY(ScreenSaverInterval, 10282), INT_KEY(BackingStore, 10222), TEXT_KEY(ClipboardSelection, 9422),
    TEXT_KEY(ClipboardTarget, 10492), TEXT_KEY(DefaultFont, 9442), TEXT_KEY(CursorFont, 9452),
    TEXT_KEY(FontPath, 9462), TEXT_KEY(KeyMap, 9552), TEXT_KEY(RGBDatabase, 10252), INT_KEY(MessageQueue, 10302),
    INT_KEY(ColormapPolicy, 10342), BYTE_KEY(IdleMode, 10352), BYTE_KEY(AccessControl, 10362),
    TEXT_KEY(SpecialHost, 10382), INT_KEY(XdmcpMode, 10412), TEXT_KEY(DisplayHost, 10422),
    TEXT_KEY(XdmcpDisplayId, 11272), TEXT_KEY(XdmcpKey, 11282), INT_KEY(DisplayManagementOptions, 10392),
    INT_KEY(XdmcpTimeout, 10428), TEXT_KEY(Authorization, 10432), COLOR_KEY(IconForeground, 10462),
    COLOR_KEY(IconBackground, 10472), INT_KEY(Extensions, 10482), INT_KEY(Protocols, 10522),
    INT_KEY(DebugOptions, 11222), INT_KEY(NetOptions, 11362), TEXT_KEY(LogFile, 11302),
    LONG_KEY(FastBackingStoreDelay, 10532), LONG_KEY(InstallIconColormapDelay, 10542),
    LONG_KEY(StoreColorsDelay, 10552), INT_KEY(MonitorResolution, 11232), INT_KEY(ManualCutAndPaste, 9432),
    INT_KEY(SecurityMode, 11262),
};
// Has no row in the table because loading forces ColorMode to 0; SaveServerSettings compares and
// writes this key by itself.
constexpr unsigned kColorModeKey = 9572;

// Keys outside the record that the start-up reads.
constexpr unsigned kPrivateDirKey = 11202, kHostsKey = 10372, kProgramStarterKey = 9582, kCopyAreaToolKey = 10572,
                   kOldAppNameKey = 10292, kHardPlanesKey = 10512;

// ShellFlags bit of a configuration-only run ("-config").
constexpr uint32_t kShellConfigOnly = 1;
// Bit of WindowManagementOptions whose change may call for a restart, depending on the window mode
// in force.
constexpr int32_t kWindowsLargerThanDisplay = 0x80;

// Tests one bit, so it holds whatever other shell flags are set. Such a run stores settings but
// leaves listeners and authorizations alone.
bool ConfigurationRun() { return ShellFlags & kShellConfigOnly; }

// Offsets count bytes, so the record is viewed as bytes before the offset is added.
uint8_t* FieldOf(ServerSettings* s, const SettingKey& k) { return reinterpret_cast<uint8_t*>(s) + k.offset; }
const uint8_t* FieldOf(const ServerSettings* s, const SettingKey& k) {
  return reinterpret_cast<const uint8_t*>(s) + k.offset;
}

// Text and byte fields are stored inside their cases; the other kinds leave a 32-bit value for the
// shared copy at the end.
void LoadKey(ServerSettings* s, const SettingKey& k) {
  uint8_t* field = FieldOf(s, k);
  unsigned fallback = IniDefaultId(k.key);
  int32_t value = 0;
  switch (k.kind) {
    case Kind::kText:
      GetIniString(k.key, fallback, reinterpret_cast<char*>(field), static_cast<int>(k.size));
      return;
    case Kind::kByte:
      *field = static_cast<uint8_t>(GetIniInt(k.key, fallback));
      // Returning here matters: the four-byte copy below would overwrite the three bytes after a
      // one-byte field.
      return;
    case Kind::kColor:
      value = GetIniColor(k.key, fallback);
      break;
    case Kind::kLong:
      value = GetIniLong(k.key, fallback);
      break;
    case Kind::kSaverTime:
      // Pattern 0 makes the time load as 0 whatever its key holds. The test reads a field of the
      // same record, so ScreenSaverPattern must stand before the saver times in the table.
      value = s->ScreenSaverPattern != 0 ? GetIniLong(k.key, fallback) : 0;
      break;
    case Kind::kInt:
      value = GetIniInt(k.key, fallback);
      break;
  }
  std::memcpy(field, &value, sizeof value);
}

// Text is compared up to its terminator, so leftover bytes behind it don't count as a change.
// Kinds other than text and byte are compared as four raw bytes.
bool Differs(const ServerSettings& a, const ServerSettings& b, const SettingKey& k) {
  const uint8_t* x = FieldOf(&a, k);
  const uint8_t* y = FieldOf(&b, k);
  switch (k.kind) {
    case Kind::kText:
      return std::strncmp(reinterpret_cast<const char*>(x), reinterpret_cast<const char*>(y), k.size) != 0;
    case Kind::kByte:
      return *x != *y;
    default:
      return std::memcmp(x, y, sizeof(int32_t)) != 0;
  }
}

void WriteKey(const ServerSettings& s, const SettingKey& k) {
  const uint8_t* field = FieldOf(&s, k);
  if (k.kind == Kind::kText) {
    // At most k.size - 1 characters are copied, so this buffer serves text fields of up to 256
    // bytes. The bound also gives a terminated string when the field itself has no terminator.
    char text[256];
    size_t n = strnlen(reinterpret_cast<const char*>(field), k.size - 1);
    std::memcpy(text, field, n);
    text[n] = '\0';
    SetIniString(k.key, text);
    return;
  }
  if (k.kind == Kind::kByte) {
    SetIniInt(k.key, *field);
    return;
  }
  // Integers, longs and saver times share this path and are written with SetIniInt; colours have
  // their own writer.
  int32_t value;
  std::memcpy(&value, field, sizeof value);
  if (k.kind == Kind::kColor)
    SetIniColor(k.key, static_cast<uint32_t>(value));
  else
    SetIniInt(k.key, value);
}

// Returns null for an id without a row. WriteGroup and the drawing-operation loop dereference the
// result directly, so the ids they use must be in the table.
const SettingKey* Key(unsigned id) {
  for (const SettingKey& k : kSettingKeys)
    if (k.key == id) return &k;
  return nullptr;
}

// Covers the twelve ids 10762 to 10773, matching DRAWING_KEY(0) to DRAWING_KEY(11).
bool IsDrawingOperation(unsigned id) { return id >= 10762 && id < 10774; }

// Keys written by their group's rule rather than one by one.
bool WrittenByGroup(unsigned id) {
  // These keys are loaded through the table like the rest, but the saving loop skips them. A key
  // listed here needs a matching group write in SaveServerSettings, or its changes are never
  // stored.
  switch (id) {
    case 9692: case 9762:  // graphics mode record
    case 9772: case 9782: case 10192:  // Windows font options
    case 10412: case 10422:  // XdmcpMode, DisplayHost
    case 11272: case 11282:  // XdmcpDisplayId, XdmcpKey
      return true;
    default:
      return IsDrawingOperation(id);
  }
}

// Writes without comparing, so one changed member stores its whole group.
void WriteGroup(const ServerSettings& e, std::initializer_list<unsigned> ids) {
  for (unsigned id : ids) WriteKey(e, *Key(id));
}

// The stored part of the graphics mode record (the flags and the spare word live only in memory).
bool GraphicsRecordDiffers(const ServerSettings& e, const ServerSettings& f) {
  const GraphicsModeSettings &a = e.GraphicsModeRecord, &b = f.GraphicsModeRecord;
  // Drawing operations are compared in any graphics mode, although they are written in mode 2
  // alone.
  return a.GraphicsMode != b.GraphicsMode || a.ResourceUsage != b.ResourceUsage ||
         std::memcmp(a.DrawingOperation, b.DrawingOperation, sizeof a.DrawingOperation) != 0;
}

// Reads at most fromSize - 1 characters, cuts to the target and always terminates; both sizes must
// be at least 1. A 40-character name going into a 32-byte buffer keeps its first 31 characters.
void CopyText(char* to, size_t size, const char* from, size_t fromSize) {
  size_t n = strnlen(from, fromSize - 1);
  if (n >= size) n = size - 1;
  std::memcpy(to, from, n);
  to[n] = '\0';
}

// Any mode other than 1 or 2 means broadcast, which makes no use of DisplayHost.
void StartXdmcpByMode(const ServerSettings& s) {
  if (s.XdmcpMode == 1) {
    SetXdmcpQueryHost(s.DisplayHost);
  } else if (s.XdmcpMode == 2) {
    SetXdmcpIndirectHost(s.DisplayHost);
  } else {
    SetXdmcpBroadcast();
  }
}

// The old authorizations go first, then the file name is set, then the file is read, so the read
// follows the new name. A configuration run sets the name and nothing more.
void ApplyAuthorizationFile(const ServerSettings& s) {
  if (!ConfigurationRun()) ResetAllAuthorizations();
  SetAuthorizationFile((s.SecurityMode & kSecurityAuthorizationFile) ? s.Authorization : nullptr);
  if (!ConfigurationRun()) ReadAuthorityFile();
}

void ApplyOutsideKeys() {
  // These buffers end with the function, so a receiver that needs the strings later must copy them
  // during the call.
  char privateDir[260], hosts[260], programStarter[128], copyAreaTool[128], oldAppName[32];
  GetIniString(kPrivateDirKey, IniDefaultId(kPrivateDirKey), privateDir, sizeof privateDir);
  GetIniString(kHostsKey, IniDefaultId(kHostsKey), hosts, sizeof hosts);
  GetIniString(kProgramStarterKey, IniDefaultId(kProgramStarterKey), programStarter, sizeof programStarter);
  GetIniString(kCopyAreaToolKey, IniDefaultId(kCopyAreaToolKey), copyAreaTool, sizeof copyAreaTool);
  GetIniString(kOldAppNameKey, IniDefaultId(kOldAppNameKey), oldAppName, sizeof oldAppName);
  CopyText(HostsFileName, sizeof HostsFileName, hosts, sizeof hosts);
  SettingsReceivers->ApplyShellFiles(privateDir, programStarter, copyAreaTool, oldAppName);
  SettingsReceivers->ApplyHardPlanes(GetIniInt(kHardPlanesKey, IniDefaultId(kHardPlanesKey)));
}

// Shared by start-up and saving, so it handles just the two options that a running server can
// change. It expects the full option word, not a mask of changes.
void ApplyServerOptions(int32_t options) {
  BugCompatibilityMode = (options & kBugCompatibility) != 0;
  ServerResetEnabled = (options & kServerReset) != 0;
}

}  // namespace

// Fills the fields that have a table row and leaves other members as they were, which is why both
// callers zero the record first. The result is always 1.
int LoadServerSettings(ServerSettings* s) {
  for (const SettingKey& k : kSettingKeys) LoadKey(s, k);
  s->ColorMode = 0;
  // Clears the low 16 bits and keeps the high ones: 0x00030005 becomes 0x00030000.
  s->GraphicsModeRecord.flags &= ~0xFFFF;
  return 1;
}

void ApplyStartupSettings() {
  ApplyOutsideKeys();
  ServerSettings s;
  // Members without a table row, such as the graphics flags, would otherwise hold indeterminate
  // values when the record goes to the receivers.
  std::memset(&s, 0, sizeof s);
  LoadServerSettings(&s);
  WriteTimeout = s.WriteTimeout;
  // This compares the whole of ShellFlags, unlike ConfigurationRun: with a further flag set, the
  // equality fails and DisplayMode alone decides.
  MultipleWindowMode = s.DisplayMode != 0 || ShellFlags == kShellOptimize;
  CopyText(DefaultFontName, sizeof DefaultFontName, s.DefaultFont, sizeof s.DefaultFont);
  CopyText(CursorFontName, sizeof CursorFontName, s.CursorFont, sizeof s.CursorFont);
  CopyText(DefaultFontPath, sizeof DefaultFontPath, s.FontPath, sizeof s.FontPath);
  CopyText(RgbDatabaseName, sizeof RgbDatabaseName, s.RGBDatabase, sizeof s.RGBDatabase);
  BackingStoreDisabled = s.BackingStore == 0;
  // The stored value is one higher than the one used: 1 gives 0 and 3 gives 2. A stored 0 disables
  // backing store and leaves the default untouched.
  if (s.BackingStore != 0) DefaultBackingStore = s.BackingStore - 1;
  // All negative classes become -1 before the receivers see the record.
  if (s.DefaultVisualClass < 0) s.DefaultVisualClass = -1;
  ApplyServerOptions(s.ServerOptions);
  // Save-unders change only with a restart, so the bit counts here alone; "-su" may still switch them off.
  if (!(s.ServerOptions & kSaveUnder)) SaveUndersDisabled = 1;
  // Transports that are configured but not available are dropped here, so EnabledTransports can
  // hold fewer bits than Protocols.
  EnabledTransports = static_cast<uint32_t>(s.Protocols) & AvailableTransportMask();
  SetXdmcpRetransmitBase(s.XdmcpTimeout);
  DebugOptions = static_cast<uint32_t>(s.DebugOptions);
  // The option can switch logging on, but a clear bit leaves RequestLogging as it was.
  if (DebugOptions & kDebugRequestLogging) RequestLogging = 1;
  NetOptions = static_cast<uint32_t>(s.NetOptions);
  CopyText(SpecialHost, sizeof SpecialHost, s.SpecialHost, sizeof s.SpecialHost);
  SetXdmcpOneSession(s.DisplayManagementOptions & 1);
  SetXdmcpSelectFirst(s.DisplayManagementOptions & 2);
  // The length is passed separately and stops at the buffer size less one, so a missing terminator
  // cannot carry it past the field.
  SetXdmcpDisplayId(s.XdmcpDisplayId, static_cast<int>(strnlen(s.XdmcpDisplayId, sizeof s.XdmcpDisplayId - 1)));
  SetXdmcpKey(s.XdmcpKey, static_cast<int>(strnlen(s.XdmcpKey, sizeof s.XdmcpKey - 1)));
  // The Windows side: screen, shell, window manager, clipboard, keyboard, back end and Windows fonts.
  SettingsReceivers->ApplyDesktopSettings(s, MultipleWindowMode != 0);
  SettingsReceivers->ApplyBackEndSettings(s);
  SettingsReceivers->ApplyWindowsFontSettings(s);
  SetHostAccessControl(s.SecurityMode & kSecurityHostAccess);
  ApplyAuthorizationFile(s);
  // XDMCP starts last, when its retransmit base, session options, display id and key have already
  // been handed over.
  if (s.SecurityMode & kSecurityXdmcp)
    StartXdmcpByMode(s);
  else
    DisableXdmcp();
}

// Compares the edited record with what the INI file holds, writes the keys that differ and applies
// what can change at once. Returns how many changes need a restart, 0 when none does.
int SaveServerSettings(const ServerSettings& e) {
  if (!ConfigurationRun()) SettingsReceivers->RebuildProgramStarterMenu();
  ServerSettings f;
  std::memset(&f, 0, sizeof f);
  // All later tests compare against this snapshot, so it must be taken before the first key is
  // written; afterwards the file would already match e.
  LoadServerSettings(&f);
  for (const SettingKey& k : kSettingKeys)
    if (!WrittenByGroup(k.key) && Differs(e, f, k)) WriteKey(e, k);
  // The loaded ColorMode is always 0, so any nonzero edited value is written here and counted as a
  // restart below.
  if (e.ColorMode != f.ColorMode) SetIniInt(kColorModeKey, e.ColorMode);

  int restarts = 0;
  // Counts changes rather than setting a flag: a new width and a new height together add 2.
  auto restartIf = [&restarts](bool changed) { restarts += changed ? 1 : 0; };
  restartIf(e.DisplayWidth != f.DisplayWidth);
  restartIf(e.DisplayHeight != f.DisplayHeight);
  restartIf(e.DisplayMode != f.DisplayMode);
  // MultipleWindowMode describes a running desktop, so a configuration run counts as not running
  // in that mode.
  bool runningMultiple = MultipleWindowMode && !ConfigurationRun();
  // The exclusive-or leaves the bits that changed: 0x81 against 0x01 gives 0x80 and passes the
  // test. The restart is counted unless the server is running in multiple-window mode.
  if ((e.WindowManagementOptions ^ f.WindowManagementOptions) & kWindowsLargerThanDisplay) restartIf(!runningMultiple);
  restartIf(e.ColorMode != f.ColorMode);
  restartIf(std::strncmp(e.DefaultFont, f.DefaultFont, sizeof e.DefaultFont) != 0);
  restartIf(std::strncmp(e.CursorFont, f.CursorFont, sizeof e.CursorFont) != 0);
  restartIf(std::strncmp(e.KeyMap, f.KeyMap, sizeof e.KeyMap) != 0);
  // The loop above has already stored the new path; here it goes into the live global, so no
  // restart is counted.
  if (std::strncmp(e.FontPath, f.FontPath, sizeof e.FontPath) != 0)
    CopyText(DefaultFontPath, sizeof DefaultFontPath, e.FontPath, sizeof e.FontPath);

  if (GraphicsRecordDiffers(e, f)) {
    WriteGroup(e, {9692, 9762});
    // Outside mode 2 the drawing operations in the file keep their old values, even when a
    // difference in them led here.
    if (e.GraphicsModeRecord.GraphicsMode == 2)
      for (unsigned i = 0; i < 12; ++i) WriteKey(e, *Key(10762 + i));
  }
  if (e.FontsOptions != f.FontsOptions || e.MinFontSize != f.MinFontSize || e.MaxFontSize != f.MaxFontSize)
    WriteGroup(e, {9772, 9782, 10192});

  int32_t serverOptionChanges = e.ServerOptions ^ f.ServerOptions;
  // Either changed bit passes the full new word, since the function sets both flags from it.
  if (serverOptionChanges & (kBugCompatibility | kServerReset)) ApplyServerOptions(e.ServerOptions);
  restartIf(serverOptionChanges & kSaveUnder);
  restartIf(e.Extensions != f.Extensions);
  restartIf(e.BackingStore != f.BackingStore);
  restartIf(std::strncmp(e.RGBDatabase, f.RGBDatabase, sizeof e.RGBDatabase) != 0);
  restartIf(e.DefaultVisualClass != f.DefaultVisualClass);
  // Only bit 0 of ColorOptions needs a restart; the other bits are stored without one.
  restartIf((e.ColorOptions ^ f.ColorOptions) & 1);

  // The table loop stores the new value in both kinds of run; opening and closing listeners is
  // left to a running server.
  if (e.Protocols != f.Protocols && !ConfigurationRun()) {
    uint32_t next = static_cast<uint32_t>(e.Protocols) & AvailableTransportMask();
    // Differences are taken from the transports in force, not from the stored value. With 0b011
    // enabled and 0b110 wanted, removed is 0b001 and added is 0b100, and the shared 0b010 keeps
    // its listeners.
    uint32_t removed = EnabledTransports & ~next, added = next & ~EnabledTransports;
    if (removed) CloseListeners(removed, 1);
    EnabledTransports = next;
    if (added) CreateListeners(added, 1);
  }
  if (e.WriteTimeout != f.WriteTimeout) WriteTimeout = e.WriteTimeout;
  if (e.DebugOptions != f.DebugOptions) DebugOptions = static_cast<uint32_t>(e.DebugOptions);

  // Holds a 1 for each security bit that changed, so an unchanged part is not reset or started
  // again.
  int32_t securityChanges = e.SecurityMode ^ f.SecurityMode;
  if (securityChanges & kSecurityHostAccess) SetHostAccessControl(e.SecurityMode & kSecurityHostAccess);
  if (securityChanges & kSecurityAuthorizationFile) ApplyAuthorizationFile(e);
  if (securityChanges & kSecurityXdmcp) {
    if (e.SecurityMode & kSecurityXdmcp)
      StartXdmcpByMode(e);
    else
      DisableXdmcp();
  }
  if (e.XdmcpTimeout != f.XdmcpTimeout) SetXdmcpRetransmitBase(e.XdmcpTimeout);
  if (std::strncmp(e.SpecialHost, f.SpecialHost, sizeof e.SpecialHost) != 0) {
    CopyText(SpecialHost, sizeof SpecialHost, e.SpecialHost, sizeof e.SpecialHost);
    // A configuration run updates the name but does not add the host's addresses.
    if (!ConfigurationRun()) AddSpecialHostAddresses();
  }
  // The stored value is already written; a running server also takes over both session options at
  // once.
  if (e.DisplayManagementOptions != f.DisplayManagementOptions && !ConfigurationRun()) {
    SetXdmcpOneSession(e.DisplayManagementOptions & 1);
    SetXdmcpSelectFirst(e.DisplayManagementOptions & 2);
  }
  // A change here is stored without restarting XDMCP. StartXdmcpByMode uses the values when the
  // XDMCP security bit is switched on, or at the next start-up.
  if (e.XdmcpMode != f.XdmcpMode || std::strncmp(e.DisplayHost, f.DisplayHost, sizeof e.DisplayHost) != 0)
    WriteGroup(e, {10412, 10422});
  // The id and the key travel as a pair: a change in either writes and hands over both, and counts
  // as one restart.
  if (std::strncmp(e.XdmcpDisplayId, f.XdmcpDisplayId, sizeof e.XdmcpDisplayId) != 0 ||
      std::strncmp(e.XdmcpKey, f.XdmcpKey, sizeof e.XdmcpKey) != 0) {
    WriteGroup(e, {11272, 11282});
    SetXdmcpDisplayId(e.XdmcpDisplayId, static_cast<int>(strnlen(e.XdmcpDisplayId, sizeof e.XdmcpDisplayId - 1)));
    SetXdmcpKey(e.XdmcpKey, static_cast<int>(strnlen(e.XdmcpKey, sizeof e.XdmcpKey - 1)));
    restartIf(true);
  }
  // What the Windows side applies at once (window manager, clipboard, keyboard, graphics, Windows fonts).
  SettingsReceivers->ApplyChangedSettings(e, f, ConfigurationRun());
  return restarts;
}
