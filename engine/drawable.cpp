// Serial numbers of drawables: a GC validated for one serial revalidates when the drawable takes another.
#include "drawable.h"

uint32_t DrawableSerialCounter = 0;

namespace {
constexpr uint32_t kMaxDrawableSerial = 0x10000000;
}

uint32_t NewDrawableSerial() {
  if (++DrawableSerialCounter > kMaxDrawableSerial) DrawableSerialCounter = 1;
  return DrawableSerialCounter;
}
