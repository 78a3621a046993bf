// Colormaps: creation and destruction, copy-and-free, storing and querying colours, reloading the device's
// cells, and the ColormapNotify walks of install, uninstall and free.
#include "colormap.h"

#include <cstring>

#include "client.h"
#include "events.h"
#include "gc.h"
#include "heap.h"
#include "resource.h"
#include "screen.h"
#include "window.h"

namespace {

// Builds colormap records, keeps track of which client holds which cells, and passes changes on to
// the screen through its optional callbacks. A map is one zeroed block made of the record, the
// per-client pixel lists, the cells and the list counts; decomposed visuals have three colour
// sets, others one. NewColormap registers the block as a resource and then asks the screen for the
// device part, while a being-created flag tells DestroyColormap how far that got. Stores change
// the cells first and reach the device afterwards. A rejected pixel is left in GCErrorValue.
constexpr uint8_t kColormapNotify = 32;
constexpr int kColormapUninstalled = 0, kColormapInstalled = 1;

// Number of levels a channel can express, provided its mask bits are contiguous and start at
// offset. Mask 0x07E0 with offset 5 shifts down to 63, so there are 64 entries. A zero mask still
// yields one entry.
uint32_t PrimaryEntries(uint32_t mask, uint32_t offset) { return (mask >> offset) + 1; }

// Lets the screen adjust a colour in place for the map's visual. Without the callback the
// requested values stand.
void QuantizeItem(ColormapRecord* colormap, uint16_t* red, uint16_t* green, uint16_t* blue) {
  ScreenRecord* screen = colormap->screen;
  if (screen->QuantizeColor) screen->QuantizeColor(red, green, blue, colormap->visual);
}

// An empty batch never reaches the device, so StoreColorValues can call this even when it rejected
// every item.
void StoreOnScreen(ColormapRecord* colormap, int count, ColorItem* items) {
  if (count > 0 && colormap->screen->StoreColors) colormap->screen->StoreColors(colormap, count, items);
}

// A shared cell points to three separately counted components, a plain cell holds the values
// itself. isShared decides which form is read, so it has to be tested first.
RgbColor CellColor(const ColormapEntry& cell) {
  if (cell.isShared)
    return {cell.color.shared.red->color, cell.color.shared.green->color, cell.color.shared.blue->color};
  return {cell.color.local.red, cell.color.local.green, cell.color.local.blue};
}

// The block behind the record: per set, the cells, 33 list pointers and 33 counts.
struct ColormapLayout {
  // Only the first sets elements are in use; with one set the other two stay zero.
  uint32_t entries[3];
  int sets;
  uint64_t bytes;
};

// Works out the size of the whole block before anything is allocated. Masks 0xF800, 0x07E0 and
// 0x001F at offsets 11, 5 and 0 give three sets of 32, 64 and 32 cells; a class that is not
// decomposed gets one set of colormapEntries cells.
ColormapLayout LayoutFor(const VisualRecord* visual) {
  ColormapLayout l{};
  if (IsDecomposedClass(visual->visualClass)) {
    l.sets = 3;
    l.entries[0] = PrimaryEntries(visual->redMask, visual->offsetRed);
    l.entries[1] = PrimaryEntries(visual->greenMask, visual->offsetGreen);
    l.entries[2] = PrimaryEntries(visual->blueMask, visual->offsetBlue);
  } else {
    l.sets = 1;
    l.entries[0] = visual->colormapEntries;
  }
  l.bytes = sizeof(ColormapRecord);
  // The cell count is widened to 64 bits before the multiplication, so a huge count cannot wrap
  // and pass the size limit in AllocateColormapRecord.
  for (int s = 0; s < l.sets; ++s)
    l.bytes += static_cast<uint64_t>(l.entries[s]) * sizeof(ColormapEntry) + kMaxClients * sizeof(uint32_t*) +
               kMaxClients * sizeof(int32_t);
  return l;
}

// Carves a single allocation into the record and its tables, so freeing the record frees them too.
// The parts laid out here must add up to what LayoutFor counted, or the last table would run past
// the block.
ColormapRecord* AllocateColormapRecord(const ColormapLayout& l) {
  // Larger sizes are refused before the cast to 32 bits would cut them down.
  if (l.bytes > 0x7FFFFFFFull) return nullptr;
  auto* base = static_cast<uint8_t*>(Xalloc(static_cast<uint32_t>(l.bytes)));
  if (!base) return nullptr;
  // The zeroes carry meaning: lists start null, counts at zero and cells without references, and a
  // map with one set keeps null green and blue tables.
  std::memset(base, 0, static_cast<size_t>(l.bytes));
  auto* colormap = reinterpret_cast<ColormapRecord*>(base);
  uint8_t* p = base + sizeof(ColormapRecord);
  ColormapEntry** cells[3] = {&colormap->red, &colormap->green, &colormap->blue};
  uint32_t*** lists[3] = {&colormap->redPixels, &colormap->greenPixels, &colormap->bluePixels};
  int32_t** counts[3] = {&colormap->redPixelCounts, &colormap->greenPixelCounts, &colormap->bluePixelCounts};
  // Pointers first, then cells, then counts, so that every part stays aligned.
  for (int s = 0; s < l.sets; ++s) {
    *lists[s] = reinterpret_cast<uint32_t**>(p);
    p += kMaxClients * sizeof(uint32_t*);
  }
  for (int s = 0; s < l.sets; ++s) {
    *cells[s] = reinterpret_cast<ColormapEntry*>(p);
    p += static_cast<size_t>(l.entries[s]) * sizeof(ColormapEntry);
  }
  for (int s = 0; s < l.sets; ++s) {
    *counts[s] = reinterpret_cast<int32_t*>(p);
    p += kMaxClients * sizeof(int32_t);
  }
  return colormap;
}

// Each shared component counts the cells that point to it, and the last cell to let go frees it.
void DropSharedColor(SharedColorEntry* shared) {
  if (shared && --shared->references == 0) Xdealloc(shared);
}

// Frees the record and what hangs off it; never touches the screen.
void FreeColormapRecord(ColormapRecord* colormap) {
  for (int i = 0; i < kMaxClients; ++i) Xdealloc(colormap->redPixels[i]);
  // Only maps with a single set hold shared components. A decomposed map therefore just has two
  // more groups of lists to free, while the other kind releases its components cell by cell.
  if (IsDecomposedClass(colormap->visualClass)) {
    for (int i = 0; i < kMaxClients; ++i) {
      Xdealloc(colormap->greenPixels[i]);
      Xdealloc(colormap->bluePixels[i]);
    }
  } else {
    // The cell count comes from the visual, so colormap->visual must be set before this function
    // can be used, even on a half-built map.
    uint32_t n = colormap->visual->colormapEntries;
    for (uint32_t i = 0; i < n; ++i) {
      ColormapEntry& cell = colormap->red[i];
      if (!cell.isShared) continue;
      DropSharedColor(cell.color.shared.red);
      DropSharedColor(cell.color.shared.green);
      DropSharedColor(cell.color.shared.blue);
    }
  }
  // Cells, lists and counts live in the same block as the record, so this has to come last.
  Xdealloc(colormap);
}

// AllocAll: every cell private to the client, listed in its pixel list.
bool AllocateAllCells(ColormapEntry* cells, uint32_t n, int32_t* freeCount, uint32_t** list, int32_t* count) {
  // The list is allocated before any cell is touched, so a failure leaves the set as it was.
  auto* pixels = static_cast<uint32_t*>(Xalloc(n * sizeof(uint32_t)));
  if (!pixels) return false;
  // The list becomes 0 to n - 1, which lets ReleaseClientPixels later give back every cell through
  // it as with any other allocation.
  for (uint32_t i = 0; i < n; ++i) {
    cells[i].references = kCellPrivate;
    pixels[i] = i;
  }
  *freeCount = 0;
  *list = pixels;
  *count = static_cast<int32_t>(n);
  return true;
}

// Fills in the wire event by hand: the window at byte 4, the colormap at byte 8, then the new flag
// and the state.
void SendColormapNotify(WindowRecord* window, XID colormap, int isNew, int state) {
  WireEvent event = {};
  uint8_t* e = event.bytes;
  e[0] = kColormapNotify;
  XID w = window->drawable.id;
  // Both ids are written low byte first, so window 0x00400001 becomes the bytes 01 00 40 00.
  for (int i = 0; i < 4; ++i) {
    e[4 + i] = static_cast<uint8_t>(w >> (8 * i));
    e[8 + i] = static_cast<uint8_t>(colormap >> (8 * i));
  }
  e[12] = static_cast<uint8_t>(isNew);
  e[13] = static_cast<uint8_t>(state);
  DeliverWindowEvents(window, &event, 1, nullptr);
}

// Common body of the install and uninstall walks; data points to the XID of the map. The new flag
// is 0 because the window still has the same colormap and only its installation changed.
int NotifyState(WindowRecord* window, void* data, int state) {
  XID id = *static_cast<XID*>(data);
  if (WindowColormap(window) == id) SendColormapNotify(window, id, 0, state);
  return 1;
}

// Stores one item in a decomposed map, where a pixel names one cell in each of three sets. All
// three cells are checked before any is written, so a rejected item changes nothing in the map.
// The item is updated to match the cells, ready for the device.
int StoreDecomposedItem(ColormapRecord* colormap, ColorItem* item) {
  const VisualRecord* v = colormap->visual;
  QuantizeItem(colormap, &item->red, &item->green, &item->blue);
  uint32_t pixel = item->pixel;
  // A bit outside all three masks names no cell. With masks 0xF800, 0x07E0 and 0x001F, pixel
  // 0x10000 is refused here.
  if (pixel & ~(v->redMask | v->greenMask | v->blueMask)) {
    GCErrorValue = pixel;
    return BadValue;
  }
  uint32_t index[3];
  ColormapEntry* cells[3] = {colormap->red, colormap->green, colormap->blue};
  uint32_t masks[3] = {v->redMask, v->greenMask, v->blueMask};
  uint32_t offsets[3] = {v->offsetRed, v->offsetGreen, v->offsetBlue};
  for (int c = 0; c < 3; ++c) {
    // With those masks pixel 0x8410 splits into red index 16, green index 32 and blue index 16.
    index[c] = (pixel & masks[c]) >> offsets[c];
    if (index[c] >= PrimaryEntries(masks[c], offsets[c])) {
      GCErrorValue = pixel;
      return BadValue;
    }
    // Only private cells may be written. One cell of another kind, in whichever channel, rejects
    // the whole item.
    if (cells[c][index[c]].references != kCellPrivate) {
      GCErrorValue = pixel;
      return BadAccess;
    }
  }
  // Each set uses just its own component of a cell: red cells keep local.red, green cells
  // local.green and blue cells local.blue.
  uint16_t* stored[3] = {&cells[0][index[0]].color.local.red, &cells[1][index[1]].color.local.green,
                         &cells[2][index[2]].color.local.blue};
  uint16_t* wanted[3] = {&item->red, &item->green, &item->blue};
  // Bit c of flags selects channel c. A selected channel is written to its cell, and an unselected
  // one is read back into the item, so the device receives a complete colour either way.
  for (int c = 0; c < 3; ++c) {
    if (item->flags & (1 << c))
      *stored[c] = *wanted[c];
    else
      *wanted[c] = *stored[c];
  }
  return Success;
}

// Every other shared cell using a changed shared colour shows the change at once.
void StoreOtherSharers(ColormapRecord* colormap, uint32_t pixel, SharedColorEntry* const changed[3],
                       uint8_t flags) {
  uint32_t n = colormap->visual->colormapEntries;
  for (uint32_t i = 0; i < n; ++i) {
    // The stored pixel itself goes out with the batch of StoreColorValues.
    if (i == pixel) continue;
    const ColormapEntry& cell = colormap->red[i];
    if (!cell.isShared) continue;
    // Cells are compared by component pointer, so two cells that merely have equal values are not
    // linked. A cell may share its red with the stored pixel but not its green, hence the mask
    // built channel by channel.
    uint8_t hit = 0;
    if (changed[0] && cell.color.shared.red == changed[0]) hit |= kDoRed;
    if (changed[1] && cell.color.shared.green == changed[1]) hit |= kDoGreen;
    if (changed[2] && cell.color.shared.blue == changed[2]) hit |= kDoBlue;
    if (!(hit & flags)) continue;
    RgbColor c = CellColor(cell);
    // The item carries the cell's full colour but flags only the channels that changed.
    ColorItem item = {i, c.red, c.green, c.blue, static_cast<uint8_t>(hit & flags), 0};
    StoreOnScreen(colormap, 1, &item);
  }
}

// Stores one item in a map with a single cell set. A plain cell works as in the decomposed case,
// but a cell with shared components also changes the colour of other pixels, which then have to be
// sent to the device as well.
int StoreUndecomposedItem(ColormapRecord* colormap, ColorItem* item) {
  if (item->pixel >= colormap->visual->colormapEntries) {
    GCErrorValue = item->pixel;
    return BadValue;
  }
  ColormapEntry& cell = colormap->red[item->pixel];
  if (cell.references != kCellPrivate) {
    GCErrorValue = item->pixel;
    return BadAccess;
  }
  QuantizeItem(colormap, &item->red, &item->green, &item->blue);
  uint16_t* wanted[3] = {&item->red, &item->green, &item->blue};
  if (!cell.isShared) {
    uint16_t* stored[3] = {&cell.color.local.red, &cell.color.local.green, &cell.color.local.blue};
    for (int c = 0; c < 3; ++c) {
      if (item->flags & (1 << c))
        *stored[c] = *wanted[c];
      else
        *wanted[c] = *stored[c];
    }
    return Success;
  }
  SharedColorEntry* shared[3] = {cell.color.shared.red, cell.color.shared.green, cell.color.shared.blue};
  SharedColorEntry* changed[3] = {nullptr, nullptr, nullptr};
  bool anyShared = false;
  for (int c = 0; c < 3; ++c) {
    if (item->flags & (1 << c)) {
      shared[c]->color = *wanted[c];
      // A count above one means that another cell uses this component too. With a count of one the
      // change concerns this pixel alone, and the ordinary batch is enough.
      if (shared[c]->references > 1) {
        changed[c] = shared[c];
        anyShared = true;
      }
    } else {
      *wanted[c] = shared[c]->color;
    }
  }
  // This waits until the loop is done because the other cells are read through CellColor and must
  // show all the channels updated.
  if (anyShared) StoreOtherSharers(colormap, item->pixel, changed, item->flags);
  return Success;
}

// Moves the client's cells of one set from the source to the new map (CopyColormapAndFree without AllocAll).
void MoveClientCells(ColormapRecord* source, ColormapRecord* target, int client, ColorChannel channel) {
  // The pseudo and red channels both end up at the red tables, which hold the only set of an
  // undecomposed map.
  ColormapEntry* from = channel == kChannelGreen ? source->green : channel == kChannelBlue ? source->blue : source->red;
  ColormapEntry* to = channel == kChannelGreen ? target->green : channel == kChannelBlue ? target->blue : target->red;
  uint32_t** fromLists = channel == kChannelGreen ? source->greenPixels
                         : channel == kChannelBlue ? source->bluePixels : source->redPixels;
  uint32_t** toLists = channel == kChannelGreen ? target->greenPixels
                       : channel == kChannelBlue ? target->bluePixels : target->redPixels;
  int32_t* fromCounts = channel == kChannelGreen ? source->greenPixelCounts
                        : channel == kChannelBlue ? source->bluePixelCounts : source->redPixelCounts;
  int32_t* toCounts = channel == kChannelGreen ? target->greenPixelCounts
                      : channel == kChannelBlue ? target->bluePixelCounts : target->redPixelCounts;
  int32_t* targetFree = channel == kChannelGreen ? &target->freeGreen
                        : channel == kChannelBlue ? &target->freeBlue : &target->freeRed;
  uint32_t* pixels = fromLists[client];
  int32_t n = fromCounts[client];
  int32_t newlyUsed = 0;
  for (int32_t i = 0; i < n; ++i) {
    uint32_t index = pixels[i];
    ColormapEntry& dst = to[index];
    ColormapEntry& src = from[index];
    // A cell already in use here was moved by an earlier entry of the same list. If pixel 7 is
    // listed twice, the first entry copies the cell with a count of 1 and the second raises it to
    // 2, while newlyUsed grows only once. The upper bound keeps the 16-bit count from wrapping.
    if (dst.references != kCellFree) {
      if (dst.references > 0 && dst.references < INT16_MAX) ++dst.references;
    } else {
      dst = src;
      ++newlyUsed;
      // The source may count several clients, but the copy has seen only this one listing so far,
      // so its count starts again at 1.
      if (src.references > 0) {
        dst.references = 1;
      } else {
        // The private cell and its shared colours now belong to the copy.
        src.isShared = 0;
      }
    }
    // The source gives up its reference only after the cell has been copied, since the drop works
    // on that same source cell.
    DropCellReference(source, index, channel);
  }
  // The list changes hands instead of being duplicated. The source slot is cleared below so that
  // FreeColormapRecord does not free the same list a second time.
  Xdealloc(toLists[client]);
  toLists[client] = pixels;
  toCounts[client] = n;
  fromLists[client] = nullptr;
  fromCounts[client] = 0;
  *targetFree -= newlyUsed;
}

}  // namespace

