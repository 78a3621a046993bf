// GC creation, validation and destruction: the X drawing state turned into colours, reduced raster
// operations, cached brushes and pens and a GDI clip, against the DcRecord of the drawable.
#include <cstring>

#include "dc_record.h"
#include "font_record.h"
#include "gc_ops.h"
#include "gdi_objects.h"
#include "heap.h"
#include "host_window.h"
#include "log.h"
#include "pixmaps.h"
#include "window.h"
#include "window_paint.h"
#include "window_manager_hooks.h"

// The two empty entries are the change and copy hooks: nothing is done at that moment, because
// sysValidateGC works the new state out from its change bits before drawing.
GCFuncVector sysGCFuncs = {
    sysValidateGC, [](GCRecord*, uint32_t) {}, [](GCRecord*, uint32_t, GCRecord*) {}, sysDestroyGC,
    sysChangeGCClip, sysDestroyGCClip, sysCopyGCClip,
};

namespace {

constexpr uint32_t kWhite = 0xffffff, kBlack = 0;
// These are the X function numbers, whose four bits form a truth table: from bit 0 up, the result
// for source and destination 1,1, then 1,0, then 0,1, then 0,0. Copy is 3 because its result is 1
// in the two cases where the source is 1.
enum : int { kFnClear = 0, kFnAnd = 1, kFnAndInverted = 4, kFnCopy = 3, kFnNoop = 5, kFnXor = 6, kFnOr = 7,
             kFnEquiv = 9, kFnInvert = 10, kFnCopyInverted = 12, kFnOrInverted = 13, kFnSet = 15 };
enum : int { kLineSolid = 0, kLineOnOffDash = 1, kLineDoubleDash = 2 };
enum : int { kFillSolid = 0, kFillTiled = 1, kFillStippled = 2, kFillOpaqueStippled = 3 };
// Values above these reach sysChangeGCClip too, where they stand for the ordering of a rectangle
// list.
enum : int { kClipNone = 0, kClipPixmap = 1, kClipRegion = 2 };

bool ScreenDepth(const GCRecord* gc) { return gc->depth == 1 || gc->depth == gc->screen->rootDepth; }

// Depths above 24 share the entry for 24, so depth 32 uses the 24-bit mask.
uint32_t DepthMaskOf(int depth) { return RopTables.depthMask[depth > 24 ? 24 : depth]; }

COLORREF Colour(const GCRecord* gc, uint32_t pixel) { return sysPixelColor(gc->depth, pixel); }

// Null when the window has no privates or none for this back end; DrawableDcRecord then returns no
// DC.
HostWindow* HostOfWindow(WindowRecord* window) {
  auto* priv = static_cast<WindowGdiPrivate*>(window->devPrivates ? window->devPrivates[GdiState.windowPrivateIndex] : nullptr);
  return priv ? priv->host : nullptr;
}

// The kind is tested first, because a pixmap must not be read as a window. A window without a
// parent is the root.
bool IsManagedRoot(DrawableHeader* drawable) {
  return drawable->kind != kDrawablePixmap && !reinterpret_cast<WindowRecord*>(drawable)->parent && qwmIsRunning;
}

// Null means there is nowhere to draw, and sysValidateGC answers that with the no-drawing vector.
DcRecord* DrawableDcRecord(DrawableHeader* drawable, const GCRecord* gc) {
  if (drawable->kind == kDrawablePixmap) return PixmapNodeOf(reinterpret_cast<PixmapRecord*>(drawable))->boundDc;
  // IncludeInferiors on the root reaches over the frames, which are other Windows windows.
  if (IsManagedRoot(drawable) && gc->subWindowMode && WindowManagerDisplayDc) return WindowManagerDisplayDc;
  HostWindow* host = HostOfWindow(reinterpret_cast<WindowRecord*>(drawable));
  return host ? host->dc : nullptr;
}

HFONT WindowsFontOf(const FontRecord* font) {
  if (!font || !font->privates || font->lastPrivate < 0) return nullptr;
  auto* data = static_cast<WindowsFontData*>(font->privates[0]);
  return data ? static_cast<HFONT>(data->windowsFont) : nullptr;
}

// Not the opposite of WindowsFontOf: a font without any private data gives false here and null
// there. A true result sends text to state 3 in sysValidateGC.
bool FontHasPrivateWithoutWindowsFont(const FontRecord* font) {
  if (!font || !font->privates || font->lastPrivate < 0) return false;
  auto* data = static_cast<WindowsFontData*>(font->privates[0]);
  return data && !data->windowsFont;
}

// The pointers are cleared because sysValidateGC later reads a null brush as a sign that the fill
// must go by blits.
void ReleaseFillBrushes(GdiGcState* s) {
  if (s->expandedTile) sysDestroyPixmap(s->expandedTile);
  s->expandedTile = nullptr;
  sysReleaseBrush(s->brush);
  sysReleaseBrush(s->passBrushA);
  sysReleaseBrush(s->passBrushB);
  s->brush = s->passBrushA = s->passBrushB = nullptr;
}

void SetFillState(GdiGcState* s, int state) {
  s->flags = (s->flags & ~kGcFillStateMask) | (static_cast<uint32_t>(state) << kGcFillStateShift);
}

// The window's visible inside: its border clip cut to its inside.
BoxRegion* VisibleInterior(WindowRecord* window) {
  // The caller owns the result. A failed intersection gives an empty region, so nothing is drawn
  // where the visible area is unknown; null comes back only if no region could be made.
  BoxRegion* region = NewRegion(nullptr, 1);
  if (region && !IntersectRegions(region, &window->borderClip, &window->winSize)) MakeRegionEmpty(region);
  return region;
}

// True when clipping would cut nothing off, so that GDI can work without a clip region. A clip of
// several boxes is not examined further and counts as not covering.
bool CompositeClipCoversDrawable(GdiGcState* s, DrawableHeader* drawable, DcRecord* dc) {
  BoxRegion* clip = s->compositeClip;
  if (!clip || RegionBoxCount(clip) != 1 || !RegionHasBoxes(clip)) return false;
  const RegionBox& b = clip->extents;
  if (drawable->kind == kDrawablePixmap) {
    // A pixmap's clip starts at 0, 0. A window's clip is in screen coordinates and is compared
    // with the client area of its host window below.
    return b.x1 == 0 && b.y1 == 0 && b.x2 == drawable->width && b.y2 == drawable->height;
  }
  HostWindow* host = dc->host;
  if (!host) return false;
  int x = HostClipOriginX(host), y = HostClipOriginY(host);
  return b.x1 == x && b.y1 == y && b.x2 == x + host->clientWidth && b.y2 == y + host->clientHeight;
}

// The GC's clip and the drawable: one region for GDI, or none when the clip is the whole drawable.
void UpdateGdiClip(GCRecord* gc, GdiGcState* s, DrawableHeader* drawable, DcRecord* dc) {
  sysReleaseRgn(s->clipRgn);
  s->clipRgn = nullptr;
  // The root of multiple-window mode lies under every frame: Windows clips it.
  if (s->compositeClip && !IsManagedRoot(drawable) && !CompositeClipCoversDrawable(s, drawable, dc)) s->clipRgn = sysGetRgn(dc, s->compositeClip);
  // The DC may still carry another GC's clip, so the test is against what the DC holds and not
  // against this GC's old region.
  if (dc->clipItem != s->clipRgn) sysSelectRgn(dc, s->clipRgn);
}

// Drawing can be skipped when there is no clip or an empty one, when the function keeps the
// destination, or when the plane mask selects no plane the depth has. This needs the composite
// clip to be up to date.
bool DrawsNothing(GCRecord* gc, GdiGcState* s) {
  return !s->compositeClip || !RegionHasBoxes(s->compositeClip) || gc->alu == kFnNoop ||
         (gc->planemask & DepthMaskOf(gc->depth)) == 0;
}

}  // namespace

