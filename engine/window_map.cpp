// Mapping and unmapping, realization, the marking of windows whose clips must be recomputed, the exposures
// that follow, visibility and save-unders.
#include "client.h"
#include "heap.h"
#include "input.h"
#include "log.h"
#include "resource.h"
#include "sprite.h"
#include "sundry.h"
#include "window_internal.h"
#include "window_manager_hooks.h"

// Raised by RealizeTree and lowered by UnrealizeTree for viewable save-under windows.
// SaveUnderChanges makes RecomputeSaveUnders run once more after the count has dropped to zero, so
// that leftover marks are cleared.
int SaveUnderCount = 0;
int SaveUnderChanges = 0;

namespace {

void SendMapNotify(WindowRecord* window) {
  WireEvent event = WindowEvent(kMapNotify, window->drawable.id);
  event.bytes[12] = WindowIsOverrideRedirect(window) ? 1 : 0;
  DeliverWindowEvents(window, &event, 1, nullptr);
}

void SendUnmapNotify(WindowRecord* window, bool fromConfigure) {
  WireEvent event = WindowEvent(kUnmapNotify, window->drawable.id);
  event.bytes[12] = fromConfigure ? 1 : 0;
  DeliverWindowEvents(window, &event, 1, nullptr);
}

// True when the map went to a window manager instead.
bool RedirectMap(WindowRecord* window, ClientRecord* client) {
  // An override-redirect window is never offered to a redirecting client. Only the running qwm
  // takes it, and then only a top-level one not mapped by ServerClient.
  if (WindowIsOverrideRedirect(window)) {
    if (qwmIsRunning && client != ServerClient && IsTopLevelWindow(window)) {
      qwmMapWindow(window->drawable.id);
      return true;
    }
    return false;
  }
  WireEvent event = {};
  event.bytes[0] = kMapRequest;
  StoreCard32(event.bytes + 4, window->parent->drawable.id);
  StoreCard32(event.bytes + 8, window->drawable.id);
  // On true the callers leave the window unmapped and send no MapNotify.
  return OfferToRedirectingClient(window->parent, &event, 1, kSubstructureRedirectMask, client) == 1;
}

void EmptyClips(WindowRecord* w) {
  MakeRegionEmpty(&w->clipList);
  MakeRegionEmpty(&w->borderClip);
  w->drawable.serialNumber = NewDrawableSerial();
}

// A delta of 0 leaves the count alone but still notes a change, which forces the next
// RecomputeSaveUnders to run.
void CountSaveUnder(WindowRecord* w, int delta) {
  if ((w->flags & kWindowSaveUnder) && ScreenSavesUnders(w->drawable.screen)) {
    SaveUnderCount += delta;
    ++SaveUnderChanges;
  }
}

// Marks w's viewable subtree parts that meet box.
void MarkSubtreeMeeting(WindowRecord* w, const RegionBox& box, bool all) {
  if (!WindowIsViewable(w)) return;
  // A miss ends the descent, so the children are not tested. With all set, the box is ignored for
  // the whole subtree.
  if (!all && !BoxesIntersect(*RegionBounds(&w->borderSize), box)) return;
  MarkWindowForValidation(w);
  for (WindowRecord* child = w->firstChild; child; child = child->nextSib) MarkSubtreeMeeting(child, box, all);
}

bool ClientCaresAboutContents(WindowRecord* w) {
  uint32_t others = w->optional ? w->optional->otherEventMasks : 0;
  return ((w->eventMask | others) & kExposureMask) != 0;
}

void NoteSavedUnder(WindowRecord* w, bool saved) {
  bool was = (w->flags & kWindowSaveUnderInUse) != 0;
  // Acting only on a change means the screen hears once per transition, however often
  // RecomputeSaveUnders asks for the same state.
  if (was == saved) return;
  if (saved) w->flags |= kWindowSaveUnderInUse; else w->flags &= ~kWindowSaveUnderInUse;
  ScreenRecord* screen = w->drawable.screen;
  if (screen->ChangeWindowAttributes) screen->ChangeWindowAttributes(w, kCWBackingStore);
}

}  // namespace

void MarkWindowForValidation(WindowRecord* window) {
  // A second marking keeps the first record, so oldX and oldY stay the position at the time of the
  // first one.
  if (window->valdata) return;
  auto* record = static_cast<ValidationRecord*>(Xalloc(sizeof(ValidationRecord)));
  // The window then stays unmarked, and later steps must cope with a null valdata.
  if (!record) {
    WriteLog("MarkWindowForValidation: out of memory\n");
    return;
  }
  record->oldX = window->drawable.x;
  record->oldY = window->drawable.y;
  record->borderVisible = nullptr;
  record->resized = 0;
  InitRegion(&record->exposed, nullptr, 1);
  InitRegion(&record->borderExposed, nullptr, 1);
  window->valdata = record;
}

