// The settings record: the in-memory image of the INI keys the control panel edits, its load, the
// start-up apply into each subsystem's globals, and the save of what changed.
#pragma once
#include <cstdint>

struct GraphicsModeSettings {
  int32_t GraphicsMode;  // 2 Custom: each DrawingOperation applies
  int32_t DrawingOperation[12];
  int32_t flags;  // not stored; low 16 bits cleared at load
  int32_t ResourceUsage;
  int32_t spare;
};

// Fields in the order of the INI file's description; each key has the field's name.
struct ServerSettings {
  int32_t DisplayMode;
  int32_t DisplayWidth;
  int32_t DisplayHeight;
  char FontPath[256];
  char CursorFont[32];
  char DefaultFont[32];
  char ClipboardSelection[32];
  char ClipboardTarget[32];
  int32_t MiddleButtonSpeed;
  int32_t ColorMode;
  char KeyMap[128];
  int32_t WriteTimeout;
  int32_t VkEnterKeycode;
  int32_t VkAltGrKeycode;
  int32_t LocalNumLockMode;
  GraphicsModeSettings GraphicsModeRecord;
  int32_t FontsOptions;
  int32_t MinFontSize;
  int32_t MaxFontSize;
  int32_t AutomaticAliasing;
  char RGBDatabase[128];
  int32_t ServerOptions;
  int32_t ScreenSaverTimeout;
  int32_t ScreenSaverInterval;
  int32_t ScreenSaverPattern;
  int32_t notUsed;
  int32_t QuitTimeout;
  int32_t DefaultVisualClass;
  int32_t BackingStore;
  int32_t MessageQueue;
  int32_t WindowManagementOptions;
  int32_t ColormapPolicy;
  uint8_t IdleMode;
  uint8_t AccessControl;
  char SpecialHost[32];
  int32_t XdmcpMode;
  char DisplayHost[32];
  char XdmcpDisplayId[32];
  char XdmcpKey[32];
  int32_t DisplayManagementOptions;
  int32_t XdmcpTimeout;
  char Authorization[128];
  int32_t ColorOptions;
  int32_t ClipboardTimeout;
  int32_t IconForeground;  // COLORREF, -1 when empty
  int32_t IconBackground;
  int32_t Extensions;
  int32_t Protocols;
  int32_t FastBackingStoreDelay;
  int32_t InstallIconColormapDelay;
  int32_t StoreColorsDelay;
  int32_t DebugOptions;
  int32_t NetOptions;
  char LogFile[128];
  int32_t MonitorResolution;
  int32_t ManualCutAndPaste;
  int32_t SecurityMode;
};

// ServerOptions bits.
enum : int32_t {
  kSaveUnder = 1,
  kBugCompatibility = 2,
  kFastMode = 4,
  kFastModeNoTracking = 8,
  kServerReset = 0x10,
};
// SecurityMode bits.
enum : int32_t { kSecurityHostAccess = 1, kSecurityAuthorizationFile = 2, kSecurityXdmcp = 4 };

// Returns 1.
int LoadServerSettings(ServerSettings* settings);
// Runs inside ParseCommandLine, before the X options.
void ApplyStartupSettings();
// Writes the keys in which edited differs from a fresh load, applies what can change while the server
// runs, and returns how many changes need a restart.
int SaveServerSettings(const ServerSettings& edited);
