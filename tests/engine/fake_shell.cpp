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

VisualRecord FakeVisuals[1];
XID FakeVisualIds[1];
DepthRecord FakeDepths[2];

int FakeShutdownScreen(int, ScreenRecord*) {
  if (CurrentFakeShell) ++CurrentFakeShell->screenShutdowns;
  return 1;
}

int FakeScreenInit(int, ScreenRecord* s, int, char**) {
  XID visual = FakeClientID(0);
  FakeVisuals[0] = {visual, 3, 8, 256, 8, 0, 0, 0, 0, 0, 0};
  FakeVisualIds[0] = visual;
  FakeDepths[0] = {1, 0, nullptr};
  FakeDepths[1] = {8, 1, FakeVisualIds};
  s->width = 1024;
  s->height = 768;
  s->mmWidth = 270;
  s->mmHeight = 203;
  s->numDepths = 2;
  s->rootDepth = 8;
  s->allowedDepths = FakeDepths;
  s->rootVisual = visual;
  s->defColormap = FakeClientID(0);
  s->minInstalledCmaps = s->maxInstalledCmaps = 1;
  s->backingStoreSupport = 2;
  s->saveUnderSupport = 0;
  s->whitePixel = 255;
  s->blackPixel = 0;
  s->numVisuals = 1;
  s->visuals = FakeVisuals;
  s->ShutdownScreen = FakeShutdownScreen;
  InstallFakeScreenProcs(s);
  return 1;
}

}  // namespace

int SetupOutput(OutputInfoRecord* info, int argc, char** argv) {
  info->imageByteOrder = 1;
  info->bitmapScanlineUnit = 8;
  info->bitmapScanlinePad = 16;
  info->bitmapBitOrder = 1;
  info->numPixmapFormats = 2;
  info->formats[0] = {1, 1, 16};
  info->formats[1] = {8, 8, 32};
  return CreateScreen(FakeScreenInit, argc, argv);
}

int sysScreenInit(int index, ScreenRecord* screen, int argc, char** argv) {
  return FakeScreenInit(index, screen, argc, argv);
}

void RegisterBuiltinExtensions(int, char**) {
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
  char text[64];
  std::snprintf(text, sizeof text, "%d %d %u", error, major, helpContext);
  CurrentFakeShell->hints.push_back(text);
}
