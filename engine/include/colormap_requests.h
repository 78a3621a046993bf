// The colormap and colour requests.
#pragma once
#include "client.h"

// The handlers from here on share the RequestHandler signature, so a request table can hold them
// directly; changing one's parameters or result breaks that.
int HandleCreateColormap(ClientRecord* client);
int HandleFreeColormap(ClientRecord* client);
int HandleCopyColormapAndFree(ClientRecord* client);
int HandleInstallColormap(ClientRecord* client);
int HandleUninstallColormap(ClientRecord* client);
int HandleListInstalledColormaps(ClientRecord* client);
int HandleAllocColor(ClientRecord* client);
int HandleAllocNamedColor(ClientRecord* client);
int HandleAllocColorCells(ClientRecord* client);
int HandleAllocColorPlanes(ClientRecord* client);
int HandleFreeColors(ClientRecord* client);
int HandleStoreColors(ClientRecord* client);
int HandleStoreNamedColor(ClientRecord* client);
int HandleQueryColors(ClientRecord* client);
int HandleLookupColor(ClientRecord* client);
// The handlers above follow the protocol's order, major opcodes 78 to 92.
void InstallColormapRequestHandlers(RequestHandler* table);
