// Other clients' event selections on windows.
#pragma once
#include <cstdint>

#include "x_types.h"

// One client's selection on a window it does not own. The id is a server-internal id of that client,
// entered as an other-client resource so that the entry goes when the client goes.
struct OtherClientSelection {
  OtherClientSelection* next;
  XID resource;
  uint32_t mask;
};

// Delete function of the other-client resource type; the value is the window.
int RemoveOtherClientSelection(void* value, XID id);
// A destroyed window gives up its do-not-propagate table entry and every other client's selection.
void ForgetWindowEventSelections(WindowRecord* window);
