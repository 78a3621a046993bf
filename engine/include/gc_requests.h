// The graphics-context requests and the drawable look-up they share with other requests.
#pragma once
#include "client.h"
#include "drawable.h"

// The drawable of a request: the client's cache, else by class (BadDrawable); an InputOnly window found by
// look-up is BadMatch unless allowed. Sets the client's error value on failure.
DrawableHeader* LookupRequestDrawable(ClientRecord* client, XID id, bool allowInputOnly, int* error);

int HandleCreateGC(ClientRecord* client);
int HandleChangeGC(ClientRecord* client);
int HandleCopyGC(ClientRecord* client);
int HandleSetDashes(ClientRecord* client);
int HandleSetClipRectangles(ClientRecord* client);
int HandleFreeGC(ClientRecord* client);
void InstallGCRequestHandlers(RequestHandler* table);
