// The RGB colour database reader over arbitrary file contents, then look-ups of names taken from the input.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "color_database.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  static char path[64];
  if (!path[0]) std::snprintf(path, sizeof path, "/tmp/quillon-rgb-fuzz-%d.txt", static_cast<int>(getpid()));
  FILE* f = std::fopen(path, "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  std::snprintf(RgbDatabaseName, sizeof RgbDatabaseName, "%s", path);
  ResetColorDatabase();
  if (LoadColorDatabase()) {
    uint16_t r, g, b;
    const char* text = reinterpret_cast<const char*>(data);
    for (size_t start = 0; start < size;) {
      const char* nl = static_cast<const char*>(std::memchr(text + start, '\n', size - start));
      size_t end = nl ? static_cast<size_t>(nl - text) : size;
      // Every tail of a line is a name candidate: the line's own name among them.
      for (size_t from = start; from < end; from += 4)
        LookupColorName(nullptr, text + from, static_cast<uint32_t>(end - from), &r, &g, &b);
      start = end + 1;
    }
  }
  FreeColorDatabase();
  return 0;
}
