// Client images into and out of pixmap bitmaps: PutImage, GetImage and the conversions between the X image
// layouts (XYBitmap, XYPixmap, ZPixmap, most significant bit and byte first) and Windows bitmap bits.
#include "images.h"

#include <algorithm>
#include <cstring>

#include "dc_record.h"
#include "gdi_objects.h"
#include "gc_ops.h"
#include "gdi_state.h"
#include "heap.h"
#include "host_window.h"
#include "log.h"
#include "pixmaps.h"
#include "screen.h"
#include "window.h"
#include "window_paint.h"

namespace {

uint32_t DepthMask(int depth) { return RopTables.depthMask[depth > 24 ? 24 : (depth < 0 ? 0 : depth)]; }

// X rows of bitmaps and XY planes: padded to 16 bits.
uint32_t PlaneRowBytes(int width) { return 2u * ((static_cast<uint32_t>(width) + 15) / 16); }
// Windows DIB rows: padded to 32 bits.
uint32_t DibRowBytes(int width, int bits) { return ((static_cast<uint32_t>(width) * bits + 31) / 32) * 4; }

// The header of a top-down DIB without a colour table.
BITMAPINFO TopDownInfo(int width, int height, int bits) {
  BITMAPINFO info;
  std::memset(&info, 0, sizeof info);
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = static_cast<WORD>(bits);
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

struct DibHeader {
  BITMAPINFOHEADER header;
  WORD colours[256];
};

// A bitmap of more than 8 bits per pixel holds colours, not palette indices: palette-depth pixels are
// turned into the colours of the device context's palette on the way in and matched back on the way out,
// exactly where a colour is in the palette (the lowest such index), else by the nearest colour.
bool BitmapHoldsColours(HBITMAP bitmap) {
  BITMAP info;
  return GetObjectA(bitmap, sizeof info, &info) && info.bmPlanes * info.bmBitsPixel > 8;
}

struct PaletteColour {
  uint32_t rgb;
  uint32_t index;
};

uint32_t DibColour(const PALETTEENTRY& e) {
  return static_cast<uint32_t>(e.peBlue) | (static_cast<uint32_t>(e.peGreen) << 8) | (static_cast<uint32_t>(e.peRed) << 16);
}

int TransferThroughPalette(HDC hdc, HBITMAP bitmap, int width, int height, int bits, uint8_t* indices, bool write) {
  PALETTEENTRY entries[256];
  auto palette = static_cast<HPALETTE>(GetCurrentObject(hdc, OBJ_PAL));
  int count = palette ? static_cast<int>(GetPaletteEntries(palette, 0, 256, entries)) : 0;
  uint64_t pixels = static_cast<uint64_t>(width) * height;
  if (pixels == 0 || pixels > 0x3fffffff) return 0;
  auto* colours = static_cast<uint32_t*>(XallocBig(static_cast<uint32_t>(pixels * 4)));
  if (!colours) return 0;
  BITMAPINFO info = TopDownInfo(width, height, 32);
  uint32_t row = DibRowBytes(width, bits);
  auto indexAt = [&](int x, int y) -> uint32_t {
    const uint8_t* r = indices + static_cast<uint64_t>(row) * y;
    return bits == 8 ? r[x] : (x % 2 == 0 ? r[x / 2] >> 4 : r[x / 2] & 0x0f);
  };
  int lines = 0;
  if (write) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        uint32_t i = indexAt(x, y);
        colours[static_cast<uint64_t>(y) * width + x] = static_cast<int>(i) < count ? DibColour(entries[i]) : 0;
      }
    }
    lines = SetDIBits(hdc, bitmap, 0, static_cast<UINT>(height), colours, &info, DIB_RGB_COLORS);
  } else {
    lines = GetDIBits(hdc, bitmap, 0, static_cast<UINT>(height), colours, &info, DIB_RGB_COLORS);
    PaletteColour sorted[256];
    for (int i = 0; i < count; ++i) sorted[i] = {DibColour(entries[i]), static_cast<uint32_t>(i)};
    std::sort(sorted, sorted + count, [](const PaletteColour& a, const PaletteColour& b) {
      return a.rgb != b.rgb ? a.rgb < b.rgb : a.index < b.index;
    });
    uint32_t limit = bits == 8 ? 255u : 15u;
    for (int y = 0; y < height; ++y) {
      uint8_t* r = indices + static_cast<uint64_t>(row) * y;
      std::memset(r, 0, row);
      for (int x = 0; x < width; ++x) {
        uint32_t c = colours[static_cast<uint64_t>(y) * width + x] & 0xffffff;
        const PaletteColour* found = std::lower_bound(sorted, sorted + count, PaletteColour{c, 0},
                                                      [](const PaletteColour& a, const PaletteColour& b) {
                                                        return a.rgb != b.rgb ? a.rgb < b.rgb : a.index < b.index;
                                                      });
        uint32_t i = (found != sorted + count && found->rgb == c)
                         ? found->index
                         : (palette ? GetNearestPaletteIndex(palette, RGB(c >> 16, (c >> 8) & 0xff, c & 0xff)) : 0);
        if (i > limit) i = limit;
        if (bits == 8) {
          r[x] = static_cast<uint8_t>(i);
        } else {
          r[x / 2] = static_cast<uint8_t>(r[x / 2] | (x % 2 == 0 ? i << 4 : i));
        }
      }
    }
  }
  Xdealloc(colours);
  return lines;
}

