// Font directories: fonts.dir and fonts.ali read into two sorted name tables, searched by exact name or by
// pattern, and the font file handlers chosen by suffix. The same index serves the Windows fonts and the
// global aliases elements.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "font_path_types.h"
#include "font_record.h"

// The separator appended to a directory path: the Windows one in the product, the host's in host tests.
#ifdef QUILLON_WIN32
constexpr char kFontPathSeparator = '\\';
#else
constexpr char kFontPathSeparator = '/';
#endif

// Font names and patterns of this many bytes or more are refused.
constexpr int kMaxFontNameLength = 1024;
// fonts.dir and fonts.ali files larger than this are refused.
constexpr uint32_t kMaxFontDirFileBytes = 16u << 20;

struct FontDirEntry;

struct FontFileHandler {
  const char* suffix;
  int suffixLength;
  FontStatus (*open)(FontPathElement* element, FontRecord** font, uint32_t flags, FontDirEntry* entry,
                     const char* path, uint32_t format, uint32_t formatMask);
  void* scalableOpen;  // empty
  FontStatus (*info)(FontHeader* header, const char* path);
  void* scalableInfo;  // empty
  int index;
};

enum FontDirEntryType : int {
  kScalableFileEntry = 0,
  kBitmapFileEntry = 2,
  kAliasEntry = 3,
  kScaledEntry = 4,
  kWinFixedEntry = 5,
  kWinScalableEntry = 6,
};

struct FontDirEntry {
  char* name;  // lowered heap copy
  uint16_t length;
  uint16_t dashes;
  int type;
  union {
    struct {
      FontFileHandler* handler;
      char* fileName;
      FontRecord* font;  // while open
    } bitmap;
    struct {
      char* target;  // lowered heap copy
    } alias;
    void* winFont;
  } u;
};

struct FontDirTable {
  int32_t used;
  int32_t capacity;
  FontDirEntry* entries;
  bool sorted;
};

struct FontDirIndex {
  char* path;  // ends with a path separator
  int64_t dirTime;  // modification times when read; 0 = no file
  int64_t aliasTime;
  FontDirTable scalable;
  FontDirTable nonScalable;
};

struct FontNameRecord {
  const char* text;
  int length;
  int dashes;
};

FontDirIndex* NewFontDirIndex(const char* path, int capacity);
void FreeFontDirIndex(FontDirIndex* index);
int InitFontDirTable(FontDirTable* table, int capacity);
FontDirEntry* AddFontDirEntry(FontDirTable* table, const FontDirEntry* entry);
void FreeFontDirTable(FontDirTable* table);
void SortFontDirTable(FontDirTable* table);
void SortFontDirIndex(FontDirIndex* index);
FontDirEntry* FindFontDirEntry(FontDirTable* table, const FontNameRecord* name);
FontStatus ListFontDirEntries(FontDirTable* table, const FontNameRecord* pattern, int maxNames,
                              struct FontNameList* list);
int MatchFontPattern(const char* pattern, int patternDashes, const char* name, int nameDashes);

// Files of a directory.
FontStatus ReadFontsDir(const char* path, FontDirIndex** index);
FontStatus ReadFontsAli(const char* path, int isAliasFile, FontDirIndex** index);
// The same over the text of the files; index may be null before fonts.dir is parsed.
FontStatus ParseFontsDir(const char* path, const char* text, uint32_t size, FontDirIndex** index);
FontStatus ParseFontsAli(const char* text, uint32_t size, FontDirIndex* index);
int AddFontFileEntry(FontDirIndex* index, const char* fontName, const char* fileName);
int AddAliasEntry(FontDirIndex* index, const char* alias, const char* target);
int AddFileNameAliases(FontDirIndex* index);
int FontDirChanged(const FontDirIndex* index);
// Path text + separator (when missing) + file name into buffer; false when it does not fit.
bool JoinFontPath(char* buffer, size_t size, const char* path, const char* file);

// File handlers, chosen by suffix.
void RegisterFontFileHandler(FontFileHandler* handler);
FontFileHandler* FindFontFileHandler(const char* fileName);
void RegisterFontFileHandlers();
FontStatus PcfHandlerOpen(FontPathElement* element, FontRecord** font, uint32_t flags, FontDirEntry* entry,
                          const char* path, uint32_t format, uint32_t formatMask);
FontStatus PcfHandlerInfo(FontHeader* header, const char* path);

// The font directory element type.
int FontDirClaimsName(const char* name);
FontStatus FontDirInitElement(FontPathElement* element, uint32_t format);
FontStatus FontDirResetElement(FontPathElement* element);
FontStatus FontDirFreeElement(FontPathElement* element);
FontStatus FontDirOpenFont(ClientRecord* client, FontPathElement* element, uint32_t flags, const char* name,
                           int nameLength, uint32_t format, uint32_t formatMask, uint32_t fontId,
                           FontRecord** font, char** aliasName);
void FontDirCloseFont(FontPathElement* element, FontRecord* font);
FontStatus FontDirListFonts(ClientRecord* client, FontPathElement* element, const char* pattern,
                            int patternLength, int maxNames, struct FontNameList* names);
FontStatus FontDirStartListWithInfo(ClientRecord* client, FontPathElement* element, const char* pattern,
                                    int patternLength, int maxNames, void** listState);
FontStatus FontDirNextListWithInfo(ClientRecord* client, FontPathElement* element, char** name, int* nameLength,
                                   void** headerSlot, int* namesLeft, void* listState);
// The directory type's index in the type table.
extern int FontDirTypeIndex;
