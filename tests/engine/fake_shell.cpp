/*
 * Supplies the functions the engine expects from its back end and shell, so a server can run
 * inside a test. SetupOutput passes FakeScreenInit to CreateScreen, and FakeScreenInit installs
 * FakeShutdownScreen, which counts the screen's shutdowns. The counters and hooks live in the
 * FakeShell that CurrentFakeShell points to. While it is null, calls that would record something
 * just give their plain answer.
 */
#include "fake_shell.h"

#include <cstdio>
#include <cstring>

#include "config_dialog.h"
#include "connection.h"
#include "dispatch.h"
#include "fake_screen_procs.h"
#include "heap.h"
#include "input.h"
#include "message_pump.h"
#include "resource.h"
#include "screen.h"
#include "screen_setup.h"
#include "utilities.h"
#include "window_manager.h"

FakeShell* CurrentFakeShell = nullptr;

namespace {

int FakeShutdownScreen(int, ScreenRecord*) {
  if (CurrentFakeShell) ++CurrentFakeShell->screenShutdowns;
  return 1;
}

int FakeScreenInit(int, ScreenRecord* s, int, char**) {
  DescribeFakeScreen(s);
  s->backingStoreSupport = 2;
  s->ShutdownScreen = FakeShutdownScreen;
  return 1;
}

}  // namespace

int SetupOutput(OutputInfoRecord* info, int argc, char** argv) {
  info->imageByteOrder = 1;
  info->bitmapScanlineUnit = 8;
  info->bitmapScanlinePad = 16;
  info->bitmapBitOrder = 1;
  info->numPixmapFormats = 2;
  // numPixmapFormats counts the entries filled here, so the two change together; depths 1 and 8
  // are those of the described screen.
  info->formats[0] = {1, 1, 16};
  info->formats[1] = {8, 8, 32};
  return CreateScreen(FakeScreenInit, argc, argv);
}

int sysScreenInit(int index, ScreenRecord* screen, int argc, char** argv) {
  return FakeScreenInit(index, screen, argc, argv);
}

void RegisterBuiltinExtensions(int, char**) {
  // The hook is tested as well as the shell, because calling an empty std::function throws.
  if (CurrentFakeShell && CurrentFakeShell->registerExtensions) CurrentFakeShell->registerExtensions();
}

void sysServerExitHook() {}
void sysBusyCursorOn() {
  if (CurrentFakeShell) ++CurrentFakeShell->busyOn;
}
void sysBusyCursorOff() {
  if (CurrentFakeShell) ++CurrentFakeShell->busyOff;
}

void ProcessWindowsInput() {
  if (!CurrentFakeShell) return;
  ++CurrentFakeShell->inputCalls;
  if (CurrentFakeShell->onProcessInput) CurrentFakeShell->onProcessInput();
}

int PumpWindowsMessages() {
  if (!CurrentFakeShell) return 0;
  ++CurrentFakeShell->pumpCalls;
  return CurrentFakeShell->onPump ? CurrentFakeShell->onPump() : 0;
}

void DrainMessageQueue() {
  if (CurrentFakeShell) ++CurrentFakeShell->drains;
}
void qwmInitialize() {}
void qwmShutdown() {}
// As the real input set-up does: Windows input is pending while WindowsInputPending is not 0.
void InitInput(int, char**) {
  static volatile uint32_t alwaysZero = 0;
  SetInputCheckWords(&alwaysZero, &WindowsInputPending);
  CreateFakeCoreDevices();
}
void RunConfigurationDialog(int) {}
void ShowHintsDialog(int error, int major, unsigned helpContext) {
  if (!CurrentFakeShell) return;
  // With 32-bit integers the longest text takes 11 + 11 + 10 characters, two spaces and the
  // terminator, 35 bytes in all.
  char text[64];
  std::snprintf(text, sizeof text, "%d %d %u", error, major, helpContext);
  CurrentFakeShell->hints.push_back(text);
}
