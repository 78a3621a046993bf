/*
 * Loads a keyboard map file into the global KeyboardMap and answers per-key lookups from it.
 * LoadKeyboardMap reads the file into a temporary buffer, lets ParseKeyboardMap check and copy it,
 * and falls back to the built-in bytes after a log line and a warning box. The lookups at the end
 * index whatever map was stored last. Reading a description uses a record of its own, so the map
 * in use is not touched.
 */
#include "keyboard_map.h"

#include <cstdio>
#include <cstring>

#include "desktop_texts.h"
#include "heap.h"
#include "ini.h"
#include "log.h"
#include "message_boxes.h"

KeyboardMapRecord KeyboardMap;

namespace {

void WarnCannotLoad(const char* fileName) {
  // The loaded text is limited to 256 bytes, which leaves room for the file name; a longer name is
  // cut by snprintf.
  char text[300];
  if (MyLoadString(kTextCannotLoadKeyMap, text, 256) == 0) std::strcpy(text, "Cannot load keyboard map from file ");
  size_t used = std::strlen(text);
  std::snprintf(text + used, sizeof text - used, " %s", fileName);
  WarningBox(nullptr, text);
}

// The whole file, from the server heap; null when it cannot be read or is larger than any map can be.
uint8_t* ReadWholeFile(const char* fileName, size_t* size) {
  FILE* file = std::fopen(fileName, "rb");
  if (!file) return nullptr;
  // Room for 4-byte keysyms, four for each of 256 keycodes, then three 256-byte tables.
  constexpr size_t kLargestMap = kKeyMapHeaderSize + kVirtualKeyTableSize + 4 * 4 * 256 + 3 * 256;
  auto* bytes = static_cast<uint8_t*>(Xalloc(kLargestMap + 1));
  size_t n = bytes ? std::fread(bytes, 1, kLargestMap + 1, file) : 0;
  std::fclose(file);
  if (!bytes) return nullptr;
  *size = n;
  return bytes;
}

}  // namespace

// Returns 1 for the built-in map as well; 0 means that even this one was refused. An empty problem
// text is success. A refused file has stored nothing, so the fallback starts with clean outputs.
int LoadKeyboardMap(const char* fileName, KeyboardMapSymbols* symbols, uint8_t** modifierMap) {
  size_t size = 0;
  uint8_t* bytes = ReadWholeFile(fileName, &size);
  const char* problem = bytes ? ParseKeyboardMap(bytes, size, &KeyboardMap, symbols, modifierMap) : "cannot open";
  Xdealloc(bytes);
  if (!*problem) return 1;
  WriteLog("Keyboard map %s refused: %s; using the built-in map\n", fileName, problem);
  WarnCannotLoad(fileName);
  return *ParseKeyboardMap(DefaultKeyboardMapBytes, DefaultKeyboardMapBytesSize, &KeyboardMap, symbols,
                           modifierMap) == '\0';
}

// Frees the two blocks a successful load handed to the caller; KeyboardMap itself keeps its
// contents.
void FreeKeyboardMap(KeyboardMapSymbols* symbols, uint8_t** modifierMap) {
  Xdealloc(symbols->map);
  symbols->map = nullptr;
  Xdealloc(*modifierMap);
  *modifierMap = nullptr;
}

// Returns the number of characters copied, 0 on failure. The buffer is zeroed first, so the result
// is terminated in every case where length is positive.
int ReadKeyboardMapDescription(const char* fileName, char* buffer, int length) {
  if (length <= 0) return 0;
  std::memset(buffer, 0, static_cast<size_t>(length));
  FILE* file = std::fopen(fileName, "rb");
  if (!file) {
    WarnCannotLoad(fileName);
    return 0;
  }
  uint8_t head[kKeyMapHeaderSize];
  size_t n = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  KeyboardMapRecord record;
  if (n < sizeof head || *ParseKeyboardMapHeader(head, &record)) return 0;
  size_t copied = std::strlen(record.description);
  if (copied > 127) copied = 127;
  // Keeps the last byte for the terminator: with length 20, at most 19 characters are copied.
  if (copied > static_cast<size_t>(length - 1)) copied = static_cast<size_t>(length - 1);
  std::memcpy(buffer, record.description, copied);
  return static_cast<int>(copied);
}

uint8_t KeycodeOfVirtualKey(unsigned virtualKey, bool extended) {
  if (virtualKey > 255) return 0;
  // Each virtual key has two neighbouring entries, plain then extended: key 17 uses entries 34 and
  // 35.
  return KeyboardMap.virtualKeyTable[virtualKey * 2 + (extended ? 1 : 0)];
}

uint8_t KeycodeFlags(uint8_t keycode) { return KeyboardMap.keycodeFlags[keycode]; }

uint8_t AlternateKeycode(uint8_t keycode) { return KeyboardMap.alternateKeycodes[keycode]; }
