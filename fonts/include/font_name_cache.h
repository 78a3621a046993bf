// Open fonts remembered by the name they were requested under, so that opening the same name again only adds
// a reference. Emptied whenever the font path changes.
#pragma once
#include <cstdint>

struct FontRecord;

constexpr int kFontNameCacheBuckets = 16;
constexpr int kFontNameCacheEntries = 64;

struct FontNameCacheEntry {
  FontNameCacheEntry* next;
  FontNameCacheEntry** back;  // the pointer that points at this entry
  int32_t length;
  char* name;
  int32_t hash;
  FontRecord* font;
};

struct FontNameCache {
  FontNameCacheEntry* buckets[kFontNameCacheBuckets];
  FontNameCacheEntry* freeList;
  FontNameCacheEntry entries[kFontNameCacheEntries];
};

extern FontNameCache* OpenFontNames;

int32_t HashFontName(const char* name, int length);
FontNameCache* NewFontNameCache();
void FreeFontNameCache(FontNameCache* cache);
void ClearFontNameCache(FontNameCache* cache);
void RememberFontName(FontNameCache* cache, const char* name, int length, FontRecord* font);
FontRecord* LookupFontName(FontNameCache* cache, const char* name, int length);
void ForgetFontNames(FontNameCache* cache, FontRecord* font);
