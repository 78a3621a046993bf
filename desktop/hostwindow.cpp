/*
 * Creates, lays out, scrolls, moves and destroys host windows, keeping each HostWindow record in
 * step with its real window. LayoutHostWindow is the centre: it measures the client area, reports
 * a changed frame size to qwmFrameResized and has ScrollRoot clamp the offsets. While
 * LayoutNesting is set, further layouts return at once and QueueFrameMove puts moves on a list
 * instead. Each listed move is announced by a posted message, and RunFrameMove applies one entry
 * per call. Panning at the screen edge, pending exposures and icon building work on the same
 * records.
 */
#include "host_window_ops.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "dc_record.h"
#include "deferred_calls.h"
#include "desktop_settings.h"
#include "desktop_texts.h"
#include "heap.h"
#include "ini.h"
#include "log.h"
#include "message_boxes.h"
#include "window_procedures.h"
#include "pending_services.h"
#include "pointer_input.h"
#include "posted_messages.h"
#include "resource_cache.h"
#include "server_main.h"
#include "shell_windows.h"
#include "shell.h"
#include "window_utilities.h"

// Above zero while a layout runs or the scroll bars are being switched. It must return to its old
// value on every path, or later layouts would be skipped and moves only queued.
int LayoutNesting = 0;
// What HostWindowDc answers when it is asked without a host.
DcRecord* DesktopDisplayDc = nullptr;

namespace {

// A waiting move of the outer window rectangle, in the coordinates MoveWindow takes.
struct FrameMove {
  HostWindow* host;
  int x, y, width, height;
  FrameMove* next;
};
// Holds at most one entry per host, as DeferFrameMove overwrites an existing one.
// DestroyHostWindow removes the host's entry, so no node outlives its host.
FrameMove* deferredMoveList = nullptr;

// A client rectangle starts at 0,0, so right and bottom are the width and height.
void RecordClientGeometry(HostWindow* host) {
  RECT client;
  GetClientRect(host->window, &client);
  host->clientWidth = client.right;
  host->clientHeight = client.bottom;
}

void RecordClientOrigin(HostWindow* host) {
  POINT origin{0, 0};
  ClientToScreen(host->window, &origin);
  host->originX = origin.x;
  host->originY = origin.y;
}

// Only the handle inside the record changes, so pointers to the DcRecord stay good, but an HDC
// copied from it must not be kept across a layout.
void RefetchDc(HostWindow* host) {
  if (!host->dc) return;
  ReleaseDC(host->window, host->dc->hdc);
  host->dc->hdc = GetDC(host->window);
}

// A virtual size of 1000 in a client area of 600 gives 400; equal sizes give 1.
int ScrollRange(int virtualSize, int clientSize) {
  int range = virtualSize - clientSize;
  return range <= 0 ? 1 : range;  // a range of 0..0 would hide the bar
}

}  // namespace

// Never returns null: after each failure RetryOrEndSession is called, and the loop tries again if
// that returns.
HWND CreateWindowRetrying(HWND parent, int x, int y, int width, int height, DWORD style, DWORD extendedStyle,
                          const char* className, HostWindow* record) {
  for (;;) {
    HWND window = CreateWindowExA(extendedStyle, className, nullptr, style, x, y, width, height, parent, nullptr,
                                  ServerInstance, record);
    if (window) return window;
    RetryOrEndSession(nullptr, TextById(kTextInsufficientMemory));
  }
}

// Returns null only when the record cannot be allocated. The created handle is not stored here,
// yet host->window is used right afterwards, so the window procedure of the given class has to set
// it from the record passed at creation.
HostWindow* CreateHostWindow(HWND parent, int x, int y, int width, int height, const char* title, DWORD style,
                             DWORD extendedStyle, const char* className, HICON icon) {
  auto* host = static_cast<HostWindow*>(Xalloc(sizeof(HostWindow)));
  if (!host) return nullptr;
  std::memset(host, 0, sizeof *host);
  host->icon = icon;
  host->horizontalStep = host->verticalStep = 10;
  CreateWindowRetrying(parent, x, y, width, height, style, extendedStyle, className, host);
  if (title) SetWindowTextA(host->window, title);
  RecordClientGeometry(host);
  RecordClientOrigin(host);
  // The virtual area starts as large as the client area, so there is nothing to scroll yet.
  host->virtualWidth = host->clientWidth;
  host->virtualHeight = host->clientHeight;
  return host;
}

