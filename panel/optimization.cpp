// Optimizing the drawing modes: each mode of a group is applied and timed, the fastest kept; the
// optimization dialog runs every group in turn and charts the rates.
#include <cstring>

#include "benchmark.h"
#include "gc_ops.h"
#include "gdi_state.h"
#include "host_window.h"
#include "log.h"
#include "panel_internal.h"
#include "server_main.h"

// Operations per second by group and mode. OptimizeOperation fills it, PaintCharts draws it, and
// opening the dialog zeroes it. A group at or above kOptimizedGroups is timed but has no row here.
uint32_t OptimizationResults[kOptimizedGroups][kDrawingModes];

namespace {

enum : int { kOperationList = 122, kModeList = 123 };

// Must stay in ascending order, because ChartScale takes the first entry that is large enough.
const uint32_t kBarScale[20] = {10,    25,    50,    75,     100,    250,    500,    750,     1000,    2500,
                                5000,  7500,  10000, 25000,  50000,  75000,  100000, 500000,  1000000, 1000000};

}  // namespace

// A tie keeps the lower mode: rates of 500, 700 and 700 give mode 1, and all zeros give mode 0.
int FastestMode(const uint32_t rates[kDrawingModes]) {
  int best = 0;
  for (int mode = 1; mode < kDrawingModes; ++mode)
    if (rates[mode] > rates[best]) best = mode;
  return best;
}

// Picks the rate that a full-width bar stands for. Rates of 300, 800 and 650 give 1000, so the
// longest bar fills 80 percent. Above the table's end, a largest rate of 2000000 gives 1500000,
// and PaintCharts clips what sticks out.
uint32_t ChartScale(const uint32_t rates[kDrawingModes]) {
  uint32_t largest = 0;
  for (int mode = 0; mode < kDrawingModes; ++mode) largest = rates[mode] > largest ? rates[mode] : largest;
  for (uint32_t entry : kBarScale)
    if (entry >= largest) return entry;
  return largest / 4 * 3;
}

// Copies the settings into the record that the drawing code takes. This changes only how the
// server draws now; nothing is saved.
void ApplyEditedGraphicsMode(const GraphicsModeSettings& s) {
  GraphicsModeRecord record{};
  record.graphicsMode = s.GraphicsMode;
  for (int i = 0; i < 12; ++i) record.drawingOperation[i] = s.DrawingOperation[i];
  record.flags = static_cast<uint32_t>(s.flags);
  record.resourceUsage = s.ResourceUsage;
  ApplyGraphicsMode(&record);
}

void PrepareBenchmarkArea(HWND page, BenchmarkArea* saved) {
  std::memset(saved, 0, sizeof *saved);
  RECT pageRect;
  GetWindowRect(page, &pageRect);
  int width = BenchmarkWidth();
  int height = pageRect.bottom - pageRect.top;
  if (height < BenchmarkLeastHeight()) height = BenchmarkLeastHeight();
  // Without a single root window the benchmark window is placed in screen coordinates and
  // saved->prepared stays false, so RestoreAfterBenchmark has only that window to remove.
  if (MultipleWindowMode || !RootWindow) {
    // Right of the page if it fits, otherwise left of it, but not off the left edge. On a
    // 1024-pixel screen with width 300, a page ending at 500 gives x = 500; a page from 600 to
    // 1000 gives 300.
    int x = pageRect.right + width < GetSystemMetrics(SM_CXSCREEN) ? pageRect.right : pageRect.left - width;
    CreateBenchmarkWindow(x < 0 ? 0 : x, pageRect.top, width, height);
    return;
  }
  saved->prepared = true;
  saved->rootWasMinimised = IsIconic(RootWindow) != 0;
  // Restored before its rectangle is read, since a minimised window doesn't report its normal
  // place.
  if (saved->rootWasMinimised) ShowWindow(RootWindow, SW_SHOWNOACTIVATE);
  // The window above the root must be noted before SetWindowPos changes the stacking order.
  saved->rootPredecessor = GetWindow(RootWindow, GW_HWNDPREV);
  GetWindowRect(RootWindow, &saved->rootRect);
  // Fills the screen with the root window, directly below the page so that the page stays visible.
  SetWindowPos(RootWindow, page, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), SWP_NOACTIVATE);
  int screenX = pageRect.right + width < GetSystemMetrics(SM_CXSCREEN) ? pageRect.right : pageRect.left - width;
  POINT corner = {screenX < 0 ? 0 : screenX, pageRect.top};
  ScreenToClient(RootWindow, &corner);
  // Adds the scroll offsets to get a place in the scrolled contents: client x 500 with the scroll
  // bar at 200 becomes 700.
  int x = corner.x + GetScrollPos(RootWindow, SB_HORZ), y = corner.y + GetScrollPos(RootWindow, SB_VERT);
  CreateBenchmarkWindow(x < 0 ? 0 : x, y < 0 ? 0 : y, width, height);
}

