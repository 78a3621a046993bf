// Span collectors. Spans are bucketed by row, sorted by x and merged when the group is drawn, so that the
// one FillSpans call covers every pixel of the group once.
#include "span_groups.h"

#include <cstring>

#include "draw_support.h"
#include "heap.h"
#include "segmented_array.h"

namespace {

// The empty range is inverted, lowest row above highest, so the first batch added replaces both
// ends by plain minimum and maximum tests.
constexpr int kEmptyYMin = 32767;
constexpr int kEmptyYMax = -32767;
constexpr int kSplitRoom = 8;

// Zero bytes also yields null. Both array allocations in DrawMerged therefore come back null when
// there are no spans, and that function tells this apart from a failure by its total.
void* AllocateBytes(int64_t n) {
  if (n <= 0 || n > 0x7FFFFFFF) return nullptr;
  return Xalloc(static_cast<uint32_t>(n));
}

void* ResizeBytes(void* p, int64_t n) {
  if (n <= 0 || n > 0x7FFFFFFF) return nullptr;
  return Xrealloc(p, static_cast<uint32_t>(n));
}

// Clearing the pointers and the count leaves an empty batch, so DropCollectorSpans can go over
// batches that MoveSpansToBuckets has already emptied.
void FreeBatch(SpanBatch* b) {
  Xdealloc(b->starts);
  Xdealloc(b->widths);
  b->starts = nullptr;
  b->widths = nullptr;
  b->count = 0;
}

// FirstY and LastY need a batch with at least one span. They give its lowest and highest row only
// because spans are stored in ascending y.
int FirstY(const SpanBatch* b) { return b->starts[0].y; }
int LastY(const SpanBatch* b) { return b->starts[b->count - 1].y; }

// Room for one more span behind index `at`, which takes (x, y, width).
bool InsertSpan(SpanBatch* s, int at, int x, int y, uint32_t width, int* room) {
  // *room counts the unused slots behind s->count in both arrays. Each resized pointer is stored
  // at once, since the old block may be gone even if the second resize fails; *room then stays 0.
  if (*room == 0) {
    int64_t n = static_cast<int64_t>(s->count) + kSplitRoom;
    auto* starts = static_cast<WirePoint*>(ResizeBytes(s->starts, n * sizeof(WirePoint)));
    if (!starts) return false;
    s->starts = starts;
    auto* widths = static_cast<uint32_t*>(ResizeBytes(s->widths, n * sizeof(uint32_t)));
    if (!widths) return false;
    s->widths = widths;
    *room = kSplitRoom;
  }
  std::memmove(s->starts + at + 1, s->starts + at, sizeof(WirePoint) * (s->count - at));
  std::memmove(s->widths + at + 1, s->widths + at, sizeof(uint32_t) * (s->count - at));
  s->starts[at] = {static_cast<int16_t>(x), static_cast<int16_t>(y)};
  s->widths[at] = width;
  ++s->count;
  --*room;
  return true;
}

// The vacated slot is added to *room, so a later split in the same batch can use it without
// resizing.
void RemoveSpan(SpanBatch* s, int at, int* room) {
  std::memmove(s->starts + at, s->starts + at + 1, sizeof(WirePoint) * (s->count - at - 1));
  std::memmove(s->widths + at, s->widths + at + 1, sizeof(uint32_t) * (s->count - at - 1));
  --s->count;
  ++*room;
}

// Cuts the spans of B on one row from the spans of S on that row (S indices from..to, exclusive); answers
// the new end of S's row, or -1 when room for a split could not be had.
int CutRow(SpanBatch* s, int from, int to, const SpanBatch* b, int bFrom, int bTo, int* room) {
  // Spans are half-open, from x up to but not including x + width. Each span of B is tested
  // against the whole current row of S, including pieces left by earlier cuts, so the order within
  // a row does not matter here.
  for (int j = bFrom; j < bTo; ++j) {
    int bx1 = b->starts[j].x;
    int bx2 = bx1 + static_cast<int>(b->widths[j]);
    for (int i = from; i < to;) {
      int y = s->starts[i].y;
      int sx1 = s->starts[i].x;
      int sx2 = sx1 + static_cast<int>(s->widths[i]);
      // Spans that merely touch are left alone: 10..20 and 20..30 share no pixel.
      if (bx1 >= sx2 || sx1 >= bx2) {
        ++i;
      } else if (bx1 <= sx1) {
        if (bx2 >= sx2) {
          // Removal shifts the next span into slot i, so i stays put and only the end moves.
          RemoveSpan(s, i, room);
          --to;
        } else {
          // The left part is covered: S 10..20 cut by B 5..12 becomes x 12, width 8.
          s->starts[i].x = static_cast<int16_t>(bx2);
          s->widths[i] = static_cast<uint32_t>(sx2 - bx2);
          ++i;
        }
      } else if (bx2 >= sx2) {
        s->widths[i] = static_cast<uint32_t>(bx1 - sx1);
        ++i;
      } else {
        // B lies strictly inside S: 10..30 cut by 15..20 leaves 10 with width 5, and a new span at
        // 20 with width 10. The new piece begins where B ends, so i may step past both.
        s->widths[i] = static_cast<uint32_t>(bx1 - sx1);
        if (!InsertSpan(s, i + 1, bx2, y, static_cast<uint32_t>(sx2 - bx2), room)) return -1;
        ++to;
        i += 2;
      }
    }
  }
  return to;
}

void CutBatch(SpanBatch* s, const SpanBatch* b) {
  // Nothing is known about spare slots in the arrays as they arrive, so the count starts at zero
  // and the first split resizes unless a removal came before it.
  int room = 0;
  int i = 0, j = 0;
  // Both batches are walked in step by ascending y; a row present in only one of them is skipped.
  while (i < s->count && j < b->count) {
    int sy = s->starts[i].y, by = b->starts[j].y;
    if (sy < by) {
      ++i;
    } else if (by < sy) {
      ++j;
    } else {
      int sEnd = i, bEnd = j;
      while (sEnd < s->count && s->starts[sEnd].y == sy) ++sEnd;
      while (bEnd < b->count && b->starts[bEnd].y == by) ++bEnd;
      int newEnd = CutRow(s, i, sEnd, b, j, bEnd, &room);
      if (newEnd < 0) return;
      // Cutting may have added or removed spans, so the walk resumes at the end CutRow reports,
      // not at sEnd.
      i = newEnd;
      j = bEnd;
    }
  }
}

// An all-zero bucket is a valid empty one, which is how both drawing paths initialise their
// buckets. Capacity then grows 16, 48, 112.
struct RowBucket {
  SpanBatch spans;
  int capacity;
};

bool AddToBucket(RowBucket* r, WirePoint p, uint32_t width) {
  if (r->spans.count == r->capacity) {
    int64_t n = 2 * static_cast<int64_t>(r->capacity) + 16;
    auto* starts = static_cast<WirePoint*>(ResizeBytes(r->spans.starts, n * sizeof(WirePoint)));
    if (!starts) return false;
    r->spans.starts = starts;
    auto* widths = static_cast<uint32_t*>(ResizeBytes(r->spans.widths, n * sizeof(uint32_t)));
    if (!widths) return false;
    r->spans.widths = widths;
    // Capacity is raised only after both arrays have grown, so it never exceeds the size of the
    // smaller one.
    r->capacity = static_cast<int>(n);
  }
  r->spans.starts[r->spans.count] = p;
  r->spans.widths[r->spans.count++] = width;
  return true;
}

void FreeBuckets(RowBucket* rows, int n) {
  for (int i = 0; i < n; ++i) FreeBatch(&rows[i].spans);
  Xdealloc(rows);
}

void SwapSpans(WirePoint* p, uint32_t* w, int a, int b) {
  WirePoint tp = p[a];
  p[a] = p[b];
  p[b] = tp;
  uint32_t tw = w[a];
  w[a] = w[b];
  w[b] = tw;
}

// Equal x values keep their order because the comparison is strict. SortSpansByX finishes with
// this once a part has 8 spans or fewer.
void InsertionSortByX(WirePoint* p, uint32_t* w, int n) {
  for (int i = 1; i < n; ++i) {
    WirePoint tp = p[i];
    uint32_t tw = w[i];
    int j = i;
    while (j > 0 && p[j - 1].x > tp.x) {
      p[j] = p[j - 1];
      w[j] = w[j - 1];
      --j;
    }
    p[j] = tp;
    w[j] = tw;
  }
}

// Moves every span of the collector into its row's bucket and frees the batches; false when a bucket could
// not grow. The buckets are a flat array or, in the 16-bit configuration, a segmented one.
using BucketOfRow = RowBucket* (*)(void* buckets, uint32_t row);

RowBucket* FlatBucket(void* buckets, uint32_t row) { return static_cast<RowBucket*>(buckets) + row; }
RowBucket* SegmentedBucket(void* buckets, uint32_t row) {
  return static_cast<RowBucket*>(SegmentedArrayElement(static_cast<SegmentedArray*>(buckets), row));
}

// After a failure the copying stops, but the outer loop goes on so that every batch is still
// freed. The collector's count is left as it was; DrawSpanCollector resets it.
bool MoveSpansToBuckets(SpanCollector* c, void* buckets, BucketOfRow bucketOf, int64_t* total) {
  bool ok = true;
  for (int i = 0; i < c->count; ++i) {
    SpanBatch* b = &c->batches[i];
    for (int k = 0; k < b->count && ok; ++k) {
      int y = b->starts[k].y;
      // The row minus ymin is the bucket index, so a row outside the recorded range must not get
      // through.
      if (y < c->ymin || y > c->ymax) continue;
      RowBucket* row = bucketOf(buckets, static_cast<uint32_t>(y - c->ymin));
      ok = row && AddToBucket(row, b->starts[k], b->widths[k]);
      // The span that failed is counted too. A failure on the very first one thus leaves total at
      // 1, and the callers do not mistake it for an empty group.
      ++*total;
    }
    FreeBatch(b);
  }
  return ok;
}

// Draws a group of several batches merged row by row; false when memory ran out (nothing drawn, every
// batch freed).
bool DrawMerged(DrawableHeader* drawable, GCRecord* gc, SpanCollector* c) {
  // Both end rows count: ymin 5 and ymax 5 make one row.
  int64_t rows = static_cast<int64_t>(c->ymax) - c->ymin + 1;
  auto* buckets = static_cast<RowBucket*>(AllocateBytes(rows * static_cast<int64_t>(sizeof(RowBucket))));
  // At this point the batches still hold their spans; the caller frees them through
  // DropCollectorSpans.
  if (!buckets) return false;
  std::memset(buckets, 0, sizeof(RowBucket) * rows);
  int64_t total = 0;
  bool ok = MoveSpansToBuckets(c, buckets, FlatBucket, &total);
  WirePoint* starts = ok ? static_cast<WirePoint*>(AllocateBytes(total * static_cast<int64_t>(sizeof(WirePoint))))
                         : nullptr;
  uint32_t* widths = ok ? static_cast<uint32_t*>(AllocateBytes(total * static_cast<int64_t>(sizeof(uint32_t))))
                        : nullptr;
  if (!starts || !widths) {
    Xdealloc(starts);
    Xdealloc(widths);
    FreeBuckets(buckets, static_cast<int>(rows));
    // No spans at all counts as success, since there is nothing to draw.
    return total == 0;
  }
  int n = 0;
  for (int64_t r = 0; r < rows; ++r) {
    SpanBatch* row = &buckets[r].spans;
    if (row->count == 1) {
      starts[n] = row->starts[0];
      widths[n++] = row->widths[0];
    } else if (row->count > 1) {
      SortSpansByX(row->starts, row->widths, row->count);
      // Merging never yields more spans than it reads, so the arrays sized for the unmerged total
      // are large enough.
      n += MergeRowSpans(row, starts + n, widths + n);
    }
    FreeBatch(row);
  }
  Xdealloc(buckets);
  if (n) gc->ops->FillSpans(drawable, gc, n, starts, widths, 1);
  Xdealloc(starts);
  Xdealloc(widths);
  return true;
}

// The 16-bit configuration draws a merged group in chunks: FillSpanChunk is called per chunk of the points
// with the widths array, the index of the chunk's first span and the number of spans in all.
struct SpanChunkWalk {
  DrawableHeader* drawable;
  GCRecord* gc;
  SegmentedArray* widths;
  // Index of the next undrawn span, valid for both the points and the widths.
  uint32_t next;
  uint32_t total;
};

int FillSpanChunk(void* elements, uint32_t count, void* data) {
  auto* walk = static_cast<SpanChunkWalk*>(data);
  // The arrays were sized before merging, so the tail may be unused. With 100 spans in all, next
  // at 80 and a chunk of 40, only 20 are drawn; later chunks give 0 and are passed over.
  uint32_t n = walk->total - walk->next < count ? walk->total - walk->next : count;
  if (n == 0) return 0;
  // Points and widths are both 4 bytes, so their chunks hold the same spans.
  auto* widths = static_cast<uint32_t*>(SegmentedArrayElement(walk->widths, walk->next));
  if (!widths) return -1;
  walk->gc->ops->FillSpans(walk->drawable, walk->gc, static_cast<int>(n), static_cast<WirePoint*>(elements), widths,
                           1);
  walk->next += n;
  return 0;
}

int FreeSegmentedBucket(void* element, uint32_t, void*) {
  FreeBatch(&static_cast<RowBucket*>(element)->spans);
  return 0;
}

struct MergedOutput {
  SegmentedArray* starts;
  SegmentedArray* widths;
  // Serves as the next free index while rows are appended and as the merged span count afterwards.
  uint32_t count;
};

// Sorts and merges one row in place and appends it to the output.
int AppendMergedRow(void* element, uint32_t, void* data) {
  auto* out = static_cast<MergedOutput*>(data);
  SpanBatch* row = &static_cast<RowBucket*>(element)->spans;
  int count = row->count;
  if (count > 1) {
    SortSpansByX(row->starts, row->widths, count);
    // Output may overwrite input here because MergeRowSpans writes only to slots it has already
    // read.
    count = MergeRowSpans(row, row->starts, row->widths);
  }
  // Each element is looked up by its own index, as a row's spans may run from one chunk into the
  // next.
  for (int i = 0; i < count; ++i, ++out->count) {
    auto* start = static_cast<WirePoint*>(SegmentedArrayElement(out->starts, out->count));
    auto* width = static_cast<uint32_t*>(SegmentedArrayElement(out->widths, out->count));
    if (!start || !width) return -1;
    *start = row->starts[i];
    *width = row->widths[i];
  }
  FreeBatch(row);
  return 0;
}

bool DrawMergedInChunks(DrawableHeader* drawable, GCRecord* gc, SpanCollector* c) {
  int64_t rows = static_cast<int64_t>(c->ymax) - c->ymin + 1;
  SegmentedArray* buckets = rows > 0 && rows <= 0x7FFFFFFF
                                ? NewSegmentedArray(static_cast<uint32_t>(rows), sizeof(RowBucket))
                                : nullptr;
  if (!buckets) return false;
  FillSegmentedArray(buckets, 0);
  int64_t total = 0;
  bool ok = MoveSpansToBuckets(c, buckets, SegmentedBucket, &total) && total <= 0x7FFFFFFF;
  MergedOutput out = {nullptr, nullptr, 0};
  // With no spans both outputs stay null, drawn is false, and the final test on total still
  // reports success.
  if (ok && total) {
    out.starts = NewSegmentedArray(static_cast<uint32_t>(total), sizeof(WirePoint));
    out.widths = NewSegmentedArray(static_cast<uint32_t>(total), sizeof(uint32_t));
  }
  bool drawn = out.starts && out.widths && ForEachSegmentedElement(buckets, AppendMergedRow, &out) == 0;
  if (drawn) {
    SpanChunkWalk walk = {drawable, gc, out.widths, 0, out.count};
    ForEachSegmentedChunk(out.starts, FillSpanChunk, &walk);
  }
  // Rows that AppendMergedRow finished are already empty; this pass matters for those left over
  // when an earlier step failed.
  ForEachSegmentedElement(buckets, FreeSegmentedBucket, nullptr);
  FreeSegmentedArray(buckets);
  FreeSegmentedArray(out.starts);
  FreeSegmentedArray(out.widths);
  return drawn || total == 0;
}

}  // namespace

