// The blit core shared by CopyArea, images and backing store; CopyPlane, which takes one plane out of a
// drawable as a bitmap; the backing-store copies; and the coarsening of bitmaps for region building.
#include <algorithm>

#include "dc_record.h"
#include "gc_ops.h"
#include "gdi_objects.h"
#include "gdi_state.h"
#include "host_window.h"
#include "images.h"
#include "log.h"
#include "pixmaps.h"
#include "window_paint.h"

namespace {

// Copies pixels between windows and pixmaps through GDI. Each side is first resolved to a device
// context: a window's host DC, or a memory DC that holds the pixmap, selected for the time of the
// blit if need be. sysBitBlt then sets colours, picks the raster operation and confines the copy
// to a region. Plane copies and backing-store copies end up in such blits, while the coarsening of
// bitmaps stretches directly. The memory DCs in GdiState are shared by all of this, so selections,
// colours and clips are put back after use.
uint32_t DepthMask(int depth) { return RopTables.depthMask[depth > 24 ? 24 : depth]; }

// For windows only, since the header is cast to a WindowRecord. Null when the window has no
// private data or no host, and callers then draw nothing.
DcRecord* HostDcOf(DrawableHeader* drawable) {
  auto* window = reinterpret_cast<WindowRecord*>(drawable);
  auto* priv = static_cast<WindowGdiPrivate*>(window->devPrivates ? window->devPrivates[GdiState.windowPrivateIndex]
                                                                   : nullptr);
  return priv && priv->host ? priv->host->dc : nullptr;
}

// A selection the blit makes for itself and takes back afterwards.
struct TemporarySelection {
  DcRecord* dc = nullptr;
  PixmapRecord* previous = nullptr;
  bool made = false;

  // Selects the pixmap into dc; false when GDI refuses.
  bool Select(DcRecord* into, PixmapRecord* pixmap) {
    dc = into;
    previous = sysSelectPixmap(into, pixmap);
    made = true;
    // The GC on this DC had its pixmap swapped underneath, so it is flagged as changed; the
    // destructor restores the pixmap but leaves the flag.
    if (into->gc) into->gc->serialNumber |= kGCChangedSerialBit;
    // sysSelectPixmap returns the previous pixmap, not success, so the record is asked what it
    // holds. made is already set, and the destructor restores after a refusal too.
    return into->pixmap == pixmap;
  }
  ~TemporarySelection() {
    if (made) sysSelectPixmap(dc, previous);
  }
};

// The device context a pixmap is drawn or read in, selecting it where it is not; avoid is a record the
// caller already uses for the other side of the blit.
DcRecord* PixmapDc(PixmapRecord* pixmap, DcRecord* avoid, TemporarySelection* selection) {
  // GDI lets a bitmap be selected into only one DC at a time, so a DC that already holds the
  // pixmap must be used. The search ignores avoid and may return it, which sysCopyPlane tests for.
  DcRecord* bound = PixmapNodeOf(pixmap)->boundDc;
  DcRecord* places[] = {bound, SharedMemoryDc, GdiState.PrimaryMemoryDc, GdiState.SecondaryMemoryDc,
                        GdiState.GlyphMemoryDc, GdiState.BackingMemoryDc};
  for (DcRecord* dc : places) {
    if (dc && dc->pixmap == pixmap) return dc;
  }
  // The returned DC holds the pixmap only as long as selection lives.
  DcRecord* into = GdiState.PrimaryMemoryDc != avoid ? GdiState.PrimaryMemoryDc : GdiState.SecondaryMemoryDc;
  if (!into) return nullptr;
  return selection->Select(into, pixmap) ? into : nullptr;
}

DcRecord* DrawableDc(DrawableHeader* drawable, DcRecord* avoid, TemporarySelection* selection) {
  if (drawable->kind == kDrawablePixmap) return PixmapDc(reinterpret_cast<PixmapRecord*>(drawable), avoid, selection);
  return HostDcOf(drawable);
}

// Remembers the colours at the first Set and restores them on destruction, so one object serves
// one DC. Set takes its colours by value, which lets a caller swap a DC's own two colours.
struct SavedColours {
  DcRecord* dc = nullptr;
  COLORREF text = 0, background = 0;
  void Set(DcRecord* d, COLORREF newText, COLORREF newBackground) {
    if (!dc) {
      dc = d;
      text = d->textColour;
      background = d->bkColour;
    }
    sysSetTextColor(d, newText);
    sysSetBkColor(d, newBackground);
  }
  ~SavedColours() {
    if (!dc) return;
    sysSetTextColor(dc, text);
    sysSetBkColor(dc, background);
  }
};

}  // namespace

