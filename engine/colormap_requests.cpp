// The colormap and colour requests: creation, freeing, copying, installing, and allocating, storing,
// querying and freeing colours.
#include "colormap_requests.h"

#include "client.h"
#include "client_io.h"
#include "color_database.h"
#include "colormap.h"
#include "gc.h"
#include "heap.h"
#include "protocol_bytes.h"
#include "resource.h"
#include "screen.h"
#include "swap.h"
#include "window.h"

namespace {

// Decodes the colormap requests of a client, calls the colormap functions and writes the replies.
// Each handler checks the request length before it reads a field, then checks ids and values, and
// only then changes a map. Errors come back as codes, often with the offending value stored in the
// client, and success returns client->status. A list follows its 32-byte reply header, which must
// announce the list's length in units of 4 bytes.
int Fail(ClientRecord* client, int error, XID value) {
  client->errorValue = value;
  return error;
}

ColormapRecord* LookupColormap(XID id) {
  return static_cast<ColormapRecord*>(LookupResourceByType(id, kResourceColormap));
}

// The colormap named at byte 4 of the request, or null with BadColor.
ColormapRecord* RequestColormap(ClientRecord* client, int* error) {
  XID id = RequestCard32(client, 4);
  ColormapRecord* colormap = LookupColormap(id);
  *error = colormap ? Success : Fail(client, BadColor, id);
  return colormap;
}

// A list that follows a reply, in the client's byte order.
void WriteReplyList(ClientRecord* client, uint32_t bytes, void* data) {
  // For an empty list the reply header alone is the complete answer.
  if (bytes == 0) return;
  if (client->swapped && client->listSwapProc)
    client->listSwapProc(client, static_cast<int>(bytes), data);
  else
    ClientIo->WriteToClient(client, static_cast<int>(bytes), data);
}

// Searches the given screen only, so a visual that belongs to another screen counts as unknown.
VisualRecord* ScreenVisual(ScreenRecord* screen, XID id) {
  for (int i = 0; i < screen->numVisuals; ++i)
    if (screen->visuals[i].vid == id) return &screen->visuals[i];
  return nullptr;
}

// Looks up a name that lies inside the request. It has no terminating null, so its length is
// passed along, and NamedLengthMatches must have confirmed first that the name fits the request.
bool NamedColor(ClientRecord* client, const ColormapRecord* colormap, int lengthOffset, int nameOffset,
                uint16_t* red, uint16_t* green, uint16_t* blue) {
  uint32_t n = RequestCard16(client, lengthOffset);
  return LookupColorName(colormap->screen, reinterpret_cast<const char*>(client->request + nameOffset), n, red, green,
                         blue);
}

// The request must be exactly its fixed part plus the name, padded to 4 bytes. A 5-byte name after
// 12 fixed bytes needs (5 + 12 + 3) / 4 = 5 words.
bool NamedLengthMatches(ClientRecord* client, int lengthOffset, uint32_t fixedBytes) {
  uint32_t n = RequestCard16(client, lengthOffset);
  return client->requestLength == (n + fixedBytes + 3) / 4;
}

void PutRgb(uint8_t* p, uint16_t red, uint16_t green, uint16_t blue) {
  StoreCard16(p, red);
  StoreCard16(p + 2, green);
  StoreCard16(p + 4, blue);
}

}  // namespace

// The window serves only to pick the screen, and the visual must then be one of that screen's.
int HandleCreateColormap(ClientRecord* client) {
  if (client->requestLength != 4) return BadLength;
  int alloc = RequestByte(client, 1);
  if (alloc > kAllocAll) return Fail(client, BadValue, static_cast<XID>(alloc));
  XID id = RequestCard32(client, 4);
  if (!IsLegalNewId(id, client)) return Fail(client, BadIDChoice, id);
  XID windowId = RequestCard32(client, 8);
  auto* window = static_cast<WindowRecord*>(LookupResourceByType(windowId, kResourceWindow));
  if (!window) return Fail(client, BadWindow, windowId);
  XID visualId = RequestCard32(client, 12);
  VisualRecord* visual = ScreenVisual(window->drawable.screen, visualId);
  if (!visual) return Fail(client, BadValue, visualId);
  ColormapRecord* colormap;
  // NewColormap registers the map under its id, so the returned pointer is not needed afterwards.
  if (int error = NewColormap(id, window->drawable.screen, visual, &colormap, alloc, client->index)) return error;
  return client->status;
}

