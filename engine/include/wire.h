// Geometry records in the layout the X protocol carries them; request data is handed to the drawing
// operations as arrays of these.
#pragma once
#include <cstdint>

struct WirePoint {
  int16_t x, y;
};

struct WireSegment {
  int16_t x1, y1, x2, y2;
};

struct WireRectangle {
  int16_t x, y;
  uint16_t width, height;
};

// Angles in 64ths of a degree, as in the protocol.
struct WireArc {
  int16_t x, y;
  uint16_t width, height;
  int16_t angle1, angle2;
};

// Spans handed to FillSpans and PutSpans: count starts and count widths.
struct SpanList {
  int count;
  WirePoint* starts;
  uint32_t* widths;
  int sorted;
};

static_assert(sizeof(WirePoint) == 4, "wire layout");
static_assert(sizeof(WireSegment) == 8, "wire layout");
static_assert(sizeof(WireRectangle) == 8, "wire layout");
static_assert(sizeof(WireArc) == 12, "wire layout");
