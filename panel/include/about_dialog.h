// The About dialog: the program's logo and, while the server runs, its memory, resources and free client
// slots. The Program Starter menu and the control panel show the same dialog.
#pragma once
#include <windows.h>

// Runs the About dialog modally, owned by the window.
void ShowAboutDialog(HWND owner);
