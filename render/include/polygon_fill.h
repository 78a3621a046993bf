// Polygon scan conversion into spans drawn with the GC's FillSpans: a two-chain walk for convex polygons,
// an edge-table filler with the GC's fill rule for all others, and a filler for convex outlines with
// fractional vertices (wide lines and arcs).
#pragma once
#include "gc.h"

enum : int { kShapeComplex = 0, kShapeNonconvex = 1, kShapeConvex = 2 };
enum : int { kCoordModeOrigin = 0, kCoordModePrevious = 1 };

struct DoublePoint {
  double x, y;
};

// The FillPoly operation; the points are rewritten in place (made absolute and translated).
void miFillPoly(DrawableHeader* drawable, GCRecord* gc, int shape, int mode, int count, WirePoint* points);
// Both answer false when memory ran out (nothing is drawn then).
bool miFillConvexPolygon(DrawableHeader* drawable, GCRecord* gc, int count, const WirePoint* points);
bool miFillGeneralPolygon(DrawableHeader* drawable, GCRecord* gc, int count, const WirePoint* points);
void miFillDoublePolygon(DrawableHeader* drawable, GCRecord* gc, int count, const DoublePoint* points, int xOffset,
                         int yOffset, double xFraction, double yFraction);
