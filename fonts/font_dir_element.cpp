// The font directory element type: a directory holding fonts.dir (and perhaps fonts.ali).
#include <sys/stat.h>

#include <cstring>

#include "font_dir.h"
#include "font_name_list.h"
#include "font_path.h"
#include "pcf_reader.h"
#include "heap.h"
#include "text_utils.h"
#include "windows_fonts.h"
#include "xlfd_names.h"

namespace {

// Implements the operations of a font path element backed by a directory, and registers them as
// one path type. Initialising an element reads the directory into a FontDirIndex kept in
// privateData, and the later calls look names up there. Opening a font links its record and its
// directory entry to each other, so that a second open shares the record and closing can undo the
// link. Listing with info gathers the names first and then fetches one header per call from a
// state block that the last call frees.
const char kFontsDirName[] = "fonts.dir";

FontDirIndex* IndexOf(FontPathElement* element) { return static_cast<FontDirIndex*>(element->privateData); }

// The lowered name, or false when it is too long for the directory tables.
bool LowerName(const char* name, int length, char* out, FontNameRecord* record) {
  // The strict limit leaves a byte for the terminator in a buffer of kMaxFontNameLength. The
  // record points into out and is valid no longer than that buffer.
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
    // The two links are set together: the entry lets a later open reuse the font, and elementData
    // leads FontDirCloseFont back to the entry.
    entry->u.bitmap.font = *font;
    (*font)->elementData = entry;
  }
  return status;
}

}  // namespace

// A directory holding fonts.ali alone is not claimed, as fonts.dir is the file looked for.
int FontDirClaimsName(const char* name) {
  char path[kMaxFontNameLength + 16];
  struct stat st;
  return JoinFontPath(path, sizeof(path), name, kFontsDirName) && stat(path, &st) == 0 ? 1 : 0;
}

FontStatus FontDirInitElement(FontPathElement* element, uint32_t format) {
  // Must come before the directory is read: AddFontFileEntry picks a handler by file name and
  // fails without one.
  RegisterFontFileHandlers();
  FontDirIndex* index = nullptr;
  FontStatus status = ReadFontsDir(element->name, &index);
  if (status == FontOk) element->privateData = index;
  return status;
}

// Reports staleness without rereading anything; the index stays as it was.
FontStatus FontDirResetElement(FontPathElement* element) {
  return FontDirChanged(IndexOf(element)) ? FontElementStale : FontOk;
}

// Open fonts keep elementData pointers to entries of this index, and FontDirCloseFont writes
// through them, so fonts have to be closed before the element is freed.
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
      // An entry has at most one open font. A repeated open returns that same record, and format
      // and formatMask play no part.
      if (entry->u.bitmap.font) {
        *font = entry->u.bitmap.font;
        status = FontOk;
      } else {
        status = OpenFontDirEntry(element, font, flags, entry, format, formatMask);
      }
      break;
    case kAliasEntry:
      *aliasName = entry->u.alias.target;
      // aliasName points at the index's own string, so the caller must not free it or keep it
      // beyond the index.
      return FontIsAlias;
    default:
      break;
  }
  if (status == FontOk) (*font)->header.flags |= kFontCachable;
  return status;
}

void FontDirCloseFont(FontPathElement* element, FontRecord* font) {
  auto* entry = static_cast<FontDirEntry*>(font->elementData);
  // Clearing the link makes the next open read the file again. It has to happen before
  // destroyFont, or the entry would go on offering a destroyed font.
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
  // The list may hold names from before, so what the first table added is measured against before.
  // With maxNames 10 and 3 scalable matches, 7 remain here.
  return ListFontDirEntries(&index->nonScalable, &record, maxNames - (names->count - before), names);
}

