// Bitmaps and palettes between the Windows clipboard and X: a clipboard bitmap handed to an X client as a
// pixmap the server owns (PIXMAP, BITMAP, DRAWABLE), an X pixmap copied into a clipboard bitmap, and a
// palette made from an X colormap. Exported pixmaps are kept at most one per (requestor window, property).
#include <cstring>

#include "client.h"
#include "clipboard_bridge.h"
#include "colormap.h"
#include "events.h"
#include "heap.h"
#include "host_window.h"
#include "pixmaps.h"
#include "resource.h"
#include "screen.h"
#include "window.h"
#include "window_manager_hooks.h"

namespace {

// Moves bitmaps and palettes between the clipboard and X. Towards X, the clipboard bitmap is
// copied into a new pixmap registered as a server resource, the property gets its id, and an entry
// of this list remembers it. When the requestor deletes the property, TouchExportedPixmap stamps
// the entry, and a later ExpireExportedPixmaps frees the pixmap. Towards Windows, the id found in
// the property is looked up and its contents are copied into a GDI object for the clipboard. The
// export list is shared by RecordExport, the stamping and the expiry.
struct ExportedPixmap {
  XID requestor;
  Atom property;
  ResourceType type;
  XID pixmap;
  ExportedPixmap* next;
  uint32_t lastUse;  // tick count when the requestor deleted the property; 0 while still in use
};

ExportedPixmap* exports = nullptr;
constexpr uint32_t kExportLifetimeMs = 30000;

WindowRecord* LookupWindow(XID id) { return static_cast<WindowRecord*>(LookupResourceByType(id, kResourceWindow)); }
ScreenRecord* TheScreen() { return RootWindowTable && RootWindowTable[0] ? RootWindowTable[0]->drawable.screen : nullptr; }

// Returns 0 when there is no bitmap, so a test for 1 fails as it should. Bits times planes is the
// real depth: 1 bit on 1 plane is monochrome.
int ClipboardBitmapBits() {
  OpenedClipboard clipboard;
  HBITMAP bitmap = clipboard.open ? static_cast<HBITMAP>(GetClipboardData(CF_BITMAP)) : nullptr;
  BITMAP info;
  if (!bitmap || !GetObjectA(bitmap, sizeof info, &info)) return 0;
  return info.bmBitsPixel * info.bmPlanes;
}

// Takes the address of the link so that the entry can be cut out in place. Afterwards the link
// already points to the next entry, so a caller in a loop must not step on. Releasing the resource
// frees the pixmap itself.
void FreeExport(ExportedPixmap** link) {
  ExportedPixmap* gone = *link;
  *link = gone->next;
  ReleaseResourceByType(gone->pixmap, gone->type, 0);
  Xdealloc(gone);
}

// Copies the clipboard bitmap into a new pixmap of its size (depth 1 or the screen's).
PixmapRecord* PixmapFromClipboard(bool monoOnly) {
  ScreenRecord* screen = TheScreen();
  OpenedClipboard clipboard;
  // The bitmap belongs to the clipboard, so it is used only while the clipboard is open here and
  // is never deleted.
  HBITMAP bitmap = clipboard.open ? static_cast<HBITMAP>(GetClipboardData(CF_BITMAP)) : nullptr;
  BITMAP info;
  if (!screen || !bitmap || !GetObjectA(bitmap, sizeof info, &info) || info.bmWidth <= 0 || info.bmHeight <= 0 ||
      info.bmWidth > 32767 || info.bmHeight > 32767)
    return nullptr;
  int bits = info.bmBitsPixel * info.bmPlanes;
  if (monoOnly && bits != 1) return nullptr;
  PixmapRecord* pixmap = screen->CreatePixmap(screen, info.bmWidth, info.bmHeight, bits == 1 ? 1 : screen->rootDepth);
  if (!pixmap) return nullptr;
  HGDIOBJ target = PixmapNodeOf(pixmap)->node.handle;
  HDC from = CreateCompatibleDC(nullptr), to = CreateCompatibleDC(nullptr);
  HGDIOBJ oldFrom = SelectObject(from, bitmap), oldTo = target ? SelectObject(to, target) : nullptr;
  bool copied = target && oldFrom && oldTo && BitBlt(to, 0, 0, info.bmWidth, info.bmHeight, from, 0, 0, SRCCOPY);
  // GDI lets a bitmap be selected into one device context at a time, so both are taken out again
  // before the contexts go. Otherwise later drawing to the pixmap could fail to select it.
  if (oldFrom) SelectObject(from, oldFrom);
  if (oldTo) SelectObject(to, oldTo);
  DeleteDC(from);
  DeleteDC(to);
  if (!copied) {
    screen->DestroyPixmap(pixmap);
    return nullptr;
  }
  return pixmap;
}

// A new export replaces the one the same requestor had for the same property.
void RecordExport(WindowRecord* requestor, Atom property, XID id) {
  for (ExportedPixmap** link = &exports; *link; link = &(*link)->next) {
    if ((*link)->requestor == requestor->drawable.id && (*link)->property == property) {
      // The old pixmap is freed before the new one is listed, and the loop ends because the link
      // has changed under it.
      FreeExport(link);
      break;
    }
  }
  auto* record = static_cast<ExportedPixmap*>(Xalloc(sizeof(ExportedPixmap)));
  if (!record) return;
  *record = ExportedPixmap{requestor->drawable.id, property, kResourcePixmap, id, exports, 0};
  exports = record;
  uint32_t mask = ClientEventMaskOnWindow(requestor, ServerClient);
  // The server needs PropertyNotify from the requestor's window to learn when the property is
  // deleted. The old mask is kept, so earlier selections of events still hold.
  if (!(mask & kPropertyChangeMask)) SelectWindowEvents(requestor, ServerClient, mask | kPropertyChangeMask);
}

// Puts the id of a new pixmap in the property as one 32-bit item. The pixmap passes from this
// method to the resource table and is then tracked by RecordExport.
int BitmapToX(bool monoOnly, WindowRecord* requestor, uint8_t** data, int* format, uint32_t* count, Atom property) {
  PixmapRecord* pixmap = PixmapFromClipboard(monoOnly);
  if (!pixmap) return -1;
  XID id = FakeClientID(0);
  pixmap->drawable.id = id;
  // Allocated before AddResource, so that on failure the pixmap can still be destroyed directly,
  // with no resource to undo.
  auto* word = static_cast<uint32_t*>(Xalloc(4));
  if (!word) {
    pixmap->drawable.screen->DestroyPixmap(pixmap);
    return -1;
  }
  if (!AddResource(id, kResourcePixmap, pixmap)) {  // the pixmap went with the refused resource
    Xdealloc(word);
    return -1;
  }
  RecordExport(requestor, property, id);
  *word = id;
  *data = reinterpret_cast<uint8_t*>(word);
  *format = 32;
  *count = 1;
  return 0;
}

int PixmapToX(ClipboardConverter*, WindowRecord* requestor, uint8_t** data, int* format, uint32_t* count, Atom property) {
  return BitmapToX(false, requestor, data, format, count, property);
}
int MonoBitmapToX(ClipboardConverter*, WindowRecord* requestor, uint8_t** data, int* format, uint32_t* count,
                  Atom property) {
  return BitmapToX(true, requestor, data, format, count, property);
}

// One pixel of a ZPixmap image in the server's image byte order (bits of depth 1 most significant first).
uint32_t ImagePixel(const uint8_t* row, int x, int bitsPerPixel) {
  if (bitsPerPixel == 1) return (row[x >> 3] >> (7 - (x & 7))) & 1u;
  int bytes = bitsPerPixel / 8;
  if (bytes < 1 || bytes > 4) return 0;
  const uint8_t* p = row + static_cast<size_t>(x) * bytes;
  uint32_t pixel = 0;
  for (int i = 0; i < bytes; ++i) {
    int shift = OutputInfo.imageByteOrder ? 8 * (bytes - 1 - i) : 8 * i;
    pixel |= static_cast<uint32_t>(p[i]) << shift;
  }
  return pixel;
}

// Scales one colour channel to 0..255. With the mask 0xF800, shift is 11 and bits is 5, so a value
// of 31 gives 255 and 16 gives 4080 / 31 = 131. Wider channels lose their low bits instead.
uint32_t Channel8(uint32_t pixel, uint32_t mask) {
  // Without this test the search for the lowest set bit would never end.
  if (!mask) return 0;
  int shift = 0, bits = 0;
  while (!((mask >> shift) & 1u)) ++shift;
  while (shift + bits < 32 && ((mask >> (shift + bits)) & 1u)) ++bits;
  uint32_t value = (pixel & mask) >> shift;
  return bits >= 8 ? value >> (bits - 8) : (value * 255u) / ((1u << bits) - 1u);
}

const VisualRecord* RootVisual(ScreenRecord* screen) {
  for (int i = 0; i < screen->numVisuals; ++i)
    if (screen->visuals[i].vid == screen->rootVisual) return &screen->visuals[i];
  return nullptr;
}

// A pixel of the root visual as a DIB colour (0x00RRGGBB).
uint32_t DibColour(uint32_t pixel, const VisualRecord* visual) {
  // With no masks to split it by, the pixel is passed on unchanged.
  if (!visual || !visual->redMask) return pixel;
  return Channel8(pixel, visual->redMask) << 16 | Channel8(pixel, visual->greenMask) << 8 | Channel8(pixel, visual->blueMask);
}

// Finds the row size the server uses for a depth, rounded up to the scanline pad. At 24 bits,
// width 10 and pad 32: 240 bits round up to 256, so 32 bytes. False means the depth is not in the
// server's list.
bool ImageLayout(int depth, int* bitsPerPixel, uint64_t* rowBytes, int width) {
  for (int i = 0; i < OutputInfo.numPixmapFormats; ++i) {
    const PixmapFormat& f = OutputInfo.formats[i];
    if (f.depth != depth) continue;
    uint64_t pad = f.scanlinePad ? f.scanlinePad : 32;
    *bitsPerPixel = f.bitsPerPixel;
    *rowBytes = (static_cast<uint64_t>(width) * f.bitsPerPixel + pad - 1) / pad * pad / 8;
    return true;
  }
  return false;
}

// The pixmap's pixels as a Windows bitmap of its size: monochrome for depth 1, else 32-bit colour through
// the root visual's masks (true colour; other classes would need their colormap).
HBITMAP BitmapFromPixmap(PixmapRecord* pixmap) {
  int width = pixmap->drawable.width, height = pixmap->drawable.height, depth = pixmap->drawable.depth;
  int bpp = 0;
  uint64_t rowBytes = 0;
  if (width <= 0 || height <= 0 || !ImageLayout(depth, &bpp, &rowBytes, width)) return nullptr;
  uint64_t imageSize = rowBytes * static_cast<uint64_t>(height);
  bool mono = depth == 1;
  const VisualRecord* visual = RootVisual(pixmap->drawable.screen);
  // DIB rows end on a 32-bit boundary: a monochrome row of 33 pixels takes (33 + 31) / 32 * 4 = 8
  // bytes. At 32 bits per pixel this holds without rounding.
  uint64_t dibRow = mono ? (static_cast<uint64_t>(width) + 31) / 32 * 4 : static_cast<uint64_t>(width) * 4;
  uint64_t dibSize = dibRow * static_cast<uint64_t>(height);
  // Checked in 64 bits before the casts below, which would otherwise cut a larger size short and
  // leave the blocks too small.
  if (imageSize > 0x10000000u || dibSize > 0x10000000u) return nullptr;
  auto* image = static_cast<uint8_t*>(Xalloc(static_cast<uint32_t>(imageSize)));
  auto* dib = static_cast<uint8_t*>(Xalloc(static_cast<uint32_t>(dibSize)));
  HBITMAP bitmap = nullptr;
  if (image && dib) {
    std::memset(dib, 0, static_cast<size_t>(dibSize));
    pixmap->drawable.screen->GetImage(&pixmap->drawable, 0, 0, width, height, 2, 0xFFFFFFFFu, image);
    for (int y = 0; y < height; ++y) {
      const uint8_t* row = image + rowBytes * y;
      uint8_t* out = dib + dibRow * y;
      for (int x = 0; x < width; ++x) {
        uint32_t pixel = ImagePixel(row, x, bpp);
        if (mono) {
          // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1. The rows were
          // zeroed, so clear pixels need no write.
          if (pixel) out[x >> 3] = static_cast<uint8_t>(out[x >> 3] | (0x80 >> (x & 7)));
        } else {
          uint32_t colour = DibColour(pixel, visual);
          std::memcpy(out + 4 * x, &colour, 4);
        }
      }
    }
    if (mono) {
      // Made with CreateBitmap because CreateDIBitmap on a screen context would give a bitmap in
      // the screen's colour format rather than a monochrome one.
      bitmap = CreateBitmap(width, height, 1, 1, nullptr);
      // BITMAPINFO has room for one colour, and a 1-bit DIB needs two: pixel 0 becomes black and
      // pixel 1 white.
      struct {
        BITMAPINFOHEADER header;
        RGBQUAD colours[2];
      } info = {{sizeof(BITMAPINFOHEADER), width, -height, 1, 1, BI_RGB, 0, 0, 0, 0, 0}, {{0, 0, 0, 0}, {255, 255, 255, 0}}};
      HDC screenDc = GetDC(nullptr);
      if (bitmap && !SetDIBits(screenDc, bitmap, 0, height, dib, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS)) {
        DeleteObject(bitmap);
        bitmap = nullptr;
      }
      ReleaseDC(nullptr, screenDc);
    } else {
      BITMAPINFO info = {};
      // The negative height marks the rows as top-down, matching the order in which they were
      // written; a positive one would turn the picture upside down.
      info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
      HDC screenDc = GetDC(nullptr);
      bitmap = CreateDIBitmap(screenDc, &info.bmiHeader, CBM_INIT, dib, &info, DIB_RGB_COLORS);
      ReleaseDC(nullptr, screenDc);
    }
  }
  Xdealloc(image);
  Xdealloc(dib);
  return bitmap;
}

// The property holds a pixmap id, and only the first item is used. The pixels are copied, so the
// client's pixmap stays its own. The bitmap passes to Windows if SetClipboardData succeeds and is
// deleted here if not.
int PixmapToClipboard(ClipboardConverter*, WindowRecord*, const uint8_t* data, int format, uint32_t count, Atom) {
  if (format != 32 || count < 1 || !data) return -1;
  XID id;
  std::memcpy(&id, data, 4);
  auto* pixmap = static_cast<PixmapRecord*>(LookupResourceByType(id, kResourcePixmap));
  if (!pixmap) return -1;
  HBITMAP bitmap = BitmapFromPixmap(pixmap);
  if (!bitmap) return -1;
  OpenedClipboard clipboard;
  if (clipboard.open && SetClipboardData(CF_BITMAP, bitmap)) return 0;
  DeleteObject(bitmap);
  return -1;
}

// Reads one 16-bit channel of a cell: 0 is red, 1 green, anything else blue. A missing table, an
// index past the end or an empty shared entry gives 0, so a short colormap fills the rest of the
// palette with black.
uint16_t Channel(const ColormapEntry* entries, int count, int index, int which) {
  if (!entries || index >= count) return 0;
  const ColormapEntry& e = entries[index];
  if (!e.isShared) return which == 0 ? e.color.local.red : which == 1 ? e.color.local.green : e.color.local.blue;
  const SharedColorEntry* shared = which == 0 ? e.color.shared.red : which == 1 ? e.color.shared.green : e.color.shared.blue;
  return shared ? shared->color : 0;
}

// A palette of 2^(the visual's planes) entries (at most 256) from the colormap's cells.
int ColormapToClipboard(ClipboardConverter*, WindowRecord*, const uint8_t* data, int format, uint32_t count, Atom) {
  if (format != 32 || count < 1 || !data) return -1;
  XID id;
  std::memcpy(&id, data, 4);
  auto* colormap = static_cast<ColormapRecord*>(LookupResourceByType(id, kResourceColormap));
  if (!colormap || !colormap->visual) return -1;
  int planes = colormap->visual->nplanes;
  // 4 planes give 16 entries, 24 give the maximum of 256, and a plane count of 0 or less is
  // treated as 1, giving 2.
  int entries = planes >= 8 ? 256 : 1 << (planes > 0 ? planes : 1);
  int cells = colormap->visual->colormapEntries;
  bool decomposed = colormap->visualClass == kTrueColor || colormap->visualClass == kDirectColor;
  // LOGPALETTE already contains one entry, so this is one more than needed.
  auto* logical = static_cast<LOGPALETTE*>(Xalloc(sizeof(LOGPALETTE) + entries * sizeof(PALETTEENTRY)));
  if (!logical) return -1;
  logical->palVersion = 0x300;
  logical->palNumEntries = static_cast<WORD>(entries);
  for (int i = 0; i < entries; ++i) {
    const ColormapEntry* reds = colormap->red;
    PALETTEENTRY& out = logical->palPalEntry[i];
    out.peRed = static_cast<BYTE>(Channel(reds, cells, i, 0) >> 8);
    // TrueColor and DirectColor maps have separate tables for green and blue, each read through
    // its first channel. Other classes keep all three channels in the cells of the red table. The
    // shift reduces 16 bits to 8.
    out.peGreen = static_cast<BYTE>(Channel(decomposed ? colormap->green : reds, cells, i, decomposed ? 0 : 1) >> 8);
    out.peBlue = static_cast<BYTE>(Channel(decomposed ? colormap->blue : reds, cells, i, decomposed ? 0 : 2) >> 8);
    out.peFlags = 0;
  }
  HPALETTE palette = CreatePalette(logical);
  // CreatePalette has made its own copy, so the description can go whether or not it succeeded.
  Xdealloc(logical);
  if (!palette) return -1;
  OpenedClipboard clipboard;
  if (clipboard.open && SetClipboardData(CF_PALETTE, palette)) return 0;
  DeleteObject(palette);
  return -1;
}

int BitmapAvailable(ClipboardConverter*) { return IsClipboardFormatAvailable(CF_BITMAP) ? 0 : -1; }
// The cheap format test comes first, so the clipboard is opened only when there is a bitmap to
// measure.
int MonoBitmapAvailable(ClipboardConverter*) { return BitmapAvailable(nullptr) == 0 && ClipboardBitmapBits() == 1 ? 0 : -1; }
int PaletteAvailable(ClipboardConverter*) { return IsClipboardFormatAvailable(CF_PALETTE) ? 0 : -1; }
// Used for COLORMAP, which is converted from X to Windows but not back.
int NeverToX(ClipboardConverter*, WindowRecord*, uint8_t**, int*, uint32_t*, Atom) { return -1; }

}  // namespace