void sysGCClipInit(GCRecord* gc) {
  gc->clientClipType = kClipNone;
  gc->clientClip = nullptr;
  gc->translate = 1;  // the back end wants the drawable's position in FillSpans
  GdiGcState* s = GcState(gc);
  if (!s) return;
  s->alu = gc->alu;
  // The ownership bit is left clear, so the first composite clip is set without freeing an earlier
  // one.
  s->clipFlags = kClipExposures;
  s->compositeClip = nullptr;
}

// Returns 0 for a depth other than 1 or the root's, and 1 on success. The private state is zeroed
// before anything is stored, so the pen, DC and clip pointers start as null.
int sysCreateGC(GCRecord* gc) {
  if (!ScreenDepth(gc)) {
    WriteLog("sysCreateGC: unsupported depth: %d\n", gc->depth);
    return 0;
  }
  GdiGcState* s = GcState(gc);
  std::memset(s, 0, sizeof *s);
  sysGCClipInit(gc);
  gc->funcs = &sysGCFuncs;
  // Pixels are masked first, so planes outside the plane mask are zero in the colours.
  // sysReduceFill relies on this for xor and or, where a zero bit leaves the destination alone.
  s->fgColour = s->fillColourA = Colour(gc, gc->fgPixel & gc->planemask);
  s->bgColour = s->fillColourB = Colour(gc, gc->bgPixel & gc->planemask);
  s->planeMaskColour = Colour(gc, gc->planemask);
  s->fillAlu = s->alu = gc->alu;
  s->alu2 = kFnNoop;
  s->fillKind = static_cast<uint8_t>(gc->fillStyle);
  s->brush = sysGetSolidBrush(s->fillColourA);
  s->lineBkMode = OPAQUE;
  sysSelectGCOps(gc, s);
  sysSetGCPens(gc, s, s->fgColour, 0);
  return 1;
}