int HandleFreeColormap(ClientRecord* client) {
  if (client->requestLength != 2) return BadLength;
  int error;
  ColormapRecord* colormap = RequestColormap(client, &error);
  if (!colormap) return error;
  // The default map is kept and the request still succeeds. The last argument is 0 so that the map
  // is destroyed along with its resource; NewColormap passes 1 where it frees the record itself.
  if (!(colormap->flags & kColormapIsDefault)) ReleaseResourceByType(colormap->id, kResourceColormap, 0);
  return client->status;
}

// The new id is checked before the source, so a request with both wrong reports BadIDChoice.
int HandleCopyColormapAndFree(ClientRecord* client) {
  if (client->requestLength != 3) return BadLength;
  XID id = RequestCard32(client, 4);
  if (!IsLegalNewId(id, client)) return Fail(client, BadIDChoice, id);
  XID sourceId = RequestCard32(client, 8);
  ColormapRecord* source = LookupColormap(sourceId);
  if (!source) return Fail(client, BadColor, sourceId);
  if (int error = CopyAndFreeColormap(id, source, client->index)) return error;
  return client->status;
}

int HandleInstallColormap(ClientRecord* client) {
  if (client->requestLength != 2) return BadLength;
  int error;
  ColormapRecord* colormap = RequestColormap(client, &error);
  if (!colormap) return error;
  // On a screen without the callback the request succeeds and has no effect.
  if (colormap->screen->InstallColormap) colormap->screen->InstallColormap(colormap);
  return client->status;
}

int HandleUninstallColormap(ClientRecord* client) {
  if (client->requestLength != 2) return BadLength;
  int error;
  ColormapRecord* colormap = RequestColormap(client, &error);
  if (!colormap) return error;
  // A request to uninstall the default map succeeds but leaves it installed.
  if (colormap->id != colormap->screen->defColormap && colormap->screen->UninstallColormap)
    colormap->screen->UninstallColormap(colormap);
  return client->status;
}

int HandleListInstalledColormaps(ClientRecord* client) {
  if (client->requestLength != 2) return BadLength;
  XID windowId = RequestCard32(client, 4);
  auto* window = static_cast<WindowRecord*>(LookupResourceByType(windowId, kResourceWindow));
  if (!window) return Fail(client, BadWindow, windowId);
  ScreenRecord* screen = window->drawable.screen;
  // At least one slot is allocated, even if the screen reports a maximum of zero.
  uint32_t room = screen->maxInstalledCmaps ? screen->maxInstalledCmaps : 1;
  auto* ids = static_cast<XID*>(Xalloc(room * sizeof(XID)));
  if (!ids) return BadAlloc;
  int n = screen->ListInstalledColormaps ? screen->ListInstalledColormaps(screen, ids) : 0;
  // The count comes from a screen callback and is forced into the range 0 to room before it sizes
  // the reply and the loop.
  if (n < 0) n = 0;
  if (static_cast<uint32_t>(n) > room) n = static_cast<int>(room);
  uint8_t reply[32];
  StartReply(reply, client, static_cast<uint32_t>(n));
  StoreCard16(reply + 8, static_cast<uint32_t>(n));
  WriteReplyToClient(client, sizeof reply, reply);
  // The ids are converted in place. Each one is passed by value, so its old bytes are read before
  // they are overwritten.
  for (int i = 0; i < n; ++i) StoreCard32(reinterpret_cast<uint8_t*>(&ids[i]), ids[i]);
  WriteReplyList(client, static_cast<uint32_t>(n) * 4, ids);
  Xdealloc(ids);
  return client->status;
}

