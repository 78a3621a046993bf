/*
 * Records the arguments of the hook calls and counts each call, refused ones included. One window
 * is held at a time; deleting it clears the window but keeps its two numbers.
 */
#include "desk_hook.h"

namespace {
DeskHookState state;
}

int DeskHookAddWindow(void* window, int first, int second) {
  ++state.addCalls;
  if (!window) return 0;
  state.window = window;
  state.first = first;
  state.second = second;
  return 1;
}

int DeskHookDeleteWindow(void* window) {
  ++state.deleteCalls;
  if (!window || window != state.window) return 0;
  state.window = nullptr;
  return 1;
}

int DeskHookMouseFocus(int mode, int) {
  ++state.mouseFocusCalls;
  state.mouseFocusMode = mode;
  return 1;
}

const DeskHookState& DeskHookCurrentState() { return state; }

void ResetDeskHookState() { state = DeskHookState{}; }
