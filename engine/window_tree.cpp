// The window tree: the root and child windows, the optional part with the inherited values, walks over the
// tree and destruction.
#include <cstring>

#include "client.h"
#include "cursor.h"
#include "dispatch.h"
#include "events.h"
#include "gc.h"
#include "heap.h"
#include "input.h"
#include "log.h"
#include "properties.h"
#include "resource.h"
#include "selections.h"
#include "server_main.h"
#include "sprite.h"
#include "utilities.h"
#include "window_internal.h"

// Backing store mode for windows that do not choose one: FinishRootWindow puts it in the root's
// flags, and CreateChildWindow applies it when it is not 0 and the request did not name a mode.
int DefaultBackingStore = 0;
// When set, BuildRootWindow clears the screen's backing store support, which also keeps
// save-unders from being derived from it.
int BackingStoreDisabled = 0;
int SaveUndersDisabled = 0;

namespace {

// Written to saveUnderSupport by BuildRootWindow. ScreenSavesUnders compares with exactly this
// value, so a screen with another nonzero value does not count.
constexpr uint8_t kSaveUndersThroughBackingStore = 64;
// One set of four scanlines for each bitmap bit order; CreateRootTile picks the set that matches
// OutputInfo.
constexpr uint32_t kRootTilePattern[2][4] = {{0x88, 0x22, 0x44, 0x11}, {0x11, 0x44, 0x22, 0x88}};

// The root's background pattern, one per screen while it exists.
PixmapRecord* RootTiles[kMaxScreens];

// A depth that no pixmap format lists is returned unchanged as its own bits per pixel.
uint8_t BitsPerPixelOfDepth(int depth) {
  for (int i = 0; i < OutputInfo.numPixmapFormats; ++i)
    if (OutputInfo.formats[i].depth == depth) return OutputInfo.formats[i].bitsPerPixel;
  return static_cast<uint8_t>(depth);
}

// A negative depth matches all depths, which CreateChildWindow uses for input-only windows, where
// depth has no meaning.
bool ScreenHasVisualOfDepth(const ScreenRecord* screen, XID visual, int depth) {
  for (int d = 0; d < screen->numDepths; ++d) {
    const DepthRecord& record = screen->allowedDepths[d];
    if (depth >= 0 && record.depth != depth) continue;
    for (int v = 0; v < record.numVids; ++v)
      if (record.vids[v] == visual) return true;
  }
  return false;
}

// Puts the window at the top of the parent's list. It does not take the window out of an earlier
// list, so the window must not be linked anywhere. The parent's lastChild changes only when the
// list was empty.
void InsertAsFirstChild(WindowRecord* window, WindowRecord* parent) {
  window->parent = parent;
  window->prevSib = nullptr;
  window->nextSib = parent->firstChild;
  if (parent->firstChild)
    parent->firstChild->prevSib = window;
  else
    parent->lastChild = window;
  parent->firstChild = window;
}

// Leaves window->parent in place on purpose of its callers' later use: DestroyWindowAndChildren
// still tests it afterwards to tell a root from a child.
void UnlinkFromSiblings(WindowRecord* window) {
  WindowRecord* parent = window->parent;
  if (!parent) return;
  if (window->prevSib)
    window->prevSib->nextSib = window->nextSib;
  else
    parent->firstChild = window->nextSib;
  if (window->nextSib)
    window->nextSib->prevSib = window->prevSib;
  else
    parent->lastChild = window->prevSib;
  window->nextSib = window->prevSib = nullptr;
}

// Must run before CleanUpWindow, which frees the optional part holding the other clients' event
// masks.
void SendDestroyNotify(WindowRecord* window) {
  WireEvent event = WindowEvent(kDestroyNotify, window->drawable.id);
  DeliverWindowEvents(window, &event, 1, nullptr);
}

void SendCreateNotify(WindowRecord* window) {
  WindowRecord* parent = window->parent;
  uint32_t others = parent->optional ? parent->optional->otherEventMasks : 0;
  // Skips building the event when neither the parent's own mask nor the masks of other clients ask
  // for substructure events.
  if (!((parent->eventMask | others) & kSubstructureNotifyMask)) return;
  WireEvent event = {};
  event.bytes[0] = kCreateNotify;
  StoreCard32(event.bytes + 4, parent->drawable.id);
  StoreCard32(event.bytes + 8, window->drawable.id);
  StoreCard16(event.bytes + 12, static_cast<uint16_t>(ProtocolX(window)));
  StoreCard16(event.bytes + 14, static_cast<uint16_t>(ProtocolY(window)));
  StoreCard16(event.bytes + 16, window->drawable.width);
  StoreCard16(event.bytes + 18, window->drawable.height);
  StoreCard16(event.bytes + 20, window->borderWidth);
  event.bytes[22] = WindowIsOverrideRedirect(window) ? 1 : 0;
  DeliverWindowEvents(parent, &event, 1, nullptr);
}

// Everything a window holds besides its record, for a window that is going away.
void CleanUpWindow(WindowRecord* window) {
  RemoveWindowFromSaveSets(window);
  ForgetWindowSelections(window);
  ForgetWindowInInput(window, 1);
  UninitRegion(&window->clipList);
  UninitRegion(&window->borderClip);
  UninitRegion(&window->winSize);
  UninitRegion(&window->borderSize);
  if (window->optional) {
    // FreeWindowOptional releases only the cursor and the block itself, so the shapes have to be
    // disposed of here.
    DisposeRegion(window->optional->boundingShape);
    DisposeRegion(window->optional->clipShape);
    window->optional->boundingShape = window->optional->clipShape = nullptr;
  }
  // The border is either a pixel value or a pixmap pointer, and the flag tells which. Reading it
  // the wrong way would release a colour number as a pixmap.
  if (!(window->flags & kWindowBorderIsPixel)) ReleaseWindowPixmap(window->border.pixmap);
  if (WindowBackgroundState(window) == kBackgroundPixmap) ReleaseWindowPixmap(window->background.pixmap);
  // With the pixmaps released, the flags are reset so that the hooks and steps that follow do not
  // take the stale pointers for live ones.
  window->flags |= kWindowBorderIsPixel;
  window->flags &= ~kWindowBackgroundStateMask;
  RemoveAllWindowProperties(window);
  ScreenRecord* screen = window->drawable.screen;
  if (screen->DestroyWindow) screen->DestroyWindow(window);
  if (window->valdata) {
    DisposeRegion(window->valdata->borderVisible);
    UninitRegion(&window->valdata->exposed);
    UninitRegion(&window->valdata->borderExposed);
    Xdealloc(window->valdata);
    window->valdata = nullptr;
  }
  // Comes last because the steps above may still read the optional part.
  FreeWindowOptional(window);
}

void ForgetRealizedState(WindowRecord* window) {
  ScreenRecord* screen = window->drawable.screen;
  // Has to come before the flags are cleared, because only a viewable save-under window is counted
  // in SaveUnderCount.
  if ((window->flags & kWindowSaveUnder) && WindowIsViewable(window) && ScreenSavesUnders(screen)) --SaveUnderCount;
  // Remembered before clearing, since the screen's UnmapWindow hook is called only for a window
  // that was realized, and with the flags already off.
  bool wasRealized = WindowIsRealized(window);
  window->flags &= ~(kWindowRealized | kWindowViewable);
  if (wasRealized && screen->UnmapWindow) screen->UnmapWindow(window);
}

// Destroys the window's descendants, deepest first; each leaves the resource tables without running the
// window delete function again.
void CrushTree(WindowRecord* window) {
  // Takes the first child again on each round; the loop ends because each child is unlinked at the
  // end of its round. The recursion goes as deep as the window tree.
  while (WindowRecord* child = window->firstChild) {
    CrushTree(child);
    SendDestroyNotify(child);
    // The entry is removed only if it still leads to this very child. An id that is no longer
    // entered, or leads elsewhere, is left alone.
    if (LookupResourceByType(child->drawable.id, kResourceWindow) == child)
      ReleaseResource(child->drawable.id, kResourceWindow);
    ForgetRealizedState(child);
    CleanUpWindow(child);
    UnlinkFromSiblings(child);
    Xdealloc(child);
  }
}

// The cursor, colormap and visual that the window would inherit without an optional part of its own.
const WindowOptional* InheritedOptional(WindowRecord* window) {
  // The search starts at the parent, so the window's own optional part plays no role. A root gets
  // null.
  WindowRecord* source = window->parent ? NearestAncestorWithOptional(window->parent) : nullptr;
  return source ? source->optional : nullptr;
}

// The flags hold an index into the shared mask table, not the mask itself. Index 0 means that
// nothing is blocked, and the table is then not read.
uint32_t TableDoNotPropagateMask(const WindowRecord* window) {
  uint32_t index = (window->flags & kWindowDontPropagateMask) >> kWindowDontPropagateShift;
  return index ? NoPropagateMaskTable[index].mask : 0;
}

}  // namespace

