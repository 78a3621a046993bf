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

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// The header fields; an empty text when they are acceptable.
const char* ParseHeader(const uint8_t* head, KeyboardMapRecord* record) {
  record->version = head[0];
  if (head[0] != 0 && head[0] != 2) return "unknown version";
  std::memcpy(record->description, head + 4, sizeof record->description);
  record->description[sizeof record->description - 1] = '\0';
  record->firstKeycode = head[142];
  record->lastKeycode = head[143];
  record->keysymsPerKeycode = head[144];
  record->altKeycode = Read16(head + 145);
  record->altGrKeycode = Read16(head + 147);
  // X keycodes start at 8: a smaller first keycode would give clients an impossible keyboard.
  if (record->firstKeycode < 8 || record->firstKeycode == 255) return "bad first keycode";
  if (record->lastKeycode == 255 || record->lastKeycode <= record->firstKeycode) return "bad last keycode";
  if (record->keysymsPerKeycode < 1 || record->keysymsPerKeycode > kMaxKeysymsPerKeycode)
    return "bad keysyms per keycode";
  return "";
}

size_t KeysymTableBytes(const KeyboardMapRecord& record) {
  return size_t{4} * record.keysymsPerKeycode * (record.lastKeycode - record.firstKeycode + 1u);
}

size_t MapFileSize(const KeyboardMapRecord& record) {
  return kKeyMapHeaderSize + kVirtualKeyTableSize + KeysymTableBytes(record) + 3 * 256;
}

void WarnCannotLoad(const char* fileName) {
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
  constexpr size_t kLargestMap = kKeyMapHeaderSize + kVirtualKeyTableSize + 4 * 4 * 256 + 3 * 256;
  auto* bytes = static_cast<uint8_t*>(Xalloc(kLargestMap + 1));
  size_t n = bytes ? std::fread(bytes, 1, kLargestMap + 1, file) : 0;
  std::fclose(file);
  if (!bytes) return nullptr;
  *size = n;
  return bytes;
}

}  // namespace

const char* ParseKeyboardMap(const uint8_t* bytes, size_t size, KeyboardMapRecord* record,
                             KeyboardMapSymbols* symbols, uint8_t** modifierMap) {
  if (size < kKeyMapHeaderSize) return "short header";
  KeyboardMapRecord parsed;
  std::memset(&parsed, 0, sizeof parsed);
  const char* problem = ParseHeader(bytes, &parsed);
  if (*problem) return problem;
  if (size < MapFileSize(parsed)) return "file ends early";
  const uint8_t* p = bytes + kKeyMapHeaderSize;
  std::memcpy(parsed.virtualKeyTable, p, kVirtualKeyTableSize);
  p += kVirtualKeyTableSize;
  const uint8_t* keysyms = p;
  p += KeysymTableBytes(parsed);
  std::memcpy(parsed.alternateKeycodes, p, 256);
  std::memcpy(parsed.keycodeFlags, p + 256, 256);
  const uint8_t* modifiers = p + 512;
  bool anySynced = false;
  for (int code = 0; code < 256; ++code) anySynced |= (parsed.keycodeFlags[code] & kKeySyncAtFocus) != 0;
  if (!anySynced) return "no key is brought in line at focus-in (flag 4)";

  size_t entries = KeysymTableBytes(parsed) / 4;
  auto* map = static_cast<uint32_t*>(Xalloc(static_cast<uint32_t>(entries * 4)));
  auto* modmap = static_cast<uint8_t*>(Xalloc(256));
  if (!map || !modmap) {
    Xdealloc(map);
    Xdealloc(modmap);
    return "out of memory";
  }
  for (size_t i = 0; i < entries; ++i) map[i] = Read32(keysyms + 4 * i);
  std::memcpy(modmap, modifiers, 256);
  *record = parsed;
  *symbols = KeyboardMapSymbols{map, parsed.firstKeycode, parsed.lastKeycode, parsed.keysymsPerKeycode};
  *modifierMap = modmap;
  return "";
}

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

void FreeKeyboardMap(KeyboardMapSymbols* symbols, uint8_t** modifierMap) {
  Xdealloc(symbols->map);
  symbols->map = nullptr;
  Xdealloc(*modifierMap);
  *modifierMap = nullptr;
}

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
  if (n < sizeof head || *ParseHeader(head, &record)) return 0;
  size_t copied = std::strlen(record.description);
  if (copied > 127) copied = 127;
  if (copied > static_cast<size_t>(length - 1)) copied = static_cast<size_t>(length - 1);
  std::memcpy(buffer, record.description, copied);
  return static_cast<int>(copied);
}

uint8_t KeycodeOfVirtualKey(unsigned virtualKey, bool extended) {
  if (virtualKey > 255) return 0;
  return KeyboardMap.virtualKeyTable[virtualKey * 2 + (extended ? 1 : 0)];
}

uint8_t KeycodeFlags(uint8_t keycode) { return KeyboardMap.keycodeFlags[keycode]; }

uint8_t AlternateKeycode(uint8_t keycode) { return KeyboardMap.alternateKeycodes[keycode]; }