// Frees nothing: the spans must have been released before. The batch array and its capacity are
// kept for the next group.
void ResetSpanCollector(SpanCollector* c) {
  c->count = 0;
  c->ymin = kEmptyYMin;
  c->ymax = kEmptyYMax;
}

// Releases only the array of batches, so the spans inside must have been drawn or dropped first.
void ReleaseSpanCollector(SpanCollector* c) {
  Xdealloc(c->batches);
  c->batches = nullptr;
  c->capacity = 0;
  ResetSpanCollector(c);
}

void DropCollectorSpans(SpanCollector* c) {
  for (int i = 0; i < c->count; ++i) FreeBatch(&c->batches[i]);
  ResetSpanCollector(c);
}

// A null result means that the spans need no collecting. Otherwise the pair is overwritten without
// freeing anything, so it must not still own batches.
SpanCollectorPair* PrepareSpanCollectors(GCRecord* gc, SpanCollectorPair* pair, int points) {
  if (!OverlapMatters(gc->alu)) return nullptr;
  // One segment overlaps itself only through its caps: round caps, and the projecting caps that extend
  // every on-off dash over its neighbours.
  bool capsOverlap = gc->capStyle == 2 || (gc->capStyle == 3 && gc->lineStyle == 1);
  if (points <= 2 && !capsOverlap) return nullptr;
  // Zeroing supplies the null array and zero capacity from which AddSpansToCollector starts
  // growing; the row ranges need the resets that follow, as 0 is a real row.
  std::memset(pair, 0, sizeof *pair);
  ResetSpanCollector(&pair->foreground);
  ResetSpanCollector(&pair->background);
  return pair;
}

