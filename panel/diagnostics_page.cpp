// The Diagnostics page: the log file and which diagnostics are produced.
#include "panel_internal.h"

namespace {

// Shows the log file name and five debug bits, and stores them on OK without any check. The
// kDebugBoxes table drives both directions, so a new box needs only a row there and a control in
// the dialog.
enum : int { kLogFile = 170, kView = 171 };
constexpr unsigned kKeyTextFileEditor = 11292;

struct DebugBox {
  int id;
  int32_t bit;
};
const DebugBox kDebugBoxes[] = {{172, 0x20}, {173, 2}, {174, 1}, {175, 0x10}, {176, 8}};

}  // namespace

INT_PTR CALLBACK DIAGNOSTICS(HWND page, UINT message, WPARAM wParam, LPARAM) {
  ServerSettings& s = EditedSettings;
  switch (message) {
    case WM_INITDIALOG:
      ShowBoundedText(page, kLogFile, s.LogFile, sizeof s.LogFile);
      for (const DebugBox& box : kDebugBoxes) SetCheck(page, box.id, s.DebugOptions & box.bit);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          ReadBoundedText(page, kLogFile, s.LogFile, sizeof s.LogFile);
          // Rebuilt from the boxes alone: boxes 172 and 174 give 0x20 | 1 = 0x21, and a bit
          // without a box ends up clear.
          s.DebugOptions = 0;
          for (const DebugBox& box : kDebugBoxes)
            if (IsChecked(page, box.id)) s.DebugOptions |= box.bit;
          EndDialog(page, TRUE);
          return TRUE;
        // Opens the file named in the field at this moment, which may differ from the saved
        // LogFile.
        case kView: {
          char file[128];
          ReadBoundedText(page, kLogFile, file, sizeof file);
          RunEditorOn(page, kKeyTextFileEditor, file, false);
          return TRUE;
        }
        default:
          return HandleCancelAndHelp(page, wParam, kHelpDiagnostics);
      }
    default:
      return FALSE;
  }
}
