// Solid and pattern brushes and pens: shared by value through the resource cache's rings, made in GDI when
// first selected, given back by the cache while not selected.
#include <cstring>

#include "dc_record.h"
#include "gc_ops.h"
#include "gdi_objects.h"
#include "gdi_state.h"
#include "heap.h"
#include "host_window.h"
#include "images.h"
#include "log.h"
#include "pixmaps.h"

namespace {

// Hands out counted brush and pen records and selects them into device contexts. Solid brushes and
// pens are looked up in rings hashed by colour and get their GDI object when first selected; a
// pattern brush is made at once and hangs on the ring of its pattern pixmap. Getting a record adds
// one use, releasing it takes one away, and being selected adds kSelectedUse on top. The cache can
// drop a solid brush's or pen's handle and keep the record, which makes the object again at the
// next selection. The cache is charged only for existing GDI objects, so deleting a handle gives
// its cost back.
enum : int { kKindTile = 1, kKindStippled = 2 };

HGDIOBJ MakeSolidBrushObject(void* context) { return sysCreateSolidBrushObject(*static_cast<COLORREF*>(context)); }
// Unlike the solid case, context is the bitmap handle itself, not a pointer to it.
HGDIOBJ MakePatternBrushObject(void* context) { return sysCreatePatternBrushObject(static_cast<HBITMAP>(context)); }

// Packs the three pen values behind the single context pointer that CreateTryingHarder passes on.
struct PenRequest {
  int style, width;
  COLORREF colour;
};
HGDIOBJ MakePenObject(void* context) {
  auto* r = static_cast<PenRequest*>(context);
  return sysCreatePenObject(r->style, r->width, r->colour);
}

// The rings are circular with the bucket as sentinel, so reaching head again means not found. The
// cast needs the node to be the first member of SysBrush.
SysBrush* FindSolidBrush(ResourceCacheNode* head, COLORREF colour) {
  if (!head) return nullptr;
  for (ResourceCacheNode* n = head->next; n != head; n = n->next) {
    auto* brush = reinterpret_cast<SysBrush*>(n);
    if (brush->foreground == colour) return brush;
  }
  return nullptr;
}

// Without a bucket the node becomes a ring of its own: lookups will not find it, but RingUnlink
// still works on it.
void AttachToRing(ResourceCacheNode* head, ResourceCacheNode* node) {
  if (head) {
    RingInsertAfter(head, node);
  } else {
    MakeRingEmpty(node);
  }
}

// Without a GC, for tiled fills and in monochrome mode the pattern counts as a tile; otherwise the
// GC's own fill kind decides.
int PatternKind(GCRecord* gc) {
  if (!gc || gc->fillStyle == 1 || GdiState.MonochromeMode) return kKindTile;
  return GcState(gc)->fillKind;
}

// The pattern's ZPixmap bits, or null; the caller frees them.
uint8_t* ReadPatternBits(PixmapRecord* pattern) {
  int w = pattern->drawable.width, h = pattern->drawable.height, depth = pattern->drawable.depth;
  uint32_t size = PaddedScanlineBytes(w, depth) * static_cast<uint32_t>(h);
  auto* bits = static_cast<uint8_t*>(Xalloc(size));
  if (!bits) return nullptr;
  // Cleared first, so padding or anything the read does not fill in comes out as 0.
  std::memset(bits, 0, size);
  sysGetPixmapBits(pattern, w, h, depth, kZPixmap, 0xFFFFFFFFu, bits);
  return bits;
}

HBRUSH PatternBrushTryingHarder(HBITMAP bitmap, const char* firstFailure) {
  return static_cast<HBRUSH>(CreateTryingHarder(MakePatternBrushObject, bitmap, firstFailure, false));
}

void LogNoPatternBrush(PixmapRecord* pattern) {
  WriteLog("sysCreatePatternBrush: Fail to create pattern brush\n");
  WriteLog("bitmap size %d X %d\n", pattern->drawable.width, pattern->drawable.height);
}

// Paints an 8 x 8 scratch pixmap from the pattern repeated from its corner.
HBRUSH BrushFromSmallPattern(PixmapRecord* pattern) {
  int depth = pattern->drawable.depth;
  // The pattern's own depth: a stipple made into a colour bitmap would lose the text and background
  // colours a depth-1 pattern brush is drawn with.
  PixmapRecord* scratch = CreateCachedPixmap(pattern->drawable.screen, 8, 8, depth, kCachedExactSize);
  if (!scratch) {
    WriteLog("sysCreatePatternBrush: Cannot create pixmap\n");
    return nullptr;
  }
  uint8_t* bits = ReadPatternBits(pattern);
  DcRecord* dc = GdiState.PrimaryMemoryDc;
  if (bits && dc) {
    PixmapRecord* previous = sysSelectPixmap(dc, scratch);
    if (dc->pixmap == scratch) {
      sysSetROP2(dc, R2_COPYPEN);
      int w = pattern->drawable.width, h = pattern->drawable.height;
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
          // The remainders repeat the pattern: for one 3 wide and 5 high, the point 7, 7 takes
          // column 1 of row 2.
          SetPixel(dc->hdc, x, y, sysPixelColor(depth, sysGetPixel(bits, depth, w, x % w, y % h)));
        }
      }
    }
    // The scratch pixmap leaves the DC before its bitmap is made into a brush and the pixmap is
    // destroyed.
    sysSelectPixmap(dc, previous);
  }
  if (bits) Xdealloc(bits);
  HBRUSH brush = nullptr;
  if (PixmapNodeOf(scratch)->node.handle) {
    brush = PatternBrushTryingHarder(static_cast<HBITMAP>(PixmapNodeOf(scratch)->node.handle),
                                     "Failed to create pat brush trying harder\n");
  }
  sysDestroyPixmap(scratch);
  return brush;
}