// Number of cells in one set, with the pseudo channel taking the default branch. It has to agree
// with LayoutFor, because callers use it as the bound for that set's table.
uint32_t ChannelEntries(const ColormapRecord* colormap, ColorChannel channel) {
  const VisualRecord* v = colormap->visual;
  switch (channel) {
    case kChannelRed: return PrimaryEntries(v->redMask, v->offsetRed);
    case kChannelGreen: return PrimaryEntries(v->greenMask, v->offsetGreen);
    case kChannelBlue: return PrimaryEntries(v->blueMask, v->offsetBlue);
    default: return v->colormapEntries;
  }
}

// Creates a map and registers it under id. On failure *result stays null and the record is gone.
// With AllocAll the cells are listed under client.
int NewColormap(XID id, ScreenRecord* screen, VisualRecord* visual, ColormapRecord** result, int alloc, int client) {
  *result = nullptr;
  int cls = visual->visualClass;
  // For a static class only client 0 may ask for cells at creation. That makes them private, which
  // the store functions demand before they write a colour.
  if (!IsDynamicClass(cls) && alloc != kAllocNone && client != 0) return BadMatch;
  ColormapLayout layout = LayoutFor(visual);
  ColormapRecord* colormap = AllocateColormapRecord(layout);
  if (!colormap) return BadAlloc;
  colormap->visual = visual;
  colormap->visualClass = static_cast<int16_t>(cls);
  colormap->id = id;
  colormap->screen = screen;
  // HandleFreeColormap ignores a map with this flag, so screen->defColormap must already hold the
  // id when the default map is created.
  colormap->flags = id == screen->defColormap ? kColormapIsDefault : 0;
  colormap->freeRed = static_cast<int32_t>(layout.entries[0]);
  if (layout.sets == 3) {
    colormap->freeGreen = static_cast<int32_t>(layout.entries[1]);
    colormap->freeBlue = static_cast<int32_t>(layout.entries[2]);
  }
  if (alloc == kAllocAll) {
    // A static map filled for client 0 does not get the flag, so CopyAndFreeColormap never takes
    // it over as a whole.
    if (IsDynamicClass(cls)) colormap->flags |= kColormapAllAllocated;
    bool ok = AllocateAllCells(colormap->red, layout.entries[0], &colormap->freeRed, &colormap->redPixels[client],
                               &colormap->redPixelCounts[client]);
    if (ok && layout.sets == 3)
      ok = AllocateAllCells(colormap->green, layout.entries[1], &colormap->freeGreen,
                            &colormap->greenPixels[client], &colormap->greenPixelCounts[client]) &&
           AllocateAllCells(colormap->blue, layout.entries[2], &colormap->freeBlue, &colormap->bluePixels[client],
                            &colormap->bluePixelCounts[client]);
    // The map is not a resource yet and is freed directly, together with the lists already made
    // for earlier sets.
    if (!ok) {
      FreeColormapRecord(colormap);
      return BadAlloc;
    }
  }
  // Marked before it becomes a resource: a failing AddResource deletes it, and a colormap still being
  // created has no device part for the screen to free.
  colormap->flags |= kColormapBeingCreated;
  if (!AddResource(id, kResourceColormap, colormap)) return BadAlloc;
  // The being-created flag is still set during this call, so the screen can use StoreColorValues
  // even on a static map.
  if (!screen->CreateColormap || !screen->CreateColormap(colormap)) {
    // The device part was never made: the record leaves without the screen hearing of it.
    ReleaseResourceByType(id, kResourceColormap, 1);
    FreeColormapRecord(colormap);
    return BadAlloc;
  }
  // From here on DestroyColormap involves the screen, and stores to a static map are refused.
  colormap->flags &= ~kColormapBeingCreated;
  *result = colormap;
  return Success;
}

