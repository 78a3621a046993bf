// Device-context records: creation, the ring of all records, and the setters that reach GDI only when a
// value changes.
#include "dc_record.h"

#include <cstring>

#include "gc_ops.h"
#include "gdi_objects.h"
#include "font_record.h"
#include "font_system.h"
#include "gdi_state.h"
#include "heap.h"
#include "host_window.h"
#include "pixmaps.h"
#include "server_main.h"
#include "shell_hooks.h"

// A DcRecord mirrors what is selected in its HDC, and the setters compare against that mirror, so
// a change made to the HDC directly has to be undone or recorded as well. NewDcRecord gives record
// and HDC the same start values and links the record; FreeDcRecord puts neutral objects back
// before the memory goes. The visible-region functions start from the clip box and subtract
// windows above the host, and two cached readings, othersAbove and shown, spare repeated work
// until sysForgetWindowsAbove drops both.
SharedGdiObjects SharedGdi;
DcRecord* SharedMemoryDc;

namespace {

// A new record goes in right behind the head, which stays where it is; a lone record points to
// itself both ways, so no link in the ring is null.
void LinkIntoRing(DcRecord* dc) {
  DcRecord*& head = GdiState.dcRingHead;
  if (!head) {
    head = dc;
    dc->next = dc->prev = dc;
    return;
  }
  dc->prev = head;
  dc->next = head->next;
  head->next->prev = dc;
  head->next = dc;
}

void UnlinkFromRing(DcRecord* dc) {
  DcRecord*& head = GdiState.dcRingHead;
  if (dc->next == dc) {
    head = nullptr;
  } else {
    dc->prev->next = dc->next;
    dc->next->prev = dc->prev;
    if (head == dc) head = dc->next;
  }
  dc->next = dc->prev = nullptr;
}

void ReadTextAscent(DcRecord* dc) {
  TEXTMETRICA metrics;
  if (GetTextMetricsA(dc->hdc, &metrics)) dc->textAscent = metrics.tmAscent;
}

}  // namespace

void CreateSharedGdiObjects() {
  // A real region rather than a null handle, because dc->clipRegion is passed straight to
  // CombineRgn. Existing objects are kept, which lets NewDcRecord call this each time.
  if (!SharedGdi.NoClipRegion) SharedGdi.NoClipRegion = CreateRectRgn(0, 0, 30000, 30000);
  if (!SharedGdi.EmptyRegion) SharedGdi.EmptyRegion = CreateRectRgn(0, 0, 0, 0);
  if (!SharedGdi.OneByOneBitmap) SharedGdi.OneByOneBitmap = CreateBitmap(1, 1, 1, 1, nullptr);
}

void DeleteSharedGdiObjects() {
  DeleteObject(SharedGdi.NoClipRegion);
  DeleteObject(SharedGdi.EmptyRegion);
  DeleteObject(SharedGdi.OneByOneBitmap);
  // With the handles cleared, the next CreateSharedGdiObjects makes new ones. Records must be gone
  // by now, as their clipRegion may still name the deleted NoClipRegion.
  SharedGdi = SharedGdiObjects{};
}

HDC RootDeviceContext() {
  if (RootHostWindow && RootHostWindow->dc) return RootHostWindow->dc->hdc;
  // Fetched once and kept for the life of the process, so callers must not release it.
  static HDC screenDc = GetDC(nullptr);
  return screenDc;
}

DcRecord* FirstDcRecord() { return GdiState.dcRingHead; }

DcRecord* NextDcRecord(DcRecord* dc) {
  DcRecord* next = dc->next;
  // Coming round to the head ends the walk. Fetch the next record before freeing the current one,
  // whose links are cleared.
  return next == GdiState.dcRingHead ? nullptr : next;
}

