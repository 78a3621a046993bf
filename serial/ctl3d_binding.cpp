// The 3-D look of serlink's dialogs: CTL3D's dialog calls, bound by ordinal once, on Windows 3.10 and later.
#include "serlink_internal.h"

namespace serlink {
namespace {

struct Ctl3dCalls {
  BOOL(WINAPI* Enabled)();
  BOOL(WINAPI* SubclassDlg)(HWND, WORD);
  HBRUSH(WINAPI* CtlColorEx)(UINT, WPARAM, LPARAM);
  LRESULT(WINAPI* DlgFramePaint)(HWND, UINT, WPARAM, LPARAM);
  BOOL(WINAPI* ColorChange)();
};

constexpr WORD kSubclassEverything = 0xFFFF;

// GetVersion holds the major number in the low byte and the minor in the next: 0x0A03 is 3.10, so
// the minor is compared with 10, not 1.
bool IsWindows310OrLater() {
  DWORD version = GetVersion();
  unsigned major = version & 0xFF, minor = (version >> 8) & 0xFF;
  return major > 3 || (major == 3 && minor >= 10);
}

// Stores null in the slot when the library has no such ordinal, and reports it by returning false.
template <typename F>
bool Bind(HMODULE library, int ordinal, F* call) {
  *call = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library, MAKEINTRESOURCEA(ordinal))));
  return *call != nullptr;
}

// Null when CTL3D is not there, lacks a call, or Windows is older than 3.10.
const Ctl3dCalls* BoundCtl3d() {
  static Ctl3dCalls calls;
  // The initializer of a function static runs once, so a failure is remembered as null and the
  // library is not looked for again on each message.
  static const Ctl3dCalls* bound = [] () -> const Ctl3dCalls* {
    if (!IsWindows310OrLater()) return nullptr;
    HMODULE library = LoadLibraryA("CTL3D.DLL");
    if (!library) return nullptr;
    // The chain stops at the first missing call; a partly filled table is never handed out, so
    // callers need not test single pointers.
    bool all = Bind(library, 5, &calls.Enabled) && Bind(library, 2, &calls.SubclassDlg) &&
               Bind(library, 18, &calls.CtlColorEx) && Bind(library, 20, &calls.DlgFramePaint) &&
               Bind(library, 6, &calls.ColorChange);
    return all ? &calls : nullptr;
  }();
  return bound;
}

}  // namespace

bool Ctl3dDialogMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam, INT_PTR* result) {
  const Ctl3dCalls* ctl3d = BoundCtl3d();
  if (!ctl3d || !ctl3d->Enabled()) return false;
  switch (message) {
    // Returns false after subclassing, so that the dialog procedure still does its own
    // initialization.
    case WM_INITDIALOG: ctl3d->SubclassDlg(dialog, kSubclassEverything); return false;
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
      // For the colour messages a dialog procedure returns the brush itself, not TRUE. Without a
      // brush the message counts as unhandled and gets the default colours.
      if (HBRUSH brush = ctl3d->CtlColorEx(message, wParam, lParam)) {
        *result = reinterpret_cast<INT_PTR>(brush);
        return true;
      }
      return false;
    case WM_SETTEXT:
    case WM_NCPAINT:
    case WM_NCACTIVATE:
      // For other messages the dialog manager takes the real result from DWLP_MSGRESULT, and TRUE
      // only says that it is there.
      SetWindowLongPtrA(dialog, DWLP_MSGRESULT, ctl3d->DlgFramePaint(dialog, message, wParam, lParam));
      *result = TRUE;
      return true;
    case WM_SYSCOLORCHANGE: ctl3d->ColorChange(); return false;
    default: return false;
  }
}

}  // namespace serlink
