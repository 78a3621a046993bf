// PutImage and GetImage: image lengths by format, and images sent back in strips of bounded size.
#include <cstdint>

#include "client.h"
#include "client_io.h"
#include "connection.h"
#include "core_requests.h"
#include "gc_requests.h"
#include "heap.h"
#include "os_platform.h"
#include "protocol_bytes.h"
#include "screen.h"
#include "swap.h"
#include "window.h"

namespace {

enum : int { kXYBitmap = 0, kXYPixmap = 1, kZPixmap = 2 };

// One strip of a GetImage reply stays below this, so that the strip buffer is one modest block.
constexpr uint32_t kStripLimit = 32756;

int Fail(ClientRecord* client, int error, XID value) {
  client->errorValue = value;
  return error;
}

// Bytes of one bitmap row of that many bits, padded to the setup's bitmap scanline pad.
uint64_t BitmapRowBytes(uint64_t bits) {
  uint64_t pad = OutputInfo.bitmapScanlinePad > 0 ? static_cast<uint64_t>(OutputInfo.bitmapScanlinePad) : 16;
  return (bits + pad - 1) / pad * (pad / 8);
}

uint32_t PlanesOfDepth(int depth) { return depth >= 32 ? 0xFFFFFFFFu : (1u << depth) - 1; }

// Row bytes of the image a PutImage carries, or an error for a format, depth or left pad it does not allow.
int PutImageRowBytes(ClientRecord* client, const DrawableHeader* drawable, int format, int depth, int leftPad,
                     int width, uint64_t* rowBytes) {
  switch (format) {
    case kXYBitmap:
    case kXYPixmap:
      if (format == kXYBitmap ? depth != 1 : depth != drawable->depth) return BadMatch;
      if (leftPad >= OutputInfo.bitmapScanlinePad) return BadMatch;
      *rowBytes = BitmapRowBytes(static_cast<uint64_t>(leftPad) + static_cast<uint64_t>(width)) *
                  (format == kXYBitmap ? 1u : static_cast<uint64_t>(depth));
      return Success;
    case kZPixmap:
      if (depth != drawable->depth || leftPad != 0) return BadMatch;
      *rowBytes = PaddedScanlineBytes(width, depth);
      return Success;
    default:
      return Fail(client, BadValue, static_cast<XID>(format));
  }
}

}  // namespace

int HandlePutImage(ClientRecord* client) {
  if (client->requestLength < 6) return BadLength;
  DrawableHeader* drawable;
  GCRecord* gc;
  if (int error = LookupDrawableAndGC(client, RequestCard32(client, 4), RequestCard32(client, 8), &drawable, &gc))
    return error;
  int format = RequestByte(client, 1), leftPad = RequestByte(client, 20), depth = RequestByte(client, 21);
  uint16_t width = RequestCard16(client, 12), height = RequestCard16(client, 14);
  uint64_t rowBytes = 0;
  if (int error = PutImageRowBytes(client, drawable, format, depth, leftPad, width, &rowBytes)) return error;
  // 64 bits: a 32-bit product of a large row and height could wrap and let a short request through.
  uint64_t units = 6 + (rowBytes * height + 3) / 4;
  if (client->requestLength != units) return BadLength;
  if (width != 0 && height != 0)
    gc->ops->PutImage(drawable, gc, depth, static_cast<int16_t>(RequestCard16(client, 16)),
                      static_cast<int16_t>(RequestCard16(client, 18)), width, height, leftPad, format,
                      client->request + 24);
  return client->status;
}

