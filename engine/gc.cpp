// Graphics contexts: creation with the protocol defaults, component changes and copies, dashes, clip
// rectangles, revalidation and destruction.
#include "gc.h"

#include <cstring>

#include "font_record.h"
#include "font_system.h"
#include "heap.h"
#include "resource.h"
#include "screen.h"

// Builds, changes, copies and frees X graphics contexts, and keeps a pool of scratch ones per
// screen for the server's own drawing. A change comes in as a mask plus one value per set bit;
// ApplyComponents walks the bits from lowest to highest, stores each component and then tells the
// back end through funcs. Fonts and pixmaps are reference counted, while a dash list is either the
// shared default or the GC's own copy. Changes mark the serial number and stateChanges, and
// ValidateGCForDrawable settles both before drawing. GCErrorValue carries the offending value or
// id of a failed change to the request handlers.
XID GCErrorValue = 0;

namespace {

// The shared default dash list; GCs point at it and never free it.
uint8_t DefaultDashList[2] = {4, 4};

constexpr uint32_t kHighestComponent = kGCArcMode;

// Null is allowed, because scratch GCs have no stipple and a clip mask may be None.
void HoldPixmap(PixmapRecord* pixmap) {
  if (pixmap) ++pixmap->references;
}

// The screen's DestroyPixmap is called on each drop, not just the last one; the count raised by
// HoldPixmap is never lowered here.
void DropPixmap(PixmapRecord* pixmap) {
  if (!pixmap) return;
  ScreenRecord* screen = pixmap->drawable.screen;
  if (screen && screen->DestroyPixmap) screen->DestroyPixmap(pixmap);
}

void HoldFont(FontRecord* font) { AddFontReference(font); }

void DropFont(FontRecord* font) {
  if (font) ReleaseFont(font, 0);
}

// tileIsPixel decides which member of tile counts, so it is tested first. The pixmap can still be
// null in a GC that NewGC is building.
bool HasTilePixmap(const GCRecord* gc) { return !gc->tileIsPixel && gc->tile.pixmap; }

// Leaves the GC on the shared list, never on a freed pointer. A caller with a new list allocates
// it before this call and stores pointer and length after it.
void FreeOwnDashList(GCRecord* gc) {
  if (gc->dash != DefaultDashList) Xdealloc(gc->dash);
  gc->dash = DefaultDashList;
  gc->numInDashList = 2;
}

// The values of one ApplyGCValues call: wire words, or records whose pointer members stand for
// the tile, stipple, font and clip mask.
struct ComponentValues {
  // One of words and values is null, depending on the caller. next is the slot of the component
  // being applied, and ApplyComponents alone moves it.
  const uint32_t* words;
  const GCValue* values;
  int records;
  int next;

