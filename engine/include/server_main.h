// The server's main routine and its generations.
#pragma once
#include <cstdint>

#include "x_types.h"

// Bits of DispatchException.
enum : uint32_t { kDispatchReset = 1, kDispatchTerminate = 2 };

extern uint32_t ServerGeneration;
extern uint32_t DispatchException;
extern int ServerResetEnabled;
extern char DisplayName[16];
extern int SavedArgc;
extern char** SavedArgv;
extern CursorRecord* RootCursor;

// Screen-saver values: the defaults are copied into the live values at the start of every generation.
struct SaverDefaults {
  uint32_t timeout;
  uint32_t interval;
  uint32_t blanking;
  uint32_t exposures;
};
extern SaverDefaults DefaultSaverValues;
extern uint32_t SaverTimeout, SaverInterval, SaverBlanking, SaverExposures;

// Settings read by the main routine.
extern uint32_t ShellFlags;  // bit 2: "-optimize"
constexpr uint32_t kShellOptimize = 2;
extern uint32_t EnabledTransports;
extern char DefaultFontPath[1024];
extern char DefaultFontName[256];
extern char CursorFontName[256];
extern int MultipleWindowMode;

int ServerMain(int argc, char** argv);
// Asks the dispatch loop to end the server after the current request.
void RequestServerExit();