// The whole bitmap as a top-down DIB of the given bit count; colour depths up to 8 are palette indices.
int TransferDib(HBITMAP bitmap, int width, int height, int bits, void* buffer, bool write) {
  DibHeader info;
  std::memset(&info, 0, sizeof info);
  info.header = TopDownInfo(width, height, bits).bmiHeader;
  UINT usage = DIB_RGB_COLORS;
  if (bits <= 8) {
    int entries = 1 << bits;
    info.header.biClrUsed = info.header.biClrImportant = static_cast<DWORD>(entries);
    for (int i = 0; i < entries; ++i) info.colours[i] = static_cast<WORD>(i);
    usage = DIB_PAL_COLORS;
  }
  HDC hdc = SharedMemoryDc ? SharedMemoryDc->hdc : nullptr;
  bool temporary = !hdc;
  if (temporary) hdc = CreateCompatibleDC(RootDeviceContext());
  auto* bmi = reinterpret_cast<BITMAPINFO*>(&info);
  int lines;
  if (bits <= 8 && BitmapHoldsColours(bitmap)) {
    lines = TransferThroughPalette(hdc, bitmap, width, height, bits, static_cast<uint8_t*>(buffer), write);
  } else {
    lines = write ? SetDIBits(hdc, bitmap, 0, static_cast<UINT>(height), buffer, bmi, usage)
                  : GetDIBits(hdc, bitmap, 0, static_cast<UINT>(height), buffer, bmi, usage);
  }
  if (temporary) DeleteDC(hdc);
  return lines;
}

// The bitmap must not be selected anywhere while its bits move; a swapped-out one is brought back first.
struct BitsAccess {
  PixmapRecord* pixmap;
  DcRecord* dc = nullptr;
  HBITMAP bitmap = nullptr;

  explicit BitsAccess(PixmapRecord* p) : pixmap(p) {
    PixmapNode* node = PixmapNodeOf(p);
    DcRecord* bound = node->boundDc ? node->boundDc : SharedMemoryDc;
    DcRecord* places[] = {bound, SharedMemoryDc, GdiState.PrimaryMemoryDc, GdiState.SecondaryMemoryDc,
                          GdiState.GlyphMemoryDc, GdiState.BackingMemoryDc};
    for (DcRecord* place : places) {
      if (!dc && place && place->pixmap == p) dc = place;
    }
    if (!dc && !node->node.handle && bound) sysSelectPixmap(bound, sysSelectPixmap(bound, p));
    if (dc) SelectObject(dc->hdc, dc->defaultBitmap);
    bitmap = static_cast<HBITMAP>(node->node.handle);
  }
  ~BitsAccess() {
    if (dc && bitmap) SelectObject(dc->hdc, bitmap);
  }
};

