// How deep the server is in comms calls that can let Windows messages in; the window procedures defer
// state-changing messages while it is above 0.
#include "connection.h"

int CommsCallDepth = 0;