namespace {

// A listing with info in progress: the names matched at its start, and the header read for the last one
// when its font was not open.
struct FontDirListState {
  FontNameList* names;
  // Index of the next name to hand out.
  int position;
  FontHeader info;
  // True while info holds properties that this state has to free.
  bool haveInfo;
};

// Headers borrowed from an open font leave haveInfo false, so their properties are not touched
// here.
void DropInfo(FontDirListState* state) {
  if (state->haveInfo) FreeFontHeaderProperties(&state->info);
  state->haveInfo = false;
}

FontStatus FontDirEntryInfo(FontPathElement* element, FontDirEntry* entry, FontHeader* header) {
  char path[2 * kMaxFontNameLength + 16];
  if (!JoinFontPath(path, sizeof(path), IndexOf(element)->path, entry->u.bitmap.fileName)) return FontNotFound;
  return entry->u.bitmap.handler->info(header, path);
}

// Finds the header for one listed name. The name is looked up as it stands, without lowering,
// because it comes from the directory tables. The non-scalable table goes first, and the scalable
// one is tried when that has no match.
FontStatus FontDirInfoForName(FontPathElement* element, FontDirListState* state, const char* name, int length,
                              char** target, void** headerSlot) {
  FontNameRecord record = {name, length, CountDashes(name, static_cast<size_t>(length))};
  FontDirEntry* entry = FindFontDirEntry(&IndexOf(element)->nonScalable, &record);
  if (!entry && IndexOf(element)->scalable.used > 0) {
    std::memset(&state->info, 0, sizeof(state->info));
    FontHeader* header = nullptr;
    if (WinFontsScalableInfo(IndexOf(element), name, length, &state->info, &header) != FontOk) return FontNotFound;
    // A header that lives elsewhere is not this state's to free.
    state->haveInfo = header == &state->info;
    *headerSlot = header;
    return FontOk;
  }
  if (!entry) return FontNotFound;
  switch (entry->type) {
    case kBitmapFileEntry:
      if (entry->u.bitmap.font) {
        *headerSlot = &entry->u.bitmap.font->header;
        return FontOk;
      }
      std::memset(&state->info, 0, sizeof(state->info));
      if (FontDirEntryInfo(element, entry, &state->info) != FontOk) return FontNotFound;
      state->haveInfo = true;
      *headerSlot = &state->info;
      return FontOk;
    // For an alias the slot receives the alias's name instead of a FontHeader, while target gets
    // the name it stands for. The caller has to look at the status before using the slot.
    case kAliasEntry:
      *target = entry->u.alias.target;
      *headerSlot = entry->name;
      return FontIsAlias;
    case kWinFixedEntry:
      std::memset(&state->info, 0, sizeof(state->info));
      if (!WindowsFonts || WindowsFonts->entryInfo(entry, &state->info) != FontOk) return FontNotFound;
      state->haveInfo = true;
      *headerSlot = &state->info;
      return FontOk;
    default:
      return FontNotFound;
  }
}

void FreeListState(FontDirListState* state) {
  DropInfo(state);
  FreeFontNameList(state->names);
  Xdealloc(state);
}

}  // namespace

FontStatus FontDirStartListWithInfo(ClientRecord* client, FontPathElement* element, const char* pattern,
                                    int patternLength, int maxNames, void** listState) {
  auto* state = static_cast<FontDirListState*>(Xalloc(sizeof(FontDirListState)));
  if (!state) return FontAllocFailed;
  // Zeroing comes before any failure path, since FreeListState reads haveInfo and names.
  std::memset(state, 0, sizeof(*state));
  state->names = NewFontNameList(0);
  FontStatus status = state->names ? FontDirListFonts(client, element, pattern, patternLength, maxNames, state->names)
                                   : FontAllocFailed;
  if (status != FontOk) {
    FreeListState(state);
    return status;
  }
  *listState = state;
  return FontOk;
}

// Hands out one name and its header per call. A null name ends the listing early. FontNotFound
// means that the state has been freed, and listState must not be used again.
FontStatus FontDirNextListWithInfo(ClientRecord*, FontPathElement* element, char** name, int* nameLength,
                                   void** headerSlot, int* namesLeft, void* listState) {
  auto* state = static_cast<FontDirListState*>(listState);
  if (!name || state->position >= state->names->count) {
    FreeListState(state);
    return FontNotFound;
  }
  // Ends the life of the header returned by the previous call, so a caller has to finish with it
  // before asking for the next.
  DropInfo(state);
  int at = state->position++;
  *name = state->names->names[at];
  *nameLength = state->names->lengths[at];
  *namesLeft = state->names->count - state->position;
  // name serves as input and as target: its current value is looked up, and an alias then replaces
  // it, which is why the length is measured again below.
  FontStatus status = FontDirInfoForName(element, state, *name, *nameLength, name, headerSlot);
  if (status == FontIsAlias) *nameLength = static_cast<int>(std::strlen(*name));
  // A name whose font has gone since the listing started is skipped, not taken for the end of the list.
  return status == FontNotFound ? FontAllocFailed : status;
}

// Stays -1 until RegisterFontDirType has run.
int FontDirTypeIndex = -1;

int RegisterFontDirType() {
  RegisterFontFileHandlers();
  FontDirTypeIndex = RegisterFontPathType(FontDirClaimsName, FontDirInitElement, FontDirFreeElement,
                                          FontDirResetElement, FontDirOpenFont, FontDirCloseFont, FontDirListFonts,
                                          FontDirStartListWithInfo, FontDirNextListWithInfo, nullptr, nullptr);
  return FontDirTypeIndex;
}
