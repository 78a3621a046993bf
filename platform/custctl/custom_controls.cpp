// The picture button and static text classes of the control panel. A button's bitmap is the resource of
// the module that made the control, named by the control's text; the static paints on its parent's class
// background so that it sits on the panel's white face.
#include "custom_controls.h"

namespace {

// Window data of both classes.
constexpr int kFontSlot = 0, kStateSlot = static_cast<int>(sizeof(LONG_PTR)), kDataBytes = 2 * sizeof(LONG_PTR);
// A mouse press sets kPressed and kTracking (3); dragging out of the button leaves kTracking alone
// (2). The space bar sets kPressed alone (1). kHighlighted is used by the static class.
constexpr LONG_PTR kPressed = 1, kTracking = 2, kHighlighted = 4;

LONG_PTR State(HWND w) { return GetWindowLongPtrA(w, kStateSlot); }
// Returning early when nothing changes keeps a stream of mouse moves from repainting the button
// each time.
void SetState(HWND w, LONG_PTR s) {
  if (State(w) == s) return;
  SetWindowLongPtrA(w, kStateSlot, s);
  InvalidateRect(w, nullptr, TRUE);
}

// SendMessageA returns only after the parent has handled the command. The code goes in the high
// word: control 5 taking the focus sends 0x00020005.
void Notify(HWND w, WORD code) {
  SendMessageA(GetParent(w), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(w), code), reinterpret_cast<LPARAM>(w));
}

// The bitmap is loaded and freed on every paint, so new window text takes effect at the next one.
// If no bitmap loads, the face, edge and focus mark are still drawn.
void PaintBitmapButton(HWND w) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  RECT r;
  GetClientRect(w, &r);
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  bool pressed = State(w) & kPressed;
  char name[64] = "";
  GetWindowTextA(w, name, sizeof name);
  auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(w, GWLP_HINSTANCE));
  if (HBITMAP bitmap = LoadBitmapA(instance, name)) {
    BITMAP info;
    GetObjectA(bitmap, sizeof info, &info);
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, bitmap);
    // Centres the bitmap and shifts it one pixel while pressed: a 32 pixel bitmap in a 40 pixel
    // client starts at 4, or 5 when pressed.
    int x = (r.right - info.bmWidth) / 2 + (pressed ? 1 : 0), y = (r.bottom - info.bmHeight) / 2 + (pressed ? 1 : 0);
    BitBlt(dc, x, y, info.bmWidth, info.bmHeight, memory, 0, 0, SRCCOPY);
    // The bitmap must leave the memory DC first, because GDI does not delete a bitmap that is
    // still selected.
    SelectObject(memory, old);
    DeleteDC(memory);
    DeleteObject(bitmap);
  }
  DrawEdge(dc, &r, pressed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
  if (GetFocus() == w) {
    RECT focus = r;
    InflateRect(&focus, -3, -3);
    DrawFocusRect(dc, &focus);
  }
  EndPaint(w, &ps);
}

// With the mouse captured, positions left of or above the client area arrive as negative words;
// the casts to short turn 0xFFFF into -1 instead of 65535.
bool Inside(HWND w, LPARAM lParam) {
  RECT r;
  GetClientRect(w, &r);
  POINT p = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
  return PtInRect(&r, p) != 0;
}

LRESULT CALLBACK BitmapButtonProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      PaintBitmapButton(w);
      return 0;
    // Painting fills the whole client area, so erasing first would only add flicker.
    case WM_ERASEBKGND:
      return 1;
    case WM_GETDLGCODE:
      return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
    case WM_SETFOCUS:
      InvalidateRect(w, nullptr, FALSE);
      Notify(w, kBitmapButtonBecameCurrent);
      return 0;
    case WM_KILLFOCUS:
      // Losing the focus cancels a press without a click. SetState does not repaint when the state
      // is already 0, so the explicit invalidation is what removes the focus rectangle.
      SetState(w, 0);
      InvalidateRect(w, nullptr, FALSE);
      return 0;
    case WM_LBUTTONDOWN:
    // The class has CS_DBLCLKS, so the second press of a quick pair arrives as a double click and
    // must start a press too.
    case WM_LBUTTONDBLCLK:
      SetFocus(w);
      SetCapture(w);
      SetState(w, kPressed | kTracking);
      return 0;
    case WM_MOUSEMOVE:
      if (State(w) & kTracking) SetState(w, kTracking | (Inside(w, lParam) ? kPressed : 0));
      return 0;
    case WM_LBUTTONUP: {
      // Worked out before the state is cleared, since clearing it drops kTracking.
      bool click = (State(w) & kTracking) && Inside(w, lParam);
      ReleaseCapture();
      SetState(w, 0);
      if (click) Notify(w, 0);
      return 0;
    }
    case WM_KEYDOWN:
      if (wParam == VK_SPACE) SetState(w, kPressed);
      return 0;
    case WM_KEYUP:
      // The release counts only if the press began here: a space bar already down when the focus
      // arrives gives no click on its own release.
      if (wParam == VK_SPACE && (State(w) & kPressed)) {
        SetState(w, 0);
        Notify(w, 0);
      }
      return 0;
    case WM_SETTEXT: {
      LRESULT result = DefWindowProcA(w, message, wParam, lParam);
      InvalidateRect(w, nullptr, FALSE);
      return result;
    }
    default:
      return DefWindowProcA(w, message, wParam, lParam);
  }
}

