// The Devices page: keyboard map files, NumLock and shortcut keys, the middle-button chord, the video
// adapter and monitor resolution, the transports to listen on, and the blocked-write time-out.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "connection.h"
#include "desktop_settings.h"
#include "ini.h"
#include "keyboard_map.h"
#include "panel_internal.h"

namespace {

// Shows the device settings and stores them on OK, after the three numbers have been checked. The
// keyboard list shows descriptions, and a hidden index at the end of each entry leads back to the
// file path in mapPaths. The transports are split over an active and an available list, and their
// names are turned back into bits when the page is saved. InitDevices fills the controls, the
// dialog procedure moves transports and switches the speed field, and SaveDevices collects the
// result.
enum : int {
  kKeyboardMap = 100, kMiddleButton = 101, kFirstSpeedControl = 102, kSpeed = 103, kLastSpeedControl = 104,
  kVideoAdapter = 105, kMonitorResolution = 106, kActive = 107, kAdd = 108, kRemove = 109, kAvailable = 110,
  kLocalNumLock = 111, kShortCutKeys = 112, kBlockedTimeout = 113,
};
constexpr unsigned kKeyKeymapDir = 11352;
constexpr unsigned kKeyMiddleButtonSpeed = 9522;
constexpr unsigned kTextAutomaticDetection = 10934;
constexpr unsigned kTextFirstTransport = 2590;  // 2589 + bit number counted from 1
constexpr int kTransports = 4;
constexpr size_t kMostMaps = 64;

// An entry's mark is its path's position here, so the order must not change while the page is
// open.
std::vector<std::string> mapPaths;

void FillKeyboardMaps(HWND page) {
  mapPaths.clear();
  char dir[128] = "";
  GetIniString(kKeyKeymapDir, IniDefaultId(kKeyKeymapDir), dir, sizeof dir);
  std::string folder = std::string(dir) + "\\";
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "*.xkg").c_str(), &found);
  // Stays 0 when the saved map is not among the files found, which selects the first file the
  // search returned.
  int selected = 0;
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::string path = folder + found.cFileName;
      char description[128];
      // In a do loop, continue jumps to the condition, so an unreadable file is passed over and
      // the search goes on.
      if (!ReadKeyboardMapDescription(path.c_str(), description, sizeof description)) continue;
      char entry[256];
      // The 99 blanks push the mark out of sight: \"German\" as the fifth path becomes the name,
      // the blanks and #4. The longest case, 127 + 99 + 3 characters, still fits the buffer.
      std::snprintf(entry, sizeof entry, "%s%99s#%d", description, "", static_cast<int>(mapPaths.size()));
      SendDlgItemMessageA(page, kKeyboardMap, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry));
      // The position is taken before push_back, so it equals the index the path is about to get.
      // Case is ignored, as it is in Windows file names.
      if (lstrcmpiA(path.c_str(), EditedSettings.KeyMap) == 0) selected = static_cast<int>(mapPaths.size());
      mapPaths.push_back(path);
    } while (mapPaths.size() < kMostMaps && FindNextFileA(search, &found));
    FindClose(search);
  }
  // The list is sorted: find the entry of the selected path by its index mark.
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, "#%d", selected);
  int count = static_cast<int>(SendDlgItemMessageA(page, kKeyboardMap, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    char text[256] = "";
    // CB_GETLBTEXT takes no buffer size, so the length has to be tested first.
    if (SendDlgItemMessageA(page, kKeyboardMap, CB_GETLBTEXTLEN, i, 0) >= static_cast<LRESULT>(sizeof text)) continue;
    SendDlgItemMessageA(page, kKeyboardMap, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
    // Searching from the end finds the mark even when the description itself contains a #.
    const char* mark = std::strrchr(text, '#');
    if (mark && std::strcmp(mark, wanted) == 0) {
      SelectIndex(page, kKeyboardMap, i);
      return;
    }
  }
  SelectIndex(page, kKeyboardMap, 0);
}

// Reads the mark of the selected entry and copies that path. With no selection or an unusable
// mark, KeyMap keeps its value.
void SaveKeyboardMap(HWND page) {
  int index = SelectedIndex(page, kKeyboardMap);
  if (index < 0) return;
  char text[256] = "";
  if (SendDlgItemMessageA(page, kKeyboardMap, CB_GETLBTEXTLEN, index, 0) >= static_cast<LRESULT>(sizeof text)) return;
  SendDlgItemMessageA(page, kKeyboardMap, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text));
  const char* mark = std::strrchr(text, '#');
  if (!mark) return;
  char* end = nullptr;
  long number = std::strtol(mark + 1, &end, 10);
  // Accepts digits up to the end of the text and an index within mapPaths; \"#\" alone or \"#4x\"
  // is refused.
  if (end == mark + 1 || *end || number < 0 || static_cast<size_t>(number) >= mapPaths.size()) return;
  std::snprintf(EditedSettings.KeyMap, sizeof EditedSettings.KeyMap, "%s", mapPaths[number].c_str());
}

// Serves both the first display and each click on the box. Turned on, it shows the saved speed, or
// the ini value if the saved one is 0; turned off, it shows 0 and greys the speed controls.
void ShowMiddleButton(HWND page, bool on) {
  SetCheck(page, kMiddleButton, on);
  long speed = on ? (EditedSettings.MiddleButtonSpeed ? EditedSettings.MiddleButtonSpeed
                                                      : GetIniInt(kKeyMiddleButtonSpeed, IniDefaultId(kKeyMiddleButtonSpeed)))
                  : 0;
  ShowNumber(page, kSpeed, speed);
  EnableDialogControls(page, kFirstSpeedControl, kLastSpeedControl, on);
}

