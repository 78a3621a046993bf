// Filled arcs with X's exact pixelisation: each arc scan-converted into spans (a whole ellipse, a pie slice
// or a chord) and drawn with the GC's FillSpans.
#pragma once
#include <cstdint>

#include "gc.h"

enum : int { kArcModeChord = 0, kArcModePieSlice = 1 };

// Angles in 1/64 degree.
constexpr int kFullCircle = 23040;
constexpr int kHalfCircle = 11520;
constexpr int kQuadrant = 5760;
constexpr int kQuadrant3 = 17280;

// The PolyFillArc operation.
void miFillArcs(DrawableHeader* drawable, GCRecord* gc, int count, WireArc* arcs);

// Adds the span (x, y, width) unless it lies outside the 16-bit coordinate range, cutting it to that range,
// so that arithmetic done in wider integers never wraps into a span somewhere else.
void AddClippedSpan(WirePoint* starts, uint32_t* widths, int* n, int64_t x, int64_t y, int64_t width);