HBRUSH BrushFromLargePattern(PixmapRecord* pattern) {
  PixmapNode* node = PixmapNodeOf(pattern);
  if (!node->node.handle && GdiState.PrimaryMemoryDc) {
    DcRecord* dc = GdiState.PrimaryMemoryDc;
    // The inner call selects the pattern, the outer one puts back what it returned. The detour is
    // there to get the bitmap handle made, which the test below then checks.
    sysSelectPixmap(dc, sysSelectPixmap(dc, pattern));
  }
  if (!node->node.handle) return nullptr;
  return PatternBrushTryingHarder(static_cast<HBITMAP>(node->node.handle), "Failed to create pat brush trying harder\n");
}

SysBrush* FinishPatternBrush(HBRUSH handle, PixmapRecord* pattern, int depth, int kind) {
  // Takes over the handle: it is deleted here if no record can be made for it, so callers need not
  // clean up.
  SysBrush* brush = sysAllocBrush(handle, kCachePatBrush, depth);
  if (!brush) {
    DeleteObject(handle);
    return nullptr;
  }
  // On the pattern's own ring, where sysCreatePatternBrush looks for it the next time the same
  // pixmap is used.
  AttachToRing(&PixmapNodeOf(pattern)->node, &brush->node);
  AddToActive(&brush->node);
  brush->fillKind = static_cast<uint8_t>(kind);
  // The cost follows the depth stored in the brush, so DestroyBrushNode gives back the same
  // amount.
  ChargeCache(kCachePatBrush, BrushCost(depth));
  return brush;
}

}  // namespace

// The use count of 1 belongs to the caller, who returns it with sysReleaseBrush. Nothing is
// charged here, and handle may be null for a brush that is to be made later.
SysBrush* sysAllocBrush(HBRUSH handle, int type, int depth) {
  auto* brush = static_cast<SysBrush*>(Xalloc(sizeof(SysBrush)));
  if (!brush) {
    WriteLog("Failed to create SysBrush type %d\n", type);
    return nullptr;
  }
  std::memset(brush, 0, sizeof *brush);
  brush->node.type = static_cast<uint8_t>(type);
  brush->node.useCount = 1;
  brush->node.handle = handle;
  brush->depth = static_cast<uint8_t>(depth);
  MakeRingEmpty(&brush->node);
  ResourceTypeInfo& info = ResourceCache.types[type];
  ++info.items;
  ++info.misses;
  return brush;
}