void* TakeBuffer(uint64_t size, const char* message) {
  void* buffer = size > 0 && size < 0x7fffffffu ? XallocBig(static_cast<uint32_t>(size)) : nullptr;
  if (!buffer) WriteLog(message, static_cast<long>(size));
  return buffer;
}

bool Bit(const uint8_t* row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }
void SetBit(uint8_t* row, int x) { row[x >> 3] = static_cast<uint8_t>(row[x >> 3] | (0x80 >> (x & 7))); }

// DIB bytes of a 24-bit pixel hold the pixel most significant byte first, as ZPixmap data does.
void Put24(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 16);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v);
}
uint32_t Get24(const uint8_t* p) { return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]; }

// XYPixmap planes (most significant first) into DIB pixels of 8 or 24 bits.
void GatherPlanes(const uint8_t* data, int width, int height, int depth, uint8_t* dib, int dibBits) {
  uint32_t planeRow = PlaneRowBytes(width), dibRow = DibRowBytes(width, dibBits);
  uint64_t planeSize = static_cast<uint64_t>(planeRow) * height;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint32_t v = 0;
      for (int k = 0; k < depth; ++k) {
        const uint8_t* row = data + planeSize * k + static_cast<uint64_t>(planeRow) * y;
        v = (v << 1) | (Bit(row, x) ? 1u : 0u);
      }
      uint8_t* out = dib + static_cast<uint64_t>(dibRow) * y;
      if (dibBits == 8) {
        out[x] = static_cast<uint8_t>(v);
      } else {
        Put24(out + 3 * x, v);
      }
    }
  }
}

// DIB pixels into one XY plane per plane of the mask, most significant first.
void ScatterPlanes(const uint8_t* dib, int dibBits, int width, int height, int depth, uint32_t mask, uint8_t* out) {
  uint32_t planeRow = PlaneRowBytes(width), dibRow = DibRowBytes(width, dibBits);
  uint64_t planeSize = static_cast<uint64_t>(planeRow) * height;
  uint8_t* plane = out;
  for (int p = depth - 1; p >= 0; --p) {
    if (!(mask & (1u << p))) continue;
    std::memset(plane, 0, planeSize);
    for (int y = 0; y < height; ++y) {
      const uint8_t* in = dib + static_cast<uint64_t>(dibRow) * y;
      uint8_t* row = plane + static_cast<uint64_t>(planeRow) * y;
      for (int x = 0; x < width; ++x) {
        uint32_t v = dibBits == 8 ? in[x] : Get24(in + 3 * x);
        if (v & (1u << p)) SetBit(row, x);
      }
    }
    plane += planeSize;
  }
}

int PlaneCount(uint32_t mask) {
  int n = 0;
  for (; mask; mask &= mask - 1) ++n;
  return n;
}

void MaskPixels(uint8_t* bits, int width, int height, int depth, uint32_t mask) {
  uint32_t row = PaddedScanlineBytes(width, depth);
  for (int y = 0; y < height; ++y) {
    uint8_t* p = bits + static_cast<uint64_t>(row) * y;
    if (depth == 4) {
      uint8_t m = static_cast<uint8_t>((mask & 0xf) | ((mask & 0xf) << 4));
      for (uint32_t i = 0; i < row; ++i) p[i] &= m;
    } else if (depth == 8) {
      for (uint32_t i = 0; i < row; ++i) p[i] = static_cast<uint8_t>(p[i] & mask);
    } else if (depth == 24) {
      for (int x = 0; x < width; ++x) Put24(p + 3 * x, Get24(p + 3 * x) & mask);
    }
  }
}

}  // namespace

