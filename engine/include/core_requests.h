// The core request handlers that every request table starts with.
#pragma once
#include "client.h"
#include "drawable.h"
#include "gc.h"

int HandleUnknownRequest(ClientRecord* client);
// The fixed core entries (opcodes 1 to 119 and 127) of both byte orders' tables.
void InstallCoreRequestHandlers(RequestHandler* table, RequestHandler* swappedTable);
// Byte-swapped twins that the core table installs until the swapped table takes them over.
int HandleSwappedQueryExtension(ClientRecord* client);
int HandleSwappedKillClient(ClientRecord* client);
// Atoms, properties, selections and the window requests (opcodes 1-24 and 114).
void InstallWindowModelRequests(RequestHandler* table);

// The drawable and GC of a drawing request: both from the client's caches when both ids match, else looked
// up (BadDrawable, BadGC; BadMatch when depth or screen differ) and cached; the GC is revalidated when its
// serial differs from the drawable's. Sets the client's error value on failure.
int LookupDrawableAndGC(ClientRecord* client, XID drawableId, XID gcId, DrawableHeader** drawable, GCRecord** gc);

// Server grab, window coordinates, pixmaps.
int HandleGrabServer(ClientRecord* client);
int HandleUngrabServer(ClientRecord* client);
int HandleTranslateCoordinates(ClientRecord* client);
int HandleCreatePixmap(ClientRecord* client);
int HandleFreePixmap(ClientRecord* client);

// Drawing.
int HandleClearArea(ClientRecord* client);
int HandleCopyArea(ClientRecord* client);
int HandleCopyPlane(ClientRecord* client);
int HandlePolyPoint(ClientRecord* client);
int HandlePolyLine(ClientRecord* client);
int HandlePolySegment(ClientRecord* client);
int HandlePolyRectangle(ClientRecord* client);
int HandlePolyArc(ClientRecord* client);
int HandleFillPoly(ClientRecord* client);
int HandlePolyFillRectangle(ClientRecord* client);
int HandlePolyFillArc(ClientRecord* client);

// Images and text.
int HandlePutImage(ClientRecord* client);
int HandleGetImage(ClientRecord* client);
int HandlePolyText8(ClientRecord* client);
int HandlePolyText16(ClientRecord* client);
int HandleImageText8(ClientRecord* client);
int HandleImageText16(ClientRecord* client);

// Screen saver, host access, no-operation.
int HandleSetScreenSaver(ClientRecord* client);
int HandleGetScreenSaver(ClientRecord* client);
int HandleForceScreenSaver(ClientRecord* client);
int HandleChangeHosts(ClientRecord* client);
int HandleListHosts(ClientRecord* client);
int HandleSetAccessControl(ClientRecord* client);
int HandleNoOperation(ClientRecord* client);
