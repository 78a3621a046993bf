// The diagnostics dump: how the screen was set up, written to the log once per run; later generations
// note the reset.
#include "diagnostics.h"

#include <ctime>

#include "display_setup.h"
#include "gdi_state.h"
#include "ini.h"
#include "log.h"
#include "server_main.h"
#include "window.h"

namespace {

constexpr unsigned kReleaseText = 424, kVisualClassNames = 10723, kDefaultVisualClassKey = 10232,
                   kBackingStoreKey = 10222, kSingleWindowText = 2500, kMultipleWindowsText = 2501;
// Lives as long as the process, which is how a later server generation knows that the full dump is
// already in the log.
bool FullDumpWritten = false;

}  // namespace

void ResetDiagnosticsForTests() { FullDumpWritten = false; }

void LogServerDiagnostics() {
  if (FullDumpWritten) {
    WriteLog("Server Reset\n");
    return;
  }
  FullDumpWritten = true;
  char text[128], key[256];
  MyLoadString(kReleaseText, text, sizeof text);
  WriteLog("Release: %s\n", text);
  std::time_t now = std::time(nullptr);
  const char* stamp = std::ctime(&now);
  // The text from ctime already ends in a newline, so the format adds none; a null result still
  // ends the line.
  WriteLog("Date and time: %s", stamp ? stamp : "\n");
  int windowsWidth = GetSystemMetrics(SM_CXSCREEN), windowsHeight = GetSystemMetrics(SM_CYSCREEN);
  WriteLog("Screen size: %d by %d\n", windowsWidth, windowsHeight);
  ScreenRecord* screen = GdiState.screen;
  // Logged only when the screen record differs from the Windows screen in either direction: 1920
  // by 2160 on a 1920 by 1080 display gets the extra line, equal sizes do not.
  if (screen && (screen->width != windowsWidth || screen->height != windowsHeight)) {
    WriteLog("Virtual screen size: %d by %d\n", screen->width, screen->height);
  }
  WriteLog("Planes: %d\n", GdiState.planes);
  WriteLog("Colors: %ld\n", static_cast<long>(GdiState.colours));
  WriteLog("Display class: %d\n", GdiState.DeviceVisualClass);
  const VisualRecord* root = screen ? RootVisualRecord(screen) : nullptr;
  MyLoadString(kDefaultVisualClassKey, key, sizeof key);
  // Class names are consecutive string resources, indexed by the class number: class 4 loads 10723
  // + 4 = 10727. Without a screen or a root visual the offset is 0, so the name of class 0 is
  // logged.
  MyLoadString(kVisualClassNames + (root ? root->visualClass : 0), text, sizeof text);
  WriteLog("%s: %s\n", key, text);
  // The key buffer can be reused because the previous line has already been written.
  MyLoadString(kBackingStoreKey, key, sizeof key);
  WriteLog("%s: %s\n", key, BackingStoreDisabled ? "No" : "Yes");
  // Save-unders are kept through the backing store here: without it the screen offers none.
  WriteLog("Save unders: %s\n", SaveUndersDisabled || BackingStoreDisabled ? "No" : "Yes");
  MyLoadString(MultipleWindowMode ? kMultipleWindowsText : kSingleWindowText, text, sizeof text);
  WriteLog("Display mode: %s\n", text);
}