void SetMonoBits(PixmapRecord* pixmap, int width, int height, const uint8_t* data) {
  BitsAccess access(pixmap);
  if (!access.bitmap) return;
  SetBitmapBits(access.bitmap, PlaneRowBytes(width) * static_cast<DWORD>(height), data);
}

void GetMonoBits(PixmapRecord* pixmap, int width, int height, uint8_t* destination) {
  BitsAccess access(pixmap);
  LONG size = static_cast<LONG>(PlaneRowBytes(width) * static_cast<uint32_t>(height));
  if (!access.bitmap || GetBitmapBits(access.bitmap, size, destination) == 0) {
    WriteLog("GetMonoBits: XGetPixmapBits failed\n");
  }
}

void SetPixmapBits(PixmapRecord* pixmap, int width, int height, int depth, int format, const uint8_t* data) {
  if (depth == 1) {
    SetMonoBits(pixmap, width, height, data);
    return;
  }
  int w = pixmap->drawable.width, h = pixmap->drawable.height;
  int dibBits = format == kZPixmap ? depth : (depth <= 8 ? 8 : 24);
  uint64_t dibRow = DibRowBytes(w, dibBits);
  uint64_t size = dibRow * h;
  auto* dib = static_cast<uint8_t*>(TakeBuffer(size, "SetPixmapBits: cannot alloc %ld bytes\n"));
  if (!dib) return;
  std::memset(dib, 0, size);
  int rows = height < h ? height : h;
  int columns = width < w ? width : w;
  if (format == kZPixmap) {
    uint64_t source = PaddedScanlineBytes(width, depth);
    uint64_t copy = source < dibRow ? source : dibRow;
    for (int y = 0; y < rows; ++y) std::memcpy(dib + dibRow * y, data + source * y, copy);
  } else {
    // The planes are laid out for the image's width; gather with it and keep what fits the bitmap.
    uint64_t imageRow = DibRowBytes(width, dibBits);
    auto* gathered = static_cast<uint8_t*>(TakeBuffer(imageRow * height, "SetPixmapBits: cannot alloc %ld bytes\n"));
    if (!gathered) {
      Xdealloc(dib);
      return;
    }
    GatherPlanes(data, width, height, depth, gathered, dibBits);
    uint64_t copy = DibRowBytes(columns, dibBits) < dibRow ? DibRowBytes(columns, dibBits) : dibRow;
    for (int y = 0; y < rows; ++y) std::memcpy(dib + dibRow * y, gathered + imageRow * y, copy);
    Xdealloc(gathered);
  }
  {
    BitsAccess access(pixmap);
    if (access.bitmap) {
      // Rows below the image keep their pixels: read them first when the image is shorter.
      if (rows < h) {
        auto* whole = static_cast<uint8_t*>(TakeBuffer(size, "SetPixmapBits: cannot alloc %ld bytes\n"));
        if (whole) {
          TransferDib(access.bitmap, w, h, dibBits, whole, false);
          std::memcpy(whole, dib, dibRow * rows);
          TransferDib(access.bitmap, w, h, dibBits, whole, true);
          Xdealloc(whole);
        }
      } else {
        TransferDib(access.bitmap, w, h, dibBits, dib, true);
      }
    }
  }
  Xdealloc(dib);
}

namespace {

// An image that could not be read is sent as zeros: a reply never carries bytes the server did not mean to
// send.
void ClearImage(uint8_t* destination, int width, int height, int depth, int format, uint32_t planeMask) {
  uint32_t mask = planeMask & DepthMask(depth);
  uint64_t bytes = format == kZPixmap || depth == 1
                       ? static_cast<uint64_t>(PaddedScanlineBytes(width, depth)) * height
                       : static_cast<uint64_t>(PlaneRowBytes(width)) * height * PlaneCount(mask);
  std::memset(destination, 0, bytes);
}

}  // namespace

