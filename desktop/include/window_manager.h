// The built-in window manager and clipboard bridge, as the dispatch loop starts and stops them.
#pragma once

void qwmInitialize();
void qwmShutdown();
