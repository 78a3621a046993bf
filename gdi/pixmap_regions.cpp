// Bitmaps as regions: the set bits of a depth-1 pixmap as banded boxes (clip masks, shapes), coarsened
// when they need too many boxes, and the simplification of a region through such a bitmap.
#include <cstring>

#include "dc_record.h"
#include "drawing_ops.h"
#include "gdi_objects.h"
#include "gdi_state.h"
#include "heap.h"
#include "images.h"
#include "log.h"
#include "pixmaps.h"
#include "window_paint.h"

namespace {

// Turns the 1 bits of a depth-1 bitmap into a region of y-sorted bands of boxes. ScanBitmap
// collects the boxes in a BoxList and RegionOfBoxes copies them into a region. When a scan passes
// its box limit, PixmapToRegion reduces a private copy and scans again, with a larger factor each
// round. sysRegionFromBitmap simplifies a region the same way, by first painting it white on black
// into a scratch bitmap.
constexpr int kClipMaskBoxLimit = 32000;

// Owns its array and frees it on destruction, so hand it on by reference or pointer: a plain copy
// would free the same array twice.
struct BoxList {
  RegionBox* boxes = nullptr;
  int count = 0;
  int capacity = 0;
  ~BoxList() { Xdealloc(boxes); }
  bool Add(const RegionBox& box) {
    if (count == capacity) {
      // Capacity runs 64, 128, 256 and so on; the members change only once the larger array
      // exists.
      int grown = capacity ? capacity * 2 : 64;
      auto* more = static_cast<RegionBox*>(Xrealloc(boxes, static_cast<uint32_t>(grown) * sizeof(RegionBox)));
      if (!more) return false;
      boxes = more;
      capacity = grown;
    }
    boxes[count++] = box;
    return true;
  }
};

BoxRegion* RegionOfBoxes(const BoxList& list) {
  if (list.count == 0) return NewRegion(nullptr, 1);
  if (list.count == 1) return NewRegion(&list.boxes[0], 1);
  BoxRegion* region = NewRegion(nullptr, list.count);
  if (!region) return nullptr;
  // The copy below writes list.count boxes, so a region with less room is given up rather than
  // overrun.
  if (!region->data || region->data->capacity < list.count) {
    DisposeRegion(region);
    return nullptr;
  }
  std::memcpy(region->data->boxes, list.boxes, sizeof(RegionBox) * static_cast<size_t>(list.count));
  region->data->count = list.count;
  RegionBox extents = list.boxes[0];
  for (int i = 1; i < list.count; ++i) {
    if (list.boxes[i].x1 < extents.x1) extents.x1 = list.boxes[i].x1;
    if (list.boxes[i].x2 > extents.x2) extents.x2 = list.boxes[i].x2;
  }
  // The boxes come in ascending y and those of one band share their y2, so the last box holds the
  // bottom edge and the first the top. Left and right edges can lie in any box and need the loop.
  extents.y2 = list.boxes[list.count - 1].y2;
  region->extents = extents;
  return region;
}

enum class Scan { kDone, kTooMany, kFailed };

// Runs of 1 bits row by row; a row whose runs repeat the previous row's grows that band instead.
Scan ScanBitmap(PixmapRecord* bitmap, int limit, BoxList* list) {
  int w = bitmap->drawable.width, h = bitmap->drawable.height;
  // Rows are padded to whole 16-bit words: a width of 17 takes 4 bytes.
  uint32_t rowBytes = 2u * ((static_cast<uint32_t>(w) + 15) / 16);
  int band = rowBytes >= 32757 ? 1 : static_cast<int>(32756 / rowBytes);
  if (band > h) band = h;
  auto* buffer = static_cast<uint8_t*>(Xalloc(rowBytes * static_cast<uint32_t>(h)));
  if (!buffer) return Scan::kFailed;
  GetMonoBits(bitmap, w, h, buffer);
  int bandStart = 0, bandCount = 0;  // the previous row's boxes in the list
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = buffer + static_cast<size_t>(rowBytes) * y;
    int rowStart = list->count;
    for (int x = 0; x < w;) {
      // The leftmost pixel is the top bit of its byte: x = 10 reads byte 1, shifted right by 5.
      if (!((row[x >> 3] >> (7 - (x & 7))) & 1)) {
        ++x;
        continue;
      }
      int start = x;
      while (x < w && ((row[x >> 3] >> (7 - (x & 7))) & 1)) ++x;
      // Boxes exclude their right and bottom edges: bits 3 to 5 set in row 7 give {3, 7, 6, 8}.
      if (!list->Add({start, y, x, y + 1})) {
        Xdealloc(buffer);
        return Scan::kFailed;
      }
    }
    int rowCount = list->count - rowStart;
    // The y2 test keeps bands apart across a blank row, which leaves bandStart pointing at the
    // band above the gap.
    bool same = rowCount > 0 && rowCount == bandCount && list->boxes[bandStart].y2 == y;
    for (int i = 0; same && i < rowCount; ++i) {
      same = list->boxes[bandStart + i].x1 == list->boxes[rowStart + i].x1 &&
             list->boxes[bandStart + i].x2 == list->boxes[rowStart + i].x2;
    }
    if (same) {
      for (int i = 0; i < bandCount; ++i) list->boxes[bandStart + i].y2 = y + 1;
      // Drops this row's boxes again, as the band above now covers them.
      list->count = rowStart;
    } else if (rowCount > 0) {
      bandStart = rowStart;
      bandCount = rowCount;
    }
    // Tested after merging, so a tall shape of identical rows costs only the boxes of one row.
    if (list->count > limit) {
      Xdealloc(buffer);
      return Scan::kTooMany;
    }
  }
  Xdealloc(buffer);
  return Scan::kDone;
}

