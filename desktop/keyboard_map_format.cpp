// The keyboard map file format: header checks and the parse of a whole map image. Kept free of Windows so
// that the format can be fuzzed in the host build.
#include <cstring>

#include "heap.h"
#include "keyboard_map.h"

namespace {

// Builds the value byte by byte, low byte first, because fields sit at odd offsets such as 145:
// bytes 34 12 (hex) give 0x1234.
uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Both end keycodes count, hence the 1: keycodes 8 to 134 with 4 keysyms each take 4 * 4 * 127 =
// 2032 bytes. Needs a header that passed its checks, since a last keycode below the first would
// wrap the unsigned arithmetic.
size_t KeysymTableBytes(const KeyboardMapRecord& record) {
  return size_t{4} * record.keysymsPerKeycode * (record.lastKeycode - record.firstKeycode + 1u);
}

size_t MapFileSize(const KeyboardMapRecord& record) {
  return kKeyMapHeaderSize + kVirtualKeyTableSize + KeysymTableBytes(record) + 3 * 256;
}

}  // namespace

// Returns an empty text or the reason for refusal. The caller must supply kKeyMapHeaderSize bytes.
// The record is filled before the checks finish, so a refused header leaves it partly written;
// callers pass a local record for that reason.
const char* ParseKeyboardMapHeader(const uint8_t* head, KeyboardMapRecord* record) {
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
  // The last keycode must lie above the first, so a map covers at least two keycodes.
  if (record->lastKeycode == 255 || record->lastKeycode <= record->firstKeycode) return "bad last keycode";
  if (record->keysymsPerKeycode < 1 || record->keysymsPerKeycode > kMaxKeysymsPerKeycode)
    return "bad keysyms per keycode";
  return "";
}

// The tables follow the header in fixed order: virtual keys, keysyms, alternate keycodes, flags,
// modifiers. Outputs are written only after every check and both allocations succeed, so a refused
// image leaves the previous map intact. The caller then owns both blocks; pointers already held
// there are overwritten, not freed.
const char* ParseKeyboardMap(const uint8_t* bytes, size_t size, KeyboardMapRecord* record,
                             KeyboardMapSymbols* symbols, uint8_t** modifierMap) {
  if (size < kKeyMapHeaderSize) return "short header";
  KeyboardMapRecord parsed;
  std::memset(&parsed, 0, sizeof parsed);
  const char* problem = ParseKeyboardMapHeader(bytes, &parsed);
  if (*problem) return problem;
  // Must come before the copies below, which do no bounds checks of their own. Extra bytes after
  // the last table are ignored.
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
  // BuildLockKeyTable collects just the keycodes with this flag; with none, SyncModifierKeys would
  // have nothing to work on.
  if (!anySynced) return "no key is brought in line at focus-in (flag 4)";

  size_t entries = KeysymTableBytes(parsed) / 4;
  auto* map = static_cast<uint32_t*>(Xalloc(static_cast<uint32_t>(entries * 4)));
  auto* modmap = static_cast<uint8_t*>(Xalloc(256));
  if (!map || !modmap) {
    // One of the two allocations may have succeeded, so both are given back.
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