// The region and both positions are device coordinates, before any viewport. function is an X
// raster function, 0 to 15. Nothing is drawn for an empty region or size, a plane mask without
// bits of the destination's depth, or a side with no DC.
void sysBitBlt(DrawableHeader* source, DrawableHeader* destination, int function, BoxRegion* region, int dstX,
               int dstY, int srcX, int srcY, int width, int height, uint32_t planeMask, DcRecord* destinationDc) {
  if (!region || !RegionHasBoxes(region) || (planeMask & DepthMask(destination->depth)) == 0) return;
  if (width <= 0 || height <= 0) return;
  TemporarySelection destinationSelection, sourceSelection;
  DcRecord* to = destinationDc ? destinationDc : DrawableDc(destination, nullptr, &destinationSelection);
  if (!to) return;
  // Copying within one drawable has to share the DC, as its bitmap cannot be in two.
  DcRecord* from = source == destination ? to : DrawableDc(source, to, &sourceSelection);
  if (!from) return;

  SavedColours toColours, fromColours;
  if (source->kind == kDrawablePixmap) {
    if (GdiState.MonochromeMode) {
      toColours.Set(to, 0, 0xffffff);
    } else if (source->depth == 1 && destination->depth > 1) {
      // GDI paints 0 bits in the text colour; X wants 1 bits in the colour the caller set as text colour.
      toColours.Set(to, to->bkColour, to->textColour);
    }
  } else if (GdiState.MonochromeMode && destination->kind == kDrawablePixmap && destination->depth == 1) {
    // Going from colour to monochrome, GDI turns pixels of the source DC's background colour into
    // 1 and the others into 0; here white becomes 1.
    fromColours.Set(from, 0, 0xffffff);
  }
  // The coordinates are made logical for each DC's viewport as it stands: setting it and back would cost
  // two calls per DC, each making GDI work out its transforms again.
  dstX -= to->viewportX;
  dstY -= to->viewportY;
  srcX -= from->viewportX;
  srcY -= from->viewportY;

  uint32_t mask = DepthMask(destination->depth);
  DWORD rop;
  SysBrush* maskBrush = nullptr;
  SysBrush* previousBrush = nullptr;
  if ((planeMask & mask) == mask) {
    rop = RopTables.bitBlt[function & 15];
  } else {
    // Only some planes are to change: the brush carries the mask bits as a colour, and the raster
    // operation from maskedSource combines it with source and destination.
    maskBrush = sysGetSolidBrush(sysPixelColor(destination->depth, planeMask & mask));
    previousBrush = sysSelectBrush(to, maskBrush, nullptr, nullptr);
    rop = RopTables.maskedSource[function & 15];
  }

  // The fixed distance from a destination point to its source point. With srcX 50 and dstX 10, dx
  // is 40, and a box cut to start at 25 reads from 65.
  int dx = srcX - dstX, dy = srcY - dstY;
  auto blitBox = [&](RegionBox b) {
    b.x1 -= to->viewportX;
    b.x2 -= to->viewportX;
    b.y1 -= to->viewportY;
    b.y2 -= to->viewportY;
    b.x1 = std::max<int>(b.x1, dstX);
    b.y1 = std::max<int>(b.y1, dstY);
    b.x2 = std::min<int>(b.x2, dstX + width);
    b.y2 = std::min<int>(b.y2, dstY + height);
    if (b.x2 > b.x1 && b.y2 > b.y1) BitBlt(to->hdc, b.x1, b.y1, b.x2 - b.x1, b.y2 - b.y1, from->hdc, b.x1 + dx, b.y1 + dy, rop);
  };
  // A single box is simply intersected with the rectangle, which saves making a clip region.
  SysRgn* clip = RegionBoxCount(region) == 1 ? nullptr : sysGetRgn(to, region);
  if (clip) {
    SysRgn* previousClip = sysSelectRgn(to, clip);
    BitBlt(to->hdc, dstX, dstY, width, height, from->hdc, srcX, srcY, rop);
    sysSelectRgn(to, previousClip);
    sysReleaseRgn(clip);
  } else {
    // One box, or a region with no clip item to be had: box by box, never the whole rectangle.
    int n = RegionBoxCount(region);
    const RegionBox* boxes = RegionBoxes(region);
    for (int i = 0; i < n; ++i) blitBox(boxes[i]);
  }

  if (maskBrush) {
    sysSelectBrush(to, previousBrush, nullptr, nullptr);
    sysReleaseBrush(maskBrush);
  }
}