// Does not take over the HDC: on null, as after FreeDcRecord, the caller still has to release it.
// The start values are written to both record and HDC, because the setters skip the call when the
// record already holds the value.
DcRecord* NewDcRecord(HDC hdc) {
  auto* dc = static_cast<DcRecord*>(Xalloc(sizeof(DcRecord)));
  if (!dc) return nullptr;
  std::memset(dc, 0, sizeof *dc);
  CreateSharedGdiObjects();
  dc->hdc = hdc;
  dc->bkMode = OPAQUE;
  dc->textColour = GetSysColor(COLOR_WINDOWTEXT);
  dc->bkColour = GetSysColor(COLOR_WINDOW);
  dc->rop2 = R2_COPYPEN;
  dc->polyFillMode = WINDING;
  SetBkMode(hdc, dc->bkMode);
  SetTextColor(hdc, dc->textColour);
  SetBkColor(hdc, dc->bkColour);
  SetROP2(hdc, dc->rop2);
  SetPolyFillMode(hdc, dc->polyFillMode);
  dc->defaultFont = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
  dc->clipRegion = SharedGdi.NoClipRegion;
  SelectObject(hdc, GetStockObject(NULL_BRUSH));
  SelectObject(hdc, GetStockObject(NULL_PEN));
  SelectObject(hdc, dc->defaultFont);
  SelectClipRgn(hdc, SharedGdi.NoClipRegion);
  if (GdiState.defaultIdentityPalette) {
    SelectPalette(hdc, GdiState.defaultIdentityPalette, FALSE);
    RealizePalette(hdc);
  }
  ReadTextAscent(dc);
  LinkIntoRing(dc);
  return dc;
}

void FreeDcRecord(DcRecord* dc) {
  if (!dc) return;
  sysSelectPixmap(dc, nullptr);
  sysSelectPen(dc, nullptr);
  sysSelectBrush(dc, nullptr, nullptr, nullptr);
  sysSelectRgn(dc, nullptr);
  if (dc->gc) sysDetachGC(dc->gc);
  SelectObject(dc->hdc, GetStockObject(NULL_BRUSH));
  SelectObject(dc->hdc, GetStockObject(NULL_PEN));
  SelectClipRgn(dc->hdc, SharedGdi.EmptyRegion);
  if (GdiState.defaultIdentityPalette) SelectPalette(dc->hdc, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE);
  sysSelectFont(dc, nullptr, nullptr);
  // The kept answer is keyed by this address, which a later record could be given again.
  sysForgetShownPart(dc);
  UnlinkFromRing(dc);
  Xdealloc(dc);
}

DcRecord* NewHostDcRecord(HostWindow* host, HDC hdc) {
  DcRecord* dc = NewDcRecord(hdc);
  if (dc) dc->host = host;
  return dc;
}

void FreeHostDcRecord(DcRecord* dc) { FreeDcRecord(dc); }

DcRecord* NewMemoryDcRecord() {
  HDC hdc = CreateCompatibleDC(RootDeviceContext());
  if (!hdc) return nullptr;
  DcRecord* dc = NewDcRecord(hdc);
  if (!dc) {
    DeleteDC(hdc);
    return nullptr;
  }
  // Selecting the 1 x 1 bitmap is a way to learn the HDC's own bitmap. That one is put back at
  // once, since GDI lets a bitmap be selected in one device context at a time.
  dc->defaultBitmap = static_cast<HBITMAP>(SelectObject(hdc, SharedGdi.OneByOneBitmap));
  SelectObject(hdc, dc->defaultBitmap);
  return dc;
}

void FreeMemoryDcRecord(DcRecord* dc) {
  if (!dc) return;
  HDC hdc = dc->hdc;
  FreeDcRecord(dc);
  DeleteDC(hdc);
}

void sysSetBkMode(DcRecord* dc, int mode) {
  if (dc->bkMode == mode) return;
  dc->bkMode = mode;
  SetBkMode(dc->hdc, mode);
}

void sysSetBkColor(DcRecord* dc, COLORREF colour) {
  if (dc->bkColour == colour) return;
  dc->bkColour = colour;
  SetBkColor(dc->hdc, colour);
}

void sysSetTextColor(DcRecord* dc, COLORREF colour) {
  if (dc->textColour == colour) return;
  dc->textColour = colour;
  SetTextColor(dc->hdc, colour);
}

