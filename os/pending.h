#pragma once
#include "os_platform.h"
#include "settings_receivers.h"

struct ServerSettings;

void PendingScheduleDeferredCall(uint32_t delayMs, int id, DeferredFunction function, void* argument);
void PendingCancelDeferredCalls(int id);
void PendingPeriodicCacheTrim();
void PendingEmergencyTeardown();

// Settings and options whose receivers are in the Windows-only subsystems (desktop shell, GDI back end,
// Windows fonts, control panel). Each does nothing until its subsystem takes the values over.
void PendingApplyShellFiles(const char* privateDir, const char* programStarter, const char* copyAreaTool,
                            const char* oldAppName);
void PendingApplyHardPlanes(int planes);
void PendingApplyDesktopSettings(const ServerSettings& settings, bool multipleWindowMode);
void PendingApplyBackEndSettings(const ServerSettings& settings);
void PendingApplyWindowsFontSettings(const ServerSettings& settings);
void PendingApplyChangedSettings(const ServerSettings& edited, const ServerSettings& fresh, bool configurationRun);
void PendingRebuildProgramStarterMenu();
void PendingApplyDefaultVisualClass(int visualClass);
void PendingApplyMonitorResolution(int dotsPerInch);

// The receivers in force until the Windows-only subsystems install theirs.
extern const SettingsReceiverTable kPendingSettingsReceivers;
