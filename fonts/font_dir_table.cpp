// The name tables of a font directory index: growth, sorting, search and pattern matching.
#include <algorithm>
#include <cstring>

#include "font_dir.h"
#include "font_name_list.h"
#include "heap.h"
#include "windows_fonts.h"

namespace {

// Keeps font directory entries in growable tables that pass through two phases: entries are
// appended while a table is unsorted, then sorting closes it to additions and opens it to binary
// search. A lookup first narrows the table to a range of candidates from the literal text before
// the pattern's first wildcard, and the pattern matcher then decides within that range. An
// unsorted table can be searched too, with the whole table as the range. Freeing a table also
// releases what its entries own.
constexpr int kTableGrowth = 100;

// Releases what an entry owns but not the entry, which lives inside the table's array. The type
// selects the union member to release, so it must still agree with the union here.
void FreeEntry(FontDirEntry* e) {
  Xdealloc(e->name);
  switch (e->type) {
    case kBitmapFileEntry:
      Xdealloc(e->u.bitmap.fileName);
      break;
    case kAliasEntry:
      Xdealloc(e->u.alias.target);
      break;
    case kWinFixedEntry:
      Xdealloc(e->u.winFont);
      break;
    case kWinScalableEntry:
      FreeScaledInstances(&ScalableRecordOf(e)->instances);
      Xdealloc(e->u.winFont);
      break;
    default:
      break;
  }
}

int CompareNames(const char* a, const char* b) { return std::strcmp(a, b); }

bool IsWild(char c) { return c == '*' || c == '?'; }

// The candidates of a search: [first, last) of the table.
void SearchFontDirTable(const FontDirTable* table, const FontNameRecord* name, int32_t* first, int32_t* last,
                        bool* exact) {
  *first = 0;
  *last = table->used;
  *exact = false;
  // Binary search needs the sorted order; without it the full range stands and the matcher has to
  // test each entry.
  if (!table->sorted) return;
  // For "-adobe-*" the prefix is 7 characters, and only names that begin with those can match.
  // With a leading wildcard it is 0, both strncmp calls below compare nothing, and the range
  // becomes the whole table.
  int prefix = 0;
  while (prefix < name->length && !IsWild(name->text[prefix])) ++prefix;
  const FontDirEntry* begin = table->entries;
  const FontDirEntry* end = table->entries + table->used;
  if (prefix == name->length) {
    const FontDirEntry* at = std::lower_bound(begin, end, name->text, [](const FontDirEntry& e, const char* key) {
      return CompareNames(e.name, key) < 0;
    });
    *exact = true;
    *first = static_cast<int32_t>(at - begin);
    *last = (at != end && CompareNames(at->name, name->text) == 0) ? *first + 1 : *first;
    return;
  }
  // lower_bound calls its predicate with (element, key) and upper_bound with (key, element), hence
  // two mirrored lambdas. Both look at the prefix alone, so names sharing it count as equal and
  // form one unbroken run.
  auto before = [prefix](const FontDirEntry& e, const char* key) {
    return std::strncmp(e.name, key, static_cast<size_t>(prefix)) < 0;
  };
  auto after = [prefix](const char* key, const FontDirEntry& e) {
    return std::strncmp(key, e.name, static_cast<size_t>(prefix)) < 0;
  };
  *first = static_cast<int32_t>(std::lower_bound(begin, end, name->text, before) - begin);
  *last = static_cast<int32_t>(std::upper_bound(begin, end, name->text, after) - begin);
}

}  // namespace

// A capacity of zero or less is valid and allocates nothing; the first added entry then grows the
// table. Returns 1 on success and 0 on failure.
int InitFontDirTable(FontDirTable* table, int capacity) {
  std::memset(table, 0, sizeof(*table));
  if (capacity <= 0) return 1;
  uint64_t bytes = static_cast<uint64_t>(capacity) * sizeof(FontDirEntry);
  if (bytes > UINT32_MAX) return 0;
  table->entries = static_cast<FontDirEntry*>(Xalloc(static_cast<uint32_t>(bytes)));
  if (!table->entries) return 0;
  table->capacity = capacity;
  return 1;
}

// Copies the entry's pointers, not what they point to: after success the table releases them,
// after a null return they remain the caller's. The returned pointer holds only until a later
// growth or the sort moves the entries.
FontDirEntry* AddFontDirEntry(FontDirTable* table, const FontDirEntry* entry) {
  // An append would break the order that binary search relies on.
  if (table->sorted) return nullptr;
  if (table->used == table->capacity) {
    uint64_t capacity = static_cast<uint64_t>(table->capacity) + kTableGrowth;
    uint64_t bytes = capacity * sizeof(FontDirEntry);
    if (bytes > UINT32_MAX) return nullptr;
    // The result goes to a local first, so a failed growth leaves entries and capacity as they
    // were.
    auto* grown = static_cast<FontDirEntry*>(Xrealloc(table->entries, static_cast<uint32_t>(bytes)));
    if (!grown) return nullptr;
    table->entries = grown;
    table->capacity = static_cast<int32_t>(capacity);
  }
  FontDirEntry* stored = &table->entries[table->used++];
  *stored = *entry;
  return stored;
}

