// Images, tiles and pixmap bits: PutImage, GetImage, CopyArea, CopyPlane, blit tiling and the backing-store
// copies.
#pragma once
#include <windows.h>

#include "gc.h"

struct DcRecord;
struct WindowRecord;

enum : int { kXYBitmap = 0, kXYPixmap = 1, kZPixmap = 2 };

BoxRegion* sysCopyArea(DrawableHeader* source, DrawableHeader* destination, GCRecord* gc, int srcX, int srcY,
                       int width, int height, int dstX, int dstY);
BoxRegion* sysCopyPlane(DrawableHeader* source, DrawableHeader* destination, GCRecord* gc, int srcX, int srcY,
                        int width, int height, int dstX, int dstY, uint32_t plane);
void sysPutImage(DrawableHeader* drawable, GCRecord* gc, int depth, int x, int y, int width, int height, int leftPad,
                 int format, const uint8_t* data);
void sysGetImage(DrawableHeader* drawable, int x, int y, int width, int height, int format, uint32_t planeMask,
                 uint8_t* destination);
// Rectangles in device coordinates (drawable origin added).
void sysTileRectangles(DrawableHeader* drawable, GCRecord* gc, int count, WireRectangle* rectangles);
void sysTileSpans(DrawableHeader* drawable, GCRecord* gc, int count, WirePoint* starts, uint32_t* widths, int sorted);

// The region a copy of the rectangle exposes at the destination (painted where the destination has a
// background), or null when the GC wants no exposures or nothing was hidden.
BoxRegion* sysCopyExposures(DrawableHeader* source, DrawableHeader* destination, GCRecord* gc, int srcX, int srcY,
                            int width, int height, int dstX, int dstY, uint32_t plane);
// Client image layouts into and out of a pixmap's bitmap.
void SetPixmapBits(PixmapRecord* pixmap, int width, int height, int depth, int format, const uint8_t* data);
// False when the bits could not be read (no memory for the whole bitmap's rows); the destination then
// holds zeros.
bool sysGetPixmapBits(PixmapRecord* pixmap, int width, int height, int depth, int format, uint32_t planeMask,
                      uint8_t* destination);
void SetMonoBits(PixmapRecord* pixmap, int width, int height, const uint8_t* data);
void GetMonoBits(PixmapRecord* pixmap, int width, int height, uint8_t* destination);
// The blit core, in absolute coordinates: region says which parts of the destination rectangle are written.
void sysBitBlt(DrawableHeader* source, DrawableHeader* destination, int function, BoxRegion* region, int dstX,
               int dstY, int srcX, int srcY, int width, int height, uint32_t planeMask, DcRecord* destinationDc);
void sysSaveAreas(PixmapRecord* pixmap, BoxRegion* region, int xOrigin, int yOrigin, WindowRecord* window);
void sysRestoreAreas(PixmapRecord* pixmap, BoxRegion* region, int xOrigin, int yOrigin, WindowRecord* window);
PixmapRecord* sysReducePixmap(PixmapRecord* pixmap, int factor);
// An enlarged copy of the tile for an area (the caller destroys it), or the tile itself.
PixmapRecord* sysExpandTile(PixmapRecord* tile, int areaWidth, int areaHeight);