// Null is accepted, so callers can pass an unset border or background pixmap.
void ReleaseWindowPixmap(PixmapRecord* pixmap) {
  if (pixmap && pixmap->drawable.screen->DestroyPixmap) pixmap->drawable.screen->DestroyPixmap(pixmap);
}

bool ScreenSavesUnders(const ScreenRecord* screen) { return screen->saveUnderSupport == kSaveUndersThroughBackingStore; }

// ---- Optional parts

WindowRecord* NearestAncestorWithOptional(WindowRecord* window) {
  while (window && !window->optional) window = window->parent;
  // This is the window itself if it has an optional part, and null if nothing up to the root has
  // one.
  return window;
}

// Call this before writing to window->optional; 0 means out of memory and leaves the window
// unchanged. The new part starts with the visual, colormap and propagation mask that applied
// before, so merely creating it changes no lookup. The cursor stays null because WindowCursor
// looks past parts without one.
int EnsureWindowOptional(WindowRecord* window) {
  if (window->optional) return 1;
  auto* optional = static_cast<WindowOptional*>(Xalloc(sizeof(WindowOptional)));
  if (!optional) return 0;
  std::memset(optional, 0, sizeof *optional);
  const WindowOptional* inherited = InheritedOptional(window);
  optional->visual = inherited ? inherited->visual : 0;
  optional->colormap = inherited ? inherited->colormap : 0;
  optional->dontPropagateMask = TableDoNotPropagateMask(window);
  // All planes set is the default, and DropWindowOptionalIfUnneeded compares with this same value.
  optional->backingBitPlanes = 0xFFFFFFFFu;
  window->optional = optional;
  return 1;
}

