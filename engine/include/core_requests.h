// The core request handlers that every request table starts with.
#pragma once
#include "client.h"

int HandleUnknownRequest(ClientRecord* client);
// The fixed core entries (opcodes 1 to 119 and 127) of both byte orders' tables.
void InstallCoreRequestHandlers(RequestHandler* table, RequestHandler* swappedTable);
// Atoms, properties, selections and the window requests (opcodes 1-24 and 114).
void InstallWindowModelRequests(RequestHandler* table);
