// The cursor and size procedures of the GDI screen: X cursors as 32 x 32 Windows cursors in black and
// white, the cursor's bounds, warping and best sizes.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "cursor.h"
#include "device_procs.h"
#include "heap.h"
#include "host_window.h"
#include "input_device.h"
#include "log.h"
#include "screen_setup.h"

namespace {

// An X cursor becomes a Windows cursor in two steps: BuildCursorPlanes makes the two bit planes,
// and sysMakeCursorImage creates the HCURSOR from them and hangs it on devPrivate, where
// sysFreeCursorImage finds it again. Setting, destroying and warping go through CursorHooks, whose
// defaults call Windows directly or, for the warp, do nothing. The busy cursor remembers the
// previous cursor by handle, so freeing a cursor also has to look at that saved handle.
void* PlainSetCursor(void* cursor) { return SetCursor(static_cast<HCURSOR>(cursor)); }
void PlainDestroyCursor(void* cursor) {
  if (cursor) DestroyCursor(static_cast<HCURSOR>(cursor));
}
void NoWarp(int, int) {}

constexpr int kCursorSize = 32;
constexpr int kPlaneBytes = kCursorSize * kCursorSize / 8;

struct CursorHolder {
  HCURSOR cursor;
};

enum : int { kCursorShape = 0, kTileShape = 1, kStippleShape = 2 };

// Pixels run from the high bit of each byte down: x = 10 is bit 5 of the row's second byte.
bool ImageBit(const uint8_t* image, int rowBytes, int x, int y) {
  return (image[y * rowBytes + (x >> 3)] >> (7 - (x & 7))) & 1;
}

}  // namespace

CursorShellHooks CursorHooks = {PlainSetCursor, PlainDestroyCursor, NoWarp};

namespace {
HCURSOR cursorBeforeBusy = nullptr;
}

// Needs its sysBusyCursorOff before the next call, which would otherwise save the wait cursor as
// the one to return to. With the mouse captured Windows sends no WM_SETCURSOR, so other windows do
// not change the shape meanwhile.
void sysBusyCursorOn() {
  if (RootHostWindow && RootHostWindow->window) SetCapture(RootHostWindow->window);
  cursorBeforeBusy = SetCursor(LoadCursor(nullptr, IDC_WAIT));
}

void sysBusyCursorOff() {
  SetCursor(cursorBeforeBusy);
  cursorBeforeBusy = nullptr;
  if (RootHostWindow && RootHostWindow->window && GetCapture() == RootHostWindow->window) ReleaseCapture();
}
int sysCursorX = 0, sysCursorY = 0;

void sysQueryBestSize(int cls, uint16_t* width, uint16_t* height, ScreenRecord*) {
  int size = cls == kCursorShape ? kCursorSize : 8;
  *width = static_cast<uint16_t>(size);
  *height = static_cast<uint16_t>(size);
}

// The hot spot's limits within the virtual root: a confining window is honoured, the screen never left.
void sysCursorBounds(ScreenRecord* screen, CursorRecord*, RegionBox* limits, RegionBox* result) {
  *result = RegionBox{std::max<int>(limits->x1, 0), std::max<int>(limits->y1, 0),
                      std::min<int>(limits->x2, screen->width), std::min<int>(limits->y2, screen->height)};
}