void sysSetROP2(DcRecord* dc, int rop2) {
  if (dc->rop2 == rop2) return;
  dc->rop2 = rop2;
  SetROP2(dc->hdc, rop2);
}

void sysSetPolyFillMode(DcRecord* dc, int mode) {
  if (dc->polyFillMode == mode) return;
  dc->polyFillMode = mode;
  SetPolyFillMode(dc->hdc, mode);
}

void sysSetViewportOrg(DcRecord* dc, int x, int y) {
  if (dc->viewportX == x && dc->viewportY == y) return;
  dc->viewportX = x;
  dc->viewportY = y;
  SetViewportOrgEx(dc->hdc, x, y, nullptr);
}

void sysSelectFont(DcRecord* dc, HFONT font, FontRecord* record) {
  if (dc->font == record) return;
  HGDIOBJ previous = SelectObject(dc->hdc, font ? font : dc->defaultFont);
  // On failure the old font stays recorded and its reference is kept, matching what the HDC still
  // has selected.
  if (!previous || previous == HGDI_ERROR) return;
  // The font layer has no reference call of its own yet; the count is the record's.
  if (font && record) ++record->referenceCount;
  FontRecord* old = dc->font;
  dc->font = record;
  // Released after the new font is in the HDC, so the old one is no longer selected there if this
  // was its last reference.
  if (old) ReleaseFont(old, 0);
  ReadTextAscent(dc);
}

// GDI clips with a copy of the region, but the record keeps the handle, so the region must live
// until another is selected. Returns the handle replaced, possibly the shared NoClipRegion, or
// null if GDI refuses.
HRGN sysSelectClipRgn(DcRecord* dc, HRGN region) {
  if (!region) region = SharedGdi.NoClipRegion;
  HRGN previous = dc->clipRegion;
  if (SelectClipRgn(dc->hdc, region) == ERROR) return nullptr;
  dc->clipRegion = region;
  return previous;
}

// Boxes are shifted by the host's scroll position: with scrollX 100 a box from 120 to 150 becomes
// 20 to 50. No boxes give an empty region, so null means failure; the caller deletes the result.
HRGN sysRegionToGdi(DcRecord* dc, const RegionBox* boxes, int count) {
  if (count <= 0) return CreateRectRgn(0, 0, 0, 0);
  int dx = 0, dy = 0;
  if (dc && dc->host) {
    dx = -dc->host->scrollX;
    dy = -dc->host->scrollY;
  }
  HRGN result = CreateRectRgn(boxes[0].x1 + dx, boxes[0].y1 + dy, boxes[0].x2 + dx, boxes[0].y2 + dy);
  if (!result || count == 1) return result;
  HRGN scratch = CreateRectRgn(0, 0, 0, 0);
  if (!scratch) {
    DeleteObject(result);
    return nullptr;
  }
  for (int i = 1; i < count; ++i) {
    const RegionBox& b = boxes[i];
    SetRectRgn(scratch, b.x1 + dx, b.y1 + dy, b.x2 + dx, b.y2 + dy);
    if (CombineRgn(result, result, scratch, RGN_OR) == ERROR) {
      DeleteObject(result);
      DeleteObject(scratch);
      return nullptr;
    }
  }
  DeleteObject(scratch);
  return result;
}

static bool HostHasScreenOrigin(const HostWindow* host) { return MultipleWindowMode || host != RootHostWindow; }

int HostClipOriginX(const HostWindow* host) { return host && HostHasScreenOrigin(host) ? host->originX : 0; }
int HostClipOriginY(const HostWindow* host) { return host && HostHasScreenOrigin(host) ? host->originY : 0; }

HRGN sysPolygonRgn(DcRecord* dc, int combineMode, const POINT* points, int count, int fillMode) {
  HRGN result = CreatePolygonRgn(points, count, fillMode);
  if (!result) return nullptr;
  if (dc->host) {
    OffsetRgn(result, -(dc->host->scrollX + HostClipOriginX(dc->host)), -(dc->host->scrollY + HostClipOriginY(dc->host)));
  }
  // The clip region is the first operand, which matters for RGN_DIFF: the result is then the clip
  // without the polygon. kPolygonRgnAlone returns the polygon uncombined.
  if (!(combineMode & kPolygonRgnAlone)) CombineRgn(result, dc->clipRegion, result, combineMode);
  return result;
}

