// The cache of open fonts by requested name.
#include "font_name_cache.h"

#include <cstdlib>
#include <cstring>

#include "heap.h"

// Finds fonts again by the name they were requested under, through a hash table over a fixed array
// of entries. An entry sits either in one bucket's list or on the free list, and its back pointer
// addresses whichever pointer leads to it. The cache owns its copies of the names but not the
// fonts, so a font must be forgotten here before it is destroyed.
FontNameCache* OpenFontNames = nullptr;

namespace {

// Because back may address a list head or a neighbour's next, the first and middle entries need no
// separate cases.
void Unlink(FontNameCacheEntry* entry) {
  *entry->back = entry->next;
  if (entry->next) entry->next->back = entry->back;
  entry->next = nullptr;
  entry->back = nullptr;
}

// The entry must already be off its old list, as its links are overwritten.
void PutOnFreeList(FontNameCache* cache, FontNameCacheEntry* entry) {
  Xdealloc(entry->name);
  entry->name = nullptr;
  entry->font = nullptr;
  entry->next = cache->freeList;
  entry->back = &cache->freeList;
  if (cache->freeList) cache->freeList->back = &entry->next;
  cache->freeList = entry;
}

}  // namespace

// Doubles and xors each character: "ab" gives 97, then 194 ^ 98 = 160. Doubling as unsigned avoids
// signed overflow.
int32_t HashFontName(const char* name, int length) {
  int32_t h = 0;
  for (int i = 0; i < length; ++i)
    h = static_cast<int32_t>(static_cast<uint32_t>(h) * 2u) ^ static_cast<int32_t>(static_cast<signed char>(name[i]));
  // The absolute value of the smallest integer is itself; its bucket is still h & 15.
  return h < 0 && h != INT32_MIN ? -h : h;
}

FontNameCache* NewFontNameCache() {
  auto* cache = static_cast<FontNameCache*>(Xalloc(sizeof(FontNameCache)));
  if (!cache) return nullptr;
  std::memset(cache, 0, sizeof(*cache));
  ClearFontNameCache(cache);
  return cache;
}

void FreeFontNameCache(FontNameCache* cache) {
  if (!cache) return;
  for (FontNameCacheEntry& e : cache->entries) Xdealloc(e.name);
  Xdealloc(cache);
}

void ClearFontNameCache(FontNameCache* cache) {
  for (FontNameCacheEntry*& head : cache->buckets) head = nullptr;
  cache->freeList = nullptr;
  // Runs backwards so that the first entry of the array ends up at the head of the free list.
  for (int i = kFontNameCacheEntries - 1; i >= 0; --i) {
    FontNameCacheEntry* e = &cache->entries[i];
    e->next = nullptr;
    PutOnFreeList(cache, e);
  }
}

// The name is copied first, so a failed allocation leaves the cache unchanged. Existing names are
// not looked for; a repeated one goes to the bucket's head and hides the older entry.
void RememberFontName(FontNameCache* cache, const char* name, int length, FontRecord* font) {
  auto* copy = static_cast<char*>(Xalloc(static_cast<uint32_t>(length) + 1));
  if (!copy) return;
  std::memcpy(copy, name, static_cast<size_t>(length));
  copy[length] = '\0';
  FontNameCacheEntry* entry = cache->freeList;
  if (entry) {
    Unlink(entry);
  } else {
    // With the free list empty, each entry is in a bucket and a random one gives way. The mask
    // needs a power of two as the entry count.
    entry = &cache->entries[std::rand() & (kFontNameCacheEntries - 1)];
    Unlink(entry);
    Xdealloc(entry->name);
  }
  entry->length = length;
  entry->name = copy;
  entry->hash = HashFontName(name, length);
  entry->font = font;
  FontNameCacheEntry** head = &cache->buckets[entry->hash & (kFontNameCacheBuckets - 1)];
  entry->next = *head;
  entry->back = head;
  if (*head) (*head)->back = &entry->next;
  *head = entry;
}

FontRecord* LookupFontName(FontNameCache* cache, const char* name, int length) {
  int32_t hash = HashFontName(name, length);
  for (FontNameCacheEntry* e = cache->buckets[hash & (kFontNameCacheBuckets - 1)]; e; e = e->next)
    if (e->hash == hash && e->length == length && std::memcmp(e->name, name, static_cast<size_t>(length)) == 0)
      return e->font;
  return nullptr;
}

// Scans the whole array because one font may be remembered under several names.
void ForgetFontNames(FontNameCache* cache, FontRecord* font) {
  for (FontNameCacheEntry& e : cache->entries) {
    if (e.font != font || !e.back) continue;
    Unlink(&e);
    PutOnFreeList(cache, &e);
  }
}