void FreeFontDirTable(FontDirTable* table) {
  for (int32_t i = 0; i < table->used; ++i) FreeEntry(&table->entries[i]);
  Xdealloc(table->entries);
  std::memset(table, 0, sizeof(*table));
}

void SortFontDirTable(FontDirTable* table) {
  if (table->sorted) return;
  // Must use the same order as SearchFontDirTable. Entries with equal names end up in no
  // particular order, since std::sort is not stable.
  std::sort(table->entries, table->entries + table->used,
            [](const FontDirEntry& a, const FontDirEntry& b) { return CompareNames(a.name, b.name) < 0; });
  table->sorted = true;
}

void SortFontDirIndex(FontDirIndex* index) {
  SortFontDirTable(&index->scalable);
  SortFontDirTable(&index->nonScalable);
}

// Stores the path with a separator at its end: "fonts" takes 7 bytes, for five characters, the
// separator and the terminator. If the path is empty or already ends in a separator, both extra
// bytes are zero.
FontDirIndex* NewFontDirIndex(const char* path, int capacity) {
  auto* index = static_cast<FontDirIndex*>(Xalloc(sizeof(FontDirIndex)));
  if (!index) return nullptr;
  // Zeroing lets FreeFontDirIndex run on a half-built index, as both tables then count no entries.
  std::memset(index, 0, sizeof(*index));
  size_t length = std::strlen(path);
  char separator[2] = {0, 0};
  if (length && path[length - 1] != '/' && path[length - 1] != '\\') separator[0] = kFontPathSeparator;
  index->path = static_cast<char*>(Xalloc(static_cast<uint32_t>(length + 2)));
  if (!index->path || !InitFontDirTable(&index->scalable, 0) || !InitFontDirTable(&index->nonScalable, capacity)) {
    FreeFontDirIndex(index);
    return nullptr;
  }
  std::memcpy(index->path, path, length);
  std::memcpy(index->path + length, separator, 2);
  return index;
}

void FreeFontDirIndex(FontDirIndex* index) {
  if (!index) return;
  FreeFontDirTable(&index->scalable);
  FreeFontDirTable(&index->nonScalable);
  Xdealloc(index->path);
  Xdealloc(index);
}

FontDirEntry* FindFontDirEntry(FontDirTable* table, const FontNameRecord* name) {
  int32_t first, last;
  bool exact;
  SearchFontDirTable(table, name, &first, &last, &exact);
  if (exact) return first < last ? &table->entries[first] : nullptr;
  for (int32_t i = first; i < last; ++i) {
    FontDirEntry* e = &table->entries[i];
    if (MatchFontPattern(name->text, name->dashes, e->name, e->dashes)) return e;
  }
  return nullptr;
}

// Adds the names of matching entries in table order, at most maxNames of them. Names added before
// a failed allocation stay in the list.
FontStatus ListFontDirEntries(FontDirTable* table, const FontNameRecord* pattern, int maxNames, FontNameList* list) {
  int32_t first, last;
  bool exact;
  SearchFontDirTable(table, pattern, &first, &last, &exact);
  int added = 0;
  for (int32_t i = first; i < last && added < maxNames; ++i) {
    FontDirEntry* e = &table->entries[i];
    if (!exact && !MatchFontPattern(pattern->text, pattern->dashes, e->name, e->dashes)) continue;
    if (AddFontName(list, e->name, e->length) != FontOk) return FontAllocFailed;
    ++added;
  }
  return FontOk;
}

// '*' and '?' are wild; '*' may cover dashes only while the name keeps as many dashes as the rest of the
// pattern needs. Backtracking to the last '*' alone suffices: matching the rest as early as possible leaves
// the most of the name, and so the most dashes, to the remainder.
int MatchFontPattern(const char* pattern, int patternDashes, const char* name, int nameDashes) {
  // A dash in the pattern matches only a dash in the name, so a name with fewer dashes cannot
  // match.
  if (nameDashes < patternDashes) return 0;
  const char* p = pattern;
  const char* n = name;
  int pd = patternDashes, nd = nameDashes;
  const char* starP = nullptr;
  const char* starN = nullptr;
  int starPd = 0, starNd = 0;
  for (;;) {
    if (*p == '*') {
      while (*p == '*') ++p;
      if (!*p) return 1;
      starP = p;
      starN = n;
      starPd = pd;
      starNd = nd;
      continue;
    }
    if (!*p && !*n) return 1;
    if (*p && *n && (*p == *n || *p == '?')) {
      // A '?' may consume a dash the pattern still needs. For "?-a" against "-a" it would leave 0
      // dashes in the name with 1 wanted, so the step is refused.
      int nd2 = nd - (*n == '-');
      int pd2 = pd - (*p == '-');
      if (nd2 >= pd2) {
        nd = nd2;
        pd = pd2;
        ++p;
        ++n;
        continue;
      }
    }
    if (!starP || !*starN) return 0;
    starNd -= (*starN == '-');
    ++starN;
    // Moving the star further can only lose more dashes. With "*-a" and "-b", the star swallows
    // the single dash, 0 remain where 1 is needed, and the match fails.
    if (starNd < starPd) return 0;
    p = starP;
    n = starN;
    pd = starPd;
    nd = starNd;
  }
}