bool sysGetPixmapBits(PixmapRecord* pixmap, int width, int height, int depth, int format, uint32_t planeMask,
                      uint8_t* destination) {
  uint32_t mask = planeMask & DepthMask(depth);
  uint64_t zRow = PaddedScanlineBytes(width, depth);
  if (mask == 0) {
    if (format == kZPixmap) std::memset(destination, 0, zRow * height);
    return true;
  }
  if (depth == 1) {
    GetMonoBits(pixmap, width, height, destination);
    return true;
  }
  int w = pixmap->drawable.width, h = pixmap->drawable.height;
  int dibBits = format == kZPixmap ? depth : (depth <= 8 ? 8 : 24);
  uint64_t dibRow = DibRowBytes(w, dibBits);
  auto* dib = static_cast<uint8_t*>(TakeBuffer(dibRow * h, "sysGetPixmapBits: cannot alloc %ld bytes\n"));
  if (!dib) {
    ClearImage(destination, width, height, depth, format, planeMask);
    return false;
  }
  std::memset(dib, 0, dibRow * h);
  {
    BitsAccess access(pixmap);
    if (access.bitmap) TransferDib(access.bitmap, w, h, dibBits, dib, false);
  }
  int rows = height < h ? height : h;
  bool read = true;
  if (format == kZPixmap) {
    std::memset(destination, 0, zRow * height);
    uint64_t copy = zRow < dibRow ? zRow : dibRow;
    for (int y = 0; y < rows; ++y) std::memcpy(destination + zRow * y, dib + dibRow * y, copy);
    if (mask != DepthMask(depth)) {
      if (depth == 4 || depth == 8 || depth == 24) {
        MaskPixels(destination, width, height, depth, mask);
      } else {
        WriteLog("GetPixel unsupported format depth %d\n", depth);
      }
    }
  } else {
    // The DIB rows are the bitmap's width; scatter at that width, then keep the image's columns.
    uint64_t planeRow = PlaneRowBytes(width), wideRow = PlaneRowBytes(w);
    int planes = PlaneCount(mask);
    auto* wide = static_cast<uint8_t*>(TakeBuffer(wideRow * h * planes, "sysGetPixmapBits: cannot alloc %ld bytes\n"));
    if (wide) {
      ScatterPlanes(dib, dibBits, w, h, depth, mask, wide);
      std::memset(destination, 0, planeRow * height * planes);
      for (int p = 0; p < planes; ++p) {
        for (int y = 0; y < rows; ++y) {
          std::memcpy(destination + planeRow * (static_cast<uint64_t>(p) * height + y),
                      wide + wideRow * (static_cast<uint64_t>(p) * h + y), planeRow < wideRow ? planeRow : wideRow);
        }
      }
      Xdealloc(wide);
    } else {
      ClearImage(destination, width, height, depth, format, planeMask);
      read = false;
    }
  }
  Xdealloc(dib);
  return read;
}

