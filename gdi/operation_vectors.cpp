// The ten operation vectors and the drawing-mode table: which implementation (Correct: the rendering
// algorithms; Windows: plain GDI; Custom: mixed) each operation of each vector uses.
#include "dashes.h"
#include "drawing_ops.h"
#include "filled_arcs.h"
#include "gc_ops.h"
#include "images.h"
#include "ini.h"
#include "polygon_fill.h"
#include "push_pixels.h"
#include "resource_cache.h"
#include "text_ops.h"
#include "wide_arcs.h"
#include "wide_lines.h"
#include "zero_width_arcs.h"

// Decides which routine carries out each drawing operation, in ten tables of function pointers:
// five for one-pass drawing and five for two-pass. Within each five, the index modulo 5 selects
// thin, wide, thin dashed, wide dashed or no drawing at all. A static object fills the vectors
// during static initialisation; ApplyGraphicsMode later rewrites just the slots that depend on the
// mode settings, from a record such as ReadGraphicsModeRecord fills. The table is changed in
// place, so pointers to its vectors stay valid.
GdiBackEndState GdiState;
GCOpVector OperationVectorTable[kOperationVectors];

namespace {

// The no-op routines match the signatures of their slots, so a caller can go through a vector that
// draws nothing without testing for null. Those with a result give a null region or 0.
void NoFillSpans(DrawableHeader*, GCRecord*, int, WirePoint*, uint32_t*, int) {}
void NoPutSpans(DrawableHeader*, GCRecord*, const uint8_t*, WirePoint*, uint32_t*, int, int) {}
void NoPutImage(DrawableHeader*, GCRecord*, int, int, int, int, int, int, int, const uint8_t*) {}
BoxRegion* sysNoCopy(DrawableHeader*, DrawableHeader*, GCRecord*, int, int, int, int, int, int) { return nullptr; }
BoxRegion* sysNoCopyPlane(DrawableHeader*, DrawableHeader*, GCRecord*, int, int, int, int, int, int, uint32_t) {
  return nullptr;
}
void NoPoints(DrawableHeader*, GCRecord*, int, int, WirePoint*) {}
void NoSegments(DrawableHeader*, GCRecord*, int, WireSegment*) {}
void NoRectangles(DrawableHeader*, GCRecord*, int, WireRectangle*) {}
void NoArcs(DrawableHeader*, GCRecord*, int, WireArc*) {}
void NoPoly(DrawableHeader*, GCRecord*, int, int, int, WirePoint*) {}
int sysNoText(DrawableHeader*, GCRecord*, int, int, int, const uint8_t*) { return 0; }
void NoImageText(DrawableHeader*, GCRecord*, int, int, int, const uint8_t*) {}
void NoGlyphBlt(DrawableHeader*, GCRecord*, int, int, unsigned, const GlyphMetrics*, const void*) {}
void NoPushPixels(GCRecord*, PixmapRecord*, DrawableHeader*, int, int, int, int) {}
void NoLineHelper() {}

GCOpVector NoDrawingVector() {
  // The initialiser is positional, so its order must follow the members of GCOpVector. Slots with
  // the same signature share a no-op, which means the compiler won't notice if two such entries
  // are exchanged.
  return GCOpVector{NoFillSpans, NoPutSpans,   NoPutImage,   sysNoCopy,   sysNoCopyPlane, NoPoints,
                    NoPoints,    NoSegments,   NoRectangles, NoArcs,      NoPoly,         NoRectangles,
                    NoArcs,      sysNoText,    sysNoText,    NoImageText, NoImageText,    NoGlyphBlt,
                    NoGlyphBlt,  NoPushPixels, NoLineHelper, 0};
}

using LineProc = void (*)(DrawableHeader*, GCRecord*, int, int, WirePoint*);
using RectangleProc = void (*)(DrawableHeader*, GCRecord*, int, WireRectangle*);
using ArcProc = void (*)(DrawableHeader*, GCRecord*, int, WireArc*);
using PolyProc = void (*)(DrawableHeader*, GCRecord*, int, int, int, WirePoint*);

// One row of the drawing-mode table: for one-pass [0] and two-pass [1] vectors, by mode.
template <typename Proc>
struct ModeRow {
  // Nothing here bounds the second index, so a setting must pass through ModeOf before it is used.
  Proc byMode[2][3];
};

// Windows and Custom share the native routines for dashes; only Correct differs, and its one-pass
// and two-pass line routines are different ones.
const ModeRow<LineProc> kDashedLines = {{{sysDashLinesStepped, sysDashLinesNative, sysDashLinesNative},
                                         {sysDashLinesSoftware, sysDashLinesNativeTwoPass, sysDashLinesNativeTwoPass}}};
const ModeRow<ArcProc> kDashedArcs = {{{miDrawThinArcs, sysDashArcsNative, sysDashArcsNative},
                                       {miDrawThinArcs, sysDashArcsNativeTwoPass, sysDashArcsNativeTwoPass}}};
const ModeRow<RectangleProc> kThinRectangles = {
    {{miRectanglesAsLines, sysPolyRectangle, sysPolyRectangle},
     {miRectanglesAsLines, sysPolyRectangleTwoPass, sysPolyRectangleTwoPass}}};
const ModeRow<ArcProc> kThinArcs = {{{miDrawThinArcs, sysPolyArc, sysPolyArcCustom},
                                     {miDrawThinArcs, sysPolyArcTwoPass, sysPolyArcCustomTwoPass}}};
// The Custom routine is the same for both passes, while plain GDI has a two-pass variant of its
// own.
const ModeRow<LineProc> kWideLines = {{{miDrawWideLines, sysPolyLine, sysWideLinesCustom},
                                       {miDrawWideLines, sysPolyLineTwoPass, sysWideLinesCustom}}};
const ModeRow<RectangleProc> kWideRectangles = {
    {{miRectanglesAsLines, sysPolyRectangle, sysWideRectanglesCustom},
     {miRectanglesAsLines, sysPolyRectangleTwoPass, sysWideRectanglesCustom}}};
const ModeRow<ArcProc> kWideArcs = {{{miDrawArcs, sysPolyArc, sysPolyArcCustom},
                                     {miDrawArcs, sysPolyArcTwoPass, sysPolyArcCustomTwoPass}}};
const ModeRow<PolyProc> kFillPolys = {{{miFillPoly, sysFillPoly, sysFillPolyCustom}, {miFillPoly, sysFillPoly, sysFillPolyCustom}}};
const ModeRow<ArcProc> kFillArcs = {{{sysFillArcsByMask, sysPolyFillArc, sysPolyFillArc},
                                     {sysFillArcsByMask, sysPolyFillArc, sysPolyFillArc}}};

// Keeps table lookups within 0 to 2: a damaged setting such as 7 or -1 becomes Custom.
int ModeOf(int value) { return value >= 0 && value <= 2 ? value : kModeCustom; }

// The slots every drawing vector shares, and those fixed by the vector's kind.
void FillFixedSlots(GCOpVector* v, int index) {
  // Index 7, for example, gives pass 1 and kind 2: the two-pass vector for thin dashed lines.
  int pass = index >= 5 ? 1 : 0;
  int kind = index % 5;  // 0 thin, 1 wide, 2 thin dashed, 3 wide dashed
  *v = NoDrawingVector();
  // Starting from the no-op vector leaves no slot null, so what follows only has to name the slots
  // that draw.
  v->FillSpans = sysFillSpans;
  v->PutImage = sysPutImage;
  v->CopyArea = sysCopyArea;
  v->CopyPlane = sysCopyPlane;
  v->PolyFillRectangle = sysPolyFillRectangle;
  v->PolyText8 = sysPolyText8;
  v->PolyText16 = sysPolyText16;
  v->ImageText8 = sysImageText8;
  v->ImageText16 = sysImageText16;
  v->PushPixels = miPushPixels;
  v->PolyPoint = pass ? sysPolyPointTwoPass : sysPolyPoint;
  if (kind == 0) {
    v->PolyLine = pass ? sysPolyLineTwoPass : sysPolyLine;
    v->PolySegment = pass ? sysPolySegmentTwoPass : sysPolySegment;
  } else {
    v->PolySegment = miSegmentsAsLines;
  }
  if (kind >= 2) v->PolyRectangle = miRectanglesAsLines;
  // Wide dashes use the same line and arc routines in every mode, which is why WriteModeSlots has
  // no case for this kind.
  if (kind == 3) {
    v->PolyLine = miDrawWideDashes;
    v->PolyArc = miDrawArcs;
  }
}

// Touches only slots chosen by a setting, so it can run again over a filled vector. The entries of
// op are drawing operations by number; operation 0 governs both dashed lines and dashed arcs.
void WriteModeSlots(GCOpVector* v, int index, const int* op) {
  int pass = index >= 5 ? 1 : 0;
  int kind = index % 5;
  switch (kind) {
    case 0:
      v->PolyRectangle = kThinRectangles.byMode[pass][ModeOf(op[1])];
      v->PolyArc = kThinArcs.byMode[pass][ModeOf(op[2])];
      break;
    case 1:
      v->PolyLine = kWideLines.byMode[pass][ModeOf(op[3])];
      v->PolyRectangle = kWideRectangles.byMode[pass][ModeOf(op[4])];
      v->PolyArc = kWideArcs.byMode[pass][ModeOf(op[5])];
      break;
    case 2:
      v->PolyLine = kDashedLines.byMode[pass][ModeOf(op[0])];
      v->PolyArc = kDashedArcs.byMode[pass][ModeOf(op[0])];
      break;
    default: break;
  }
  // Filling does not depend on the line kind, so these two slots are written for all four drawing
  // kinds.
  v->FillPoly = kFillPolys.byMode[pass][ModeOf(op[6])];
  v->PolyFillArc = kFillArcs.byMode[pass][ModeOf(op[8])];
}

// Turns a mode into a number: Correct gives 32767, Windows 0 and Custom 1.
int ThresholdOf(int mode) { return mode == kModeCorrect ? 32767 : (mode == kModeWindows ? 0 : 1); }

constexpr unsigned kGraphicsModeKey = 9692, kGraphicsModeDefault = 9697;
constexpr unsigned kResourceUsageKey = 9762, kResourceUsageDefault = 9767;
constexpr unsigned kDrawingOperationKey = 10762, kDrawingOperationDefault = 10802;

}  // namespace

