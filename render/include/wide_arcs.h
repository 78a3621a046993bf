// Wide and dashed arcs; with line width 0 the large non-circular arcs of the zero-width code.
#pragma once
#include "gc.h"

// The PolyArc operation for wide and dashed arcs.
void miDrawArcs(DrawableHeader* drawable, GCRecord* gc, int count, WireArc* arcs);
