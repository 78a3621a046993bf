// The screen record's creation and the private indices by which other layers attach their own data to
// windows, GCs and the screen.
#include <cstring>

#include "gc.h"
#include "heap.h"
#include "screen.h"
#include "window.h"

// Creates screen records and keeps count of the extra space that other layers want in window, GC
// and screen records. A layer takes an index, then reserves bytes for it on a screen, which raises
// that screen's total record size. Records are allocated with that total, and the layout functions
// then divide the space behind the fixed part. Reservations therefore have to be finished before
// the first window or GC of a screen is allocated.
OutputInfoRecord OutputInfo;
// Indexed directly by depth, 0 to 32. CreateScreen refills it from the pixmap formats, so these
// must be in OutputInfo before a screen is created.
DepthPadding PaddingTable[33];

namespace {

int WindowPrivateCounter = 0;
int GCPrivateCounter = 0;
int ScreenPrivateCounter = 0;

// Rounds up to the next power: 32 gives 5, 33 gives 6, and anything up to 1 gives 0.
int Log2(int v) {
  int n = 0;
  while ((1 << n) < v) ++n;
  return n;
}

void FillPaddingTable() {
  std::memset(PaddingTable, 0, sizeof PaddingTable);
  for (int i = 0; i < OutputInfo.numPixmapFormats; ++i) {
    const PixmapFormat& f = OutputInfo.formats[i];
    if (f.depth > 32) continue;
    PaddingTable[f.depth].padRoundUp = f.scanlinePad - 1;
    PaddingTable[f.depth].padPixelsLog2 = Log2(f.scanlinePad);
    PaddingTable[f.depth].bitsPerPixel = f.bitsPerPixel;
  }
}

// Grows a private size array to cover index; each new entry adds one pointer to the record's size.
int ReservePrivateSpace(uint32_t** sizes, int* count, uint32_t* total, int index, uint32_t bytes) {
  // Also turns away the -1 that a failed index request returns.
  if (index < 0) return 0;
  if (index >= *count) {
    int newCount = index + 1;
    auto* grown = static_cast<uint32_t*>(Xrealloc(*sizes, static_cast<uint32_t>(newCount) * sizeof(uint32_t)));
    if (!grown) return 0;
    // Indices skipped on the way get size 0. They still cost one pointer in each record, because
    // the pointer array is addressed by index.
    for (int i = *count; i < newCount; ++i) grown[i] = 0;
    *total += static_cast<uint32_t>(newCount - *count) * sizeof(void*);
    *sizes = grown;
    *count = newCount;
  }
  // Private areas stay pointer-aligned so that any record may live in one.
  uint32_t aligned = (bytes + sizeof(void*) - 1) & ~static_cast<uint32_t>(sizeof(void*) - 1);
  // A reservation can only grow. With 8-byte pointers, 10 bytes count as 16; a later request for
  // 20 makes it 24 and adds 8 to the total, while one for 4 changes nothing.
  if (aligned > (*sizes)[index]) {
    *total += aligned - (*sizes)[index];
    (*sizes)[index] = aligned;
  }
  return 1;
}

// The record's tail holds the pointer array first and the areas after it in index order. With
// 8-byte pointers and sizes 16, 0 and 8, the areas start 24 bytes past the fixed part: index 0 at
// 24, index 1 null, index 2 at 40. The areas are not cleared here.
void** LayOutPrivates(void* record, size_t fixedSize, int count, const uint32_t* sizes) {
  if (count == 0) return nullptr;
  auto* base = static_cast<uint8_t*>(record) + fixedSize;
  auto** pointers = reinterpret_cast<void**>(base);
  uint8_t* area = base + static_cast<size_t>(count) * sizeof(void*);
  for (int i = 0; i < count; ++i) {
    pointers[i] = sizes[i] ? area : nullptr;
    area += sizes[i];
  }
  return pointers;
}

}  // namespace

// Rounds the row up to whole pad units and converts them to bytes, so the depth needs a pixmap
// format. Ten pixels of 24 bits with a 32-bit pad give 240 + 31 = 271, which is 8 units or 32
// bytes. The sum is done in 64 bits so that a wide row does not overflow.
uint32_t PaddedScanlineBytes(int width, int depth) {
  const DepthPadding& p = PaddingTable[depth];
  uint64_t bits = static_cast<uint64_t>(width) * static_cast<uint64_t>(p.bitsPerPixel) + static_cast<uint64_t>(p.padRoundUp);
  return static_cast<uint32_t>((bits >> p.padPixelsLog2) << (p.padPixelsLog2 - 3));
}

