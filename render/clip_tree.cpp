// Clip-tree recomputation. Each marked child of the changed parent gets the part of the parent's free area
// that its border covers, less what the siblings above it take; the recursion hands each window's inside
// on to its own marked children. What became visible is left in the windows' validation records.
//
// A region operation that the heap refuses leaves its result valid and empty; the walk carries on (so no
// window is left half updated) and the refusal is reported once at the end as BadAlloc.
#include "clip_tree.h"

#include "events.h"
#include "heap.h"
#include "log.h"

namespace {

constexpr int32_t kCoordinateMax = 32767;

struct RegionStatus {
  bool ok = true;
  void operator()(int result) {
    if (!result) ok = false;
  }
};

bool IsMarked(const WindowRecord* w) { return w->valdata != nullptr; }

bool HasBorder(const WindowRecord* w) {
  return w->borderWidth != 0 || (w->optional && w->optional->clipShape);
}

const BoxRegion* BoundingShape(const WindowRecord* w) { return w->optional ? w->optional->boundingShape : nullptr; }

bool SelectsVisibilityChange(const WindowRecord* w) {
  uint32_t others = w->optional ? w->optional->otherEventMasks : 0;
  return ((w->eventMask | others) & kVisibilityChangeMask) != 0;
}

void SetVisibility(WindowRecord* w, uint32_t visibility) {
  uint32_t old = WindowVisibility(w);
  w->flags = (w->flags & ~kWindowVisibilityMask) | (visibility << kWindowVisibilityShift);
  if (old != visibility && SelectsVisibilityChange(w)) NotifyVisibility(w);
}

void TellClipChanged(WindowRecord* w, int dx, int dy) {
  ScreenRecord* screen = w->drawable.screen;
  if (screen && screen->ClipChanged) screen->ClipChanged(w, dx, dy);
}

bool HasBackingStore(const WindowRecord* w) { return w->backStorage != nullptr; }

// Boxes are appended cheapest in top-to-bottom order: walk forward when the first window lies above the
// last one on the screen.
bool WalkForward(const WindowRecord* first, const WindowRecord* last) {
  return first->drawable.y < last->drawable.y ||
         (first->drawable.y == last->drawable.y && first->drawable.x < last->drawable.x);
}

// Calls visit for first and the siblings below it, in the order WalkForward picks.
template <typename Visit>
void WalkSiblings(WindowRecord* first, WindowRecord* last, Visit visit) {
  if (WalkForward(first, last)) {
    for (WindowRecord* w = first; w; w = w->nextSib) visit(w);
  } else {
    for (WindowRecord* w = last; w; w = w->prevSib) {
      visit(w);
      if (w == first) break;
    }
  }
}

// Preorder walk of a subtree that descends only into viewable windows.
template <typename Visit>
void WalkViewableSubtree(WindowRecord* top, Visit visit) {
  WindowRecord* w = top;
  while (w) {
    bool viewable = WindowIsViewable(w);
    if (viewable) visit(w);
    if (viewable && w->firstChild) {
      w = w->firstChild;
      continue;
    }
    while (w != top && !w->nextSib) w = w->parent;
    if (w == top) return;
    w = w->nextSib;
  }
}

RegionBox BorderBox(const WindowRecord* w) {
  int32_t bw = w->borderWidth;
  int32_t x2 = w->drawable.x + static_cast<int32_t>(w->drawable.width) + bw;
  int32_t y2 = w->drawable.y + static_cast<int32_t>(w->drawable.height) + bw;
  return {w->drawable.x - bw, w->drawable.y - bw, x2 > kCoordinateMax ? kCoordinateMax : x2,
          y2 > kCoordinateMax ? kCoordinateMax : y2};
}

uint32_t NewVisibility(ScreenRecord* screen, WindowRecord* w, BoxRegion* area, const RegionBox& borderBox) {
  switch (screen->RegionCoversRect(area, &borderBox)) {
    case kRectIn:
      return 0;
    case kRectOut:
      return 2;
    default:
      break;
  }
  if (const BoxRegion* shape = BoundingShape(w)) {
    switch (miShapeCoverage(screen, area, shape, &borderBox, w->drawable.x, w->drawable.y)) {
      case kRectIn:
        return 0;
      case kRectOut:
        return 2;
      default:
        break;
    }
  }
  return 1;
}

// A window whose visibility stays unobscured or fully obscured across a move keeps its clips, shifted.
void ShiftMovedSubtree(WindowRecord* top, int dx, int dy) {
  WalkViewableSubtree(top, [dx, dy](WindowRecord* w) {
    if (ValidationRecord* v = w->valdata) {
      MakeRegionEmpty(&v->exposed);
      MakeRegionEmpty(&v->borderExposed);
    }
    if (WindowVisibility(w) == 2) return;
    ShiftRegion(&w->borderClip, dx, dy);
    ShiftRegion(&w->clipList, dx, dy);
    w->drawable.serialNumber = NewDrawableSerial();
    TellClipChanged(w, dx, dy);
  });
}

// The union of the border regions of the viewable children; overlap tells whether any two meet.
void UnionOfViewableChildren(WindowRecord* parent, BoxRegion* result, int* overlap, RegionStatus& status) {
  WalkSiblings(parent->firstChild, parent->lastChild, [&](WindowRecord* c) {
    if (WindowIsViewable(c)) status(AppendRegion(result, &c->borderSize));
  });
  status(NormalizeRegion(result, overlap));
}

// Takes the children's parts out of the area and gives each viewable, marked child its share.
void ClipChildren(WindowRecord* w, ScreenRecord* screen, BoxRegion* area, int kind, BoxRegion* scratch,
                  RegionStatus& status) {
  BoxRegion childUnion, childArea;
  InitRegion(&childUnion, nullptr, 1);
  InitRegion(&childArea, nullptr, 1);
  int overlap = 0;
  UnionOfViewableChildren(w, &childUnion, &overlap, status);
  for (WindowRecord* c = w->firstChild; c; c = c->nextSib) {
    if (!WindowIsViewable(c)) continue;
    if (IsMarked(c)) {
      status(IntersectRegions(&childArea, area, &c->borderSize));
      status(miClipWindowSubtree(c, screen, &childArea, kind, scratch) == Success);
    }
    if (overlap) status(SubtractRegions(area, area, &c->borderSize));
  }
  if (!overlap) status(SubtractRegions(area, area, &childUnion));
  UninitRegion(&childUnion);
  UninitRegion(&childArea);
}

void ForgetValidation(WindowRecord* w) {
  ValidationRecord* v = w->valdata;
  DisposeRegion(v->borderVisible);
  UninitRegion(&v->exposed);
  UninitRegion(&v->borderExposed);
  Xdealloc(v);
  w->valdata = nullptr;
}

}  // namespace