// The GC and the DC point at each other. The DC's side is cleared only if it still names this GC,
// as another may have taken it over.
void sysDetachGC(GCRecord* gc) {
  GdiGcState* s = GcState(gc);
  if (s->dc && s->dc->gc == gc) s->dc->gc = nullptr;
  s->dc = nullptr;
}

// Works out an equivalent but simpler fill and stores its colours, function, kind and state. It
// returns 1 when the old brushes no longer fit; sysValidateGC then releases them and makes the new
// ones.
int sysReduceFill(GCRecord* gc, GdiGcState* s, uint32_t changes) {
  COLORREF A = s->fgColour, B = s->bgColour, pm = s->planeMaskColour;
  int f = gc->alu & 15;
  int kind = gc->fillStyle;
  bool planePass = pm != kWhite;
  const uint32_t P = gc->planemask, F = gc->fgPixel, G = gc->bgPixel;
  // These four functions ignore the source, so the tile's contents do not matter and a solid brush
  // does the same.
  if (kind == kFillTiled && (f == kFnClear || f == kFnNoop || f == kFnInvert || f == kFnSet)) kind = kFillSolid;
  // A stipple leaves the pixels under its 0 bits alone. It can become an opaque stipple if those
  // bits get a colour that changes nothing: white under and, black under or and xor. The plane
  // mask is worked into the other colour at the same time.
  if (kind == kFillStippled) {
    int alu = f;
    bool opaque = true;
    COLORREF a = A, b = kBlack;
    switch (f) {
      // And with ~P clears the selected planes and keeps the rest: with P 0x0000ff, the pixel
      // 0x123456 becomes 0x123400.
      case kFnClear: alu = kFnAnd; a = Colour(gc, ~P); b = kWhite; break;
      case kFnAnd: a = Colour(gc, F | ~P); b = kWhite; break;
      case kFnCopy:
        // With every selected plane set in the foreground, a copy is the same as or with the plane
        // mask; with none set, it is the same as and with its complement. A foreground between the
        // two must set some planes and clear others, which one such operation cannot do.
        if (A == pm) { alu = kFnOr; a = pm; b = kBlack; }
        else if (A == kBlack) { alu = kFnAnd; a = Colour(gc, ~P); b = kWhite; }
        else opaque = false;
        break;
      case kFnAndInverted: alu = kFnAnd; a = Colour(gc, ~(F & P)); b = kWhite; break;
      case kFnXor: case kFnOr: b = kBlack; break;
      // Not (F xor D) equals (not F) xor D, so inverting the foreground turns equiv into xor. The
      // & P keeps the other planes at zero and so unchanged.
      case kFnEquiv: alu = kFnXor; a = Colour(gc, ~F & P); b = kBlack; break;
      case kFnCopyInverted:
        if (A == kBlack) { alu = kFnOr; a = pm; b = kBlack; }
        else if (A == pm) { alu = kFnAnd; a = Colour(gc, ~P); b = kWhite; }
        else opaque = false;
        break;
      case kFnOrInverted: alu = kFnOr; a = Colour(gc, ~F & P); b = kBlack; break;
      case kFnSet: alu = kFnOr; a = pm; b = kBlack; break;
      case kFnNoop: kind = kFillSolid; planePass = false; break;
      default: opaque = false; break;
    }
    if (kind == kFillStippled && opaque) {
      kind = kFillOpaqueStippled;
      f = alu;
      A = a;
      B = b;
      // The new colours already spare the unselected planes, so no separate handling of the plane
      // mask is needed.
      planePass = false;
    } else if (kind == kFillStippled) {
      if (f != kFnCopy && f != kFnCopyInverted) B = kWhite;
    }
  } else if (kind == kFillOpaqueStippled) {
    switch (f) {
      // The same rewriting as for stipples, applied to both colours because the background is
      // painted too. Setting the unselected planes to 1 makes and keep them.
      case kFnAnd: A = Colour(gc, F | ~P); B = Colour(gc, G | ~P); planePass = false; break;
      case kFnAndInverted: f = kFnAnd; A = Colour(gc, ~(F & P)); B = Colour(gc, ~(G & P)); planePass = false; break;
      case kFnEquiv: f = kFnXor; A = Colour(gc, ~F & P); B = Colour(gc, ~G & P); planePass = false; break;
      case kFnOrInverted: f = kFnOr; A = Colour(gc, ~F & P); B = Colour(gc, ~G & P); planePass = false; break;
      case kFnXor: case kFnOr: planePass = false; break;
      default: break;
    }
    // Equal colours make the pattern invisible, and the four functions ignore it. Colours can
    // become equal through the mask: pixels 0x0100ff and 0x0200ff are the same under plane mask
    // 0x0000ff.
    if (A == B || f == kFnClear || f == kFnNoop || f == kFnInvert || f == kFnSet) kind = kFillSolid;
  }
  // Swapping the two halves of the function number inverts the source: copy 3 becomes inverted
  // copy 12, and xor 6 becomes equiv 9.
  if (kind == kFillOpaqueStippled && gc->depth == 1 && A == kBlack) f = ((f & 3) << 2) | (f >> 2);

  bool rebuild = kind != s->fillKind;
  switch (kind) {
    case kFillSolid:
      // The stored colour is still that of the last brush, so the comparison must come before
      // fillColourA is overwritten. With a plane mask in play the brush colours also depend on the
      // function, hence the last test.
      rebuild = rebuild || A != s->fillColourA || (changes & kGCPlaneMask) || (planePass && (changes & kGCFunction));
      break;
    case kFillTiled: rebuild = rebuild || (changes & (kGCPlaneMask | kGCTile)); break;
    default: rebuild = rebuild || (changes & kGCStipple); break;
  }
  s->fillColourA = A;
  s->fillColourB = B;
  s->fillAlu = static_cast<uint8_t>(f);
  s->fillKind = static_cast<uint8_t>(kind);
  // For solid fills kFillByBlits is provisional: it tells sysValidateGC that the plane mask is
  // still to be dealt with, and is replaced there by one pass or two.
  SetFillState(s, planePass ? kFillByBlits : kFillOnePass);
  return rebuild ? 1 : 0;
}