// Gives up the part's cursor reference. Shapes, properties and other lists must have been dealt
// with before, as their pointers are lost with the block.
void FreeWindowOptional(WindowRecord* window) {
  WindowOptional* optional = window->optional;
  if (!optional) return;
  if (optional->cursor) ReleaseCursor(optional->cursor, 0);
  Xdealloc(optional);
  window->optional = nullptr;
}

// Frees the part only when it holds nothing that would be lost: each field must be at its default
// or equal to what the window would inherit. A window created with a visual unlike its parent's
// therefore keeps its part.
void DropWindowOptionalIfUnneeded(WindowRecord* window) {
  WindowOptional* o = window->optional;
  // The root is left out because its part is where the inheritance ends.
  if (!o || !window->parent) return;
  const WindowOptional* inherited = InheritedOptional(window);
  if (!inherited) return;
  if (o->dontPropagateMask != TableDoNotPropagateMask(window)) return;
  if (o->otherEventMasks || o->otherClients || o->passiveGrabs || o->properties) return;
  if (o->backingBitPlanes != 0xFFFFFFFFu || o->backingPixel != 0) return;
  if (o->boundingShape || o->clipShape || o->cursor) return;
  if (o->visual != inherited->visual || o->colormap != inherited->colormap) return;
  FreeWindowOptional(window);
}

XID WindowVisual(WindowRecord* window) {
  WindowRecord* w = NearestAncestorWithOptional(window);
  return w ? w->optional->visual : 0;
}

XID WindowColormap(WindowRecord* window) {
  WindowRecord* w = NearestAncestorWithOptional(window);
  return w ? w->optional->colormap : 0;
}

// Unlike the visual and colormap, a cursor is not settled by the nearest optional part: a part
// without a cursor, or a window flagged as having none, passes the search on to the parent.
CursorRecord* WindowCursor(WindowRecord* window) {
  for (WindowRecord* w = window; w; w = w->parent)
    if (!(w->flags & kWindowCursorIsNone) && w->optional && w->optional->cursor) return w->optional->cursor;
  return nullptr;
}

