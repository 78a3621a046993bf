// The host build has no comms layer: the server there listens on nothing (tests install scripted tables).
#include "comms_binding.h"

const CommsEntryPoints* BindCommsLayer() { return &kAbsentCommsLayer; }
