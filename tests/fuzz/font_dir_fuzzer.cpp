// The fonts.dir and fonts.ali parsers and the name search over arbitrary text: the input up to its first
// NUL is a fonts.dir, the rest a fonts.ali, whose first line is also used as a search pattern.
#include <cstdint>
#include <cstring>

#include "font_dir.h"
#include "font_name_list.h"
#include "text_utils.h"
#include "xlfd_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxFontDirFileBytes) return 0;
  RegisterFontFileHandlers();
  const char* text = reinterpret_cast<const char*>(data);
  const char* nul = static_cast<const char*>(std::memchr(text, 0, size));
  uint32_t dirSize = nul ? uint32_t(nul - text) : uint32_t(size);
  const char* ali = nul ? nul + 1 : text + size;
  uint32_t aliSize = uint32_t(size) - dirSize - (nul ? 1 : 0);
  FontDirIndex* index = nullptr;
  if (ParseFontsDir("/fuzz", text, dirSize, &index) != FontOk) index = NewFontDirIndex("/fuzz", 10);
  if (!index) return 0;
  ParseFontsAli(ali, aliSize, index);
  SortFontDirIndex(index);
  char pattern[kMaxFontNameLength];
  size_t length = 0;
  while (length < aliSize && length < sizeof(pattern) - 1 && ali[length] != '\n' && ali[length] != '\0') ++length;
  CopyLowercaseLatin1(pattern, ali, length);
  FontNameRecord record{pattern, int(length), CountDashes(pattern, length)};
  FindFontDirEntry(&index->nonScalable, &record);
  FontNameList* list = NewFontNameList(0);
  if (list) {
    ListFontDirEntries(&index->nonScalable, &record, 50, list);
    FreeFontNameList(list);
  }
  char name[2 * kMaxFontNameLength];
  std::memcpy(name, pattern, length + 1);
  ScalableFields fields{};
  for (int mode = kXlfdParseOnly; mode <= kXlfdFillSizes; ++mode) ParseXlfdName(name, sizeof(name), &fields, mode);
  FreeFontDirIndex(index);
  return 0;
}