// Takes a map down in a fixed order: uninstall it and tell its windows, free the device part, then
// free the record that those steps still use.
int DestroyColormap(void* value, XID id) {
  auto* colormap = static_cast<ColormapRecord*>(value);
  ScreenRecord* screen = colormap->screen;
  // A colormap whose creation failed before the screen made its device part only needs freeing.
  bool onScreen = !(colormap->flags & kColormapBeingCreated);
  // A map whose id belongs to client slot 0 is neither uninstalled nor announced, but its device
  // part is still freed.
  if (onScreen && ClientSlotOfId(id) != 0) {
    if (screen->UninstallColormap) screen->UninstallColormap(colormap);
    XID colormapId = colormap->id;
    VisitScreenWindows(screen, NotifyColormapFreed, &colormapId);
  }
  if (onScreen && screen->FreeColormap) screen->FreeColormap(colormap);
  FreeColormapRecord(colormap);
  return 0;
}

// Tells a window that its map is gone. The event names colormap 0 and sets the new flag, since
// here the window's attribute itself changes, unlike on install or uninstall.
int NotifyColormapFreed(WindowRecord* window, void* data) {
  XID id = *static_cast<XID*>(data);
  if (window->drawable.drawableClass == kInputOnly) return 1;
  if (WindowColormap(window) != id) return 1;
  SendColormapNotify(window, 0, 1, kColormapUninstalled);
  // A window that stores its own colormap must not keep the freed id. Once the field is cleared,
  // the optional block may have nothing left to hold and can go.
  if (window->optional) {
    window->optional->colormap = 0;
    DropWindowOptionalIfUnneeded(window);
  }
  return 1;
}