// Accepts null. The order matters: the device context is released while its window exists, and
// everything that still points to the host is removed before the record is freed.
void DestroyHostWindow(HostWindow* host) {
  if (!host) return;
  if (host->icon) DestroyIcon(host->icon);
  host->icon = nullptr;
  if (host->dc) {
    // The handle is saved first because it is still needed after its record has been freed.
    HDC hdc = host->dc->hdc;
    FreeHostDcRecord(host->dc);
    ReleaseDC(host->window, hdc);
    host->dc = nullptr;
  }
  if (host->window) {
    // Cleared first, so that messages sent during destruction find no record in the window's slot.
    SetWindowLongPtrA(host->window, 0, 0);
    DestroyServerWindow(host->window);
  }
  // Both callbacks carry the host as their argument; left in the queue, they would run with a
  // freed pointer.
  CancelDeferredCalls(0, FastBackingStoreCallback, host, false);
  CancelDeferredCalls(0, InstallIconColormapCallback, host, false);
  DropFrameMove(host);
  if (host == RootHostWindow) {
    RootHostWindow = nullptr;
    RootWindow = nullptr;
  }
  Xdealloc(host);
}

HostWindow* CreateFrameWindow(HostWindow* owner, int x, int y, int width, int height, DWORD style) {
  HostWindow* host = CreateHostWindow(owner ? owner->window : nullptr, x, y, width, height, nullptr, style, 0,
                                      FrameClassName, LoadIconA(ServerInstance, "kclient"));
  if (host) AddSystemMenuItems(host->window);
  return host;
}

// Also destroys the host itself. Windows destroys owned windows together with their owner, so
// ownership is taken off each of them first.
void DetachOwnedWindows(HostWindow* host) {
  for (HWND window = GetTopWindow(nullptr); window; window = GetWindow(window, GW_HWNDNEXT))
    if (GetWindow(window, GW_OWNER) == host->window) SetWindowLongPtrA(window, GWLP_HWNDPARENT, 0);
  DestroyHostWindow(host);
}

// Works in place: a client rectangle goes in and the outer window rectangle comes out. The limit
// at the end cuts the size but leaves the position alone.
void FrameRectFromClient(DWORD style, int a, int b, int* x, int* y, int* width, int* height, bool noLimit) {
  RECT rect{*x + a, *y + b, *x + *width + 2 * a, *y + *height + 2 * b};
  AdjustWindowRect(&rect, style, FALSE);
  *x = rect.left;
  *y = rect.top;
  *width = rect.right - rect.left;
  *height = rect.bottom - rect.top;
  // WS_CAPTION is made of two style bits, one of them WS_BORDER, so the whole mask is compared; a
  // plain border must not count as a caption.
  if ((style & WS_CAPTION) == WS_CAPTION && *width < GetSystemMetrics(SM_CXMINTRACK))
    *width = GetSystemMetrics(SM_CXMINTRACK);
  if (noLimit || (DesktopSettings.windowManagementOptions & kWmWindowsLargerThanDisplay)) return;
  bool thick = (style & WS_THICKFRAME) != 0;
  // A client area as wide as the full-screen one plus both side borders: with 1024 and a thick
  // frame of 4 the limit is 1032.
  int maxWidth = GetSystemMetrics(SM_CXFULLSCREEN) +
                 2 * GetSystemMetrics(thick ? SM_CXFRAME : SM_CXBORDER);
  int maxHeight = GetSystemMetrics(SM_CYFULLSCREEN) + GetSystemMetrics(SM_CYCAPTION) +
                  (thick ? 2 * GetSystemMetrics(SM_CYFRAME) - 1 : GetSystemMetrics(SM_CYBORDER));
  if (*width > maxWidth) *width = maxWidth;
  if (*height > maxHeight) *height = maxHeight;
}

