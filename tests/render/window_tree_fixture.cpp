/*
 * Builds window trees in memory, runs miRecomputeClipTree on them and records the engine services
 * that the rendering code calls. A tree change edits flags, links or geometry and marks the
 * windows it can affect, which gives each a validation record with its position, before Recompute
 * runs the clip code. Collect then turns the records into pixel sets in exposures and frees them.
 * The services write to the global Services and to file-level state shared by all trees, so only
 * one WindowTree should be alive at a time.
 */
#include "window_tree_fixture.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "clip_tree.h"
#include "exposures.h"
#include "heap.h"
#include "resource.h"

ServiceRecorder Services;

// ---- Pixel sets

PixelSet PixelsOf(const BoxRegion* region) {
  // Boxes are half-open, so {0, 0, 2, 1} gives (0,0) and (1,0). A set makes regions that cover the
  // same area compare equal however they are cut into boxes.
  PixelSet s;
  const RegionBox* b = RegionBoxes(region);
  for (int32_t i = 0; i < RegionBoxCount(region); ++i)
    for (int y = b[i].y1; y < b[i].y2; ++y)
      for (int x = b[i].x1; x < b[i].x2; ++x) s.insert({x, y});
  return s;
}

PixelSet Rect(int x1, int y1, int x2, int y2) {
  PixelSet s;
  for (int y = y1; y < y2; ++y)
    for (int x = x1; x < x2; ++x) s.insert({x, y});
  return s;
}

PixelSet operator+(const PixelSet& a, const PixelSet& b) {
  PixelSet s = a;
  s.insert(b.begin(), b.end());
  return s;
}

PixelSet operator-(const PixelSet& a, const PixelSet& b) {
  PixelSet s;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(s, s.begin()));
  return s;
}

// Low byte first: bytes 0x34, 0x12 read as 0x1234. Both offset and offset + 1 must lie inside the
// event.
uint16_t EventCard16(const WireEvent& e, int offset) {
  return static_cast<uint16_t>(e.bytes[offset] | (e.bytes[offset + 1] << 8));
}

uint32_t EventCard32(const WireEvent& e, int offset) {
  // The high half is widened before the shift, because a uint16_t promotes to int and 0x8000 << 16
  // does not fit there.
  return static_cast<uint32_t>(EventCard16(e, offset)) | (static_cast<uint32_t>(EventCard16(e, offset + 2)) << 16);
}

TestRegion::TestRegion() { InitRegion(this, nullptr, 1); }

TestRegion::TestRegion(const std::vector<RegionBox>& boxes) {
  InitRegion(this, nullptr, 1);
  for (const RegionBox& b : boxes) {
    // A one-box region is built on the stack and needs no release. Adding boxes one union at a
    // time lets them overlap and come in any order.
    BoxRegion one = {b, nullptr};
    UnionRegions(this, this, &one);
  }
}

TestRegion::~TestRegion() { UninitRegion(this); }

// Halves the request from 4 MB down to 4 bytes and repeats each size until Xalloc returns null.
// Large blocks take most of the heap in few calls, and the smaller ones fill the gaps left between
// them.
HeapExhaustion::HeapExhaustion() {
  for (uint32_t size = 1u << 22; size >= 4; size /= 2) {
    while (void* p = Xalloc(size)) blocks_.push_back(p);
  }
}

HeapExhaustion::~HeapExhaustion() {
  for (void* p : blocks_) Xdealloc(p);
}

// ---- The engine services the rendering code calls, recorded

