// Helpers shared by the window-tree files: boxes of a window, the hand-off to the clip-tree procedures and
// the events about windows.
#pragma once
#include <cstdint>

#include "events.h"
#include "protocol_bytes.h"
#include "region.h"
#include "screen.h"
#include "window.h"

// The inside of a window, in screen coordinates.
inline RegionBox InsideBox(const WindowRecord* w) {
  return {w->drawable.x, w->drawable.y, w->drawable.x + w->drawable.width, w->drawable.y + w->drawable.height};
}

// The inside grown by the border width.
inline RegionBox OuterBox(const WindowRecord* w) {
  int32_t b = w->borderWidth;
  return {w->drawable.x - b, w->drawable.y - b, w->drawable.x + w->drawable.width + b,
          w->drawable.y + w->drawable.height + b};
}

inline bool BoxesIntersect(const RegionBox& a, const RegionBox& b) {
  return a.x1 < b.x2 && b.x1 < a.x2 && a.y1 < b.y2 && b.y1 < a.y2;
}

inline bool BoxIsEmpty(const RegionBox& b) { return b.x1 >= b.x2 || b.y1 >= b.y2; }

// A region of exactly the box, or the empty region for an empty box.
inline void InitRegionToBox(BoxRegion* region, const RegionBox& box) {
  InitRegion(region, BoxIsEmpty(box) ? nullptr : &box, 1);
}

inline void ResetRegionToBox(BoxRegion* region, const RegionBox& box) {
  if (BoxIsEmpty(box))
    MakeRegionEmpty(region);
  else
    ResetRegion(region, &box);
}

inline WireEvent WindowEvent(uint8_t code, XID window) {
  WireEvent event = {};
  event.bytes[0] = code;
  StoreCard32(event.bytes + 4, window);
  StoreCard32(event.bytes + 8, window);
  return event;
}

// The protocol position of a window: its origin less the border width.
inline int ProtocolX(const WindowRecord* w) { return w->originX - w->borderWidth; }
inline int ProtocolY(const WindowRecord* w) { return w->originY - w->borderWidth; }

// ProcessPendingExposures, with a further area (screen coordinates) reported for target with its own
// exposures without being painted: the part its backing store holds no contents for. Target gets it also
// when it is not marked.
void ProcessPendingExposuresWith(WindowRecord* window, WindowRecord* target, BoxRegion* other);
// Recomputes the clips of the parent's marked children, sends the exposures and tells the screen.
void ValidateAndExpose(WindowRecord* parent, WindowRecord* first, int kind);
// The absolute positions and regions of the window's descendants after the window moved or changed size;
// the screen's PositionWindow hears of each.
void RepositionDescendants(WindowRecord* window);
// The save-under marks below save-under windows (screens whose save-unders go through backing store).
void RecomputeSaveUnders(WindowRecord* parent);
bool ScreenSavesUnders(const ScreenRecord* screen);
// The pixmap a window holds for its background or border: one reference dropped.
void ReleaseWindowPixmap(PixmapRecord* pixmap);
