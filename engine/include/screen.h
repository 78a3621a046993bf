// The one screen: geometry, depths and visuals, the values announced at connection setup, and the table
// of procedures through which the engine reaches every device-dependent operation.
#pragma once
#include <cstdint>

#include "drawable.h"
#include "region.h"
#include "wire.h"
#include "x_types.h"

struct ColorItem;

struct VisualRecord {
  XID vid;
  uint16_t visualClass;  // 0 StaticGray .. 5 DirectColor
  uint16_t bitsPerRGBValue;
  uint16_t colormapEntries;
  uint16_t nplanes;
  uint32_t redMask, greenMask, blueMask;
  uint32_t offsetRed, offsetGreen, offsetBlue;
};

struct DepthRecord {
  uint8_t depth;
  uint16_t numVids;
  XID* vids;
};

struct PixmapFormat {
  uint8_t depth;
  uint8_t bitsPerPixel;
  uint8_t scanlinePad;
};

constexpr int kMaxScreens = 1;
constexpr int kMaxPixmapFormats = 8;
constexpr int kMaxScratchGCs = 9;

struct OutputInfoRecord {
  int imageByteOrder;
  int bitmapScanlineUnit;
  int bitmapScanlinePad;
  int bitmapBitOrder;
  int numPixmapFormats;
  PixmapFormat formats[kMaxPixmapFormats];
  int numScreens;
  ScreenRecord* screens[kMaxScreens];
};
// Filled by SetupOutput; screens[] is the screen table.
extern OutputInfoRecord OutputInfo;

// Padding of scanlines per depth, filled at screen creation from the pixmap formats.
struct DepthPadding {
  int padRoundUp;  // pad - 1
  int padPixelsLog2;  // log2 of the pad in bits
  int bitsPerPixel;
};
extern DepthPadding PaddingTable[33];
// Bytes of a padded scanline of width pixels at that depth.
uint32_t PaddedScanlineBytes(int width, int depth);

// The wait's time-out as handed to the block handlers, which may lower it.
struct WaitTimeout {
  int32_t seconds;
  int32_t microseconds;
};

struct ScreenRecord {
  int index;
  uint16_t width, height;
  uint16_t mmWidth, mmHeight;
  uint16_t numDepths;
  uint8_t rootDepth;
  DepthRecord* allowedDepths;
  XID rootVisual;
  XID defColormap;
  uint16_t minInstalledCmaps, maxInstalledCmaps;
  uint8_t backingStoreSupport;
  uint8_t saveUnderSupport;  // 64: save-unders done through backing store
  uint32_t whitePixel, blackPixel;
  uint32_t scratchInUse;  // bit i + 1 stands for scratchGCs[i]
  GCRecord* scratchGCs[kMaxScratchGCs];
  PixmapRecord* defaultStipple;
  uint16_t numVisuals;
  VisualRecord* visuals;
  int windowPrivateCount;
  uint32_t* windowPrivateSizes;
  uint32_t totalWindowSize;
  int gcPrivateCount;
  uint32_t* gcPrivateSizes;
  uint32_t totalGCSize;

  int (*ShutdownScreen)(int index, ScreenRecord* screen);
  // cls 0 cursor, 1 tile, 2 stipple.
  void (*QueryBestSize)(int cls, uint16_t* width, uint16_t* height, ScreenRecord* screen);
  int (*ScreenSaverControl)(ScreenRecord* screen, int on);
  void (*GetImage)(DrawableHeader* drawable, int x, int y, int width, int height, int format, uint32_t planeMask,
                   uint8_t* destination);
  void (*GetSpans)(DrawableHeader* drawable, int maxWidth, WirePoint* starts, uint32_t* widths, int count,
                   uint8_t* destination);
  void (*PointerIdleBox)(ScreenRecord* screen, RegionBox* box);
  void (*PrepareSourceArea)(DrawableHeader* drawable, int x, int y, int width, int height);  // may be null

  int (*CreateWindow)(WindowRecord* window);
  int (*DestroyWindow)(WindowRecord* window);
  int (*PositionWindow)(WindowRecord* window, int x, int y);
  int (*ChangeWindowAttributes)(WindowRecord* window, uint32_t mask);
  int (*MapWindow)(WindowRecord* window);  // the window is realized
  int (*UnmapWindow)(WindowRecord* window);  // the window is unrealized

  int (*RecomputeClipTree)(WindowRecord* parent, WindowRecord* first, int kind);
  void (*ClipTreeDone)(WindowRecord* parent, WindowRecord* first, int kind);  // may be null

  void (*ExposeWindowRegion)(WindowRecord* window, BoxRegion* exposed, BoxRegion* occluded);
  void (*PaintBackground)(WindowRecord* window, BoxRegion* region, int what);
  void (*PaintBorder)(WindowRecord* window, BoxRegion* region, int what);
  void (*CopyWindow)(WindowRecord* window, int oldX, int oldY, BoxRegion* oldRegion);
  void (*ClearArea)(WindowRecord* window, int x, int y, int width, int height, int exposures);
  void (*ClipChanged)(WindowRecord* window, int dx, int dy);  // may be null

  PixmapRecord* (*CreatePixmap)(ScreenRecord* screen, int width, int height, int depth);
  int (*DestroyPixmap)(PixmapRecord* pixmap);  // drops one reference

