/*
 * Maps color names to 16-bit red, green and blue values without regard to letter case.
 * LoadColorDatabase parses the text file and hands each line to AddColorEntry, which lowers the
 * name and files it in a table of linked lists; LookupColorName lowers its argument the same way
 * before it searches. Lookups fail until a load has reached the end of the file and set
 * ColorDatabaseLoaded, even if entries were added by hand.
 */
#include "color_database.h"

#include <cstdio>
#include <cstring>

#include "heap.h"
#include "text_utils.h"

bool ColorDatabaseLoaded;
char RgbDatabaseName[128] = "RGB.TXT";

namespace {

constexpr int kBuckets = 33;  // by name length; 32 and longer share the last
constexpr uint32_t kMaxNameLength = 1024;

struct ColorEntry {
  ColorEntry* next;
  uint16_t red, green, blue;
  uint32_t length;
  char name[1];  // length + 1 bytes
};

ColorEntry* ColorDatabase[kBuckets];

int BucketOf(uint32_t length) { return length >= kBuckets - 1 ? kBuckets - 1 : static_cast<int>(length); }

// Finds a lowered name.
ColorEntry* FindLowered(const char* lowered, uint32_t length) {
  for (ColorEntry* e = ColorDatabase[BucketOf(length)]; e; e = e->next)
    if (e->length == length && std::memcmp(e->name, lowered, length) == 0) return e;
  return nullptr;
}

// A name already present keeps its entry and takes the new values, so the last of several lines
// for one name wins.
int AddLowered(const char* lowered, uint32_t length, uint16_t red, uint16_t green, uint16_t blue) {
  ColorEntry* e = FindLowered(lowered, length);
  if (!e) {
    e = static_cast<ColorEntry*>(Xalloc(static_cast<uint32_t>(sizeof(ColorEntry) + length)));
    if (!e) return -1;
    std::memcpy(e->name, lowered, length);
    e->name[length] = '\0';
    e->length = length;
    int bucket = BucketOf(length);
    e->next = ColorDatabase[bucket];
    ColorDatabase[bucket] = e;
  }
  e->red = red;
  e->green = green;
  e->blue = blue;
  return 0;
}

// Reads "R G B name" lines; 1 for a line, 2 for a blank line, 0 at the end of the file, -1 for a malformed
// line.
int ReadColorLine(FILE* f, unsigned* r, unsigned* g, unsigned* b, char* name, size_t size) {
  char line[kMaxNameLength + 64];
  if (!std::fgets(line, sizeof line, f)) return 0;
  if (line[std::strspn(line, " \t\r\n")] == '\0') return 2;
  int used = 0;
  // The offset stored by %n is not counted in the result, so a good line gives 3. "255 250 250
  // snow" sets used to 12, where the name starts.
  if (std::sscanf(line, "%u %u %u %n", r, g, b, &used) < 3 || used == 0) return -1;
  const char* text = line + used;
  size_t n = std::strcspn(text, "\r\n");
  if (n == 0 || n >= size) return -1;
  std::memcpy(name, text, n);
  name[n] = '\0';
  return 1;
}

}  // namespace

bool LoadColorDatabase() {
  FILE* f = std::fopen(RgbDatabaseName, "r");
  if (!f) return false;
  // Done only once the file is open, so a missing file leaves the loaded colors in place.
  FreeColorDatabase();
  char name[kMaxNameLength + 1];
  unsigned r, g, b;
  for (;;) {
    int got = ReadColorLine(f, &r, &g, &b, name, sizeof name);
    if (got == 0) break;
    if (got == 2) continue;
    if (got < 0 || r > 255 || g > 255 || b > 255) {
      std::fclose(f);
      return false;
    }
    // Scales 8-bit values to 16 bits: 255 becomes 65280.
    if (AddColorEntry(name, static_cast<uint32_t>(std::strlen(name)), static_cast<uint16_t>(r * 256),
                      static_cast<uint16_t>(g * 256), static_cast<uint16_t>(b * 256)) != 0) {
      std::fclose(f);
      return false;
    }
  }
  std::fclose(f);
  ColorDatabaseLoaded = true;
  return true;
}

int AddColorEntry(const char* name, uint32_t length, uint16_t red, uint16_t green, uint16_t blue) {
  // Keeps the name within the local buffer.
  if (length > kMaxNameLength) return -1;
  char lowered[kMaxNameLength + 1];
  CopyLowercaseLatin1(lowered, name, length);
  return AddLowered(lowered, length, red, green, blue);
}

bool LookupColorName(const ScreenRecord*, const char* name, uint32_t length, uint16_t* red, uint16_t* green,
                     uint16_t* blue) {
  if (!ColorDatabaseLoaded || length > kMaxNameLength) return false;
  char lowered[kMaxNameLength + 1];
  CopyLowercaseLatin1(lowered, name, length);
  const ColorEntry* e = FindLowered(lowered, length);
  if (!e) return false;
  *red = e->red;
  *green = e->green;
  *blue = e->blue;
  return true;
}

void FreeColorDatabase() {
  // Taken by reference, so each list head ends up null and the table can be filled again at once.
  for (auto& bucket : ColorDatabase) {
    while (bucket) {
      ColorEntry* next = bucket->next;
      Xdealloc(bucket);
      bucket = next;
    }
  }
}

void ResetColorDatabase() {
  FreeColorDatabase();
  ColorDatabaseLoaded = false;
}