// Takes over the batch's arrays in every case: they are stored in the collector, or freed if the
// batch is empty or the collector cannot grow. The caller must not free them afterwards.
void AddSpansToCollector(SpanCollector* c, SpanCollector* other, SpanBatch* batch) {
  if (batch->count <= 0) {
    FreeBatch(batch);
    return;
  }
  if (c->count == c->capacity) {
    int64_t n = 2 * static_cast<int64_t>(c->capacity) + 16;
    auto* grown = static_cast<SpanBatch*>(ResizeBytes(c->batches, n * static_cast<int64_t>(sizeof(SpanBatch))));
    if (!grown) {
      FreeBatch(batch);
      return;
    }
    c->batches = grown;
    c->capacity = static_cast<int>(n);
  }
  c->batches[c->count++] = *batch;
  int first = FirstY(batch), last = LastY(batch);
  // The range only widens. Later cuts do not shrink it, so it may include rows without spans,
  // which the merge passes over.
  if (first < c->ymin) c->ymin = first;
  if (last > c->ymax) c->ymax = last;
  // Ranges that share only one row still share pixels there: the test includes the end rows.
  if (other && other->ymin <= last && first <= other->ymax) CutSpansFromCollector(other, batch);
}

void CutSpansFromCollector(SpanCollector* c, const SpanBatch* b) {
  if (b->count <= 0) return;
  int first = FirstY(b), last = LastY(b);
  for (int i = 0; i < c->count; ++i) {
    SpanBatch* s = &c->batches[i];
    // Earlier cuts may have emptied a batch, and FirstY and LastY would then read a span that is
    // not there.
    if (s->count > 0 && FirstY(s) <= last && first <= LastY(s)) CutBatch(s, b);
  }
}