SysBrush* sysGetSolidBrush(COLORREF colour) {
  ResourceCacheNode* head = HashBucket(&ResourceCache.solidBrushes, colour);
  if (SysBrush* found = FindSolidBrush(head, colour)) {
    // Moved to the front of its bucket, so colours in frequent use are found after few steps.
    RingMoveAfter(head, &found->node);
    ++found->node.useCount;
    ++ResourceCache.types[kCacheSolidBrush].hits;
    return found;
  }
  SysBrush* brush = sysAllocBrush(nullptr, kCacheSolidBrush, GdiState.bitsPerPixel);
  if (!brush) return nullptr;
  AttachToRing(head, &brush->node);
  // The record has no GDI object yet, so it starts on the inactive list; NoteSelectedBrush moves
  // it to the active one.
  AddToInactive(&brush->node);
  brush->foreground = colour;
  return brush;
}

HBRUSH sysMakeSolidBrush(COLORREF colour) {
  int32_t cost = BrushCost(GdiState.bitsPerPixel);
  // Charged before the object exists, so that the budget test already counts it; a failed creation
  // gives the amount back.
  ChargeCache(kCacheSolidBrush, cost);
  if (CacheOverBudget()) TrimResourceCache();
  HGDIOBJ brush = CreateTryingHarder(MakeSolidBrushObject, &colour, "Failed to create Solid brush trying harder\n", false);
  if (!brush) {
    WriteLog("Failed to create solid brush\n");
    UnchargeCache(kCacheSolidBrush, cost);
    return nullptr;
  }
  return static_cast<HBRUSH>(brush);
}

// Only the count goes down. Record and handle stay in the cache, ready for the next request.
void sysReleaseBrush(SysBrush* brush) {
  if (brush) --brush->node.useCount;
}

SysBrush* sysCreatePatternBrush(DrawableHeader* drawable, GCRecord* gc, PixmapRecord* pattern) {
  (void)drawable;
  if (!pattern) return nullptr;
  int kind = PatternKind(gc);
  ResourceCacheNode* ring = &PixmapNodeOf(pattern)->node;
  for (ResourceCacheNode* n = ring->next; n && n != ring; n = n->next) {
    auto* brush = reinterpret_cast<SysBrush*>(n);
    // The kind is all that is compared, as the ring already belongs to this pattern. One pixmap
    // can thus have a tile brush and a stippled brush side by side.
    if (brush->fillKind != kind) continue;
    ++ResourceCache.types[kCachePatBrush].hits;
    ++brush->node.useCount;
    return brush;
  }
  int depth = pattern->drawable.depth;
  if (GdiState.graphics.drawingOperation[9] == kModeCustom && kind == kKindTile && depth > 1) {
    // Null here means that the tile has more than two colours or a step failed; the ordinary
    // pattern brush is then tried.
    if (SysBrush* stipple = sysTileToStipple(drawable, gc, pattern)) return stipple;
  }
  bool large = pattern->drawable.width >= 8 && pattern->drawable.height >= 8;
  HBRUSH handle = large ? BrushFromLargePattern(pattern) : BrushFromSmallPattern(pattern);
  // Trimming comes before the new brush is put on any list, so it cannot itself be trimmed.
  if (CacheOverBudget()) TrimResourceCache();
  if (!handle) {
    LogNoPatternBrush(pattern);
    return nullptr;
  }
  SysBrush* brush = FinishPatternBrush(handle, pattern, depth, kind);
  if (!brush) return nullptr;
  if (GdiState.MonochromeMode) {
    brush->foreground = 0;
    brush->background = 0xffffff;
  } else {
    // -1 marks a brush without colours of its own: PatternColours then takes them from the GC at
    // each selection.
    brush->foreground = brush->background = static_cast<COLORREF>(-1);
  }
  return brush;
}

