// The shell and control panel calls the engine makes, for a test program without the desktop layer: no
// Windows queue, no devices, no dialogs.
#include "config_dialog.h"
#include "keyboard_input.h"
#include "message_pump.h"
#include "window_manager.h"

void ProcessWindowsInput() {}
int PumpWindowsMessages() { return 0; }
void DrainMessageQueue() {}
void qwmInitialize() {}
void qwmShutdown() {}
void InitInput(int, char**) {}
void RunConfigurationDialog(int) {}
void ShowHintsDialog(int, int, unsigned) {}
