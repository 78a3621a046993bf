// Other clients' event selections on windows.
#pragma once
#include "x_types.h"

int RemoveOtherClientSelection(void* value, XID id);
