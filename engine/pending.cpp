// Engine services whose own topics are not built yet (window tree, GCs, atoms, events, input devices,
// cursors, colormaps, selections, grabs, the core request handlers and the reply and event swappers).
// Each body is the smallest that keeps the server correct: the root window and root cursor exist as
// resources so that connection setup and resets work; everything else has nothing to act on.
#include <cstring>

#include "atoms.h"
#include "client.h"
#include "client_io.h"
#include "colormap.h"
#include "core_requests.h"
#include "cursor.h"
#include "drawable.h"
#include "event_selections.h"
#include "events.h"
#include "extension.h"
#include "gc.h"
#include "grabs.h"
#include "heap.h"
#include "input.h"
#include "log.h"
#include "resource.h"
#include "screen.h"
#include "selections.h"
#include "sprite.h"
#include "swap.h"
#include "window.h"
#include "window_manager_hooks.h"

// ---- Atoms, event state, input devices, sprite


// ---- Pixmaps

int DestroyPixmapResource(void* value, XID) {
  auto* pixmap = static_cast<PixmapRecord*>(value);
  pixmap->drawable.screen->DestroyPixmap(pixmap);
  return 0;
}
