// The drawing operations of the operation vectors: fills, thin lines, points, rectangles and arcs through
// GDI, with their one-pass and two-pass forms and the Custom-mode variants.
#pragma once
#include <windows.h>

#include "gc.h"
#include "region.h"

// Entry points that carry out X drawing requests through GDI on a drawable, under a graphics
// context. The one-pass, two-pass and Custom forms of a request share one parameter list, so
// either can fill the same kind of operation-vector slot unnoticed by the caller. Two passes serve
// plane-masked functions that reduce to two raster operations; alu2 of 5 marks a single pass. The
// region helpers take the device context record and brush directly instead of a GC.
struct DcRecord;
struct SysBrush;

// Fills.
void sysFillSpans(DrawableHeader* drawable, GCRecord* gc, int count, WirePoint* starts, uint32_t* widths, int sorted);
void sysPolyFillRectangle(DrawableHeader* drawable, GCRecord* gc, int count, WireRectangle* rectangles);
// In X, a mode of 1 makes points after the first relative: (10,10), (5,0) means (10,10), (15,10).
void sysFillPoly(DrawableHeader* drawable, GCRecord* gc, int shape, int mode, int count, WirePoint* points);
void sysFillPolyCustom(DrawableHeader* drawable, GCRecord* gc, int shape, int mode, int count, WirePoint* points);
void sysPolyFillArc(DrawableHeader* drawable, GCRecord* gc, int count, WireArc* arcs);
// The exact filled arcs, whole small ellipses through a mask of their size.
void sysFillArcsByMask(DrawableHeader* drawable, GCRecord* gc, int count, WireArc* arcs);
// Here points precede count, and fillMode and mode are adjacent ints, so swapping them still
// compiles.
void sysFillPolyByRegion(DcRecord* dc, GCRecord* gc, WirePoint* points, int count, DrawableHeader* drawable,
                         int fillMode, int mode);
void sysFillRectanglesOpaque(DrawableHeader* drawable, GCRecord* gc, WireRectangle* rectangles, int count, DcRecord* dc);
void sysFillRegionBoxes(DrawableHeader* drawable, DcRecord* dc, BoxRegion* region, SysBrush* brush);
void sysFillRegionUnclipped(DrawableHeader* drawable, DcRecord* dc, BoxRegion* region, SysBrush* brush);

// Thin lines, points, rectangles and arcs.
void sysPolyPoint(DrawableHeader* drawable, GCRecord* gc, int mode, int count, WirePoint* points);
// As an example of two passes, copying pixel 0x05 under plane mask 0x0F can be an AND with 0xF0,
// then an OR with 0x05: 0xAB becomes 0xA0, then 0xA5.
void sysPolyPointTwoPass(DrawableHeader* drawable, GCRecord* gc, int mode, int count, WirePoint* points);
void sysPolyLine(DrawableHeader* drawable, GCRecord* gc, int mode, int count, WirePoint* points);
void sysPolyLineTwoPass(DrawableHeader* drawable, GCRecord* gc, int mode, int count, WirePoint* points);
void sysDashLinesStepped(DrawableHeader* drawable, GCRecord* gc, int mode, int count, WirePoint* points);
void sysDashLinesSoftware(DrawableHeader* drawable, GCRecord* gc, int mode, int count, WirePoint* points);
void sysDashLinesNative(DrawableHeader* drawable, GCRecord* gc, int mode, int count, WirePoint* points);
void sysDashLinesNativeTwoPass(DrawableHeader* drawable, GCRecord* gc, int mode, int count, WirePoint* points);
void sysWideLinesCustom(DrawableHeader* drawable, GCRecord* gc, int mode, int count, WirePoint* points);
void sysPolySegment(DrawableHeader* drawable, GCRecord* gc, int count, WireSegment* segments);
void sysPolySegmentTwoPass(DrawableHeader* drawable, GCRecord* gc, int count, WireSegment* segments);
// An X outline of width 10 and height 5 touches 11 by 6 pixels, whereas the filled rectangle
// covers 10 by 5.
void sysPolyRectangle(DrawableHeader* drawable, GCRecord* gc, int count, WireRectangle* rectangles);
void sysPolyRectangleTwoPass(DrawableHeader* drawable, GCRecord* gc, int count, WireRectangle* rectangles);
void sysWideRectanglesCustom(DrawableHeader* drawable, GCRecord* gc, int count, WireRectangle* rectangles);
void sysPolyArc(DrawableHeader* drawable, GCRecord* gc, int count, WireArc* arcs);
void sysPolyArcTwoPass(DrawableHeader* drawable, GCRecord* gc, int count, WireArc* arcs);
void sysPolyArcCustom(DrawableHeader* drawable, GCRecord* gc, int count, WireArc* arcs);
void sysPolyArcCustomTwoPass(DrawableHeader* drawable, GCRecord* gc, int count, WireArc* arcs);
void sysDashArcsNative(DrawableHeader* drawable, GCRecord* gc, int count, WireArc* arcs);
void sysDashArcsNativeTwoPass(DrawableHeader* drawable, GCRecord* gc, int count, WireArc* arcs);

// Holds the values GDI's arc calls take: a bounding box and two points whose radials from the
// centre cut the arc. Coinciding radials give GDI a whole ellipse.
struct ArcEndPoints {
  int left, top, right, bottom;
  int startX, startY, endX, endY;
};
ArcEndPoints sysArcEndPoints(const WireArc& arc);