void PaintStatic(HWND w) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  RECT r;
  GetClientRect(w, &r);
  bool lit = State(w) & kHighlighted;
  auto background = reinterpret_cast<HBRUSH>(GetClassLongPtrA(GetParent(w), GCLP_HBRBACKGROUND));
  // The class brush may also be a system colour number plus one, a form FillRect accepts. A
  // highlight overrides the parent's background.
  if (!background || lit) background = GetSysColorBrush(lit ? COLOR_HIGHLIGHT : COLOR_BTNFACE);
  FillRect(dc, &r, background);
  HGDIOBJ oldFont = nullptr;
  if (auto font = reinterpret_cast<HFONT>(GetWindowLongPtrA(w, kFontSlot))) oldFont = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(lit ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
  char text[256] = "";
  GetWindowTextA(w, text, sizeof text);
  LONG style = GetWindowLongA(w, GWL_STYLE);
  UINT format = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX;
  format |= (style & SS_TYPEMASK) == SS_CENTER ? DT_CENTER : ((style & SS_TYPEMASK) == SS_RIGHT ? DT_RIGHT : DT_LEFT);
  RECT inner = r;
  InflateRect(&inner, -2, 0);
  DrawTextA(dc, text, -1, &inner, format);
  if (oldFont) SelectObject(dc, oldFont);
  EndPaint(w, &ps);
}

LRESULT CALLBACK StaticProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      PaintStatic(w);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_SETFONT:
      // The font belongs to the sender, as usual with WM_SETFONT; it is kept here but not deleted.
      SetWindowLongPtrA(w, kFontSlot, static_cast<LONG_PTR>(wParam));
      if (LOWORD(lParam)) InvalidateRect(w, nullptr, FALSE);
      return 0;
    case WM_GETFONT:
      return GetWindowLongPtrA(w, kFontSlot);
    case WM_SETTEXT: {
      LRESULT result = DefWindowProcA(w, message, wParam, lParam);
      InvalidateRect(w, nullptr, FALSE);
      return result;
    }
    case kStaticSetLook:
      // Any lParam other than kStaticHighlighted returns the text to its normal look.
      SetState(w, lParam == kStaticHighlighted ? kHighlighted : 0);
      return 0;
    case WM_NCHITTEST:
      // Lets mouse input through to the window underneath in the same thread.
      return HTTRANSPARENT;
    default:
      return DefWindowProcA(w, message, wParam, lParam);
  }
}

bool RegisterOne(HINSTANCE instance, const char* name, WNDPROC procedure, UINT style) {
  WNDCLASSA existing;
  // A class that already exists counts as success, so registering again does no harm.
  if (GetClassInfoA(instance, name, &existing)) return true;
  WNDCLASSA c{};
  c.style = CS_GLOBALCLASS | style;
  c.lpfnWndProc = procedure;
  c.cbWndExtra = kDataBytes;
  c.hInstance = instance;
  c.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  c.lpszClassName = name;
  return RegisterClassA(&c) != 0;
}

}  // namespace

// Both registrations are tried even when the first fails, because the results are joined only
// afterwards.
bool RegisterCustomControls(HINSTANCE instance) {
  bool buttons = RegisterOne(instance, "QWBMPBTN", BitmapButtonProc, CS_DBLCLKS);
  bool statics = RegisterOne(instance, "QWSTATIC", StaticProc, 0);
  return buttons && statics;
}
