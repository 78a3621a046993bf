// The back end's graphics-context state, the raster-operation tables, GC validation and the ten operation
// vectors with their Correct / Windows / Custom drawing modes.
#pragma once
#include <windows.h>

#include <cstdint>

#include "gc.h"
#include "gdi_state.h"

struct DcRecord;
struct SysBrush;
struct SysPen;
struct SysRgn;

// Bits of GdiGcState::flags.
enum : uint32_t {
  kGcTwoPassMask = 0x3,
  kGcFillStateShift = 2,
  kGcFillStateMask = 0x3u << 2,
  kGcImageTextShift = 4,
  kGcPolyTextShift = 6,
  kGcPlaneMaskStateShift = 8,
  kGcPlaneMaskStateMask = 0x3u << 8,
};
enum : uint32_t { kClipExposures = 1, kClipOwned = 2 };
enum : int { kFillOnePass = 0, kFillTwoPasses = 1, kFillByBlits = 2 };

struct GdiGcState {
  uint8_t alu;
  uint8_t fillAlu;
  uint32_t clipFlags;
  BoxRegion* compositeClip;
  DcRecord* dc;
  SysBrush* brush;
  SysPen* pen;
  int lineBkMode;  // TRANSPARENT or OPAQUE
  COLORREF fgColour, bgColour;
  PixmapRecord* expandedTile;
  COLORREF fillColourA, fillColourB;
  uint8_t fillKind;  // 0 solid, 1 tiled, 2 stippled, 3 opaque-stippled
  SysRgn* clipRgn;
  COLORREF planeMaskColour;
  SysBrush* passBrushA;
  SysBrush* passBrushB;
  SysPen* pen2;
  uint32_t flags;
  uint8_t alu2;  // 5 (noop) when there is no second pass
};

inline GdiGcState* GcState(GCRecord* gc) {
  return static_cast<GdiGcState*>(gc->devPrivates[GdiState.gcPrivateIndex]);
}
inline int FillState(const GdiGcState* s) { return static_cast<int>((s->flags & kGcFillStateMask) >> kGcFillStateShift); }
inline bool TwoPass(const GdiGcState* s) { return (s->flags & kGcTwoPassMask) != 0; }

// RopTables: pixel masks by depth (0..24; entry 25 is 0), then per X function the BitBlt ROP3, the PatBlt
// ROP3, the ROP2, the masked pattern ROP3 and the masked source ROP3.
struct RopTableSet {
  uint32_t depthMask[26];
  uint32_t bitBlt[16];
  uint32_t patBlt[16];
  uint32_t rop2[16];
  uint32_t maskedPattern[16];
  uint32_t maskedSource[16];
};
extern const RopTableSet RopTables;

// The two passes a plane-masked function becomes: alu2 5 means one pass.
struct ReducedRop {
  int alu;
  uint32_t colour;  // pixel values; the caller turns them into COLORREFs
  int alu2;
  uint32_t colour2;
};
// The reduction itself, on pixel values of a depth whose mask is depthMask.
ReducedRop ReduceRopPixels(int function, uint32_t foreground, uint32_t planeMask, uint32_t depthMask);

COLORREF sysPixelColor(int depth, uint32_t pixel);
int sysCreateGC(GCRecord* gc);
void sysValidateGC(GCRecord* gc, uint32_t changes, DrawableHeader* drawable);
void sysDestroyGC(GCRecord* gc);
void sysDetachGC(GCRecord* gc);
void sysChangeGCClip(GCRecord* gc, int clipType, void* value, int count);
void sysDestroyGCClip(GCRecord* gc);
void sysCopyGCClip(GCRecord* destination, GCRecord* source);
void sysComputeCompositeClip(GCRecord* gc, uint32_t changes, DrawableHeader* drawable);
void sysFreeCompositeClip(GCRecord* gc);
int sysReduceRop(GCRecord* gc, GdiGcState* state, COLORREF* first, COLORREF* second);
int sysReduceFill(GCRecord* gc, GdiGcState* state, uint32_t changes);
void sysSetGCPens(GCRecord* gc, GdiGcState* state, COLORREF first, COLORREF second);
void sysSelectGCOps(GCRecord* gc, GdiGcState* state);
void sysGCClipInit(GCRecord* gc);
int ApplyGCRop(int function, bool sourceAllOnes);
void ApplyGraphicsMode(const GraphicsModeRecord* record);
// The graphics settings as the INI file holds them (GraphicsMode, DrawingOperation0-11, ResourceUsage).
void ReadGraphicsModeRecord(GraphicsModeRecord* record);

constexpr int kOperationVectors = 10;
extern GCOpVector OperationVectorTable[kOperationVectors];
extern GCFuncVector sysGCFuncs;
inline GCOpVector* NoDrawingOps() { return &OperationVectorTable[4]; }

// The drawable's position on the screen (windows) or 0, 0 (pixmaps), as recorded at validation.
inline int DrawableOriginX(const DrawableHeader* d) { return d->kind == kDrawablePixmap ? 0 : d->x; }
inline int DrawableOriginY(const DrawableHeader* d) { return d->kind == kDrawablePixmap ? 0 : d->y; }
