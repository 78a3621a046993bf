// An in-memory window tree on a test screen for the clip-tree and exposure code, and the recordings of the
// engine services that code calls (visibility notices, event delivery, paint and GC traffic).
#pragma once
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "events.h"
#include "gc.h"
#include "region.h"
#include "screen.h"
#include "window.h"

using PixelSet = std::set<std::pair<int, int>>;

PixelSet PixelsOf(const BoxRegion* region);
PixelSet Rect(int x1, int y1, int x2, int y2);
PixelSet operator+(const PixelSet& a, const PixelSet& b);
PixelSet operator-(const PixelSet& a, const PixelSet& b);

struct DeliveredEvents {
  WindowRecord* window;
  ClientRecord* client;  // offers only
  std::vector<WireEvent> events;
};

struct PaintCall {
  WindowRecord* window;
  PixelSet pixels;
  int what;
};

struct FillCall {
  DrawableHeader* drawable;
  GCRecord* gc;
  std::vector<WireRectangle> rectangles;
  uint32_t foreground;
  int fillStyle;
  int patOrgX, patOrgY;
};

// Everything the services below saw since the last Clear.
struct ServiceRecorder {
  std::vector<std::pair<WindowRecord*, uint32_t>> visibilityNotices;
  std::vector<DeliveredEvents> delivered;
  std::vector<DeliveredEvents> offered;
  std::vector<PaintCall> paints;
  std::vector<FillCall> fills;
  std::vector<uint32_t> appliedMasks;
  int gcsMade = 0, gcsDisposed = 0, resourcesAdded = 0, scratchBorrowed = 0, scratchReturned = 0;
  bool refuseResources = false;
  GCOpVector* scratchOps = nullptr;  // when set, borrowed scratch GCs and new GCs draw through these
  GCOpVector* windowOps = nullptr;  // when set, new GCs made on a window draw through these
  bool wrapNewGCs = false;  // new GCs go through the screen's CreateGC, as the engine's do
  void Clear() { *this = ServiceRecorder(); }
};
extern ServiceRecorder Services;

// The resources the services hold (the cached paint GC among them) dropped the way a reset of the
// resources would, and the scratch GC freed.
void ReleaseTestResources();

uint16_t EventCard16(const WireEvent& e, int offset);
uint32_t EventCard32(const WireEvent& e, int offset);

struct WindowExposure {
  PixelSet exposed, borderExposed;
};

class WindowTree {
 public:
  WindowTree(int width = 200, int height = 200, int depth = 8);
  ~WindowTree();
  WindowTree(const WindowTree&) = delete;
  WindowTree& operator=(const WindowTree&) = delete;

  ScreenRecord screen{};
  WindowRecord* root = nullptr;

  // An unmapped window at the top of the parent's stack; x, y is its outer corner in the parent's inside.
  WindowRecord* Create(WindowRecord* parent, int x, int y, int width, int height, int borderWidth = 0,
                       uint32_t eventMask = kVisibilityChangeMask);
  void SetBoundingShape(WindowRecord* w, const RegionBox& box);  // relative to the inside's corner

  // Each runs the clip-tree recomputation the way the window tree does and keeps the marked windows'
  // exposed areas in exposures (the validation records are then freed).
  int Map(WindowRecord* w);
  int Unmap(WindowRecord* w);
  int Move(WindowRecord* w, int x, int y);
  int RaiseToTop(WindowRecord* w);
  std::vector<std::pair<WindowRecord*, WindowExposure>> exposures;
  const WindowExposure* ExposureOf(WindowRecord* w) const;
  bool Marked(WindowRecord* w) const;
  // The recomputation itself then runs with the server heap exhausted.
  bool exhaustHeap = false;

 private:
  void Mark(WindowRecord* w);
  void MarkSubtree(WindowRecord* w);
  int Recompute(WindowRecord* parent, WindowRecord* first, int kind);
  void Collect(WindowRecord* w);
  void Place(WindowRecord* w);
  void Destroy(WindowRecord* w);
  std::vector<WindowRecord*> marked_;
};

// Regions built from boxes, released at scope end.
struct TestRegion : BoxRegion {
  TestRegion();
  explicit TestRegion(const std::vector<RegionBox>& boxes);
  ~TestRegion();
  TestRegion(const TestRegion&) = delete;
  TestRegion& operator=(const TestRegion&) = delete;
};

// Takes every block the server heap can give until it goes out of scope.
class HeapExhaustion {
 public:
  HeapExhaustion();
  ~HeapExhaustion();
  HeapExhaustion(const HeapExhaustion&) = delete;
  HeapExhaustion& operator=(const HeapExhaustion&) = delete;

 private:
  std::vector<void*> blocks_;
};