void DrawSpanCollector(DrawableHeader* drawable, GCRecord* gc, SpanCollector* c) {
  if (c->count == 1) {
    SpanBatch* b = &c->batches[0];
    // A lone batch is passed on as it stands, without sorting or merging; cuts may have left it
    // with no spans.
    if (b->count) gc->ops->FillSpans(drawable, gc, b->count, b->starts, b->widths, 1);
    FreeBatch(b);
  } else if (c->count > 1) {
    bool drawn = IsSixteenBitBuild() ? DrawMergedInChunks(drawable, gc, c) : DrawMerged(drawable, gc, c);
    if (!drawn) DropCollectorSpans(c);
  }
  ResetSpanCollector(c);
}

void DrawSpanCollectors(DrawableHeader* drawable, GCRecord* gc, SpanCollectorPair* pair) {
  if (gc->lineStyle == 2) {
    // Saved so that it can be put back once the background spans are drawn with bgPixel.
    uint32_t foreground = gc->fgPixel;
    bool differ = gc->bgPixel != foreground;
    if (differ) SetDrawingForeground(drawable, gc, gc->bgPixel);
    DrawSpanCollector(drawable, gc, &pair->background);
    if (differ) SetDrawingForeground(drawable, gc, foreground);
    ReleaseSpanCollector(&pair->background);
  }
  DrawSpanCollector(drawable, gc, &pair->foreground);
  ReleaseSpanCollector(&pair->foreground);
}

