// The font directory element type: a directory holding fonts.dir (and perhaps fonts.ali).
#include <sys/stat.h>

#include <cstring>

#include "font_dir.h"
#include "font_name_list.h"
#include "heap.h"
#include "text_utils.h"
#include "xlfd_names.h"

namespace {

const char kFontsDirName[] = "fonts.dir";

FontDirIndex* IndexOf(FontPathElement* element) { return static_cast<FontDirIndex*>(element->privateData); }

// The lowered name, or false when it is too long for the directory tables.
bool LowerName(const char* name, int length, char* out, FontNameRecord* record) {
  if (length < 0 || length >= kMaxFontNameLength) return false;
  CopyLowercaseLatin1(out, name, static_cast<size_t>(length));
  record->text = out;
  record->length = length;
  record->dashes = CountDashes(out, static_cast<size_t>(length));
  return true;
}

FontStatus OpenFontDirEntry(FontPathElement* element, FontRecord** font, uint32_t flags, FontDirEntry* entry,
                            uint32_t format, uint32_t formatMask) {
  char path[2 * kMaxFontNameLength + 16];
  if (!JoinFontPath(path, sizeof(path), IndexOf(element)->path, entry->u.bitmap.fileName)) return FontNotFound;
  FontStatus status = entry->u.bitmap.handler->open(element, font, flags, entry, path, format, formatMask);
  if (status == FontOk) {
    entry->u.bitmap.font = *font;
    (*font)->elementData = entry;
  }
  return status;
}

}  // namespace

int FontDirClaimsName(const char* name) {
  char path[kMaxFontNameLength + 16];
  struct stat st;
  return JoinFontPath(path, sizeof(path), name, kFontsDirName) && stat(path, &st) == 0 ? 1 : 0;
}

FontStatus FontDirInitElement(FontPathElement* element, uint32_t format) {
  RegisterFontFileHandlers();
  FontDirIndex* index = nullptr;
  FontStatus status = ReadFontsDir(element->name, &index);
  if (status == FontOk) element->privateData = index;
  return status;
}

FontStatus FontDirResetElement(FontPathElement* element) {
  return FontDirChanged(IndexOf(element)) ? FontElementStale : FontOk;
}

FontStatus FontDirFreeElement(FontPathElement* element) {
  FreeFontDirIndex(IndexOf(element));
  element->privateData = nullptr;
  return FontOk;
}

FontStatus FontDirOpenFont(ClientRecord* client, FontPathElement* element, uint32_t flags, const char* name,
                           int nameLength, uint32_t format, uint32_t formatMask, uint32_t fontId,
                           FontRecord** font, char** aliasName) {
  char lowered[kMaxFontNameLength];
  FontNameRecord record;
  if (!LowerName(name, nameLength, lowered, &record)) return FontAllocFailed;
  // Directories hold no scalable entries, so only the non-scalable table is searched.
  FontDirEntry* entry = FindFontDirEntry(&IndexOf(element)->nonScalable, &record);
  if (!entry) return FontNotFound;
  FontStatus status = FontNotFound;
  switch (entry->type) {
    case kBitmapFileEntry:
      if (entry->u.bitmap.font) {
        *font = entry->u.bitmap.font;
        status = FontOk;
      } else {
        status = OpenFontDirEntry(element, font, flags, entry, format, formatMask);
      }
      break;
    case kAliasEntry:
      *aliasName = entry->u.alias.target;
      return FontIsAlias;
    default:
      break;
  }
  if (status == FontOk) (*font)->header.flags |= kFontCachable;
  return status;
}

void FontDirCloseFont(FontPathElement* element, FontRecord* font) {
  auto* entry = static_cast<FontDirEntry*>(font->elementData);
  if (entry && entry->type == kBitmapFileEntry) entry->u.bitmap.font = nullptr;
  font->elementData = nullptr;
  font->destroyFont(font);
}

FontStatus FontDirListFonts(ClientRecord* client, FontPathElement* element, const char* pattern,
                            int patternLength, int maxNames, FontNameList* names) {
  char lowered[kMaxFontNameLength];
  FontNameRecord record;
  if (!LowerName(pattern, patternLength, lowered, &record)) return FontAllocFailed;
  FontDirIndex* index = IndexOf(element);
  int before = names->count;
  FontStatus status = ListFontDirEntries(&index->scalable, &record, maxNames, names);
  if (status != FontOk) return status;
  return ListFontDirEntries(&index->nonScalable, &record, maxNames - (names->count - before), names);
}
