// The system colours that a plain palette took come back on the emergency way out of a fatal error, not
// only at the orderly end of the shell.
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "os_platform.h"
#include "palettes.h"
#include "server_settings.h"
#include "settings_receivers.h"
#include "deferred_calls.h"
#include "gdi_state.h"
#include "window_paint.h"

namespace {

// Reads system colours 0 to 18 into one vector, so that two snapshots compare with a single
// equality.
std::vector<COLORREF> SystemColours() {
  std::vector<COLORREF> c;
  for (int i = COLOR_SCROLLBAR; i <= COLOR_BTNTEXT; ++i) c.push_back(GetSysColor(i));
  return c;
}

TEST(FatalError, EmergencyTeardownRestoresTheSystemColours) {
  const OsPlatformOps* previous = OsPlatform;
  InstallDesktopPlatform();
  std::vector<COLORREF> before = SystemColours();
  sysTakeSystemColours();
  // If the palette took nothing, the comparison after the teardown would pass without proving a
  // restore.
  ASSERT_NE(SystemColours(), before);
  OsPlatform->EmergencyTeardown();
  EXPECT_EQ(SystemColours(), before);
  SetOsPlatform(previous);
}

TEST(FatalError, ColourSettingsReachTheBackEndOnceHoweverOftenTheShellInstalls) {
  const OsPlatformOps* previous = OsPlatform;
  InstallDesktopPlatform();
  // The second install must leave the route from SettingsReceivers to ColourSettings working.
  InstallDesktopPlatform();
  uint32_t options = BackEndServerOptions, wmOptions = BackEndWindowManagementOptions;
  int colorMode = GdiState.colorMode;
  ServerSettings s{};
  // The options and colour mode in force are handed back unchanged, so that the two colour fields
  // are what this call brings as new.
  s.ServerOptions = static_cast<int32_t>(options);
  s.WindowManagementOptions = static_cast<int32_t>(wmOptions);
  s.ColorMode = colorMode;
  s.ColorOptions = kFastColorChanges;
  s.StoreColorsDelay = 250;
  SettingsReceivers->ApplyBackEndSettings(s);
  EXPECT_EQ(ColourSettings.colorOptions, kFastColorChanges);
  EXPECT_EQ(ColourSettings.storeColorsDelay, 250);
  // ColourSettings is global and outlives the test, so the values applied above are replaced
  // before other tests run.
  ColourSettings = ColourModeSettings{kWindowsSystemColors, 0};
  SetOsPlatform(previous);
}

}  // namespace
