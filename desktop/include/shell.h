// The application shell: shell options, the shared state of the desktop layer, the registered messages.
#pragma once
#include <cstdint>
#include <string>

#include "server_main.h"

// Bits of ShellFlags (bit 2, "-optimize", is kShellOptimize of the main routine).
enum : uint32_t {
  kShellConfig = 1,
  kShellDeskToolOwnsRoot = 4,
  kShellRestart = 8,
  kShellConfigOnlyMask = kShellConfig | kShellOptimize,
};
// A page after "-config" is stored with this added.
constexpr int kStartPageBias = 270;

// Shell flag bits from the shell options; each argument is compared whole. The X option parser skips them.
uint32_t ParseShellOptions(int argc, char** argv, int* startPage);
bool IsShellOption(const char* argument);
// The command line of a restarted server: the module, "-restart" and this run's X options (its display
// number among them), each quoted as the C runtime's argument splitting expects.
std::string RestartCommandLine(const char* module, int argc, char** argv);
inline bool IsConfigurationOnlyRun() { return (ShellFlags & kShellConfigOnlyMask) != 0; }

// (StartPage itself is a GDI function of windows.h.)
extern int ShellStartPage;
extern unsigned QuillonMessageId, DesktopMessageId;
extern bool ServerRunning, ShellQuitting, RestartRequested;
extern int ExitCode;

// Codes of the registered message "QuillonMessage" (wParam).
enum : unsigned {
  kQmRestart = 1,
  kQmWhoIsRunning = 2,
  kQmClose = 3,
  kQmShowYourself = 4,
  kQmConfigure = 5,
  kQmAskFlags = 6,
  kQmFlagsReply = 7,
  kQmRootReply = 8,
  kQmShellEnded = 9,
};
// Codes of "DesktopMessage".
enum : unsigned { kDmToolTakesRoot = 1, kDmToolLetsGo = 2, kDmRootAnnounced = 3 };

void RequestRestart();
