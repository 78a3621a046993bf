// Region arithmetic on y-x banded boxes. Set operations run through one band combiner that walks the two
// sources band by band and lets a band operation (intersect, union, subtract) produce the boxes of each
// overlapping band; bands that end up equal and touching are coalesced as they are produced.
//
// Every store comes from the server heap. When the heap refuses, the operation answers 0 and leaves its
// result a valid empty region, so that no caller ever draws through a half-built or overrun store.
#include "region.h"

#include <cstddef>
#include <cstring>

#include "heap.h"

// Keeps regions in three forms: a null data pointer means the extents are the single box, this
// shared store means empty, and a heap store holds the boxes in banded order. The public set
// operations first settle cases the extents can decide, then run CombineRegionBands, whose result
// FinishCombinedShape folds back into one of the three forms. Unordered boxes come in through
// AppendRegion or RectanglesToRegion and are put in order by NormalizeRegion. It sorts them, deals
// them into partial regions and merges those by union. The shared store has capacity 0, so it is
// never written to or freed.
RegionData EmptyRegionData = {0, 0, {{0, 0, 0, 0}}};
const RegionBox EmptyRegionBox = {0, 0, 0, 0};

namespace {

// Far edges of client rectangles are clipped to this value in RectanglesToRegion.
constexpr int32_t kCoordinateMax = 32767;
constexpr int kNormalizeWorkStart = 4;
// The least room reserved when boxes are appended to an empty region, so that a run of small
// appends does not reallocate each time.
constexpr int kAppendMinimumRoom = 200;

int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

// A capacity of 0 marks the shared empty store, which must not reach Xdealloc or Xrealloc.
// AllocateStore gives real stores a capacity of at least 1, so the test holds for them even with
// no boxes.
bool IsOwned(const RegionData* data) { return data && data->capacity != 0; }

// True when the region covers no pixel: an empty store, or a one-box region whose box is degenerate.
bool CoversNothing(const BoxRegion* r) {
  if (r->data) return r->data->count == 0;
  return r->extents.x1 >= r->extents.x2 || r->extents.y1 >= r->extents.y2;
}

// Boxes that merely touch do not overlap: one ending at x 10 and one starting at x 10 share no
// pixel.
bool ExtentsOverlap(const RegionBox& a, const RegionBox& b) {
  return b.x1 < a.x2 && a.x1 < b.x2 && b.y1 < a.y2 && a.y1 < b.y2;
}

bool BoxContains(const RegionBox& outer, const RegionBox& inner) {
  return outer.x1 <= inner.x1 && outer.x2 >= inner.x2 && outer.y1 <= inner.y1 && outer.y2 >= inner.y2;
}

// Bytes of a store of n boxes, or 0 when that is more than the heap could ever hand out or more than a
// store's count holds.
uint32_t StoreBytes(int64_t n) {
  if (n < 1) n = 1;
  if (n > kRegionCountMax) return 0;
  int64_t bytes = static_cast<int64_t>(offsetof(RegionData, boxes)) + n * static_cast<int64_t>(sizeof(RegionBox));
  return bytes > 0x7FFFFFFF ? 0 : static_cast<uint32_t>(bytes);
}

RegionData* AllocateStore(int64_t capacity) {
  uint32_t bytes = StoreBytes(capacity);
  if (!bytes) return nullptr;
  // The report flag is raised just around the heap call and then put back to what the caller had.
  int previous = SetAllocReportFlag(1);
  auto* data = static_cast<RegionData*>(Xalloc(bytes));
  SetAllocReportFlag(previous);
  if (!data) return nullptr;
  data->capacity = static_cast<RegionCount>(capacity < 1 ? 1 : capacity);
  data->count = 0;
  return data;
}

// On null the region's data pointer is left as it was, so callers assign it only on success. The
// box count is not touched, so the capacity asked for must not be below it.
RegionData* ResizeStore(RegionData* data, int64_t capacity) {
  uint32_t bytes = StoreBytes(capacity);
  if (!bytes) return nullptr;
  int previous = SetAllocReportFlag(1);
  auto* resized = static_cast<RegionData*>(Xrealloc(data, bytes));
  SetAllocReportFlag(previous);
  if (!resized) return nullptr;
  resized->capacity = static_cast<RegionCount>(capacity < 1 ? 1 : capacity);
  return resized;
}

// Leaves the data pointer dangling; each caller must set it straight afterwards.
void ReleaseStore(BoxRegion* r) {
  if (IsOwned(r->data)) Xdealloc(r->data);
}

// Collapses the extents onto their upper left corner instead of zeroing them. The data pointer
// must be null or valid on entry, because the old store is released first.
void SetEmpty(BoxRegion* r) {
  ReleaseStore(r);
  r->extents.x2 = r->extents.x1;
  r->extents.y2 = r->extents.y1;
  r->data = &EmptyRegionData;
}

// Stores more than half empty and above 50 boxes give their spare room back; a refused shrink is harmless.
void ShrinkIfSparse(BoxRegion* r) {
  RegionData* d = r->data;
  if (!IsOwned(d) || d->count >= d->capacity / 2 || d->capacity <= 50) return;
  if (RegionData* smaller = ResizeStore(d, d->count)) r->data = smaller;
}

// The data pointer must not be null. The shared empty store is full by definition, 0 boxes of 0,
// so the first append swaps in a heap store before anything is written. Growing may move the
// store, which makes earlier pointers and references to its boxes stale.
bool AppendBox(BoxRegion* r, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (r->data->count >= r->data->capacity && !GrowRegionBoxes(r, 1)) return false;
  r->data->boxes[r->data->count++] = {x1, y1, x2, y2};
  return true;
}

using BandOperation = bool (*)(BoxRegion* r, const RegionBox* b1, const RegionBox* e1, const RegionBox* b2,
                               const RegionBox* e2, int32_t top, int32_t bottom, int* overlap);

// A band operation gets one band from each source, both in x order, and writes the boxes for rows
// top to bottom. Here the source whose box ends first moves on, or both on a tie. From 0..10 and
// 5..20 comes 5..10, and the first source advances because its box ends at 10.
bool IntersectRegionBand(BoxRegion* r, const RegionBox* b1, const RegionBox* e1, const RegionBox* b2,
                         const RegionBox* e2, int32_t top, int32_t bottom, int*) {
  while (b1 != e1 && b2 != e2) {
    int32_t x1 = Max(b1->x1, b2->x1);
    int32_t x2 = Min(b1->x2, b2->x2);
    if (x1 < x2 && !AppendBox(r, x1, top, x2, bottom)) return false;
    if (b1->x2 == x2) ++b1;
    if (b2->x2 == x2) ++b2;
  }
  return true;
}

// The box being built up; it is written only when the next one leaves a gap, or at the end of the
// band.
struct UnionRun {
  bool open = false;
  int32_t x1 = 0, x2 = 0;
};

bool JoinUnionRun(BoxRegion* r, UnionRun* run, const RegionBox* b, int32_t top, int32_t bottom, int* overlap) {
  if (!run->open) {
    *run = {true, b->x1, b->x2};
    return true;
  }
  // Touching boxes join as well, so boxes in a band always have a gap between them. Joining 0..10
  // with 10..20 gives 0..20 without reporting overlap, while 0..10 with 5..20 reports it.
  if (b->x1 <= run->x2) {
    if (b->x1 < run->x2) *overlap = 1;
    run->x2 = Max(run->x2, b->x2);
    return true;
  }
  if (!AppendBox(r, run->x1, top, run->x2, bottom)) return false;
  *run = {true, b->x1, b->x2};
  return true;
}

bool UnionRegionBand(BoxRegion* r, const RegionBox* b1, const RegionBox* e1, const RegionBox* b2,
                     const RegionBox* e2, int32_t top, int32_t bottom, int* overlap) {
  UnionRun run;
  // Boxes must reach the run in ascending x1, so the source with the smaller next x1 is taken
  // first.
  while (b1 != e1 || b2 != e2) {
    const RegionBox* next;
    if (b1 == e1) next = b2++;
    else if (b2 == e2) next = b1++;
    else if (b1->x1 < b2->x1) next = b1++;
    else next = b2++;
    if (!JoinUnionRun(r, &run, next, top, bottom, overlap)) return false;
  }
  return !run.open || AppendBox(r, run.x1, top, run.x2, bottom);
}

bool SubtractRegionBand(BoxRegion* r, const RegionBox* m, const RegionBox* mEnd, const RegionBox* s,
                        const RegionBox* sEnd, int32_t top, int32_t bottom, int*) {
  // The fence is the left end of the part of the current minuend box that is still undecided.
  // Taking 3..5 from 0..10 writes 0..3, moves the fence to 5, and the closing loop writes 5..10.
  int32_t fence = m->x1;
  auto nextMinuend = [&]() {
    ++m;
    if (m != mEnd) fence = m->x1;
  };
  while (m != mEnd && s != sEnd) {
    if (s->x2 <= fence) {
      ++s;
    } else if (s->x1 <= fence || s->x1 < m->x2) {
      if (s->x1 > fence && !AppendBox(r, fence, top, s->x1, bottom)) return false;
      fence = s->x2;
      // When the subtrahend box reaches the end of this minuend box it is kept, because it may cut
      // into the next one too.
      if (fence >= m->x2) nextMinuend();
      else ++s;
    } else {
      if (m->x2 > fence && !AppendBox(r, fence, top, m->x2, bottom)) return false;
      nextMinuend();
    }
  }
  while (m != mEnd) {
    if (m->x2 > fence && !AppendBox(r, fence, top, m->x2, bottom)) return false;
    nextMinuend();
  }
  return true;
}

// Drops the current band when it repeats the previous one directly below it; answers the start of the band
// that now ends the region.
int32_t CoalesceRegionBands(BoxRegion* r, int32_t previousStart, int32_t currentStart) {
  if (previousStart == currentStart) return currentStart;
  RegionBox* boxes = r->data->boxes;
  int32_t n = r->data->count - currentStart;
  // Bands with a gap between them stay apart even when their boxes have the same x ranges. The
  // caller has already checked that both hold the same number of boxes.
  if (boxes[previousStart].y2 != boxes[currentStart].y1) return currentStart;
  for (int32_t i = 0; i < n; ++i) {
    if (boxes[previousStart + i].x1 != boxes[currentStart + i].x1 ||
        boxes[previousStart + i].x2 != boxes[currentStart + i].x2)
      return currentStart;
  }
  int32_t bottom = boxes[currentStart].y2;
  for (int32_t i = 0; i < n; ++i) boxes[previousStart + i].y2 = bottom;
  r->data->count -= n;
  return previousStart;
}

void CoalesceAfterBand(BoxRegion* r, int32_t* previousStart, int32_t currentStart) {
  int32_t count = r->data->count;
  // The band operation wrote nothing, so the previous band remains the one to compare with.
  if (count == currentStart) return;
  if (count - currentStart == currentStart - *previousStart)
    *previousStart = CoalesceRegionBands(r, *previousStart, currentStart);
  else
    *previousStart = currentStart;
}

// The source boxes must not lie in the result's own store, since growing it could move them.
bool AppendRegionBand(BoxRegion* r, const RegionBox* first, const RegionBox* end, int32_t top, int32_t bottom) {
  int32_t n = static_cast<int32_t>(end - first);
  if (r->data->capacity - r->data->count < n && !GrowRegionBoxes(r, n)) return false;
  RegionBox* out = r->data->boxes + r->data->count;
  for (const RegionBox* b = first; b != end; ++b) *out++ = {b->x1, top, b->x2, bottom};
  r->data->count += n;
  return true;
}

const RegionBox* BandEnd(const RegionBox* b, const RegionBox* end) {
  const RegionBox* e = b;
  while (e != end && e->y1 == b->y1) ++e;
  return e;
}

// Appends a band taken from one source only (the keep-only cases), coalescing it with the band above.
bool KeepBand(BoxRegion* r, int32_t* previousStart, const RegionBox* b, const RegionBox* e, int32_t top,
              int32_t bottom) {
  // The source's next band starts right where the last processed rows ended, so no rows are left
  // to keep.
  if (top == bottom) return true;
  int32_t current = r->data->count;
  if (!AppendRegionBand(r, b, e, top, bottom)) return false;
  CoalesceAfterBand(r, previousStart, current);
  return true;
}

// Brings the result back to its proper form. The single box is copied out before its store is
// released. An empty result keeps old extents here, so operations that can produce one call
// ComputeRegionExtents next.
void FinishCombinedShape(BoxRegion* r) {
  RegionData* d = r->data;
  if (d->count == 0) {
    ReleaseStore(r);
    r->data = &EmptyRegionData;
  } else if (d->count == 1) {
    r->extents = d->boxes[0];
    ReleaseStore(r);
    r->data = nullptr;
  } else {
    ShrinkIfSparse(r);
  }
}

bool RunBands(BoxRegion* result, const RegionBox* r1, const RegionBox* r1End, const RegionBox* r2,
              const RegionBox* r2End, BandOperation op, bool keep1, bool keep2, int* overlap) {
  // Holds the bottom of the rows already dealt with. Take a band of rows 0 to 10 in the first
  // source and 4 to 6 in the second, both kept: rows 0 to 4 come from the first alone, 4 to 6 go
  // to the band operation, and 6 to 10 come from the first again after the loop.
  int32_t below = Min(r1->y1, r2->y1);
  int32_t previousStart = 0;
  while (r1 != r1End && r2 != r2End) {
    const RegionBox* band1End = BandEnd(r1, r1End);
    const RegionBox* band2End = BandEnd(r2, r2End);
    int32_t overlapTop;
    if (r1->y1 < r2->y1) {
      if (keep1 && !KeepBand(result, &previousStart, r1, band1End, Max(r1->y1, below), Min(r1->y2, r2->y1)))
        return false;
      overlapTop = r2->y1;
    } else if (r2->y1 < r1->y1) {
      if (keep2 && !KeepBand(result, &previousStart, r2, band2End, Max(r2->y1, below), Min(r2->y2, r1->y1)))
        return false;
      overlapTop = r1->y1;
    } else {
      overlapTop = r1->y1;
    }
    below = Min(r1->y2, r2->y2);
    if (overlapTop < below) {
      int32_t current = result->data->count;
      if (!op(result, r1, band1End, r2, band2End, overlapTop, below, overlap)) return false;
      CoalesceAfterBand(result, &previousStart, current);
    }
    // A source moves on only when its band is used up. A band cut short stays current, and below
    // hides the rows already done.
    if (r1->y2 == below) r1 = band1End;
    if (r2->y2 == below) r2 = band2End;
  }
  const RegionBox* rest = nullptr;
  const RegionBox* restEnd = nullptr;
  if (r1 != r1End && keep1) {
    rest = r1;
    restEnd = r1End;
  } else if (r2 != r2End && keep2) {
    rest = r2;
    restEnd = r2End;
  }
  if (rest) {
    // Only the first leftover band can be partly used up or match the band above it. Those behind
    // it are already coalesced with each other, so they are copied in one block.
    const RegionBox* bandEnd = BandEnd(rest, restEnd);
    if (!KeepBand(result, &previousStart, rest, bandEnd, Max(below, rest->y1), rest->y2)) return false;
    int32_t n = static_cast<int32_t>(restEnd - bandEnd);
    if (n > 0) {
      if (result->data->capacity - result->data->count < n && !GrowRegionBoxes(result, n)) return false;
      std::memcpy(result->data->boxes + result->data->count, bandEnd, sizeof(RegionBox) * n);
      result->data->count += n;
    }
  }
  return true;
}

// Both sources hold at least one box; the result may be either source. Answers false (result empty) when
// the heap refused room.
bool CombineRegionBands(BoxRegion* result, const BoxRegion* region1, const BoxRegion* region2, BandOperation op,
                        bool keep1, bool keep2, int* overlap) {
  // Copies of the extents, so that a single-box source stays readable when the result is that same
  // region.
  RegionBox single1 = region1->extents;
  RegionBox single2 = region2->extents;
  const RegionBox* r1 = region1->data ? region1->data->boxes : &single1;
  const RegionBox* r2 = region2->data ? region2->data->boxes : &single2;
  int32_t n1 = RegionBoxCount(region1);
  int32_t n2 = RegionBoxCount(region2);

  RegionData* setAside = nullptr;
  // A source that is also the result keeps its old store until the bands have been run, and the
  // output goes to a new one.
  if ((result == region1 && n1 > 1) || (result == region2 && n2 > 1)) {
    setAside = result->data;
    result->data = &EmptyRegionData;
  }
  if (!result->data) result->data = &EmptyRegionData;
  else if (IsOwned(result->data)) result->data->count = 0;

  // The reservation saves growing per box; when it is more than a store holds or the heap refuses it, the
  // combiner grows the store as it goes and fails only if the result itself does not fit.
  int64_t need = 2 * static_cast<int64_t>(Max(n1, n2));
  if (need > kRegionCountMax) need = kRegionCountMax;
  if (result->data->capacity < need) GrowRegionBoxes(result, static_cast<int>(need));
  bool ok = RunBands(result, r1, r1 + n1, r2, r2 + n2, op, keep1, keep2, overlap);
  // Freed on success and on failure alike, since the result no longer points to it.
  if (IsOwned(setAside)) Xdealloc(setAside);
  if (!ok) {
    SetEmpty(result);
    return false;
  }
  FinishCombinedShape(result);
  return true;
}

// Relies on banded order: the first box has the smallest y1 and the last the largest y2, so just
// the x range needs a scan. Without a store the extents are the region and stay as they are.
void ComputeRegionExtents(BoxRegion* r) {
  if (!r->data) return;
  if (r->data->count == 0) {
    r->extents.x2 = r->extents.x1;
    r->extents.y2 = r->extents.y1;
    return;
  }
  const RegionBox* b = r->data->boxes;
  int32_t n = r->data->count;
  RegionBox e = {b[0].x1, b[0].y1, b[0].x2, b[n - 1].y2};
  for (int32_t i = 1; i < n; ++i) {
    e.x1 = Min(e.x1, b[i].x1);
    e.x2 = Max(e.x2, b[i].x2);
  }
  r->extents = e;
}

bool BoxLess(const RegionBox& a, const RegionBox& b) { return a.y1 < b.y1 || (a.y1 == b.y1 && a.x1 < b.x1); }

void SwapBoxes(RegionBox* a, RegionBox* b) {
  RegionBox t = *a;
  *a = *b;
  *b = t;
}

// Quicksort on (y1, x1) with the middle box as pivot. The smaller part is sorted by recursion and the larger
// by the loop, so that client-ordered input cannot drive the recursion deep.
void SortRegionBoxes(RegionBox* boxes, int32_t n) {
  while (n > 1) {
    if (n == 2) {
      if (BoxLess(boxes[1], boxes[0])) SwapBoxes(&boxes[0], &boxes[1]);
      return;
    }
    // The pivot waits in slot 0, where it also stops the downward scan of j; the upward scan has
    // no such stop and checks i against n.
    SwapBoxes(&boxes[0], &boxes[n / 2]);
    RegionBox pivot = boxes[0];
    int32_t i = 0, j = n;
    do {
      do ++i;
      while (i != n && BoxLess(boxes[i], pivot));
      do --j;
      while (BoxLess(pivot, boxes[j]));
      if (i < j) SwapBoxes(&boxes[i], &boxes[j]);
    } while (i < j);
    // When the scans have met, j is the pivot's final place, so neither part needs to include it.
    SwapBoxes(&boxes[0], &boxes[j]);
    int32_t leftCount = j, rightCount = n - j - 1;
    if (leftCount < rightCount) {
      SortRegionBoxes(boxes, leftCount);
      boxes += j + 1;
      n = rightCount;
    } else {
      SortRegionBoxes(boxes + j + 1, rightCount);
      n = leftCount;
    }
  }
}

// A banded region under construction. It always holds at least one box in a store. currentBand is
// the index where the band still open starts, and previousBand that of the band above it, which
// the open one is compared with once it is closed.
struct PartialRegion {
  BoxRegion region;
  int32_t previousBand;
  int32_t currentBand;
};

// Needs at least one box, and the reference goes stale when an append moves the store.
RegionBox& LastBox(BoxRegion* r) { return r->data->boxes[r->data->count - 1]; }

// Offers box b to one partial region; true when it took it (ok false when the heap refused room).
bool OfferToPartial(PartialRegion* p, const RegionBox& b, int* overlap, bool* ok) {
  RegionBox& last = LastBox(&p->region);
  // The box belongs to the open band. Input is sorted by x1 within equal y1, so it can only extend
  // the last box or follow it.
  if (b.y1 == last.y1 && b.y2 == last.y2) {
    if (b.x1 <= last.x2) {
      if (b.x1 < last.x2) *overlap = 1;
      last.x2 = Max(last.x2, b.x2);
    } else {
      *ok = AppendBox(&p->region, b.x1, b.y1, b.x2, b.y2);
    }
    return true;
  }
  // The box starts at or below the open band's bottom, so that band is complete. A box that
  // matches neither case, such as rows 5 to 15 against an open band of rows 0 to 10, is refused
  // and goes to another partial region.
  if (last.y2 <= b.y1) {
    // A band's last box has its largest x2 and its first box the smallest x1, so the extents need
    // updating just once per band.
    p->region.extents.x2 = Max(p->region.extents.x2, last.x2);
    p->region.extents.x1 = Min(p->region.extents.x1, b.x1);
    CoalesceAfterBand(&p->region, &p->previousBand, p->currentBand);
    // Read after coalescing, which may have lowered the count.
    p->currentBand = p->region.data->count;
    *ok = AppendBox(&p->region, b.x1, b.y1, b.x2, b.y2);
    return true;
  }
  return false;
}

// Closes the last band, which no later box did, and fills in the bottom of the extents, which was
// left open until now.
void FinishPartial(PartialRegion* p) {
  RegionBox& last = LastBox(&p->region);
  p->region.extents.y2 = last.y2;
  p->region.extents.x2 = Max(p->region.extents.x2, last.x2);
  CoalesceAfterBand(&p->region, &p->previousBand, p->currentBand);
  if (p->region.data->count == 1) {
    p->region.extents = p->region.data->boxes[0];
    ReleaseStore(&p->region);
    p->region.data = nullptr;
  }
}

void ReleasePartials(PartialRegion* parts, int n) {
  for (int i = 0; i < n; ++i) ReleaseStore(&parts[i].region);
  Xdealloc(parts);
}

PartialRegion* GrowPartials(PartialRegion* parts, int* capacity) {
  int64_t bytes = static_cast<int64_t>(*capacity) * 2 * sizeof(PartialRegion);
  if (bytes > 0x7FFFFFFF) return nullptr;
  int previous = SetAllocReportFlag(1);
  auto* grown = static_cast<PartialRegion*>(Xrealloc(parts, static_cast<uint32_t>(bytes)));
  SetAllocReportFlag(previous);
  // The capacity changes only on success; on failure the caller still owns the old array and
  // releases it.
  if (grown) *capacity *= 2;
  return grown;
}

// Removes boxes that cover nothing; answers the count kept.
int32_t DropDegenerateBoxes(RegionBox* boxes, int32_t n) {
  int32_t kept = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (boxes[i].x1 < boxes[i].x2 && boxes[i].y1 < boxes[i].y2) boxes[kept++] = boxes[i];
  }
  return kept;
}

