/*
 * Adds a growing count to the platform's tick when calls repeat within it.
 */
#include "log.h"
#include "os_platform.h"

namespace {
uint32_t LastTickSeen;
uint32_t RepeatsInTick;
}  // namespace

uint32_t MillisecondClock() {
  uint32_t t = OsPlatform->TickCount();
  if (t == LastTickSeen) return t + ++RepeatsInTick;
  LastTickSeen = t;
  RepeatsInTick = 0;
  return t;
}
