// The desktop shell as the engine calls it, until the message pumps and the window manager land: there is
// no Windows queue to drain.
#include "message_pump.h"
#include "window_manager.h"

void ProcessWindowsInput() {}
int PumpWindowsMessages() { return 0; }
void DrainMessageQueue() {}
void qwmInitialize() {}
void qwmShutdown() {}
