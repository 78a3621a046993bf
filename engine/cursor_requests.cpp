// The cursor requests (CreateCursor, CreateGlyphCursor, FreeCursor, RecolorCursor) and QueryBestSize.
#include <cstring>

#include "client.h"
#include "cursor.h"
#include "drawable.h"
#include "gc_requests.h"
#include "heap.h"
#include "protocol_bytes.h"
#include "resource.h"
#include "screen.h"
#include "swap.h"

namespace {

// Decodes the cursor requests, checks them in full before creating or changing anything, and hands
// the work to the cursor records and the screen hooks. Each handler tests the request length
// first, then looks up its ids, and returns either an error code or the client's status. Where an
// error concerns a particular id or value, that value is stored in the client's errorValue before
// the code is returned. New cursors are registered as resources under the id the client chose.
int Fail(ClientRecord* client, int error, XID value) {
  client->errorValue = value;
  return error;
}

// Reads red, green and blue from consecutive 16-bit fields: offset 16 means bytes 16, 18 and 20.
void RequestRgb(ClientRecord* client, int offset, uint16_t rgb[3]) {
  for (int i = 0; i < 3; ++i) rgb[i] = RequestCard16(client, offset + 2 * i);
}

// The bits of a depth-1 pixmap as a cursor image (rows padded to 16 bits).
uint8_t* PixmapBits(PixmapRecord* pixmap, uint32_t bytes) {
  // Asks for at least one byte, so that null means only a lack of memory. The buffer starts as
  // zeros, which is also the result when the screen has no GetImage.
  auto* bits = static_cast<uint8_t*>(Xalloc(bytes ? bytes : 1));
  if (!bits) return nullptr;
  std::memset(bits, 0, bytes);
  ScreenRecord* screen = pixmap->drawable.screen;
  if (screen->GetImage)
    screen->GetImage(&pixmap->drawable, 0, 0, pixmap->drawable.width, pixmap->drawable.height, 1, 1, bits);
  return bits;
}

}  // namespace

// Copies the pixmaps' bits into images of the cursor's own, so later drawing into the pixmaps does
// not change it. The tests for depth, equal size and hot spot come before the first allocation, so
// their errors need no cleanup.
int HandleCreateCursor(ClientRecord* client) {
  if (client->requestLength != 8) return BadLength;
  XID id = RequestCard32(client, 4);
  if (!IsLegalNewId(id, client)) return Fail(client, BadIDChoice, id);
  XID sourceId = RequestCard32(client, 8), maskId = RequestCard32(client, 12);
  auto* source = static_cast<PixmapRecord*>(LookupResourceByType(sourceId, kResourcePixmap));
  if (!source) return Fail(client, BadPixmap, sourceId);
  PixmapRecord* mask = nullptr;
  if (maskId != 0) {
    mask = static_cast<PixmapRecord*>(LookupResourceByType(maskId, kResourcePixmap));
    if (!mask) return Fail(client, BadPixmap, maskId);
  }
  const DrawableHeader& s = source->drawable;
  if (s.depth != 1) return BadMatch;
  if (mask && (mask->drawable.depth != 1 || mask->drawable.width != s.width || mask->drawable.height != s.height))
    return BadMatch;
  uint32_t x = RequestCard16(client, 28), y = RequestCard16(client, 30);
  // The hot spot must lie inside the source: for a 16-pixel width, x may be 0 to 15. The fields
  // are unsigned, so no lower bound is needed.
  if (x >= s.width || y >= s.height) return BadMatch;
  uint32_t bytes = CursorImageBytes(s.width, s.height);
  uint8_t* sourceBits = PixmapBits(source, bytes);
  uint8_t* maskBits = nullptr;
  if (sourceBits && mask) {
    maskBits = PixmapBits(mask, bytes);
  } else if (sourceBits) {
    maskBits = static_cast<uint8_t*>(Xalloc(bytes ? bytes : 1));
    // A mask of None shows all of the source's pixels, as for glyph cursors without a mask font.
    if (maskBits) std::memset(maskBits, 0xFF, bytes);
  }
  if (!sourceBits || !maskBits) {
    Xdealloc(sourceBits);
    Xdealloc(maskBits);
    return BadAlloc;
  }
  uint16_t fore[3], back[3];
  RequestRgb(client, 16, fore);
  RequestRgb(client, 22, back);
  CursorMetrics metrics = {s.width, s.height, static_cast<uint16_t>(x), static_cast<uint16_t>(y)};
  CursorRecord* cursor =
      CreateCursorRecord(sourceBits, maskBits, metrics, fore[0], fore[1], fore[2], back[0], back[1], back[2]);
  // No images are freed here, because CreateCursorRecord owns them from the call on, even when it
  // fails.
  if (!cursor || !AddResource(id, kResourceCursor, cursor)) return BadAlloc;
  return client->status;
}

