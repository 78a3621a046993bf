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

// ---- Appliers of the settings and options that the Windows-only subsystems receive: the screen size,
// middle-button chord, window-management options, clipboard, keyboard map and Vk keycodes, shell files and
// delays (desktop); colour mode, graphics mode, visual class, resolution, save-unders, fast mode, colour
// options, extensions, store-colours delay, hard planes (GDI back end); the Windows font options and
// automatic aliasing (Windows fonts); the Program Starter menu. Nothing receives them yet.

void PendingApplyShellFiles(const char*, const char*, const char*, const char*) {}
void PendingApplyHardPlanes(int) {}
void PendingApplyDesktopSettings(const ServerSettings&, bool) {}
void PendingApplyBackEndSettings(const ServerSettings&) {}
void PendingApplyWindowsFontSettings(const ServerSettings&) {}
void PendingApplyChangedSettings(const ServerSettings&, const ServerSettings&, bool) {}
void PendingRebuildProgramStarterMenu() {}
void PendingApplyDefaultVisualClass(int) {}
void PendingApplyMonitorResolution(int) {}

const SettingsReceiverTable kPendingSettingsReceivers = {
    PendingApplyShellFiles,          PendingApplyHardPlanes,          PendingApplyDesktopSettings,
    PendingApplyBackEndSettings,     PendingApplyWindowsFontSettings, PendingApplyChangedSettings,
    PendingRebuildProgramStarterMenu, PendingApplyDefaultVisualClass, PendingApplyMonitorResolution,
};
