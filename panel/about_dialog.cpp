// The About box: the program's logo and, while the server runs, its memory, resources and free client slots.
#include "about_dialog.h"

#include <cstdio>
#include <initializer_list>

#include "heap.h"
#include "ini.h"
#include "panel_internal.h"
#include "resource_cache.h"
#include "window_utilities.h"

namespace {

constexpr int kAboutTemplate = 6;
enum : int {
  kLogo = 8,
  kSystemMemoryLabel = 10,
  kSystemMemoryUnit = 11,
  kSystemMemory = 12,
  kHeapFree = 13,
  kHeapTotal = 14,
  kResourcesUsed = 15,
  kSlotsFree = 16,
  kSlotsTotal = 17,
  kFigures = 19
};

// Shortens the box so that it ends where the kFigures control begins, hiding everything below.
// Both rectangles are in screen coordinates, so their difference is a height: a box top at 100 and
// a marker top at 260 leave a box 160 pixels tall.
void CutOffAtFigures(HWND dialog) {
  RECT marker, whole;
  GetWindowRect(GetDlgItem(dialog, kFigures), &marker);
  GetWindowRect(dialog, &whole);
  SetWindowPos(dialog, nullptr, 0, 0, whole.right - whole.left, marker.top - whole.top, SWP_NOMOVE | SWP_NOZORDER);
}

void ShowFigures(HWND dialog) {
  uint32_t committed = 0, uncommitted = 0;
  HeapStatistics(&committed, &uncommitted);
  ShowNumber(dialog, kHeapFree, static_cast<long>(uncommitted / 1024));
  // The sum is made in 64 bits because two 32-bit byte counts can wrap: 3 GiB plus 2 GiB must give
  // 5242880 KB, not 1048576.
  ShowNumber(dialog, kHeapTotal, static_cast<long>((static_cast<uint64_t>(committed) + uncommitted) / 1024));
  int percent = 0;
  // Purging comes first, so the percentage is measured after the cache has been purged.
  PurgeResourceCache();
  GdiHeapPercentUsed(&percent);
  ShowNumber(dialog, kResourcesUsed, percent);
  uint16_t used = 0, unused = 0;
  CountClientSlots(&used, &unused);
  ShowNumber(dialog, kSlotsFree, unused);
  ShowNumber(dialog, kSlotsTotal, used + unused);
}

// The 16-bit configuration also shows the free system memory: the template's hidden row is shown and the box
// made tall enough for it.
void ShowSystemMemory(HWND dialog) {
  MEMORYSTATUSEX status{};
  // GlobalMemoryStatusEx fails unless the structure's size is filled in beforehand.
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return;
  uint64_t kilobytes = status.ullAvailPageFile / 1024;
  // A long has 32 bits on Windows, so larger values are capped rather than turned negative by the
  // cast.
  ShowNumber(dialog, kSystemMemory, static_cast<long>(kilobytes > 0x7FFFFFFF ? 0x7FFFFFFF : kilobytes));
  for (int id : {kSystemMemoryLabel, kSystemMemory, kSystemMemoryUnit}) ShowWindow(GetDlgItem(dialog, id), SW_SHOW);
  RECT row, client, whole;
  GetWindowRect(GetDlgItem(dialog, kSystemMemory), &row);
  GetClientRect(dialog, &client);
  // Converts the client rectangle's two corners to screen coordinates, the system row is already
  // in.
  MapWindowPoints(dialog, nullptr, reinterpret_cast<POINT*>(&client), 2);
  GetWindowRect(dialog, &whole);
  // Half a row's height is kept as a margin below the row. With the row from 300 to 316 and the
  // client bottom at 310, 316 + 8 - 310 makes the box 14 pixels taller.
  int missing = static_cast<int>(row.bottom + (row.bottom - row.top) / 2 - client.bottom);
  if (missing > 0)
    SetWindowPos(dialog, nullptr, 0, 0, whole.right - whole.left, whole.bottom - whole.top + missing,
                 SWP_NOMOVE | SWP_NOZORDER);
}

void PaintLogo(const DRAWITEMSTRUCT* item) {
  HICON icon = LoadIconA(ServerInstance, "alogo");
  if (!icon) return;
  int size = GetSystemMetrics(SM_CXICON) * 2;
  HDC dc = item->hDC;
  FillRect(dc, &item->rcItem, GetSysColorBrush(COLOR_BTNFACE));
  DrawIconEx(dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
  HPEN shadow = CreatePen(PS_SOLID, 3, GetSysColor(COLOR_BTNSHADOW));
  HGDIOBJ old = SelectObject(dc, shadow);
  MoveToEx(dc, size + 1, 1, nullptr);
  LineTo(dc, size + 1, size + 1);
  LineTo(dc, 1, size + 1);
  // The pen must be out of the device context before it can be deleted.
  SelectObject(dc, old);
  DeleteObject(shadow);
}

}  // namespace

INT_PTR CALLBACK ABOUT(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      // Leaves room for PaintLogo's shadow: a 32-pixel icon is drawn at 64, the 3-pixel pen
      // centred on 65 reaches 66, and the control becomes 68 wide.
      int size = GetSystemMetrics(SM_CXICON) * 2 + 2;
      SetWindowPos(GetDlgItem(dialog, kLogo), nullptr, 0, 0, size + 2, size + 2, SWP_NOMOVE | SWP_NOZORDER);
      if (IsConfigurationRun()) {
        CutOffAtFigures(dialog);
      } else {
        EnableOwnWindows(false);
        ShowFigures(dialog);
        if (IsSixteenBitBuild()) ShowSystemMemory(dialog);
      }
      return TRUE;
    }
    case WM_DRAWITEM:
      if (wParam == kLogo) PaintLogo(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        // Undoes the disabling from WM_INITDIALOG under the same condition. It precedes EndDialog
        // so that one of the program's windows can take the activation when the box closes.
        if (!IsConfigurationRun()) EnableOwnWindows(true);
        EndDialog(dialog, TRUE);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

void ShowAboutDialog(HWND owner) { RunDialog(kAboutTemplate, owner, ABOUT); }