int NotifyColormapUninstalled(WindowRecord* window, void* data) {
  return NotifyState(window, data, kColormapUninstalled);
}

int NotifyColormapInstalled(WindowRecord* window, void* data) { return NotifyState(window, data, kColormapInstalled); }

// Fetches the screen's current list and searches it. A failed allocation also counts as not
// installed.
bool IsColormapInstalled(XID colormapId, WindowRecord* window) {
  ScreenRecord* screen = window->drawable.screen;
  if (!screen->ListInstalledColormaps || screen->maxInstalledCmaps == 0) return false;
  auto* ids = static_cast<XID*>(Xalloc(screen->maxInstalledCmaps * sizeof(XID)));
  if (!ids) return false;
  int n = screen->ListInstalledColormaps(screen, ids);
  bool found = false;
  for (int i = 0; i < n && i < screen->maxInstalledCmaps; ++i) found |= ids[i] == colormapId;
  Xdealloc(ids);
  return found;
}

// Moves what the client holds in source to a new map. Despite the name the source stays alive
// under its own id, and the cells of other clients stay in it.
int CopyAndFreeColormap(XID newId, ColormapRecord* source, int client) {
  // The whole map is taken over only if it was made with AllocAll and its id belongs to this
  // client. Otherwise just the pixels in the client's own lists move.
  bool takeAll = (source->flags & kColormapAllAllocated) && ClientSlotOfId(source->id) == client;
  ColormapRecord* copy;
  int error = NewColormap(newId, source->screen, source->visual, &copy, takeAll ? kAllocAll : kAllocNone, client);
  if (error != Success) return error;
  bool decomposed = IsDecomposedClass(source->visualClass);
  if (takeAll) {
    // NewColormap has already marked and listed all cells of the copy for this client, so only the
    // cell contents are missing.
    std::memcpy(copy->red, source->red, ChannelEntries(source, decomposed ? kChannelRed : kChannelPseudo) * sizeof(ColormapEntry));
    if (decomposed) {
      std::memcpy(copy->green, source->green, ChannelEntries(source, kChannelGreen) * sizeof(ColormapEntry));
      std::memcpy(copy->blue, source->blue, ChannelEntries(source, kChannelBlue) * sizeof(ColormapEntry));
    }
    // The shared colours now belong to the copy; the source keeps only plain cells.
    uint32_t n = ChannelEntries(source, decomposed ? kChannelRed : kChannelPseudo);
    // This must come before ReleaseClientPixels, which would otherwise give up components that the
    // copy now points to.
    for (uint32_t i = 0; !decomposed && i < n; ++i) source->red[i].isShared = 0;
    // Without the flag the source is an ordinary map again, and HandleFreeColors no longer refuses
    // it.
    source->flags &= ~kColormapAllAllocated;
    ReleaseClientPixels(source, client);
    ReloadColormapCells(copy);
    return Success;
  }
  if (IsDynamicClass(source->visualClass)) {
    MoveClientCells(source, copy, client, decomposed ? kChannelRed : kChannelPseudo);
    if (decomposed) {
      MoveClientCells(source, copy, client, kChannelGreen);
      MoveClientCells(source, copy, client, kChannelBlue);
    }
    ReloadColormapCells(copy);
  }
  return Success;
}