// ---- Walks

int VisitWindowSubtree(WindowRecord* window, WindowVisitor visitor, void* data) {
  // Visits parents before children, without recursion, using the parent and sibling links. For a
  // window with children A and B, where A has a child A1, the order is window, A, A1, B. The
  // visitor must not free the window it is given, because its links are read afterwards.
  WindowRecord* w = window;
  while (w) {
    int answer = visitor(w, data);
    if (answer == kVisitStop) return kVisitStop;
    // Any answer other than stop or descend skips the children and goes on with the next sibling.
    if (answer == kVisitDescend && w->firstChild) {
      w = w->firstChild;
      continue;
    }
    while (w != window && !w->nextSib) w = w->parent;
    // Climbing back to the starting window ends the walk, so its own siblings are not visited.
    if (w == window) break;
    w = w->nextSib;
  }
  return kVisitDescend;
}

int VisitScreenWindows(ScreenRecord* screen, WindowVisitor visitor, void* data) {
  // Without a root table or a root for this screen, the result is the same as for a walk that ran
  // to its end.
  WindowRecord* root = RootWindowTable ? RootWindowTable[screen->index] : nullptr;
  return root ? VisitWindowSubtree(root, visitor, data) : kVisitDescend;
}

// ---- Creation

WindowRecord* AllocateWindowRecord(ScreenRecord* screen) {
  // The size comes from the screen because the window's private data lies in the same block,
  // behind the record.
  auto* window = static_cast<WindowRecord*>(Xalloc(screen->totalWindowSize));
  if (!window) return nullptr;
  std::memset(window, 0, screen->totalWindowSize);
  // Must follow the clearing, which would wipe out the layout.
  LayOutWindowPrivates(window, screen);
  return window;
}

// Overwrites the links and the optional pointer without freeing them, so it is only for fresh
// records, before EnsureWindowOptional.
void SetWindowDefaults(WindowRecord* window) {
  window->prevSib = window->nextSib = window->firstChild = window->lastChild = nullptr;
  window->valdata = nullptr;
  window->optional = nullptr;
  window->backStorage = nullptr;
  window->eventMask = 0;
  window->deliverableEvents = 0;
  // The background state and border bits survive. CreateChildWindow relies on this, as it copies
  // the parent's border bit before calling here.
  uint32_t keep = window->flags & (kWindowBackgroundStateMask | kWindowBorderIsPixel);
  window->flags = keep | kWindowCursorIsNone | (3u << kWindowVisibilityShift) |
                  (static_cast<uint32_t>(kGravityNorthWest) << kWindowGravityShift);
}

// Returns 1 on success and 0 on failure. FinishRootWindow does the part that needs the screen's
// hooks.
int BuildRootWindow(ScreenRecord* screen) {
  WindowRecord* root = AllocateWindowRecord(screen);
  if (!root) return 0;
  RootWindowTable[screen->index] = root;
  root->drawable.kind = kDrawableWindow;
  root->drawable.depth = screen->rootDepth;
  root->drawable.bitsPerPixel = BitsPerPixelOfDepth(screen->rootDepth);
  root->drawable.serialNumber = NewDrawableSerial();
  root->drawable.screen = screen;
  root->parent = nullptr;
  SetWindowDefaults(root);
  // Allocated here rather than through EnsureWindowOptional, because a root has nothing to inherit
  // and takes its visual and colormap from the screen.
  auto* optional = static_cast<WindowOptional*>(Xalloc(sizeof(WindowOptional)));
  if (!optional) {
    RootWindowTable[screen->index] = nullptr;
    Xdealloc(root);
    return 0;
  }
  std::memset(optional, 0, sizeof *optional);
  optional->visual = screen->rootVisual;
  optional->colormap = screen->defColormap;
  optional->backingBitPlanes = 0xFFFFFFFFu;
  root->optional = optional;
  root->drawable.id = FakeClientID(0);
  root->originX = root->originY = 0;
  root->drawable.x = root->drawable.y = 0;
  root->drawable.width = screen->width;
  root->drawable.height = screen->height;
  // With no border and nothing above it, the root's four regions all begin as the same full-screen
  // box.
  RegionBox box = InsideBox(root);
  InitRegionToBox(&root->winSize, box);
  InitRegionToBox(&root->borderSize, box);
  InitRegionToBox(&root->clipList, box);
  InitRegionToBox(&root->borderClip, box);
  root->drawable.drawableClass = kInputOutput;
  root->flags = (root->flags & ~kWindowBackgroundStateMask) | kBackgroundPixel | kWindowBorderIsPixel;
  root->background.pixel = screen->whitePixel;
  root->border.pixel = screen->blackPixel;
  root->borderWidth = 0;
  if (!AddResource(root->drawable.id, kResourceWindow, root)) return 0;
  // The order matters: turning backing store off first keeps the next line from deriving
  // save-unders from it, and the save-under switch comes last so that it overrides both.
  if (BackingStoreDisabled) screen->backingStoreSupport = 0;
  if (screen->backingStoreSupport && !screen->saveUnderSupport) screen->saveUnderSupport = kSaveUndersThroughBackingStore;
  if (SaveUndersDisabled) screen->saveUnderSupport = 0;
  return 1;
}

