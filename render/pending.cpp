// Graphics-context services of the protocol engine that the drawing code calls, until the engine's own
// land. Only the plain stored components are taken; anything else is refused rather than half applied.
#include "gc.h"

int ApplyGCValues(GCRecord* gc, uint32_t mask, const uint32_t* values, int) {
  constexpr uint32_t kStoredComponents = kGCPlaneMask | kGCForeground | kGCBackground | kGCLineWidth;
  if (mask & ~kStoredComponents) return BadImplementation;
  gc->serialNumber |= kGCChangedSerialBit;
  if (mask & kGCPlaneMask) gc->planemask = *values++;
  if (mask & kGCForeground) gc->fgPixel = *values++;
  if (mask & kGCBackground) gc->bgPixel = *values++;
  if (mask & kGCLineWidth) gc->lineWidth = static_cast<uint16_t>(*values++);
  gc->stateChanges |= mask;
  if (gc->funcs && gc->funcs->NoteGCChange) gc->funcs->NoteGCChange(gc, mask);
  return Success;
}

void ValidateGCForDrawable(DrawableHeader* drawable, GCRecord* gc) {
  gc->funcs->ValidateGC(gc, gc->stateChanges, drawable);
  gc->stateChanges = 0;
  gc->serialNumber = drawable->serialNumber;
}