// Collects the cells in use and sends them to the device as one batch, which a fresh copy needs
// because its cells were filled without StoreColorValues.
void ReloadColormapCells(ColormapRecord* colormap) {
  const VisualRecord* v = colormap->visual;
  bool decomposed = IsDecomposedClass(colormap->visualClass);
  uint32_t n = decomposed ? ChannelEntries(colormap, kChannelRed) : v->colormapEntries;
  // One item covers the same index in all sets, so the largest set decides the number of rounds:
  // 32, 64 and 32 entries make 64.
  if (decomposed) {
    uint32_t g = ChannelEntries(colormap, kChannelGreen), b = ChannelEntries(colormap, kChannelBlue);
    if (g > n) n = g;
    if (b > n) n = b;
  }
  if (n == 0) return;
  auto* items = static_cast<ColorItem*>(Xalloc(n * sizeof(ColorItem)));
  if (!items) return;
  int count = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (!decomposed) {
      if (colormap->red[i].references == kCellFree) continue;
      RgbColor c = CellColor(colormap->red[i]);
      items[count++] = {i, c.red, c.green, c.blue, kDoRed | kDoGreen | kDoBlue, 0};
      continue;
    }
    bool r = i < ChannelEntries(colormap, kChannelRed), g = i < ChannelEntries(colormap, kChannelGreen),
         b = i < ChannelEntries(colormap, kChannelBlue);
    bool used = (r && colormap->red[i].references) || (g && colormap->green[i].references) ||
                (b && colormap->blue[i].references);
    if (!used) continue;
    ColorItem item = {0, 0, 0, 0, kDoRed | kDoGreen | kDoBlue, 0};
    if (r) {
      item.pixel |= i << v->offsetRed;
      item.red = colormap->red[i].color.local.red;
    }
    if (g) {
      item.pixel |= i << v->offsetGreen;
      item.green = colormap->green[i].color.local.green;
    }
    if (b) {
      item.pixel |= i << v->offsetBlue;
      item.blue = colormap->blue[i].color.local.blue;
    }
    items[count++] = item;
  }
  StoreOnScreen(colormap, count, items);
  Xdealloc(items);
}