namespace {

bool WritesAllPlanes(GCRecord* gc, int depth) {
  uint32_t m = DepthMask(depth);
  return (gc->planemask & m) == m;
}

// The direct path writes into the pixmap's own bitmap without a blit.
bool CanWriteDirectly(DrawableHeader* drawable, GCRecord* gc, int depth, int x, int y, int width, int height,
                      int leftPad, int format) {
  if (drawable->kind != kDrawablePixmap || x != 0 || y != 0 || leftPad != 0) return false;
  if (gc->alu != 3 || !WritesAllPlanes(gc, drawable->depth) || gc->clientClipType != 0) return false;
  // Equal heights: a shorter image would need the rows below it read back and written again.
  if (width != drawable->width || height != drawable->height) return false;
  if (format != kXYBitmap) return depth == drawable->depth;
  return depth == 1 && drawable->depth == 1 && (gc->fgPixel & 1) == 1 && (gc->bgPixel & 1) == 0;
}

// Deep ZPixmap images drawn with a plain copy: the request's bytes already are the rows of a Windows DIB, so
// they go to the destination's device context in one call, clipped as CopyArea clips, with no temporary
// bitmap to select in and out.
bool PutsAsDib(DrawableHeader* drawable, GCRecord* gc, int depth, int leftPad, int format) {
  if (format != kZPixmap || depth != drawable->depth || depth != 24 || leftPad != 0) return false;
  return gc->alu == 3 && WritesAllPlanes(gc, depth) && !GdiState.MonochromeMode && GcState(gc)->dc;
}

bool DrawableIsShowing(DrawableHeader* drawable) {
  if (drawable->kind == kDrawablePixmap) return true;
  auto* window = reinterpret_cast<WindowRecord*>(drawable);
  return WindowIsRealized(window) && WindowIsViewable(window);
}

void PutDib(DrawableHeader* drawable, GCRecord* gc, int x, int y, int width, int height, const uint8_t* data) {
  GdiGcState* s = GcState(gc);
  if (!DrawableIsShowing(drawable) || !s->compositeClip) return;
  int left = x + (drawable->kind == kDrawablePixmap ? 0 : drawable->x);
  int top = y + (drawable->kind == kDrawablePixmap ? 0 : drawable->y);
  RegionBox wanted{left, top, left + width, top + height};
  BoxRegion* drawn = NewRegion(&wanted, 1);
  if (!drawn) return;
  IntersectRegions(drawn, drawn, s->compositeClip);
  DcRecord* dc = s->dc;
  if (RegionHasBoxes(drawn)) {
    BITMAPINFO info = TopDownInfo(width, height, 24);
    int vx = dc->viewportX, vy = dc->viewportY;
    sysSetViewportOrg(dc, 0, 0);
    bool whole = RegionCoversRect(drawn, &wanted) == kRectIn;
    SysRgn* clip = whole ? nullptr : sysGetRgn(dc, drawn);
    SysRgn* previous = clip ? sysSelectRgn(dc, clip) : nullptr;
    if (whole || clip) {
      SetDIBitsToDevice(dc->hdc, left, top, static_cast<DWORD>(width), static_cast<DWORD>(height), 0, 0, 0,
                        static_cast<UINT>(height), data, &info, DIB_RGB_COLORS);
    }
    if (clip) {
      sysSelectRgn(dc, previous);
      sysReleaseRgn(clip);
    }
    sysSetViewportOrg(dc, vx, vy);
  }
  DisposeRegion(drawn);
}

}  // namespace

void sysPutImage(DrawableHeader* drawable, GCRecord* gc, int depth, int x, int y, int width, int height, int leftPad,
                 int format, const uint8_t* data) {
  if ((gc->planemask & DepthMask(drawable->depth)) == 0 || width <= 0 || height <= 0) return;
  if (leftPad < 0 || leftPad > 31 || (format != kXYBitmap && format != kXYPixmap && format != kZPixmap)) return;
  if (format == kXYBitmap) depth = 1;
  if (CanWriteDirectly(drawable, gc, depth, x, y, width, height, leftPad, format)) {
    SetPixmapBits(reinterpret_cast<PixmapRecord*>(drawable), width, height, depth, format, data);
    return;
  }
  if (PutsAsDib(drawable, gc, depth, leftPad, format) &&
      PaddedScanlineBytes(width, depth) == DibRowBytes(width, depth)) {
    PutDib(drawable, gc, x, y, width, height, data);
    return;
  }
  int fullWidth = width + leftPad;
  PixmapRecord* temp = CreateCachedPixmap(drawable->screen, fullWidth, height, depth, kCachedExactSize);
  if (!temp) {
    WriteLog("sysPutImage can't make temp pixmap\n");
    return;
  }
  SetPixmapBits(temp, fullWidth, height, depth, format, data);
  GdiGcState* s = GcState(gc);
  uint32_t exposures = s->clipFlags & kClipExposures;
  s->clipFlags &= ~kClipExposures;
  BoxRegion* exposed = format == kXYBitmap
                           ? sysCopyPlane(&temp->drawable, drawable, gc, leftPad, 0, width, height, x, y, 1)
                           : gc->ops->CopyArea(&temp->drawable, drawable, gc, leftPad, 0, width, height, x, y);
  if (exposed) DisposeRegion(exposed);
  s->clipFlags |= exposures;
  sysDestroyPixmap(temp);
}

