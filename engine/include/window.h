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

// The clip-tree recomputation's record of a marked window: the before-phase is filled by the window tree,
// the after-phase by the recomputation; the window tree then sends the exposures and frees it.
struct ValidationRecord {
  int16_t oldX, oldY;  // the window's absolute position before the change
  BoxRegion* borderVisible;  // the border's formerly visible part, or null
  int resized;
  BoxRegion exposed;
  BoxRegion borderExposed;
};

// Kinds of change handed to the screen's RecomputeClipTree.
enum : int { kClipChangeOther = 0, kClipChangeRestack = 1, kClipChangeMove = 2, kClipChangeUnmap = 3, kClipChangeMap = 4 };

// Stack modes of ConfigureWindow.
enum : int { kStackAbove = 0, kStackBelow = 1, kStackTopIf = 2, kStackBottomIf = 3, kStackOpposite = 4 };

// Window gravities; bit gravity 0 is Forget, window gravity 0 is Unmap.
enum : int { kGravityUnmap = 0, kGravityNorthWest = 1, kGravityStatic = 10 };

// ChangeWindowAttributes value-mask bits.
enum : uint32_t {
  kCWBackPixmap = 0x1,
  kCWBackPixel = 0x2,
  kCWBorderPixmap = 0x4,
  kCWBorderPixel = 0x8,
  kCWBitGravity = 0x10,
  kCWWinGravity = 0x20,
  kCWBackingStore = 0x40,
  kCWBackingPlanes = 0x80,
  kCWBackingPixel = 0x100,
  kCWOverrideRedirect = 0x200,
  kCWSaveUnder = 0x400,
  kCWEventMask = 0x800,
  kCWDontPropagate = 0x1000,
  kCWColormap = 0x2000,
  kCWCursor = 0x4000,
};

// ConfigureWindow value-mask bits.
enum : uint32_t {
  kConfigX = 0x1,
  kConfigY = 0x2,
  kConfigWidth = 0x4,
  kConfigHeight = 0x8,
  kConfigBorderWidth = 0x10,
  kConfigSibling = 0x20,
  kConfigStackMode = 0x40,
};

extern WindowRecord** RootWindowTable;
// The backing-store attribute of the root and of new windows that set none; the two ServerOptions bits.
extern int DefaultBackingStore;
extern int BackingStoreDisabled;
extern int SaveUndersDisabled;
// Viewable windows with save-under set (screens whose save-unders go through backing store), and how many
// of them changed since the last recomputation.
extern int SaveUnderCount;
extern int SaveUnderChanges;

inline bool IsTopLevelWindow(const WindowRecord* w) { return w->parent && !w->parent->parent; }
inline bool WindowIsOverrideRedirect(const WindowRecord* w) { return (w->flags & kWindowOverrideRedirect) != 0; }
inline uint32_t WindowGravityOf(const WindowRecord* w) { return (w->flags & kWindowGravityMask) >> kWindowGravityShift; }
inline uint32_t BitGravityOf(const WindowRecord* w) { return (w->flags & kWindowBitGravityMask) >> kWindowBitGravityShift; }
inline uint32_t WindowVisibility(const WindowRecord* w) { return (w->flags & kWindowVisibilityMask) >> kWindowVisibilityShift; }

// ---- Creation, attributes, destruction

WindowRecord* AllocateWindowRecord(ScreenRecord* screen);
void SetWindowDefaults(WindowRecord* window);
int BuildRootWindow(ScreenRecord* screen);
void FinishRootWindow(WindowRecord* root);
void CreateRootTile(WindowRecord* root);
// The screen's default root background pattern, or null.
PixmapRecord* RootTilePixmap(int screenIndex);
WindowRecord* CreateChildWindow(XID id, WindowRecord* parent, int x, int y, unsigned width, unsigned height,
                                unsigned borderWidth, unsigned windowClass, uint32_t mask, const uint32_t* values,
                                int depth, ClientRecord* client, XID visual, int* error);
