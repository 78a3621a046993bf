// The graphics-context requests: CreateGC, ChangeGC, CopyGC, SetDashes, SetClipRectangles and FreeGC.
#include "gc_requests.h"

#include "client.h"
#include "drawable.h"
#include "gc.h"
#include "protocol_bytes.h"
#include "resource.h"
#include "window.h"

namespace {

// Decodes the six X graphics-context requests and passes them to the GC functions in gc.cpp. Each
// handler checks the request length, in 4-byte units, before it reads the fields, then finds the
// GC by id and makes one call that does the work. Errors are returned as codes, with the offending
// value or id put in client->errorValue where there is one; success returns client->status.
int Fail(ClientRecord* client, int error, XID value) {
  client->errorValue = value;
  return error;
}

// The GC requests read the client's GC cache but do not fill it.
GCRecord* LookupGC(ClientRecord* client, XID id) {
  // Id 0 is kept out of the cache test, so that it cannot match an empty cache entry.
  if (id != 0 && id == client->lastGCId && client->lastGC) return client->lastGC;
  return static_cast<GCRecord*>(LookupResourceByType(id, kResourceGC));
}

// Only for calls that report through GCErrorValue.
int AnswerGCError(ClientRecord* client, int error) {
  if (error != Success) client->errorValue = GCErrorValue;
  return error;
}

}  // namespace

// On null, *error holds the code and errorValue is already set, so callers return the error as it
// is.
DrawableHeader* LookupRequestDrawable(ClientRecord* client, XID id, bool allowInputOnly, int* error) {
  if (id != 0 && id == client->lastDrawableId && client->lastDrawable) {
    *error = Success;
    return reinterpret_cast<DrawableHeader*>(client->lastDrawable);
  }
  auto* drawable = static_cast<DrawableHeader*>(LookupResourceByClass(id, kResourceDrawable));
  if (!drawable) {
    *error = Fail(client, BadDrawable, id);
    return nullptr;
  }
  if (!allowInputOnly && (drawable->kind == kDrawableUndrawableWindow ||
                          (drawable->kind == kDrawableWindow && drawable->drawableClass == kInputOnly))) {
    *error = Fail(client, BadMatch, id);
    return nullptr;
  }
  *error = Success;
  return drawable;
}

int HandleCreateGC(ClientRecord* client) {
  if (client->requestLength < 4) return BadLength;
  uint32_t mask = RequestCard32(client, 12);
  // One word follows per mask bit: a mask with 3 bits needs a length of exactly 7.
  if (client->requestLength != 4u + static_cast<uint32_t>(CountMaskBits(mask))) return BadLength;
  XID id = RequestCard32(client, 4);
  if (!IsLegalNewId(id, client)) return Fail(client, BadIDChoice, id);
  int error;
  DrawableHeader* drawable = LookupRequestDrawable(client, RequestCard32(client, 8), false, &error);
  if (!drawable) return error;
  // Values are read as words; the request buffer keeps them 4-byte aligned.
  uint32_t values[23];
  // ApplyOneComponent knows 23 components. A mask with more bits has an unknown one and is refused
  // before values is read.
  for (int i = 0; i < CountMaskBits(mask) && i < 23; ++i) values[i] = RequestCard32(client, 16 + 4 * i);
  GCRecord* gc = NewGC(drawable, mask, values, &error);
  if (!gc) return AnswerGCError(client, error);
  if (!AddResource(id, kResourceGC, gc)) return BadAlloc;
  return client->status;
}

int HandleChangeGC(ClientRecord* client) {
  if (client->requestLength < 3) return BadLength;
  uint32_t mask = RequestCard32(client, 8);
  if (client->requestLength != 3u + static_cast<uint32_t>(CountMaskBits(mask))) return BadLength;
  XID id = RequestCard32(client, 4);
  GCRecord* gc = LookupGC(client, id);
  if (!gc) return Fail(client, BadGC, id);
  uint32_t values[23];
  for (int i = 0; i < CountMaskBits(mask) && i < 23; ++i) values[i] = RequestCard32(client, 12 + 4 * i);
  // Components before the failing one stay changed.
  if (int error = ChangeGCFromIds(gc, mask, values)) return AnswerGCError(client, error);
  return client->status;
}

