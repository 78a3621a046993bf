// The graphics context with its two procedure tables. The back end installs the tables through the
// screen's CreateGC procedure and keeps its own state in the GC's private area.
#pragma once
#include <cstdint>

#include "drawable.h"
#include "region.h"
#include "wire.h"
#include "x_types.h"

struct GCFuncVector {
  void (*ValidateGC)(GCRecord* gc, uint32_t changes, DrawableHeader* drawable);
  void (*NoteGCChange)(GCRecord* gc, uint32_t mask);
  void (*NoteGCCopy)(GCRecord* source, uint32_t mask, GCRecord* destination);
  void (*DestroyGC)(GCRecord* gc);
  void (*ChangeGCClip)(GCRecord* gc, int clipType, void* clipValue, int count);
  void (*DestroyGCClip)(GCRecord* gc);
  void (*CopyGCClip)(GCRecord* destination, GCRecord* source);
};

// The drawing operations; arguments follow the X requests they serve. Coordinates are relative to the
// drawable; mode is the coordinate mode (0 Origin, 1 Previous).
struct GCOpVector {
  void (*FillSpans)(DrawableHeader* drawable, GCRecord* gc, int count, WirePoint* starts, uint32_t* widths,
                    int sorted);
  void (*PutSpans)(DrawableHeader* drawable, GCRecord* gc, const uint8_t* pixels, WirePoint* starts,
                   uint32_t* widths, int count, int sorted);
  void (*PutImage)(DrawableHeader* drawable, GCRecord* gc, int depth, int x, int y, int width, int height,
                   int leftPad, int format, const uint8_t* data);
  // Both copies answer the destination region that could not be copied (for graphics exposures), or null.
  BoxRegion* (*CopyArea)(DrawableHeader* source, DrawableHeader* destination, GCRecord* gc, int srcX, int srcY,
                         int width, int height, int dstX, int dstY);
  BoxRegion* (*CopyPlane)(DrawableHeader* source, DrawableHeader* destination, GCRecord* gc, int srcX, int srcY,
                          int width, int height, int dstX, int dstY, uint32_t plane);
  void (*PolyPoint)(DrawableHeader* drawable, GCRecord* gc, int mode, int count, WirePoint* points);
  void (*PolyLine)(DrawableHeader* drawable, GCRecord* gc, int mode, int count, WirePoint* points);
  void (*PolySegment)(DrawableHeader* drawable, GCRecord* gc, int count, WireSegment* segments);
  void (*PolyRectangle)(DrawableHeader* drawable, GCRecord* gc, int count, WireRectangle* rectangles);
  void (*PolyArc)(DrawableHeader* drawable, GCRecord* gc, int count, WireArc* arcs);
  void (*FillPoly)(DrawableHeader* drawable, GCRecord* gc, int shape, int mode, int count, WirePoint* points);
  void (*PolyFillRectangle)(DrawableHeader* drawable, GCRecord* gc, int count, WireRectangle* rectangles);
  void (*PolyFillArc)(DrawableHeader* drawable, GCRecord* gc, int count, WireArc* arcs);
  // Text: characters as on the wire (one byte each, or two bytes most significant first); poly text
  // answers the x after the text.
  int (*PolyText8)(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const uint8_t* chars);
  int (*PolyText16)(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const uint8_t* chars);
  void (*ImageText8)(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const uint8_t* chars);
  void (*ImageText16)(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const uint8_t* chars);
  // Glyph runs: the glyphs' metrics and where each glyph's bits lie (the font layer's strip places).
  void (*OpaqueGlyphBlt)(DrawableHeader* drawable, GCRecord* gc, int x, int y, unsigned glyphCount,
                         const GlyphMetrics* metrics, const void* glyphPlaces);
  void (*PolyGlyphBlt)(DrawableHeader* drawable, GCRecord* gc, int x, int y, unsigned glyphCount,
                       const GlyphMetrics* metrics, const void* glyphPlaces);
  void (*PushPixels)(GCRecord* gc, PixmapRecord* bitmap, DrawableHeader* drawable, int width, int height, int x,
                     int y);
  void (*LineHelper)();
  uintptr_t devPrivate;
};

// GC component bits: the X value-mask bits, also used for the change mask.
enum : uint32_t {
  kGCFunction = 0x1,
  kGCPlaneMask = 0x2,
  kGCForeground = 0x4,
  kGCBackground = 0x8,
  kGCLineWidth = 0x10,
  kGCLineStyle = 0x20,
  kGCCapStyle = 0x40,
  kGCJoinStyle = 0x80,
  kGCFillStyle = 0x100,
  kGCFillRule = 0x200,
  kGCTile = 0x400,
  kGCStipple = 0x800,
  kGCTileStipXOrigin = 0x1000,
  kGCTileStipYOrigin = 0x2000,
  kGCFont = 0x4000,
  kGCSubwindowMode = 0x8000,
  kGCGraphicsExposures = 0x10000,
  kGCClipXOrigin = 0x20000,
  kGCClipYOrigin = 0x40000,
  kGCClipMask = 0x80000,
  kGCDashOffset = 0x100000,
  kGCDashList = 0x200000,
  kGCArcMode = 0x400000,
  kGCAllComponents = 0x7FFFFF,
};

