/*
 * Turns the shell's own command line switches into flag bits and a start page, and builds the
 * command line for a restart. Both directions use one option table, so a switch added there is
 * parsed and is also dropped from the restart line. The file also defines the state shared by the
 * shell's parts.
 */
#include "shell.h"

#include <cstdlib>
#include <cstring>

int ShellStartPage = 0;
unsigned QuillonMessageId = 0, DesktopMessageId = 0;
bool ServerRunning = false, ShellQuitting = false, RestartRequested = false;
int ExitCode = 0;

#include "desktop_settings.h"
DesktopSettingsRecord DesktopSettings;

namespace {

struct ShellOption {
  const char* name;
  uint32_t flag;
};
constexpr ShellOption kShellOptions[] = {{"-restart", kShellRestart}, {"-optimize", kShellOptimize}, {"-config", kShellConfig}};

}  // namespace

bool IsShellOption(const char* argument) {
  for (const ShellOption& option : kShellOptions)
    if (std::strcmp(argument, option.name) == 0) return true;
  return false;
}

uint32_t ParseShellOptions(int argc, char** argv, int* startPage) {
  uint32_t flags = 0;
  *startPage = 0;
  for (int i = 1; i < argc; ++i) {
    for (const ShellOption& option : kShellOptions) {
      if (std::strcmp(argv[i], option.name) != 0) continue;
      flags |= option.flag;
      if (option.flag == kShellConfig && i + 1 < argc && argv[i + 1][0] != '-') {
        // Pages 2 to 9 exist; anything else is taken but opens the control panel instead.
        char* end = nullptr;
        // The ++i consumes the page, so the outer loop does not see it again. "7" gives 7 +
        // kStartPageBias, while "7x" leaves *end at 'x' and gives 0.
        long page = std::strtol(argv[++i], &end, 10);
        *startPage = *end == '\0' && page >= 2 && page <= 9 ? static_cast<int>(page) + kStartPageBias : 0;
      }
    }
  }
  return flags;
}

namespace {

// Backslashes are literal except before a quote, where each must be doubled.
std::string QuoteArgument(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // One backslash before a quote becomes 1 * 2 + 1 = 3, the last of which escapes the quote.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  // The closing quote follows, so a path ending in one backslash must end in two.
  quoted.append(backslashes * 2, '\\');
  return quoted + '"';
}

}  // namespace

std::string RestartCommandLine(const char* module, int argc, char** argv) {
  std::string command = QuoteArgument(module) + " -restart";
  for (int i = 1; i < argc; ++i) {
    if (IsShellOption(argv[i])) {
      // Skips the page together with -config, or it would stay behind as a stray argument.
      if (std::strcmp(argv[i], "-config") == 0 && i + 1 < argc && argv[i + 1][0] != '-') ++i;
      continue;
    }
    command += ' ';
    command += QuoteArgument(argv[i]);
  }
  return command;
}