// Passing the window itself as firstSibling marks its whole subtree and then the siblings after
// it. Passing another sibling marks only from there on, skipping the window. The result tells the
// caller whether a recomputation is needed.
bool MarkOverlappedWindows(WindowRecord* window, WindowRecord* firstSibling) {
  RegionBox box = *RegionBounds(&window->borderSize);
  bool anyMarked = false;
  WindowRecord* from = firstSibling;
  if (firstSibling == window) {
    MarkSubtreeMeeting(window, box, true);
    // The window gets no record when it is not viewable or memory ran out, so the record is
    // checked, not assumed.
    anyMarked = window->valdata != nullptr;
    from = window->nextSib;
  }
  for (WindowRecord* sibling = from; sibling; sibling = sibling->nextSib) {
    if (sibling == window || !WindowIsViewable(sibling)) continue;
    // Edges that merely touch do not count: spans 0 to 100 and 100 to 200 fail the test, because
    // 100 < 100 is false.
    if (!BoxesIntersect(*RegionBounds(&sibling->borderSize), box)) continue;
    MarkSubtreeMeeting(sibling, box, false);
    anyMarked = true;
  }
  if (anyMarked && window->parent) MarkWindowForValidation(window->parent);
  return anyMarked;
}

namespace {

struct PendingExposures {
  ScreenRecord* screen;
  WindowRecord* target;
  BoxRegion* other;
  bool reported;
};

}  // namespace

void ProcessPendingExposuresWith(WindowRecord* window, WindowRecord* target, BoxRegion* other) {
  // With no further area there is nothing left to report, so reported starts out true and the
  // fallback after the walk is skipped.
  PendingExposures pending = {window->drawable.screen, target, other, other == nullptr};
  VisitWindowSubtree(window, [](WindowRecord* w, void* data) -> int {
    auto* p = static_cast<PendingExposures*>(data);
    ScreenRecord* s = p->screen;
    ValidationRecord* v = w->valdata;
    // An unmarked window can still have marked descendants, so the walk goes on below it.
    if (!v) return kVisitDescend;
    if (qwmIsRunning && IsTopLevelWindow(w)) qwmPaintBeforeExposure(w);
    if (s->PaintBorder && RegionHasBoxes(&v->borderExposed)) s->PaintBorder(w, &v->borderExposed, 1);
    BoxRegion* other = w == p->target ? p->other : nullptr;
    if (other) p->reported = true;
    // A further area forces the call even when the window's own exposed region is empty.
    if (s->ExposeWindowRegion && (RegionHasBoxes(&v->exposed) || other)) s->ExposeWindowRegion(w, &v->exposed, other);
    DisposeRegion(v->borderVisible);
    UninitRegion(&v->exposed);
    UninitRegion(&v->borderExposed);
    Xdealloc(v);
    // Clearing the pointer lets the next MarkWindowForValidation start with a fresh record.
    w->valdata = nullptr;
    return kVisitDescend;
  }, &pending);
  // A target that was not marked still gets its report.
  if (!pending.reported && pending.screen->ExposeWindowRegion) {
    BoxRegion none;
    InitRegion(&none, nullptr, 1);
    pending.screen->ExposeWindowRegion(target, &none, other);
    UninitRegion(&none);
  }
}

void ProcessPendingExposures(WindowRecord* window) { ProcessPendingExposuresWith(window, nullptr, nullptr); }

// Windows must be marked beforehand. The recomputation comes first, the exposures then consume and
// free the records, and ClipTreeDone therefore runs when the marks in this subtree are gone.
void ValidateAndExpose(WindowRecord* parent, WindowRecord* first, int kind) {
  ScreenRecord* screen = parent->drawable.screen;
  if (screen->RecomputeClipTree) screen->RecomputeClipTree(parent, first, kind);
  ProcessPendingExposures(parent);
  if (screen->ClipTreeDone) screen->ClipTreeDone(parent, first, kind);
}