int miShapeCoverage(ScreenRecord* screen, BoxRegion* area, const BoxRegion* shape, const RegionBox* borderBox, int x,
                    int y) {
  const RegionBox* boxes = RegionBoxes(shape);
  int32_t n = RegionBoxCount(shape);
  bool sawIn = false, sawOut = false;
  for (int32_t i = 0; i < n; ++i) {
    RegionBox box = {boxes[i].x1 + x, boxes[i].y1 + y, boxes[i].x2 + x, boxes[i].y2 + y};
    if (box.x1 < borderBox->x1) box.x1 = borderBox->x1;
    if (box.y1 < borderBox->y1) box.y1 = borderBox->y1;
    if (box.x2 > borderBox->x2) box.x2 = borderBox->x2;
    if (box.y2 > borderBox->y2) box.y2 = borderBox->y2;
    if (box.x2 < box.x1) box.x2 = box.x1;
    if (box.y2 < box.y1) box.y2 = box.y1;
    switch (screen->RegionCoversRect(area, &box)) {
      case kRectIn:
        if (sawOut) return kRectPartial;
        sawIn = true;
        break;
      case kRectOut:
        if (sawIn) return kRectPartial;
        sawOut = true;
        break;
      default:
        return kRectPartial;
    }
  }
  return sawIn ? kRectIn : kRectOut;
}

void miObscureSubtree(WindowRecord* window) {
  WalkViewableSubtree(window, [](WindowRecord* w) { SetVisibility(w, 2); });
}

