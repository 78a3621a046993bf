// The engine's GC services that the drawing algorithms call, for these tests, which link the rendering
// library alone: a foreground change and the revalidation, as the engine does them.
#include "gc.h"

int ChangeGCFromIds(GCRecord* gc, uint32_t mask, const uint32_t* values) {
  if (mask != kGCForeground) return BadImplementation;
  gc->serialNumber |= kGCChangedSerialBit;
  gc->fgPixel = values[0];
  gc->stateChanges |= mask;
  if (gc->funcs && gc->funcs->NoteGCChange) gc->funcs->NoteGCChange(gc, mask);
  return Success;
}

void ValidateGCForDrawable(DrawableHeader* drawable, GCRecord* gc) {
  gc->funcs->ValidateGC(gc, gc->stateChanges, drawable);
  gc->stateChanges = 0;
  gc->serialNumber = drawable->serialNumber;
}