void sysDeleteRegion(HRGN region) {
  if (!region || region == SharedGdi.NoClipRegion || region == SharedGdi.EmptyRegion) return;
  DeleteObject(region);
}

namespace {

LONG DeviceBitsSize(int width, int height, int depth) {
  // Rows are rounded up to 16 pixels before the depth is applied: 17 pixels by 10 rows at depth 8
  // make 32 bytes a row, 320 in all. The product is formed in 64 bits.
  return static_cast<LONG>(2LL * ((width + 15) / 16) * depth * height);
}

// BITMAPINFO with room for a 256-entry colour table.
struct DibHeader {
  BITMAPINFOHEADER header;
  WORD colours[256];
};

void FillDibHeader(DibHeader* info, int width, int height, int depth, uint32_t byteCount) {
  std::memset(info, 0, sizeof *info);
  info->header.biSize = sizeof(BITMAPINFOHEADER);
  info->header.biWidth = width;
  info->header.biHeight = height;
  info->header.biPlanes = 1;
  info->header.biBitCount = static_cast<WORD>(depth);
  info->header.biCompression = BI_RGB;
  info->header.biSizeImage = byteCount;
  if (depth <= 8) {
    int entries = 1 << depth;
    info->header.biClrUsed = info->header.biClrImportant = entries;
    // With DIB_PAL_COLORS the table holds palette indexes, not colours; i in entry i passes pixel
    // values through as indexes of the logical palette in the HDC.
    for (int i = 0; i < entries; ++i) info->colours[i] = static_cast<WORD>(i);
  }
}

// Runs a DIB transfer on SharedMemoryDc's HDC with the shared 1 x 1 bitmap selected, so that the target
// bitmap is not selected there.
template <typename Transfer>
int WithSharedMemoryDc(Transfer transfer) {
  HDC hdc = SharedMemoryDc ? SharedMemoryDc->hdc : nullptr;
  bool temporary = !hdc;
  if (temporary) hdc = CreateCompatibleDC(RootDeviceContext());
  CreateSharedGdiObjects();
  HGDIOBJ previous = SelectObject(hdc, SharedGdi.OneByOneBitmap);
  int lines = transfer(hdc);
  SelectObject(hdc, previous);
  if (temporary) DeleteDC(hdc);
  return lines;
}

}  // namespace

void XSetPixmapBits(HBITMAP bitmap, int width, int height, int depth, const void* buffer) {
  SetBitmapBits(bitmap, static_cast<DWORD>(DeviceBitsSize(width, height, depth)), buffer);
}

void XGetPixmapBits(HBITMAP bitmap, int width, int height, int depth, void* buffer) {
  GetBitmapBits(bitmap, DeviceBitsSize(width, height, depth), buffer);
}

int sysSetDIBits(HBITMAP bitmap, int width, int height, int depth, const void* bits, uint32_t byteCount) {
  DibHeader info;
  FillDibHeader(&info, width, height, depth, byteCount);
  UINT usage = depth <= 8 ? DIB_PAL_COLORS : DIB_RGB_COLORS;
  return WithSharedMemoryDc([&](HDC hdc) {
    return SetDIBits(hdc, bitmap, 0, height, bits, reinterpret_cast<BITMAPINFO*>(&info), usage);
  });
}

// The buffer must hold height rows, each padded to 4 bytes as in every DIB: 10 pixels at depth 8
// take 12. Returns the number of rows copied, 0 on failure.
int sysGetDIBits(HBITMAP bitmap, int width, int height, int depth, void* bits) {
  DibHeader info;
  FillDibHeader(&info, width, height, depth, 0);
  UINT usage = depth <= 8 ? DIB_PAL_COLORS : DIB_RGB_COLORS;
  return WithSharedMemoryDc([&](HDC hdc) {
    return GetDIBits(hdc, bitmap, 0, height, bits, reinterpret_cast<BITMAPINFO*>(&info), usage);
  });
}

