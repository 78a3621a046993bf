// CreatePixmap and FreePixmap.
#include "client.h"
#include "core_requests.h"
#include "drawable.h"
#include "gc_requests.h"
#include "resource.h"
#include "screen.h"

namespace {

// Stores the offending value in the client record and hands back the error code, so a handler can
// reject a request in one return statement.
int Fail(ClientRecord* client, int error, XID value) {
  client->errorValue = value;
  return error;
}

// Depth 1 passes on every screen, even if allowedDepths does not list it; other depths need an
// entry there.
bool ScreenHasDepth(const ScreenRecord* screen, int depth) {
  if (depth == 1) return true;
  for (int i = 0; i < screen->numDepths; ++i)
    if (screen->allowedDepths[i].depth == depth) return true;
  return false;
}

}  // namespace

// All checks come before CreatePixmap, so a rejected request leaves nothing to undo. The new id is
// tested first, then the drawable, the size and the depth.
int HandleCreatePixmap(ClientRecord* client) {
  if (client->requestLength != 4) return BadLength;
  XID id = RequestCard32(client, 4);
  if (!IsLegalNewId(id, client)) return Fail(client, BadIDChoice, id);
  int error;
  // Any drawable names the screen, an InputOnly window as well.
  DrawableHeader* drawable = LookupRequestDrawable(client, RequestCard32(client, 8), true, &error);
  if (!drawable) return error;
  uint16_t width = RequestCard16(client, 12), height = RequestCard16(client, 14);
  if (width == 0 || height == 0) return Fail(client, BadValue, 0);
  uint8_t depth = RequestByte(client, 1);
  ScreenRecord* screen = drawable->screen;
  if (!ScreenHasDepth(screen, depth)) return Fail(client, BadValue, depth);
  PixmapRecord* pixmap = screen->CreatePixmap(screen, width, height, depth);
  if (!pixmap) return BadAlloc;
  pixmap->drawable.serialNumber = NewDrawableSerial();
  pixmap->drawable.id = id;
  // A failed entry frees the pixmap through the type's delete function.
  if (!AddResource(id, kResourcePixmap, pixmap)) return BadAlloc;
  return client->status;
}

int HandleFreePixmap(ClientRecord* client) {
  if (client->requestLength != 2) return BadLength;
  XID id = RequestCard32(client, 4);
  // Checked before the release so that an id that is no pixmap gets BadPixmap, with the id as the
  // error value.
  if (!LookupResourceByType(id, kResourcePixmap)) return Fail(client, BadPixmap, id);
  ReleaseResourceByType(id, kResourcePixmap, 0);
  return client->status;
}