// Sorted boxes dealt into banded partial regions in one pass; answers the count, 0 on a heap refusal.
int BuildPartials(BoxRegion* r, PartialRegion** partsOut, int* overlap) {
  int capacity = kNormalizeWorkStart;
  int previous = SetAllocReportFlag(1);
  auto* parts = static_cast<PartialRegion*>(Xalloc(sizeof(PartialRegion) * capacity));
  SetAllocReportFlag(previous);
  if (!parts) {
    SetEmpty(r);
    return 0;
  }
  RegionData* store = r->data;
  int32_t n = store->count;
  RegionBox* boxes = store->boxes;
  // Entry 0 takes over the region's own store holding its first box; the boxes behind are read before any
  // of them is overwritten, since an entry grows only at or below the index being read.
  parts[0].region.extents = boxes[0];
  parts[0].region.data = store;
  // The boxes behind the first stay in the store beyond its count, where the loop below still
  // reads them.
  store->count = 1;
  parts[0].previousBand = parts[0].currentBand = 0;
  r->data = &EmptyRegionData;
  int count = 1;
  for (int32_t i = 1; i < n; ++i) {
    // A copy, since taking an earlier box into entry 0 may write over this slot.
    RegionBox b = parts[0].region.data->boxes[i];
    bool ok = true;
    bool placed = false;
    for (int j = 0; j < count && !placed; ++j) placed = OfferToPartial(&parts[j], b, overlap, &ok);
    if (ok && !placed) {
      if (count == capacity) {
        PartialRegion* grown = GrowPartials(parts, &capacity);
        if (!grown) ok = false;
        else parts = grown;
      }
      if (ok) {
        PartialRegion* p = &parts[count++];
        p->region.extents = b;
        p->region.data = nullptr;
        p->previousBand = p->currentBand = 0;
        // Guesses an even share of the remaining boxes for the new entry. With n 100, i 10 and two
        // entries this is (90 + 2) / 2 = 46, and GrowRegionBoxes adds one more for the box held in
        // the extents.
        int64_t room = (static_cast<int64_t>(n - i) + count) / count;
        ok = GrowRegionBoxes(&p->region, static_cast<int>(room > 0x7FFFFFF ? 0x7FFFFFF : room)) != 0;
        if (!ok) p->region.data = &EmptyRegionData;
      }
    }
    if (!ok) {
      ReleasePartials(parts, count);
      return 0;
    }
  }
  *partsOut = parts;
  return count;
}

