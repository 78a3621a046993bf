// Screen set-up and the device-layer hooks the server's main routine calls.
#pragma once
#include "screen.h"

// Fills the output description and creates the screen; answers what CreateScreen answers.
int SetupOutput(OutputInfoRecord* info, int argc, char** argv);
int sysScreenInit(int index, ScreenRecord* screen, int argc, char** argv);
struct ServerSettings;
// The start-up settings of the screen: Extensions, DefaultVisualClass and MonitorResolution; the visual class
// and the plane count only count before the screen is made. The options "-cc" and "-dpi" and the
// sysHardPlanes setting arrive one by one.
void ApplyScreenSettings(const ServerSettings& settings);
void SetDefaultVisualClass(int visualClass);
void SetMonitorResolution(int dotsPerInch);
void SetHardPlanes(int planes);
// SHAPE when bit 0 of the Extensions setting is set, then MIT-SUNDRY-NONSTANDARD.
void RegisterBuiltinExtensions(int argc, char** argv);
void sysServerExitHook();
void sysBusyCursorOn();
void sysBusyCursorOff();
