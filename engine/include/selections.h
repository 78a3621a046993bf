// The selection table.
#pragma once
#include "x_types.h"

void ClearSelectionTable();
void ForgetClientSelections(ClientRecord* client);