// Quicksort on x that moves each width along with its point.
void SortSpansByX(WirePoint* p, uint32_t* w, int n) {
  while (n > 8) {
    int middle = n / 2;
    // Three exchanges order the first, middle and last span: x values 9, 4, 7 become 4, 7, 9, and
    // the median 7 then moves to the front.
    if (p[middle].x < p[0].x) SwapSpans(p, w, 0, middle);
    if (p[n - 1].x < p[middle].x) SwapSpans(p, w, middle, n - 1);
    if (p[middle].x < p[0].x) SwapSpans(p, w, 0, middle);
    SwapSpans(p, w, 0, middle);  // the median of three stands first as the pivot
    int pivot = p[0].x;
    int i = 0, j = n;
    do {
      // Both scans stop at values equal to the pivot, which keeps the two sides balanced when many
      // spans share an x. The pivot in slot 0 stops the downward scan.
      do ++i;
      while (i < n && p[i].x < pivot);
      do --j;
      while (p[j].x > pivot);
      if (i < j) SwapSpans(p, w, i, j);
    } while (i < j);
    // Slot j is the pivot's final place, so neither side includes it.
    SwapSpans(p, w, 0, j);
    // The smaller side by recursion, the larger by the loop.
    if (j < n - j - 1) {
      // Recursing into the smaller side at most halves n each time, which bounds the stack depth
      // by about log2 n.
      SortSpansByX(p, w, j);
      p += j + 1;
      w += j + 1;
      n -= j + 1;
    } else {
      SortSpansByX(p + j + 1, w + j + 1, n - j - 1);
      n = j;
    }
  }
  InsertionSortByX(p, w, n);
}