// Works in two passes over the parent's children: the first only sets marks below viewable
// save-under windows, the second only clears them. For example, a save-under window spanning 0 to
// 100 marks a lower sibling spanning 50 to 150 on the same rows if exposures are selected on it;
// once the upper one is unmapped, the second pass finds no cover and drops the mark.
void RecomputeSaveUnders(WindowRecord* parent) {
  if (SaveUnderCount == 0 && SaveUnderChanges == 0) return;
  SaveUnderChanges = 0;
  for (WindowRecord* top = parent->firstChild; top; top = top->nextSib) {
    bool saving = WindowIsViewable(top) && (top->flags & kWindowSaveUnder) && SaveUnderCount > 0;
    RegionBox area = OuterBox(top);
    for (WindowRecord* below = top->nextSib; below; below = below->nextSib) {
      if (!WindowIsViewable(below)) continue;
      bool wanted = saving && BoxesIntersect(OuterBox(below), area) &&
                    (ClientCaresAboutContents(below) || BugCompatibilityMode != 0);
      if (wanted) NoteSavedUnder(below, true);
    }
  }
  // Windows that no save-under window covers any more lose the mark.
  for (WindowRecord* w = parent->firstChild; w; w = w->nextSib) {
    if (!(w->flags & kWindowSaveUnderInUse)) continue;
    bool covered = false;
    for (WindowRecord* above = w->prevSib; above && !covered; above = above->prevSib)
      covered = WindowIsViewable(above) && (above->flags & kWindowSaveUnder) &&
                BoxesIntersect(OuterBox(above), OuterBox(w));
    if (!covered || !WindowIsViewable(w)) NoteSavedUnder(w, false);
  }
}

void RealizeTree(WindowRecord* window) {
  VisitWindowSubtree(window, [](WindowRecord* w, void*) -> int {
    // An unmapped window hides everything below it, so its children stay unrealized even if they
    // are mapped themselves.
    if (!WindowIsMapped(w)) return kVisitSkipChildren;
    bool was = WindowIsRealized(w);
    w->flags |= kWindowRealized;
    // Windows of other classes become realized without becoming viewable, which keeps them out of
    // marking and clip recomputation.
    if (w->drawable.drawableClass == kInputOutput) w->flags |= kWindowViewable;
    if (!was) {
      CountSaveUnder(w, WindowIsViewable(w) ? 1 : 0);
      ScreenRecord* screen = w->drawable.screen;
      if (screen->MapWindow) screen->MapWindow(w);
    }
    return kVisitDescend;
  }, nullptr);
}

void UnrealizeTree(WindowRecord* window, bool fromConfigure) {
  // The window being unmapped keeps its old border clip when it is marked: that is what the recomputation
  // hands back to the windows it uncovers, and the recomputation empties it then. Drawing still sees the
  // change at once through the new serial number.
  WindowRecord* keepsClips = !fromConfigure && window->valdata ? window : nullptr;
  VisitWindowSubtree(window, [](WindowRecord* w, void* data) -> int {
    if (!WindowIsRealized(w)) return kVisitSkipChildren;
    // Read before the flags are cleared, since the clip and save-under work below depends on the
    // former state.
    bool wasViewable = WindowIsViewable(w);
    w->flags &= ~(kWindowRealized | kWindowViewable);
    w->flags = (w->flags & ~kWindowVisibilityMask) | (3u << kWindowVisibilityShift);
    ScreenRecord* screen = w->drawable.screen;
    if (screen->UnmapWindow) screen->UnmapWindow(w);
    ForgetWindowInInput(w, 0);
    if (wasViewable) {
      CountSaveUnder(w, -1);
      // data is null for a configure or when the window could not be marked. No window matches
      // then, and all the clips are emptied here.
      if (w == data)
        w->drawable.serialNumber = NewDrawableSerial();
      else
        EmptyClips(w);
    }
    return kVisitDescend;
  }, keepsClips);
}

void MapSingleWindow(WindowRecord* window, ClientRecord* client) {
  if (WindowIsMapped(window)) return;
  ScreenRecord* screen = window->drawable.screen;
  WindowRecord* parent = window->parent;
  // A window without a parent has no siblings to uncover or cover, so it skips redirection,
  // MapNotify and the clip recomputation, and its whole inside is exposed.
  if (!parent) {
    window->flags |= kWindowMapped | kWindowRealized | kWindowViewable;
    window->flags &= ~kWindowVisibilityMask;
    if (screen->MapWindow) screen->MapWindow(window);
    if (screen->ExposeWindowRegion) {
      BoxRegion exposed;
      InitRegionToBox(&exposed, InsideBox(window));
      screen->ExposeWindowRegion(window, &exposed, nullptr);
      UninitRegion(&exposed);
    }
    return;
  }
  if (RedirectMap(window, client)) return;
  window->flags |= kWindowMapped;
  SendMapNotify(window);
  // Under an unrealized parent only the flag and the event take effect. The window is realized
  // later, when RealizeTree reaches it through the parent.
  if (!WindowIsRealized(parent)) return;
  // This has to precede the marking, because MarkSubtreeMeeting passes over windows that are not
  // viewable yet.
  RealizeTree(window);
  if (WindowIsViewable(window)) {
    MarkOverlappedWindows(window, window);
    // Done before the validation, so the screen learns which windows are to be saved while their
    // clips are still the old ones.
    RecomputeSaveUnders(parent);
    ValidateAndExpose(parent, window, kClipChangeMap);
  }
  WindowsChanged();
}

