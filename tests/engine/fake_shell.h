// Fakes of what the engine calls in the back end, the desktop shell and the control panel, which the host
// build does not have: a screen of one depth-8 PseudoColor visual, and records of the shell calls made.
#pragma once
#include <functional>
#include <string>
#include <vector>

struct FakeShell {
  int pumpCalls = 0;
  int inputCalls = 0;
  int drains = 0;
  int busyOn = 0, busyOff = 0;
  int screenShutdowns = 0;
  std::vector<std::string> hints;  // "error major context"
  // Run inside PumpWindowsMessages (a modal loop serving clients, for example); answers the pump's result.
  std::function<int()> onPump;
  std::function<void()> onProcessInput;
  // Registered at every generation in place of the back end's extensions.
  std::function<void()> registerExtensions;
};

extern FakeShell* CurrentFakeShell;

class ScopedFakeShell : public FakeShell {
 public:
  ScopedFakeShell() { CurrentFakeShell = this; }
  ~ScopedFakeShell() { CurrentFakeShell = nullptr; }
};