// Needs spans of a single row sorted by x, and returns the number written. Spans at 0, 3, 7 and 12
// with widths 5, 4, 2 and 3 become 0 with width 9 and 12 with width 3.
int MergeRowSpans(const SpanBatch* row, WirePoint* startsOut, uint32_t* widthsOut) {
  if (row->count <= 0) return 0;
  int y = row->starts[0].y;
  int x1 = row->starts[0].x;
  int x2 = x1 + static_cast<int>(row->widths[0]);
  int n = 0;
  for (int i = 1; i < row->count; ++i) {
    int sx = row->starts[i].x;
    int sx2 = sx + static_cast<int>(row->widths[i]);
    // Touching spans are joined, since only a real gap ends the run. A span lying wholly inside
    // the run changes nothing.
    if (sx > x2) {
      startsOut[n] = {static_cast<int16_t>(x1), static_cast<int16_t>(y)};
      widthsOut[n++] = static_cast<uint32_t>(x2 - x1);
      x1 = sx;
      x2 = sx2;
    } else if (sx2 > x2) {
      x2 = sx2;
    }
  }
  // The last run has no gap after it to trigger the write in the loop, so it is written here.
  startsOut[n] = {static_cast<int16_t>(x1), static_cast<int16_t>(y)};
  widthsOut[n++] = static_cast<uint32_t>(x2 - x1);
  return n;
}