// A transport that is not offered appears in neither list. With offered bits 0 and 2 and Protocols
// 1, bit 0 is listed as active and bit 2 as available.
void FillTransports(HWND page) {
  uint32_t offered = AvailableTransportMask();
  for (int bit = 0; bit < kTransports; ++bit) {
    if (!(offered & (1u << bit))) continue;
    char name[32];
    LoadText(kTextFirstTransport + bit, name, sizeof name);
    int list = (EditedSettings.Protocols & (1 << bit)) ? kActive : kAvailable;
    SendDlgItemMessageA(page, list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
  }
}

void MoveTransport(HWND page, int from, int to) {
  int index = static_cast<int>(SendDlgItemMessageA(page, from, LB_GETCURSEL, 0, 0));
  if (index < 0) return;
  char name[32] = "";
  if (SendDlgItemMessageA(page, from, LB_GETTEXTLEN, index, 0) >= static_cast<LRESULT>(sizeof name)) return;
  // The name must be fetched before the entry is deleted, as it is the only thing carried to the
  // other list.
  SendDlgItemMessageA(page, from, LB_GETTEXT, index, reinterpret_cast<LPARAM>(name));
  SendDlgItemMessageA(page, from, LB_DELETESTRING, index, 0);
  SendDlgItemMessageA(page, to, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
}

// List positions say nothing about bits once entries have moved, so each name is compared with the
// four transport texts. Active texts for bits 0 and 2 give 1 | 4 = 5.
int32_t ActiveProtocols(HWND page) {
  int32_t protocols = 0;
  int count = static_cast<int>(SendDlgItemMessageA(page, kActive, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    char name[32] = "";
    if (SendDlgItemMessageA(page, kActive, LB_GETTEXTLEN, i, 0) >= static_cast<LRESULT>(sizeof name)) continue;
    SendDlgItemMessageA(page, kActive, LB_GETTEXT, i, reinterpret_cast<LPARAM>(name));
    for (int bit = 0; bit < kTransports; ++bit) {
      char known[32];
      LoadText(kTextFirstTransport + bit, known, sizeof known);
      if (std::strcmp(name, known) == 0) protocols |= 1 << bit;
    }
  }
  return protocols;
}

void InitDevices(HWND page) {
  const ServerSettings& s = EditedSettings;
  FillKeyboardMaps(page);
  SetCheck(page, kLocalNumLock, s.LocalNumLockMode != 0);
  SetCheck(page, kShortCutKeys, s.WindowManagementOptions & kWmShortCutKeys);
  ShowMiddleButton(page, s.MiddleButtonSpeed != 0);
  // First and last text are the same, so the list gets a single entry.
  AddStrings(page, kVideoAdapter, kTextAutomaticDetection, kTextAutomaticDetection);
  SelectIndex(page, kVideoAdapter, 0);
  long dpi = s.MonitorResolution;
  // 0 stands for the display's own resolution, which is shown in its place.
  if (dpi == 0) {
    HDC screen = GetDC(nullptr);
    dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
  }
  ShowNumber(page, kMonitorResolution, dpi);
  FillTransports(page);
  ShowNumber(page, kBlockedTimeout, s.WriteTimeout);
}

bool SaveDevices(HWND page) {
  ServerSettings& s = EditedSettings;
  int32_t speed = 0, dpi = 0, timeout = 0;
  // With the box off, speed stays 0, and 0 is what the settings hold for no chord. All three
  // numbers are checked before anything is stored.
  if (IsChecked(page, kMiddleButton) && !ReadNumber(page, kSpeed, 1, 10000, &speed)) return false;
  if (!ReadNumber(page, kMonitorResolution, 0, 1200, &dpi)) return false;
  if (!ReadNumber(page, kBlockedTimeout, 0, 3600, &timeout)) return false;
  SaveKeyboardMap(page);
  s.LocalNumLockMode = IsChecked(page, kLocalNumLock) ? 1 : 0;
  SetBits(&s.WindowManagementOptions, kWmShortCutKeys, IsChecked(page, kShortCutKeys));
  s.MiddleButtonSpeed = speed;
  s.ColorMode = 0;
  // The display's own resolution was shown for 0: keep 0 unless another value was typed.
  HDC screen = GetDC(nullptr);
  int device = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  // With 0 saved on a 96 dpi display, an untouched 96 keeps 0 and a typed 120 is stored. A saved
  // 120 changed to 96 is stored as 96.
  if (!(s.MonitorResolution == 0 && dpi == device)) s.MonitorResolution = dpi;
  // Bits of transports not offered here were never listed, so they are carried over from the old
  // value instead of being lost.
  s.Protocols = ActiveProtocols(page) | (s.Protocols & ~static_cast<int32_t>(AvailableTransportMask()));
  s.WriteTimeout = timeout;
  return true;
}

}  // namespace

INT_PTR CALLBACK DEVICES(HWND page, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      InitDevices(page);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          if (SaveDevices(page)) EndDialog(page, TRUE);
          return TRUE;
        case kMiddleButton:
          ShowMiddleButton(page, IsChecked(page, kMiddleButton));
          return TRUE;
        case kActive:
          if (HIWORD(wParam) == LBN_DBLCLK) MoveTransport(page, kActive, kAvailable);
          return TRUE;
        case kAvailable:
          if (HIWORD(wParam) == LBN_DBLCLK) MoveTransport(page, kAvailable, kActive);
          return TRUE;
        case kAdd:
          MoveTransport(page, kAvailable, kActive);
          return TRUE;
        case kRemove:
          MoveTransport(page, kActive, kAvailable);
          return TRUE;
        default:
          return HandleCancelAndHelp(page, wParam, kHelpDevices);
      }
    case WM_DESTROY:
      mapPaths.clear();
      return FALSE;
    default:
      return FALSE;
  }
}
