// os_server [X options]: the operating-system layer and the engine's main routine over the real comms
// layer, with the engine tests' stand-in screen (one depth-8 PseudoColor visual, procedures over pixel
// arrays) in place of the GDI back end and a message pump that only sleeps. Real X clients connect to 127.0.0.1:6000+N, get the connection setup
// reply and can send the requests the engine answers today.
//
// It keeps its settings in OS_SERVER.INI and its log in XLOG.TXT, both in the working folder; message
// boxes go to the log instead of the screen. It ends by itself after two minutes.
#include <windows.h>

#include <cstdio>

#include "client.h"
#include "command_line.h"
#include "connection.h"
#include "dispatch.h"
#include "fake_screen_procs.h"
#include "heap.h"
#include "ini.h"
#include "input.h"
#include "log.h"
#include "os_platform.h"
#include "resource.h"
#include "screen.h"
#include "server_main.h"

namespace {

constexpr DWORD kLifetimeMs = 120000;
DWORD Deadline;

int ShutdownScreen(int, ScreenRecord*) { return 1; }

int ScreenInit(int, ScreenRecord* s, int, char**) {
  DescribeFakeScreen(s);
  s->backingStoreSupport = 0;
  s->ShutdownScreen = ShutdownScreen;
  return 1;
}

int BoxToLog(const char* text, unsigned style) {
  WriteLog("message box: %s\n", text ? text : "");
  return (style & 0xF) == kBoxRetryCancel ? kAnswerCancel : kAnswerOk;
}

OsPlatformOps Platform;

}  // namespace

// ---- What the engine calls in the back end, the desktop shell and the control panel.

int SetupOutput(OutputInfoRecord* info, int argc, char** argv) {
  info->imageByteOrder = 0;
  info->bitmapScanlineUnit = 8;
  info->bitmapScanlinePad = 32;
  info->bitmapBitOrder = 0;
  info->numPixmapFormats = 2;
  info->formats[0] = {1, 1, 32};
  info->formats[1] = {8, 8, 32};
  return CreateScreen(ScreenInit, argc, argv);
}
void RegisterBuiltinExtensions(int, char**) {}
void sysServerExitHook() {}
void sysBusyCursorOn() {}
void sysBusyCursorOff() {}
void ProcessWindowsInput() {}
// Idle waiting: the real pump waits for the next Windows message; this one sleeps a little.
int PumpWindowsMessages() {
  if (static_cast<int32_t>(Deadline - GetTickCount()) <= 0) {
    DispatchException |= kDispatchTerminate;
    return 2;
  }
  Sleep(1);
  return 0;
}
void DrainMessageQueue() {}
void qwmInitialize() {}
void qwmShutdown() {}
void InitInput(int, char**) {
  static volatile uint32_t alwaysZero = 0;
  SetInputCheckWords(&alwaysZero, &WindowsInputPending);
  CreateFakeCoreDevices();
}
void RunConfigurationDialog(int) {}
void ShowHintsDialog(int, int, unsigned) {}
int sysProcessArgument(int, char**, int) { return 0; }

int main(int argc, char** argv) {
  Deadline = GetTickCount() + kLifetimeMs;
  Platform = *OsPlatform;
  Platform.ShowMessageBox = BoxToLog;
  SetOsPlatform(&Platform);
  LoadIniNames();
  std::snprintf(IniFileName, sizeof IniFileName, ".\\OS_SERVER.INI");
  // TCP/IP is the comms layer's one transport here.
  SetIniInt(10522, 1);
  ParseCommandLine(argc, argv);
  WriteLog("os_server on display %s, transports %u\n", DisplayName, static_cast<unsigned>(EnabledTransports));
  int result = ServerMain(argc, argv);
  WriteLog("os_server ends\n");
  return result;
}
