// The protocol engine's atom table, as the font readers use it for property names and string values.
#pragma once
#include <cstdint>

// The atom of a name, created when new; kAtomAllocFailed when memory is short.
uint32_t AtomForName(const char* name, uint32_t length, bool create);
// The atom's text, or null for None and unknown atoms.
const char* NameOfAtom(uint32_t atom);
constexpr uint32_t kAtomAllocFailed = 0xE0000000;
