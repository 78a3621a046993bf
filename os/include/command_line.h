// The X options of the command line; they run after the INI settings so that options win for this run.
#pragma once

void ParseCommandLine(int argumentCount, char** arguments);
// The index of the next argument when arguments[index] was an XDMCP option, else index itself.
int ParseXdmcpOption(int argumentCount, char** arguments, int index);

// Highest display number whose TCP port (6000 + n) fits in 16 bits.
constexpr unsigned kMaxDisplayNumber = 65535 - 6000;

// The device layer's hook: the number of words it takes at index i (0: not a device option).
int sysProcessArgument(int count, char** words, int i);
