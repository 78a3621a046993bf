// The keyboard map file parser over arbitrary map images; an accepted map's tables are read back whole.
#include <cstdint>

#include "heap.h"
#include "keyboard_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KeyboardMapRecord record;
  KeyboardMapSymbols symbols{};
  uint8_t* modifiers = nullptr;
  if (*ParseKeyboardMap(data, size, &record, &symbols, &modifiers) == '\0') {
    volatile uint32_t sum = 0;
    size_t keys = size_t(symbols.maxKeycode - symbols.minKeycode + 1) * size_t(symbols.width);
    for (size_t i = 0; i < keys; ++i) sum = sum + symbols.map[i];
    for (int i = 0; i < 256; ++i) sum = sum + modifiers[i];
    Xdealloc(symbols.map);
    Xdealloc(modifiers);
  }
  return 0;
}