int ChangeWindowAttributes(WindowRecord* window, uint32_t mask, const uint32_t* values, ClientRecord* client);
void ReplyWindowAttributes(WindowRecord* window, ClientRecord* client);
// Delete function of the window resource type.
int DestroyWindowAndChildren(void* value, XID id);
void DestroySubwindows(WindowRecord* window, ClientRecord* client);

enum : int { kVisitStop = 0, kVisitDescend = 1, kVisitSkipChildren = 2 };
using WindowVisitor = int (*)(WindowRecord* window, void* data);
int VisitWindowSubtree(WindowRecord* window, WindowVisitor visitor, void* data);
int VisitScreenWindows(ScreenRecord* screen, WindowVisitor visitor, void* data);

int EnsureWindowOptional(WindowRecord* window);
void DropWindowOptionalIfUnneeded(WindowRecord* window);
WindowRecord* NearestAncestorWithOptional(WindowRecord* window);
void FreeWindowOptional(WindowRecord* window);
// The inherited values: the window's own, else its nearest ancestor's.
XID WindowVisual(WindowRecord* window);
XID WindowColormap(WindowRecord* window);
CursorRecord* WindowCursor(WindowRecord* window);

// ---- Configuration, stacking, mapping

int ConfigureWindow(WindowRecord* window, uint32_t mask, const uint32_t* values, ClientRecord* client);
WindowRecord* FindStackingPosition(WindowRecord* window, WindowRecord* sibling, int x, int y, int width, int height,
                                   int stackMode);
WindowRecord* MoveWindowInStack(WindowRecord* window, WindowRecord* nextSibling);
void ReflectStackChange(WindowRecord* window, WindowRecord* nextSibling, int kind);
int CirculateChildren(WindowRecord* parent, int direction, ClientRecord* client);
int ChangeWindowParent(WindowRecord* window, WindowRecord* newParent, int x, int y, ClientRecord* client);
void MapSingleWindow(WindowRecord* window, ClientRecord* client);
void MapSubwindows(WindowRecord* window, ClientRecord* client);
void UnmapSingleWindow(WindowRecord* window, bool fromConfigure);
void UnmapSubwindows(WindowRecord* window);
void SetWindowShape(WindowRecord* window);
void MarkWindowForValidation(WindowRecord* window);
bool MarkOverlappedWindows(WindowRecord* window, WindowRecord* firstSibling);
void ProcessPendingExposures(WindowRecord* window);
void RealizeTree(WindowRecord* window);
void UnrealizeTree(WindowRecord* window, bool fromConfigure);
void NotifyVisibility(WindowRecord* window);
BoxRegion* VisibleInteriorRegion(WindowRecord* window);
bool PointInBorder(WindowRecord* window, int x, int y, RegionBox* box);
// The inside and border regions of a window and of all its descendants, after a change of place or size.
void ComputeWindowRegions(WindowRecord* window);

// ---- Request handlers

int HandleCreateWindow(ClientRecord* client);
int HandleChangeWindowAttributes(ClientRecord* client);
int HandleGetWindowAttributes(ClientRecord* client);
int HandleDestroyWindow(ClientRecord* client);
int HandleDestroySubwindows(ClientRecord* client);
int HandleChangeSaveSet(ClientRecord* client);
int HandleReparentWindow(ClientRecord* client);
int HandleMapWindow(ClientRecord* client);
int HandleMapSubwindows(ClientRecord* client);
int HandleUnmapWindow(ClientRecord* client);
int HandleUnmapSubwindows(ClientRecord* client);
int HandleConfigureWindow(ClientRecord* client);
int HandleCirculateWindow(ClientRecord* client);
int HandleGetGeometry(ClientRecord* client);
int HandleQueryTree(ClientRecord* client);

// Start-up backing-store values, set by the settings and the command line.
extern int BackingStoreDisabled;
extern int DefaultBackingStore;  // 0 NotUseful, 1 WhenMapped, 2 Always
