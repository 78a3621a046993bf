// What the engine calls in the back end, the desktop shell and the control panel, none of which the os
// tests link: the os layer reaches the engine's client life cycle, and the engine reaches these. No test
// here runs the server's main routine, so none of them is expected to do anything.
#include <cstdint>

struct OutputInfoRecord;

int PumpWindowsMessages() { return 0; }
void ProcessWindowsInput() {}
void DrainMessageQueue() {}
void InitInput(int, char**) {}
void RegisterBuiltinExtensions(int, char**) {}
void RunConfigurationDialog(int) {}
int SetupOutput(OutputInfoRecord*, int, char**) { return 0; }
void ShowHintsDialog(int, int, unsigned) {}
void qwmInitialize() {}
void qwmShutdown() {}
void sysBusyCursorOff() {}
void sysBusyCursorOn() {}
void sysServerExitHook() {}
