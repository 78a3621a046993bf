#include "draw_support.h"

void SetDrawingForeground(DrawableHeader* drawable, GCRecord* gc, uint32_t pixel) {
  ApplyGCValues(gc, kGCForeground, &pixel, 0);
  ValidateGCForDrawable(drawable, gc);
}
