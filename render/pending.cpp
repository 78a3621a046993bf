// Rendering entries whose own code has not landed yet.
#include "wide_arcs.h"

// Until the wide-arc code lands the large arcs handed over draw nothing.
void miDrawArcs(DrawableHeader*, GCRecord*, int, WireArc*) {}
