// Backing store: the covered parts of windows that ask for it kept in an off-screen pixmap, put back when
// they show again, and drawn on while covered through wrapped graphics contexts.
#pragma once
#include <cstdint>

#include "gc.h"
#include "region.h"
#include "screen.h"
#include "window.h"

// What the back end does for the backing store. The two copies are required; the others may be null
// (then: the screen's CreatePixmap, no binding, the whole window visible, never covered, no frame moves).
struct BackingStoreDeviceProcs {
  // Bits of the region (pixmap coordinates) between the pixmap and the screen at (x, y) - that offset
  // added to a pixmap point gives its screen point.
  void (*SaveAreas)(PixmapRecord* pixmap, BoxRegion* region, int x, int y, WindowRecord* window);
  void (*RestoreAreas)(PixmapRecord* pixmap, BoxRegion* region, int x, int y, WindowRecord* window);
  PixmapRecord* (*CreatePixmap)(ScreenRecord* screen, int width, int height, int depth);
  void (*BindPixmap)(PixmapRecord* pixmap);
  // The part of the screen (screen coordinates) shown through the window's host device context; the
  // caller disposes of it. Null: no restriction.
  BoxRegion* (*VisibleRegion)(WindowRecord* window);
  // The window is covered by another Windows window (its saved contents are kept while restoring).
  bool (*WindowCovered)(WindowRecord* window);
  // Non-zero while the window manager moves a managed frame.
  int (*FrameMoveCount)();
};

enum : uint8_t {
  BackingNoPixmap = 1,
  BackingBackgroundOnly = 2,
  BackingBackgroundDirty = 3,
  BackingAllocFailed = 4,
  BackingSaved = 5,
};

enum : uint8_t { kBackingBackgroundNone = 0, kBackingParentRelative = 1, kBackingPixel = 2, kBackingPixmap = 3 };

struct BackingStoreWindow {
  PixmapRecord* pixmap;
  int16_t x, y;  // window coordinates of the pixmap's origin
  BoxRegion saved;  // window coordinates
  bool viewable;
  uint8_t status;
  uint8_t backgroundState;
  union {
    uint32_t pixel;
    PixmapRecord* pixmap;
  } background;
};

struct BackingStoreScreen {
  int (*ShutdownScreen)(int index, ScreenRecord* screen);
  void (*GetImage)(DrawableHeader* drawable, int x, int y, int width, int height, int format, uint32_t planeMask,
                   uint8_t* destination);
  void (*GetSpans)(DrawableHeader* drawable, int maxWidth, WirePoint* starts, uint32_t* widths, int count,
                   uint8_t* destination);
  int (*ChangeWindowAttributes)(WindowRecord* window, uint32_t mask);
  int (*CreateGC)(GCRecord* gc);
  int (*DestroyWindow)(WindowRecord* window);
  BackingStoreDeviceProcs device;
};

// The private indexes of this generation (-1 until miBSInitScreen took them).
extern int BackingStoreScreenIndex;
extern int BackingStoreGCIndex;

// True when backing store is on for the screen.
bool miBSInitScreen(ScreenRecord* screen, const BackingStoreDeviceProcs* device);
BackingStoreScreen* BackingStoreOf(ScreenRecord* screen);
// The back end's covered mark (another Windows window lies over the window's host), read for the rendering
// code, which cannot see the back end's window records.
bool IsCoveredByWindowsWindow(WindowRecord* window);

int miBSShutdownScreen(int index, ScreenRecord* screen);
void miBSReadImage(DrawableHeader* drawable, int x, int y, int width, int height, int format, uint32_t planeMask,
                   uint8_t* destination);
void miBSGetSpans(DrawableHeader* drawable, int maxWidth, WirePoint* starts, uint32_t* widths, int count,
                  uint8_t* destination);
int miBSNoteWindowAttributes(WindowRecord* window, uint32_t mask);
int miBSDropWindow(WindowRecord* window);

void miBSAllocWindow(WindowRecord* window);
void miBSFreeWindow(WindowRecord* window);
void miBSFreePixmap(WindowRecord* window);
void miBSUseBackground(WindowRecord* window);
void miBSCreatePixmap(WindowRecord* window, const RegionBox* extents);
void miBSResizePixmap(WindowRecord* window, int dx, int dy, bool keepBits);
void miBSSaveRegion(WindowRecord* window, BoxRegion* region, int dx, int dy);
void miBSClearSavedBoxes(WindowRecord* window, BoxRegion* region);
void miBSPaintBoxes(DrawableHeader* drawable, GCRecord* gc, BoxRegion* region, int x, int y, int state,
                    uint32_t pixel, PixmapRecord* pixmap, uint32_t planeMask);

// The backing-store slots of the screen record.
BoxRegion* miBSSaveCoveredAreas(WindowRecord* window, BoxRegion* obscured, int dx, int dy);
BoxRegion* miBSRestoreSavedAreas(WindowRecord* window, BoxRegion* exposed);
BoxRegion* miBSExposeCopySource(DrawableHeader* source, DrawableHeader* destination, GCRecord* gc,
                                BoxRegion* exposed, int srcX, int srcY, int dstX, int dstY, uint32_t plane);
BoxRegion* miBSShiftSavedAreas(WindowRecord* window, int dx, int dy, BoxRegion* oldClip, int oldX, int oldY);
BoxRegion* miBSClearSavedArea(WindowRecord* window, int x, int y, int width, int height, int exposures);
void miBSSetDrawGuarantee(WindowRecord* window, GCRecord* gc, int guarantee);

// Graphics contexts on backing-store windows.
int miBSWrapNewGC(GCRecord* gc);
bool miBSNewGCPrivate(GCRecord* gc);
void miBSDropGCPrivate(GCRecord* gc);
