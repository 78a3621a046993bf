// The core keyboard and pointer as the Windows input layer reaches them: the engine's device records and
// the back end's device procedures.
#pragma once
#include "device_procs.h"
#include "input_device.h"
