// A growable list of counted font names, filled by the element types' listings.
#pragma once
#include <cstdint>

#include "font_status.h"

struct FontNameList {
  int32_t count;
  int32_t capacity;
  int32_t* lengths;
  char** names;  // heap copies, NUL-terminated
};

FontNameList* NewFontNameList(int capacity);
// A NUL-terminated heap copy of length bytes; null when memory is short.
char* CopyFontName(const char* name, int length);
// Copies the name; on failure the list is unchanged.
FontStatus AddFontName(FontNameList* list, const char* name, int length);
void FreeFontNameList(FontNameList* list);
