// The drawing requests: ClearArea, CopyArea, CopyPlane and the Poly family. Each checks its length, finds
// its drawable and GC through the shared step and hands the request's own geometry to the GC's operation.
#include <cstdint>

#include "client.h"
#include "core_requests.h"
#include "drawable.h"
#include "gc.h"
#include "gc_requests.h"
#include "region.h"
#include "resource.h"
#include "screen.h"
#include "window.h"
#include "wire.h"

namespace {

// The stored value goes to the client with the error, through the dispatcher's ReportFailure.
int Fail(ClientRecord* client, int error, XID value) {
  client->errorValue = value;
  return error;
}

// Coordinates are signed while sizes are read unsigned with RequestCard16: 0xFFF6 is -10 here.
int16_t RequestInt16(const ClientRecord* client, int offset) { return static_cast<int16_t>(RequestCard16(client, offset)); }

// An InputOnly window shows up in two ways: by its own drawable kind, or as an ordinary window
// whose class says so. Both must be tested.
bool IsInputOnly(const DrawableHeader* d) {
  return d->kind == kDrawableUndrawableWindow || (d->kind == kDrawableWindow && d->drawableClass == kInputOnly);
}

// The list that follows the fixed part of a request, as the operations take it.
template <typename Item>
Item* RequestItems(ClientRecord* client, int offset) {
  // Nothing is copied; the pointer aims into the request itself and is valid only as long as that
  // request is.
  return reinterpret_cast<Item*>(client->request + offset);
}

// Items of itemBytes each after fixedBytes, when the request's length leaves no part item; else -1.
int64_t WholeItemCount(const ClientRecord* client, uint32_t fixedBytes, uint32_t itemBytes) {
  // With 12 fixed bytes and 8-byte items, a length of 5 gives (20 - 12) / 8 = 1 item, while a
  // length of 4 leaves 4 bytes over and gives -1. A length equal to the fixed part gives 0, which
  // is valid.
  uint64_t bytes = static_cast<uint64_t>(client->requestLength) * 4;
  if (bytes < fixedBytes || (bytes - fixedBytes) % itemBytes != 0) return -1;
  return static_cast<int64_t>((bytes - fixedBytes) / itemBytes);
}

struct DrawTarget {
  DrawableHeader* drawable;
  GCRecord* gc;
};

// The drawable and GC at bytes 4 and 8, the layout of every Poly request.
int FindTarget(ClientRecord* client, DrawTarget* target) {
  return LookupDrawableAndGC(client, RequestCard32(client, 4), RequestCard32(client, 8), &target->drawable,
                             &target->gc);
}

// In the X protocol, mode 0 takes each point from the drawable's origin and mode 1 from the
// previous point.
int CheckCoordinateMode(ClientRecord* client, uint8_t mode) {
  return mode > 1 ? Fail(client, BadValue, mode) : Success;
}

// The region a copy could not fill goes back as GraphicsExpose events (NoExpose when it is empty or null).
void AnswerCopyExposures(ClientRecord* client, GCRecord* gc, BoxRegion* notCopied, XID destination, int major) {
  // Takes ownership of the region: it is disposed of here whether or not the GC asks for exposure
  // events, so callers must not touch it afterwards.
  ScreenRecord* screen = gc->screen;
  if (gc->graphicsExposures && screen->SendGraphicsExposures)
    screen->SendGraphicsExposures(client, notCopied, destination, major, 0);
  if (notCopied) DisposeRegion(notCopied);
}

// The source of a copy: the destination itself, or a drawable found as any request's (InputOnly is BadMatch).
DrawableHeader* FindCopySource(ClientRecord* client, XID sourceId, const DrawTarget& target, XID destinationId,
                               int* error) {
  // The destination has already been looked up by now, so a copy within one drawable needs no
  // second search.
  if (sourceId == destinationId) {
    *error = Success;
    return target.drawable;
  }
  return LookupRequestDrawable(client, sourceId, false, error);
}

// The destination and GC are resolved first, so their errors win over a bad source. The GC is
// validated for the destination, since that is where the drawing lands.
int BeginCopy(ClientRecord* client, DrawTarget* target, DrawableHeader** source) {
  XID sourceId = RequestCard32(client, 4), destinationId = RequestCard32(client, 8);
  int error = LookupDrawableAndGC(client, destinationId, RequestCard32(client, 12), &target->drawable, &target->gc);
  if (error) return error;
  *source = FindCopySource(client, sourceId, *target, destinationId, &error);
  return *source ? Success : error;
}

}  // namespace

