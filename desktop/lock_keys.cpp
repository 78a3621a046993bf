// Lock keys: Windows keeps the toggles of Caps Lock, Num Lock and Scroll Lock for every application, while
// X keeps its own modifier state. At focus-in the X state is brought in line with Windows and the toggles
// that the map wants fixed are swapped in; at focus-out Windows gets its own toggles back.
#include <windows.h>

#include "core_devices.h"
#include "desktop_settings.h"
#include "heap.h"
#include "keyboard_input.h"
#include "keyboard_map.h"
#include "shell.h"

namespace {

struct LockKeyEntry {
  uint16_t virtualKey;
  uint16_t extended;
  uint16_t stateMask;  // 1: the toggle; 0x8000: pressed
  uint16_t keycode;
};

LockKeyEntry* lockKeyTable = nullptr;  // ends with a zero keycode
uint8_t lockStateTable[256];            // kKeyToggleKeptOn/Off, and bit 1: the toggle saved at focus-in
constexpr uint8_t kSavedToggle = 1;

bool FindVirtualKey(uint8_t keycode, uint16_t* virtualKey, uint16_t* extended) {
  for (int extendedBit = 0; extendedBit < 2; ++extendedBit) {
    for (int vk = 0; vk < 256; ++vk) {
      if (KeyboardMap.virtualKeyTable[vk * 2 + extendedBit] != keycode) continue;
      *virtualKey = static_cast<uint16_t>(vk);
      *extended = static_cast<uint16_t>(extendedBit);
      return true;
    }
  }
  return false;
}

}  // namespace

int BuildLockKeyTable() {
  FreeLockKeyTable();
  int count = 0;
  for (int code = 1; code < 256; ++code)
    if (KeycodeFlags(static_cast<uint8_t>(code)) & kKeySyncAtFocus) ++count;
  if (count == 0) return 0;
  lockKeyTable = static_cast<LockKeyEntry*>(Xalloc(static_cast<uint32_t>((count + 1) * sizeof(LockKeyEntry))));
  if (!lockKeyTable) return 0;
  LockKeyEntry* entry = lockKeyTable;
  for (int code = 1; code < 256; ++code) {
    uint8_t flags = KeycodeFlags(static_cast<uint8_t>(code));
    if (!(flags & kKeySyncAtFocus)) continue;
    uint16_t vk, extended;
    if (!FindVirtualKey(static_cast<uint8_t>(code), &vk, &extended)) continue;  // Windows cannot report it
    *entry++ = LockKeyEntry{vk, extended, static_cast<uint16_t>(flags & kKeyToggle ? 1 : 0x8000),
                            static_cast<uint16_t>(code)};
  }
  *entry = LockKeyEntry{};
  return 1;
}

void FreeLockKeyTable() {
  Xdealloc(lockKeyTable);
  lockKeyTable = nullptr;
}

void InitLockKeyState() {
  for (int vk = 0; vk < 256; ++vk) {
    uint8_t flags = KeycodeFlags(KeyboardMap.virtualKeyTable[vk * 2]) | KeycodeFlags(KeyboardMap.virtualKeyTable[vk * 2 + 1]);
    if (!KeyboardMap.virtualKeyTable[vk * 2] && !KeyboardMap.virtualKeyTable[vk * 2 + 1]) flags = 0;
    lockStateTable[vk] = flags & (kKeyToggleKeptOn | kKeyToggleKeptOff);
  }
}

void SaveWindowsLockState() {
  BYTE state[256];
  if (!GetKeyboardState(state)) return;
  bool changed = false;
  for (int vk = 0; vk < 256; ++vk) {
    uint8_t& lock = lockStateTable[vk];
    if (!(lock & (kKeyToggleKeptOn | kKeyToggleKeptOff))) continue;
    bool on = (state[vk] & 1) != 0;
    lock = static_cast<uint8_t>((lock & ~kSavedToggle) | (on ? kSavedToggle : 0));
    bool wanted = (lock & kKeyToggleKeptOn) != 0;
    if (on != wanted) {
      state[vk] = static_cast<BYTE>(wanted ? state[vk] | 1 : state[vk] & ~1);
      changed = true;
    }
  }
  if (changed) SetKeyboardState(state);
}

void RestoreWindowsLockState() {
  BYTE state[256];
  if (!GetKeyboardState(state)) return;
  bool changed = false;
  for (int vk = 0; vk < 256; ++vk) {
    uint8_t lock = lockStateTable[vk];
    if (!(lock & (kKeyToggleKeptOn | kKeyToggleKeptOff))) continue;
    BYTE restored = static_cast<BYTE>((state[vk] & ~1) | (lock & kSavedToggle));
    changed |= restored != state[vk];
    state[vk] = restored;
  }
  if (changed) SetKeyboardState(state);
}

void SyncModifierKeys() {
  if (!lockKeyTable) return;
  for (const LockKeyEntry* entry = lockKeyTable; entry->keycode; ++entry) {
    auto keycode = static_cast<uint8_t>(entry->keycode);
    if (!CoreKeyModifiers(keycode)) continue;
    bool numLock = entry->virtualKey == VK_NUMLOCK;
    if (numLock && DesktopSettings.localNumLockMode == 1) continue;
    bool downInX = CoreKeyIsDown(keycode);
    bool reported = (!entry->extended || numLock) && (GetKeyState(entry->virtualKey) & entry->stateMask) != 0;
    if (reported) {
      if (!downInX) InjectKey(WM_KEYDOWN, keycode);
    } else if (downInX) {
      InjectKey(WM_KEYUP, keycode);
    }
  }
}
