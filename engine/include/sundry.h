// MIT-SUNDRY-NONSTANDARD and the server-wide bug-compatibility flag.
#pragma once
#include <cstdint>

#include "x_types.h"

// 0 off, 1 on; outlives server resets.
extern int BugCompatibilityMode;

void InitSundryExtension();
int HandleSundryRequest(ClientRecord* client);
int HandleSwappedSundryRequest(ClientRecord* client);
int HandleSetBugMode(ClientRecord* client);
int HandleGetBugMode(ClientRecord* client);