// The two colours are those of the first and second pass. The two-pass flag must be settled before
// the call, because it decides whether the second pen exists.
void sysSetGCPens(GCRecord* gc, GdiGcState* s, COLORREF first, COLORREF second) {
  const GraphicsModeRecord& g = GdiState.graphics;
  // GDI draws its stock dash styles only with pens up to one pixel wide, so wider dashed lines
  // keep the plain pen.
  bool thinWidth = gc->lineWidth <= 1;
  int style = PS_SOLID, width = 0;
  s->lineBkMode = OPAQUE;
  int dashStyle = gc->numInDashList >= 2 ? PS_DOT : PS_SOLID;
  switch (gc->lineStyle) {
    case kLineSolid:
      // A GDI pen of width 0 is one pixel wide at any scale.
      width = g.graphicsMode == kModeCorrect ? 0 : gc->lineWidth;
      break;
    case kLineOnOffDash:
      if (thinWidth && g.drawingOperation[0] != kModeCorrect) {
        // A transparent background mode leaves the gaps between dashes untouched, as on-off dashes
        // need. The double dash below stays opaque, so its gaps are painted.
        s->lineBkMode = TRANSPARENT;
        width = gc->lineWidth;
        style = dashStyle;
      }
      break;
    default:
      if (thinWidth && g.drawingOperation[0] == kModeCustom && s->planeMaskColour == kWhite) {
        width = gc->lineWidth;
        style = dashStyle;
      }
      break;
  }
  sysReleasePen(s->pen);
  sysReleasePen(s->pen2);
  s->pen = sysGetPen(style, width, first);
  s->pen2 = TwoPass(s) ? sysGetPen(style, width, second) : nullptr;
}

