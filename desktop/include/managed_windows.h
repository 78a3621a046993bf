// The built-in window manager of multiple-window mode: one record per top-level X window it knows, the
// frames that show them, the ICCCM and Motif properties read into the records, and the calls the shell's
// window procedures make when a frame is moved, sized, minimised, closed or focused.
#pragma once
#include <windows.h>

#include <cstdint>

#include "host_window.h"
#include "atoms.h"
#include "x_types.h"

struct WireEvent;
struct ColormapRecord;

// The size-hints record: eleven 32-bit values.
struct SizeHints {
  int32_t flags, x, y, minWidth, maxWidth, widthInc, baseWidth, minHeight, maxHeight, heightInc, baseHeight;
};

// Bits of ManagedWindow::flags.
enum : uint32_t {
  kManagedTransient = 1,
  kManagedInputHint = 2,
  kManagedRebuildFrame = 8,
  kManagedOverrideRedirect = 0x10,
  kManagedHasTransients = 0x20,
  kManagedMapped = 0x40,
  kManagedLowerAtRestack = 0x80,
};
// Protocols and Motif message flags.
enum : uint32_t { kProtocolDelete = 1, kProtocolTakeFocus = 2, kProtocolSaveYourself = 4, kProtocolMotifMessages = 8 };
// Motif decorations and functions.
enum : uint32_t {
  kDecorBorder = 2, kDecorResizeH = 4, kDecorTitle = 8, kDecorMenu = 0x10, kDecorMinimize = 0x20, kDecorMaximize = 0x40,
  kFuncResize = 2, kFuncMove = 4, kFuncMinimize = 8, kFuncMaximize = 0x10, kFuncClose = 0x20,
};
// ICCCM window states.
enum : int32_t { kWithdrawnState = 0, kNormalState = 1, kIconicState = 3, kNoWmState = -1 };

struct ManagedWindow {
  ManagedWindow* previous;
  ManagedWindow* next;
  XID window;
  HostWindow* frame;
  uint32_t flags;
  DWORD frameStyle;
  uint32_t wmHints[9];
  bool hasWmHints;
  SizeHints sizeHints;
  int32_t wmState;  // kNoWmState until written
  XID transientFor;
  bool useProgramPosition;
  char* title;
  char* iconTitle;
  uint32_t protocols, decorations, functions, inputMode, menuFunctions, motifMessages;
  int iconRecord;
  int colormapCount;
  XID* colormapWindows;
  int colormapIndex;
  XID iconWindow;
  HostWindow* iconFrame;
  XID owner;
  uint32_t nextUnknownCommand;
};

// The atoms the window manager knows, interned at every start.
enum WindowManagerAtom : int {
  kAtomIncr, kAtomTargets, kAtomWinClipboard, kAtomClipboard, kAtomWmState, kAtomWmChangeState, kAtomWmProtocols,
  kAtomWmSaveYourself, kAtomWmTakeFocus, kAtomWmDeleteWindow, kAtomMotifWmHints, kAtomMotifWmInfo, kAtomMotifWmMenu,
  kAtomMotifWmMessages, kAtomWmColormapWindows, kAtomMultiple, kAtomTimestamp, kAtomLength, kAtomSunSelnYield,
  kAtomSunDragDropInterest, kWindowManagerAtomCount
};
extern Atom WindowManagerAtoms[kWindowManagerAtomCount];

extern int DisplayStarted;
extern ManagedWindow* FullModalWindow;
extern XID FocusedWindow;

// The window manager's side of the window tree's hooks (installed by qwmInitialize).
void WmMapWindow(XID window);
int WmConfigureManaged(XID window, uint32_t mask, const uint32_t* values);
void WmMoveFrame(WindowRecord* window);
void WmRestackFrame(WindowRecord* window);
void WmReparentHostWindow(WindowRecord* window, WindowRecord* newParent);
void WmPaintBeforeExposure(WindowRecord* window);
void WmEvents(int count, WireEvent* events, int newEvents);
void WmSetFocus(WindowRecord* window, bool isWindow);

// ---- Records (window_manager.cpp)
ManagedWindow* qwmFindManagedWindow(XID window);
ManagedWindow* CreateManagedWindow(XID window);
void FreeManagedWindow(ManagedWindow* record);
void ForEachManagedWindow(void (*function)(ManagedWindow* record, void* argument), void* argument);