PixmapRecord* RootTilePixmap(int screenIndex) {
  return screenIndex >= 0 && screenIndex < kMaxScreens ? RootTiles[screenIndex] : nullptr;
}

void CreateRootTile(WindowRecord* root) {
  ScreenRecord* screen = root->drawable.screen;
  // A headless screen without pixmaps keeps the plain background.
  if (!screen->CreatePixmap) return;
  PixmapRecord* tile = screen->CreatePixmap(screen, 4, 4, root->drawable.depth);
  GCRecord* gc = BorrowScratchGC(root->drawable.depth, screen);
  // Both pointers are used below without another check, so this call must not return.
  if (!tile || !gc) FatalServerError("Could not create root tile");
  uint32_t foreground[2] = {screen->whitePixel, screen->blackPixel};
  GCValue values[2] = {{foreground[0]}, {foreground[1]}};
  ApplyGCValues(gc, kGCForeground | kGCBackground, values, 0);
  // Must follow the value changes and precede the drawing, since it prepares the GC and its
  // operations for this drawable.
  ValidateGCForDrawable(&tile->drawable, gc);
  uint32_t rowBytes = PaddedScanlineBytes(4, 1);
  // Room for four rows of up to 8 bytes. With rows padded to 4 bytes, they start at 0, 4, 8 and
  // 12, and each row is filled with its pattern byte repeated.
  uint8_t image[4 * 8] = {};
  const uint32_t* pattern = kRootTilePattern[OutputInfo.bitmapBitOrder == 0 ? 0 : 1];
  for (int row = 0; row < 4; ++row)
    for (uint32_t b = 0; b < rowBytes && b < 8; ++b) image[row * rowBytes + b] = static_cast<uint8_t>(pattern[row]);
  constexpr int kXYBitmap = 0;
  // The image is one bit deep: set bits are drawn in the foreground, here white, and clear bits in
  // the background, here black, whatever the root's depth.
  gc->ops->PutImage(&tile->drawable, gc, 1, 0, 0, 4, 4, 0, kXYBitmap, image);
  ReturnScratchGC(gc);
  if (WindowBackgroundState(root) == kBackgroundPixmap) ReleaseWindowPixmap(root->background.pixmap);
  root->background.pixmap = tile;
  // The state bits must change together with the pointer, because they decide whether the
  // background is read as a pixel or a pixmap.
  root->flags = (root->flags & ~kWindowBackgroundStateMask) | kBackgroundPixmap;
  // Only a plain pointer without a reference of its own; the tile belongs to the root's
  // background.
  RootTiles[screen->index] = tile;
}

void FinishRootWindow(WindowRecord* root) {
  ScreenRecord* screen = root->drawable.screen;
  // If the hook fails, the root stays unmapped and gets no cursor or tile.
  if (screen->CreateWindow && !screen->CreateWindow(root)) return;
  if (screen->PositionWindow) screen->PositionWindow(root, 0, 0);
  if (RootCursor) {
    // The root holds its own reference, which FreeWindowOptional later gives up.
    ++RootCursor->references;
    root->optional->cursor = RootCursor;
    // Without this, WindowCursor would pass over the root, and windows without a cursor would find
    // none.
    root->flags &= ~kWindowCursorIsNone;
  }
  CreateRootTile(root);
  root->flags = (root->flags & ~kWindowBackingStoreMask) |
                (static_cast<uint32_t>(DefaultBackingStore) << kWindowBackingStoreShift);
  // The fields above were set directly, so the screen is told about them here, before the root is
  // mapped.
  if (screen->ChangeWindowAttributes)
    screen->ChangeWindowAttributes(root, kCWBackPixmap | kCWBorderPixel | kCWBackingStore | kCWCursor);
  MapSingleWindow(root, ServerClient);
}

