// The smallest bodies that keep the server correct until what they stand for lands: the desktop layer's
// calls named in pending_services.h.
#include "pending_services.h"

#include <cstdlib>
#include <cstring>

#include "connection.h"
#include "desktop_settings.h"
#include "heap.h"
#include "ini.h"
#include "keyboard_input.h"
#include "keyboard_map.h"
#include "server_main.h"
#include "shell.h"

// ---- Fonts: a later issue.

void PrepareFontsForDialogs() {}

// ---- Input devices: the test hook that replaces a device's event procedures.

void SetPendingDeviceEventProc(InputDevice* device, DeviceEventProc procedure) {
  device->processInput = device->realInputProc = procedure;
}