// Stage 0 adds PIXMAP, BITMAP and COLORMAP, stage 1 adds DRAWABLE. RegisterClipboardConverters
// calls them at different points to set the list order. DRAWABLE uses the same converters as
// PIXMAP.
void RegisterPixmapConverters(int stage) {
  if (stage == 0) {
    RegisterClipboardConverter(AtomForName("PIXMAP", 6, true), CF_BITMAP, 32, PixmapToX, PixmapToClipboard, BitmapAvailable);
    RegisterClipboardConverter(AtomForName("BITMAP", 6, true), CF_BITMAP, 32, MonoBitmapToX, PixmapToClipboard,
                               MonoBitmapAvailable);
    RegisterClipboardConverter(AtomForName("COLORMAP", 8, true), CF_PALETTE, 32, NeverToX, ColormapToClipboard,
                               PaletteAvailable);
  } else {
    RegisterClipboardConverter(AtomForName("DRAWABLE", 8, true), CF_BITMAP, 32, PixmapToX, PixmapToClipboard,
                               BitmapAvailable);
  }
}

void UnregisterPixmapConverters() {
  static const char* const kNames[] = {"PIXMAP", "BITMAP", "COLORMAP", "DRAWABLE"};
  for (const char* name : kNames) RemoveClipboardConverter(AtomForName(name, static_cast<uint32_t>(std::strlen(name)), false));
  // Forced after the converters are gone, so no request can add an export that would then be left
  // behind.
  ExpireExportedPixmaps(true);
}

void TouchExportedPixmap(XID window, Atom property) {
  for (ExportedPixmap* e = exports; e; e = e->next) {
    if (e->requestor != window || e->property != property) continue;
    uint32_t now = GetTickCount();
    // 0 means the property is still in use, so a tick count that happens to be 0 is stored as 1.
    e->lastUse = now ? now : 1;
  }
}

// Frees the exports whose property was deleted long enough ago, and those of windows that are gone.
void ExpireExportedPixmaps(bool force) {
  uint32_t now = GetTickCount();
  for (ExportedPixmap** link = &exports; *link;) {
    ExportedPixmap* e = *link;
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x100 is
    // 0x200, or 512 ms. An entry never stamped does not expire by time, but goes when forced or
    // when its window no longer exists.
    bool expired = force || !LookupWindow(e->requestor) || (e->lastUse != 0 && now - e->lastUse > kExportLifetimeMs);
    if (expired)
      FreeExport(link);
    else
      link = &e->next;
  }
}

// Includes exports already past their time, which stay listed until ExpireExportedPixmaps next
// runs.
int ExportedPixmapCount() {
  int n = 0;
  for (ExportedPixmap* e = exports; e; e = e->next) ++n;
  return n;
}
