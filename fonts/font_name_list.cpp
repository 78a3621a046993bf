// The list of font names that listings fill.
#include "font_name_list.h"

#include <cstring>

#include "heap.h"

// Keeps a growable list of font names as two parallel arrays, one of lengths and one of separately
// allocated, null-terminated copies. Adding a name grows both arrays when they are full and then
// stores a private copy, so the caller keeps its own buffer. Freeing the list frees the copies
// with it.
char* CopyFontName(const char* name, int length) {
  auto* copy = static_cast<char*>(Xalloc(static_cast<uint32_t>(length) + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, name, static_cast<size_t>(length));
  copy[length] = '\0';
  return copy;
}

FontNameList* NewFontNameList(int capacity) {
  if (capacity < 0) capacity = 0;
  auto* list = static_cast<FontNameList*>(Xalloc(sizeof(FontNameList)));
  if (!list) return nullptr;
  std::memset(list, 0, sizeof(*list));
  if (capacity > 0) {
    list->lengths = static_cast<int32_t*>(Xalloc(static_cast<uint32_t>(capacity) * sizeof(int32_t)));
    list->names = static_cast<char**>(Xalloc(static_cast<uint32_t>(capacity) * sizeof(char*)));
    if (!list->lengths || !list->names) {
      // The record was zeroed, so count is 0 and the free visits no name slots.
      FreeFontNameList(list);
      return nullptr;
    }
    list->capacity = capacity;
  }
  return list;
}

FontStatus AddFontName(FontNameList* list, const char* name, int length) {
  if (length < 0) return FontAllocFailed;
  if (list->count == list->capacity) {
    // Room doubles from 8, so the ninth name moves an initially empty list to 16 slots; 64 bits
    // keep the limit tests from wrapping.
    uint64_t capacity = list->capacity ? static_cast<uint64_t>(list->capacity) * 2 : 8;
    if (capacity * sizeof(char*) > UINT32_MAX || capacity > INT32_MAX) return FontAllocFailed;
    auto* lengths = static_cast<int32_t*>(Xrealloc(list->lengths, static_cast<uint32_t>(capacity * sizeof(int32_t))));
    if (!lengths) return FontAllocFailed;
    // Stored at once, since the old block may be gone even if growing names fails next; capacity
    // rises only after both have grown.
    list->lengths = lengths;
    auto* names = static_cast<char**>(Xrealloc(list->names, static_cast<uint32_t>(capacity * sizeof(char*))));
    if (!names) return FontAllocFailed;
    list->names = names;
    list->capacity = static_cast<int32_t>(capacity);
  }
  char* copy = CopyFontName(name, length);
  if (!copy) return FontAllocFailed;
  list->names[list->count] = copy;
  list->lengths[list->count] = length;
  ++list->count;
  return FontOk;
}

void FreeFontNameList(FontNameList* list) {
  if (!list) return;
  for (int32_t i = 0; i < list->count; ++i) Xdealloc(list->names[i]);
  Xdealloc(list->names);
  Xdealloc(list->lengths);
  Xdealloc(list);
}
