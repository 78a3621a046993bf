// Exposures and area clearing: newly visible window areas become background paint and Expose events,
// copies report what they could not copy (GraphicsExpose / NoExpose), and window areas are cleared.
#pragma once
#include <cstdint>

#include "gc.h"
#include "region.h"
#include "screen.h"
#include "window.h"

// Regions of more than this many boxes are reported (and painted) as their bounding box.
constexpr int kMaxExposeBoxes = 25;

// The ExposeWindowRegion slot. exposed (screen coordinates) is emptied on return; other is a further area
// to report without painting. The caller keeps both.
void miExposeWindowRegion(WindowRecord* window, BoxRegion* exposed, BoxRegion* other);
// One Expose per box at (x1 - dx, y1 - dy), counts descending to 0. Success, or BadAlloc when the event
// array cannot be had (nothing is sent then).
int SendExposeEvents(WindowRecord* window, BoxRegion* region, int dx, int dy);
// After CopyArea or CopyPlane: the destination-relative region to report when the GC asks for graphics
// exposures (null otherwise), after painting it with the background. Both clips belong to the caller and
// are shifted in place to drawable coordinates.
BoxRegion* miCopyExposures(DrawableHeader* source, DrawableHeader* destination, GCRecord* gc, int srcX, int srcY,
                           int width, int height, int dstX, int dstY, uint32_t plane, BoxRegion* sourceClip,
                           BoxRegion* destinationClip);
// GraphicsExpose per box, or one NoExpose without boxes, offered to the client at once: the offer's result,
// or 0 when the event array cannot be had.
int SendGraphicsExposures(ClientRecord* client, BoxRegion* region, XID drawable, int major, int minor);
// The SendGraphicsExposures slot of the screen record.
void miSendGraphicsExposures(ClientRecord* client, BoxRegion* region, XID drawable, int major, int minor);
// The ClearArea slot: x, y relative to the window; a width or height of 0 reaches the window's edge.
void miClearArea(WindowRecord* window, int x, int y, int width, int height, int exposures);
// what 0 paints the background, 1 the border; region in screen coordinates.
void miPaintWindowArea(WindowRecord* window, BoxRegion* region, int what);
void miFillWithBackground(DrawableHeader* drawable, GCRecord* gc);
// Delete function of the paint GC's resource type.
int FreePaintGC(void* gc, XID id);

// The window the back end is painting while it fills a parent-relative background: the ancestor's
// background is then painted onto this window. Null otherwise.
extern WindowRecord* WindowBeingPainted;
