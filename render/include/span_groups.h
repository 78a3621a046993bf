// Span collectors: the spans of every piece of a wide line, gathered per colour and drawn once at the end
// with each pixel covered exactly once, for raster operations where drawing a pixel twice changes it.
#pragma once
#include <cstdint>

#include "gc.h"

// The spans of one piece in ascending y; the collector owns the heap blocks once the batch is added.
struct SpanBatch {
  int count;
  WirePoint* starts;
  uint32_t* widths;
};

struct SpanCollector {
  int capacity;
  int count;
  SpanBatch* batches;
  int ymin, ymax;
};

struct SpanCollectorPair {
  SpanCollector foreground;
  SpanCollector background;  // double-dashed lines only
};

// The pair, reset for use, or null when the line draws its pieces directly.
SpanCollectorPair* PrepareSpanCollectors(GCRecord* gc, SpanCollectorPair* pair, int points);
// Takes the batch (or frees it when it has no spans or cannot be stored); with another collector given,
// the batch's pixels are cut from it, so that the last piece drawn over a pixel decides its colour.
void AddSpansToCollector(SpanCollector* collector, SpanCollector* other, SpanBatch* batch);
void CutSpansFromCollector(SpanCollector* collector, const SpanBatch* batch);
void DrawSpanCollector(DrawableHeader* drawable, GCRecord* gc, SpanCollector* collector);
void DrawSpanCollectors(DrawableHeader* drawable, GCRecord* gc, SpanCollectorPair* pair);
void ResetSpanCollector(SpanCollector* collector);
void ReleaseSpanCollector(SpanCollector* collector);
void DropCollectorSpans(SpanCollector* collector);
void SortSpansByX(WirePoint* starts, uint32_t* widths, int n);
// Merges one row's spans sorted by x into runs; touching spans merge. Answers the number of runs.
int MergeRowSpans(const SpanBatch* row, WirePoint* startsOut, uint32_t* widthsOut);