// The three outputs are left alone on failure. Depth is planes times bits per pixel, so 4 planes
// of 1 bit count as 4.
int sysBitmapSize(HBITMAP bitmap, int* width, int* height, int* bits) {
  BITMAP info;
  if (!GetObjectA(bitmap, sizeof info, &info)) return -1;
  *width = info.bmWidth;
  *height = info.bmHeight;
  *bits = info.bmPlanes * info.bmBitsPixel;
  return 0;
}

// Direction 0 draws the bitmap into the record's HDC, another value copies the HDC into the
// bitmap. The bitmap must not be selected in another device context, or it cannot be selected
// here.
int sysBlitBitmap(DcRecord* dc, HBITMAP bitmap, int width, int height, int direction) {
  HDC memory = CreateCompatibleDC(RootDeviceContext());
  if (!memory) return -1;
  HGDIOBJ previous = SelectObject(memory, bitmap);
  if (direction == 0) {
    BitBlt(dc->hdc, 0, 0, width, height, memory, 0, 0, SRCCOPY);
  } else {
    BitBlt(memory, 0, 0, width, height, dc->hdc, 0, 0, SRCCOPY);
  }
  SelectObject(memory, previous);
  DeleteDC(memory);
  return 0;
}

int sysBitmapToDC(DcRecord* dc, HBITMAP bitmap, int width, int height) {
  return sysBlitBitmap(dc, bitmap, width, height, 0);
}

int sysDCToBitmap(DcRecord* dc, HBITMAP bitmap, int width, int height) {
  return sysBlitBitmap(dc, bitmap, width, height, 1);
}

BOOL sysStretchBlt(DcRecord* destination, int x, int y, int width, int height, DcRecord* source, int sourceX,
                   int sourceY, int sourceWidth, int sourceHeight, DWORD rop3) {
  // The stretch mode is not part of the record, so the old one is put back afterwards.
  // STRETCH_ORSCANS combines dropped rows with kept ones by OR, which preserves white pixels when
  // shrinking.
  int previous = SetStretchBltMode(destination->hdc, STRETCH_ORSCANS);
  BOOL result = StretchBlt(destination->hdc, x, y, width, height, source ? source->hdc : nullptr, sourceX, sourceY,
                           sourceWidth, sourceHeight, rop3);
  SetStretchBltMode(destination->hdc, previous);
  return result;
}

HBITMAP sysNewBitmap(int width, int height, int depth) {
  if (depth == 1) return CreateBitmap(width, height, 1, 1, nullptr);
  return CreateCompatibleBitmap(RootDeviceContext(), width, height);
}

namespace {

BoxRegion* RegionOfRect(const RECT& r) {
  RegionBox box{r.left, r.top, r.right, r.bottom};
  return NewRegion(&box, 1);
}

bool OfThisProcess(HWND window) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  return process == GetCurrentProcessId();
}

// Screen to client, then plus the scroll position: with the client origin at screen x 100 and
// scrollX 20, screen x 130 gives 30 and then 50. In MultipleWindowMode the rectangle is used as it
// is.
RECT ScreenRectToHost(HostWindow* host, RECT r) {
  if (MultipleWindowMode) return r;
  POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
  ScreenToClient(host->window, &corners[0]);
  ScreenToClient(host->window, &corners[1]);
  return {corners[0].x + host->scrollX, corners[0].y + host->scrollY, corners[1].x + host->scrollX,
          corners[1].y + host->scrollY};
}

// The screen rectangles of the visible windows above a host (or only those of other programs). Under Wine
// every question about another program's window is a round trip to the Windows server, several per window
// and CopyArea, so the other programs' part is read at most once between two looks at the message queue:
// they move their windows on their own time, and a reading from the start of a run of requests is as good
// as one taken during it. The server's own windows can move within a request, so they are read each time.
struct WindowsAboveReading {
  // Set for a complete reading of other programs' windows alone, so allAbove is never reused.
  bool valid;
  HWND host;
  int count;
  RECT rects[64];
};
WindowsAboveReading othersAbove;
WindowsAboveReading allAbove;

