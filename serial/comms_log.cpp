// The debug log shared with the comms layer's other modules: lines "tick : module : message" appended to
// an existing log file while the line's class meets DebugMask.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "serlink_internal.h"

namespace {

constexpr int kLineBytes = 256;
uint32_t DebugMask = 0;
char LogPath[MAX_PATH];

}  // namespace

// Walks back from the end over digits, then converts what it passed: "7a05" gives 5, while "12x",
// an empty string and null give 0. Values past 32 bits wrap, so 4294967297 gives 1.
uint32_t ParseDebugMask(const char* value) {
  if (!value) return 0;
  size_t end = std::strlen(value);
  size_t start = end;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(value[start - 1]))) --start;
  uint32_t mask = 0;
  for (size_t i = start; i < end; ++i) mask = mask * 10 + static_cast<uint32_t>(value[i] - '0');
  return mask;
}

void CommsLogInit() {
  char value[21];
  GetPrivateProfileStringA("VEZUDUZ", "DebugMask", "0", value, sizeof value, "VEZUDUZ.INI");
  DebugMask = ParseDebugMask(value);
  LogPath[0] = '\0';
  if (DebugMask == 0) return;
  // Sixteen bytes shorter than LogPath, so the longest directory (243 characters) still leaves
  // room for the 12 characters of the file name with its backslash and the terminator.
  char directory[MAX_PATH - 16];
  GetPrivateProfileStringA("VEZUDUZ", "DebugDir", "C:", directory, sizeof directory, "VEZUDUZ.INI");
  std::snprintf(LogPath, sizeof LogPath, "%s\\vezuduz.txt", directory);
}

uint32_t CommsLogMask() { return DebugMask; }
const char* CommsLogPath() { return LogPath; }

void CommsLogPrintf(uint32_t classBits, const char* format, ...) {
  if ((classBits & DebugMask) == 0 || LogPath[0] == '\0') return;
  // OPEN_EXISTING never creates the file, so without one the line is dropped. The share flags let
  // other modules hold it open too.
  HANDLE file = CreateFileA(LogPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  char message[kLineBytes];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  char line[kLineBytes];
  int length = std::snprintf(line, sizeof line, "%lu : %s : %s", static_cast<unsigned long>(GetTickCount()),
                             serlink::ModuleName(), message);
  if (length < 0) length = 0;
  // snprintf returns the length the full text needs, say 300; only 255 characters are in the
  // buffer, and WriteFile must not read past them.
  if (length >= kLineBytes) length = kLineBytes - 1;
  // Each call opens a new handle, which starts at offset 0; without the seek it would overwrite
  // the oldest lines.
  SetFilePointer(file, 0, nullptr, FILE_END);
  DWORD written = 0;
  WriteFile(file, line, static_cast<DWORD>(length), &written, nullptr);
  CloseHandle(file);
}
