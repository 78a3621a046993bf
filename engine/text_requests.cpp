// PolyText8/16 with their font changes and ImageText8/16.
#include <cstdint>

#include "client.h"
#include "core_requests.h"
#include "gc.h"
#include "resource.h"

namespace {

// Draws the strings of the core text requests. The four handlers differ in the byte width of a
// character and hand it to one of two shared routines. PolyText walks a list of elements, strings
// mixed with font changes, and carries the x returned by one drawing call into the next. ImageText
// draws a single string, whose length has to agree with the request length. Both take their
// drawing routine from the GC's operation table.
enum : uint8_t { kFontChangeMarker = 255 };

int Fail(ClientRecord* client, int error, XID value) {
  client->errorValue = value;
  return error;
}

using PolyTextOperation = int (*)(DrawableHeader*, GCRecord*, int, int, int, const uint8_t*);

PolyTextOperation PolyTextSlot(const GCRecord* gc, int charBytes) {
  return charBytes == 1 ? gc->ops->PolyText8 : gc->ops->PolyText16;
}

// The font id of a font change is sent most significant byte first, whatever the client's byte order.
XID FontChangeId(const uint8_t* p) {
  return (static_cast<XID>(p[0]) << 24) | (static_cast<XID>(p[1]) << 16) | (static_cast<XID>(p[2]) << 8) | p[3];
}

int ChangeTextFont(ClientRecord* client, DrawableHeader* drawable, GCRecord* gc, XID fontId) {
  auto* font = static_cast<FontRecord*>(LookupResourceByType(fontId, kResourceFont));
  if (!font) return Fail(client, BadFont, fontId);
  GCValue value;
  value.pointer = font;
  // A refused font is reported with GCErrorValue, while an id that names no font is reported with
  // the id itself.
  if (int error = ApplyGCValues(gc, kGCFont, &value, 1)) return Fail(client, error, GCErrorValue);
  // Differing serial numbers mean the GC is not validated for this drawable, so that is done
  // before the next string is drawn.
  if (gc->serialNumber != drawable->serialNumber) ValidateGCForDrawable(drawable, gc);
  return Success;
}

int PolyText(ClientRecord* client, int charBytes) {
  if (client->requestLength < 4) return BadLength;
  DrawableHeader* drawable;
  GCRecord* gc;
  if (int error = LookupDrawableAndGC(client, RequestCard32(client, 4), RequestCard32(client, 8), &drawable, &gc))
    return error;
  int x = static_cast<int16_t>(RequestCard16(client, 12)), y = static_cast<int16_t>(RequestCard16(client, 14));
  const uint8_t* at = client->request + 16;
  // requestLength counts four-byte units; the product is taken in 64 bits so that it cannot wrap.
  const uint8_t* end = client->request + static_cast<uint64_t>(client->requestLength) * 4;
  PolyTextOperation draw = PolyTextSlot(gc, charBytes);
  // One or two bytes left at the end are taken as padding. Three zero bytes read as an empty
  // string with delta 0 and draw nothing.
  while (end - at > 2) {
    uint8_t length = at[0];
    if (length == kFontChangeMarker) {
      if (end - at < 5) return BadLength;
      // On an error the strings before this element are already drawn, and earlier font changes
      // stay in the GC.
      if (int error = ChangeTextFont(client, drawable, gc, FontChangeId(at + 1))) return error;
      // Validation may have given the GC other operations.
      draw = PolyTextSlot(gc, charBytes);
      at += 5;
      continue;
    }
    // Two header bytes and the characters: 10 characters of PolyText16 take 2 + 10 * 2 = 22 bytes.
    int64_t elementBytes = 2 + static_cast<int64_t>(length) * charBytes;
    if (end - at < elementBytes) return BadLength;
    // The delta is signed, and it moves x even when the string is empty.
    x += static_cast<int8_t>(at[1]);
    if (length) x = draw(drawable, gc, x, y, length, at + 2);
    at += elementBytes;
  }
  return client->status;
}

using ImageTextOperation = void (*)(DrawableHeader*, GCRecord*, int, int, int, const uint8_t*);

int ImageText(ClientRecord* client, int charBytes) {
  if (client->requestLength < 4) return BadLength;
  uint32_t n = RequestByte(client, 1);
  // 16 header bytes, plus 3 to round up to whole units: 5 characters of ImageText8 need (5 + 19) /
  // 4 = 6 units.
  if (client->requestLength != (n * static_cast<uint32_t>(charBytes) + 19) / 4) return BadLength;
  DrawableHeader* drawable;
  GCRecord* gc;
  if (int error = LookupDrawableAndGC(client, RequestCard32(client, 4), RequestCard32(client, 8), &drawable, &gc))
    return error;
  ImageTextOperation draw = charBytes == 1 ? gc->ops->ImageText8 : gc->ops->ImageText16;
  // An empty string draws nothing, but a bad drawable or GC has been reported by now.
  if (n) draw(drawable, gc, static_cast<int16_t>(RequestCard16(client, 12)),
              static_cast<int16_t>(RequestCard16(client, 14)), static_cast<int>(n), client->request + 16);
  return client->status;
}

}  // namespace

int HandlePolyText8(ClientRecord* client) { return PolyText(client, 1); }
int HandlePolyText16(ClientRecord* client) { return PolyText(client, 2); }
int HandleImageText8(ClientRecord* client) { return ImageText(client, 1); }
int HandleImageText16(ClientRecord* client) { return ImageText(client, 2); }