  // Backing store; empty when it is off.
  BoxRegion* (*SaveCoveredAreas)(WindowRecord* window, BoxRegion* obscured, int dx, int dy);
  BoxRegion* (*RestoreSavedAreas)(WindowRecord* window, BoxRegion* exposed);
  BoxRegion* (*ExposeCopySource)(DrawableHeader* source, DrawableHeader* destination, GCRecord* gc,
                                 BoxRegion* exposed, int srcX, int srcY, int dstX, int dstY, uint32_t plane);
  // The window's contents moved by (dx, dy) within it (bit gravity) and its hidden part changed; oldClip
  // (screen coordinates, at oldX, oldY) is its clip list before, null when the contents were dropped.
  // Answers the hidden part whose contents are unknown (screen coordinates), to be reported, or null.
  BoxRegion* (*ShiftSavedAreas)(WindowRecord* window, int dx, int dy, BoxRegion* oldClip, int oldX, int oldY);
  BoxRegion* (*ClearSavedArea)(WindowRecord* window, int x, int y, int width, int height, int exposures);
  void (*SetDrawGuarantee)(WindowRecord* window, GCRecord* gc, int guarantee);

  int (*RealizeFont)(ScreenRecord* screen, FontRecord* font);
  int (*UnrealizeFont)(ScreenRecord* screen, FontRecord* font);

  void (*ConfineCursor)(ScreenRecord* screen, RegionBox* box);
  void (*CursorBounds)(ScreenRecord* screen, CursorRecord* cursor, RegionBox* limits, RegionBox* result);
  int (*ShowCursorImage)(ScreenRecord* screen, CursorRecord* cursor);
  int (*MakeCursorImage)(ScreenRecord* screen, CursorRecord* cursor);
  int (*FreeCursorImage)(ScreenRecord* screen, CursorRecord* cursor);
  void (*RecolorCursor)(ScreenRecord* screen, CursorRecord* cursor, int displayed);
  int (*MoveCursorTo)(ScreenRecord* screen, int x, int y, int generateEvent);

  int (*CreateGC)(GCRecord* gc);

  int (*CreateColormap)(ColormapRecord* colormap);
  void (*FreeColormap)(ColormapRecord* colormap);
  void (*InstallColormap)(ColormapRecord* colormap);
  void (*UninstallColormap)(ColormapRecord* colormap);
  int (*ListInstalledColormaps)(ScreenRecord* screen, XID* colormaps);
  void (*StoreColors)(ColormapRecord* colormap, int count, ColorItem* items);
  void (*QuantizeColor)(uint16_t* red, uint16_t* green, uint16_t* blue, VisualRecord* visual);

  // Region arithmetic on BoxRegion.
  BoxRegion* (*NewRegion)(const RegionBox* box, int sizeHint);
  void (*InitRegion)(BoxRegion* region, const RegionBox* box, int sizeHint);
  int (*CopyRegion)(BoxRegion* target, const BoxRegion* source);
  void (*DisposeRegion)(BoxRegion* region);
  void (*UninitRegion)(BoxRegion* region);
  int (*IntersectRegions)(BoxRegion* result, const BoxRegion* region1, const BoxRegion* region2);
  int (*UnionRegions)(BoxRegion* result, const BoxRegion* region1, const BoxRegion* region2);
  int (*SubtractRegions)(BoxRegion* result, const BoxRegion* minuend, const BoxRegion* subtrahend);
  int (*ComplementRegion)(BoxRegion* result, const BoxRegion* region, const RegionBox* box);
  void (*ResetRegion)(BoxRegion* region, const RegionBox* box);
  void (*ShiftRegion)(BoxRegion* region, int dx, int dy);
  int (*RegionCoversRect)(const BoxRegion* region, const RegionBox* box);  // 0 out, 1 in, 2 partly
  int (*RegionContainsPoint)(const BoxRegion* region, int x, int y, RegionBox* box);
  int (*RegionHasBoxes)(const BoxRegion* region);
  void (*MakeRegionEmpty)(BoxRegion* region);
  RegionBox* (*RegionBounds)(BoxRegion* region);
  int (*AppendRegion)(BoxRegion* target, const BoxRegion* source);
  int (*NormalizeRegion)(BoxRegion* region, int* overlap);
  BoxRegion* (*ClipMaskToRegion)(PixmapRecord* bitmap);
  BoxRegion* (*RectanglesToRegion)(int count, const WireRectangle* rectangles, int ordering);

  void (*SendGraphicsExposures)(ClientRecord* client, BoxRegion* region, XID drawable, int major, int minor);

  void (*ScreenBlockHook)(int index, void* data, WaitTimeout* timeout, uint32_t* readMask);
  void (*ScreenWakeupHook)(int index, void* data, int result, uint32_t* readMask);
  void* blockHookData;
  void* wakeupHookData;

  void** devPrivates;  // one per screen private index
};

using ScreenInitProc = int (*)(int index, ScreenRecord* screen, int argc, char** argv);

int CreateScreen(ScreenInitProc init, int argc, char** argv);
void FreeScreenRecord(ScreenRecord* screen);
int NewWindowPrivateIndex();
int NewGCPrivateIndex();
int NewScreenPrivateIndex();
int ReserveWindowPrivateSpace(ScreenRecord* screen, int index, uint32_t bytes);
int ReserveGCPrivateSpace(ScreenRecord* screen, int index, uint32_t bytes);
// Start of a generation: every layer asks for its indices again.
void ResetPrivateIndices();
// Lays out a window or GC record of the screen's total size: the private pointers behind the fixed part.
void LayOutWindowPrivates(WindowRecord* window, ScreenRecord* screen);
void LayOutGCPrivates(GCRecord* gc, ScreenRecord* screen);
