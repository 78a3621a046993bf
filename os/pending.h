#pragma once
#include "os_platform.h"

void PendingScheduleDeferredCall(uint32_t delayMs, int id, DeferredFunction function, void* argument);
void PendingCancelDeferredCalls(int id);
void PendingPeriodicCacheTrim();
void PendingEmergencyTeardown();