// The serial's top bit is set on every change so that the next use revalidates.
constexpr uint32_t kGCChangedSerialBit = 0x80000000u;

struct GCRecord {
  ScreenRecord* screen;
  uint8_t depth;
  uint8_t alu;  // X function 0..15, default 3 (GXcopy)
  uint16_t lineWidth;
  int16_t dashOffset;
  // 32 bits: an odd list of up to 65535 bytes is stored twice.
  uint32_t numInDashList;
  uint8_t* dash;  // default: the shared list {4, 4}, never freed
  uint32_t lineStyle : 2;  // 0 Solid, 1 OnOffDash, 2 DoubleDash
  uint32_t capStyle : 2;  // 0 NotLast, 1 Butt, 2 Round, 3 Projecting
  uint32_t joinStyle : 2;  // 0 Miter, 1 Round, 2 Bevel
  uint32_t fillStyle : 2;  // 0 Solid, 1 Tiled, 2 Stippled, 3 OpaqueStippled
  uint32_t fillRule : 1;  // 0 EvenOdd, 1 Winding
  uint32_t arcMode : 1;  // 0 Chord, 1 PieSlice
  uint32_t subWindowMode : 1;  // 0 ClipByChildren, 1 IncludeInferiors
  uint32_t graphicsExposures : 1;
  uint32_t clientClipType : 2;
  uint32_t translate : 1;  // the back end wants the drawable's position added in FillSpans
  uint32_t tileIsPixel : 1;
  uint32_t planemask;
  uint32_t fgPixel;
  uint32_t bgPixel;
  union {
    uint32_t pixel;
    PixmapRecord* pixmap;
  } tile;
  PixmapRecord* stipple;
  int16_t patOrgX, patOrgY;
  FontRecord* font;
  int16_t clipOrgX, clipOrgY;
  int16_t lastWinOrgX, lastWinOrgY;
  void* clientClip;  // the back end's form
  uint32_t stateChanges;
  uint32_t serialNumber;
  GCFuncVector* funcs;
  GCOpVector* ops;
  // One pointer per GC private index, into the same allocation behind the fixed part.
  void** devPrivates;
};

int CreateScratchGCs(int screenIndex);
void FreeScratchGCs(int screenIndex);
int MakeDefaultStipple(int screenIndex);
void DropDefaultStipple(int screenIndex);
// Delete function of the GC resource type.
int DisposeGC(void* value, XID id);

// One component value: a plain value or resource id, or, for the tile, stipple, font and clip mask of a
// caller that holds the records already, a pointer (a pixmap or font; null for a clip mask of None).
union GCValue {
  uint32_t value;
  void* pointer;
};

// The offending value of the last failed GC, colour-cell or colour-query operation.
extern XID GCErrorValue;
// The clip types handed to ChangeGCClip.
enum : int {
  kGCClipNone = 0,
  kGCClipPixmap = 1,
  kGCClipRectangles = 6,  // + 4 per ordering: 6 Unsorted, 10 YSorted, 14 YXSorted, 18 YXBanded
};

GCRecord* AllocateGCRecord(ScreenRecord* screen);
// values: one word per mask bit, lowest bit first, ids for tile, stipple, font and clip mask.
GCRecord* NewGC(DrawableHeader* drawable, uint32_t mask, const uint32_t* values, int* error);
// Component changes, one value per mask bit, lowest bit first; the first error ends the walk.
int ApplyGCValues(GCRecord* gc, uint32_t mask, const GCValue* values, int valuesAreRecords);
int ChangeGCFromIds(GCRecord* gc, uint32_t mask, const uint32_t* values);
int CopyGCValues(GCRecord* source, GCRecord* destination, uint32_t mask);
int SetGCDashes(GCRecord* gc, uint32_t offset, uint32_t count, const uint8_t* dashes);
int SetGCClipRectangles(GCRecord* gc, int x, int y, uint32_t count, const WireRectangle* rectangles, int ordering);
// The revalidation that every drawing path runs when the GC's serial differs from the drawable's.
void ValidateGCForDrawable(DrawableHeader* drawable, GCRecord* gc);
int MakeDefaultTile(GCRecord* gc);
GCRecord* NewScratchGC(ScreenRecord* screen, int depth);
// A scratch GC of the depth reset to the protocol defaults (arc mode Chord, no graphics exposures).
GCRecord* BorrowScratchGC(int depth, ScreenRecord* screen);
void ReturnScratchGC(GCRecord* gc);

// True when n rectangles keep the given SetClipRectangles ordering (0 Unsorted ... 3 YXBanded).
bool RectanglesFollowOrdering(uint32_t n, const WireRectangle* r, int ordering);