  // Reading does not move next, so SetClipMask can test a value and PixmapComponent can then read
  // the same one again.
  uint32_t Word() { return words ? words[next] : values[next].value; }
  bool IsRecord() const { return records != 0; }
  void* Pointer() { return values[next].pointer; }
};

// Finds and checks the pixmap for a tile, stipple or clip mask. *out is written only on Success,
// and no reference is taken, so the caller must hold the pixmap before storing it.
int PixmapComponent(GCRecord* gc, ComponentValues& v, int depth, PixmapRecord** out) {
  PixmapRecord* pixmap;
  if (v.IsRecord()) {
    pixmap = static_cast<PixmapRecord*>(v.Pointer());
    if (!pixmap) return BadPixmap;
  } else {
    XID id = v.Word();
    pixmap = static_cast<PixmapRecord*>(LookupResourceByType(id, kResourcePixmap));
    if (!pixmap) {
      GCErrorValue = id;
      return BadPixmap;
    }
  }
  // The pixmap must be on the GC's screen and have the depth asked for. A pixmap of depth 8
  // offered as a stipple, which needs depth 1, gives BadMatch with the pixmap's id as the error
  // value.
  if (pixmap->drawable.depth != depth || pixmap->drawable.screen != gc->screen) {
    GCErrorValue = pixmap->drawable.id;
    return BadMatch;
  }
  *out = pixmap;
  return Success;
}

int SetTile(GCRecord* gc, ComponentValues& v) {
  PixmapRecord* pixmap;
  if (int error = PixmapComponent(gc, v, gc->depth, &pixmap)) return error;
  // Hold before drop: if the GC is given the tile it already has and owns the last reference,
  // dropping first would free the pixmap about to be stored. SetStipple and SetFont keep the same
  // order.
  HoldPixmap(pixmap);
  if (HasTilePixmap(gc)) DropPixmap(gc->tile.pixmap);
  gc->tileIsPixel = 0;
  gc->tile.pixmap = pixmap;
  return Success;
}

int SetStipple(GCRecord* gc, ComponentValues& v) {
  PixmapRecord* pixmap;
  if (int error = PixmapComponent(gc, v, 1, &pixmap)) return error;
  HoldPixmap(pixmap);
  DropPixmap(gc->stipple);
  gc->stipple = pixmap;
  return Success;
}

int SetFont(GCRecord* gc, ComponentValues& v) {
  FontRecord* font;
  if (v.IsRecord()) {
    font = static_cast<FontRecord*>(v.Pointer());
    if (!font) return BadFont;
  } else {
    XID id = v.Word();
    font = static_cast<FontRecord*>(LookupResourceByType(id, kResourceFont));
    if (!font) {
      GCErrorValue = id;
      return BadFont;
    }
  }
  HoldFont(font);
  DropFont(gc->font);
  gc->font = font;
  return Success;
}

int SetClipMask(GCRecord* gc, ComponentValues& v) {
  PixmapRecord* pixmap = nullptr;
  // Unlike a tile or stipple, a clip mask may be a null pointer or id 0, which removes the clip
  // instead of failing.
  bool none = v.IsRecord() ? v.Pointer() == nullptr : v.Word() == 0;
  if (!none) {
    if (int error = PixmapComponent(gc, v, 1, &pixmap)) return error;
  }
  // The back end takes over the reference it is handed.
  HoldPixmap(pixmap);
  // Without this hook nobody keeps the mask, so the other branch gives the reference straight
  // back.
  if (gc->funcs && gc->funcs->ChangeGCClip)
    gc->funcs->ChangeGCClip(gc, pixmap ? kGCClipPixmap : kGCClipNone, pixmap, 0);
  else
    DropPixmap(pixmap);
  return Success;
}

// One value makes a list of two equal entries: 6 gives {6, 6}. Only the low byte counts, so 260
// acts as 4, and 256 acts as 0 and is BadValue.
int SetSingleDash(GCRecord* gc, uint32_t value) {
  uint8_t n = static_cast<uint8_t>(value);
  if (n == 0) {
    GCErrorValue = 0;
    return BadValue;
  }
  // The shared default already is {4, 4}, so this case needs no memory and cannot fail.
  if (n == 4) {
    FreeOwnDashList(gc);
    return Success;
  }
  auto* list = static_cast<uint8_t*>(Xalloc(2));
  if (!list) return BadAlloc;
  list[0] = list[1] = n;
  // The old list goes only once the new one exists, so a BadAlloc leaves the GC's dashes as they
  // were.
  FreeOwnDashList(gc);
  gc->dash = list;
  gc->numInDashList = 2;
  return Success;
}

// Stores a small enumerated component; values above the limit are BadValue.
bool InRange(uint32_t value, uint32_t limit) {
  // The limit itself is legal: with limit 2, the values 0, 1 and 2 pass, and 3 is refused and
  // reported.
  if (value <= limit) return true;
  GCErrorValue = value;
  return false;
}

// Takes exactly one mask bit. Range checks come before the store, so a refused component keeps its
// old setting.
int ApplyOneComponent(GCRecord* gc, uint32_t bit, ComponentValues& v) {
  switch (bit) {
    case kGCFunction: {
      uint32_t x = v.Word();
      if (!InRange(x, 15)) return BadValue;
      gc->alu = static_cast<uint8_t>(x);
      return Success;
    }
    case kGCPlaneMask: gc->planemask = v.Word(); return Success;
    case kGCForeground:
      gc->fgPixel = v.Word();
      // Holds only while the tile is neither a pixel nor a pixmap, the state NewGC sets up when
      // the mask includes a foreground. Foreground 5 then also makes the tile pixel 5; later
      // foreground changes leave the tile alone.
      if (!gc->tileIsPixel && !gc->tile.pixmap) {
        gc->tileIsPixel = 1;
        gc->tile.pixel = gc->fgPixel;
      }
      return Success;
    case kGCBackground: gc->bgPixel = v.Word(); return Success;
    case kGCLineWidth: gc->lineWidth = static_cast<uint16_t>(v.Word()); return Success;
    case kGCLineStyle: {
      uint32_t x = v.Word();
      if (!InRange(x, 2)) return BadValue;
      gc->lineStyle = x;
      return Success;
    }
    case kGCCapStyle: {
      uint32_t x = v.Word();
      if (!InRange(x, 3)) return BadValue;
      gc->capStyle = x;
      return Success;
    }
    case kGCJoinStyle: {
      uint32_t x = v.Word();
      if (!InRange(x, 2)) return BadValue;
      gc->joinStyle = x;
      return Success;
    }
    case kGCFillStyle: {
      uint32_t x = v.Word();
      if (!InRange(x, 3)) return BadValue;
      gc->fillStyle = x;
      return Success;
    }
    case kGCFillRule: {
      uint32_t x = v.Word();
      if (!InRange(x, 1)) return BadValue;
      gc->fillRule = x;
      return Success;
    }
    case kGCTile: return SetTile(gc, v);
    case kGCStipple: return SetStipple(gc, v);
    // The cast keeps the low 16 bits as a signed number, so the word 0xFFFFFFFF becomes -1.
    case kGCTileStipXOrigin: gc->patOrgX = static_cast<int16_t>(v.Word()); return Success;
    case kGCTileStipYOrigin: gc->patOrgY = static_cast<int16_t>(v.Word()); return Success;
    case kGCFont: return SetFont(gc, v);
    case kGCSubwindowMode: {
      uint32_t x = v.Word();
      if (!InRange(x, 1)) return BadValue;
      gc->subWindowMode = x;
      return Success;
    }
    case kGCGraphicsExposures: {
      uint32_t x = v.Word();
      if (!InRange(x, 1)) return BadValue;
      gc->graphicsExposures = x;
      return Success;
    }
    case kGCClipXOrigin: gc->clipOrgX = static_cast<int16_t>(v.Word()); return Success;
    case kGCClipYOrigin: gc->clipOrgY = static_cast<int16_t>(v.Word()); return Success;
    case kGCClipMask: return SetClipMask(gc, v);
    case kGCDashOffset: gc->dashOffset = static_cast<int16_t>(v.Word()); return Success;
    case kGCDashList: return SetSingleDash(gc, v.Word());
    case kGCArcMode: {
      uint32_t x = v.Word();
      if (!InRange(x, 1)) return BadValue;
      gc->arcMode = x;
      return Success;
    }
    default: return BadValue;
  }
}

// A Tiled fill with only a tile pixel needs a real tile; without one the fill falls back to Solid.
int EnsureRealTile(GCRecord* gc) {
  if (gc->fillStyle != 1 || !gc->tileIsPixel) return Success;
  // MakeDefaultTile comes back here through ChangeGCFromIds for its scratch GC, but that one is
  // set to fill style 0, so the test above ends the recursion.
  if (MakeDefaultTile(gc)) return Success;
  gc->fillStyle = 0;
  return BadAlloc;
}

int ApplyComponents(GCRecord* gc, uint32_t mask, ComponentValues values) {
  // Puts the GC out of step with the drawable serial that ValidateGCForDrawable copied in, which
  // marks it as needing validation.
  gc->serialNumber |= kGCChangedSerialBit;
  int error = Success;
  // An unknown bit is refused before any value is read, so no component changes.
  if (mask & ~kGCAllComponents) {
    GCErrorValue = mask;
    error = BadValue;
  } else {
    // Each pass takes the lowest set bit and the next value. For mask 0x14 the first bit is 0x4,
    // clearing it leaves 0x10, and that takes the second value. Values must therefore be packed in
    // ascending bit order, without gaps.
    for (uint32_t rest = mask; rest && error == Success; rest &= rest - 1, ++values.next) {
      uint32_t bit = rest & (~rest + 1);
      gc->stateChanges |= bit;
      error = ApplyOneComponent(gc, bit, values);
    }
  }
  // Waits for the whole loop, because one mask can set both the fill style and a tile pixmap, and
  // then no default tile is needed.
  if (error == Success) error = EnsureRealTile(gc);
  // Called after a failure too: the components before the failing one stay changed, and the back
  // end has to hear of them.
  if (gc->funcs && gc->funcs->NoteGCChange) gc->funcs->NoteGCChange(gc, mask);
  return error;
}

int CopyDashList(GCRecord* source, GCRecord* destination) {
  // The default list is shared by pointer, but an own list is duplicated below. Two GCs pointing
  // at one own list would both free it in FreeOwnDashList.
  if (source->dash == DefaultDashList) {
    FreeOwnDashList(destination);
    return Success;
  }
  auto* list = static_cast<uint8_t*>(Xalloc(source->numInDashList));
  if (!list) return BadAlloc;
  std::memcpy(list, source->dash, source->numInDashList);
  FreeOwnDashList(destination);
  destination->dash = list;
  destination->numInDashList = source->numInDashList;
  return Success;
}

void CopyTile(GCRecord* source, GCRecord* destination) {
  bool same = source->tileIsPixel == destination->tileIsPixel &&
              (source->tileIsPixel ? source->tile.pixel == destination->tile.pixel
                                   : source->tile.pixmap == destination->tile.pixmap);
  // An equal tile needs no change of counts, since each GC already holds its own reference. Past
  // this point the source's reference keeps its pixmap alive, so the destination can drop its old
  // tile before holding the new one.
  if (same) return;
  if (HasTilePixmap(destination)) DropPixmap(destination->tile.pixmap);
  destination->tileIsPixel = source->tileIsPixel;
  destination->tile = source->tile;
  if (HasTilePixmap(destination)) HoldPixmap(destination->tile.pixmap);
}

int CopyOneComponent(GCRecord* s, GCRecord* d, uint32_t bit) {
  switch (bit) {
    case kGCFunction: d->alu = s->alu; break;
    case kGCPlaneMask: d->planemask = s->planemask; break;
    // The tile pixel does not follow the foreground here, as it can in ApplyOneComponent; it is
    // copied only with kGCTile.
    case kGCForeground: d->fgPixel = s->fgPixel; break;
    case kGCBackground: d->bgPixel = s->bgPixel; break;
    case kGCLineWidth: d->lineWidth = s->lineWidth; break;
    case kGCLineStyle: d->lineStyle = s->lineStyle; break;
    case kGCCapStyle: d->capStyle = s->capStyle; break;
    case kGCJoinStyle: d->joinStyle = s->joinStyle; break;
    case kGCFillStyle: d->fillStyle = s->fillStyle; break;
    case kGCFillRule: d->fillRule = s->fillRule; break;
    case kGCTile: CopyTile(s, d); break;
    case kGCStipple:
      if (s->stipple != d->stipple) {
        HoldPixmap(s->stipple);
        DropPixmap(d->stipple);
        d->stipple = s->stipple;
      }
      break;
    case kGCTileStipXOrigin: d->patOrgX = s->patOrgX; break;
    case kGCTileStipYOrigin: d->patOrgY = s->patOrgY; break;
    case kGCFont:
      if (s->font != d->font) {
        HoldFont(s->font);
        DropFont(d->font);
        d->font = s->font;
      }
      break;
    case kGCSubwindowMode: d->subWindowMode = s->subWindowMode; break;
    case kGCGraphicsExposures: d->graphicsExposures = s->graphicsExposures; break;
    case kGCClipXOrigin: d->clipOrgX = s->clipOrgX; break;
    case kGCClipYOrigin: d->clipOrgY = s->clipOrgY; break;
    case kGCClipMask:
      // The back end owns the form of the clip, so the destination's hook does the copying.
      if (d->funcs && d->funcs->CopyGCClip) d->funcs->CopyGCClip(d, s);
      break;
    case kGCDashOffset: d->dashOffset = s->dashOffset; break;
    case kGCDashList: return CopyDashList(s, d);
    case kGCArcMode: d->arcMode = s->arcMode; break;
    default: return BadValue;
  }
  return Success;
}

// Resets the plain values of a pooled GC. Font, tile, stipple, dashes and clip stay as the last
// borrower left them, so code that depends on those must set them itself.
void SetScratchDefaults(GCRecord* gc) {
  gc->alu = 3;
  gc->planemask = 0xFFFFFFFFu;
  gc->fgPixel = 0;
  gc->bgPixel = 1;
  gc->lineWidth = 0;
  gc->lineStyle = 0;
  gc->capStyle = 1;
  gc->joinStyle = 0;
  gc->fillStyle = 0;
  gc->fillRule = 0;
  gc->arcMode = 0;
  gc->subWindowMode = 0;
  gc->graphicsExposures = 0;
  gc->patOrgX = gc->patOrgY = 0;
  gc->clipOrgX = gc->clipOrgY = 0;
  gc->serialNumber = 0;
  // With all bits set, the next validation tells the back end that everything may have changed.
  gc->stateChanges = kGCAllComponents;
}

// Tile, font and stipple are left to the caller, because NewGC and NewScratchGC set them up
// differently.
void InitGCDefaults(GCRecord* gc, ScreenRecord* screen, int depth) {
  gc->screen = screen;
  gc->depth = static_cast<uint8_t>(depth);
  gc->alu = 3;
  gc->lineWidth = 0;
  gc->dashOffset = 0;
  gc->numInDashList = 2;
  gc->dash = DefaultDashList;
  gc->lineStyle = 0;
  gc->capStyle = 1;
  gc->joinStyle = 0;
  gc->fillStyle = 0;
  gc->fillRule = 0;
  gc->arcMode = 1;
  gc->subWindowMode = 0;
  gc->graphicsExposures = 1;
  gc->clientClipType = 0;
  gc->planemask = 0xFFFFFFFFu;
  gc->fgPixel = 0;
  gc->bgPixel = 1;
  gc->clientClip = nullptr;
  gc->stateChanges = kGCAllComponents;
  gc->serialNumber = kGCChangedSerialBit;
}

}  // namespace