int HandleAllocColor(ClientRecord* client) {
  if (client->requestLength != 4) return BadLength;
  int error;
  ColormapRecord* colormap = RequestColormap(client, &error);
  if (!colormap) return error;
  uint16_t red = RequestCard16(client, 8), green = RequestCard16(client, 10), blue = RequestCard16(client, 12);
  uint32_t pixel = 0;
  // The components go in by address, and the reply carries what they hold after the call rather
  // than what the client asked for.
  if (int e = AllocateColor(colormap, &red, &green, &blue, &pixel, client->index)) return e;
  uint8_t reply[32];
  StartReply(reply, client, 0);
  PutRgb(reply + 8, red, green, blue);
  StoreCard32(reply + 16, pixel);
  WriteReplyToClient(client, sizeof reply, reply);
  return client->status;
}

int HandleAllocNamedColor(ClientRecord* client) {
  // The name length sits at byte 8, so three words must be present before NamedLengthMatches can
  // read it. The order of the two tests matters.
  if (client->requestLength < 3 || !NamedLengthMatches(client, 8, 12)) return BadLength;
  int error;
  ColormapRecord* colormap = RequestColormap(client, &error);
  if (!colormap) return error;
  uint16_t red, green, blue;
  if (!NamedColor(client, colormap, 8, 12, &red, &green, &blue)) return BadName;
  // The database colour is saved because AllocateColor receives the variables by address and can
  // change them. The reply gives both, the saved colour at byte 12 and the allocated one at byte
  // 18.
  uint16_t exact[3] = {red, green, blue};
  uint32_t pixel = 0;
  if (int e = AllocateColor(colormap, &red, &green, &blue, &pixel, client->index)) return e;
  uint8_t reply[32];
  StartReply(reply, client, 0);
  StoreCard32(reply + 8, pixel);
  PutRgb(reply + 12, exact[0], exact[1], exact[2]);
  PutRgb(reply + 18, red, green, blue);
  WriteReplyToClient(client, sizeof reply, reply);
  return client->status;
}

int HandleAllocColorCells(ClientRecord* client) {
  if (client->requestLength != 3) return BadLength;
  int error;
  ColormapRecord* colormap = RequestColormap(client, &error);
  if (!colormap) return error;
  uint32_t colors = RequestCard16(client, 8), planes = RequestCard16(client, 10);
  if (colors == 0) return Fail(client, BadValue, 0);
  int contiguous = RequestByte(client, 1);
  if (contiguous > 1) return Fail(client, BadValue, static_cast<XID>(contiguous));
  // One buffer takes the pixels and, right behind them, the plane masks, so both go out as a
  // single list. With 4 colours and 2 planes it has 6 words and the masks start at index 4. Both
  // terms are 16-bit values, so the sum cannot overflow.
  uint32_t total = colors + planes;
  auto* words = static_cast<uint32_t*>(Xalloc(total * sizeof(uint32_t)));
  if (!words) return BadAlloc;
  int e = AllocateColorCells(client->index, colormap, colors, planes, contiguous, words, words + colors);
  // A reply is sent only on success, while the buffer is freed on both paths.
  if (e == Success) {
    uint8_t reply[32];
    StartReply(reply, client, total);
    StoreCard16(reply + 8, colors);
    StoreCard16(reply + 10, planes);
    WriteReplyToClient(client, sizeof reply, reply);
    for (uint32_t i = 0; i < total; ++i) StoreCard32(reinterpret_cast<uint8_t*>(&words[i]), words[i]);
    WriteReplyList(client, total * 4, words);
  }
  Xdealloc(words);
  return e ? e : client->status;
}

