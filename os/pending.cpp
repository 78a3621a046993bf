// Services of the desktop shell and the GDI back end that the operating-system layer calls, until those
// subsystems install their own through SetOsPlatform at start-up.
#include "pending.h"

// No deferred-call queue yet: nothing is scheduled, so no housekeeping tick runs.
void PendingScheduleDeferredCall(uint32_t, int, DeferredFunction, void*) {}
void PendingCancelDeferredCalls(int) {}
// No GDI resource cache yet: nothing to trim.
void PendingPeriodicCacheTrim() {}
// No device layer or connections yet: nothing to tear down.
void PendingEmergencyTeardown() {}
