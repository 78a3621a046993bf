// The Clipboard page: automatic or manual cut and paste, the X selection bridged to the Windows clipboard,
// the target asked for and the time-out. Cut buffers and "(None)" take no target.
#include <cstring>

#include "panel_internal.h"

namespace {

// Fills the page from EditedSettings, keeps the target controls in step with the chosen selection,
// and writes the fields back on OK. FollowSelection links the two lists: the dialog procedure
// calls it when the selection is picked or edited, and InitClipboard calls it once the lists are
// filled. It also decides whether the time-out is enabled, which SaveClipboard tests before
// reading the number. OK closes the page only when that save succeeds.
enum : int { kMode = 130, kSelection = 132, kFirstTargetControl = 133, kTargets = 134, kTimeout = 136, kLastTargetControl = 137 };
constexpr unsigned kTextAutomatic = 2690, kTextManual = 2691;
constexpr unsigned kTextFirstSelection = 9592, kTextLastSelection = 9603;
constexpr unsigned kTextFirstTarget = 10742, kTextLastTarget = 10746;
constexpr int kFirstTargetless = 3;  // CUT_BUFFER0 to CUT_BUFFER7 and "(None)"

// Compares the name with the fixed target texts in order; a name that matches none gives 0, the
// first entry.
int TargetIndex(const char* target) {
  for (unsigned id = kTextFirstTarget; id <= kTextLastTarget; ++id) {
    char text[32];
    LoadText(id, text, sizeof text);
    if (std::strncmp(text, target, sizeof text) == 0) return static_cast<int>(id - kTextFirstTarget);
  }
  return 0;
}

// typed marks a name that is not a pick among the fixed entries; it takes a target whatever index
// the combo box reports.
void FollowSelection(HWND page, bool typed) {
  int index = SelectedIndex(page, kSelection);
  bool targetless = !typed && index >= kFirstTargetless;
  if (targetless) {
    SelectIndex(page, kTargets, 0);
  } else {
    // Each change of selection goes back to the saved target, so a target picked earlier on the
    // open page is not kept.
    SelectIndex(page, kTargets, TargetIndex(EditedSettings.ClipboardTarget));
  }
  // Controls 133 to 137 switch together, so the time-out field, 136, is greyed along with the
  // target list.
  EnableDialogControls(page, kFirstTargetControl, kLastTargetControl, !targetless);
}

void InitClipboard(HWND page) {
  const ServerSettings& s = EditedSettings;
  AddStrings(page, kMode, kTextAutomatic, kTextManual);
  SelectIndex(page, kMode, s.ManualCutAndPaste ? 1 : 0);
  AddStrings(page, kSelection, kTextFirstSelection, kTextLastSelection);
  ShowBoundedText(page, kSelection, "", sizeof s.ClipboardSelection);
  LRESULT found = SendDlgItemMessageA(page, kSelection, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                      reinterpret_cast<LPARAM>(s.ClipboardSelection));
  // A saved name outside the fixed texts joins the list, so that it can be selected by index like
  // the others.
  if (found == CB_ERR)
    found = SendDlgItemMessageA(page, kSelection, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s.ClipboardSelection));
  SelectIndex(page, kSelection, static_cast<int>(found));
  AddStrings(page, kTargets, kTextFirstTarget, kTextLastTarget);
  ShowNumber(page, kTimeout, s.ClipboardTimeout);
  FollowSelection(page, false);
  // The current selection may be a name that is none of the fixed ones: it takes a target.
  if (found > static_cast<LRESULT>(kTextLastSelection - kTextFirstSelection)) FollowSelection(page, true);
}

bool SaveClipboard(HWND page) {
  ServerSettings& s = EditedSettings;
  int32_t timeout = 0;
  // The check comes before the first write: a refused number leaves EditedSettings as it was.
  if (IsWindowEnabled(GetDlgItem(page, kTimeout)) && !ReadNumber(page, kTimeout, 0, 3600, &timeout)) return false;
  if (!IsWindowEnabled(GetDlgItem(page, kTimeout))) timeout = s.ClipboardTimeout;
  s.ManualCutAndPaste = SelectedIndex(page, kMode) == 1 ? 1 : 0;
  ReadBoundedText(page, kTargets, s.ClipboardTarget, sizeof s.ClipboardTarget);
  ReadBoundedText(page, kSelection, s.ClipboardSelection, sizeof s.ClipboardSelection);
  s.ClipboardTimeout = timeout;
  return true;
}

}  // namespace

INT_PTR CALLBACK CLIPBOARD(HWND page, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      InitClipboard(page);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          if (SaveClipboard(page)) EndDialog(page, TRUE);
          return TRUE;
        case kSelection:
          if (HIWORD(wParam) == CBN_SELCHANGE) FollowSelection(page, false);
          if (HIWORD(wParam) == CBN_EDITCHANGE) FollowSelection(page, true);
          return TRUE;
        default:
          return HandleCancelAndHelp(page, wParam, kHelpClipboard);
      }
    default:
      return FALSE;
  }
}
