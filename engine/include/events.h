// Event delivery and the per-generation event state.
#pragma once
#include <cstdint>

#include "x_types.h"

// One X event or error as it goes on the wire.
struct WireEvent {
  uint8_t bytes[32];
};

// Writes events to a client in its byte order; events for the server's own client go to the window manager.
void WriteClientEvents(ClientRecord* client, int count, WireEvent* events);
void InitEventState();
