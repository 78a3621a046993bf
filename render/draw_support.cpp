#include "draw_support.h"

void SetDrawingForeground(DrawableHeader* drawable, GCRecord* gc, uint32_t pixel) {
  ChangeGCFromIds(gc, kGCForeground, &pixel);
  ValidateGCForDrawable(drawable, gc);
}