// Goes the other way from FrameRectFromClient, shrinking an outer rectangle in place by caption
// and borders. A thick frame takes precedence over a thin border: with a frame of 4, a width of
// 200 becomes 192.
void ClientOffsetInFrame(DWORD style, int* x, int* y, int* width, int* height) {
  if ((style & WS_CAPTION) == WS_CAPTION) {
    *y += GetSystemMetrics(SM_CYCAPTION);
    *height -= GetSystemMetrics(SM_CYCAPTION);
  }
  if (style & WS_THICKFRAME) {
    *x += GetSystemMetrics(SM_CXFRAME);
    *width -= 2 * GetSystemMetrics(SM_CXFRAME);
    *y += GetSystemMetrics(SM_CXFRAME) - 1;
    *height += 1 - 2 * GetSystemMetrics(SM_CYFRAME);
  } else if (style & WS_BORDER) {
    *x += GetSystemMetrics(SM_CXBORDER);
    *width -= 2 * GetSystemMetrics(SM_CXBORDER);
    *height -= GetSystemMetrics(SM_CYBORDER);
  }
}

DcRecord* HostWindowDc(HostWindow* host) { return host ? host->dc : DesktopDisplayDc; }

// Brings the record up to date after the window changed size or state. Does nothing for a null
// host or inside another layout. The root is never reported to the qwm functions, and before
// ServerRunning is set the geometry is just recorded.
void LayoutHostWindow(HostWindow* host, bool minimised) {
  if (!host || LayoutNesting) return;
  bool isFrame = host != RootHostWindow;
  if (minimised) {
    // The flag makes sure that the change to minimised is reported once, however often a minimised
    // layout follows.
    if (!(host->flags & kHostMinimised)) {
      host->flags |= kHostMinimised;
      if (ServerRunning && isFrame) qwmIconifyFrame(host, false);
    }
    // Such a frame keeps the client size it had before, not that of the icon.
    if (ServerRunning && isFrame && !FrameShowsIconWindow(host)) return;
  } else if (host->flags & kHostMinimised) {
    host->flags &= ~kHostMinimised;
    // A plain restore records the geometry without reporting a resize. A restore to the maximised
    // state goes on, since its size may be new to the frame.
    if (!IsZoomed(host->window)) {
      if (ServerRunning && isFrame) qwmIconifyFrame(host, true);
      RefetchDc(host);
      RecordClientGeometry(host);
      return;
    }
  }
  // Setting scroll ranges can resize the client area and send size messages, which would otherwise
  // start a second layout inside this one.
  ++LayoutNesting;
  RefetchDc(host);
  int oldWidth = host->clientWidth, oldHeight = host->clientHeight;
  RecordClientGeometry(host);
  if ((oldWidth != host->clientWidth || oldHeight != host->clientHeight) && ServerRunning) {
    // With scroll bars the window is a view onto a virtual area that keeps its size, so the range
    // alone changes; without them, a frame's virtual area follows the client area.
    if (host->flags & kHostHasScrollBars) {
      SetScrollRange(host->window, SB_VERT, 0, ScrollRange(host->virtualHeight, host->clientHeight), TRUE);
      SetScrollRange(host->window, SB_HORZ, 0, ScrollRange(host->virtualWidth, host->clientWidth), TRUE);
    } else if (isFrame) {
      host->virtualWidth = host->clientWidth;
      host->virtualHeight = host->clientHeight;
      // The size just measured replaces any older move still waiting.
      DropFrameMove(host);
      // On a refusal the record goes back to the old size and the current rectangle is queued. If
      // a frame grew from 800 to 900, the record stays at 800, so the layout at the end of
      // RunFrameMove sees 900 as a change and reports it again.
      if (qwmFrameResized(host, host->originX, host->originY, host->clientWidth, host->clientHeight) < 0) {
        host->clientWidth = oldWidth;
        host->clientHeight = oldHeight;
        RECT rect;
        GetWindowRect(host->window, &rect);
        DeferFrameMove(host, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
      }
    }
    // A larger client area can leave the offset beyond the new maximum; this clamps it.
    ScrollRoot(host, host->scrollX, host->scrollY);
  }
  if (isFrame && !minimised && ServerRunning) qwmIconifyFrame(host, true);
  --LayoutNesting;
}

// Serves any host with scroll bars, frames included. Offsets are clamped to what is hidden: a
// virtual width of 1000 in a client width of 600 turns 500 into 400, and a virtual area smaller
// than the client gives 0.
void ScrollRoot(HostWindow* host, int x, int y) {
  if (!host || !(host->flags & kHostHasScrollBars)) return;
  int maxX = host->virtualWidth - host->clientWidth, maxY = host->virtualHeight - host->clientHeight;
  x = x < 0 ? 0 : x > (maxX > 0 ? maxX : 0) ? (maxX > 0 ? maxX : 0) : x;
  y = y < 0 ? 0 : y > (maxY > 0 ? maxY : 0) ? (maxY > 0 ? maxY : 0) : y;
  SetScrollPos(host->window, SB_HORZ, x, TRUE);
  SetScrollPos(host->window, SB_VERT, y, TRUE);
  // Old minus new: going from 100 to 150 gives -50, which moves the picture to the left.
  int dx = host->scrollX - x, dy = host->scrollY - y;
  if (dx == 0 && dy == 0) return;
  host->scrollX = x;
  host->scrollY = y;
  if (host != RootHostWindow) {
    qwmFrameMoved(host, host->originX - x, host->originY - y);
    InvalidateRect(host->window, nullptr, FALSE);
    return;
  }
  HDC hdc = host->dc ? host->dc->hdc : nullptr;
  // Clip region and viewport origin are taken off for the scroll and put back from the record, so
  // that later drawing finds the state the record describes.
  if (hdc) {
    SelectClipRgn(hdc, SharedGdi.NoClipRegion);
    SetViewportOrgEx(hdc, 0, 0, nullptr);
  }
  RECT visible{0, 0, host->clientWidth, host->clientHeight};
  ScrollWindow(host->window, dx, dy, &visible, nullptr);
  if (hdc) {
    SetViewportOrgEx(hdc, host->dc->viewportX, host->dc->viewportY, nullptr);
    SelectClipRgn(hdc, host->dc->clipRegion);
  }
  ShiftCachedRegions(host->originX - x, host->originY - y);
  // Maps the logical point at origin plus offset to the viewport origin: with an origin of 8 and
  // an offset of 50, logical 58 lands there.
  if (hdc) SetWindowOrgEx(hdc, host->originX + x, host->originY + y, nullptr);
}

// Direction 0 is horizontal, anything else vertical. The two kScroll codes just set the bar; the
// others work out a wanted offset and leave the clamping to ScrollRoot.
void ScrollHostWindow(HostWindow* host, int direction, int code, int position) {
  if (!host) return;
  int bar = direction == 0 ? SB_HORZ : SB_VERT;
  if (code == kScrollSetThumb) {
    SetScrollPos(host->window, bar, position, TRUE);
    return;
  }
  if (code == kScrollSetRange) {
    SetScrollRange(host->window, bar, 0, position, TRUE);
    return;
  }
  int current = direction == 0 ? host->scrollX : host->scrollY;
  int step = direction == 0 ? host->horizontalStep : host->verticalStep;
  int page = direction == 0 ? host->clientWidth : host->clientHeight;
  int virtualSize = direction == 0 ? host->virtualWidth : host->virtualHeight;
  int wanted = current;
  switch (code) {
    case SB_LINEUP: wanted = current - step; break;
    case SB_LINEDOWN: wanted = current + step; break;
    case SB_PAGEUP: wanted = current - page; break;
    case SB_PAGEDOWN: wanted = current + page; break;
    case SB_THUMBPOSITION: wanted = position; break;
    case SB_TOP: wanted = 0; break;
    // Beyond the largest offset on purpose of the arithmetic: ScrollRoot cuts it back to the end.
    case SB_BOTTOM: wanted = virtualSize; break;
    // Other codes, such as SB_THUMBTRACK, leave the offset alone, so dragging the thumb scrolls
    // nothing until it is released.
    default: break;
  }
  if (wanted == current) return;
  if (direction == 0) {
    ScrollRoot(host, wanted, host->scrollY);
  } else {
    ScrollRoot(host, host->scrollX, wanted);
  }
}

// The root window is left alone in multiple window mode. Nesting is raised while the bars appear
// or vanish, so the size messages they cause start no layout; one full layout follows at the end.
void SetRootScrollBars(HostWindow* host, bool on) {
  if (!host || (host == RootHostWindow && MultipleWindowMode)) return;
  ++LayoutNesting;
  if (on) {
    host->flags |= kHostHasScrollBars;
    // Any range that is not empty shows the bars; the layout below sets the real one.
    SetScrollRange(host->window, SB_HORZ, 0, 1, FALSE);
    SetScrollRange(host->window, SB_VERT, 0, 1, FALSE);
  } else {
    // Must come before the flag is cleared, because ScrollRoot ignores a host without it.
    ScrollRoot(host, 0, 0);
    host->flags &= ~kHostHasScrollBars;
    SetScrollRange(host->window, SB_HORZ, 0, 0, TRUE);
    SetScrollRange(host->window, SB_VERT, 0, 0, TRUE);
    UpdateWindow(host->window);
    RecordClientGeometry(host);
    host->virtualWidth = host->clientWidth;
    host->virtualHeight = host->clientHeight;
  }
  --LayoutNesting;
  int oldWidth = host->clientWidth, oldHeight = host->clientHeight;
  host->clientWidth = host->clientHeight = -1;  // the bars changed the client area: lay out anew
  LayoutHostWindow(host, IsIconic(host->window) != FALSE);
  // Still -1 if the layout returned before measuring, as for some minimised frames, or if
  // qwmFrameResized refused and the layout put the -1 back.
  if (host->clientWidth == -1) {
    host->clientWidth = oldWidth;
    host->clientHeight = oldHeight;
  }
}

// Moves a window that hangs over the screen edge back into view when the pointer touches that
// edge. The point comes in client coordinates. With a capture reason set, the server window under
// the pointer is panned; otherwise the given window must have the focus.
void PanAtScreenEdge(HWND window, POINT point) {
  static POINT lastPan{-1000, -1000};
  ClientToScreen(window, &point);
  HWND target = window;
  if (CaptureReasons != 0) {
    target = WindowFromPoint(point);
    if (!IsServerWindow(target)) return;
  } else if (GetFocus() != window) {
    return;
  }
  if (IsZoomed(target)) return;
  int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
  if (point.x > 0 && point.x < screenWidth - 1 && point.y > 0 && point.y < screenHeight - 1) return;
  // Repeated messages from a resting pointer must not go on panning: it has to move at least 2
  // pixels on one axis since the last pan.
  if (std::abs(point.x - lastPan.x) < 2 && std::abs(point.y - lastPan.y) < 2) return;
  lastPan = point;
  RECT rect;
  GetWindowRect(target, &rect);
  // Each step uncovers at most 100 pixels and no more than is hidden: a left edge at -250 moves by
  // 100, one at -30 by 30.
  int dx = 0, dy = 0;
  if (rect.left < 0 && point.x <= 0) {
    dx = -rect.left < 100 ? -rect.left : 100;
  } else if (rect.right > screenWidth && point.x >= screenWidth - 1) {
    dx = -(rect.right - screenWidth < 100 ? rect.right - screenWidth : 100);
  }
  if (rect.top < 0 && point.y <= 0) {
    dy = -rect.top < 100 ? -rect.top : 100;
  } else if (rect.bottom > screenHeight && point.y >= screenHeight - 1) {
    dy = -(rect.bottom - screenHeight < 100 ? rect.bottom - screenHeight : 100);
  }
  if (dx == 0 && dy == 0) return;
  HostWindow* host = HostWindowOf(target);
  if (host && (DesktopSettings.serverOptions & kServerOptionFastMode)) {
    // Cancelling first leaves a single pending callback, and each further pan starts its delay
    // again.
    CancelDeferredCalls(0, FastBackingStoreCallback, host, false);
    sysTrackCoveredWindows(host, 1);
    ScheduleDeferredCall(DesktopSettings.fastBackingStoreDelay * 1000, 0, FastBackingStoreCallback, host);
  }
  MoveWindow(target, rect.left + dx, rect.top + dy, rect.right - rect.left, rect.bottom - rect.top, TRUE);
}

// Moves at once unless a layout is running. An older deferred move is dropped first, or it would
// later undo this one.
void QueueFrameMove(HostWindow* host, int x, int y, int width, int height) {
  if (LayoutNesting) {
    DeferFrameMove(host, x, y, width, height);
    return;
  }
  DropFrameMove(host);
  MoveWindow(host->window, x, y, width, height, TRUE);
}

// Returns -1 only when no entry can be allocated. A second move for the same host overwrites the
// first but keeps its place in the list, and posts a message again, so there can be more messages
// than entries.
int DeferFrameMove(HostWindow* host, int x, int y, int width, int height) {
  FrameMove** link = &deferredMoveList;
  for (; *link; link = &(*link)->next) {
    if ((*link)->host != host) continue;
    **link = FrameMove{host, x, y, width, height, (*link)->next};
    MyPostMessage(host->window, WM_USER, kHostFrameMove, 0);
    return 0;
  }
  auto* move = static_cast<FrameMove*>(Xalloc(sizeof(FrameMove)));
  if (!move) return -1;
  *move = FrameMove{host, x, y, width, height, nullptr};
  *link = move;
  MyPostMessage(host->window, WM_USER, kHostFrameMove, 0);
  return 0;
}

// Returns -1 on an empty list, which a surplus message can meet.
int RunFrameMove() {
  FrameMove* move = deferredMoveList;
  if (!move) return -1;
  // Unlinked before the move, since MoveWindow sends size messages at once and a layout they start
  // may drop or queue an entry for this host.
  deferredMoveList = move->next;
  HostWindow* host = move->host;
  // For a minimised window the stored move is discarded.
  if (!IsIconic(host->window)) MoveWindow(host->window, move->x, move->y, move->width, move->height, TRUE);
  Xdealloc(move);
  LayoutHostWindow(host, IsIconic(host->window) != FALSE);
  return 0;
}

void DropFrameMove(HostWindow* host) {
  for (FrameMove** link = &deferredMoveList; *link; link = &(*link)->next) {
    if ((*link)->host != host) continue;
    FrameMove* move = *link;
    *link = move->next;
    Xdealloc(move);
    return;
  }
}

int PendingFrameMoves() {
  int n = 0;
  for (FrameMove* move = deferredMoveList; move; move = move->next) ++n;
  return n;
}

void FlushHostExposure(HostWindow* host) {
  RECT& r = host->pendingExposure;
  if (r.left == r.right || r.top == r.bottom) return;
  HRGN region = CreateRectRgn(r.left, r.top, r.right, r.bottom);
  // Emptied before the exposure is passed on, so that an area added meanwhile is kept for the next
  // flush.
  r = RECT{0, 0, 0, 0};
  if (region) sysExposeFromPaint(host, region);
}

void FlushHostExposures() {
  if (RootHostWindow) FlushHostExposure(RootHostWindow);
  for (HostWindow* host = NextHostWindow(nullptr); host; host = NextHostWindow(host)) FlushHostExposure(host);
}

// Without a bitmap or with an empty size, the old icon is just removed. The bitmap remains the
// caller's; the icon is built from a copy.
void XSetIcon(HostWindow* host, int width, int height, HBITMAP bitmap) {
  if (host->icon) DestroyIcon(host->icon);
  host->icon = nullptr;
  if (bitmap && width > 0 && height > 0) {
    int iconWidth = GetSystemMetrics(SM_CXICON), iconHeight = GetSystemMetrics(SM_CYICON);
    HDC screen = GetDC(nullptr);
    HDC source = CreateCompatibleDC(screen);
    HDC target = CreateCompatibleDC(screen);
    HBITMAP colour = CreateCompatibleBitmap(screen, iconWidth, iconHeight);
    // Mask rows are padded to 16 bits: 32 pixels take 4 bytes, 33 take 6. All bits are zero, which
    // makes the whole icon opaque.
    std::vector<BYTE> maskBits(static_cast<size_t>((iconWidth + 15) / 16 * 2) * iconHeight, 0);
    HBITMAP mask = CreateBitmap(iconWidth, iconHeight, 1, 1, maskBits.data());
    if (source && target && colour && mask) {
      HGDIOBJ oldSource = SelectObject(source, bitmap);
      HGDIOBJ oldTarget = SelectObject(target, colour);
      // A larger source is cropped to its middle: 48 pixels for a 32-pixel icon start at 8. A
      // smaller one is stretched to fill.
      int sx = width > iconWidth ? (width - iconWidth) / 2 : 0;
      int sy = height > iconHeight ? (height - iconHeight) / 2 : 0;
      int sw = width > iconWidth ? iconWidth : width, sh = height > iconHeight ? iconHeight : height;
      // A 1-bit source takes the text colour for 0 bits and the background colour for 1 bits.
      SetTextColor(target, DesktopSettings.iconBackground);
      SetBkColor(target, DesktopSettings.iconForeground);
      StretchBlt(target, 0, 0, iconWidth, iconHeight, source, sx, sy, sw, sh, SRCCOPY);
      // Both bitmaps must leave their device contexts before the icon is made from them and before
      // they are deleted.
      SelectObject(target, oldTarget);
      SelectObject(source, oldSource);
      ICONINFO info{TRUE, 0, 0, mask, colour};
      host->icon = CreateIconIndirect(&info);
    }
    // CreateIconIndirect copies the bitmaps, so they are deleted whether or not an icon came out.
    if (mask) DeleteObject(mask);
    if (colour) DeleteObject(colour);
    if (target) DeleteDC(target);
    if (source) DeleteDC(source);
    ReleaseDC(nullptr, screen);
  }
  if (bitmap && !host->icon) WriteLog("XSetIcon: Fail to create desired icon\n");
  if (IsIconic(host->window)) InvalidateRect(host->window, nullptr, TRUE);
}

void SetIconFromBits(HostWindow* host, int width, int height, const void* bits) {
  if (width <= 0 || height <= 0 || width > 32767 || height > 32767) return;
  // X bitmap rows pad to 32 bits, Windows bitmap rows to 16: copy row by row.
  size_t xStride = static_cast<size_t>((width + 31) / 32) * 4, winStride = static_cast<size_t>((width + 15) / 16) * 2;
  // At a width of 40, a source row has 8 bytes and a target row 6; the target row is never the
  // longer one, so the copy stays inside the source.
  std::vector<BYTE> rows(winStride * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y)
    std::memcpy(rows.data() + winStride * y, static_cast<const BYTE*>(bits) + xStride * y, winStride);
  HBITMAP bitmap = CreateBitmap(width, height, 1, 1, rows.data());
  XSetIcon(host, width, height, bitmap);
  if (bitmap) DeleteObject(bitmap);
}

// Invalidates the boxes on the desktop window, erasing included, then has it repaint at once
// instead of waiting for its next paint message.
void RevealDesktop(const RECT* boxes, int count) {
  HWND desktop = GetDesktopWindow();
  for (int i = 0; i < count; ++i) InvalidateRect(desktop, &boxes[i], TRUE);
  UpdateWindow(desktop);
}