// Returns the new screen's index, or -1 with the screen list as it was before.
int CreateScreen(ScreenInitProc init, int argc, char** argv) {
  if (OutputInfo.numScreens >= kMaxScreens) return -1;
  auto* screen = static_cast<ScreenRecord*>(Xalloc(sizeof(ScreenRecord)));
  if (!screen) return -1;
  std::memset(screen, 0, sizeof *screen);
  // Indices handed out before this screen existed need their slots now; NewScreenPrivateIndex
  // extends only screens already in the list.
  if (ScreenPrivateCounter > 0) {
    uint32_t bytes = static_cast<uint32_t>(ScreenPrivateCounter) * sizeof(void*);
    screen->devPrivates = static_cast<void**>(Xalloc(bytes));
    if (!screen->devPrivates) {
      Xdealloc(screen);
      return -1;
    }
    std::memset(screen->devPrivates, 0, bytes);
  }
  int index = OutputInfo.numScreens;
  screen->index = index;
  screen->totalWindowSize = sizeof(WindowRecord);
  screen->totalGCSize = sizeof(GCRecord);
  screen->ClipChanged = nullptr;
  screen->scratchInUse = 0xFFFFFFFFu;
  FillPaddingTable();
  if (RootWindowTable) RootWindowTable[index] = nullptr;
  // The screen is listed before init runs, so a private index requested from within init reaches
  // this screen too. A failing init has the entry taken back.
  OutputInfo.screens[index] = screen;
  OutputInfo.numScreens = index + 1;
  if (!init(index, screen, argc, argv)) {
    FreeScreenRecord(screen);
    OutputInfo.screens[index] = nullptr;
    OutputInfo.numScreens = index;
    return -1;
  }
  return index;
}

// Frees the record and its own arrays, not what the private pointers lead to; that has to be
// released beforehand. The caller also clears the entry in OutputInfo.
void FreeScreenRecord(ScreenRecord* screen) {
  if (!screen) return;
  Xdealloc(screen->windowPrivateSizes);
  Xdealloc(screen->gcPrivateSizes);
  Xdealloc(screen->devPrivates);
  Xdealloc(screen);
}

int NewWindowPrivateIndex() { return WindowPrivateCounter++; }
int NewGCPrivateIndex() { return GCPrivateCounter++; }

int NewScreenPrivateIndex() {
  int index = ScreenPrivateCounter++;
  for (int s = 0; s < OutputInfo.numScreens; ++s) {
    ScreenRecord* screen = OutputInfo.screens[s];
    auto* grown = static_cast<void**>(
        Xrealloc(screen->devPrivates, static_cast<uint32_t>(ScreenPrivateCounter) * sizeof(void*)));
    if (!grown) {
      // Takes the number back so that it can be handed out again. Screens already extended in this
      // call just keep a spare slot.
      --ScreenPrivateCounter;
      return -1;
    }
    grown[index] = nullptr;
    screen->devPrivates = grown;
  }
  return index;
}

int ReserveWindowPrivateSpace(ScreenRecord* screen, int index, uint32_t bytes) {
  return ReservePrivateSpace(&screen->windowPrivateSizes, &screen->windowPrivateCount, &screen->totalWindowSize,
                             index, bytes);
}

int ReserveGCPrivateSpace(ScreenRecord* screen, int index, uint32_t bytes) {
  return ReservePrivateSpace(&screen->gcPrivateSizes, &screen->gcPrivateCount, &screen->totalGCSize, index, bytes);
}

// Called at the start of a generation, before screens are set up. Indices from the previous
// generation become invalid, and layers have to ask for new ones.
void ResetPrivateIndices() {
  WindowPrivateCounter = 0;
  GCPrivateCounter = 0;
  ScreenPrivateCounter = 0;
}

// The window must have been allocated with at least the screen's totalWindowSize, as the pointers
// and areas lie directly behind the record.
void LayOutWindowPrivates(WindowRecord* window, ScreenRecord* screen) {
  window->devPrivates = LayOutPrivates(window, sizeof(WindowRecord), screen->windowPrivateCount,
                                       screen->windowPrivateSizes);
}

void LayOutGCPrivates(GCRecord* gc, ScreenRecord* screen) {
  gc->devPrivates = LayOutPrivates(gc, sizeof(GCRecord), screen->gcPrivateCount, screen->gcPrivateSizes);
}