// Undoes PrepareBenchmarkArea. Clearing prepared at the end keeps a second call from moving the
// root window again.
void RestoreAfterBenchmark(BenchmarkArea* saved) {
  DestroyBenchmarkWindow();
  if (!saved->prepared || !RootWindow) return;
  const RECT& r = saved->rootRect;
  // No predecessor means the root window was on top, hence HWND_TOP.
  SetWindowPos(RootWindow, saved->rootPredecessor ? saved->rootPredecessor : HWND_TOP, r.left, r.top, r.right - r.left,
               r.bottom - r.top, SWP_NOACTIVATE);
  // Minimised last, so that the rectangle set above becomes the place it is restored to.
  if (saved->rootWasMinimised) ShowWindow(RootWindow, SW_SHOWMINNOACTIVE);
  saved->prepared = false;
}

namespace {

// Control ids are a base plus the group or mode: group 3 has chart 413 and label 463, mode 1 has
// swatch 431 and label 481.
constexpr int kFirstChart = 410, kFirstLabel = 460, kFirstSwatch = 430, kFirstModeLabel = 480;
// Which label and swatch are highlighted while a group is timed (-1: none).
struct Highlight {
  int group = -1;
  int mode = -1;
};
Highlight lit;

// UpdateWindow paints at once, so the highlight and bars are current before the next timing starts
// instead of waiting for the message loop.
void Repaint(HWND window) {
  if (!window) return;
  InvalidateRect(window, nullptr, TRUE);
  UpdateWindow(window);
}

}  // namespace

// Times the group's modes by editing *record in place, then puts the saved copy back and changes
// only DrawingOperation[group] to the winner. The window may be null, in which case nothing is
// highlighted or repainted.
int OptimizeOperation(HWND page, HWND window, int group, GraphicsModeSettings* record, int listIndex) {
  HCURSOR old = SetCursor(LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_WAIT)));
  GraphicsModeSettings saved = *record;
  record->GraphicsMode = 2;
  SendDlgItemMessageA(page, kOperationList, CB_SETCURSEL, static_cast<WPARAM>(listIndex), 0);
  // These three groups are timed with another operation held at a fixed mode. The setting is
  // temporary, as restoring the saved copy undoes it.
  if (group == 7) record->DrawingOperation[6] = 1;
  if (group == 10) record->DrawingOperation[9] = 0;
  if (group == 11) record->DrawingOperation[3] = 2;
  if (window && group < kOptimizedGroups) lit.group = group;
  uint32_t rates[kDrawingModes] = {0, 0, 0};
  for (int mode = 0; mode < kDrawingModes; ++mode) {
    record->DrawingOperation[group] = mode;
    SendDlgItemMessageA(page, kModeList, CB_SETCURSEL, static_cast<WPARAM>(mode), 0);
    // The mode must be applied before RunBenchmark, or the previous mode would be timed.
    ApplyEditedGraphicsMode(*record);
    lit.mode = window ? mode : -1;
    Repaint(window);
    rates[mode] = RunBenchmark(group);
    if (group < kOptimizedGroups) OptimizationResults[group][mode] = rates[mode];
  }
  int winner = FastestMode(rates);
  SendDlgItemMessageA(page, kModeList, CB_SETCURSEL, static_cast<WPARAM>(winner), 0);
  *record = saved;
  record->DrawingOperation[group] = winner;
  ApplyEditedGraphicsMode(*record);
  SetCursor(old);
  lit = Highlight{};
  Repaint(window);
  // The rates behind the choice: the modes are close on some displays, and the log says why one won.
  WriteLog("Drawing benchmark of group %d (operations per second): %u, %u, %u; mode %d kept\n", group, rates[0],
           rates[1], rates[2], winner);
  return winner;
}

namespace {

// The optimization dialog's state.
struct OptimizationRun {
  HWND page = nullptr;
  // Must be the first entry of kGroupOrder, since NextGroup only walks forward from here.
  int group = 9;
  bool running = false;
  // Set only after the last group; it becomes the dialog's result.
  bool finished = false;
  BenchmarkArea area{};
};
OptimizationRun run;
constexpr UINT_PTR kOptimizationTimer = 1;
const int kGroupOrder[kOptimizedGroups] = {9, 10, 0, 1, 2, 3, 4, 5, 6, 7, 8};
const COLORREF kModeColours[kDrawingModes] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255)};

// The successor in kGroupOrder: 10 is followed by 0, and 8, the last, gives -1, which ends the
// run.
int NextGroup(int group) {
  for (int i = 0; i + 1 < kOptimizedGroups; ++i)
    if (kGroupOrder[i] == group) return kGroupOrder[i + 1];
  return -1;
}

