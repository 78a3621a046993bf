// The open-font record, its private slots and its Windows form.
#include "font_record.h"

#include <cstdio>
#include <cstring>

#include "font_system.h"
#include "heap.h"

// Zeroed privates and a lastPrivate of -1 together mean that no slot exists yet, so
// FontWindowsData returns null and the first StoreFontPrivate grows the array from nothing.
// Calling this on a record in use drops its pointers without freeing them.
void InitFontRecord(FontRecord* font) {
  std::memset(font, 0, sizeof(*font));
  font->lastPrivate = -1;
  ClearFontHeaderExtras(&font->header);
}

void ClearFontHeaderExtras(FontHeader* header) {
  header->pad = 0;
  header->pad2 = 0;
  header->flags &= ~kFontCachable;
}

// Returns 1 on success and 0 for a negative index, an array size beyond 32 bits or a failed
// allocation, with privates and lastPrivate then unchanged. With lastPrivate at -1 and index 2 it
// asks for three pointers, nulls slots 0 to 2 and stores into slot 2.
int StoreFontPrivate(FontRecord* font, int index, void* value) {
  if (index < 0) return 0;
  if (index > font->lastPrivate) {
    uint64_t bytes = (static_cast<uint64_t>(index) + 1) * sizeof(void*);
    if (bytes > UINT32_MAX) return 0;
    auto* grown = static_cast<void**>(Xrealloc(font->privates, static_cast<uint32_t>(bytes)));
    if (!grown) return 0;
    for (int i = font->lastPrivate + 1; i <= index; ++i) grown[i] = nullptr;
    font->privates = grown;
    font->lastPrivate = index;
  }
  font->privates[index] = value;
  return 1;
}

WindowsFontData* NewWindowsFontData(FontRecord* font, uint8_t kind) {
  auto* data = static_cast<WindowsFontData*>(Xalloc(sizeof(WindowsFontData)));
  if (!data) return nullptr;
  std::memset(data, 0, sizeof(*data));
  data->kind = kind;
  // Until the store succeeds nothing else points at the block, so a failure has to free it here.
  if (!StoreFontPrivate(font, 0, data)) {
    Xdealloc(data);
    return nullptr;
  }
  return data;
}

WindowsFontData* FontWindowsData(const FontRecord* font) {
  if (font->lastPrivate < 0 || !font->privates) return nullptr;
  return static_cast<WindowsFontData*>(font->privates[0]);
}

void (*ReleaseStripBitmap)(void* deviceBitmap) = nullptr;

void FreeWindowsFontData(FontRecord* font) {
  WindowsFontData* data = FontWindowsData(font);
  if (!data) return;
  for (int32_t i = 0; i < data->stripCount; ++i) {
    if (data->strips[i].deviceBitmap && ReleaseStripBitmap) ReleaseStripBitmap(data->strips[i].deviceBitmap);
    Xdealloc(data->strips[i].bits);
  }
  Xdealloc(data->strips);
  FreeFontTable(&data->locations);
  if (data->fontFileName) {
    std::remove(data->fontFileName);
    Xdealloc(data->fontFileName);
  }
  Xdealloc(data);
  // Clearing the slot makes a second call return early and keeps FontWindowsData from handing out
  // the freed block.
  font->privates[0] = nullptr;
}

// An inverted range counts as empty. Columns 32 to 126 in row 0 give 95 * 1 = 95 cells.
uint32_t FontCellCount(const FontHeader* header) {
  if (header->lastCol < header->firstCol || header->lastRow < header->firstRow) return 0;
  return static_cast<uint32_t>(header->lastCol - header->firstCol + 1) *
         static_cast<uint32_t>(header->lastRow - header->firstRow + 1);
}

namespace {
int LastFontPrivateSlot = 0;
}  // namespace

// Slot 0 is always the font's WindowsFontData, so the slots handed out start at 1.
void ResetFontPrivateSlots() { LastFontPrivateSlot = 0; }
int NextFontPrivateSlot() { return ++LastFontPrivateSlot; }