// Stores the settings in cleaned form and makes them effective. The vectors must already hold
// their fixed slots, because only the mode slots are written here.
void ApplyGraphicsMode(const GraphicsModeRecord* record) {
  GraphicsModeRecord& g = GdiState.graphics;
  g = *record;
  g.graphicsMode = ModeOf(g.graphicsMode);
  // A global mode other than Custom overrides the twelve single settings. With a global mode of 1
  // every operation becomes 1; with Custom each keeps its own value, bounded by ModeOf.
  for (int& op : g.drawingOperation) op = g.graphicsMode != kModeCustom ? g.graphicsMode : ModeOf(op);
  // Both flags are derived from operations 9 and 10, so whatever the record carried for them is
  // dropped first; its other flags stay.
  g.flags &= ~(kGraphicsPatternBrushes | kGraphicsFastTiling);
  if (g.drawingOperation[9] != kModeCorrect) g.flags |= kGraphicsPatternBrushes;
  if (g.drawingOperation[10] != kModeCorrect) g.flags |= kGraphicsFastTiling;
  g.wideLineThreshold = ThresholdOf(g.drawingOperation[11]);
  SetResourceCacheLevel(g.resourceUsage);
  for (int index = 0; index < kOperationVectors; ++index) {
    // Vectors 4 and 9 must stay free of drawing routines.
    if (index % 5 == 4) continue;
    WriteModeSlots(&OperationVectorTable[index], index, g.drawingOperation);
  }
  GdiState.graphicsApplied = true;
}

