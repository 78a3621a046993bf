// The atom table the font readers intern property names in, for the fuzz targets: a bounded table of
// names; a full table answers as a table out of memory does.
#include <cstring>
#include <string>
#include <vector>

#include "font_atoms.h"

namespace {
std::vector<std::string> atoms;
}  // namespace

uint32_t AtomForName(const char* name, uint32_t length, bool create) {
  std::string s(name, length);
  for (size_t i = 0; i < atoms.size(); ++i)
    if (atoms[i] == s) return static_cast<uint32_t>(i + 1);
  if (!create) return 0;
  if (atoms.size() >= 4096) return kAtomAllocFailed;
  atoms.push_back(s);
  return static_cast<uint32_t>(atoms.size());
}

const char* NameOfAtom(uint32_t atom) { return atom > 0 && atom <= atoms.size() ? atoms[atom - 1].c_str() : nullptr; }
