// The pointer sprite.
#pragma once
#include "x_types.h"

// Puts the pointer at the centre of the root window's screen and shows the root cursor.
void InitPointerSprite(WindowRecord* root);

// The window tree changed under the pointer.
void WindowsChanged();
void WindowCursorChanged(WindowRecord* window);
void RecheckConfinement(WindowRecord* window);