namespace {

DcRecord* WindowDcRecord(DrawableHeader* drawable) {
  auto* window = reinterpret_cast<WindowRecord*>(drawable);
  auto* priv = static_cast<WindowGdiPrivate*>(window->devPrivates ? window->devPrivates[GdiState.windowPrivateIndex]
                                                                   : nullptr);
  return priv && priv->host ? priv->host->dc : nullptr;
}

// Copies a rectangle of a window or a pixmap into a pixmap of its size with the palette of neither context
// in the way.
void CopyIntoTemp(DrawableHeader* drawable, int x, int y, int width, int height, PixmapRecord* temp) {
  DcRecord* source = nullptr;
  PixmapRecord* selectedBefore = nullptr;
  bool selectedHere = false;
  if (drawable->kind == kDrawablePixmap) {
    auto* pixmap = reinterpret_cast<PixmapRecord*>(drawable);
    DcRecord* bound = PixmapNodeOf(pixmap)->boundDc;
    if (bound && bound->pixmap == pixmap) {
      source = bound;
    } else {
      source = GdiState.PrimaryMemoryDc;
      if (!source) return;
      selectedBefore = sysSelectPixmap(source, pixmap);
      selectedHere = true;
      if (source->pixmap != pixmap) {
        sysSelectPixmap(source, selectedBefore);
        return;
      }
    }
  } else {
    source = WindowDcRecord(drawable);
    x += drawable->x;
    y += drawable->y;
  }
  DcRecord* target = GdiState.SecondaryMemoryDc;
  if (!source || !target) return;
  PixmapRecord* targetBefore = sysSelectPixmap(target, temp);
  if (target->pixmap == temp) {
    HRGN clip = sysSelectClipRgn(source, nullptr);
    int vx = source->viewportX, vy = source->viewportY;
    sysSetViewportOrg(source, 0, 0);
    sysSetViewportOrg(target, 0, 0);
    auto palette = static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE));
    HPALETTE p1 = SelectPalette(source->hdc, palette, FALSE);
    HPALETTE p2 = SelectPalette(target->hdc, palette, FALSE);
    BitBlt(target->hdc, 0, 0, width, height, source->hdc, x, y, SRCCOPY);
    if (p1) SelectPalette(source->hdc, p1, FALSE);
    if (p2) SelectPalette(target->hdc, p2, FALSE);
    sysSetViewportOrg(source, vx, vy);
    if (clip) sysSelectClipRgn(source, clip);
  }
  sysSelectPixmap(target, targetBefore);
  if (selectedHere) sysSelectPixmap(source, selectedBefore);
}

// Deep windows and pixmaps already in a device context are read through one section of DIB memory kept
// selected in a context of its own: a single blit brings the pixels there, with no bitmap selected in and out
// per request. The section grows to the largest request and stays.
struct ReadSection {
  HDC hdc = nullptr;
  HBITMAP bitmap = nullptr;
  HBITMAP original = nullptr;
  uint8_t* bits = nullptr;
  int width = 0, height = 0;
};
ReadSection Section;

