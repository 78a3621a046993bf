// The deferred-call queue: delayed work of every subsystem, run by the root window's 1-second tick and by
// the screen's wakeup hook. One-second resolution: a call runs at the first tick at which its delay has
// passed; a delay-0 call at the next tick or network wakeup, never at once.
#pragma once
#include <cstdint>

#include "os_platform.h"  // DeferredFunction

// Id 0: general calls; a client slot number: calls of that client, cancelled when the slot is released.
void ScheduleDeferredCall(int32_t delayMs, uint16_t id, DeferredFunction function, void* argument);
// Removes every call with the id whose function and argument match (null function: any; anyArgument:
// any argument); the expiry of the others is kept. Returns the number removed.
uint16_t CancelDeferredCalls(uint16_t id, DeferredFunction function, void* argument, bool anyArgument);
// The general form: a null function matches any, matches(argument, context) decides the rest.
uint16_t CancelDeferredCallsWhere(uint16_t id, DeferredFunction function, bool (*matches)(void* argument, void* context),
                                  void* context);
// A call that owns its argument: releaseArgument frees it when the call is cancelled instead of run.
void ScheduleOwningDeferredCall(int32_t delayMs, uint16_t id, DeferredFunction function, void* argument,
                                void (*releaseArgument)(void* argument));
inline uint16_t CancelDeferredCalls(uint16_t id) { return CancelDeferredCalls(id, nullptr, nullptr, true); }

// The tick of the root window's timer: due calls, then the root's place and the synthetic pointer motion.
void OnSecondTick();
// The queue's part of a tick: every due head call, then one second off the head, running it when due.
void RunTickDeferredCalls();
// The queue's part of a wakeup: the head call when it is due.
void RunWakeupDeferredCall();
// The screen's wakeup hook after the network poll; activity is non-zero when there was network traffic.
void ServerWakeupHook(void* unusedScreen, void* unusedMask, int activity);

// Number of queued calls and the delay until the first one (for tests and the diagnostics dump).
int DeferredCallCount();
int32_t DeferredHeadDelay();
// Drops every queued call without running it (tests).
void ClearDeferredCalls();

// Installs an OS platform table whose message box and deferred-call slots go to the desktop layer.
void InstallDesktopPlatform();
// Takes over the desktop layer's settings from the settings record (before the command line is parsed).
void InstallDesktopSettingsReceivers();