SysBrush* sysTileToStipple(DrawableHeader*, GCRecord*, PixmapRecord* tile) {
  PixmapRecord* scratch = CreateCachedPixmap(tile->drawable.screen, 8, 8, 1, kCachedExactSize);
  if (!scratch) {
    WriteLog("sysTileToStipple: Cannot create pixmap\n");
    return nullptr;
  }
  DcRecord* dc = GdiState.PrimaryMemoryDc;
  uint8_t* bits = ReadPatternBits(tile);
  // Serves as success flag too: it turns false when the bits, the DC or the selection is lacking,
  // or when a third colour turns up.
  bool twoColours = bits && dc;
  uint32_t a = 0, b = 0;
  int seen = 0;
  if (twoColours) {
    PixmapRecord* previous = sysSelectPixmap(dc, scratch);
    twoColours = dc->pixmap == scratch;
    if (twoColours) sysSetROP2(dc, R2_COPYPEN);
    int w = tile->drawable.width, h = tile->drawable.height, depth = tile->drawable.depth;
    for (int x = 0; x < 8 && twoColours; ++x) {
      for (int y = 0; y < 8 && twoColours; ++y) {
        uint32_t pixel = sysGetPixel(bits, depth, w, x % w, y % h);
        // The first colour met becomes a, the next different one b. Pixels 5, 5, 9 set a to 5 and
        // b to 9; a following 7 matches neither and ends the attempt.
        if (seen == 0 || pixel == a) {
          a = pixel;
          seen = seen ? seen : 1;
          SetPixel(dc->hdc, x, y, 0);
        } else if (seen == 1 || pixel == b) {
          b = pixel;
          seen = 2;
          SetPixel(dc->hdc, x, y, 0xffffff);
        } else {
          twoColours = false;
        }
      }
    }
    sysSelectPixmap(dc, previous);
  }
  if (bits) Xdealloc(bits);
  if (!twoColours) {
    sysDestroyPixmap(scratch);
    return nullptr;
  }
  if (CacheOverBudget()) TrimResourceCache();
  HBRUSH handle = nullptr;
  if (PixmapNodeOf(scratch)->node.handle) {
    handle = PatternBrushTryingHarder(static_cast<HBITMAP>(PixmapNodeOf(scratch)->node.handle),
                                      "Failed to create pattern brush trying harder\n");
  }
  sysDestroyPixmap(scratch);
  if (!handle) {
    LogNoPatternBrush(tile);
    return nullptr;
  }
  // The brush is attached to the tile, not to the scratch pixmap, and has the tile kind, so the
  // next lookup for this tile finds it without another conversion.
  SysBrush* brush = FinishPatternBrush(handle, tile, 1, kKindTile);
  if (!brush) return nullptr;
  // Pixels of colour a were written as 0 bits, which GDI paints in the text colour, and
  // PatternColours sets that from foreground. A tile of a single colour uses it for both.
  brush->foreground = sysPixelColor(tile->drawable.depth, a);
  brush->background = sysPixelColor(tile->drawable.depth, seen == 2 ? b : a);
  return brush;
}