namespace {

struct ImageRequest {
  DrawableHeader* drawable;
  int format;
  int x, y, width, height;
  uint32_t planeMask;
};

bool InsideBounds(int x, int y, int width, int height, int left, int top, int right, int bottom) {
  return x >= left && y >= top && x + width <= right && y + height <= bottom;
}

// A pixmap's rectangle lies inside it; a window's inside the screen and inside the window with its border.
bool ImageAreaIsReadable(const ImageRequest& r) {
  const DrawableHeader* d = r.drawable;
  if (d->kind == kDrawablePixmap) return InsideBounds(r.x, r.y, r.width, r.height, 0, 0, d->width, d->height);
  auto* window = reinterpret_cast<const WindowRecord*>(d);
  if (!WindowIsRealized(window)) return false;
  int border = window->borderWidth;
  return InsideBounds(d->x + r.x, d->y + r.y, r.width, r.height, 0, 0, d->screen->width, d->screen->height) &&
         InsideBounds(r.x, r.y, r.width, r.height, -border, -border, d->width + border, d->height + border);
}

// Lines per strip: as many as fit the limit, at least one; a strip shorter than the image holds a multiple
// of 4 bytes so that no padding falls between strips.
uint32_t LinesPerStrip(uint64_t rowBytes, uint32_t limit, uint32_t height) {
  uint64_t lines = rowBytes ? limit / rowBytes : height;
  if (lines < 1) lines = 1;
  if (lines > height) lines = height;
  if (lines < height) {
    while (lines > 1 && (lines * rowBytes) % 4 != 0) --lines;
    while (lines < height && (lines * rowBytes) % 4 != 0) ++lines;
  }
  return static_cast<uint32_t>(lines);
}

void WritePadding(ClientRecord* client, uint64_t written) {
  static const uint8_t kZeros[3] = {0, 0, 0};
  uint32_t pad = static_cast<uint32_t>((4 - (written & 3)) & 3);
  if (pad) ClientIo->WriteToClient(client, static_cast<int>(pad), kZeros);
}

// Reads the area in strips of `lines` rows of one plane (XYPixmap) or of whole pixels (ZPixmap) and sends
// them; answers the bytes written.
uint64_t SendStrips(ClientRecord* client, const ImageRequest& r, uint64_t rowBytes, uint32_t lines, uint32_t plane,
                    uint8_t* buffer) {
  ScreenRecord* screen = r.drawable->screen;
  uint64_t written = 0;
  for (uint32_t line = 0; line < static_cast<uint32_t>(r.height); line += lines) {
    uint32_t n = static_cast<uint32_t>(r.height) - line < lines ? static_cast<uint32_t>(r.height) - line : lines;
    screen->GetImage(r.drawable, r.x, r.y + static_cast<int>(line), r.width, static_cast<int>(n), r.format, plane,
                     buffer);
    uint64_t bytes = rowBytes * n;
    ClientIo->WriteToClient(client, static_cast<int>(bytes), buffer);
    written += bytes;
    KeepAnsweringWindows();
  }
  return written;
}

}  // namespace

int HandleGetImage(ClientRecord* client) {
  if (client->requestLength != 5) return BadLength;
  ImageRequest r;
  r.format = RequestByte(client, 1);
  if (r.format != kXYPixmap && r.format != kZPixmap) return Fail(client, BadValue, static_cast<XID>(r.format));
  int error;
  r.drawable = LookupRequestDrawable(client, RequestCard32(client, 4), false, &error);
  if (!r.drawable) return error;
  r.x = static_cast<int16_t>(RequestCard16(client, 8));
  r.y = static_cast<int16_t>(RequestCard16(client, 10));
  r.width = RequestCard16(client, 12);
  r.height = RequestCard16(client, 14);
  r.planeMask = RequestCard32(client, 16);
  if (!ImageAreaIsReadable(r)) return BadMatch;

  int depth = r.drawable->depth;
  uint32_t planes = r.planeMask & PlanesOfDepth(depth);
  uint64_t rowBytes, bytes;
  uint32_t limit;
  if (r.format == kZPixmap) {
    rowBytes = PaddedScanlineBytes(r.width, depth);
    bytes = rowBytes * static_cast<uint64_t>(r.height);
    limit = kStripLimit;
  } else {
    rowBytes = BitmapRowBytes(static_cast<uint64_t>(r.width));
    bytes = rowBytes * static_cast<uint64_t>(r.height) * static_cast<uint64_t>(CountMaskBits(planes));
    limit = kStripLimit / static_cast<uint32_t>(depth);
  }
  uint32_t lines = r.height ? LinesPerStrip(rowBytes, limit, static_cast<uint32_t>(r.height)) : 0;
  // The buffer holds a whole strip, however wide a row is.
  uint64_t stripBytes = rowBytes * lines;
  if (stripBytes > 0x7FFFFFFFu || bytes > 0x3FFFFFFFCull) return BadAlloc;
  uint8_t* buffer = nullptr;
  if (stripBytes) {
    buffer = static_cast<uint8_t*>(XallocBig(static_cast<uint32_t>(stripBytes)));
    if (!buffer) return BadAlloc;
  }

  uint8_t reply[32];
  StartReply(reply, client, static_cast<uint32_t>((bytes + 3) / 4));
  reply[1] = static_cast<uint8_t>(depth);
  if (r.drawable->kind != kDrawablePixmap)
    StoreCard32(reply + 8, WindowVisual(reinterpret_cast<WindowRecord*>(r.drawable)));
  WriteReplyToClient(client, sizeof reply, reply);

  if (buffer && r.format == kZPixmap) {
    SendStrips(client, r, rowBytes, lines, r.planeMask, buffer);
  } else if (buffer) {
    // Planes one after the other, highest first: padding only once, after the last.
    bool padding = PadOutput;
    PadOutput = false;
    uint64_t written = 0;
    for (int plane = depth - 1; plane >= 0; --plane)
      if (planes & (1u << plane)) written += SendStrips(client, r, rowBytes, lines, 1u << plane, buffer);
    WritePadding(client, written);
    PadOutput = padding;
  }
  Xdealloc(buffer);
  return client->status;
}
