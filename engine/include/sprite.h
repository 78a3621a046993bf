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
