// Keyboard map files: the X description of the keyboard (keysyms, modifier map) and the table that turns
// each Windows key into an X keycode, with per-key flags for lock keys, the keypad and Alt shortcuts.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t kKeyMapHeaderSize = 157;
constexpr size_t kVirtualKeyTableSize = 512;  // index = virtual key * 2 + extended bit
constexpr int kMaxKeysymsPerKeycode = 4;

enum : uint8_t {
  kKeyShortcutToWindows = 0x1,
  kKeyToggle = 0x2,
  kKeySyncAtFocus = 0x4,
  kKeyNumLockDependent = 0x8,
  kKeyToggleKeptOn = 0x10,
  kKeyToggleKeptOff = 0x20,
};

// What stays loaded from the map file.
struct KeyboardMapRecord {
  uint8_t version;
  char description[138];
  uint8_t firstKeycode, lastKeycode, keysymsPerKeycode;
  uint16_t altKeycode, altGrKeycode;
  uint8_t virtualKeyTable[kVirtualKeyTableSize];
  uint8_t alternateKeycodes[256];
  uint8_t keycodeFlags[256];
};
extern KeyboardMapRecord KeyboardMap;

// The keysym table handed to the keyboard device (from the server heap; FreeKeyboardMap frees it).
struct KeyboardMapSymbols {
  uint32_t* map;  // width keysyms per keycode, first to last
  uint8_t minKeycode, maxKeycode;
  int width;
};

// 1 on success. A file that cannot be opened or is malformed is refused with the warning "Cannot load
// keyboard map from file <name>"; the built-in US map is then loaded in its place, so that the server keeps
// a usable keyboard (0 only when even that fails).
int LoadKeyboardMap(const char* fileName, KeyboardMapSymbols* symbols, uint8_t** modifierMap);
void FreeKeyboardMap(KeyboardMapSymbols* symbols, uint8_t** modifierMap);
// The description of a map file (at most 127 characters; the buffer is cleared first); 0 on failure.
int ReadKeyboardMapDescription(const char* fileName, char* buffer, int length);

// The header fields of a map image (kKeyMapHeaderSize bytes); an empty text when they are acceptable.
const char* ParseKeyboardMapHeader(const uint8_t* head, KeyboardMapRecord* record);
// Parses a whole map image; an empty text when it is well formed, else what is wrong.
const char* ParseKeyboardMap(const uint8_t* bytes, size_t size, KeyboardMapRecord* record,
                             KeyboardMapSymbols* symbols, uint8_t** modifierMap);
// The map built into the server (the same bytes as the shipped QLUS.MAP).
extern const uint8_t DefaultKeyboardMapBytes[];
extern const size_t DefaultKeyboardMapBytesSize;

// Look-ups.
uint8_t KeycodeOfVirtualKey(unsigned virtualKey, bool extended);
uint8_t KeycodeFlags(uint8_t keycode);
uint8_t AlternateKeycode(uint8_t keycode);
