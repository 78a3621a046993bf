// The "Microsoft Windows Fonts" element type: the display's Windows fonts offered as X fonts.
#pragma once

extern int WindowsFontsTypeIndex;
// Registers the type (index 2 at every generation).
int RegisterWindowsFontsType();
