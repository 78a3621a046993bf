// Wide and dashed arcs; with line width 0 the large non-circular arcs of the zero-width code. Arcs are cut
// into pieces by dashes, each piece's pixels gathered per row in the arc span table (so that pieces that
// overlap draw each pixel once), and joins and caps filled as polygons afterwards.
#pragma once
#include <cstdint>

#include "gc.h"

// One end of a piece, relative to the centre of its ellipse (screen orientation, y down): the end point on
// the ellipse and the two corners half the line width away along the ellipse normal.
struct ArcEnd {
  double xa, ya;  // corner A
  double x, y;  // end point
  double xb, yb;  // corner B
};

struct ArcPiece {
  WireArc arc;
  bool render;  // flush the spans and draw the caps and joins up to here after this piece
  int joinLimit, capLimit;
  bool selfJoin;
  ArcEnd start, end;
};

struct ArcCap {
  int piece;
  int end;  // 0 start, 1 end
};

struct ArcJoin {
  int piece1, phase1;
  int piece2, phase2;
  int end1, end2;
};

struct ArcPieceList {
  int pieceCount, pieceCapacity;
  ArcPiece* pieces;
  int capCount, capCapacity;
  ArcCap* caps;
  int joinCount, joinCapacity;
  ArcJoin* joins;
};

// Entry i: the length of the polyline through the ellipse points at whole degrees from 0 to i.
struct ArcLengthMap {
  double length[91];
};

// Where a piece's spans and polygons go: the drawable and GC that draw them, the offset added to the
// gathered coordinates, and the box (in gathered coordinates) outside which nothing can show.
struct ArcDrawTarget {
  DrawableHeader* drawable;
  GCRecord* gc;
  int dx, dy;
  int32_t clipX1, clipY1, clipX2, clipY2;
  // The offset for polygons, whose filler adds the drawable's position itself when the GC translates.
  int polygonDx, polygonDy;
};

// An ellipse outline: the rows of the upper half from the top down, x relative to the centre column.
// Values are kept in 32 bits so that ellipses wider than the 16-bit range cannot wrap.
struct ArcOutlineRow {
  int32_t leftX, leftWidth, rightX, rightWidth;
};

struct ArcOutline {
  ArcOutlineRow* rows;
  int singleCount, twoCount, rowCount;
  bool top, bottom, centrePixel;
  int capacity;  // rows allocated (n + 2)
};

// ---- Wide and dashed arcs

// The PolyArc operation for wide and dashed arcs.
void miDrawArcs(DrawableHeader* drawable, GCRecord* gc, int count, WireArc* arcs);
// The one (solid, on-off) or two (double dash) piece lists, or null when memory ran out; lists[1] is
// filled for double dash only.
// With a visible box, pieces inside an arc that cannot reach it are left out.
bool miSplitArcs(const WireArc* arcs, int count, GCRecord* gc, ArcPieceList lists[2],
                 const ArcDrawTarget* visible = nullptr);
void miFreeArcPieces(ArcPieceList lists[2]);
void miJoinArcPieces(const ArcDrawTarget& target, int lineWidth, int joinStyle, const ArcPiece& first,
                     const ArcPiece& second);
void miCapArcPiece(const ArcDrawTarget& target, int lineWidth, int capStyle, const ArcPiece& piece, int end);

double miDegCos(double degrees);
double miDegSin(double degrees);
double miDegAsin(double v);
double miDegAtan2(double dy, double dx);

void miComputeArcLengthMap(double width, double height, ArcLengthMap* map);
double miArcAngleToLength(int angle, const ArcLengthMap& map);
int miArcLengthToAngle(double length, const ArcLengthMap& map);
int miArcDashStep(int from, int to, const ArcLengthMap& map, double* remaining, bool backwards);

// ---- Arc pieces, bands and outlines

// One piece into the arc span table; its two ends are filled (either may be null).
void miDrawArcPiece(const ArcDrawTarget& target, const WireArc& arc, int lineWidth, ArcEnd* start, ArcEnd* end);
// Draws the gathered spans with the target's FillSpans (sorted by row) and empties the table.
void miFlushArcSpans(const ArcDrawTarget& target);
// Merges the span [x1, x2) of a row into the table (clipped to the target's box).
void miAddArcSpan(const ArcDrawTarget& target, int64_t row, int64_t x1, int64_t x2);
// Drops every gathered span (after an allocation failure).
void miDiscardArcSpans();

// A whole ellipse with a wide solid line, straight to FillSpans.
void miFillWholeWideEllipse(DrawableHeader* drawable, GCRecord* gc, const WireArc& arc);
// The outline of the ellipse for the line width; mustFree is set for a temporary outline
// (miFreeArcOutline). Null when memory ran out.
ArcOutline* miCachedEllipseSpans(int lineWidth, const WireArc& arc, bool* mustFree);
void miFreeArcOutline(ArcOutline* outline);
void miCircleOutlineSpans(int lineWidth, int diameter, ArcOutline* outline);
void miEllipseOutlineSpans(int lineWidth, const WireArc& arc, ArcOutline* outline);
// Delete function of the outline cache's resource type: empties all entries.
int FreeWideEllipseCache(void* value, XID id);

// The ceiling of v as an int, with NaN and out-of-range values held to the int range (NaN gives 0).
int CeilToInt(double v);
int FloorToInt(double v);
