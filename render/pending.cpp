// Rendering entries whose own code has not landed yet.
#include "wide_arcs.h"