bool ReadWindowsAbove(WindowsAboveReading* reading, HWND host, bool othersOnly) {
  *reading = WindowsAboveReading{false, host, 0, {}};
  for (HWND above = GetWindow(host, GW_HWNDPREV); above; above = GetWindow(above, GW_HWNDPREV)) {
    if (!IsWindowVisible(above) || (othersOnly && OfThisProcess(above))) continue;
    // More than 64 windows: false makes WindowsAbove return null, and SubtractWindowsAbove then
    // leaves the clip box whole.
    if (reading->count == static_cast<int>(sizeof reading->rects / sizeof reading->rects[0])) return false;
    GetWindowRect(above, &reading->rects[reading->count++]);
  }
  reading->valid = othersOnly;
  return true;
}

const WindowsAboveReading* WindowsAbove(HWND host, bool othersOnly) {
  if (othersOnly && othersAbove.valid && othersAbove.host == host) return &othersAbove;
  WindowsAboveReading* reading = othersOnly ? &othersAbove : &allAbove;
  return ReadWindowsAbove(reading, host, othersOnly) ? reading : nullptr;
}

// The clip box minus every visible Windows window above the host window (or only those of other programs).
BoxRegion* SubtractWindowsAbove(DcRecord* dc, const RECT& clip, bool othersOnly = false) {
  BoxRegion* visible = RegionOfRect(clip);
  if (!visible || !dc->host) return visible;
  HostWindow* host = dc->host;
  const WindowsAboveReading* reading = WindowsAbove(host->window, othersOnly);
  if (!reading) return visible;
  for (int i = 0; i < reading->count; ++i) {
    BoxRegion* cover = RegionOfRect(ScreenRectToHost(host, reading->rects[i]));
    if (!cover) continue;
    SubtractRegions(visible, visible, cover);
    DisposeRegion(cover);
  }
  return visible;
}

// The last answer for the part of a host that other programs leave shown, kept until the windows above are
// read again: a run of copies from one window then costs no clip selection, clip box or region work in GDI.
struct ShownReading {
  bool valid;
  DcRecord* dc;
  int scrollX, scrollY;
  // ForgetShown leaves the region allocated, and the next answer is copied into it.
  BoxRegion* region;
};
ShownReading shown;

void ForgetShown() {
  shown.valid = false;
  shown.dc = nullptr;
}

BoxRegion* CopyOfRegion(BoxRegion* region) {
  BoxRegion* copy = region ? NewRegion(nullptr, 1) : nullptr;
  if (copy && !CopyRegion(copy, region)) {
    DisposeRegion(copy);
    return nullptr;
  }
  return copy;
}

}  // namespace

void sysForgetWindowsAbove() {
  // Both go together, since the shown part was worked out from othersAbove.
  othersAbove.valid = false;
  ForgetShown();
}

void sysForgetShownPart(DcRecord* dc) {
  if (shown.dc == dc) ForgetShown();
}

BoxRegion* sysVisibleRegion(DcRecord* dc) {
  // GetClipBox answers in logical coordinates, so the viewport origin has to be 0 for them to
  // match those of the window.
  sysSetViewportOrg(dc, 0, 0);
  RECT clip;
  int kind = GetClipBox(dc->hdc, &clip);
  if (kind == SIMPLEREGION) return RegionOfRect(clip);
  return SubtractWindowsAbove(dc, clip);
}

namespace {

bool ShownPartKept(DcRecord* dc) {
  int scrollX = dc->host ? dc->host->scrollX : 0, scrollY = dc->host ? dc->host->scrollY : 0;
  // The region was worked out for the scroll position of its time, so a scrolled host needs a new
  // one.
  return shown.valid && shown.dc == dc && shown.scrollX == scrollX && shown.scrollY == scrollY;
}

}  // namespace

