// Wide lines with X's exact pixelisation: segments, joins and caps turned into spans, drawn with the GC's
// FillSpans (PolyFillRectangle and PolyPoint for the fast cases) or gathered in span collectors when the
// raster operation must touch every pixel once. The dashed-line code draws through the same pieces.
#pragma once
#include <cstdint>

#include "gc.h"
#include "polygon_fill.h"
#include "span_groups.h"

// One end of a wide segment. (xa, ya) runs from the end point to the face corner on the segment's upper-left
// side (half the line width long, perpendicular to the segment); (dx, dy) points from this end along the
// segment; k is the line constant of the segment's side through the corner.
struct SegmentFace {
  double xa, ya;
  int dx, dy;
  int x, y;
  double k;
};

// An edge stepped from scanline to scanline: x += stepx; e += dx; when e > 0, x += signdx and e -= dy.
struct SpanEdge {
  int height;
  int x;
  int stepx;
  int signdx;
  int e;
  int dy;
  int dx;
};

// A polygon edge's direction and its line constant (x * dy - y * dx == k relative to the polygon's origin).
struct FaceSlope {
  int dx, dy;
  double k;
};

// The PolyLine operation for solid lines of width 1 or more (mode 0 absolute, 1 relative).
void miDrawWideLines(DrawableHeader* drawable, GCRecord* gc, int mode, int count, WirePoint* points);

// The pieces. collectors is null when pieces are drawn directly. The faces come back for the caller's own
// ends: leftFace at (x1, y1), rightFace at (x2, y2), whichever way the segment is drawn.
void DrawWideSegment(DrawableHeader* drawable, GCRecord* gc, uint32_t pixel, SpanCollectorPair* collectors,
                     int x1, int y1, int x2, int y2, bool projectLeft, bool projectRight, SegmentFace* leftFace,
                     SegmentFace* rightFace);
void DrawLineJoin(DrawableHeader* drawable, GCRecord* gc, uint32_t pixel, SpanCollectorPair* collectors,
                  const SegmentFace* leftFace, const SegmentFace* rightFace);
// A round cap (one face), a round join (two faces) or a whole dot (none). With isInteger the centre is the
// face's point, otherwise (x, y) on the drawable.
void DrawRoundPiece(DrawableHeader* drawable, GCRecord* gc, uint32_t pixel, SpanCollectorPair* collectors,
                    const SegmentFace* leftFace, const SegmentFace* rightFace, double x, double y, bool isInteger);
// The projection of half the line width beyond a segment's start face.
void DrawProjectingCap(DrawableHeader* drawable, GCRecord* gc, uint32_t pixel, SpanCollectorPair* collectors,
                       const SegmentFace* face, bool isStart, double x, double y, bool isInteger);
void DrawLinePoint(DrawableHeader* drawable, GCRecord* gc, uint32_t pixel, SpanCollectorPair* collectors, int x,
                   int y);
void FillEdgePolygon(DrawableHeader* drawable, GCRecord* gc, uint32_t pixel, SpanCollectorPair* collectors, int y,
                     int height, SpanEdge* left, SpanEdge* right, int leftCount, int rightCount);
void FillWideRectangle(DrawableHeader* drawable, GCRecord* gc, uint32_t pixel, SpanCollectorPair* collectors,
                       int x, int y, int width, int height);

// Answers the edge's first scanline. left is 1 for an edge bounding spans on their left.
int BuildSpanEdge(double x0, double y0, double k, int dx, int dy, int xi, int yi, int left, SpanEdge* edge);
// A convex polygon (vertices relative to (xi, yi), slope i running from vertex i to vertex i + 1) as left
// and right edges (at most count each); answers the top scanline and the height.
int BuildFacePolygon(const DoublePoint* vertices, const FaceSlope* slopes, int count, int xi, int yi,
                     SpanEdge* left, SpanEdge* right, int* leftCount, int* rightCount, int* height);

// Coordinates of relative-mode lines are summed in 64 bits and held within this bound, so that the geometry
// products stay exact in 64-bit integers and doubles.
constexpr int kLineCoordinateLimit = 1 << 22;
int ClampLineCoordinate(int64_t v);

// Of a polyline (absolute or relative points; count at least 1): the last point that differs from its
// predecessor, and whether the line ends where it starts.
struct LinePathEnds {
  int lastDrawn;
  bool closed;
};
LinePathEnds SummarizeLinePath(const WirePoint* points, int count, int mode);