namespace {

WindowRecord* RootTable[kMaxScreens];
uint32_t SerialCounter = 1;
XID NextFakeId = 0x100;
ResourceType NextType = 0x20;
// The latest registered delete function. AddResource and ReleaseTestResources call it for every
// resource whatever its type, so the resources held here must all suit that one function.
DeleteFunction LastDeleteFunction = nullptr;
struct HeldResource {
  XID id;
  ResourceType type;
  void* value;
};
std::vector<HeldResource> HeldResources;

void RecordValidate(GCRecord*, uint32_t, DrawableHeader*) {}

void RecordFill(DrawableHeader* d, GCRecord* gc, int count, WireRectangle* r) {
  // The rectangles and GC fields are copied because the GC can be changed or freed before a test
  // looks. The gc and drawable pointers serve as identities and may be stale by then.
  Services.fills.push_back({d, gc, std::vector<WireRectangle>(r, r + count), gc->fgPixel,
                            static_cast<int>(gc->fillStyle), gc->patOrgX, gc->patOrgY});
}

GCFuncVector TestFuncs = {RecordValidate, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
GCOpVector TestOps = [] {
  GCOpVector ops;
  std::memset(&ops, 0, sizeof ops);
  ops.PolyFillRectangle = RecordFill;
  return ops;
}();

constexpr int kTestGCPrivates = 4;

GCRecord* MakeTestGC(ScreenRecord* screen, int depth) {
  auto* gc = new GCRecord();
  gc->screen = screen;
  gc->depth = static_cast<uint8_t>(depth);
  gc->alu = 3;
  gc->planemask = ~0u;
  gc->fgPixel = 0;
  gc->bgPixel = 1;
  gc->tileIsPixel = 1;
  gc->funcs = &TestFuncs;
  gc->ops = &TestOps;
  gc->serialNumber = kGCChangedSerialBit;
  gc->devPrivates = new void*[kTestGCPrivates]();
  return gc;
}

void FreeTestGC(GCRecord* gc) {
  if (!gc) return;
  delete[] gc->devPrivates;
  delete gc;
}

GCRecord* ScratchGC = nullptr;

void RecordPaint(WindowRecord* w, BoxRegion* region, int what) {
  Services.paints.push_back({w, PixelsOf(region), what});
}

}  // namespace

WindowRecord** RootWindowTable = RootTable;

void ReleaseTestResources() {
  for (const HeldResource& r : HeldResources) LastDeleteFunction(r.value, r.id);
  HeldResources.clear();
  FreeTestGC(ScratchGC);
  ScratchGC = nullptr;
}

uint32_t NewDrawableSerial() {
  // Serials run from 1 to 0x10000000 and then start over at 1, so 0 is never given out.
  if (++SerialCounter > 0x10000000) SerialCounter = 1;
  return SerialCounter;
}

void NotifyVisibility(WindowRecord* window) { Services.visibilityNotices.push_back({window, WindowVisibility(window)}); }

int DeliverWindowEvents(WindowRecord* window, WireEvent* events, int count, WindowRecord*) {
  Services.delivered.push_back({window, nullptr, std::vector<WireEvent>(events, events + count)});
  return 1;
}

int OfferEventsToClient(ClientRecord* client, WireEvent* events, int count, uint32_t, uint32_t, GrabRecord*) {
  Services.offered.push_back({nullptr, client, std::vector<WireEvent>(events, events + count)});
  return 1;
}

XID FakeClientID(int) { return kServerInternalIdBit | NextFakeId++; }

ResourceType NewResourceType(DeleteFunction deleteFunction) {
  LastDeleteFunction = deleteFunction;
  return NextType++;
}

int AddResource(XID id, ResourceType type, void* value) {
  if (Services.refuseResources) {
    // A refused value is destroyed here, so after a return of 0 the caller must neither use nor
    // free it.
    LastDeleteFunction(value, id);
    return 0;
  }
  ++Services.resourcesAdded;
  HeldResources.push_back({id, type, value});
  return 1;
}

GCRecord* NewGC(DrawableHeader* drawable, uint32_t, const uint32_t*, int* error) {
  ++Services.gcsMade;
  *error = Success;
  GCRecord* gc = MakeTestGC(drawable->screen, drawable->depth);
  if (Services.scratchOps) gc->ops = Services.scratchOps;
  if (Services.windowOps && drawable->kind == kDrawableWindow) gc->ops = Services.windowOps;
  ScreenRecord* screen = drawable->screen;
  if (Services.wrapNewGCs && screen && screen->CreateGC && !screen->CreateGC(gc)) {
    // When CreateGC refuses, the GC is freed directly and not through DisposeGC, so gcsMade has
    // risen but gcsDisposed has not.
    FreeTestGC(gc);
    *error = BadAlloc;
    return nullptr;
  }
  return gc;
}

int DisposeGC(void* value, XID) {
  ++Services.gcsDisposed;
  FreeTestGC(static_cast<GCRecord*>(value));
  return 0;
}

int ApplyGCValues(GCRecord* gc, uint32_t mask, const GCValue* values, int) {
  Services.appliedMasks.push_back(mask);
  // values holds one entry per set bit, in the order tested below, and i advances only for bits
  // that are set. With foreground and fill style set, values[0] is the foreground and values[1]
  // the fill style. A new bit must be tested at its place in that order.
  int i = 0;
  if (mask & kGCFunction) gc->alu = static_cast<uint8_t>(values[i++].value);
  if (mask & kGCForeground) gc->fgPixel = values[i++].value;
  if (mask & kGCBackground) gc->bgPixel = values[i++].value;
  if (mask & kGCFillStyle) gc->fillStyle = values[i++].value;
  if (mask & kGCTile) {
    gc->tile.pixmap = static_cast<PixmapRecord*>(values[i++].pointer);
    gc->tileIsPixel = 0;
  }
  if (mask & kGCTileStipXOrigin) gc->patOrgX = static_cast<int16_t>(values[i++].value);
  if (mask & kGCTileStipYOrigin) gc->patOrgY = static_cast<int16_t>(values[i++].value);
  if (mask & kGCSubwindowMode) gc->subWindowMode = values[i++].value & 1;
  if (mask & kGCClipMask) gc->clientClipType = kGCClipNone;
  gc->stateChanges |= mask;
  gc->serialNumber |= kGCChangedSerialBit;
  return Success;
}

GCRecord* BorrowScratchGC(int depth, ScreenRecord* screen) {
  ++Services.scratchBorrowed;
  // Each borrow starts from fresh defaults, and a pointer from an earlier borrow is dead from here
  // on.
  FreeTestGC(ScratchGC);
  ScratchGC = MakeTestGC(screen, depth);
  if (Services.scratchOps) ScratchGC->ops = Services.scratchOps;
  return ScratchGC;
}

// Only counts; the GC lives until the next borrow or ReleaseTestResources, so a test can still
// inspect it after it was returned.
void ReturnScratchGC(GCRecord*) { ++Services.scratchReturned; }

// ---- The window tree

WindowTree::WindowTree(int width, int height, int depth) {
  // Also resets the switches such as refuseResources and wrapNewGCs, so a test sets them after
  // building its tree.
  Services.Clear();
  screen.index = 0;
  screen.width = static_cast<uint16_t>(width);
  screen.height = static_cast<uint16_t>(height);
  screen.rootDepth = static_cast<uint8_t>(depth);
  screen.RegionCoversRect = RegionCoversRect;
  screen.PaintBackground = RecordPaint;
  screen.PaintBorder = RecordPaint;
  screen.ExposeWindowRegion = miExposeWindowRegion;
  screen.ClearArea = miClearArea;

  root = new WindowRecord();
  root->drawable.kind = kDrawableWindow;
  root->drawable.drawableClass = kInputOutput;
  root->drawable.depth = static_cast<uint8_t>(depth);
  root->drawable.bitsPerPixel = static_cast<uint8_t>(depth);
  root->drawable.id = 1;
  root->drawable.width = screen.width;
  root->drawable.height = screen.height;
  root->drawable.screen = &screen;
  root->flags = kWindowMapped | kWindowRealized | kWindowViewable | kBackgroundPixel;
  RegionBox box = {0, 0, width, height};
  InitRegion(&root->winSize, &box, 1);
  InitRegion(&root->borderSize, &box, 1);
  InitRegion(&root->clipList, &box, 1);
  InitRegion(&root->borderClip, &box, 1);
  RootTable[0] = root;
}

WindowTree::~WindowTree() {
  // Held resources go while the screen and windows still exist, because a delete function may look
  // at them.
  ReleaseTestResources();
  Destroy(root);
  RootTable[0] = nullptr;
  WindowBeingPainted = nullptr;
}

void WindowTree::Destroy(WindowRecord* w) {
  while (w->firstChild) {
    WindowRecord* c = w->firstChild;
    w->firstChild = c->nextSib;
    Destroy(c);
  }
  if (w->valdata) {
    DisposeRegion(w->valdata->borderVisible);
    UninitRegion(&w->valdata->exposed);
    UninitRegion(&w->valdata->borderExposed);
    Xdealloc(w->valdata);
  }
  if (w->optional) {
    DisposeRegion(w->optional->boundingShape);
    delete w->optional;
  }
  UninitRegion(&w->winSize);
  UninitRegion(&w->borderSize);
  UninitRegion(&w->clipList);
  UninitRegion(&w->borderClip);
  delete w;
}

WindowRecord* WindowTree::Create(WindowRecord* parent, int x, int y, int width, int height, int borderWidth,
                                 uint32_t eventMask) {
  auto* w = new WindowRecord();
  static XID nextId = 0x200000;
  w->drawable.kind = kDrawableWindow;
  w->drawable.drawableClass = kInputOutput;
  w->drawable.depth = parent->drawable.depth;
  w->drawable.bitsPerPixel = parent->drawable.bitsPerPixel;
  w->drawable.id = nextId++;
  w->drawable.width = static_cast<uint16_t>(width);
  w->drawable.height = static_cast<uint16_t>(height);
  w->drawable.screen = &screen;
  w->borderWidth = static_cast<uint16_t>(borderWidth);
  // x and y name the outer corner, while the origin is that of the inside: x 10 with a border of 2
  // gives 12.
  w->originX = static_cast<int16_t>(x + borderWidth);
  w->originY = static_cast<int16_t>(y + borderWidth);
  w->eventMask = eventMask;
  w->flags = kBackgroundPixel | (3u << kWindowVisibilityShift);
  w->background.pixel = 5;
  InitRegion(&w->winSize, nullptr, 1);
  InitRegion(&w->borderSize, nullptr, 1);
  InitRegion(&w->clipList, nullptr, 1);
  InitRegion(&w->borderClip, nullptr, 1);
  w->parent = parent;
  w->nextSib = parent->firstChild;
  if (parent->firstChild) parent->firstChild->prevSib = w;
  else parent->lastChild = w;
  parent->firstChild = w;
  Place(w);
  return w;
}

void WindowTree::SetBoundingShape(WindowRecord* w, const RegionBox& box) {
  if (!w->optional) w->optional = new WindowOptional();
  // The old shape is replaced and the subtree placed again, but no clip list changes until the
  // next Map, Unmap, Move or RaiseToTop.
  DisposeRegion(w->optional->boundingShape);
  w->optional->boundingShape = NewRegion(&box, 1);
  Place(w);
}

// Absolute positions and the inside and border regions, clipped to the parent's inside and the shape.
void WindowTree::Place(WindowRecord* w) {
  WindowRecord* p = w->parent;
  w->drawable.x = static_cast<int16_t>(p->drawable.x + w->originX);
  w->drawable.y = static_cast<int16_t>(p->drawable.y + w->originY);
  int x = w->drawable.x, y = w->drawable.y, bw = w->borderWidth;
  RegionBox inside = {x, y, x + w->drawable.width, y + w->drawable.height};
  RegionBox outer = {x - bw, y - bw, inside.x2 + bw, inside.y2 + bw};
  ResetRegion(&w->winSize, &inside);
  ResetRegion(&w->borderSize, &outer);
  IntersectRegions(&w->winSize, &w->winSize, &p->winSize);
  IntersectRegions(&w->borderSize, &w->borderSize, &p->winSize);
  if (w->optional && w->optional->boundingShape) {
    BoxRegion shape;
    InitRegion(&shape, nullptr, 1);
    // The stored shape is relative to the window, so a copy is shifted; shifting the original
    // would move it further at every Place.
    CopyRegion(&shape, w->optional->boundingShape);
    ShiftRegion(&shape, x, y);
    IntersectRegions(&w->winSize, &w->winSize, &shape);
    IntersectRegions(&w->borderSize, &w->borderSize, &shape);
    UninitRegion(&shape);
  }
  for (WindowRecord* c = w->firstChild; c; c = c->nextSib) Place(c);
}

void WindowTree::Mark(WindowRecord* w) {
  // The first mark wins, so a window reached twice keeps its earliest old position.
  if (w->valdata) return;
  auto* v = static_cast<ValidationRecord*>(Xalloc(sizeof(ValidationRecord)));
  v->oldX = w->drawable.x;
  v->oldY = w->drawable.y;
  v->borderVisible = nullptr;
  v->resized = 0;
  InitRegion(&v->exposed, nullptr, 1);
  InitRegion(&v->borderExposed, nullptr, 1);
  w->valdata = v;
  // marked_ outlives the validation records, so Marked still answers after Collect has freed them.
  marked_.push_back(w);
}

void WindowTree::MarkSubtree(WindowRecord* w) {
  if (!WindowIsViewable(w)) return;
  Mark(w);
  for (WindowRecord* c = w->firstChild; c; c = c->nextSib) MarkSubtree(c);
}

bool WindowTree::Marked(WindowRecord* w) const {
  return std::find(marked_.begin(), marked_.end(), w) != marked_.end();
}

void WindowTree::Collect(WindowRecord* w) {
  if (ValidationRecord* v = w->valdata) {
    exposures.push_back({w, {PixelsOf(&v->exposed), PixelsOf(&v->borderExposed)}});
    DisposeRegion(v->borderVisible);
    UninitRegion(&v->exposed);
    UninitRegion(&v->borderExposed);
    Xdealloc(v);
    w->valdata = nullptr;
  }
  for (WindowRecord* c = w->firstChild; c; c = c->nextSib) Collect(c);
}

int WindowTree::Recompute(WindowRecord* parent, WindowRecord* first, int kind) {
  exposures.clear();
  Services.visibilityNotices.clear();
  int result;
  if (exhaustHeap) {
    // Exhaustion covers only the recomputation: Mark has its records by now, and the heap is given
    // back at the end of this block, before Collect runs.
    HeapExhaustion exhausted;
    result = miRecomputeClipTree(parent, first, kind);
  } else {
    result = miRecomputeClipTree(parent, first, kind);
  }
  Collect(root);
  return result;
}

// Null means the window was not marked by the last recomputation; a marked window with nothing
// exposed has empty sets. The pointer holds only until the next change.
const WindowExposure* WindowTree::ExposureOf(WindowRecord* w) const {
  for (const auto& e : exposures)
    if (e.first == w) return &e.second;
  return nullptr;
}

namespace {

void Realize(WindowRecord* w) {
  w->flags |= kWindowRealized | kWindowViewable;
  for (WindowRecord* c = w->firstChild; c; c = c->nextSib)
    if (WindowIsMapped(c)) Realize(c);
}

void Unrealize(WindowRecord* w) {
  // kWindowMapped is left alone in the descendants, so Realize brings back the mapped ones when
  // the window is mapped again.
  w->flags &= ~(kWindowRealized | kWindowViewable | kWindowVisibilityMask);
  w->flags |= 3u << kWindowVisibilityShift;
  for (WindowRecord* c = w->firstChild; c; c = c->nextSib) Unrealize(c);
}

}  // namespace

int WindowTree::Map(WindowRecord* w) {
  marked_.clear();
  w->flags |= kWindowMapped;
  // Nothing is recomputed under a parent that is not viewable, and exposures keeps the results of
  // the previous change.
  if (!WindowIsViewable(w->parent)) return 1;
  // Must precede MarkSubtree, which skips windows that are not viewable yet.
  Realize(w);
  MarkSubtree(w);
  // Siblings further down the list lie below w and can lose area to it; those above are left
  // unmarked.
  for (WindowRecord* s = w->nextSib; s; s = s->nextSib) MarkSubtree(s);
  Mark(w->parent);
  return Recompute(w->parent, w, kClipChangeMap);
}

int WindowTree::Unmap(WindowRecord* w) {
  marked_.clear();
  Mark(w);
  for (WindowRecord* s = w->nextSib; s; s = s->nextSib) MarkSubtree(s);
  Mark(w->parent);
  w->flags &= ~kWindowMapped;
  Unrealize(w);
  return Recompute(w->parent, w, kClipChangeUnmap);
}

int WindowTree::Move(WindowRecord* w, int x, int y) {
  marked_.clear();
  // Marking comes first so that the records hold the old positions, which Place then overwrites in
  // the windows.
  MarkSubtree(w);
  for (WindowRecord* s = w->nextSib; s; s = s->nextSib) MarkSubtree(s);
  Mark(w->parent);
  w->originX = static_cast<int16_t>(x + w->borderWidth);
  w->originY = static_cast<int16_t>(y + w->borderWidth);
  Place(w);
  return Recompute(w->parent, w, kClipChangeMove);
}

int WindowTree::RaiseToTop(WindowRecord* w) {
  marked_.clear();
  WindowRecord* p = w->parent;
  // All children are marked, since those above w can lose area to it and w itself can gain some.
  for (WindowRecord* s = p->firstChild; s; s = s->nextSib) MarkSubtree(s);
  Mark(p);
  if (p->firstChild != w) {
    // w is not first here, so prevSib is set. Raising C in A, B, C makes B the last child and
    // gives C, A, B.
    w->prevSib->nextSib = w->nextSib;
    if (w->nextSib) w->nextSib->prevSib = w->prevSib;
    else p->lastChild = w->prevSib;
    w->prevSib = nullptr;
    w->nextSib = p->firstChild;
    p->firstChild->prevSib = w;
    p->firstChild = w;
  }
  return Recompute(p, p->firstChild, kClipChangeRestack);
}