void sysSelectGCOps(GCRecord* gc, GdiGcState* s) {
  bool dashed = gc->lineStyle == kLineOnOffDash || gc->lineStyle == kLineDoubleDash;
  // This reads the plane-mask bits of the flags, so sysValidateGC stores them before it calls
  // here.
  bool twoPass = TwoPass(s) || (gc->lineStyle == kLineDoubleDash && (s->flags & kGcPlaneMaskStateMask) != 0);
  bool thin = gc->lineWidth == 0 || (gc->lineWidth == 1 && GdiState.graphics.graphicsMode != kModeCorrect);
  // Wide lines add 1, dashes 2 and two passes 5: a thin solid line in one pass is entry 0, a wide
  // dashed one in two passes is 1 + 2 + 5 = 8.
  int index = (thin ? 0 : 1) + 2 * (dashed ? 1 : 0) + 5 * (twoPass ? 1 : 0);
  gc->ops = &OperationVectorTable[index];
}

// Binds the GC to the drawable's DC, then brings colours, raster operation, brushes, text state,
// clip and pens up to date in that order, as later steps read what earlier ones stored. Where
// nothing can be drawn the GC gets the no-drawing vector.
void sysValidateGC(GCRecord* gc, uint32_t changes, DrawableHeader* drawable) {
  if (!ScreenDepth(gc)) {
    WriteLog("sysValidateGC: unsupported depth: %d\n", gc->depth);
    return;
  }
  GdiGcState* s = GcState(gc);
  DcRecord* dc = DrawableDcRecord(drawable, gc);
  bool isPixmap = drawable->kind == kDrawablePixmap;
  bool realised = isPixmap || WindowIsRealized(reinterpret_cast<WindowRecord*>(drawable));
  if (!dc) {
    gc->ops = NoDrawingOps();
    return;
  }
  if (realised) {
    auto* pixmap = reinterpret_cast<PixmapRecord*>(drawable);
    if (isPixmap) {
      if (dc->pixmap != pixmap) sysSelectPixmap(dc, pixmap);
      ForgetTileState(&PixmapNodeOf(pixmap)->node);
    }
    if (HFONT font = WindowsFontOf(gc->font)) {
      if (dc->gc != gc || dc->font != gc->font) sysSelectFont(dc, font, gc->font);
    }
    if (dc->gc != gc) {
      if (dc->gc) {
        // A DC serves one GC at a time. The bit makes the old owner's serial differ from its
        // drawable's, so that it is validated again before it draws and can take the DC back.
        dc->gc->serialNumber |= kGCChangedSerialBit;
        sysDetachGC(dc->gc);
      }
      // Lets go of the DC this GC held before, which would otherwise still name it as its owner.
      sysDetachGC(gc);
      s->dc = dc;
      dc->gc = gc;
    }
  }
  // The GC's own state still holds, so only what other GCs may have changed in the shared DC is
  // put right. The changed bit is masked out, so losing the DC alone does not force a full
  // validation.
  if (changes == 0 && (gc->serialNumber & ~kGCChangedSerialBit) == drawable->serialNumber) {
    int rop2 = static_cast<int>(RopTables.rop2[s->alu & 15]);
    if (dc->rop2 != rop2) sysSetROP2(dc, rop2);
    if (dc->clipItem != s->clipRgn) sysSelectRgn(dc, s->clipRgn);
    return;
  }
  bool serialsDiffer = (gc->serialNumber & ~kGCChangedSerialBit) != drawable->serialNumber;
  bool newVector = (changes & (kGCPlaneMask | kGCLineWidth | kGCLineStyle | kGCJoinStyle)) != 0;
  bool newPens = (changes & (kGCFunction | kGCPlaneMask | kGCForeground | kGCLineWidth | kGCLineStyle | kGCDashList)) != 0;

  // The colours come first, since both the raster and the fill reduction below read them.
  if (changes & (kGCPlaneMask | kGCForeground)) s->fgColour = Colour(gc, gc->fgPixel & gc->planemask);
  if (changes & (kGCPlaneMask | kGCBackground)) s->bgColour = Colour(gc, gc->bgPixel & gc->planemask);
  if (changes & kGCPlaneMask) s->planeMaskColour = Colour(gc, gc->planemask);

  COLORREF first, second;
  // With all planes selected one pass is enough. If the GC used two before, its vector must change
  // as well.
  if (s->planeMaskColour == kWhite) {
    s->alu = gc->alu;
    s->alu2 = kFnNoop;
    if (TwoPass(s)) newVector = true;
    s->flags &= ~kGcTwoPassMask;
    first = s->fgColour;
    second = 0;
  } else {
    if (sysReduceRop(gc, s, &first, &second)) newVector = true;
    // The reduction may give new pass colours, and the pens are made from them.
    newPens = true;
  }

  int style = gc->fillStyle;
  // A colour counts only where the fill style uses it: the foreground for solid and stippled
  // fills, the background for stippled ones.
  bool fillChanged = (changes & (kGCFunction | kGCPlaneMask | kGCFillStyle)) ||
                     ((changes & kGCForeground) && style == kFillSolid) || ((changes & kGCTile) && style == kFillTiled) ||
                     ((changes & (kGCStipple | kGCForeground | kGCBackground)) &&
                      (style == kFillStippled || style == kFillOpaqueStippled));
  if (fillChanged) {
    s->fillAlu = gc->alu;
    if (sysReduceFill(gc, s, changes)) {
      ReleaseFillBrushes(s);
      bool planePass = FillState(s) == kFillByBlits;
      switch (s->fillKind) {
        case kFillSolid:
          if (!planePass) {
            s->brush = sysGetSolidBrush(s->fillColourA);
          } else if (TwoPass(s)) {
            s->passBrushA = sysGetSolidBrush(first);
            // Each pass needs its own reduced colour, and both brushes are chosen here so that the
            // fill code can just switch between them.
            s->passBrushB = sysGetSolidBrush(second);
            s->brush = sysGetSolidBrush(s->fillColourA);
          } else {
            s->brush = sysGetSolidBrush(first);
          }
          break;
        case kFillTiled:
          // Only 8 by 8 tiles become pattern brushes. Others leave the brush null, and the test
          // further down then turns the fill over to blits.
          if ((GdiState.graphics.flags & kGraphicsPatternBrushes) && !gc->tileIsPixel && sysTileIs8x8(gc->tile.pixmap)) {
            s->brush = sysCreatePatternBrush(drawable, gc, gc->tile.pixmap);
          }
          break;
        case kFillOpaqueStippled:
          if ((GdiState.graphics.flags & kGraphicsPatternBrushes) && gc->stipple && sysTileIs8x8(gc->stipple)) {
            s->brush = sysCreatePatternBrush(drawable, gc, gc->stipple);
          }
          break;
        default: break;
      }
    }
    // Settles the provisional state of a masked solid fill. When a single reduced pass does the
    // job, the fill must use the reduced function in alu and not the GC's own.
    if (s->fillKind == kFillSolid && FillState(s) != kFillOnePass) {
      if (!TwoPass(s)) s->fillAlu = s->alu;
      SetFillState(s, TwoPass(s) ? kFillTwoPasses : kFillOnePass);
    } else if (s->fillKind != kFillSolid && !s->brush) {
      SetFillState(s, kFillByBlits);
    }
  }

  uint32_t planeState = s->planeMaskColour != kWhite ? 2u : 0u;
  s->flags = (s->flags & ~kGcPlaneMaskStateMask) | (planeState << kGcPlaneMaskStateShift);
  uint32_t imageText, polyText;
  // State 3 marks a font that has private data but no Windows font. Otherwise poly text is 0 for a
  // plain solid copy to all planes, 1 if there is a brush and 2 if not.
  if (FontHasPrivateWithoutWindowsFont(gc->font)) {
    imageText = polyText = 3;
  } else {
    imageText = planeState;
    polyText = (gc->alu == kFnCopy && gc->fillStyle == kFillSolid && planeState == 0) ? 0 : (s->brush ? 1 : 2);
  }
  s->flags = (s->flags & ~(0xFu << kGcImageTextShift)) | (imageText << kGcImageTextShift) | (polyText << kGcPolyTextShift);

  // An unrealised window stops here, with its fill state updated but its clip and pens left as
  // they were.
  if (!realised) {
    gc->ops = NoDrawingOps();
    return;
  }
  // Must precede the GDI clip update and the DrawsNothing test, as both read its result.
  sysComputeCompositeClip(gc, changes, drawable);
  if (newVector) sysSelectGCOps(gc, s);
  if (newPens) sysSetGCPens(gc, s, first, second);
  if (isPixmap) ForgetTileState(&PixmapNodeOf(reinterpret_cast<PixmapRecord*>(drawable))->node);
  int rop2 = static_cast<int>(RopTables.rop2[s->alu & 15]);
  if (dc->rop2 != rop2) sysSetROP2(dc, rop2);

  if ((changes & (kGCSubwindowMode | kGCClipXOrigin | kGCClipYOrigin | kGCClipMask)) || serialsDiffer) {
    UpdateGdiClip(gc, s, drawable, dc);
  } else if (dc->clipItem != s->clipRgn) {
    sysSelectRgn(dc, s->clipRgn);
  }

  if (DrawsNothing(gc, s)) {
    gc->ops = NoDrawingOps();
  } else if (gc->ops == NoDrawingOps()) {
    // The GC could not draw before and now can. Its vector and pens are set whatever the change
    // bits say, as the changes made in the meantime may have been seen by a call that returned
    // early.
    sysSelectGCOps(gc, s);
    sysSetGCPens(gc, s, first, second);
  }
}