// Writes the items to the cells, then sends the accepted ones to the device in a single call. A
// bad item does not stop the rest, and the error returned is that of the last bad one.
int StoreColorValues(ColormapRecord* colormap, int count, ColorItem* items) {
  // A static map accepts stores only while it is being created.
  if (!IsDynamicClass(colormap->visualClass) && !(colormap->flags & kColormapBeingCreated)) return BadAccess;
  bool decomposed = IsDecomposedClass(colormap->visualClass);
  int result = Success;
  int good = 0;
  for (int i = 0; i < count; ++i) {
    ColorItem item = items[i];
    int error = decomposed ? StoreDecomposedItem(colormap, &item) : StoreUndecomposedItem(colormap, &item);
    if (error != Success) {
      result = error;
      continue;
    }
    // Accepted items are packed to the front of the caller's array. As good never runs ahead of i,
    // no unread item is overwritten: if the second of three fails, the first and third end up in
    // slots 0 and 1.
    items[good++] = item;
  }
  StoreOnScreen(colormap, good, items);
  return result;
}

// Answers from the map's own cells without asking the device. A bad pixel leaves its slot in
// colors untouched and the scan goes on, so GCErrorValue names the last bad one.
int QueryColorValues(ColormapRecord* colormap, int count, const uint32_t* pixels, RgbColor* colors) {
  const VisualRecord* v = colormap->visual;
  int result = Success;
  for (int i = 0; i < count; ++i) {
    uint32_t pixel = pixels[i];
    if (IsDecomposedClass(colormap->visualClass)) {
      uint32_t r = (pixel & v->redMask) >> v->offsetRed, g = (pixel & v->greenMask) >> v->offsetGreen,
               b = (pixel & v->blueMask) >> v->offsetBlue;
      if ((pixel & ~(v->redMask | v->greenMask | v->blueMask)) || r >= ChannelEntries(colormap, kChannelRed) ||
          g >= ChannelEntries(colormap, kChannelGreen) || b >= ChannelEntries(colormap, kChannelBlue)) {
        GCErrorValue = pixel;
        result = BadValue;
        continue;
      }
      colors[i] = {colormap->red[r].color.local.red, colormap->green[g].color.local.green,
                   colormap->blue[b].color.local.blue};
    } else {
      if (pixel >= v->colormapEntries) {
        GCErrorValue = pixel;
        result = BadValue;
        continue;
      }
      // The reference count is not consulted, so a free cell answers with whatever it holds.
      colors[i] = CellColor(colormap->red[pixel]);
    }
  }
  return result;
}