// Checks all the arguments before it allocates. A null result comes with *error set and nothing
// left behind. The new window is linked into the tree, but entering its id as a resource is left
// to the caller.
WindowRecord* CreateChildWindow(XID id, WindowRecord* parent, int x, int y, unsigned width, unsigned height,
                                unsigned borderWidth, unsigned windowClass, uint32_t mask, const uint32_t* values,
                                int depth, ClientRecord* client, XID visual, int* error) {
  ScreenRecord* screen = parent->drawable.screen;
  // Class 0 copies the parent's class, so the checks below see a concrete one.
  if (windowClass == 0) windowClass = parent->drawable.drawableClass;
  if (windowClass == kInputOutput && parent->drawable.drawableClass == kInputOnly) {
    *error = BadMatch;
    return nullptr;
  }
  if (windowClass == kInputOnly && (borderWidth != 0 || depth != 0)) {
    *error = BadMatch;
    return nullptr;
  }
  if (windowClass != kInputOutput && windowClass != kInputOnly) {
    client->errorValue = windowClass;
    *error = BadValue;
    return nullptr;
  }
  bool inputOutput = windowClass == kInputOutput;
  if (inputOutput && depth == 0) depth = parent->drawable.depth;
  XID parentVisual = WindowVisual(parent);
  if (visual == 0) visual = parentVisual;
  // The parent's own combination is taken as valid; only a different visual or depth is looked up
  // in the screen's list.
  if (visual != parentVisual || (inputOutput && depth != parent->drawable.depth)) {
    if (!ScreenHasVisualOfDepth(screen, visual, inputOutput ? depth : -1)) {
      *error = BadMatch;
      return nullptr;
    }
  }
  if (inputOutput) {
    // A border pixmap taken over from the parent fits only the same depth. A child of depth 32
    // below a parent of depth 24 must therefore name its own border, or it gets BadMatch.
    bool needsBorder = depth != parent->drawable.depth && !(mask & (kCWBorderPixmap | kCWBorderPixel));
    // A colormap belongs to one visual, so the parent's cannot be used with another, and a parent
    // without one has nothing to pass on.
    bool needsColormap = (visual != parentVisual || WindowColormap(parent) == 0) && !(mask & kCWColormap);
    if (needsBorder || needsColormap) {
      *error = BadMatch;
      return nullptr;
    }
  }
  WindowRecord* window = AllocateWindowRecord(screen);
  if (!window) {
    *error = BadAlloc;
    return nullptr;
  }
  // Copies the whole header to pick up the screen and other shared fields; the fields that differ
  // for each window are set right after.
  window->drawable = parent->drawable;
  window->drawable.depth = static_cast<uint8_t>(depth);
  window->drawable.bitsPerPixel = BitsPerPixelOfDepth(depth);
  window->drawable.kind = inputOutput ? kDrawableWindow : kDrawableUndrawableWindow;
  window->drawable.serialNumber = NewDrawableSerial();
  window->drawable.id = id;
  window->drawable.drawableClass = static_cast<uint8_t>(windowClass);
  window->parent = parent;
  window->flags = parent->flags & kWindowBorderIsPixel;
  SetWindowDefaults(window);
  if (visual != parentVisual) {
    if (!EnsureWindowOptional(window)) {
      // The window is not linked yet and owns nothing else, so freeing the record is enough.
      Xdealloc(window);
      *error = BadAlloc;
      return nullptr;
    }
    window->optional->visual = visual;
    // Drops the inherited colormap, which is for another visual. An input-output window gets its
    // own from the values, as checked above.
    window->optional->colormap = 0;
  }
  window->borderWidth = static_cast<uint16_t>(borderWidth);
  window->flags &= ~kWindowBackgroundStateMask;
  window->border = parent->border;
  // The pixmap is now shared with the parent, and CleanUpWindow will release one reference for
  // this window.
  if (!(window->flags & kWindowBorderIsPixel) && window->border.pixmap) ++window->border.pixmap->references;
  // The origin is the inside corner, past the border: x = 10 with a border of 2 gives 12, and
  // below a parent at 100 the screen position is 112.
  window->originX = static_cast<int16_t>(x + static_cast<int>(borderWidth));
  window->originY = static_cast<int16_t>(y + static_cast<int>(borderWidth));
  window->drawable.x = static_cast<int16_t>(parent->drawable.x + window->originX);
  window->drawable.y = static_cast<int16_t>(parent->drawable.y + window->originY);
  window->drawable.width = static_cast<uint16_t>(width);
  window->drawable.height = static_cast<uint16_t>(height);
  // The regions must be initialised before they are computed, and before any failure path reaches
  // CleanUpWindow, which releases them.
  InitRegion(&window->clipList, nullptr, 1);
  InitRegion(&window->borderClip, nullptr, 1);
  InitRegion(&window->winSize, nullptr, 1);
  InitRegion(&window->borderSize, nullptr, 1);
  InsertAsFirstChild(window, parent);
  ComputeWindowRegions(window);
  if (screen->CreateWindow && !screen->CreateWindow(window)) {
    // From here on the window is linked and has regions and perhaps a border reference, so undoing
    // it takes the full destruction.
    DestroyWindowAndChildren(window, id);
    *error = BadAlloc;
    return nullptr;
  }
  if (screen->PositionWindow) screen->PositionWindow(window, window->drawable.x, window->drawable.y);
  if (!(mask & kCWEventMask)) RecomputeDeliverableEvents(window);
  if (mask) {
    // The attributes are set in the name of the client whose id range holds the new id, with the
    // requesting client as the fallback.
    ClientRecord* owner = ClientTable[ClientSlotOfId(id)];
    int result = ChangeWindowAttributes(window, mask, values, owner ? owner : client);
    if (result != Success) {
      // Keeps the creator from receiving a destroy event for a window it was never given.
      window->eventMask = 0;
      DestroyWindowAndChildren(window, id);
      *error = result;
      return nullptr;
    }
  }
  if (!(mask & kCWBackingStore) && DefaultBackingStore != 0) {
    uint32_t value = static_cast<uint32_t>(DefaultBackingStore);
    // The result is ignored on purpose of the default being optional: the window is kept even if
    // the mode cannot be set.
    ChangeWindowAttributes(window, kCWBackingStore, &value, client);
  }
  // Sent after the attributes are applied, so that the override-redirect byte of the event is
  // right.
  SendCreateNotify(window);
  *error = Success;
  return window;
}