// A client's claim of y-x banded order, checked before it is trusted.
bool BoxesAreBanded(const RegionBox* b, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    if (b[i].x1 >= b[i].x2 || b[i].y1 >= b[i].y2) return false;
    if (i == 0) continue;
    const RegionBox& previous = b[i - 1];
    if (b[i].y1 == previous.y1) {
      // Touching boxes in one band are turned down too, because they would have to be joined. The
      // caller then normalizes instead.
      if (b[i].y2 != previous.y2 || b[i].x1 <= previous.x2) return false;
    } else if (b[i].y1 < previous.y2) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Makes room for n more boxes and turns the other two forms into a heap store; a single box moves
// from the extents into slot 0. Answers 0 with the region unchanged when the heap refuses. Any
// pointer into the old boxes must be fetched again afterwards.
int GrowRegionBoxes(BoxRegion* r, int n) {
  if (n < 1) n = 1;
  if (!r->data) {
    RegionData* d = AllocateStore(static_cast<int64_t>(n) + 1);
    if (!d) return 0;
    d->count = 1;
    d->boxes[0] = r->extents;
    r->data = d;
    return 1;
  }
  if (!IsOwned(r->data)) {
    RegionData* d = AllocateStore(n);
    if (!d) return 0;
    r->data = d;
    return 1;
  }
  int32_t count = r->data->count;
  int64_t increment = n;
  // Growing for a single box reserves ahead: 8 boxes get room for 16, while 600 get room for 850.
  if (n == 1) increment = count > 500 ? 250 : Max(count, 1);
  int64_t capacity = static_cast<int64_t>(count) + increment;
  if (capacity <= r->data->capacity) return 1;
  // The growth step may pass the largest count while what was asked for still fits.
  if (capacity > kRegionCountMax && static_cast<int64_t>(count) + n <= kRegionCountMax) capacity = kRegionCountMax;
  RegionData* d = ResizeStore(r->data, capacity);
  if (!d) return 0;
  r->data = d;
  return 1;
}

// For raw memory: whatever the region held before is overwritten, not released. The size hint is
// only a wish, and when the heap refuses it the region starts on the shared empty store.
void InitRegion(BoxRegion* r, const RegionBox* box, int sizeHint) {
  if (box) {
    r->extents = *box;
    r->data = nullptr;
    return;
  }
  r->extents = EmptyRegionBox;
  r->data = &EmptyRegionData;
  if (sizeHint > 1) {
    if (RegionData* d = AllocateStore(sizeHint)) r->data = d;
  }
}

BoxRegion* NewRegion(const RegionBox* box, int sizeHint) {
  int previous = SetAllocReportFlag(1);
  auto* r = static_cast<BoxRegion*>(Xalloc(sizeof(BoxRegion)));
  SetAllocReportFlag(previous);
  if (r) InitRegion(r, box, sizeHint);
  return r;
}

// Releases just the boxes, for a region struct the caller owns; DisposeRegion also frees the
// struct itself.
void UninitRegion(BoxRegion* r) {
  ReleaseStore(r);
  r->data = &EmptyRegionData;
}

void DisposeRegion(BoxRegion* r) {
  if (!r) return;
  ReleaseStore(r);
  Xdealloc(r);
}

// Reuses the target's store when it is large enough. On a heap refusal the target ends up empty,
// not with its old contents.
int CopyRegion(BoxRegion* target, const BoxRegion* source) {
  if (target == source) return 1;
  target->extents = source->extents;
  if (!source->data || source->data->count == 0) {
    ReleaseStore(target);
    target->data = source->data ? &EmptyRegionData : nullptr;
    return 1;
  }
  int32_t n = source->data->count;
  if (!target->data || target->data->capacity < n) {
    ReleaseStore(target);
    target->data = AllocateStore(n);
    if (!target->data) {
      target->data = &EmptyRegionData;
      SetEmpty(target);
      return 0;
    }
  }
  target->data->count = n;
  std::memmove(target->data->boxes, source->data->boxes, sizeof(RegionBox) * n);
  return 1;
}

int IntersectRegions(BoxRegion* result, const BoxRegion* region1, const BoxRegion* region2) {
  if (CoversNothing(region1) || CoversNothing(region2) || !ExtentsOverlap(region1->extents, region2->extents)) {
    SetEmpty(result);
    return 1;
  }
  if (!region1->data && !region2->data) {
    // Worked out before anything is released or assigned, since the result may be one of the
    // sources.
    RegionBox box = {Max(region1->extents.x1, region2->extents.x1), Max(region1->extents.y1, region2->extents.y1),
                     Min(region1->extents.x2, region2->extents.x2), Min(region1->extents.y2, region2->extents.y2)};
    ReleaseStore(result);
    result->extents = box;
    result->data = nullptr;
    return 1;
  }
  if (!region2->data && BoxContains(region2->extents, region1->extents)) return CopyRegion(result, region1);
  if (!region1->data && BoxContains(region1->extents, region2->extents)) return CopyRegion(result, region2);
  if (region1 == region2) return CopyRegion(result, region1);
  int overlap = 0;
  if (!CombineRegionBands(result, region1, region2, IntersectRegionBand, false, false, &overlap)) return 0;
  // An intersection can be smaller than the overlap of the two extents, so they are measured
  // again.
  ComputeRegionExtents(result);
  return 1;
}

int UnionRegions(BoxRegion* result, const BoxRegion* region1, const BoxRegion* region2) {
  if (region1 == region2) return CopyRegion(result, region1);
  if (CoversNothing(region1)) return result == region2 ? 1 : CopyRegion(result, region2);
  if (CoversNothing(region2)) return result == region1 ? 1 : CopyRegion(result, region1);
  if (!region1->data && BoxContains(region1->extents, region2->extents))
    return result == region1 ? 1 : CopyRegion(result, region1);
  if (!region2->data && BoxContains(region2->extents, region1->extents))
    return result == region2 ? 1 : CopyRegion(result, region2);
  // The extents of a union are exactly the bounds of both sources, so no scan is needed. They are
  // taken beforehand because the combiner may overwrite a source's extents when it is also the
  // result.
  RegionBox bounds = {Min(region1->extents.x1, region2->extents.x1), Min(region1->extents.y1, region2->extents.y1),
                      Max(region1->extents.x2, region2->extents.x2), Max(region1->extents.y2, region2->extents.y2)};
  int overlap = 0;
  if (!CombineRegionBands(result, region1, region2, UnionRegionBand, true, true, &overlap)) return 0;
  result->extents = bounds;
  return 1;
}

int SubtractRegions(BoxRegion* result, const BoxRegion* minuend, const BoxRegion* subtrahend) {
  if (CoversNothing(minuend) || CoversNothing(subtrahend) ||
      !ExtentsOverlap(minuend->extents, subtrahend->extents))
    return CopyRegion(result, minuend);
  if (minuend == subtrahend) {
    SetEmpty(result);
    return 1;
  }
  int overlap = 0;
  // Only the minuend's bands are kept where the other source has no rows; the subtrahend alone
  // adds nothing.
  if (!CombineRegionBands(result, minuend, subtrahend, SubtractRegionBand, true, false, &overlap)) return 0;
  ComputeRegionExtents(result);
  return 1;
}

// Answers the part of the box outside the region, by subtracting the region from a temporary
// one-box region that owns no store.
int ComplementRegion(BoxRegion* result, const BoxRegion* region, const RegionBox* box) {
  if (CoversNothing(region) || !ExtentsOverlap(region->extents, *box)) {
    ReleaseStore(result);
    result->extents = *box;
    result->data = nullptr;
    return 1;
  }
  BoxRegion whole = {*box, nullptr};
  int overlap = 0;
  if (!CombineRegionBands(result, &whole, region, SubtractRegionBand, true, false, &overlap)) return 0;
  ComputeRegionExtents(result);
  return 1;
}

void ResetRegion(BoxRegion* r, const RegionBox* box) {
  ReleaseStore(r);
  r->extents = *box;
  r->data = nullptr;
}

void ShiftRegion(BoxRegion* r, int dx, int dy) {
  // An empty region is left as it is, extents included.
  if (r->data && r->data->count == 0) return;
  auto shift = [dx, dy](RegionBox* b) {
    // The sum is formed in 64 bits, since overflow in signed 32-bit arithmetic would be undefined.
    b->x1 = static_cast<int32_t>(static_cast<int64_t>(b->x1) + dx);
    b->x2 = static_cast<int32_t>(static_cast<int64_t>(b->x2) + dx);
    b->y1 = static_cast<int32_t>(static_cast<int64_t>(b->y1) + dy);
    b->y2 = static_cast<int32_t>(static_cast<int64_t>(b->y2) + dy);
  };
  shift(&r->extents);
  if (r->data) {
    for (int32_t i = 0; i < r->data->count; ++i) shift(&r->data->boxes[i]);
  }
}

// Walks the boxes in band order, with y as the first row of the rectangle not yet known to be
// covered. It stops as soon as both a covered and an uncovered part have been seen. With a
// rectangle of 0..10 both ways and full-width bands of rows 0 to 6 and 6 to 10, y goes from 0 to 6
// to 10, and the answer is kRectIn.
int RegionCoversRect(const BoxRegion* r, const RegionBox* box) {
  const RegionBox& R = *box;
  if (CoversNothing(r) || !ExtentsOverlap(r->extents, R)) return kRectOut;
  if (!r->data) return BoxContains(r->extents, R) ? kRectIn : kRectPartial;
  bool partIn = false, partOut = false;
  int32_t y = R.y1;
  const RegionBox* b = r->data->boxes;
  const RegionBox* end = b + r->data->count;
  for (; b != end; ++b) {
    if (b->y2 <= y) continue;
    // The rows between y and this box's top are not covered at this point.
    if (b->y1 > y) {
      partOut = true;
      if (partIn || b->y1 >= R.y2) break;
      y = b->y1;
    }
    if (b->x2 <= R.x1) continue;
    if (b->x1 > R.x1) {
      partOut = true;
      if (partIn) break;
    }
    if (b->x1 < R.x2) {
      partIn = true;
      if (partOut) break;
    }
    // The box ends inside the rectangle. Boxes in a band never touch, so a gap follows, and y
    // stays above the rectangle's bottom to make the answer partial.
    if (b->x2 < R.x2) break;
    y = b->y2;
    if (y >= R.y2) break;
  }
  if (!partIn) return kRectOut;
  return y < R.y2 ? kRectPartial : kRectIn;
}

int RegionContainsPoint(const BoxRegion* r, int x, int y, RegionBox* box) {
  if (CoversNothing(r)) return 0;
  const RegionBox& e = r->extents;
  if (x < e.x1 || x >= e.x2 || y < e.y1 || y >= e.y2) return 0;
  if (!r->data) {
    if (box) *box = e;
    return 1;
  }
  for (int32_t i = 0; i < r->data->count; ++i) {
    const RegionBox& b = r->data->boxes[i];
    if (b.y2 <= y) continue;
    // Later boxes lie further down or further right, so none of them can hold the point.
    if (b.y1 > y || b.x1 > x) return 0;
    if (b.x2 <= x) continue;
    if (box) *box = b;
    return 1;
  }
  return 0;
}

int RegionHasBoxes(const BoxRegion* r) { return !(r->data && r->data->count == 0); }

void MakeRegionEmpty(BoxRegion* r) { SetEmpty(r); }

RegionBox* RegionBounds(BoxRegion* r) { return &r->extents; }

void CopyRegionBounds(const BoxRegion* r, RegionBox* box) { *box = r->extents; }

// Comparing box by box works because equal areas have the same boxes once both regions are banded
// and coalesced. A region with unordered appended boxes must be normalized first. A null region
// matches nothing.
int RegionsMatch(const BoxRegion* region1, const BoxRegion* region2) {
  if (!region1 || !region2) return 0;
  const RegionBox& a = region1->extents;
  const RegionBox& b = region2->extents;
  if (a.x1 != b.x1 || a.y1 != b.y1 || a.x2 != b.x2 || a.y2 != b.y2) return 0;
  int32_t n = RegionBoxCount(region1);
  if (n != RegionBoxCount(region2)) return 0;
  const RegionBox* p = RegionBoxes(region1);
  const RegionBox* q = RegionBoxes(region2);
  for (int32_t i = 0; i < n; ++i) {
    if (p[i].x1 != q[i].x1 || p[i].y1 != q[i].y1 || p[i].x2 != q[i].x2 || p[i].y2 != q[i].y2) return 0;
  }
  return 1;
}

// Adds the source's boxes without merging them. While the result is still in order the extents
// stay valid; otherwise they are collapsed as a mark that NormalizeRegion has to sort. Once set,
// the mark survives further appends, because the order test is then skipped.
int AppendRegion(BoxRegion* target, const BoxRegion* source) {
  if (!source->data && target->data == &EmptyRegionData) {
    target->extents = source->extents;
    target->data = nullptr;
    return 1;
  }
  int32_t n = RegionBoxCount(source);
  if (n == 0) return 1;
  bool targetEmpty = target->data && target->data->count == 0;
  int32_t room = targetEmpty ? Max(n, kAppendMinimumRoom) : n;
  if ((!target->data || target->data->capacity - target->data->count < n) && !GrowRegionBoxes(target, room))
    return 0;

  RegionData* d = target->data;
  const RegionBox* s = RegionBoxes(source);
  RegionBox* at = d->boxes + d->count;
  if (d->count == 0) {
    target->extents = source->extents;
  } else if (target->extents.x1 < target->extents.x2) {
    const RegionBox& last = d->boxes[d->count - 1];
    const RegionBox& first = d->boxes[0];
    const RegionBox& sourceLast = s[n - 1];
    // The comparisons are strict, so a source that merely touches the last box does not count as
    // behind it: the two might have to be joined, which is left to NormalizeRegion.
    bool behind = s[0].y1 > last.y2 || (s[0].y1 == last.y1 && s[0].y2 == last.y2 && s[0].x1 > last.x2);
    bool inFront = !behind && (first.y1 > sourceLast.y2 || (first.y1 == sourceLast.y1 &&
                                                            first.y2 == sourceLast.y2 && first.x1 > sourceLast.x2));
    if (behind) {
      target->extents.x1 = Min(target->extents.x1, source->extents.x1);
      target->extents.x2 = Max(target->extents.x2, source->extents.x2);
      target->extents.y2 = source->extents.y2;
    } else if (inFront) {
      std::memmove(d->boxes + n, d->boxes, sizeof(RegionBox) * d->count);
      at = d->boxes;
      target->extents.x1 = Min(target->extents.x1, source->extents.x1);
      target->extents.x2 = Max(target->extents.x2, source->extents.x2);
      target->extents.y1 = source->extents.y1;
    } else {
      target->extents.x2 = target->extents.x1;
    }
  }
  std::memmove(at, s, sizeof(RegionBox) * n);
  d->count += n;
  return 1;
}

// Puts appended boxes into banded order. Extents with a positive width mean that the order was
// never broken, so just the store is tidied. The overlap answer covers the sorting path alone and
// stays 0 otherwise. On a heap refusal the region ends up empty.
int NormalizeRegion(BoxRegion* r, int* overlap) {
  int overlapSeen = 0;
  if (overlap) *overlap = 0;
  if (!r->data || r->data->count == 0) return 1;
  if (r->extents.x1 < r->extents.x2) {
    if (r->data->count == 1) {
      r->extents = r->data->boxes[0];
      ReleaseStore(r);
      r->data = nullptr;
    } else {
      ShrinkIfSparse(r);
    }
    return 1;
  }
  r->data->count = DropDegenerateBoxes(r->data->boxes, r->data->count);
  if (r->data->count == 0) {
    SetEmpty(r);
    return 1;
  }
  SortRegionBoxes(r->data->boxes, r->data->count);

  PartialRegion* parts = nullptr;
  int count = BuildPartials(r, &parts, &overlapSeen);
  if (count == 0) {
    // BuildPartials has released every store, the region's own among them.
    r->data = &EmptyRegionData;
    SetEmpty(r);
    return 0;
  }
  // From here on the region's store belongs to entry 0.
  for (int i = 0; i < count; ++i) FinishPartial(&parts[i]);
  bool ok = true;
  while (count > 1 && ok) {
    int half = count / 2;
    int odd = count % 2;
    // Merges entries pairwise, and an odd entry 0 waits for a later round. Five entries merge 1
    // with 3 and 2 with 4, leaving three; then 1 with 2, leaving two; then 0 with 1.
    for (int j = odd; j < half + odd; ++j) {
      BoxRegion* keep = &parts[j].region;
      BoxRegion* other = &parts[j + half].region;
      RegionBox bounds = {Min(keep->extents.x1, other->extents.x1), Min(keep->extents.y1, other->extents.y1),
                          Max(keep->extents.x2, other->extents.x2), Max(keep->extents.y2, other->extents.y2)};
      if (ok) {
        ok = CombineRegionBands(keep, keep, other, UnionRegionBand, true, true, &overlapSeen);
        if (ok) keep->extents = bounds;
      }
      // Done even after a refusal, so that the entries beyond the reduced count own nothing and
      // ReleasePartials covers all the rest.
      ReleaseStore(other);
      other->data = &EmptyRegionData;
    }
    count -= half;
  }
  if (!ok) {
    ReleasePartials(parts, count);
    r->data = &EmptyRegionData;
    SetEmpty(r);
    return 0;
  }
  *r = parts[0].region;
  // Frees just the array; entry 0's store now belongs to the region.
  Xdealloc(parts);
  if (overlap) *overlap = overlapSeen;
  return 1;
}

// Answers null only when the heap refused room; no rectangles, or none with any area, give an
// empty region.
BoxRegion* RectanglesToRegion(int count, const WireRectangle* rectangles, int ordering) {
  BoxRegion* r = NewRegion(nullptr, 0);
  if (!r || count <= 0) return r;
  RegionData* d = AllocateStore(count);
  if (!d) {
    DisposeRegion(r);
    return nullptr;
  }
  for (int i = 0; i < count; ++i) {
    const WireRectangle& w = rectangles[i];
    int32_t x1 = w.x, y1 = w.y;
    // With x 32000 and width 1000 the right edge would be 33000 and is cut to 32767.
    int32_t x2 = Min(x1 + w.width, kCoordinateMax);
    int32_t y2 = Min(y1 + w.height, kCoordinateMax);
    if (x1 >= x2 || y1 >= y2) continue;
    d->boxes[d->count++] = {x1, y1, x2, y2};
  }
  if (d->count == 0) {
    Xdealloc(d);
    return r;
  }
  if (d->count == 1) {
    r->extents = d->boxes[0];
    Xdealloc(d);
    r->data = nullptr;
    return r;
  }
  // The region still points to the shared empty store here, so nothing is lost by replacing it.
  r->data = d;
  if (ordering == kClipYXBanded && BoxesAreBanded(d->boxes, d->count)) {
    ComputeRegionExtents(r);
    return r;
  }
  // A width of 0 tells NormalizeRegion that the boxes are unordered; otherwise it would leave them
  // as they are.
  r->extents.x1 = r->extents.x2 = 0;
  if (!NormalizeRegion(r, nullptr)) {
    DisposeRegion(r);
    return nullptr;
  }
  return r;
}