// Remembers the client's last drawable and GC, so that a run of requests on the same pair skips
// the resource lookups. The remembered pointers must be dropped when either object is destroyed,
// because a hit uses them unchecked.
int LookupDrawableAndGC(ClientRecord* client, XID drawableId, XID gcId, DrawableHeader** drawable, GCRecord** gc) {
  DrawableHeader* d;
  GCRecord* g;
  if (gcId != 0 && gcId == client->lastGCId && drawableId == client->lastDrawableId && client->lastGC &&
      client->lastDrawable) {
    d = reinterpret_cast<DrawableHeader*>(client->lastDrawable);
    g = client->lastGC;
  } else {
    int error;
    d = LookupRequestDrawable(client, drawableId, false, &error);
    if (!d) return error;
    // The drawable changed but the GC may not have, in which case its remembered pointer still
    // serves.
    g = gcId != 0 && gcId == client->lastGCId && client->lastGC
            ? client->lastGC
            : static_cast<GCRecord*>(LookupResourceByType(gcId, kResourceGC));
    if (!g) return Fail(client, BadGC, gcId);
    if (g->depth != d->depth || g->screen != d->screen) return BadMatch;
    // Stored only after depth and screen have matched, which is what lets a hit skip that
    // comparison. Drawables of other kinds are kept here too, under a window pointer type.
    client->lastDrawable = reinterpret_cast<WindowRecord*>(d);
    client->lastDrawableId = drawableId;
    client->lastGC = g;
    client->lastGCId = gcId;
  }
  // Runs on a cache hit as well: the drawable may have taken a new serial number since the last
  // request, and the GC would otherwise draw with outdated state.
  if (g->serialNumber != d->serialNumber) ValidateGCForDrawable(d, g);
  *drawable = d;
  *gc = g;
  return Success;
}

int HandleClearArea(ClientRecord* client) {
  if (client->requestLength != 4) return BadLength;
  XID id = RequestCard32(client, 4);
  WindowRecord* window = LookupClientWindow(id, client);
  if (!window) return BadWindow;
  // InputOnly windows have no pixels to clear, so they are refused although the lookup found them.
  if (IsInputOnly(&window->drawable)) return Fail(client, BadMatch, id);
  uint8_t exposures = RequestByte(client, 1);
  if (exposures > 1) return Fail(client, BadValue, exposures);
  ScreenRecord* screen = window->drawable.screen;
  screen->ClearArea(window, RequestInt16(client, 8), RequestInt16(client, 10), RequestCard16(client, 12),
                    RequestCard16(client, 14), exposures);
  return client->status;
}

int HandleCopyArea(ClientRecord* client) {
  if (client->requestLength != 7) return BadLength;
  DrawTarget target;
  DrawableHeader* source;
  if (int error = BeginCopy(client, &target, &source)) return error;
  XID destinationId = RequestCard32(client, 8);
  // CopyArea moves whole pixels and so needs equal depths; CopyPlane compares only the screens.
  if (source->screen != target.drawable->screen || source->depth != target.drawable->depth)
    return Fail(client, BadMatch, destinationId);
  // The request stores the source point, the destination point and then the size, but the
  // operation takes the size before the destination. That is why offsets 24 and 26 come ahead of
  // 20 and 22.
  BoxRegion* notCopied = target.gc->ops->CopyArea(
      source, target.drawable, target.gc, RequestInt16(client, 16), RequestInt16(client, 18),
      RequestCard16(client, 24), RequestCard16(client, 26), RequestInt16(client, 20), RequestInt16(client, 22));
  AnswerCopyExposures(client, target.gc, notCopied, destinationId, 62);
  return client->status;
}

