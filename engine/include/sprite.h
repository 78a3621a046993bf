// The pointer sprite.
#pragma once
#include "x_types.h"

// Puts the pointer at the centre of the root window's screen and shows the root cursor.
void InitPointerSprite(WindowRecord* root);
