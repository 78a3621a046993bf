// The device layer's option hook as the GDI back end answers it, for the option tests (the back end is
// not linked into the os tests).
#include <cstring>

#include "command_line.h"

int sysProcessArgument(int count, char** words, int i) {
  if (std::strcmp(words[i], "-optimize") == 0 || std::strcmp(words[i], "-desktop") == 0) return 1;
  if (std::strcmp(words[i], "-config") == 0) return i + 1 < count && words[i + 1][0] != '-' ? 2 : 1;
  return 0;
}
