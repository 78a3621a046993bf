// Dashed lines and outlines: wide dashed polylines drawn piece by piece through the wide-line pieces, the
// dash records of thin dashed polylines for the back end's stepped lines, and PolySegment and PolyRectangle
// as polylines and filled rectangles.
#pragma once
#include <cstdint>

#include "gc.h"
#include "span_groups.h"
#include "wide_lines.h"

// One record of a thin dashed polyline: record i begins the piece that record i + 1 ends.
struct DashSegmentRecord {
  int16_t x, y;
  int32_t axialIncrement;  // 2 x minor length: only the major coordinate steps
  int32_t diagonalIncrement;  // 2 x minor - 2 x major: both step
  int32_t error;  // in force for the next step from this point
  int32_t phase;  // 0 on (an even dash), -1 off
  int32_t segmentStart;  // 1 at a segment's first point
};

// Advances a dash position {index, offset} by distance.
void miStepDashOffset(int distance, int* index, const uint8_t* dashes, int n, int* offset);
// count + 1 records (the last carries the end point and the phase), or null when memory ran out or the dash
// list is unusable; the caller frees the list with Xdealloc.
DashSegmentRecord* miDashSegments(int pointCount, const WirePoint* points, int n, const uint8_t* dashes,
                                  int dashOffset, int* count);

// The pixels of the piece that record `from` begins and `to` ends (to's own point left out), as rows or
// columns of the segment's steps: run is called with each run's first and last pixel.
using DashRunSink = void (*)(void* context, int x1, int y1, int x2, int y2);
void DashPieceRuns(const DashSegmentRecord& from, const DashSegmentRecord& to, DashRunSink run, void* context);

void miDrawWideDashes(DrawableHeader* drawable, GCRecord* gc, int mode, int count, WirePoint* points);
void ZeroWidthDashes(DrawableHeader* drawable, GCRecord* gc, int mode, int count, WirePoint* points);
void DrawWideDashSegment(DrawableHeader* drawable, GCRecord* gc, SpanCollectorPair* collectors, int* dashIndex,
                         int* dashOffset, int x1, int y1, int x2, int y2, bool projectLeft, bool projectRight,
                         SegmentFace* leftFace, SegmentFace* rightFace);

void miSegmentsAsLines(DrawableHeader* drawable, GCRecord* gc, int count, WireSegment* segments);
void miRectanglesAsLines(DrawableHeader* drawable, GCRecord* gc, int count, WireRectangle* rectangles);
