// What a saved page changes in the running server at once on the Windows side: the window manager's and
// desktop's options, the middle-button chord and NumLock, Fast Mode, the colour options, the graphics mode,
// the Windows fonts and the font path (the clipboard bridge takes its own from the desktop's receiver).
// Restart-only values are left to the restart.
#include <cstring>

#include "benchmark.h"
#include "config_dialog.h"
#include "desktop_settings.h"
#include "font_substitution.h"
#include "font_system.h"
#include "host_window.h"
#include "host_window_ops.h"
#include "log.h"
#include "panel_internal.h"
#include "xdmcp.h"
#include "palettes.h"
#include "server_main.h"
#include "server_settings.h"
#include "settings_receivers.h"
#include "window_paint.h"

namespace {

// Window-management bits that change at once in either mode (the rest are handled one by one below).
constexpr uint32_t kAtOnceWindowOptions = kWmLowerCommand | kWmCloseWarning | kWmShortCutKeys | kWmPanning |
                                          kWmMotifHints | kWmAutoPlacement | 0x800 | 0x1000;

bool Differs(const char* a, const char* b, size_t size) { return std::strncmp(a, b, size) != 0; }

void ApplyWindowOptions(const ServerSettings& e, const ServerSettings& f, bool configurationRun) {
  uint32_t changed = static_cast<uint32_t>(e.WindowManagementOptions ^ f.WindowManagementOptions);
  if (!changed) return;
  uint32_t& options = DesktopSettings.windowManagementOptions;
  uint32_t wanted = static_cast<uint32_t>(e.WindowManagementOptions);
  uint32_t atOnce = kAtOnceWindowOptions;
  bool runningMultiple = MultipleWindowMode && !configurationRun;
  if (runningMultiple) atOnce |= kWmWindowsLargerThanDisplay | kWmFocusFollowsMouse | kWmRootVisible | kWmRootTransparent;
  if (!MultipleWindowMode) atOnce |= kWmScrollBars;
  options = (options & ~(changed & atOnce)) | (wanted & changed & atOnce);
  BackEndWindowManagementOptions = options;
  if (configurationRun || !RootWindow) return;
  if (!MultipleWindowMode && (changed & kWmScrollBars) && RootHostWindow)
    SetRootScrollBars(RootHostWindow, (wanted & kWmScrollBars) != 0);
  if (runningMultiple && (changed & kWmRootTransparent)) {
    LONG_PTR style = GetWindowLongPtrA(RootWindow, GWL_EXSTYLE);
    style = (wanted & kWmRootTransparent) ? (style | WS_EX_TRANSPARENT) : (style & ~WS_EX_TRANSPARENT);
    SetWindowLongPtrA(RootWindow, GWL_EXSTYLE, style);
    InvalidateRect(RootWindow, nullptr, TRUE);
  }
  if (runningMultiple && (changed & kWmRootVisible))
    ShowWindow(RootWindow, (wanted & kWmRootVisible) ? SW_SHOWNOACTIVATE : SW_HIDE);
}

// The receiver installed before this one (the desktop's: the clipboard bridge), run first.
void (*previousChanged)(const ServerSettings&, const ServerSettings&, bool) = nullptr;

void ApplyChanged(const ServerSettings& e, const ServerSettings& f, bool configurationRun) {
  if (previousChanged) previousChanged(e, f, configurationRun);
  ApplyWindowOptions(e, f, configurationRun);
  DesktopSettings.middleButtonSpeed = e.MiddleButtonSpeed;
  DesktopSettings.localNumLockMode = e.LocalNumLockMode;
  if (e.IconForeground >= 0) DesktopSettings.iconForeground = static_cast<uint32_t>(e.IconForeground);
  if (e.IconBackground >= 0) DesktopSettings.iconBackground = static_cast<uint32_t>(e.IconBackground);
  if (e.MonitorResolution != f.MonitorResolution) SettingsReceivers->ApplyMonitorResolution(e.MonitorResolution);

  // Fast Mode (with its tracking bit) and Bug Compatibility and Server Reset; Save Under waits for a restart.
  constexpr uint32_t kAtOnceServerOptions = kFastMode | kFastModeNoTracking | kBugCompatibility | kServerReset;
  uint32_t serverChanges = static_cast<uint32_t>(e.ServerOptions ^ f.ServerOptions) & kAtOnceServerOptions;
  DesktopSettings.serverOptions = (DesktopSettings.serverOptions & ~serverChanges) |
                                  (static_cast<uint32_t>(e.ServerOptions) & serverChanges);
  BackEndServerOptions = DesktopSettings.serverOptions;

  // Empty private colormaps and fast colour changes; the system colours bit waits for a restart.
  constexpr uint32_t kAtOnceColourOptions = 2 | 4;
  uint32_t colourChanges = static_cast<uint32_t>(e.ColorOptions ^ f.ColorOptions) & kAtOnceColourOptions;
  ColourSettings.colorOptions = (ColourSettings.colorOptions & ~colourChanges) |
                                (static_cast<uint32_t>(e.ColorOptions) & colourChanges);

  FontSubstitutionMode = e.AutomaticAliasing;
  if (configurationRun) return;

  if (std::memcmp(&e.GraphicsModeRecord, &f.GraphicsModeRecord, sizeof e.GraphicsModeRecord) != 0)
    ApplyEditedGraphicsMode(e.GraphicsModeRecord);
  bool fontOptions = e.FontsOptions != f.FontsOptions || e.MinFontSize != f.MinFontSize || e.MaxFontSize != f.MaxFontSize;
  if (fontOptions) SettingsReceivers->ApplyWindowsFontSettings(e);
  if (fontOptions || Differs(e.FontPath, f.FontPath, sizeof e.FontPath)) {
    if (int error = SetFontPathFromString(DefaultFontPath))
      WriteLog("The font path from the control panel was refused (X error %d)\n", error);
  }
}

SettingsReceiverTable panelReceivers;

}  // namespace

void InstallPanelSettingsReceivers() {
  ManagerChooserDialog = ChooseDisplayManagerByDialog;
  panelReceivers = *SettingsReceivers;
  if (panelReceivers.ApplyChangedSettings != ApplyChanged) previousChanged = panelReceivers.ApplyChangedSettings;
  panelReceivers.ApplyChangedSettings = ApplyChanged;
  SetSettingsReceivers(&panelReceivers);
}