// Reads raw values without checking them; ApplyGraphicsMode does the bounding and derives the
// flags and the threshold, which are left at zero here.
void ReadGraphicsModeRecord(GraphicsModeRecord* record) {
  *record = GraphicsModeRecord{};
  record->graphicsMode = GetIniInt(kGraphicsModeKey, kGraphicsModeDefault);
  for (unsigned i = 0; i < 12; ++i) {
    // Keys and defaults run in parallel: operation 11 reads key 10773 with default 10813.
    record->drawingOperation[i] = GetIniInt(kDrawingOperationKey + i, kDrawingOperationDefault + i);
  }
  record->resourceUsage = GetIniInt(kResourceUsageKey, kResourceUsageDefault);
}

namespace {

// The vectors exist from the start; the mode slots take the Custom defaults until ApplyGraphicsMode runs.
struct VectorTableInit {
  VectorTableInit() {
    // The order is that of drawingOperation: thin rectangles and wide arcs start with plain GDI,
    // polygon and arc filling with the Correct routines.
    static const int defaults[12] = {2, 1, 2, 2, 2, 1, 0, 0, 0, 2, 2, 2};
    for (int index = 0; index < kOperationVectors; ++index) {
      if (index % 5 == 4) {
        OperationVectorTable[index] = NoDrawingVector();
        continue;
      }
      FillFixedSlots(&OperationVectorTable[index], index);
      WriteModeSlots(&OperationVectorTable[index], index, defaults);
    }
    GdiState.graphics.graphicsMode = kModeCustom;
    for (int i = 0; i < 12; ++i) GdiState.graphics.drawingOperation[i] = defaults[i];
    GdiState.graphics.resourceUsage = 1;
    GdiState.graphics.wideLineThreshold = ThresholdOf(defaults[11]);
    // Matches what ApplyGraphicsMode would derive, since the defaults of operations 9 and 10 are
    // not Correct.
    GdiState.graphics.flags = kGraphicsPatternBrushes | kGraphicsFastTiling;
  }
};
// Must stay below GdiState and the table: objects of one source file are initialised in the order
// of their definitions. Static objects of other source files can't count on the vectors being
// filled.
const VectorTableInit InitVectorsAtStart;

}  // namespace
