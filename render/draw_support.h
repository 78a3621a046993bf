// Small helpers shared by the drawing algorithms: the GC state they consult and the foreground switch
// around pieces drawn in another pixel.
#pragma once
#include <cstdint>

#include "drawable.h"
#include "gc.h"
#include "wire.h"

// The GC's translate flag (bit 14 of its style word): the back end wants the drawable's position added to
// the coordinates handed to FillSpans.
inline bool GCTranslates(const GCRecord* gc) { return gc->translate != 0; }

// The rows a span handed to FillSpans can be seen on: those of the drawable, in the coordinates the spans
// are given in (top inclusive, bottom exclusive). Work for rows outside them is skipped, so that what a
// request costs follows what it can show, not its coordinates or line width.
struct VisibleRows {
  int64_t top, bottom;
};
inline VisibleRows VisibleRowsOf(const DrawableHeader* drawable, const GCRecord* gc) {
  int64_t top = GCTranslates(gc) ? drawable->y : 0;
  return {top, top + drawable->height};
}

// Row steppers that start at an ellipse's or circle's top and bottom rows and step towards the middle,
// step k (counted from 1) leaving y and drawing rows yorg - y and yorg + y + dy: the steps whose rows can
// be seen, as at most two ranges in order, of the firstY steps; answers their number.
int VisibleSteps(int64_t firstY, int64_t yorg, int dy, VisibleRows rows, int64_t ranges[2][2]);

// True when no point within margin pixels of an arc's ellipse outline lies on the drawable: the drawable is
// wholly outside the ellipse or wholly inside it. Such an arc's outline can be left undrawn, whatever its
// size. Degenerate ellipses are never said to miss.
bool ArcOutlineMissesDrawable(const WireArc& arc, const DrawableHeader* drawable, double margin);

// Raster operations for which drawing a pixel twice differs from drawing it once.
inline bool OverlapMatters(int alu) { return (alu & 0xC) == 8 || (alu & 3) == 2; }

// Sets the GC's foreground and revalidates it for the drawable.
void SetDrawingForeground(DrawableHeader* drawable, GCRecord* gc, uint32_t pixel);
