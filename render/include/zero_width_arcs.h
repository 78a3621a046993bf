// Arcs of line width 0: the pixels of an incremental integer ellipse, drawn with the GC's PolyPoint (or
// FillSpans of width 1 when the line or fill style is not solid); dashed arcs spread those pixels over
// the dash list, the pattern running on from one arc to the next where they join.
#pragma once
#include <cstdint>

#include "gc.h"

struct ThinArcPoint {
  int32_t x, y;
};

// A point where the set of quadrants drawn changes: an x cut (y == -1) or a y cut (x == 65536).
struct ThinArcCut {
  int32_t x, y;
  uint32_t mask;
};

struct ThinArcStepper {
  int32_t x, y;
  int64_t k1, k3, a, b, d;
  int32_t dx, dy;
  int64_t alpha, beta;
  int32_t xorg, yorg, xorgo, yorgo;
  int32_t w, h;
  uint32_t initialMask;
  ThinArcCut start, altStart, end, altEnd;
  int32_t firstX, firstY;
  int32_t startAngle, endAngle;
};

struct ThinArcDashState {
  bool notFirstArc;
  bool firstPointRecorded;
  ThinArcPoint firstPoint;
  bool haveLastPoint;
  int arcsFollowing;
  ThinArcPoint lastPoint;
  int dashIndex, dashUsed;
  int initialDashIndex, initialDashUsed;
};

// The PolyArc operation for line width 0.
void miDrawThinArcs(DrawableHeader* drawable, GCRecord* gc, int count, WireArc* arcs);

int miThinArcSetup(const WireArc& arc, ThinArcStepper* s, bool acceptFullEllipse);
// Writes at most limit points; answers the end of those written.
ThinArcPoint* miThinArcPoints(const WireArc& arc, ThinArcPoint* points, ThinArcPoint* limit);
// The on points are written forward from *on, the off points backward from *off (below it); scratch holds
// four lists of stride points.
void miThinArcDashPoints(GCRecord* gc, const WireArc& arc, ThinArcDashState* state, ThinArcPoint* scratch,
                         int stride, ThinArcPoint** on, ThinArcPoint** off);
// Points needed per quadrant for an arc (with room for the end points of the tiniest arcs).
int64_t ThinArcPointBound(const WireArc& arc);
