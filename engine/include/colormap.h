// Colormaps and the cells clients allocated in them.
#pragma once
#include "x_types.h"

int DestroyColormap(void* value, XID id);
int ReleaseClientColorCells(void* value, XID id);