namespace {

// The depth-1 cases: the GC's CopyArea with the function adjusted to the two colours.
BoxRegion* CopyBitmapPlane(DrawableHeader* source, DrawableHeader* destination, GCRecord* gc, int srcX, int srcY,
                           int width, int height, int dstX, int dstY) {
  uint32_t fg = gc->fgPixel & 1, bg = gc->bgPixel & 1;
  uint8_t function = gc->alu;
  if (fg == 1 && bg == 0) {
  } else if (fg != bg) {
    // The colours are swapped, so the source counts as inverted: exchanging the two bit pairs
    // turns copy, 3, into copy inverted, 12.
    gc->alu = static_cast<uint8_t>(((function & 3) << 2) | (function >> 2));
  } else {
    // With equal colours the source is one constant bit, which is folded into the function.
    gc->alu = static_cast<uint8_t>(ApplyGCRop(function, fg == 1));
  }
  BoxRegion* exposed = gc->ops->CopyArea(source, destination, gc, srcX, srcY, width, height, dstX, dstY);
  gc->alu = function;
  return exposed;
}

}  // namespace

// The caller owns the returned region. A depth-1 source goes through the GC's CopyArea; a deeper
// one is split into bitmap bands, for which this function calls itself once per band.
BoxRegion* sysCopyPlane(DrawableHeader* source, DrawableHeader* destination, GCRecord* gc, int srcX, int srcY,
                        int width, int height, int dstX, int dstY, uint32_t plane) {
  if (plane == 0 || width <= 0 || height <= 0) return nullptr;
  if (source->depth == 1 && destination->depth == 1) {
    return CopyBitmapPlane(source, destination, gc, srcX, srcY, width, height, dstX, dstY);
  }
  if (source->depth == 1) return gc->ops->CopyArea(source, destination, gc, srcX, srcY, width, height, dstX, dstY);

  // A deep source: the plane becomes a bitmap band by band, each copied like a depth-1 source.
  uint32_t rowBytes = ((static_cast<uint32_t>(width) + 31) / 32) * 4;
  // Keeps a bitmap band below 32 KB. A width of 1000 takes 128 bytes a row, so 255 rows fit and a
  // height of 600 is done as 255, 255 and 90.
  int band = std::min(height, static_cast<int>(32767 / rowBytes));
  if (rowBytes / 4 >= 8192 || band < 1) band = 1;
  ScreenRecord* screen = source->screen;
  PixmapRecord* mono = CreateCachedPixmap(screen, width, band, 1, kCachedExactSize);
  PixmapRecord* deep = CreateCachedPixmap(screen, width, band, source->depth, kCachedExactSize);
  DcRecord* glyph = GdiState.GlyphMemoryDc;
  DcRecord* secondary = GdiState.SecondaryMemoryDc;
  if (!mono || !deep || !glyph || !secondary) {
    WriteLog("sysCopyPlane: can't make temp pixmap\n");
    if (mono) sysDestroyPixmap(mono);
    if (deep) sysDestroyPixmap(deep);
    return nullptr;
  }
  // Exposures are worked out once for the whole copy; the flag is then cleared so that the bands
  // do not report their own.
  BoxRegion* exposed = sysCopyExposures(source, destination, gc, srcX, srcY, width, height, dstX, dstY, plane);
  COLORREF planeColour = sysPixelColor(source->depth, plane);
  SysBrush* brush = sysGetSolidBrush(planeColour);
  GdiGcState* s = GcState(gc);
  uint32_t exposures = s->clipFlags & kClipExposures;
  s->clipFlags &= ~kClipExposures;
  int originX = source->kind == kDrawablePixmap ? 0 : source->x;
  int originY = source->kind == kDrawablePixmap ? 0 : source->y;
  for (int top = 0; top < height; top += band) {
    int rows = std::min(band, height - top);
    {
      TemporarySelection fromSelection;
      DcRecord* from = DrawableDc(source, glyph, &fromSelection);
      // Both DCs are needed for the scratch pixmaps below. The break still passes through the
      // cleanup after the loop.
      if (!from || from == glyph || from == secondary) break;
      TemporarySelection deepSelection, monoSelection;
      if (!deepSelection.Select(glyph, deep) || !monoSelection.Select(secondary, mono)) break;
      SysBrush* previous = sysSelectBrush(glyph, brush, nullptr, nullptr);
      // The first blit ANDs the source with the plane's colour, the second turns pixels equal to
      // this background into 1. For plane 4, pixel 6 leaves 4 and becomes 1, pixel 3 leaves 0 and
      // becomes 0.
      sysSetBkColor(glyph, planeColour);
      int vx = from->viewportX, vy = from->viewportY;
      sysSetViewportOrg(from, originX, originY);
      sysSetViewportOrg(glyph, 0, 0);
      sysSetViewportOrg(secondary, 0, 0);
      HRGN clip = sysSelectClipRgn(glyph, nullptr);
      BitBlt(glyph->hdc, 0, 0, width, rows, from->hdc, srcX, srcY + top, 0xC000CA);
      BitBlt(secondary->hdc, 0, 0, width, rows, glyph->hdc, 0, 0, SRCCOPY);
      if (clip) sysSelectClipRgn(glyph, clip);
      sysSetViewportOrg(from, vx, vy);
      sysSelectBrush(glyph, previous, nullptr, nullptr);
    }
    // Outside the block, so its selections are undone and the memory DCs are free for drawing the
    // band.
    BoxRegion* part = sysCopyPlane(&mono->drawable, destination, gc, 0, 0, width, rows, dstX, dstY + top, 1);
    if (part) DisposeRegion(part);
  }
  s->clipFlags |= exposures;
  sysReleaseBrush(brush);
  sysDestroyPixmap(mono);
  sysDestroyPixmap(deep);
  return exposed;
}

