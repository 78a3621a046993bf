// The desk hook: lets a desktop tool share the server's root window and moves the focus with the mouse.
// The server relies only on the calls and their arguments; what the hook does with them is its own.
#pragma once
#include <cstdint>

// Attaches the hook to a window (the server always passes its root window, 19 and 2); non-zero on success.
int DeskHookAddWindow(void* window, int first, int second);
// Detaches the hook from the window; non-zero when it was attached.
int DeskHookDeleteWindow(void* window);
// Focus follows the mouse: (7, 0) switches it on, (0, 0) off.
int DeskHookMouseFocus(int mode, int reserved);

// What the calls have left behind, for the tests and the diagnostics dump.
struct DeskHookState {
  void* window;           // the attached window, or none
  int first, second;      // the numbers it was attached with
  int mouseFocusMode;     // the last DeskHookMouseFocus mode
  uint32_t addCalls, deleteCalls, mouseFocusCalls;
};
const DeskHookState& DeskHookCurrentState();
void ResetDeskHookState();