int StartWindowManager();
void StopWindowManager();
void ManageWindow(XID window);
void qwmUnmapWindow(XID window);
void qwmDestroyWindow(XID window);
void qwmSyncStacking();
void qwmSetWmState(ManagedWindow* record, int32_t state);
void qwmCloseWindow(HostWindow* frame);
void qwmIconifyFrame(HostWindow* frame, bool restored);
// Negative: the X window refused the geometry.
int qwmFrameMoved(HostWindow* frame, int x, int y);
int qwmFrameResized(HostWindow* frame, int x, int y, int width, int height);
bool FrameShowsIconWindow(HostWindow* frame);
// The managed record shown in a frame, or none.
ManagedWindow* ManagedWindowOfFrame(HostWindow* frame);
// The WM_USER message that drains the event queue.
void qwmDrainEvents();
// Schedules the stacking synchronisation after a frame's z-order changed.
void ScheduleStackingSync();

// ---- Hints, menus and protocols (window_manager_hints.cpp)
// Defaults of the Motif values for a new record, then _MOTIF_WM_HINTS words (null: none).
void ComputeMotifHints(ManagedWindow* record, const uint32_t* words, uint32_t count, bool fullModalActive);
DWORD FrameStyleOf(const ManagedWindow* record);
// The size-hints record of a window of the given size: the initial values (or those kept), then the
// WM_NORMAL_HINTS words when not null, then the frame's smallest client size.
void BuildSizeHints(ManagedWindow* record, bool initial, int x, int y, int width, int height, const uint32_t* words,
                    uint32_t count, int screenWidth, int screenHeight, bool largerThanDisplay);
void ApplySizeHints(const SizeHints* hints, int* width, int* height);
// Parses a Motif menu text; with menu not null, appends the items to it.
void ParseMotifMenu(ManagedWindow* record, const char* text, uint32_t length, bool read, HMENU menu);
// The command of a Motif function name, and its function bit; -1 when unknown.
int MwmFunctionCommand(const char* name, uint32_t* bit);

void qwmReadWmName(ManagedWindow* record, WindowRecord* window);
void qwmReadWmIconName(ManagedWindow* record, WindowRecord* window);
void qwmReadWmHints(ManagedWindow* record, WindowRecord* window, bool initial);
void qwmReadSizeHints(ManagedWindow* record, WindowRecord* window, bool initial);
void qwmReadTransientFor(ManagedWindow* record, WindowRecord* window, bool initial);
void qwmReadProtocols(ManagedWindow* record, WindowRecord* window);
void qwmReadMotifMessages(ManagedWindow* record, WindowRecord* window);
void qwmReadMotifHints(ManagedWindow* record, WindowRecord* window);
void qwmReadMotifMenu(ManagedWindow* record, WindowRecord* window, bool read, HMENU menu);
void qwmReadWmCommand(ManagedWindow* record, WindowRecord* window);
void qwmPropertyChanged(XID window, Atom atom, int state);
void SetupFrameMenu(ManagedWindow* record, HostWindow* frame);
void HandleFrameMenuCommand(HostWindow* frame, UINT command);
void SendMotifMessage(ManagedWindow* record, UINT command);
void SendProtocolMessage(ManagedWindow* record, Atom type, Atom protocol);
void qwmEnterModal(ManagedWindow* record);
void qwmLeaveModal(ManagedWindow* record);
bool InModalGroup(ManagedWindow* record);
void qwmFocusChange(HostWindow* frame, bool focusIn);
void qwmInstallColormap(HostWindow* frame, bool install);
// Colormap windows of WM_COLORMAP_WINDOWS: index -1 stands for the window itself.
void qwmWmColormapWindows(ManagedWindow* record, WindowRecord* window);
// The colormap at the current index moved by step (null: none to install); the new index goes to index.
ColormapRecord* qwmColormapOfIndex(ManagedWindow* record, int step, int* index);
int NextColormapIndex(int current, int step, int count, bool selfListed);
void StepColormap(ManagedWindow* record, int step);
void qwmColormapChanged(XID window);
void qwmColormapFollowsPointer(XID window, int crossingMode);
void qwmReadDragDropInterest(ManagedWindow* record, WindowRecord* window);
// The property as format-32 words (null when absent or of another format).
const uint32_t* PropertyWords(WindowRecord* window, Atom name, uint32_t* count);

// Pending closes: the client of a window that got WM_SAVE_YOURSELF is killed QuitTimeout seconds later.
extern int QuitTimeoutSeconds;
extern int ColormapPolicySetting;