BoxRegion* sysVisibleRegionBelowOthers(DcRecord* dc) {
  // A copy, because the caller disposes of what it gets while the kept region lives on.
  if (ShownPartKept(dc)) return CopyOfRegion(shown.region);
  int scrollX = dc->host ? dc->host->scrollX : 0, scrollY = dc->host ? dc->host->scrollY : 0;
  sysSetViewportOrg(dc, 0, 0);
  // The drawing clip is lifted while the box is read, so the kept answer depends on the window and
  // not on the clip selected at the moment.
  HRGN previous = sysSelectClipRgn(dc, nullptr);
  RECT clip;
  int kind = GetClipBox(dc->hdc, &clip);
  if (previous) sysSelectClipRgn(dc, previous);
  if (kind == ERROR) return nullptr;
  BoxRegion* visible = SubtractWindowsAbove(dc, clip, true);
  if (!visible) return nullptr;
  if (!shown.region) shown.region = NewRegion(nullptr, 1);
  if (shown.region && CopyRegion(shown.region, visible)) shown = ShownReading{true, dc, scrollX, scrollY, shown.region};
  return visible;
}

bool sysShownPartCovers(DcRecord* dc, const RegionBox* box) {
  if (!ShownPartKept(dc)) {
    BoxRegion* visible = sysVisibleRegionBelowOthers(dc);
    if (!visible) return false;
    DisposeRegion(visible);
    // Keeping the answer can fail for want of memory; false then sends sysCopyArea down its longer
    // path, where SourceClip works the region out.
    if (!ShownPartKept(dc)) return false;
  }
  return RegionCoversRect(shown.region, box) == kRectIn;
}

BoxRegion* sysVisibleRegionCoarse(DcRecord* dc) {
  sysSetViewportOrg(dc, 0, 0);
  RECT clip;
  int kind = GetClipBox(dc->hdc, &clip);
  // Below 64 pixels in width or height the windows above are ignored: a 63 x 500 box comes back
  // whole, while a 64 x 64 one has them subtracted unless the clip is a single rectangle.
  if (kind == SIMPLEREGION || clip.right - clip.left < 64 || clip.bottom - clip.top < 64) return RegionOfRect(clip);
  return SubtractWindowsAbove(dc, clip);
}

int sysUpdateHostWindow(HostWindow* host) {
  UpdateWindow(host->window);
  return 0;
}

int sysSetFocusWindow(HostWindow* host) {
  HWND focus = GetFocus();
  // GetFocus sees windows of the calling thread only. Focus moves if it is nowhere there or in a
  // server window, so another window of the thread keeps it.
  if (!focus || ShellHooks.isServerWindow(focus)) SetFocus(host ? host->window : nullptr);
  return 0;
}

void sysBlitDebug(DcRecord* dc, int x, int y) {
  if (!RootHostWindow || !RootHostWindow->dc) return;
  DcRecord* root = RootHostWindow->dc;
  SelectClipRgn(root->hdc, nullptr);
  BitBlt(root->hdc, x, y, 640, 350, dc->hdc, 0, 0, SRCCOPY);
  SelectClipRgn(root->hdc, root->clipRegion);
}

HBRUSH sysCreatePatternBrushObject(HBITMAP bitmap) { return bitmap ? CreatePatternBrush(bitmap) : nullptr; }
HBRUSH sysCreateSolidBrushObject(COLORREF colour) { return CreateSolidBrush(colour); }
HPEN sysCreatePenObject(int style, int width, COLORREF colour) { return CreatePen(style, width, colour); }
void sysDeleteObject(HGDIOBJ object) {
  if (object) DeleteObject(object);
}
void sysUnrealizeObject(HGDIOBJ object) { UnrealizeObject(object); }
// The origin applies to the brush selected next, so it has to be set before that brush is
// selected.
void sysSetBrushOrg(DcRecord* dc, int x, int y) { SetBrushOrgEx(dc->hdc, x, y, nullptr); }
void sysOffsetRgn(HRGN region, int dx, int dy) { OffsetRgn(region, dx, dy); }
int sysGetDeviceCaps(DcRecord* dc, int index) { return GetDeviceCaps(dc->hdc, index); }
