// Atoms: the predefined 68 and those clients intern.
#pragma once
#include <cstdint>

// Start of every generation: frees all atoms and enters the predefined ones again.
void InitAtomTable();