namespace {

// The bookkeeping after a brush is selected into a record.
SysBrush* NoteSelectedBrush(DcRecord* dc, SysBrush* brush) {
  // The brush must not be the current one already, or the step for previous would clear the dc
  // just set; the callers return early in that case.
  SysBrush* previous = dc->brush;
  MoveToActive(&brush->node);
  brush->dc = dc;
  brush->node.useCount += kSelectedUse;
  dc->brush = brush;
  if (previous) {
    // A brush can have been selected into another record since; its dc is cleared only while it
    // still names this one.
    if (previous->dc == dc) previous->dc = nullptr;
    previous->node.useCount -= kSelectedUse;
  }
  return previous;
}

SysBrush* SelectSolidBrush(DcRecord* dc, SysBrush* brush) {
  sysSetBkMode(dc, OPAQUE);
  if (dc->brush == brush) return brush;
  if (brush->node.handle) {
    SelectObject(dc->hdc, brush->node.handle);
  } else {
    // No object yet, or the cache has taken it back: it is made again from the colour kept in the
    // record.
    ++ResourceCache.types[kCacheSolidBrush].reloads;
    HBRUSH made = sysMakeSolidBrush(brush->foreground);
    if (made) {
      brush->node.handle = made;
      SelectObject(dc->hdc, made);
    } else {
      // With the null brush, fills paint nothing instead of going on with the previous brush's
      // object.
      SelectObject(dc->hdc, GetStockObject(NULL_BRUSH));
    }
  }
  return NoteSelectedBrush(dc, brush);
}

void PatternColours(DcRecord* dc, SysBrush* brush, GCRecord* gc) {
  // Takes the colours from the GC if the brush has none of its own. With neither, the DC's colours
  // stay as they are.
  if (gc && brush->foreground == static_cast<COLORREF>(-1)) {
    GdiGcState* s = GcState(gc);
    sysSetBkColor(dc, s->fillColourA);
    sysSetTextColor(dc, s->fillColourB);
  } else if (brush->foreground != static_cast<COLORREF>(-1)) {
    sysSetTextColor(dc, brush->foreground);
    sysSetBkColor(dc, brush->background);
  }
  sysSetBkMode(dc, brush->fillKind == kKindStippled ? TRANSPARENT : OPAQUE);
}

void TakeFromOtherRecord(DcRecord* dc, SysBrush* brush) {
  // The record stores a single brush origin, so a pattern brush is kept in one DC at a time. The
  // last test skips a dc entry whose record has moved on to another brush.
  if (brush->dc && brush->dc != dc && brush->dc->brush == brush) sysSelectBrush(brush->dc, nullptr, nullptr, nullptr);
}

// Win32 aligns a pattern brush to the origin of the device context, where Windows 3.x aligned it to the
// screen: the client area's place on the screen is no part of it, only the root's scroll offset is, and a
// pixmap's memory DC has neither.
SysBrush* SelectPatternBrush(DcRecord* dc, SysBrush* brush, GCRecord* gc, DrawableHeader* drawable) {
  int x = 0, y = 0;
  if (drawable && drawable->kind != kDrawablePixmap) {
    x = DrawableOriginX(drawable) - (RootHostWindow ? RootHostWindow->scrollX : 0);
    y = DrawableOriginY(drawable) - (RootHostWindow ? RootHostWindow->scrollY : 0);
  }
  if (gc) {
    x += gc->patOrgX;
    y += gc->patOrgY;
  }
  PatternColours(dc, brush, gc);
  // The brush origin belongs to the device context, which another pattern brush may have moved since.
  POINT current{0, 0};
  GetBrushOrgEx(dc->hdc, &current);
  // Both the origin noted in the brush and the one in force on the DC must match; a brush last
  // used at 8, 0 needs the full treatment to be used at 0, 0.
  bool originChanged = brush->originX != x || brush->originY != y || current.x != x || current.y != y;
  if (!originChanged) {
    if (dc->brush == brush) return brush;
    TakeFromOtherRecord(dc, brush);
    SelectObject(dc->hdc, brush->node.handle);
    return NoteSelectedBrush(dc, brush);
  }
  brush->originX = x;
  brush->originY = y;
  if (dc->brush == brush) {
    // GDI gives a new origin to the next brush selected. The brush is therefore taken out first,
    // reset, and selected again only after the origin is set. The use count stays, as the record
    // never stopped being current.
    SelectObject(dc->hdc, GetStockObject(NULL_BRUSH));
    sysUnrealizeObject(brush->node.handle);
    sysSetBrushOrg(dc, x, y);
    SelectObject(dc->hdc, brush->node.handle);
    return brush;
  }
  TakeFromOtherRecord(dc, brush);
  sysUnrealizeObject(brush->node.handle);
  sysSetBrushOrg(dc, x, y);
  SelectObject(dc->hdc, brush->node.handle);
  return NoteSelectedBrush(dc, brush);
}

}  // namespace

SysBrush* sysSelectBrush(DcRecord* dc, SysBrush* brush, GCRecord* gc, DrawableHeader* drawable) {
  // A null brush deselects. The previous brush is returned without its selected use, so whoever
  // wants to select it again later must still hold a use of their own.
  if (!brush) {
    SysBrush* previous = dc->brush;
    if (!previous) return nullptr;
    SelectObject(dc->hdc, GetStockObject(NULL_BRUSH));
    dc->brush = nullptr;
    if (previous->dc == dc) previous->dc = nullptr;
    previous->node.useCount -= kSelectedUse;
    return previous;
  }
  if (brush->node.type == kCacheSolidBrush) return SelectSolidBrush(dc, brush);
  return SelectPatternBrush(dc, brush, gc, drawable);
}

// Gives up only the GDI object; the record stays in its ring and SelectSolidBrush makes the object
// anew. GDI does not delete a selected brush, so it must not be in a DC at this point.
bool ReleaseSolidBrush(ResourceCacheNode* node) {
  ++ResourceCache.types[node->type].releases;
  if (node->handle) {
    DeleteObject(node->handle);
    node->handle = nullptr;
    UnchargeCache(node->type, BrushCost(reinterpret_cast<SysBrush*>(node)->depth));
  }
  return true;
}

// Serves solid and pattern brushes alike, since cost and counters go by the node's type. The
// record is freed, so no pointer to it may remain in use.
void DestroyBrushNode(ResourceCacheNode* node) {
  RingUnlink(node);
  if (node->handle) {
    DeleteObject(node->handle);
    node->handle = nullptr;
    UnchargeCache(node->type, BrushCost(reinterpret_cast<SysBrush*>(node)->depth));
  }
  --ResourceCache.types[node->type].items;
  Xdealloc(node);
}

