// The desktop layer's share of the settings: the settings record hands the values over through the
// receivers table at start-up.
#include <cstring>

#include "clipboard_bridge.h"
#include "deferred_calls.h"
#include "desktop_settings.h"
#include "managed_windows.h"
#include "program_starter.h"
#include "server_settings.h"
#include "settings_receivers.h"

namespace {

// Cuts the source to size - 1 characters and always terminates it: a 128-byte buffer keeps at most
// 127. The size must be at least 1.
void CopyText(char* destination, size_t size, const char* source) {
  size_t length = strnlen(source, size - 1);
  std::memcpy(destination, source, length);
  destination[length] = '\0';
}

void ApplyDesktopShellFiles(const char*, const char* programStarter, const char* copyAreaTool, const char* oldAppName) {
  CopyText(ProgramStarterProgram, sizeof ProgramStarterProgram, programStarter);
  CopyText(CopyAreaToolProgram, sizeof CopyAreaToolProgram, copyAreaTool);
  CopyText(DesktopSettings.oldAppName, sizeof DesktopSettings.oldAppName, oldAppName);
}

void ApplyDesktopSettingsRecord(const ServerSettings& s, bool) {
  DesktopSettings.displayWidth = s.DisplayWidth;
  DesktopSettings.displayHeight = s.DisplayHeight;
  DesktopSettings.middleButtonSpeed = s.MiddleButtonSpeed;
  DesktopSettings.localNumLockMode = s.LocalNumLockMode;
  DesktopSettings.serverOptions = static_cast<uint32_t>(s.ServerOptions);
  DesktopSettings.windowManagementOptions = static_cast<uint32_t>(s.WindowManagementOptions);
  DesktopSettings.idleMode = s.IdleMode;
  DesktopSettings.fastBackingStoreDelay = s.FastBackingStoreDelay;
  DesktopSettings.installIconColormapDelay = s.InstallIconColormapDelay;
  DesktopSettings.debugOptions = s.DebugOptions;
  // A negative timeout counts as 0.
  QuitTimeoutSeconds = s.QuitTimeout > 0 ? s.QuitTimeout : 0;
  ColormapPolicySetting = s.ColormapPolicy;
  // A negative colour means not set and leaves the present value alone; the cast would otherwise
  // make it a huge number.
  if (s.IconForeground >= 0) DesktopSettings.iconForeground = static_cast<uint32_t>(s.IconForeground);
  if (s.IconBackground >= 0) DesktopSettings.iconBackground = static_cast<uint32_t>(s.IconBackground);
  CopyText(DesktopSettings.keyMap, sizeof DesktopSettings.keyMap, s.KeyMap);
  ApplyClipboardSettings(s);
}

// The receiver that was installed before ours, called after it so that both layers see a change.
void (*previousChangedSettings)(const ServerSettings&, const ServerSettings&, bool) = nullptr;

void ApplyChangedDesktopSettings(const ServerSettings& edited, const ServerSettings& fresh, bool configurationRun) {
  if (!configurationRun) ApplyClipboardSettings(edited);
  if (previousChangedSettings) previousChangedSettings(edited, fresh, configurationRun);
}

// Static because SetSettingsReceivers is given its address, not a local that would go when the
// installer returns.
SettingsReceiverTable desktopReceivers;

}  // namespace

// Starts from a copy of the current table, so receivers not replaced here keep working. Call it
// once: run again on its own table, it would save ApplyChangedDesktopSettings as its own
// predecessor, and that would recurse without end.
void InstallDesktopSettingsReceivers() {
  desktopReceivers = *SettingsReceivers;
  desktopReceivers.ApplyShellFiles = ApplyDesktopShellFiles;
  desktopReceivers.ApplyDesktopSettings = ApplyDesktopSettingsRecord;
  // Must be saved before the next line overwrites it.
  previousChangedSettings = desktopReceivers.ApplyChangedSettings;
  desktopReceivers.ApplyChangedSettings = ApplyChangedDesktopSettings;
  desktopReceivers.RebuildProgramStarterMenu = [] { BuildProgramStarterMenu(); };
  SetSettingsReceivers(&desktopReceivers);
}
