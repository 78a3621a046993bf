// The window record: the drawable header, the tree links, the clip regions and the attributes.
#pragma once
#include <cstdint>

#include "drawable.h"
#include "region.h"
#include "x_types.h"

struct ValidationRecord;
struct BackingStoreWindow;
struct OtherClientSelection;
struct GrabRecord;
struct PropertyRecord;

// The values a window inherits from its nearest ancestor that has them; the root always has one.
struct WindowOptional {
  XID visual;
  CursorRecord* cursor;  // holds a reference; null = none
  XID colormap;
  uint32_t dontPropagateMask;
  uint32_t otherEventMasks;  // union of the masks other clients selected
  OtherClientSelection* otherClients;
  GrabRecord* passiveGrabs;
  PropertyRecord* properties;
  uint32_t backingBitPlanes;  // all ones by default
  uint32_t backingPixel;
  BoxRegion* boundingShape;  // null = not shaped
  BoxRegion* clipShape;
};

// Background state (flag bits 0-1).
enum : uint32_t {
  kBackgroundNone = 0,
  kBackgroundParentRelative = 1,
  kBackgroundPixel = 2,
  kBackgroundPixmap = 3,
};

// Bits of WindowRecord::flags.
enum : uint32_t {
  kWindowBackgroundStateMask = 0x3,
  kWindowBorderIsPixel = 1u << 2,
  kWindowCursorIsNone = 1u << 3,
  kWindowBackingStoreShift = 4,  // 2 bits: 0 NotUseful, 1 WhenMapped, 2 Always
  kWindowBackingStoreMask = 0x3u << 4,
  kWindowSaveUnder = 1u << 6,
  kWindowSaveUnderInUse = 1u << 7,
  kWindowBitGravityShift = 8,  // 4 bits
  kWindowBitGravityMask = 0xFu << 8,
  kWindowGravityShift = 12,  // 4 bits
  kWindowGravityMask = 0xFu << 12,
  kWindowOverrideRedirect = 1u << 16,
  kWindowVisibilityShift = 17,  // 2 bits: 0 unobscured, 1 partially, 2 fully obscured, 3 not viewable
  kWindowVisibilityMask = 0x3u << 17,
  kWindowMapped = 1u << 19,
  kWindowRealized = 1u << 20,
  kWindowViewable = 1u << 21,
  kWindowDontPropagateShift = 22,  // 3 bits: index into the shared do-not-propagate mask table
  kWindowDontPropagateMask = 0x7u << 22,
};

struct WindowRecord {
  DrawableHeader drawable;
  WindowRecord* parent;
  WindowRecord* nextSib;  // the sibling below
  WindowRecord* prevSib;  // the sibling above
  WindowRecord* firstChild;  // top of the stack
  WindowRecord* lastChild;  // bottom of the stack
  BoxRegion clipList;  // the visible inside
  BoxRegion borderClip;  // the visible inside plus border
  ValidationRecord* valdata;  // only while the clip tree is being recomputed
  BoxRegion winSize;  // the inside, clipped by the shape and the parent's inside
  BoxRegion borderSize;  // inside plus border, clipped likewise
  int16_t originX, originY;  // the inside relative to the parent's inside
  uint16_t borderWidth;
  uint16_t deliverableEvents;
  uint32_t eventMask;  // the creator's selection
  union {
    PixmapRecord* pixmap;
    uint32_t pixel;
  } background;
  union {
    PixmapRecord* pixmap;
    uint32_t pixel;
  } border;
  BackingStoreWindow* backStorage;
  WindowOptional* optional;
  uint32_t flags;
  // One pointer per window private index, into the same allocation behind the fixed part; null for an
  // index with no reserved space.
  void** devPrivates;
};

inline uint32_t WindowBackgroundState(const WindowRecord* w) { return w->flags & kWindowBackgroundStateMask; }
inline bool WindowIsMapped(const WindowRecord* w) { return (w->flags & kWindowMapped) != 0; }
inline bool WindowIsRealized(const WindowRecord* w) { return (w->flags & kWindowRealized) != 0; }
inline bool WindowIsViewable(const WindowRecord* w) { return (w->flags & kWindowViewable) != 0; }

extern WindowRecord** RootWindowTable;

int BuildRootWindow(ScreenRecord* screen);
void FinishRootWindow(WindowRecord* root);
// Delete function of the window resource type.
int DestroyWindowAndChildren(void* value, XID id);
int ChangeWindowParent(WindowRecord* window, WindowRecord* newParent, int x, int y, ClientRecord* client);
void MapSingleWindow(WindowRecord* window, ClientRecord* client);
