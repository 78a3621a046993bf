// ---- The shell's root host window, until its topic lands.
#include <cstring>

#include "dc_record.h"
#include "device_procs.h"
#include "exposures.h"
#include "gdi_objects.h"
#include "heap.h"
#include "host_window.h"
#include "images.h"
#include "log.h"
#include "palettes.h"
#include "pixmaps.h"
#include "text_ops.h"
#include "window_paint.h"

HostWindow* RootHostWindow = nullptr;