// A copy of the bitmap to coarsen: the client's own pixmap (a clip mask, a shape) stays as it is.
PixmapRecord* CopyOfBitmap(PixmapRecord* bitmap) {
  int w = bitmap->drawable.width, h = bitmap->drawable.height;
  PixmapRecord* copy = CreateCachedPixmap(bitmap->drawable.screen, w, h, 1, kCachedExactSize);
  if (!copy) return nullptr;
  uint32_t size = 2u * ((static_cast<uint32_t>(w) + 15) / 16) * static_cast<uint32_t>(h);
  auto* bits = static_cast<uint8_t*>(Xalloc(size));
  if (!bits) {
    sysDestroyPixmap(copy);
    return nullptr;
  }
  GetMonoBits(bitmap, w, h, bits);
  SetMonoBits(copy, w, h, bits);
  Xdealloc(bits);
  return copy;
}

}  // namespace

// The first scan reads the bitmap as it is; each kTooMany then reduces the copy by 2, 4, 8 and so
// on up to 32768 before the next scan. A bitmap without set bits still gives a region, while null
// means a wrong depth or a failed allocation.
BoxRegion* PixmapToRegion(PixmapRecord* bitmap, int limit) {
  if (!bitmap || bitmap->drawable.depth != 1) return nullptr;
  PixmapRecord* scanned = bitmap;
  PixmapRecord* copy = nullptr;
  BoxRegion* result = nullptr;
  for (int factor = 2;; factor *= 2) {
    BoxList list;
    Scan scan = ScanBitmap(scanned, limit, &list);
    if (scan == Scan::kFailed) break;
    if (scan == Scan::kDone || factor > 32768) {
      if (scan == Scan::kTooMany) WriteLog("PixmapToRegion: can't simplify pixmap any more\n");
      result = RegionOfBoxes(list);
      break;
    }
    // Made at the first overflow only, so a bitmap that fits its limit is never copied.
    if (!copy) {
      copy = CopyOfBitmap(bitmap);
      if (!copy) break;
      scanned = copy;
    }
    sysReducePixmap(copy, factor);
  }
  if (copy) sysDestroyPixmap(copy);
  return result;
}

BoxRegion* ClipMaskToRegion(PixmapRecord* bitmap) { return PixmapToRegion(bitmap, kClipMaskBoxLimit); }

// The scratch bitmap runs from (0, 0) to the region's right and bottom edges, so coordinates are
// kept and whatever lies at negative ones is cut off. Extents of 10..50 by 20..80 give a bitmap of
// 50 by 80.
BoxRegion* sysRegionFromBitmap(BoxRegion* region, ScreenRecord* screen, int limit) {
  if (!region || !screen || !RegionHasBoxes(region)) return nullptr;
  const RegionBox& e = region->extents;
  if (e.x2 <= 0 || e.y2 <= 0) return nullptr;
  PixmapRecord* bitmap = CreateCachedPixmap(screen, e.x2, e.y2, 1, kCachedExactSize);
  if (!bitmap) return nullptr;
  DcRecord* dc = GdiState.GlyphMemoryDc;
  SysBrush* white = sysGetSolidBrush(0xffffff);
  if (dc && white) {
    PixmapRecord* previous = sysSelectPixmap(dc, bitmap);
    // A failed selection leaves dc->pixmap null; drawing then would go to the default bitmap.
    if (dc->pixmap == bitmap) {
      sysSetViewportOrg(dc, 0, 0);
      // With the clip lifted, the blackout reaches the whole bitmap, which may hold pixels from an
      // earlier use.
      HRGN clip = sysSelectClipRgn(dc, nullptr);
      BitBlt(dc->hdc, 0, 0, e.x2, e.y2, nullptr, 0, 0, BLACKNESS);
      if (clip) sysSelectClipRgn(dc, clip);
      sysFillRegionUnclipped(&bitmap->drawable, dc, region, white);
    }
    // The brush leaves the context before its release below.
    sysSelectBrush(dc, nullptr, nullptr, nullptr);
    sysSelectPixmap(dc, previous);
  }
  sysReleaseBrush(white);
  // The bitmap is the back end's own, so it may be coarsened in place.
  BoxRegion* simple = PixmapToRegion(bitmap, limit);
  sysDestroyPixmap(bitmap);
  return simple;
}
