// Images, tiles and pixmap bits: PutImage, GetImage, CopyArea, CopyPlane, blit tiling and the backing-store
// copies.
#pragma once
#include <windows.h>

#include "gc.h"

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
