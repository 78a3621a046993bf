// Start of the operating-system layer in each generation, and the 60-second housekeeping.
#include "color_database.h"
#include "heap.h"
#include "log.h"
#include "os_platform.h"

namespace {
constexpr uint32_t kHousekeepingPeriodMs = 60000;
constexpr int kHousekeepingCallId = 0;
// One chain serves every generation: a reset does not start a second one.
bool HousekeepingRunning;

void ScheduleHousekeeping() {
  OsPlatform->ScheduleDeferredCall(kHousekeepingPeriodMs, kHousekeepingCallId, HousekeepingTick, nullptr);
}
}  // namespace

void StartHousekeeping() {
  SetAllocFailureHook(FatalServerError);
  if (HousekeepingRunning) return;
  HousekeepingRunning = true;
  ScheduleHousekeeping();
}

void HousekeepingTick(void*) {
  MaybeCompactHeap();
  OsPlatform->PeriodicCacheTrim();
  ScheduleHousekeeping();
}

bool OsStartup() {
  StartHousekeeping();
  if (ColorDatabaseLoaded) return true;
  if (LoadColorDatabase()) return true;
  WriteLog("Couldn't open RGB_DB '%s'\n", RgbDatabaseName);
  return false;
}