namespace {

// Copies the region's boxes between a window and its backing pixmap, with the pixmap's clip out of the way.
void CopyBackingAreas(PixmapRecord* pixmap, BoxRegion* region, int xOrigin, int yOrigin, WindowRecord* window,
                      bool save) {
  if (!region || !RegionHasBoxes(region)) return;
  DrawableHeader* windowDrawable = &window->drawable;
  TemporarySelection selection;
  DcRecord* pixmapDc = PixmapDc(pixmap, nullptr, &selection);
  DcRecord* windowDc = HostDcOf(windowDrawable);
  if (!pixmapDc || !windowDc) return;
  DcRecord* target = save ? pixmapDc : windowDc;
  // The clip left on the target would cut the copy short; each box passed to sysBitBlt does the
  // limiting.
  SysRgn* previous = sysSelectRgn(target, nullptr);
  int n = RegionBoxCount(region);
  const RegionBox* boxes = RegionBoxes(region);
  for (int i = 0; i < n; ++i) {
    const RegionBox& b = boxes[i];
    RegionBox one = b;
    BoxRegion box;
    InitRegion(&box, &one, 1);
    if (save) {
      sysBitBlt(windowDrawable, &pixmap->drawable, 3, &box, b.x1, b.y1, b.x1 + xOrigin, b.y1 + yOrigin, b.x2 - b.x1,
                b.y2 - b.y1, 0xFFFFFFFFu, pixmapDc);
    } else {
      // When restoring, boxes are in the window DC's coordinates and the origin is subtracted:
      // with an origin of 100, a box at 130 reads the pixmap at 30. Saving goes the other way and
      // adds it.
      sysBitBlt(&pixmap->drawable, windowDrawable, 3, &box, b.x1, b.y1, b.x1 - xOrigin, b.y1 - yOrigin, b.x2 - b.x1,
                b.y2 - b.y1, 0xFFFFFFFFu, windowDc);
    }
    UninitRegion(&box);
  }
  sysSelectRgn(target, previous);
}

}  // namespace

