// The HINTS dialog: a modeless box naming the protocol error and the request that ended a client, with the
// help topic that explains it. Only a few are open at once, so that a client erring in a loop cannot fill
// the screen; further hints go to the log.
#include <cstring>

#include "config_dialog.h"
#include "log.h"
#include "panel_internal.h"
#include "posted_messages.h"
#include "window_utilities.h"

namespace {

// Each text sits at a fixed base plus the protocol number, so request 20 is string 5020 and error
// 3 is string 2633.
constexpr int kHintsTemplate = 1000;
constexpr int kCross = 401, kErrorName = 403, kRequestName = 405;
constexpr unsigned kTextFirstRequest = 5000, kTextFirstError = 2630;
constexpr int kLastErrorCode = 17;
constexpr int kMostOpenHints = 4;

struct HintValues {
  int error;
  int major;
  unsigned helpContext;
};

// Draws the cross as two overlapping bars, each covering the middle third. With w = 32, w / 3 is
// 10, so the upright bar runs from 10 to 22.
void PaintCross(const DRAWITEMSTRUCT* item) {
  const RECT& r = item->rcItem;
  HDC dc = item->hDC;
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  int w = r.right - r.left, h = r.bottom - r.top;
  RECT upright = {w / 3, 0, w - w / 3, h};
  RECT across = {0, h / 3, w, h - h / 3};
  FillRect(dc, &upright, red);
  FillRect(dc, &across, red);
  DeleteObject(red);
}

void InitHints(HWND dialog, const HintValues& values) {
  char request[128] = "", error[64] = "";
  // A number outside the text range leaves the buffer empty, and the field is then shown blank.
  if (values.major >= 0 && values.major <= 255) LoadText(kTextFirstRequest + static_cast<unsigned>(values.major), request, sizeof request);
  if (values.error >= 0 && values.error <= kLastErrorCode)
    LoadText(kTextFirstError + static_cast<unsigned>(values.error), error, sizeof error);
  SetDlgItemTextA(dialog, kRequestName, request);
  SetDlgItemTextA(dialog, kErrorName, error);
}

}  // namespace

int OpenHintsDialogs = 0;

void CloseHintsDialog(HWND dialog) {
  // The count drops only when the dialog really was registered, which keeps it in step with the
  // increment in ShowHintsDialog.
  if (UnregisterModelessDialog(dialog) == 0) --OpenHintsDialogs;
  DestroyWindow(dialog);
}

INT_PTR CALLBACK HINTSDLG(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      InitHints(dialog, *reinterpret_cast<const HintValues*>(lParam));
      return TRUE;
    case WM_DRAWITEM:
      if (wParam == kCross) PaintCross(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        // Help comes first because it needs the dialog's window, which CloseHintsDialog destroys.
        PageHelp(dialog, static_cast<unsigned>(FindDialogHelpContext(dialog)));
        CloseHintsDialog(dialog);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        CloseHintsDialog(dialog);
        return TRUE;
      }
      return FALSE;
    case WM_CLOSE:
      // The close box takes the Cancel path, so the count and the registration are handled in one
      // place.
      PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
      return TRUE;
    default:
      return FALSE;
  }
}

void ShowHintsDialog(int error, int major, unsigned helpContext) {
  if (OpenHintsDialogs >= kMostOpenHints) {
    WriteLog("Protocol error hint: error %d, request %d, help context %u\n", error, major, helpContext);
    return;
  }
  HWND active = GetActiveTopWindow();
  HWND owner = IsServerWindow(active) ? active : nullptr;
  // A local is enough here: WM_INITDIALOG reads it before CreateDialogParamA returns, and the
  // pointer isn't kept.
  HintValues values = {error, major, helpContext};
  HWND dialog = CreateDialogParamA(ServerInstance, MAKEINTRESOURCEA(kHintsTemplate), owner, HINTSDLG,
                                   reinterpret_cast<LPARAM>(&values));
  if (!dialog) return;
  // Nonzero means registration failed. The dialog isn't counted yet, so it is destroyed directly.
  if (RegisterModelessDialog(dialog, helpContext) != 0) {
    DestroyWindow(dialog);
    return;
  }
  ShowWindow(dialog, SW_SHOWNORMAL);
  ++OpenHintsDialogs;
}