int HandleAllocColorPlanes(ClientRecord* client) {
  if (client->requestLength != 4) return BadLength;
  int error;
  ColormapRecord* colormap = RequestColormap(client, &error);
  if (!colormap) return error;
  uint32_t colors = RequestCard16(client, 8);
  if (colors == 0) return Fail(client, BadValue, 0);
  int contiguous = RequestByte(client, 1);
  if (contiguous > 1) return Fail(client, BadValue, static_cast<XID>(contiguous));
  auto* pixels = static_cast<uint32_t*>(Xalloc(colors * sizeof(uint32_t)));
  if (!pixels) return BadAlloc;
  uint32_t masks[3] = {0, 0, 0};
  // The plane counts for red, green and blue come from bytes 10, 12 and 14. Each yields a single
  // mask that fits into the reply header, so only the pixels follow as a list.
  int e = AllocateColorPlanes(client->index, colormap, colors, RequestCard16(client, 10), RequestCard16(client, 12),
                              RequestCard16(client, 14), contiguous, pixels, &masks[0], &masks[1], &masks[2]);
  if (e == Success) {
    uint8_t reply[32];
    StartReply(reply, client, colors);
    StoreCard16(reply + 8, colors);
    StoreCard32(reply + 12, masks[0]);
    StoreCard32(reply + 16, masks[1]);
    StoreCard32(reply + 20, masks[2]);
    WriteReplyToClient(client, sizeof reply, reply);
    for (uint32_t i = 0; i < colors; ++i) StoreCard32(reinterpret_cast<uint8_t*>(&pixels[i]), pixels[i]);
    WriteReplyList(client, colors * 4, pixels);
  }
  Xdealloc(pixels);
  return e ? e : client->status;
}

int HandleFreeColors(ClientRecord* client) {
  if (client->requestLength < 3) return BadLength;
  int error;
  ColormapRecord* colormap = RequestColormap(client, &error);
  if (!colormap) return error;
  // A map made with AllocAll is held as a whole, so single cells cannot be given back.
  if (colormap->flags & kColormapAllAllocated) return Fail(client, BadAccess, colormap->id);
  // Three words are fixed, the last being the plane mask at byte 8. A request of 5 words therefore
  // carries 2 pixels, at bytes 12 and 16.
  int count = static_cast<int>(client->requestLength - 3);
  auto* pixels = static_cast<uint32_t*>(Xalloc(static_cast<uint32_t>(count ? count : 1) * sizeof(uint32_t)));
  if (!pixels) return BadAlloc;
  for (int i = 0; i < count; ++i) pixels[i] = RequestCard32(client, 12 + 4 * i);
  int e = FreeColorCells(colormap, client->index, count, pixels, RequestCard32(client, 8));
  Xdealloc(pixels);
  if (e) return Fail(client, e, GCErrorValue);
  return client->status;
}

int HandleStoreColors(ClientRecord* client) {
  // Items of 12 bytes follow the 8 fixed bytes, so 8 words hold (32 - 8) / 12 = 2 items. The
  // minimum is tested first because the subtraction makes no sense for a shorter request.
  if (client->requestLength < 2 || (client->requestLength * 4 - 8) % 12 != 0) return BadLength;
  int error;
  ColormapRecord* colormap = RequestColormap(client, &error);
  if (!colormap) return error;
  int count = static_cast<int>((client->requestLength * 4 - 8) / 12);
  auto* items = static_cast<ColorItem*>(Xalloc(static_cast<uint32_t>(count ? count : 1) * sizeof(ColorItem)));
  if (!items) return BadAlloc;
  for (int i = 0; i < count; ++i) {
    int at = 8 + 12 * i;
    // The twelfth byte of an item is padding and is set to 0 instead of being read.
    items[i] = {RequestCard32(client, at), RequestCard16(client, at + 4), RequestCard16(client, at + 6),
                RequestCard16(client, at + 8), RequestByte(client, at + 10), 0};
  }
  // Good items are stored even when another one fails, so a request that ends in an error may
  // still have changed cells.
  int e = StoreColorValues(colormap, count, items);
  Xdealloc(items);
  if (e) return Fail(client, e, GCErrorValue);
  return client->status;
}

int HandleStoreNamedColor(ClientRecord* client) {
  // Here the name length sits at byte 12 and the name at byte 16, so four words are the minimum.
  if (client->requestLength < 4 || !NamedLengthMatches(client, 12, 16)) return BadLength;
  int error;
  ColormapRecord* colormap = RequestColormap(client, &error);
  if (!colormap) return error;
  // Byte 1 holds the channel flags. A channel that is not flagged keeps its value in the cell,
  // whatever the named colour says.
  ColorItem item = {RequestCard32(client, 8), 0, 0, 0, RequestByte(client, 1), 0};
  if (!NamedColor(client, colormap, 12, 16, &item.red, &item.green, &item.blue)) return BadName;
  if (int e = StoreColorValues(colormap, 1, &item)) return Fail(client, e, GCErrorValue);
  return client->status;
}