// The composite clip is either a region the GC owns or a borrowed pointer to the window's own clip
// list. kClipOwned tells them apart, and only an owned region may be changed or freed.
void sysComputeCompositeClip(GCRecord* gc, uint32_t changes, DrawableHeader* drawable) {
  GdiGcState* s = GcState(gc);
  gc->lastWinOrgX = static_cast<int16_t>(DrawableOriginX(drawable));
  gc->lastWinOrgY = static_cast<int16_t>(DrawableOriginY(drawable));
  bool clipChanged = (changes & (kGCSubwindowMode | kGCClipXOrigin | kGCClipYOrigin | kGCClipMask)) != 0;
  if (!clipChanged && s->compositeClip && (gc->serialNumber & ~kGCChangedSerialBit) == drawable->serialNumber) return;
  // Only regions count here, since sysChangeGCClip has already turned masks and rectangle lists
  // into regions.
  auto* client = gc->clientClipType == kClipRegion ? static_cast<BoxRegion*>(gc->clientClip) : nullptr;
  if (drawable->kind == kDrawablePixmap) {
    RegionBox box{0, 0, drawable->width, drawable->height};
    if (s->compositeClip && (s->clipFlags & kClipOwned)) {
      // An owned region is reused. A borrowed one belongs to a window, so a new region is made
      // instead of overwriting it.
      ResetRegion(s->compositeClip, &box);
    } else {
      s->compositeClip = NewRegion(&box, 1);
      s->clipFlags |= kClipOwned;
    }
    // The client clip is relative to the clip origin: move it there, cut, and move it back.
    if (client && s->compositeClip) {
      ShiftRegion(client, gc->clipOrgX, gc->clipOrgY);
      IntersectRegions(s->compositeClip, s->compositeClip, client);
      ShiftRegion(client, -gc->clipOrgX, -gc->clipOrgY);
    }
    return;
  }
  auto* window = reinterpret_cast<WindowRecord*>(drawable);
  bool inferiors = gc->subWindowMode == 1;
  // With inferiors included the base is a fresh region that the GC must take over; otherwise it is
  // the window's list and must stay unchanged.
  BoxRegion* base = inferiors ? VisibleInterior(window) : &window->clipList;
  if (client) {
    // The client clip is relative to the drawable and its clip origin: a window at x 100 with
    // origin 5 needs a shift of 105 to match the base.
    int dx = drawable->x + gc->clipOrgX, dy = drawable->y + gc->clipOrgY;
    ShiftRegion(client, dx, dy);
    if (inferiors) {
      if (s->compositeClip && (s->clipFlags & kClipOwned)) DisposeRegion(s->compositeClip);
      s->compositeClip = base;
      if (base) IntersectRegions(base, base, client);
    } else {
      // The result needs a region of its own, because intersecting into a borrowed one would
      // damage the window's clip list.
      if (!(s->compositeClip && (s->clipFlags & kClipOwned))) s->compositeClip = NewRegion(nullptr, 1);
      if (s->compositeClip) IntersectRegions(s->compositeClip, base, client);
    }
    // The client clip is kept in relative form, so the shift is undone; otherwise it would add up
    // with each validation.
    ShiftRegion(client, -dx, -dy);
    s->clipFlags |= kClipOwned;
  } else {
    if (s->compositeClip && (s->clipFlags & kClipOwned)) DisposeRegion(s->compositeClip);
    s->compositeClip = base;
    if (inferiors) {
      s->clipFlags |= kClipOwned;
    } else {
      // Marks the window's list as borrowed, so that later calls do not free it.
      s->clipFlags &= ~kClipOwned;
    }
  }
}

