// The Graphics page: the general drawing mode, the resource usage and, in Custom mode, one mode per
// operation group, chosen by hand or by timing them.
#include <cstring>

#include "benchmark.h"
#include "panel_internal.h"
#include "server_main.h"
#include "shell.h"

// Lets the user choose a general drawing mode, a resource usage and, in Custom mode, a mode for
// each operation group. GRAPHICS works directly on EditedSettings.GraphicsModeRecord: a group's
// mode is stored as soon as it is chosen, while the general mode and the usage are read on OK.
// InitGraphics keeps a copy of the record, from which cancelling restores it. Timing one group
// runs from the page itself, and timing them all runs in the SERVEROPTIMIZATION dialog, which an
// optimize run opens by itself.
INT_PTR CALLBACK SERVEROPTIMIZATION(HWND, UINT, WPARAM, LPARAM);

namespace {

enum : int {
  kGeneralMode = 120, kResourceUsage = 121, kOperation = 122, kMode = 123, kOptimize = 124, kOptimizeAll = 125,
  kCustomGroup = 126,
};
constexpr int kOptimizationTemplate = 400;
constexpr unsigned kTextCorrect = 1560, kTextCustom = 1562, kTextFirstUsage = 1563, kTextLastUsage = 1567;
constexpr unsigned kTextFirstOperation = 2560, kTextLastOperation = 2570;

GraphicsModeSettings savedRecord;

bool OptimizeRun() { return (ShellFlags & kShellOptimize) != 0; }
// A "-config" run has no server to time.
bool OptimizingAllowed() { return !(ShellFlags & kShellConfig) || OptimizeRun(); }

// The order matters: the first call covers the controls from kOperation to kCustomGroup, which
// include both optimize buttons, so these must be disabled after it.
void EnableCustom(HWND page, bool custom) {
  EnableDialogControls(page, kOperation, kCustomGroup, custom);
  if (!OptimizingAllowed()) EnableDialogControls(page, kOptimize, kOptimizeAll, false);
}

// An out-of-range mode becomes 2, which is Custom.
int ClampedMode(int mode) { return mode >= 0 && mode <= 2 ? mode : 2; }

void ShowOperationMode(HWND page) {
  int group = SelectedIndex(page, kOperation);
  if (group < 0) group = 0;
  SelectIndex(page, kMode, ClampedMode(EditedSettings.GraphicsModeRecord.DrawingOperation[group]));
}

void InitGraphics(HWND page) {
  GraphicsModeSettings& g = EditedSettings.GraphicsModeRecord;
  // Taken before any control can change the record.
  savedRecord = g;
  AddStrings(page, kGeneralMode, kTextCorrect, kTextCustom);
  AddStrings(page, kResourceUsage, kTextFirstUsage, kTextLastUsage);
  AddStrings(page, kOperation, kTextFirstOperation, kTextLastOperation);
  AddStrings(page, kMode, kTextCorrect, kTextCustom);
  if (OptimizeRun()) {
    SelectIndex(page, kGeneralMode, 2);
    EnableCustom(page, true);
    ShowWindow(page, SW_SHOWNORMAL);
    // Posted rather than called, so the timing dialog opens after WM_INITDIALOG has returned. The
    // page is shown first because it is that dialog's parent.
    PostMessageA(page, WM_COMMAND, kOptimizeAll, 0);
  } else {
    SelectIndex(page, kGeneralMode, ClampedMode(g.GraphicsMode));
    EnableCustom(page, ClampedMode(g.GraphicsMode) == 2);
  }
  // An out-of-range usage is shown as choice 1.
  SelectIndex(page, kResourceUsage, g.ResourceUsage >= 0 && g.ResourceUsage <= 4 ? g.ResourceUsage : 1);
  SelectIndex(page, kOperation, 0);
  ShowOperationMode(page);
}

void OptimizeSelected(HWND page) {
  BenchmarkArea area;
  PrepareBenchmarkArea(page, &area);
  int index = SelectedIndex(page, kOperation);
  if (index < 0) index = 0;
  // Operation 3 is timed twice, first with group 11 and then with its own group; both calls pass 3
  // as the last argument.
  if (index == 3) OptimizeOperation(page, nullptr, 11, &EditedSettings.GraphicsModeRecord, index);
  OptimizeOperation(page, nullptr, index, &EditedSettings.GraphicsModeRecord, index);
  RestoreAfterBenchmark(&area);
}

}  // namespace

INT_PTR CALLBACK GRAPHICS(HWND page, UINT message, WPARAM wParam, LPARAM) {
  GraphicsModeSettings& g = EditedSettings.GraphicsModeRecord;
  switch (message) {
    case WM_INITDIALOG:
      InitGraphics(page);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          g.GraphicsMode = SelectedIndex(page, kGeneralMode);
          g.ResourceUsage = SelectedIndex(page, kResourceUsage);
          EndDialog(page, TRUE);
          return TRUE;
        case IDCANCEL:
          // Mode choices and timings may already have changed the record, so the copy is put back
          // and applied again before the page closes.
          g = savedRecord;
          ApplyEditedGraphicsMode(g);
          EndDialog(page, FALSE);
          return TRUE;
        case kGeneralMode:
          if (HIWORD(wParam) == CBN_SELCHANGE) EnableCustom(page, SelectedIndex(page, kGeneralMode) == 2);
          return TRUE;
        case kOperation:
          if (HIWORD(wParam) == CBN_SELCHANGE) ShowOperationMode(page);
          return TRUE;
        case kMode:
          if (HIWORD(wParam) == CBN_SELCHANGE) {
            int group = SelectedIndex(page, kOperation);
            // Stored at once, so switching to another operation does not lose the choice.
            if (group >= 0) g.DrawingOperation[group] = SelectedIndex(page, kMode);
          }
          return TRUE;
        case kOptimize:
          OptimizeSelected(page);
          return TRUE;
        case kOptimizeAll:
          RunDialog(kOptimizationTemplate, page, SERVEROPTIMIZATION, reinterpret_cast<LPARAM>(page));
          return TRUE;
        default:
          return HandleCancelAndHelp(page, wParam, kHelpGraphics);
      }
    default:
      return FALSE;
  }
}