void sysSaveAreas(PixmapRecord* pixmap, BoxRegion* region, int xOrigin, int yOrigin, WindowRecord* window) {
  CopyBackingAreas(pixmap, region, xOrigin, yOrigin, window, true);
}

void sysRestoreAreas(PixmapRecord* pixmap, BoxRegion* region, int xOrigin, int yOrigin, WindowRecord* window) {
  CopyBackingAreas(pixmap, region, xOrigin, yOrigin, window, false);
}

// Coarsens a bitmap in place: each band is shrunk by factor and stretched back over the same rows,
// so the size stays. The argument is returned in every case, also when nothing could be done.
PixmapRecord* sysReducePixmap(PixmapRecord* pixmap, int factor) {
  int w = pixmap->drawable.width, h = pixmap->drawable.height;
  if (factor < 2 || w <= 0 || h <= 0) return pixmap;
  // At most about 400000 pixels a band: 1000 x 1000 is done in bands of 400, 400 and 200 rows.
  int band = (static_cast<int64_t>(w) * h > 400000) ? std::max(1, 400000 / w) : h;
  int smallW = std::max(1, w / factor), smallBand = std::max(1, band / factor);
  DcRecord* secondary = GdiState.SecondaryMemoryDc;
  DcRecord* glyph = GdiState.GlyphMemoryDc;
  PixmapRecord* small = CreateCachedPixmap(pixmap->drawable.screen, smallW, smallBand, 1, kCachedExactSize);
  PixmapRecord* piece = band < h ? CreateCachedPixmap(pixmap->drawable.screen, w, band, 1, kCachedExactSize) : nullptr;
  if (!small || !secondary || !glyph || (band < h && !piece)) {
    WriteLog("sysReducePixmap: can't make temp pixmap\n");
    if (small) sysDestroyPixmap(small);
    if (piece) sysDestroyPixmap(piece);
    return pixmap;
  }
  {
    TemporarySelection own, smallSelection;
    DcRecord* dc = PixmapDc(pixmap, secondary, &own);
    if (dc && dc != glyph && smallSelection.Select(secondary, small)) {
      SysRgn* clip = sysSelectRgn(dc, nullptr);
      sysSetViewportOrg(dc, 0, 0);
      sysSetViewportOrg(secondary, 0, 0);
      for (int top = 0; top < h; top += band) {
        int rows = std::min(band, h - top);
        // Taken from this band's own rows, so a shorter last band keeps the same scale.
        int smallRows = std::max(1, rows / factor);
        if (!piece) {
          sysStretchBlt(secondary, 0, 0, smallW, smallRows, dc, 0, top, w, rows, SRCCOPY);
        } else {
          TemporarySelection pieceSelection;
          if (!pieceSelection.Select(glyph, piece)) break;
          sysSetViewportOrg(glyph, 0, 0);
          BitBlt(glyph->hdc, 0, 0, w, rows, dc->hdc, 0, top, SRCCOPY);
          sysStretchBlt(secondary, 0, 0, smallW, smallRows, glyph, 0, 0, w, rows, SRCCOPY);
        }
        sysStretchBlt(dc, 0, top, w, rows, secondary, 0, 0, smallW, smallRows, SRCCOPY);
      }
      sysSelectRgn(dc, clip);
    }
  }
  // Only after the block above has ended are the scratch pixmaps out of their DCs.
  sysDestroyPixmap(small);
  if (piece) sysDestroyPixmap(piece);
  return pixmap;
}