// Maps the children one by one but validates once for all, starting from the first child that
// became viewable.
void MapSubwindows(WindowRecord* window, ClientRecord* client) {
  WindowRecord* first = nullptr;
  bool anyMarked = false;
  for (WindowRecord* child = window->firstChild; child; child = child->nextSib) {
    // The order of the tests matters: a child already mapped must not cause another map request.
    if (WindowIsMapped(child) || RedirectMap(child, client)) continue;
    child->flags |= kWindowMapped;
    SendMapNotify(child);
    if (!WindowIsRealized(window)) continue;
    RealizeTree(child);
    if (WindowIsViewable(child)) {
      anyMarked |= MarkOverlappedWindows(child, child);
      if (!first) first = child;
    }
  }
  if (!first) return;
  if (anyMarked) {
    RecomputeSaveUnders(window);
    ValidateAndExpose(window, first, kClipChangeMap);
  }
  WindowsChanged();
}

void UnmapSingleWindow(WindowRecord* window, bool fromConfigure) {
  if (!WindowIsMapped(window) || !window->parent) return;
  WindowRecord* parent = window->parent;
  bool wasViewable = WindowIsViewable(window);
  SendUnmapNotify(window, fromConfigure);
  // A configure that unmaps a child revalidates the parent itself afterwards.
  bool validate = wasViewable && !fromConfigure;
  if (validate) {
    // Marking comes before the flags are cleared, since it ignores windows that are no longer
    // viewable, and UnrealizeTree looks at this record to decide whether to keep the clips.
    MarkWindowForValidation(window);
    MarkOverlappedWindows(window, window->nextSib);
    // MarkOverlappedWindows marks the parent only when a lower sibling is met. The parent's own
    // area can be uncovered without one, so it is marked here in any case.
    MarkWindowForValidation(parent);
  }
  window->flags &= ~kWindowMapped;
  if (WindowIsRealized(window)) UnrealizeTree(window, fromConfigure);
  if (validate) {
    ValidateAndExpose(parent, window, kClipChangeUnmap);
    // Unlike mapping, this follows the validation; the window is no longer viewable by now and so
    // no longer counts as a cover.
    RecomputeSaveUnders(parent);
  }
  if (!fromConfigure) WindowsChanged();
}

void UnmapSubwindows(WindowRecord* window) {
  bool anyViewable = false;
  for (WindowRecord* child = window->firstChild; child; child = child->nextSib) {
    if (!WindowIsMapped(child)) continue;
    SendUnmapNotify(child, false);
    if (WindowIsViewable(child)) {
      anyViewable = true;
      // No search for overlapped siblings is needed, because every mapped child is being unmapped
      // in this same loop.
      MarkWindowForValidation(child);
    }
    child->flags &= ~kWindowMapped;
    if (WindowIsRealized(child)) UnrealizeTree(child, false);
  }
  if (!anyViewable) return;
  MarkWindowForValidation(window);
  // One recomputation serves all the children, each still holding the border clip it had when
  // marked.
  ValidateAndExpose(window, window->firstChild, kClipChangeUnmap);
  RecomputeSaveUnders(window);
  WindowsChanged();
}

void NotifyVisibility(WindowRecord* window) {
  WireEvent event = {};
  event.bytes[0] = kVisibilityNotify;
  StoreCard32(event.bytes + 4, window->drawable.id);
  event.bytes[8] = static_cast<uint8_t>(WindowVisibility(window));
  DeliverWindowEvents(window, &event, 1, nullptr);
}

// Returns a new region that the caller has to dispose of, or null when none could be allocated. If
// the intersection fails, the region comes back empty rather than half computed.
BoxRegion* VisibleInteriorRegion(WindowRecord* window) {
  BoxRegion* region = NewRegion(nullptr, 1);
  if (region && !IntersectRegions(region, &window->borderClip, &window->winSize)) MakeRegionEmpty(region);
  return region;
}

bool PointInBorder(WindowRecord* window, int x, int y, RegionBox* box) {
  // For an unrealized window the region is not consulted, so box is left untouched.
  return WindowIsRealized(window) && RegionContainsPoint(&window->borderSize, x, y, box);
}