int HandleCopyGC(ClientRecord* client) {
  if (client->requestLength != 4) return BadLength;
  XID sourceId = RequestCard32(client, 4), destinationId = RequestCard32(client, 8);
  GCRecord* source = LookupGC(client, sourceId);
  if (!source) return Fail(client, BadGC, sourceId);
  GCRecord* destination = LookupGC(client, destinationId);
  if (!destination) return Fail(client, BadGC, destinationId);
  // CopyTile shares the pixmap without checking it again, so both GCs must already agree on screen
  // and depth.
  if (source->screen != destination->screen || source->depth != destination->depth) return BadMatch;
  if (int error = CopyGCValues(source, destination, RequestCard32(client, 12))) return AnswerGCError(client, error);
  return client->status;
}

int HandleSetDashes(ClientRecord* client) {
  if (client->requestLength < 3) return BadLength;
  uint32_t n = RequestCard16(client, 10);
  // Twelve fixed bytes plus n padded to a multiple of 4: n = 5 gives 20 / 4 = 5 words.
  if (client->requestLength != (n + 15) / 4) return BadLength;
  // Answered here because SetGCDashes would report an empty list as BadAlloc.
  if (n == 0) return Fail(client, BadValue, 0);
  XID id = RequestCard32(client, 4);
  GCRecord* gc = LookupGC(client, id);
  if (!gc) return Fail(client, BadGC, id);
  int error = SetGCDashes(gc, RequestCard16(client, 8), n, client->request + 12);
  if (error) return AnswerGCError(client, error);
  return client->status;
}

int HandleSetClipRectangles(ClientRecord* client) {
  // Three fixed words plus two per rectangle always make an odd length.
  if (client->requestLength < 3 || (client->requestLength & 1) == 0) return BadLength;
  int ordering = RequestByte(client, 1);
  if (ordering > 3) return Fail(client, BadValue, static_cast<XID>(ordering));
  XID id = RequestCard32(client, 4);
  GCRecord* gc = LookupGC(client, id);
  if (!gc) return Fail(client, BadGC, id);
  // A length of 7 gives (28 - 12) / 8 = 2 rectangles.
  uint32_t count = (client->requestLength * 4 - 12) / 8;
  // The rectangles are copied out of the request: no alignment is assumed of the input buffer.
  auto* rectangles = reinterpret_cast<const WireRectangle*>(client->request + 12);
  // The origin is signed: 0xFFFF must become -1, not 65535.
  int x = static_cast<int16_t>(RequestCard16(client, 8)), y = static_cast<int16_t>(RequestCard16(client, 10));
  // SetGCClipRectangles does not set GCErrorValue, so the code is returned without AnswerGCError.
  if (int error = SetGCClipRectangles(gc, x, y, count, rectangles, ordering)) return error;
  return client->status;
}

int HandleFreeGC(ClientRecord* client) {
  if (client->requestLength != 2) return BadLength;
  XID id = RequestCard32(client, 4);
  if (!LookupGC(client, id)) return Fail(client, BadGC, id);
  // Freed through the resource table, so that the id goes together with the GC.
  ReleaseResourceByType(id, kResourceGC, 0);
  return client->status;
}

// The indexes are the major opcodes of the core X protocol.
void InstallGCRequestHandlers(RequestHandler* table) {
  table[55] = HandleCreateGC;
  table[56] = HandleChangeGC;
  table[57] = HandleCopyGC;
  table[58] = HandleSetDashes;
  table[59] = HandleSetClipRectangles;
  table[60] = HandleFreeGC;
}