void sysFreeCompositeClip(GCRecord* gc) {
  GdiGcState* s = GcState(gc);
  if (s->compositeClip && (s->clipFlags & kClipOwned)) DisposeRegion(s->compositeClip);
  s->compositeClip = nullptr;
  s->clipFlags &= ~kClipOwned;
}

void sysDestroyGCClip(GCRecord* gc) {
  if (gc->clientClipType == kClipPixmap) {
    auto* pixmap = static_cast<PixmapRecord*>(gc->clientClip);
    pixmap->drawable.screen->DestroyPixmap(pixmap);
  } else if (gc->clientClipType == kClipRegion) {
    DisposeRegion(static_cast<BoxRegion*>(gc->clientClip));
  }
  gc->clientClip = nullptr;
  gc->clientClipType = kClipNone;
}

// Takes over the value it is given: a mask is released once converted, a region is kept as the
// GC's own, and a rectangle list is freed. Callers must not use the value afterwards.
void sysChangeGCClip(GCRecord* gc, int clipType, void* value, int count) {
  sysDestroyGCClip(gc);
  BoxRegion* region = nullptr;
  if (clipType == kClipPixmap) {
    auto* pixmap = static_cast<PixmapRecord*>(value);
    region = ClipMaskToRegion(pixmap);
    pixmap->drawable.screen->DestroyPixmap(pixmap);
  } else if (clipType == kClipRegion) {
    region = static_cast<BoxRegion*>(value);
  } else if (clipType != kClipNone) {
    region = RectanglesToRegion(count, static_cast<const WireRectangle*>(value), clipType);
    Xdealloc(value);
  }
  gc->clientClip = region;
  gc->clientClipType = region ? kClipRegion : kClipNone;
  // Makes the next validation compute the composite and GDI clips again.
  gc->stateChanges |= kGCClipMask;
}

