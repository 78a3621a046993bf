// The desktop shell as the engine calls it, until the window manager lands.
#include "window_manager.h"

void qwmInitialize() {}
void qwmShutdown() {}
