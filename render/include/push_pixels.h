// PushPixels: the set bits of a one-bit bitmap drawn as spans with the destination's GC.
#pragma once
#include "gc.h"

// The bitmap is read through its screen's GetImage in bands of rows; its (0, 0) lands at (x, y).
void miPushPixels(GCRecord* gc, PixmapRecord* bitmap, DrawableHeader* destination, int width, int height, int x,
                  int y);
