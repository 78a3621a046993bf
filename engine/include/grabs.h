// Active and passive grabs.
#pragma once
#include "x_types.h"

// Ends every grab the client holds (disconnection).
void ReleaseClientGrabs(ClientRecord* client);
int RemovePassiveGrab(void* value, XID id);
