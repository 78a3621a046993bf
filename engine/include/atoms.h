// Atoms: the server-wide numbering of names. The 68 predefined atoms keep their protocol numbers; every
// other name gets the next number for the rest of the generation.
#pragma once
#include <cstdint>

#include "x_types.h"

using Atom = uint32_t;

constexpr Atom kAtomNone = 0;
constexpr Atom kLastPredefinedAtom = 68;
// AtomForName's answer when the heap refused the new atom; callers answer BadAlloc.
constexpr Atom kAtomAllocFailure = 0xE0000000u;

// Predefined atoms used by the server itself.
enum : Atom {
  kAtomPrimary = 1,
  kAtomAtom = 4,
  kAtomCutBuffer0 = 9,
  kAtomCutBuffer7 = 16,
  kAtomString = 31,
  kAtomWmName = 39,
  kAtomWmClass = 67,
  kAtomWmTransientFor = 68,
};

// Start of every generation: frees all atoms and enters the predefined ones again.
void InitAtomTable();
void FreeAllAtoms();
// The atom of a name of length bytes (not NUL-terminated); with create false an unknown name gives None.
Atom AtomForName(const char* name, uint32_t length, bool create);
// The atom's text, or null for None and unknown atoms.
const char* NameOfAtom(Atom atom);
bool IsValidAtom(Atom atom);
// Exposed for tests of the tree order.
uint32_t AtomFingerprint(const char* name, uint32_t length);
// Entries the id table can hold before it doubles.
uint32_t AtomTableCapacity();

int HandleInternAtom(ClientRecord* client);
int HandleGetAtomName(ClientRecord* client);