// ---- Destruction

int DestroyWindowAndChildren(void* value, XID) {
  auto* window = static_cast<WindowRecord*>(value);
  ScreenRecord* screen = window->drawable.screen;
  // Unmapping comes first, while the whole subtree is still intact. A root is not unmapped this
  // way.
  if (window->parent) UnmapSingleWindow(window, false);
  CrushTree(window);
  // The descendants have been reported and freed by now, so the events go out from the inside to
  // the outside.
  if (window->parent) SendDestroyNotify(window);
  ForgetRealizedState(window);
  CleanUpWindow(window);
  UnlinkFromSiblings(window);
  // The parent pointer outlives the unlinking, so null here really means a root. Its table entry
  // is cleared only if it still names this window.
  if (!window->parent) {
    if (RootWindowTable && RootWindowTable[screen->index] == window) RootWindowTable[screen->index] = nullptr;
    // The tile went with the background in CleanUpWindow, so RootTilePixmap must stop handing it
    // out.
    RootTiles[screen->index] = nullptr;
  }
  Xdealloc(window);
  return 0;
}

void DestroySubwindows(WindowRecord* window, ClientRecord*) {
  // Unmaps the children together before they are destroyed one at a time from the bottom up. The
  // loop after it ends only because releasing an id also unlinks that child.
  UnmapSubwindows(window);
  while (WindowRecord* child = window->lastChild) ReleaseResource(child->drawable.id, 0);
}