int miClipWindowSubtree(WindowRecord* w, ScreenRecord* screen, BoxRegion* area, int kind, BoxRegion* scratch) {
  RegionStatus status;
  ValidationRecord* v = w->valdata;
  RegionBox borderBox = BorderBox(w);
  uint32_t oldVisibility = WindowVisibility(w);
  uint32_t newVisibility = NewVisibility(screen, w, area, borderBox);
  SetVisibility(w, newVisibility);

  int dx = w->drawable.x - v->oldX;
  int dy = w->drawable.y - v->oldY;
  if (kind == kClipChangeMove && oldVisibility == newVisibility && (newVisibility == 0 || newVisibility == 2)) {
    ShiftMovedSubtree(w, dx, dy);
    return Success;
  }
  bool keepsPlaceInStack = kind != kClipChangeRestack && kind != kClipChangeUnmap && kind != kClipChangeMap;
  if (keepsPlaceInStack && (dx || dy)) {
    // Old and new pieces then correspond where the contents were copied along.
    ShiftRegion(&w->borderClip, dx, dy);
    ShiftRegion(&w->clipList, dx, dy);
  }

  BoxRegion* borderVisible = v->borderVisible;
  bool resized = v->resized != 0;
  MakeRegionEmpty(&v->exposed);
  MakeRegionEmpty(&v->borderExposed);

  if (HasBorder(w)) {
    if (borderVisible) {
      status(SubtractRegions(scratch, area, borderVisible));
      DisposeRegion(borderVisible);
      v->borderVisible = nullptr;
    } else {
      status(SubtractRegions(scratch, area, &w->borderClip));
    }
    status(SubtractRegions(&v->borderExposed, scratch, &w->winSize));
    status(CopyRegion(&w->borderClip, area));
    status(IntersectRegions(area, area, &w->winSize));
  } else {
    status(CopyRegion(&w->borderClip, area));
  }

  if (w->firstChild && WindowIsMapped(w)) ClipChildren(w, screen, area, kind, scratch, status);

  if (oldVisibility == 2 || oldVisibility == 3) {
    status(CopyRegion(&v->exposed, area));
  } else if (newVisibility != 2) {
    status(SubtractRegions(&v->exposed, area, &w->clipList));
  }
  if (HasBackingStore(w) && !resized && screen->SaveCoveredAreas) {
    status(SubtractRegions(scratch, &w->clipList, area));
    screen->SaveCoveredAreas(w, scratch, dx, dy);
  }

  BoxRegion newClip = *area;
  *area = w->clipList;
  w->clipList = newClip;
  w->drawable.serialNumber = NewDrawableSerial();
  TellClipChanged(w, dx, dy);
  return status.ok ? Success : BadAlloc;
}

int miRecomputeClipTree(WindowRecord* parent, WindowRecord* first, int kind) {
  ScreenRecord* screen = parent->drawable.screen;
  RegionStatus status;
  if (!first) first = parent->firstChild;
  BoxRegion totalClip, childClip, scratch, childUnion;
  InitRegion(&totalClip, nullptr, 1);
  InitRegion(&childClip, nullptr, 1);
  InitRegion(&scratch, nullptr, 1);
  InitRegion(&childUnion, nullptr, 1);

  int viewableMarked = 0;
  if (first) {
    WalkSiblings(first, parent->lastChild, [&](WindowRecord* c) {
      if (!IsMarked(c)) return;
      status(AppendRegion(&totalClip, &c->borderClip));
      if (WindowIsViewable(c)) ++viewableMarked;
    });
  }
  status(NormalizeRegion(&totalClip, nullptr));
  int overlap = 1;

  if (kind != kClipChangeRestack) {
    status(UnionRegions(&totalClip, &totalClip, &parent->clipList));
    if (viewableMarked > 1) {
      WalkSiblings(first, parent->lastChild, [&](WindowRecord* c) {
        if (IsMarked(c) && WindowIsViewable(c)) status(AppendRegion(&childUnion, &c->borderSize));
      });
      status(NormalizeRegion(&childUnion, &overlap));
      if (overlap) MakeRegionEmpty(&childUnion);
    }
  }

  for (WindowRecord* c = first; c; c = c->nextSib) {
    if (WindowIsViewable(c)) {
      if (IsMarked(c)) {
        status(IntersectRegions(&childClip, &totalClip, &c->borderSize));
        status(miClipWindowSubtree(c, screen, &childClip, kind, &scratch) == Success);
        if (overlap) status(SubtractRegions(&totalClip, &totalClip, &c->borderSize));
      } else if (WindowVisibility(c) == 3) {
        miObscureSubtree(c);
      }
    } else if (IsMarked(c)) {
      MakeRegionEmpty(&c->clipList);
      MakeRegionEmpty(&c->borderClip);
      // The record is not needed once the window is gone from the screen; dropping only the pointer
      // would leak it and its regions.
      ForgetValidation(c);
    }
  }
  if (!overlap) status(SubtractRegions(&totalClip, &totalClip, &childUnion));

  if (ValidationRecord* v = parent->valdata) {
    MakeRegionEmpty(&v->exposed);
    MakeRegionEmpty(&v->borderExposed);
    if (kind != kClipChangeRestack && kind != kClipChangeMap)
      status(SubtractRegions(&v->exposed, &totalClip, &parent->clipList));
  }
  if (kind != kClipChangeRestack) {
    if (HasBackingStore(parent) && screen->SaveCoveredAreas) {
      status(SubtractRegions(&scratch, &parent->clipList, &totalClip));
      screen->SaveCoveredAreas(parent, &scratch, 0, 0);
    }
    status(CopyRegion(&parent->clipList, &totalClip));
    parent->drawable.serialNumber = NewDrawableSerial();
  }
  TellClipChanged(parent, 0, 0);

  UninitRegion(&totalClip);
  UninitRegion(&childClip);
  UninitRegion(&scratch);
  UninitRegion(&childUnion);
  if (status.ok) return 1;
  WriteLog("miRecomputeClipTree: out of memory\n");
  return BadAlloc;
}
