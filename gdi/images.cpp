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

// Reads rows [top, top + rows) of a bitmap `height` rows high into buffer, the top row first. A part is read
// through a bottom-up header, whose first scan line GetDIBits counts from the bottom, and turned over.
int GetDibRows(HDC hdc, HBITMAP bitmap, int height, int top, int rows, BITMAPINFO* info, UINT usage, uint8_t* buffer,
               uint32_t rowBytes) {
  if (top == 0 && rows == height) {
    info->bmiHeader.biHeight = -height;
    return GetDIBits(hdc, bitmap, 0, static_cast<UINT>(height), buffer, info, usage);
  }
  info->bmiHeader.biHeight = height;
  int lines = GetDIBits(hdc, bitmap, static_cast<UINT>(height - top - rows), static_cast<UINT>(rows), buffer, info, usage);
  for (int a = 0, b = rows - 1; a < b; ++a, --b) {
    std::swap_ranges(buffer + static_cast<uint64_t>(rowBytes) * a, buffer + static_cast<uint64_t>(rowBytes) * (a + 1),
                     buffer + static_cast<uint64_t>(rowBytes) * b);
  }
  return lines;
}

// The rows of a bitmap a transfer reads: all of them, or a band.
struct RowBand {
  int top;
  int rows;
};

int TransferThroughPalette(HDC hdc, HBITMAP bitmap, int width, int height, RowBand band, int bits, uint8_t* indices,
                           bool write) {
  PALETTEENTRY entries[256];
  auto palette = static_cast<HPALETTE>(GetCurrentObject(hdc, OBJ_PAL));
  int count = palette ? static_cast<int>(GetPaletteEntries(palette, 0, 256, entries)) : 0;
  if (write) band = {0, height};
  uint64_t pixels = static_cast<uint64_t>(width) * band.rows;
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
    lines = GetDibRows(hdc, bitmap, height, band.top, band.rows, &info, DIB_RGB_COLORS,
                       reinterpret_cast<uint8_t*>(colours), static_cast<uint32_t>(width) * 4);
    PaletteColour sorted[256];
    for (int i = 0; i < count; ++i) sorted[i] = {DibColour(entries[i]), static_cast<uint32_t>(i)};
    std::sort(sorted, sorted + count, [](const PaletteColour& a, const PaletteColour& b) {
      return a.rgb != b.rgb ? a.rgb < b.rgb : a.index < b.index;
    });
    uint32_t limit = bits == 8 ? 255u : 15u;
    for (int y = 0; y < band.rows; ++y) {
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

// The whole bitmap (or, read, a band of its rows) as a top-down DIB of the given bit count; colour depths up
// to 8 are palette indices.
int TransferDib(HBITMAP bitmap, int width, int height, int bits, void* buffer, bool write, RowBand band = {0, -1}) {
  if (band.rows < 0) band = {0, height};
  DibHeader info;
  std::memset(&info, 0, sizeof info);
  info.header = TopDownInfo(width, height, bits).bmiHeader;
  UINT usage = DIB_RGB_COLORS;
  if (bits == 1) {
    // Bitmaps: the bits themselves, through the black and white of a monochrome bitmap.
    const RGBQUAD blackWhite[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    info.header.biClrUsed = info.header.biClrImportant = 2;
    std::memcpy(info.colours, blackWhite, sizeof blackWhite);
  } else if (bits <= 8) {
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
  if (bits > 1 && bits <= 8 && BitmapHoldsColours(bitmap)) {
    lines = TransferThroughPalette(hdc, bitmap, width, height, band, bits, static_cast<uint8_t*>(buffer), write);
  } else if (write) {
    lines = SetDIBits(hdc, bitmap, 0, static_cast<UINT>(height), buffer, bmi, usage);
  } else {
    lines = GetDibRows(hdc, bitmap, height, band.top, band.rows, bmi, usage, static_cast<uint8_t*>(buffer),
                       DibRowBytes(width, bits));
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

namespace {

// Copies count bits from bit `from` of a row (most significant bit first) to the start of out, whose
// rowBytes are cleared first; the source row is sourceBytes long.
void CopyBitRun(const uint8_t* source, uint64_t sourceBytes, uint64_t from, uint64_t count, uint8_t* out,
                uint64_t rowBytes) {
  std::memset(out, 0, rowBytes);
  const uint8_t* in = source + from / 8;
  unsigned shift = static_cast<unsigned>(from % 8);
  uint64_t available = sourceBytes - from / 8;
  uint64_t whole = count / 8;
  if (shift == 0) {
    std::memcpy(out, in, whole);
  } else {
    for (uint64_t i = 0; i < whole; ++i) {
      unsigned next = i + 1 < available ? in[i + 1] : 0;
      out[i] = static_cast<uint8_t>((in[i] << shift) | (next >> (8 - shift)));
    }
  }
  if (unsigned tail = static_cast<unsigned>(count % 8)) {
    unsigned next = whole + 1 < available ? in[whole + 1] : 0;
    unsigned bits = shift == 0 ? in[whole] : (in[whole] << shift) | (next >> (8 - shift));
    out[whole] = static_cast<uint8_t>(bits & (0xff00u >> tail));
  }
}

// A rectangle of the pixmap read straight from its bitmap's rows, with no device context: the band of rows
// the rectangle spans is read at the bitmap's width and its columns kept. Parts outside the pixmap are zeros.
bool ReadPixmapRect(PixmapRecord* pixmap, int x, int y, int width, int height, int depth, int format,
                    uint32_t planeMask, uint8_t* destination) {
  uint32_t mask = planeMask & DepthMask(depth);
  uint64_t zRow = PaddedScanlineBytes(width, depth);
  if (mask == 0) {
    if (format == kZPixmap) std::memset(destination, 0, zRow * height);
    return true;
  }
  int w = pixmap->drawable.width, h = pixmap->drawable.height;
  if (depth == 1 && x == 0 && y == 0 && width == w) {
    GetMonoBits(pixmap, width, height, destination);
    return true;
  }
  int rows = std::min(height, h - y), columns = std::min(width, w - x);
  int dibBits = format == kZPixmap || depth == 1 ? depth : (depth <= 8 ? 8 : 24);
  uint64_t dibRow = DibRowBytes(w, dibBits);
  uint8_t* dib = rows > 0 && columns > 0 && x >= 0 && y >= 0
                     ? static_cast<uint8_t*>(TakeBuffer(dibRow * rows, "sysGetPixmapBits: cannot alloc %ld bytes\n"))
                     : nullptr;
  if (!dib) {
    ClearImage(destination, width, height, depth, format, planeMask);
    return rows <= 0 || columns <= 0;
  }
  std::memset(dib, 0, dibRow * rows);
  {
    BitsAccess access(pixmap);
    if (access.bitmap) TransferDib(access.bitmap, w, h, dibBits, dib, false, RowBand{y, rows});
  }
  bool read = true;
  if (format == kZPixmap || depth == 1) {
    uint64_t outRow = depth == 1 ? PlaneRowBytes(width) : zRow;
    std::memset(destination, 0, outRow * height);
    for (int r = 0; r < rows; ++r) {
      CopyBitRun(dib + dibRow * r, dibRow, static_cast<uint64_t>(x) * dibBits, static_cast<uint64_t>(columns) * dibBits,
                 destination + outRow * r, outRow);
    }
    if (depth > 1 && mask != DepthMask(depth)) {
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
    auto* wide = static_cast<uint8_t*>(TakeBuffer(wideRow * rows * planes, "sysGetPixmapBits: cannot alloc %ld bytes\n"));
    if (wide) {
      ScatterPlanes(dib, dibBits, w, rows, depth, mask, wide);
      std::memset(destination, 0, planeRow * height * planes);
      for (int p = 0; p < planes; ++p) {
        for (int r = 0; r < rows; ++r) {
          CopyBitRun(wide + wideRow * (static_cast<uint64_t>(p) * rows + r), wideRow, static_cast<uint64_t>(x),
                     static_cast<uint64_t>(columns), destination + planeRow * (static_cast<uint64_t>(p) * height + r),
                     planeRow);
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

}  // namespace

bool sysGetPixmapBits(PixmapRecord* pixmap, int width, int height, int depth, int format, uint32_t planeMask,
                      uint8_t* destination) {
  return ReadPixmapRect(pixmap, 0, 0, width, height, depth, format, planeMask, destination);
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

// An image as a Windows DIB drawn straight from the request: the request's own rows where they already are
// DIB rows, else rows made from them (bitmaps repacked to 32-bit rows, XY planes gathered into pixels).
// Bitmaps carry a colour table of the two colours their 0 and 1 bits are drawn in.
struct StraightImage {
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD colours[2];
  } info;
  const uint8_t* bits = nullptr;
  uint8_t* made = nullptr;
  int sourceX = 0;
  ~StraightImage() {
    if (made) Xdealloc(made);
  }
};

RGBQUAD QuadOf(COLORREF c) { return {GetBValue(c), GetGValue(c), GetRValue(c), 0}; }
bool IsPlainRgb(COLORREF c) { return (c >> 24) == 0; }

// The colours a bitmap's 0 and 1 bits take in the destination: for a bitmap destination its pixel values
// (1 is white in a monochrome bitmap), else the GC's colours for XYBitmap.
bool BitColours(DrawableHeader* drawable, GCRecord* gc, int format, RGBQUAD* colours) {
  const RGBQUAD black{0, 0, 0, 0}, white{255, 255, 255, 0};
  if (drawable->depth == 1) {
    bool zero = format == kXYBitmap && (gc->bgPixel & 1), one = format != kXYBitmap || (gc->fgPixel & 1);
    colours[0] = zero ? white : black;
    colours[1] = one ? white : black;
    return true;
  }
  GdiGcState* s = GcState(gc);
  if (format != kXYBitmap || !IsPlainRgb(s->fgColour) || !IsPlainRgb(s->bgColour)) return false;
  colours[0] = QuadOf(s->bgColour);
  colours[1] = QuadOf(s->fgColour);
  return true;
}

// Depth 24 and bitmap destinations in any format; palette displays and monochrome mode keep the temporary
// bitmap, whose colours go through the palette.
bool PreparesStraight(DrawableHeader* drawable, GCRecord* gc, int depth, int width, int height, int leftPad,
                      int format, const uint8_t* data, StraightImage* image) {
  if (GdiState.MonochromeMode || !GcState(gc)->dc || depth != (format == kXYBitmap ? 1 : drawable->depth)) return false;
  if (drawable->depth != 24 && drawable->depth != 1) return false;
  if (format == kZPixmap && leftPad != 0) return false;
  int fullWidth = width + leftPad;
  int dibBits = depth == 1 ? 1 : 24;
  std::memset(&image->info, 0, sizeof image->info);
  image->info.header = TopDownInfo(fullWidth, height, dibBits).bmiHeader;
  image->sourceX = leftPad;
  uint64_t dibRow = DibRowBytes(fullWidth, dibBits);
  if (depth == 1) {
    if (!BitColours(drawable, gc, format, image->info.colours)) return false;
    image->info.header.biClrUsed = image->info.header.biClrImportant = 2;
    uint64_t rowBytes = PlaneRowBytes(fullWidth);
    if (rowBytes == dibRow) {
      image->bits = data;
      return true;
    }
    image->made = static_cast<uint8_t*>(TakeBuffer(dibRow * height, "sysPutImage: cannot alloc %ld bytes\n"));
    if (!image->made) return false;
    for (int r = 0; r < height; ++r) {
      std::memcpy(image->made + dibRow * r, data + rowBytes * r, rowBytes);
      std::memset(image->made + dibRow * r + rowBytes, 0, dibRow - rowBytes);
    }
  } else if (format == kZPixmap) {
    if (PaddedScanlineBytes(width, depth) != dibRow) return false;
    image->bits = data;
    return true;
  } else {
    image->made = static_cast<uint8_t*>(TakeBuffer(dibRow * height, "sysPutImage: cannot alloc %ld bytes\n"));
    if (!image->made) return false;
    GatherPlanes(data, fullWidth, height, depth, image->made, 24);
  }
  image->bits = image->made;
  return true;
}

bool DrawableIsShowing(DrawableHeader* drawable) {
  if (drawable->kind == kDrawablePixmap) return true;
  auto* window = reinterpret_cast<WindowRecord*>(drawable);
  return WindowIsRealized(window) && WindowIsViewable(window);
}

// One call to the GC's device context, clipped as CopyArea clips, in the GC's function through its plane
// mask: no temporary bitmap is selected in and out.
void PutStraight(DrawableHeader* drawable, GCRecord* gc, int x, int y, int width, int height,
                 const StraightImage& image) {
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
    auto* info = reinterpret_cast<const BITMAPINFO*>(&image.info);
    uint32_t mask = DepthMask(drawable->depth);
    bool copy = (gc->alu & 15) == 3 && WritesAllPlanes(gc, drawable->depth);
    SysBrush* maskBrush = nullptr;
    SysBrush* previousBrush = nullptr;
    DWORD rop = RopTables.bitBlt[gc->alu & 15];
    if (!WritesAllPlanes(gc, drawable->depth)) {
      maskBrush = sysGetSolidBrush(sysPixelColor(drawable->depth, gc->planemask & mask));
      previousBrush = sysSelectBrush(dc, maskBrush, nullptr, nullptr);
      rop = RopTables.maskedSource[gc->alu & 15];
    }
    int vx = dc->viewportX, vy = dc->viewportY;
    sysSetViewportOrg(dc, 0, 0);
    bool whole = RegionCoversRect(drawn, &wanted) == kRectIn;
    SysRgn* clip = whole ? nullptr : sysGetRgn(dc, drawn);
    SysRgn* previous = clip ? sysSelectRgn(dc, clip) : nullptr;
    if ((whole || clip) && copy) {
      SetDIBitsToDevice(dc->hdc, left, top, static_cast<DWORD>(width), static_cast<DWORD>(height), image.sourceX, 0, 0,
                        static_cast<UINT>(height), image.bits, info, DIB_RGB_COLORS);
    } else if (whole || clip) {
      StretchDIBits(dc->hdc, left, top, width, height, image.sourceX, 0, width, height, image.bits, info,
                    DIB_RGB_COLORS, rop);
    }
    if (clip) {
      sysSelectRgn(dc, previous);
      sysReleaseRgn(clip);
    }
    sysSetViewportOrg(dc, vx, vy);
    if (maskBrush) {
      sysSelectBrush(dc, previousBrush, nullptr, nullptr);
      sysReleaseBrush(maskBrush);
    }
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
  {
    StraightImage image;
    if (PreparesStraight(drawable, gc, depth, width, height, leftPad, format, data, &image)) {
      PutStraight(drawable, gc, x, y, width, height, image);
      return;
    }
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
  // A pixmap is read straight from its bitmap's rows; one whose band of rows does not fit the heap is read
  // through a temporary pixmap of the asked size.
  if (drawable->kind == kDrawablePixmap && x >= 0 && y >= 0 && x + width <= drawable->width &&
      y + height <= drawable->height &&
      ReadPixmapRect(reinterpret_cast<PixmapRecord*>(drawable), x, y, width, height, depth, format, planeMask,
                     destination))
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
