/*
 * Holds do-nothing default hooks, the only value-returning one answering -1, and a running flag
 * that starts at zero.
 */
#include "window_manager_hooks.h"

int qwmIsRunning = 0;

WindowManagerHookTable WindowManagerHooks = {
    [](XID) {},
    [](XID, uint32_t, const uint32_t*) { return -1; },
    [](WindowRecord*) {},
    [](WindowRecord*) {},
    [](WindowRecord*, WindowRecord*) {},
    [](WindowRecord*) {},
    [](WindowRecord*, bool) {},
    [](int, WireEvent*, int) {},
};