// The AND and XOR planes of the cursor's top-left 32 x 32 pixels; the source shows white unless the
// foreground is black, the masked-in background the other colour.
void BuildCursorPlanes(const CursorRecord* cursor, uint8_t* andPlane, uint8_t* xorPlane) {
  // AND ones with XOR zeros leave the screen as it is, so pixels outside the mask or beyond the X
  // cursor's size stay transparent.
  std::memset(andPlane, 0xFF, kPlaneBytes);
  std::memset(xorPlane, 0, kPlaneBytes);
  const CursorShape* shape = cursor->shape;
  // Rows are padded to 16 bits: a width of 17 takes 4 bytes.
  int rowBytes = ((shape->width + 15) / 16) * 2;
  bool blackForeground = cursor->foreRed == 0 && cursor->foreGreen == 0 && cursor->foreBlue == 0;
  int width = shape->width < kCursorSize ? shape->width : kCursorSize;
  int height = shape->height < kCursorSize ? shape->height : kCursorSize;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (!ImageBit(shape->mask, rowBytes, x, y)) continue;
      uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
      int at = y * (kCursorSize / 8) + (x >> 3);
      andPlane[at] &= static_cast<uint8_t>(~bit);
      bool source = ImageBit(shape->source, rowBytes, x, y);
      if (source != blackForeground) xorPlane[at] |= bit;
    }
  }
}

int sysMakeCursorImage(ScreenRecord*, CursorRecord* cursor) {
  uint8_t andPlane[kPlaneBytes], xorPlane[kPlaneBytes];
  BuildCursorPlanes(cursor, andPlane, xorPlane);
  auto* holder = static_cast<CursorHolder*>(Xalloc(sizeof(CursorHolder)));
  if (!holder) return 0;
  // The hot spot has to lie inside the 32 x 32 image even when a larger cursor is cut, so one at
  // 40 moves to 31.
  int hotX = cursor->shape->xhot < kCursorSize ? cursor->shape->xhot : kCursorSize - 1;
  int hotY = cursor->shape->yhot < kCursorSize ? cursor->shape->yhot : kCursorSize - 1;
  holder->cursor = CreateCursor(GetModuleHandleA(nullptr), hotX, hotY, kCursorSize, kCursorSize, andPlane, xorPlane);
  if (!holder->cursor) {
    Xdealloc(holder);
    return 0;
  }
  cursor->devPrivate = holder;
  return 1;
}

int sysFreeCursorImage(ScreenRecord*, CursorRecord* cursor) {
  auto* holder = static_cast<CursorHolder*>(cursor->devPrivate);
  if (!holder) return 1;
  // Otherwise sysBusyCursorOff would set a destroyed cursor.
  if (holder->cursor == cursorBeforeBusy) cursorBeforeBusy = nullptr;
  CursorHooks.destroyCursor(holder->cursor);
  Xdealloc(holder);
  cursor->devPrivate = nullptr;
  return 1;
}

int sysShowCursorImage(ScreenRecord*, CursorRecord* cursor) {
  auto* holder = static_cast<CursorHolder*>(cursor->devPrivate);
  if (holder) CursorHooks.setCursor(holder->cursor);
  return 1;
}

void sysRecolorCursor(ScreenRecord* screen, CursorRecord* cursor, int displayed) {
  // The old image goes first; if the new one cannot be made, devPrivate stays null and
  // sysShowCursorImage sets nothing.
  sysFreeCursorImage(screen, cursor);
  int previous = SetAllocReportFlag(1);
  sysMakeCursorImage(screen, cursor);
  SetAllocReportFlag(previous);
  if (displayed) sysShowCursorImage(screen, cursor);
}

int sysMoveCursorTo(ScreenRecord*, int x, int y, int generateEvent) {
  if (generateEvent) {
    InputDevice* pointer = CorePointerDevice();
    if (pointer && pointer->processInput) {
      WireEvent event = {};
      event.bytes[0] = kMotionNotify;
      uint32_t now = MillisecondClock();
      std::memcpy(event.bytes + 4, &now, 4);
      // The position fills bytes 20 to 23, low byte first: x = 300 becomes 44 and 1.
      event.bytes[20] = static_cast<uint8_t>(x);
      event.bytes[21] = static_cast<uint8_t>(x >> 8);
      event.bytes[22] = static_cast<uint8_t>(y);
      event.bytes[23] = static_cast<uint8_t>(y >> 8);
      pointer->processInput(&event, pointer, 1);
    }
  }
  CursorHooks.warpPointer(x, y);
  sysCursorX = x;
  sysCursorY = y;
  return 1;
}