SysPen* sysGetPen(int style, int width, COLORREF colour) {
  // Colour alone picks the bucket, so pens of one colour but different style or width share a ring
  // and all three values are compared.
  ResourceCacheNode* head = HashBucket(&ResourceCache.pens, colour);
  if (head) {
    for (ResourceCacheNode* n = head->next; n != head; n = n->next) {
      auto* pen = reinterpret_cast<SysPen*>(n);
      if (pen->style != style || pen->width != width || pen->colour != colour) continue;
      RingMoveAfter(head, n);
      ++n->useCount;
      ++ResourceCache.types[kCachePen].hits;
      return pen;
    }
  }
  auto* pen = static_cast<SysPen*>(Xalloc(sizeof(SysPen)));
  if (!pen) {
    WriteLog("failed to create syspen\n");
    return nullptr;
  }
  // Leaves the handle null, which makes sysSelectPen create the object at the first selection.
  std::memset(pen, 0, sizeof *pen);
  pen->node.type = kCachePen;
  pen->node.useCount = 1;
  pen->style = style;
  pen->width = width;
  pen->colour = colour;
  AttachToRing(head, &pen->node);
  AddToInactive(&pen->node);
  ++ResourceCache.types[kCachePen].items;
  ++ResourceCache.types[kCachePen].misses;
  return pen;
}

HPEN sysMakePen(int style, int width, COLORREF colour) {
  // Trims before the pen is made and charges only after success, so unlike sysMakeSolidBrush a
  // failure has nothing to give back.
  if (CacheOverBudget()) TrimResourceCache();
  PenRequest request{style, width, colour};
  HGDIOBJ pen = CreateTryingHarder(MakePenObject, &request, "failed to create pen trying harder\n", false);
  if (!pen) {
    WriteLog("failed to create pen %d %d %lx\n", style, width, static_cast<unsigned long>(colour));
    return nullptr;
  }
  ChargeCache(kCachePen, kPenCost);
  return static_cast<HPEN>(pen);
}

void sysReleasePen(SysPen* pen) {
  if (pen) --pen->node.useCount;
}

SysPen* sysSelectPen(DcRecord* dc, SysPen* pen) {
  SysPen* previous = dc->pen;
  // Selecting the current pen again, or null when there is none, must not change the counts.
  if (pen == previous) return previous;
  if (!pen) {
    SelectObject(dc->hdc, GetStockObject(NULL_PEN));
  } else if (pen->node.handle) {
    SelectObject(dc->hdc, pen->node.handle);
    MoveToActive(&pen->node);
  } else {
    ++ResourceCache.types[kCachePen].reloads;
    HPEN made = sysMakePen(pen->style, pen->width, pen->colour);
    if (made) {
      pen->node.handle = made;
      SelectObject(dc->hdc, made);
      MoveToActive(&pen->node);
    } else {
      // Lines draw nothing until another pen is selected, yet the record is still noted as current
      // so that its count is balanced later.
      SelectObject(dc->hdc, GetStockObject(NULL_PEN));
    }
  }
  // Pens keep no link to a DC: one pen may be in several at once, and each adds its own
  // kSelectedUse.
  if (pen) pen->node.useCount += kSelectedUse;
  if (previous) previous->node.useCount -= kSelectedUse;
  dc->pen = pen;
  return previous;
}

// Like ReleaseSolidBrush, keeps the record with style, width and colour, from which the pen can be
// made again.
bool ReleasePenNode(ResourceCacheNode* node) {
  ++ResourceCache.types[kCachePen].releases;
  if (node->handle) {
    DeleteObject(node->handle);
    node->handle = nullptr;
    UnchargeCache(kCachePen, kPenCost);
  }
  return true;
}

void DestroyPenNode(ResourceCacheNode* node) {
  RingUnlink(node);
  if (node->handle) {
    // The cost is given back only if there is an object, as a pen never selected was never
    // charged.
    DeleteObject(node->handle);
    node->handle = nullptr;
    UnchargeCache(kCachePen, kPenCost);
  }
  --ResourceCache.types[kCachePen].items;
  Xdealloc(node);
}