// Gives up all cells that one client holds in the map and clears its lists. A second call finds
// zero counts and drops nothing.
void ReleaseClientPixels(ColormapRecord* colormap, int client) {
  bool decomposed = IsDecomposedClass(colormap->visualClass);
  bool dynamic = IsDynamicClass(colormap->visualClass);
  struct Set {
    uint32_t** lists;
    int32_t* counts;
    ColorChannel channel;
  } sets[3] = {{colormap->redPixels, colormap->redPixelCounts, decomposed ? kChannelRed : kChannelPseudo},
               {colormap->greenPixels, colormap->greenPixelCounts, kChannelGreen},
               {colormap->bluePixels, colormap->bluePixelCounts, kChannelBlue}};
  // In an undecomposed map the green and blue tables are null, so only the first set may be
  // visited.
  for (int s = 0; s < (decomposed ? 3 : 1); ++s) {
    Set& set = sets[s];
    if (dynamic)
      for (int32_t i = 0; i < set.counts[client]; ++i) DropCellReference(colormap, set.lists[client][i], set.channel);
    Xdealloc(set.lists[client]);
    set.lists[client] = nullptr;
    set.counts[client] = 0;
  }
}

// Looks the map up by id because it may have been destroyed before this record. In that case the
// client's lists went with the map, and only the record itself is left to free.
int ReleaseClientColorCells(void* value, XID) {
  auto* cells = static_cast<ColormapClientCells*>(value);
  auto* colormap = static_cast<ColormapRecord*>(LookupResourceByType(cells->colormapId, kResourceColormap));
  if (colormap) ReleaseClientPixels(colormap, cells->client);
  Xdealloc(cells);
  return 0;
}