bool FitSection(int width, int height) {
  if (Section.bits && width <= Section.width && height <= Section.height) return true;
  int w = std::max(width, Section.width), h = std::max(height, Section.height);
  if (static_cast<uint64_t>(DibRowBytes(w, 24)) * h > 64u * 1024 * 1024) return false;
  if (!Section.hdc) Section.hdc = CreateCompatibleDC(RootDeviceContext());
  if (!Section.hdc) return false;
  BITMAPINFO info = TopDownInfo(w, h, 24);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(Section.hdc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap || !bits) {
    if (bitmap) DeleteObject(bitmap);
    return false;
  }
  auto previous = static_cast<HBITMAP>(SelectObject(Section.hdc, bitmap));
  if (Section.bitmap) {
    DeleteObject(Section.bitmap);
  } else {
    Section.original = previous;
  }
  Section.bitmap = bitmap;
  Section.bits = static_cast<uint8_t*>(bits);
  Section.width = w;
  Section.height = h;
  return true;
}

// The device context that already shows the drawable, or null when one would have to be selected.
DcRecord* ShowingDc(DrawableHeader* drawable) {
  if (drawable->kind != kDrawablePixmap) return WindowDcRecord(drawable);
  auto* pixmap = reinterpret_cast<PixmapRecord*>(drawable);
  DcRecord* bound = PixmapNodeOf(pixmap)->boundDc;
  return bound && bound->pixmap == pixmap ? bound : nullptr;
}

bool ReadThroughSection(DrawableHeader* drawable, int x, int y, int width, int height, uint32_t planeMask,
                        uint8_t* destination) {
  if (drawable->depth != 24 || GdiState.MonochromeMode) return false;
  if (PaddedScanlineBytes(width, 24) != DibRowBytes(width, 24)) return false;
  DcRecord* source = ShowingDc(drawable);
  if (!source || !FitSection(width, height)) return false;
  if (drawable->kind != kDrawablePixmap) {
    x += drawable->x;
    y += drawable->y;
  }
  HRGN clip = sysSelectClipRgn(source, nullptr);
  int vx = source->viewportX, vy = source->viewportY;
  sysSetViewportOrg(source, 0, 0);
  BitBlt(Section.hdc, 0, 0, width, height, source->hdc, x, y, SRCCOPY);
  GdiFlush();
  sysSetViewportOrg(source, vx, vy);
  if (clip) sysSelectClipRgn(source, clip);
  uint64_t row = PaddedScanlineBytes(width, 24), sectionRow = DibRowBytes(Section.width, 24);
  uint64_t used = static_cast<uint64_t>(width) * 3;
  for (int r = 0; r < height; ++r) {
    uint8_t* out = destination + row * r;
    std::memcpy(out, Section.bits + sectionRow * r, used);
    std::memset(out + used, 0, row - used);
  }
  if ((planeMask & DepthMask(24)) != DepthMask(24)) MaskPixels(destination, width, height, 24, planeMask);
  return true;
}

}  // namespace

void sysGetImage(DrawableHeader* drawable, int x, int y, int width, int height, int format, uint32_t planeMask,
                 uint8_t* destination) {
  if (width <= 0 || height <= 0) return;
  int depth = drawable->depth;
  if (planeMask == 0) {
    if (format == kZPixmap) std::memset(destination, 0, static_cast<uint64_t>(PaddedScanlineBytes(width, depth)) * height);
    return;
  }
  if (format == kZPixmap && ReadThroughSection(drawable, x, y, width, height, planeMask, destination)) return;
  // A pixmap whose whole bits do not fit the heap is read through a temporary pixmap of the asked size.
  if (drawable->kind == kDrawablePixmap && x == 0 && y == 0 && width == drawable->width && height <= drawable->height &&
      sysGetPixmapBits(reinterpret_cast<PixmapRecord*>(drawable), width, height, depth, format, planeMask, destination))
    return;
  PixmapRecord* temp = CreateCachedPixmap(drawable->screen, width, height, depth, kCachedExactSize);
  if (!temp) {
    WriteLog("sysGetImage can't make temp pixmap\n");
    ClearImage(destination, width, height, depth, format, planeMask);
    return;
  }
  CopyIntoTemp(drawable, x, y, width, height, temp);
  sysGetPixmapBits(temp, width, height, depth, format, planeMask, destination);
  sysDestroyPixmap(temp);
}