int HandleQueryColors(ClientRecord* client) {
  if (client->requestLength < 2) return BadLength;
  int error;
  ColormapRecord* colormap = RequestColormap(client, &error);
  if (!colormap) return error;
  uint32_t count = client->requestLength - 2;
  auto* pixels = static_cast<uint32_t*>(Xalloc((count ? count : 1) * sizeof(uint32_t)));
  auto* colors = static_cast<RgbColor*>(Xalloc((count ? count : 1) * sizeof(RgbColor)));
  auto* out = static_cast<uint8_t*>(Xalloc((count ? count : 1) * 8));
  // The three buffers are requested first and checked together, so one exit covers a failure of
  // any of them.
  if (!pixels || !colors || !out) {
    Xdealloc(pixels);
    Xdealloc(colors);
    Xdealloc(out);
    return BadAlloc;
  }
  for (uint32_t i = 0; i < count; ++i) {
    pixels[i] = RequestCard32(client, 8 + 4 * static_cast<int>(i));
    colors[i] = {0, 0, 0};
  }
  int e = QueryColorValues(colormap, static_cast<int>(count), pixels, colors);
  // One bad pixel suppresses the whole reply. The client then gets only the error, although the
  // other colours were looked up.
  if (e == Success) {
    uint8_t reply[32];
    // Each colour takes 8 bytes, three 16-bit values and two zero bytes, which makes two length
    // units. Three pixels announce 6 units and send 24 bytes.
    StartReply(reply, client, count * 2);
    StoreCard16(reply + 8, count);
    WriteReplyToClient(client, sizeof reply, reply);
    for (uint32_t i = 0; i < count; ++i) {
      PutRgb(out + 8 * i, colors[i].red, colors[i].green, colors[i].blue);
      StoreCard16(out + 8 * i + 6, 0);
    }
    WriteReplyList(client, count * 8, out);
  }
  Xdealloc(pixels);
  Xdealloc(colors);
  Xdealloc(out);
  if (e) return Fail(client, e, GCErrorValue);
  return client->status;
}

// Resolves a name to colours without allocating a cell; the map only supplies the screen and the
// visual.
int HandleLookupColor(ClientRecord* client) {
  if (client->requestLength < 3 || !NamedLengthMatches(client, 8, 12)) return BadLength;
  int error;
  ColormapRecord* colormap = RequestColormap(client, &error);
  if (!colormap) return error;
  uint16_t red, green, blue;
  if (!NamedColor(client, colormap, 8, 12, &red, &green, &blue)) return BadName;
  uint8_t reply[32];
  StartReply(reply, client, 0);
  PutRgb(reply + 8, red, green, blue);
  // The exact colour is already in the reply at this point, because the callback changes the
  // variables in place. Without a callback both triples are equal.
  if (colormap->screen->QuantizeColor) colormap->screen->QuantizeColor(&red, &green, &blue, colormap->visual);
  PutRgb(reply + 14, red, green, blue);
  WriteReplyToClient(client, sizeof reply, reply);
  return client->status;
}

// The indices are the major opcodes of the X11 core protocol, from 78 for CreateColormap to 92 for
// LookupColor. The table must have at least 93 entries, and the other slots are left alone.
void InstallColormapRequestHandlers(RequestHandler* table) {
  table[78] = HandleCreateColormap;
  table[79] = HandleFreeColormap;
  table[80] = HandleCopyColormapAndFree;
  table[81] = HandleInstallColormap;
  table[82] = HandleUninstallColormap;
  table[83] = HandleListInstalledColormaps;
  table[84] = HandleAllocColor;
  table[85] = HandleAllocNamedColor;
  table[86] = HandleAllocColorCells;
  table[87] = HandleAllocColorPlanes;
  table[88] = HandleFreeColors;
  table[89] = HandleStoreColors;
  table[90] = HandleStoreNamedColor;
  table[91] = HandleQueryColors;
  table[92] = HandleLookupColor;
}