// GetWindowRect gives screen coordinates; mapping both corners from the desktop turns them into
// the dialog's client coordinates, where PaintCharts draws.
RECT ControlRect(HWND dialog, int id) {
  RECT r{};
  HWND control = GetDlgItem(dialog, id);
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

void PaintCharts(HWND dialog) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(dialog, &ps);
  for (int mode = 0; mode < kDrawingModes; ++mode) {
    RECT r = ControlRect(dialog, kFirstSwatch + mode);
    InflateRect(&r, -1, -1);
    HBRUSH brush = CreateSolidBrush(kModeColours[mode]);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
    if (lit.mode == mode) {
      RECT focus = r;
      InflateRect(&focus, 2, 2);
      DrawFocusRect(dc, &focus);
    }
  }
  for (int group = 0; group < kOptimizedGroups; ++group) {
    RECT chart = ControlRect(dialog, kFirstChart + group);
    InflateRect(&chart, -1, -1);
    uint32_t scale = ChartScale(OptimizationResults[group]);
    int height = (chart.bottom - chart.top) / kDrawingModes;
    for (int mode = 0; mode < kDrawingModes && scale; ++mode) {
      // The product needs 64 bits: 50000000 times a width of 200 is beyond 32. A rate of 800 at
      // scale 1000 and width 200 gives a bar of 160.
      uint64_t length = static_cast<uint64_t>(OptimizationResults[group][mode]) * (chart.right - chart.left) / scale;
      if (length > static_cast<uint64_t>(chart.right - chart.left)) length = chart.right - chart.left;
      RECT bar = {chart.left, chart.top + mode * height, chart.left + static_cast<int>(length), chart.top + (mode + 1) * height};
      HBRUSH brush = CreateSolidBrush(kModeColours[mode]);
      FillRect(dc, &bar, brush);
      DeleteObject(brush);
    }
  }
  EndPaint(dialog, &ps);
}

// Ends a completed or a cancelled run. Winners already found stay in EditedSettings, so a
// cancelled run keeps the groups it got through.
void FinishRun(HWND dialog) {
  KillTimer(dialog, kOptimizationTimer);
  RestoreAfterBenchmark(&run.area);
  EditedSettings.GraphicsModeRecord.flags &= ~4;
  ApplyEditedGraphicsMode(EditedSettings.GraphicsModeRecord);
  run.running = false;
}

void OptimizeNextGroup(HWND dialog) {
  if (!run.running) return;
  // One group is run per tick. The timer is stopped during the timing and set again afterwards,
  // and in the pause between groups the dialog can take a Cancel.
  KillTimer(dialog, kOptimizationTimer);
  // Group 11 has no place in kGroupOrder. It is timed just before group 3, under the same list
  // entry, so its winner is in force when group 3 is timed.
  if (run.group == 3) OptimizeOperation(run.page, dialog, 11, &EditedSettings.GraphicsModeRecord, 3);
  OptimizeOperation(run.page, dialog, run.group, &EditedSettings.GraphicsModeRecord, run.group);
  run.group = NextGroup(run.group);
  if (run.group >= 0) {
    SetTimer(dialog, kOptimizationTimer, 1000, nullptr);
    return;
  }
  run.finished = true;
  FinishRun(dialog);
  // An optimize run closes by itself. finished is already set, so the Cancel handler reports IDOK
  // to the page.
  if (ShellFlags & kShellOptimize) PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
}

}  // namespace

INT_PTR CALLBACK SERVEROPTIMIZATION(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      std::memset(OptimizationResults, 0, sizeof OptimizationResults);
      run = OptimizationRun{};
      run.page = reinterpret_cast<HWND>(lParam);
      run.running = true;
      SetTimer(dialog, kOptimizationTimer, 1000, nullptr);
      // The dialog is shown and painted first, because PrepareBenchmarkArea places the benchmark
      // beside it and may put the root window below it.
      ShowWindow(dialog, SW_SHOWNORMAL);
      UpdateWindow(dialog);
      PrepareBenchmarkArea(dialog, &run.area);
      return TRUE;
    case WM_TIMER:
      OptimizeNextGroup(dialog);
      return TRUE;
    case WM_PAINT:
      PaintCharts(dialog);
      return TRUE;
    case WM_CTLCOLORSTATIC: {
      int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
      if (lit.group >= 0 && id == kFirstLabel + lit.group) {
        SetTextColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_HIGHLIGHTTEXT));
        SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_HIGHLIGHT));
        return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_HIGHLIGHT));
      }
      if (lit.mode >= 0 && id == kFirstModeLabel + lit.mode) {
        SetTextColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_HIGHLIGHTTEXT));
        SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_HIGHLIGHT));
        return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_HIGHLIGHT));
      }
      return FALSE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDCANCEL) {
        // Still running means the user broke off, so the timer and windows must be put right
        // before the dialog ends.
        if (run.running) FinishRun(dialog);
        if (ShellFlags & kShellOptimize) PostMessageA(run.page, WM_COMMAND, run.finished ? IDOK : IDCANCEL, 0);
        EndDialog(dialog, run.finished);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}
