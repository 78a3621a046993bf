// Screen set-up and the device-layer hooks, until the GDI back end lands: no screen can be made yet, so the
// main routine stops with "no screens found".
#include "screen_setup.h"

#include "shape.h"
#include "sundry.h"

int SetupOutput(OutputInfoRecord*, int, char**) { return -1; }
int sysScreenInit(int, ScreenRecord*, int, char**) { return 0; }

void RegisterBuiltinExtensions(int, char**) {
  InitShapeExtension();
  InitSundryExtension();
}

void sysServerExitHook() {}
void sysBusyCursorOn() {}
void sysBusyCursorOff() {}