void sysCopyGCClip(GCRecord* destination, GCRecord* source) {
  if (source->clientClipType == kClipPixmap) {
    auto* pixmap = static_cast<PixmapRecord*>(source->clientClip);
    // sysChangeGCClip gives up one reference to the mask, so one is added for it and the source
    // keeps its own.
    ++pixmap->references;
    sysChangeGCClip(destination, kClipPixmap, pixmap, 0);
  } else if (source->clientClipType == kClipRegion) {
    // Each GC frees its own client clip, so the region is duplicated and not shared. If the copy
    // fails, the destination ends up without a client clip.
    BoxRegion* copy = NewRegion(nullptr, 1);
    if (copy && !CopyRegion(copy, static_cast<BoxRegion*>(source->clientClip))) {
      DisposeRegion(copy);
      copy = nullptr;
    }
    sysChangeGCClip(destination, copy ? kClipRegion : kClipNone, copy, 0);
  } else {
    sysChangeGCClip(destination, kClipNone, nullptr, 0);
  }
}

// Releases what creation and validation acquired. The client clip is not touched here;
// sysDestroyGCClip frees that.
void sysDestroyGC(GCRecord* gc) {
  if (!ScreenDepth(gc)) {
    WriteLog("sysDestroyGC: unsupported depth: %d\n", gc->depth);
    return;
  }
  GdiGcState* s = GcState(gc);
  sysFreeCompositeClip(gc);
  // The DC outlives the GC and must not keep a pointer to it.
  if (s->dc && s->dc->gc == gc) s->dc->gc = nullptr;
  s->dc = nullptr;
  ReleaseFillBrushes(s);
  sysReleasePen(s->pen);
  sysReleasePen(s->pen2);
  sysReleaseRgn(s->clipRgn);
  s->pen = s->pen2 = nullptr;
  s->clipRgn = nullptr;
}