// Only the id and the length are checked here; CreateGlyphCursorRecord checks fonts and characters
// and sets errorValue itself, so its error code is passed on unchanged.
int HandleCreateGlyphCursor(ClientRecord* client) {
  if (client->requestLength != 8) return BadLength;
  XID id = RequestCard32(client, 4);
  if (!IsLegalNewId(id, client)) return Fail(client, BadIDChoice, id);
  uint16_t fore[3], back[3];
  RequestRgb(client, 20, fore);
  RequestRgb(client, 26, back);
  CursorRecord* cursor;
  int error = CreateGlyphCursorRecord(RequestCard32(client, 8), RequestCard16(client, 16), RequestCard32(client, 12),
                                      RequestCard16(client, 18), fore, back, &cursor, client);
  if (error) return error;
  if (!AddResource(id, kResourceCursor, cursor)) return BadAlloc;
  return client->status;
}

int HandleFreeCursor(ClientRecord* client) {
  if (client->requestLength != 2) return BadLength;
  XID id = RequestCard32(client, 4);
  // Looked up by type first, so an id that names some other kind of resource gives BadCursor and
  // is left alone.
  if (!LookupResourceByType(id, kResourceCursor)) return Fail(client, BadCursor, id);
  ReleaseResourceByType(id, kResourceCursor, 0);
  return client->status;
}

// Colours belong to the cursor record and not to its shape, so recolouring one glyph cursor leaves
// others with the same shape as they are.
int HandleRecolorCursor(ClientRecord* client) {
  if (client->requestLength != 5) return BadLength;
  XID id = RequestCard32(client, 4);
  auto* cursor = static_cast<CursorRecord*>(LookupResourceByType(id, kResourceCursor));
  if (!cursor) return Fail(client, BadCursor, id);
  uint16_t fore[3], back[3];
  RequestRgb(client, 8, fore);
  RequestRgb(client, 14, back);
  cursor->foreRed = fore[0];
  cursor->foreGreen = fore[1];
  cursor->foreBlue = fore[2];
  cursor->backRed = back[0];
  cursor->backGreen = back[1];
  cursor->backBlue = back[2];
  // Whether the sprite shows this cursor is the sprite's to say; until it does, the screen redraws on its
  // next cursor change.
  constexpr int kDisplayed = 0;
  for (int i = 0; i < OutputInfo.numScreens; ++i) {
    ScreenRecord* screen = OutputInfo.screens[i];
    // The hook comes after the record is updated, because it receives the cursor and takes the new
    // colours from there.
    if (screen->RecolorCursor) screen->RecolorCursor(screen, cursor, kDisplayed);
  }
  return client->status;
}

// Class 0 asks about a cursor, 1 about a tile and 2 about a stipple; larger values are refused.
int HandleQueryBestSize(ClientRecord* client) {
  if (client->requestLength != 3) return BadLength;
  int cls = RequestByte(client, 1);
  if (cls > 2) return Fail(client, BadValue, static_cast<XID>(cls));
  int error;
  // A cursor may be asked for an InputOnly window; tiles and stipples may not.
  DrawableHeader* drawable = LookupRequestDrawable(client, RequestCard32(client, 4), cls == 0, &error);
  if (!drawable) return error;
  uint16_t width = RequestCard16(client, 8), height = RequestCard16(client, 10);
  ScreenRecord* screen = drawable->screen;
  // The hook changes width and height in place; a screen without it echoes the size the client
  // asked for.
  if (screen->QueryBestSize) screen->QueryBestSize(cls, &width, &height, screen);
  uint8_t reply[32];
  StartReply(reply, client, 0);
  StoreCard16(reply + 8, width);
  StoreCard16(reply + 10, height);
  WriteReplyToClient(client, sizeof reply, reply);
  return client->status;
}

// Fills 93 to 97, the core protocol's opcodes for these requests, which the core handler table
// leaves free. Only the table passed in is changed.
void InstallCursorRequestHandlers(RequestHandler* table) {
  table[93] = HandleCreateCursor;
  table[94] = HandleCreateGlyphCursor;
  table[95] = HandleFreeCursor;
  table[96] = HandleRecolorCursor;
  table[97] = HandleQueryBestSize;
}
