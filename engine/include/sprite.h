// The pointer sprite.
#pragma once
#include "x_types.h"

// Puts the pointer at the centre of the root window's screen and shows the root cursor.
void InitPointerSprite(WindowRecord* root);

// The window tree changed under the pointer.
void WindowsChanged();
void WindowCursorChanged(WindowRecord* window);
void RecheckConfinement(WindowRecord* window);

// The window under the pointer and the sprite's current root (null before the sprite is set up).
WindowRecord* SpriteWindow();
WindowRecord* SpriteRootWindow();
// The logical pointer position, in root coordinates of its screen.
void SpriteLogicalPosition(int* x, int* y, ScreenRecord** screen);

struct InputDevice;
struct BoxRegion;
struct WireEvent;

// The deepest window at the point (root coordinates of the sprite's screen); rebuilds the sprite trace.
WindowRecord* FindWindowAtPoint(int x, int y);
// Moves the sprite for a motion event (or none: the tree changed); true when the window under the pointer
// stayed the same.
bool TrackPointerMotion(WireEvent* event);
void ConfinePointerTo(WindowRecord* window, bool generateEvents, bool confineToScreen);
void ApplyCursorLimits(CursorRecord* cursor, bool generateEvents, bool confineToScreen, ScreenRecord* screen);
void MovePointIntoShape(BoxRegion* region, int* x, int* y);
void ClampReplayedMotion(WireEvent* heldMotion, ScreenRecord* heldScreen, WindowRecord* window);
void InjectSyntheticMotion(int x, int y);
void ChooseCursor();
void SwitchCursor(CursorRecord* cursor);
void SetPointerScreen(ScreenRecord* screen, int x, int y);
CursorRecord* CurrentCursor();
void PhysicalPointerPosition(int* x, int* y, ScreenRecord** screen);
// Held motion: the pointer is physically there although the event waits.
void SetPhysicalPointerPosition(int x, int y);
// The trace from the root (index 0) down to the window under the pointer.
WindowRecord** SpriteTrace(int* count);
bool IsAncestorWindow(const WindowRecord* a, const WindowRecord* b);
WindowRecord* NearestSharedAncestor(const WindowRecord* a, const WindowRecord* b);
void StopMotionHint(InputDevice* device, ClientRecord* client);
// The per-generation reset of the sprite.
void ResetSprite();
