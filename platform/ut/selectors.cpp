// The selector table: flat addresses are mapped in 4 KB tiles, each tile a 64 KB segment of its own, so that
// one address always gives the same far pointer and an object of up to 60 KB never crosses its limit.
// Registered segments (data segments, global blocks) start at offset 0 of their own selector.
#include "ut16.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace {

enum class SelectorKind : uint8_t { Free, Tile, Segment };

struct SelectorEntry {
  uintptr_t base;
  DWORD limit;  // the last valid offset
  SelectorKind kind;
  bool ownsBlock;  // a global block that GlobalFree16 releases
};

constexpr unsigned SelectorCount = 8192;  // what one descriptor table holds
constexpr uintptr_t TileSize = 0x1000;

struct SelectorTable {
  std::mutex lock;  // device callbacks map pointers from the device's own thread
  SelectorEntry entries[SelectorCount];
  std::unordered_map<uintptr_t, unsigned> tiles;  // tile base -> index
};

SelectorTable& Table() {
  static SelectorTable table;
  return table;
}

WORD SelectorOf(unsigned index) { return WORD(index << 3 | 7); }  // local table, privilege 3

bool IndexOf(WORD selector, unsigned* index) {
  *index = selector >> 3;
  return (selector & 7) == 7 && *index != 0 && *index < SelectorCount;
}

// Index 0 is the null selector and is never handed out.
unsigned TakeFreeIndex(SelectorTable& table) {
  for (unsigned i = 1; i < SelectorCount; ++i)
    if (table.entries[i].kind == SelectorKind::Free) return i;
  return 0;
}

WORD AddSegment(void* base, DWORD size, bool ownsBlock) {
  if (!base || size == 0 || size > 0x10000) return 0;
  SelectorTable& table = Table();
  std::lock_guard<std::mutex> hold(table.lock);
  unsigned index = TakeFreeIndex(table);
  if (!index) return 0;
  table.entries[index] = {reinterpret_cast<uintptr_t>(base), size - 1, SelectorKind::Segment, ownsBlock};
  return SelectorOf(index);
}

// Removes a registered segment; the block it owned, or null.
void* RemoveSegment(WORD selector, bool* found) {
  SelectorTable& table = Table();
  std::lock_guard<std::mutex> hold(table.lock);
  unsigned index;
  *found = false;
  if (!IndexOf(selector, &index) || table.entries[index].kind != SelectorKind::Segment) return nullptr;
  SelectorEntry entry = table.entries[index];
  table.entries[index] = {};
  *found = true;
  return entry.ownsBlock ? reinterpret_cast<void*>(entry.base) : nullptr;
}

}  // namespace

extern "C" DWORD WINAPI UTLinearToSelectorOffset(LPVOID flat) {
  if (!flat) return 0;
  uintptr_t address = reinterpret_cast<uintptr_t>(flat);
  uintptr_t tile = address & ~(TileSize - 1);
  SelectorTable& table = Table();
  std::lock_guard<std::mutex> hold(table.lock);
  auto known = table.tiles.find(tile);
  unsigned index;
  if (known != table.tiles.end()) {
    index = known->second;
  } else {
    index = TakeFreeIndex(table);
    if (!index) return 0;
    table.entries[index] = {tile, 0xFFFF, SelectorKind::Tile, false};
    table.tiles.emplace(tile, index);
  }
  return DWORD(SelectorOf(index)) << 16 | DWORD(address - tile);
}

extern "C" void* WINAPI Seg16RangeToLinear(SEGPTR pointer, DWORD size) {
  if (!pointer) return nullptr;
  unsigned index;
  if (!IndexOf(WORD(pointer >> 16), &index)) return nullptr;
  SelectorTable& table = Table();
  std::lock_guard<std::mutex> hold(table.lock);
  const SelectorEntry& entry = table.entries[index];
  uint64_t offset = pointer & 0xFFFF;
  if (entry.kind == SelectorKind::Free || offset + (size ? size : 1) - 1 > entry.limit) return nullptr;
  return reinterpret_cast<void*>(entry.base + uintptr_t(offset));
}

extern "C" void* WINAPI Seg16ToLinear(SEGPTR pointer) { return Seg16RangeToLinear(pointer, 1); }

extern "C" WORD WINAPI Seg16Register(void* base, DWORD size) { return AddSegment(base, size, false); }

extern "C" void WINAPI Seg16Unregister(WORD selector) {
  bool found;
  RemoveSegment(selector, &found);
}

extern "C" WORD WINAPI GlobalAlloc16(WORD flags, DWORD size) {
  if (size == 0 || size > 0x10000) return 0;
  void* block = (flags & GMEM_ZEROINIT) ? std::calloc(1, size) : std::malloc(size);
  if (!block) return 0;
  WORD selector = AddSegment(block, size, true);
  if (!selector) std::free(block);
  return selector;
}

extern "C" WORD WINAPI GlobalFree16(WORD handle) {
  bool found;
  void* block = RemoveSegment(handle, &found);
  if (!found) return handle;
  std::free(block);
  return 0;
}