int HandleCopyPlane(ClientRecord* client) {
  if (client->requestLength != 8) return BadLength;
  DrawTarget target;
  DrawableHeader* source;
  if (int error = BeginCopy(client, &target, &source)) return error;
  XID destinationId = RequestCard32(client, 8);
  if (source->screen != target.drawable->screen) return Fail(client, BadMatch, destinationId);
  uint32_t plane = RequestCard32(client, 28);
  // The plane must be a single bit within the source's depth. Depth 8 allows up to 128, so 256 is
  // refused, and so is 6 because it has two bits. The 64-bit shift and the zero case cover any
  // depth from 0 to 32.
  uint64_t highestPlane = source->depth ? 1ull << (source->depth - 1) : 0;
  if (plane == 0 || (plane & (plane - 1)) != 0 || plane > highestPlane) return Fail(client, BadValue, plane);
  BoxRegion* notCopied = target.gc->ops->CopyPlane(
      source, target.drawable, target.gc, RequestInt16(client, 16), RequestInt16(client, 18),
      RequestCard16(client, 24), RequestCard16(client, 26), RequestInt16(client, 20), RequestInt16(client, 22), plane);
  AnswerCopyExposures(client, target.gc, notCopied, destinationId, 63);
  return client->status;
}

namespace {

using PointOperation = void (*)(DrawableHeader*, GCRecord*, int, int, WirePoint*);

int DrawPoints(ClientRecord* client, bool lines) {
  if (client->requestLength < 3) return BadLength;
  DrawTarget t;
  if (int error = FindTarget(client, &t)) return error;
  uint8_t mode = RequestByte(client, 1);
  if (int error = CheckCoordinateMode(client, mode)) return error;
  // Each point takes one four-byte unit, so the units after the 3 fixed ones are the count, and no
  // remainder test is needed.
  int count = static_cast<int>(client->requestLength - 3);
  if (count > 0) {
    PointOperation operation = lines ? t.gc->ops->PolyLine : t.gc->ops->PolyPoint;
    operation(t.drawable, t.gc, mode, count, RequestItems<WirePoint>(client, 12));
  }
  return client->status;
}

// PolySegment, PolyRectangle, PolyFillRectangle, PolyArc and PolyFillArc: a list of fixed-size items.
template <typename Item>
int DrawItems(ClientRecord* client, void (*GCOpVector::*slot)(DrawableHeader*, GCRecord*, int, Item*)) {
  // The length is judged before the drawable and GC are looked up, so a malformed list gives
  // BadLength even when the ids are bad too.
  int64_t count = WholeItemCount(client, 12, sizeof(Item));
  if (count < 0) return BadLength;
  DrawTarget t;
  if (int error = FindTarget(client, &t)) return error;
  // The slot picks the operation from this GC's own table, after FindTarget has had the chance to
  // revalidate it. An empty list still reports a bad drawable or GC but draws nothing.
  if (count > 0) (t.gc->ops->*slot)(t.drawable, t.gc, static_cast<int>(count), RequestItems<Item>(client, 12));
  return client->status;
}

}  // namespace

int HandlePolyPoint(ClientRecord* client) { return DrawPoints(client, false); }
int HandlePolyLine(ClientRecord* client) { return DrawPoints(client, true); }
int HandlePolySegment(ClientRecord* client) { return DrawItems<WireSegment>(client, &GCOpVector::PolySegment); }
int HandlePolyRectangle(ClientRecord* client) {
  return DrawItems<WireRectangle>(client, &GCOpVector::PolyRectangle);
}
int HandlePolyArc(ClientRecord* client) { return DrawItems<WireArc>(client, &GCOpVector::PolyArc); }
int HandlePolyFillRectangle(ClientRecord* client) {
  return DrawItems<WireRectangle>(client, &GCOpVector::PolyFillRectangle);
}
int HandlePolyFillArc(ClientRecord* client) { return DrawItems<WireArc>(client, &GCOpVector::PolyFillArc); }

// Has a fourth fixed unit for shape and coordinate mode, so the points start at byte 16. Both
// bytes are checked even when the list is empty.
int HandleFillPoly(ClientRecord* client) {
  if (client->requestLength < 4) return BadLength;
  DrawTarget t;
  if (int error = FindTarget(client, &t)) return error;
  uint8_t shape = RequestByte(client, 12), mode = RequestByte(client, 13);
  if (shape > 2) return Fail(client, BadValue, shape);
  if (int error = CheckCoordinateMode(client, mode)) return error;
  int count = static_cast<int>(client->requestLength - 4);
  if (count > 0) t.gc->ops->FillPoly(t.drawable, t.gc, shape, mode, count, RequestItems<WirePoint>(client, 16));
  return client->status;
}