namespace {

// Equal y values pass. The loop starts at 1, so a list of no or one rectangle counts as sorted;
// the other two checks do the same.
bool YSorted(uint32_t n, const WireRectangle* r) {
  for (uint32_t i = 1; i < n; ++i)
    if (r[i].y < r[i - 1].y) return false;
  return true;
}

bool YXSorted(uint32_t n, const WireRectangle* r) {
  for (uint32_t i = 1; i < n; ++i) {
    if (r[i].y < r[i - 1].y) return false;
    if (r[i].y == r[i - 1].y && r[i].x < r[i - 1].x) return false;
  }
  return true;
}

// Bands: rectangles of one band share y and height and run left to right without overlap; each band
// starts at or below the bottom of the one before.
bool YXBanded(uint32_t n, const WireRectangle* r) {
  // Comparing neighbours is enough: heights within a band are equal and x only grows, so the
  // previous rectangle gives the band's bottom and its right edge so far.
  for (uint32_t i = 1; i < n; ++i) {
    const WireRectangle& a = r[i - 1];
    const WireRectangle& b = r[i];
    if (b.y == a.y) {
      if (b.height != a.height) return false;
      // Touching is allowed: after x 10, width 5, the next x may be 15 but not 14. The sum is made
      // in 32 bits, since 32000 + 2000 does not fit a signed 16-bit number.
      if (static_cast<int32_t>(b.x) < static_cast<int32_t>(a.x) + a.width) return false;
    } else if (static_cast<int32_t>(b.y) < static_cast<int32_t>(a.y) + a.height) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool RectanglesFollowOrdering(uint32_t n, const WireRectangle* r, int ordering) {
  switch (ordering) {
    // Ordering 0 promises nothing, so there is nothing to check.
    case 0: return true;
    case 1: return YSorted(n, r);
    case 2: return YXSorted(n, r);
    case 3: return YXBanded(n, r);
    default: return false;
  }
}

GCRecord* AllocateGCRecord(ScreenRecord* screen) {
  auto* gc = static_cast<GCRecord*>(Xalloc(screen->totalGCSize));
  if (!gc) return nullptr;
  // Zeroing lets DisposeGC take down a half-built GC, as unset pointers and funcs read as null. It
  // must come before LayOutGCPrivates, whose work it would wipe out.
  std::memset(gc, 0, screen->totalGCSize);
  LayOutGCPrivates(gc, screen);
  return gc;
}

// Returns a GC with *error set to Success, or null with the reason in *error. On failure
// everything taken so far is given back.
GCRecord* NewGC(DrawableHeader* drawable, uint32_t mask, const uint32_t* values, int* error) {
  ScreenRecord* screen = drawable->screen;
  GCRecord* gc = AllocateGCRecord(screen);
  if (!gc) {
    *error = BadAlloc;
    return nullptr;
  }
  InitGCDefaults(gc, screen, drawable->depth);
  // A foreground in the values gives the tile pixel; otherwise the tile is pixel 0.
  gc->tileIsPixel = (mask & kGCForeground) ? 0 : 1;
  gc->tile.pixel = 0;
  gc->font = DefaultTextFont;
  HoldFont(gc->font);
  gc->stipple = screen->defaultStipple;
  HoldPixmap(gc->stipple);
  *error = (screen->CreateGC && screen->CreateGC(gc)) ? Success : BadAlloc;
  // Values are applied after the screen's CreateGC, so that the back end is set up before it is
  // handed a clip mask or told of changes.
  if (*error == Success) *error = ChangeGCFromIds(gc, mask, values);
  if (*error != Success) {
    // A failure before the foreground was applied leaves the tile undefined; calling it a pixel
    // gives the back end's destroy hooks a consistent GC.
    if (!gc->tileIsPixel && !gc->tile.pixmap) gc->tileIsPixel = 1;
    DisposeGC(gc, 0);
    return nullptr;
  }
  return gc;
}

int ApplyGCValues(GCRecord* gc, uint32_t mask, const GCValue* values, int valuesAreRecords) {
  return ApplyComponents(gc, mask, {nullptr, values, valuesAreRecords, 0});
}

int ChangeGCFromIds(GCRecord* gc, uint32_t mask, const uint32_t* values) {
  return ApplyComponents(gc, mask, {values, nullptr, 0, 0});
}

int CopyGCValues(GCRecord* source, GCRecord* destination, uint32_t mask) {
  // A copy onto itself changes nothing, so it does not force a revalidation either.
  if (source == destination) return Success;
  destination->serialNumber |= kGCChangedSerialBit;
  destination->stateChanges |= mask;
  int error = Success;
  if (mask & ~kGCAllComponents) {
    GCErrorValue = mask;
    error = BadValue;
  } else {
    for (uint32_t rest = mask; rest && error == Success; rest &= rest - 1)
      error = CopyOneComponent(source, destination, rest & (~rest + 1));
  }
  if (error == Success) error = EnsureRealTile(destination);
  if (destination->funcs && destination->funcs->NoteGCCopy) destination->funcs->NoteGCCopy(source, mask, destination);
  return error;
}

int SetGCDashes(GCRecord* gc, uint32_t offset, uint32_t count, const uint8_t* dashes) {
  // The whole list is checked before anything is stored, so one zero entry leaves the GC
  // untouched.
  for (uint32_t i = 0; i < count; ++i) {
    if (dashes[i] == 0) {
      GCErrorValue = 0;
      return BadValue;
    }
  }
  // An odd list is stored twice; sizes in 64 bits so that no count wraps.
  uint64_t stored = (count & 1) ? 2ull * count : count;
  if (stored == 0 || stored > 0xFFFFFFFFull) return BadAlloc;
  auto* list = static_cast<uint8_t*>(Xalloc(static_cast<uint32_t>(stored)));
  if (!list) return BadAlloc;
  std::memcpy(list, dashes, count);
  // {3, 1, 2} is stored as {3, 1, 2, 3, 1, 2}. The even length keeps dashes and gaps alternating
  // when the list repeats.
  if (stored != count) std::memcpy(list + count, dashes, count);
  uint32_t changed = kGCDashList;
  // The field is signed but the offset is not: 40000 is stored as -25536. Comparing both as
  // unsigned 16-bit numbers finds them equal, so the offset is not marked as changed for nothing.
  if (static_cast<uint16_t>(gc->dashOffset) != static_cast<uint16_t>(offset)) {
    gc->dashOffset = static_cast<int16_t>(offset);
    changed |= kGCDashOffset;
  }
  FreeOwnDashList(gc);
  gc->dash = list;
  gc->numInDashList = static_cast<uint32_t>(stored);
  gc->stateChanges |= changed;
  gc->serialNumber |= kGCChangedSerialBit;
  if (gc->funcs && gc->funcs->NoteGCChange) gc->funcs->NoteGCChange(gc, kGCDashOffset | kGCDashList);
  return Success;
}

int SetGCClipRectangles(GCRecord* gc, int x, int y, uint32_t count, const WireRectangle* rectangles, int ordering) {
  if (ordering < 0 || ordering > 3) return BadValue;
  // All checks and the allocation come before the first change to the GC, so an error leaves the
  // old clip in force.
  if (!RectanglesFollowOrdering(count, rectangles, ordering)) return BadMatch;
  // 0x20000000 rectangles of 8 bytes need 0x100000000 bytes, which would wrap to 0 in 32 bits.
  uint64_t bytes = static_cast<uint64_t>(count) * sizeof(WireRectangle);
  if (bytes > 0xFFFFFFF0ull) return BadAlloc;
  // The back end takes over (and frees) the copy.
  auto* copy = static_cast<WireRectangle*>(Xalloc(bytes ? static_cast<uint32_t>(bytes) : 1));
  if (!copy) return BadAlloc;
  if (bytes) std::memcpy(copy, rectangles, static_cast<size_t>(bytes));
  gc->clipOrgX = static_cast<int16_t>(x);
  gc->clipOrgY = static_cast<int16_t>(y);
  gc->serialNumber |= kGCChangedSerialBit;
  gc->stateChanges |= kGCClipXOrigin | kGCClipYOrigin | kGCClipMask;
  // The ordering travels inside the clip type: ordering 3 adds 12 to kGCClipRectangles.
  if (gc->funcs && gc->funcs->ChangeGCClip)
    gc->funcs->ChangeGCClip(gc, kGCClipRectangles + 4 * ordering, copy, static_cast<int>(count));
  else
    Xdealloc(copy);
  if (gc->funcs && gc->funcs->NoteGCChange) gc->funcs->NoteGCChange(gc, kGCClipXOrigin | kGCClipYOrigin | kGCClipMask);
  return Success;
}

// Also serves GCs whose creation failed half-way, hence the null tests. The back end's hooks run
// while the record still exists, and the record is freed last.
int DisposeGC(void* value, XID) {
  auto* gc = static_cast<GCRecord*>(value);
  DropFont(gc->font);
  if (gc->funcs && gc->funcs->DestroyGCClip) gc->funcs->DestroyGCClip(gc);
  if (HasTilePixmap(gc)) DropPixmap(gc->tile.pixmap);
  DropPixmap(gc->stipple);
  if (gc->funcs && gc->funcs->DestroyGC) gc->funcs->DestroyGC(gc);
  FreeOwnDashList(gc);
  Xdealloc(gc);
  return 0;
}

void ValidateGCForDrawable(DrawableHeader* drawable, GCRecord* gc) {
  // The back end must see stateChanges before they are cleared below.
  if (gc->funcs && gc->funcs->ValidateGC) gc->funcs->ValidateGC(gc, gc->stateChanges, drawable);
  gc->stateChanges = 0;
  gc->serialNumber = drawable->serialNumber;
}

// Turns a pixel tile into a pixmap filled with that pixel. Call it only while tileIsPixel is set:
// the pixel is read from tile, and an existing pixmap would not be released. Returns 0 on failure
// with the tile unchanged.
int MakeDefaultTile(GCRecord* gc) {
  ScreenRecord* screen = gc->screen;
  uint16_t width = 1, height = 1;
  // The 1 by 1 size stands when the screen has no QueryBestSize.
  if (screen->QueryBestSize) screen->QueryBestSize(1, &width, &height, screen);
  if (!screen->CreatePixmap) return 0;
  PixmapRecord* pixmap = screen->CreatePixmap(screen, width, height, gc->depth);
  if (!pixmap) return 0;
  GCRecord* scratch = BorrowScratchGC(gc->depth, screen);
  if (!scratch) {
    DropPixmap(pixmap);
    return 0;
  }
  // In bit order: copy function, the tile pixel as foreground, solid fill. The scratch GC must
  // then be validated before its ops are used.
  uint32_t values[3] = {3, gc->tile.pixel, 0};
  ChangeGCFromIds(scratch, kGCFunction | kGCForeground | kGCFillStyle, values);
  ValidateGCForDrawable(&pixmap->drawable, scratch);
  WireRectangle all = {0, 0, width, height};
  if (scratch->ops && scratch->ops->PolyFillRectangle)
    scratch->ops->PolyFillRectangle(&pixmap->drawable, scratch, 1, &all);
  ReturnScratchGC(scratch);
  gc->tileIsPixel = 0;
  // The reference that came with the new pixmap passes to the GC, so there is no HoldPixmap.
  gc->tile.pixmap = pixmap;
  return 1;
}

// ---- Scratch GCs: server-internal drawing borrows these instead of making its own.

GCRecord* NewScratchGC(ScreenRecord* screen, int depth) {
  GCRecord* gc = AllocateGCRecord(screen);
  if (!gc) return nullptr;
  InitGCDefaults(gc, screen, depth);
  gc->graphicsExposures = 0;
  gc->tileIsPixel = 1;
  gc->tile.pixel = 0;
  gc->font = DefaultTextFont;
  HoldFont(gc->font);
  gc->stipple = nullptr;
  gc->serialNumber = 0;
  // The font is held and the stipple null by now, so DisposeGC can undo a refused creation
  // correctly.
  if (!screen->CreateGC || !screen->CreateGC(gc)) {
    DisposeGC(gc, 0);
    return nullptr;
  }
  return gc;
}

int CreateScratchGCs(int screenIndex) {
  ScreenRecord* screen = OutputInfo.screens[screenIndex];
  screen->scratchInUse = 0;
  for (auto& entry : screen->scratchGCs) entry = nullptr;
  int made = 0;
  auto make = [&](int depth) {
    // A full pool is not an error: BorrowScratchGC makes a GC on demand for depths that got no
    // slot.
    if (made >= kMaxScratchGCs) return true;
    GCRecord* gc = NewScratchGC(screen, depth);
    if (!gc) return false;
    screen->scratchGCs[made++] = gc;
    return true;
  };
  // Depth 1 comes first, so it has a slot however many depths the screen allows.
  bool ok = make(1);
  for (int i = 0; ok && i < screen->numDepths; ++i) ok = make(screen->allowedDepths[i].depth);
  if (ok) return 1;
  FreeScratchGCs(screenIndex);
  return 0;
}

void FreeScratchGCs(int screenIndex) {
  ScreenRecord* screen = OutputInfo.screens[screenIndex];
  for (auto& entry : screen->scratchGCs) {
    if (entry) DisposeGC(entry, 0);
    entry = nullptr;
  }
  // The pool is empty and marked fully in use, so a later borrow makes a fresh GC.
  screen->scratchInUse = 0xFFFFFFFFu;
}

GCRecord* BorrowScratchGC(int depth, ScreenRecord* screen) {
  for (int i = 0; i < kMaxScratchGCs; ++i) {
    GCRecord* gc = screen->scratchGCs[i];
    // Slot i uses bit i + 1, so bit 0 stays unused and kMaxScratchGCs must not exceed 31.
    // ReturnScratchGC has to use the same mapping.
    uint32_t bit = 1u << (i + 1);
    if (!gc || gc->depth != depth || (screen->scratchInUse & bit)) continue;
    screen->scratchInUse |= bit;
    SetScratchDefaults(gc);
    return gc;
  }
  // Reached when the depth has no free slot, for example in nested borrowing. May return null.
  return NewScratchGC(screen, depth);
}

// Each borrowed GC must come back here once. One found in the pool is marked free; one made on
// demand is disposed of, so the caller need not know which it had.
void ReturnScratchGC(GCRecord* gc) {
  ScreenRecord* screen = gc->screen;
  for (int i = 0; i < kMaxScratchGCs; ++i) {
    if (screen->scratchGCs[i] == gc) {
      screen->scratchInUse &= ~(1u << (i + 1));
      return;
    }
  }
  DisposeGC(gc, 0);
}

// ---- The default stipple: all ones, of the screen's best stipple size.

int MakeDefaultStipple(int screenIndex) {
  ScreenRecord* screen = OutputInfo.screens[screenIndex];
  uint16_t width = 16, height = 16;
  if (screen->QueryBestSize) screen->QueryBestSize(2, &width, &height, screen);
  if (!screen->CreatePixmap) return 0;
  PixmapRecord* pixmap = screen->CreatePixmap(screen, width, height, 1);
  if (!pixmap) return 0;
  GCRecord* gc = BorrowScratchGC(1, screen);
  if (!gc) {
    DropPixmap(pixmap);
    return 0;
  }
  // Copy function, foreground 1 and solid fill: this sets each bit of the depth-1 pixmap.
  uint32_t values[3] = {3, 1, 0};
  ChangeGCFromIds(gc, kGCFunction | kGCForeground | kGCFillStyle, values);
  ValidateGCForDrawable(&pixmap->drawable, gc);
  WireRectangle all = {0, 0, width, height};
  if (gc->ops && gc->ops->PolyFillRectangle) gc->ops->PolyFillRectangle(&pixmap->drawable, gc, 1, &all);
  ReturnScratchGC(gc);
  // The screen keeps the creation reference, and an earlier stipple is not dropped here, so
  // DropDefaultStipple must come before a second call.
  screen->defaultStipple = pixmap;
  return 1;
}

void DropDefaultStipple(int screenIndex) {
  ScreenRecord* screen = OutputInfo.screens[screenIndex];
  // GCs that still use the stipple hold references of their own; this gives up the screen's.
  DropPixmap(screen->defaultStipple);
  screen->defaultStipple = nullptr;
}
