// The font file handlers of font directories, chosen by the file name's suffix.
#include <cstring>

#include "bitmap_format.h"
#include "font_dir.h"
#include "heap.h"
#include "font_modules.h"
#include "pcf_reader.h"

namespace {

// Picks the handler for a font file by comparing the end of its name with the registered suffixes.
// Registration fills a small fixed array, which lookups scan in registration order, so nothing is
// found before it has run. The PCF handler closes its stream before returning and hands out a font
// record only after a successful load.
constexpr int kMaxHandlers = 4;
FontFileHandler* handlers[kMaxHandlers];
int handlerCount = 0;
bool handlersRegistered = false;

FontFileHandler pcfHandler = {".pcf", 4, PcfHandlerOpen, nullptr, PcfHandlerInfo, nullptr, 0};
FontFileHandler fonHandler = {".fon", 4, FonHandlerOpen, nullptr, FonHandlerInfo, nullptr, 0};

// Folds ASCII letters only, independent of the locale. Both strings must have n readable
// characters.
bool SameIgnoringCase(const char* a, const char* b, int n) {
  for (int i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

FontRecord* NewFileFontRecord() {
  auto* font = static_cast<FontRecord*>(Xalloc(sizeof(FontRecord)));
  if (font) InitFontRecord(font);
  return font;
}

void FreeFileFontRecord(FontRecord* font) {
  Xdealloc(font->privates);
  Xdealloc(font);
}

}  // namespace

// Stores the pointer itself, so the handler must outlive the table. The first handler of a suffix
// wins; a repeated suffix or a full table leaves the new one out without notice.
void RegisterFontFileHandler(FontFileHandler* handler) {
  for (int i = 0; i < handlerCount; ++i)
    if (std::strcmp(handlers[i]->suffix, handler->suffix) == 0) return;
  if (handlerCount == kMaxHandlers) return;
  handler->index = handlerCount;
  handlers[handlerCount++] = handler;
}

void RegisterFontFileHandlers() {
  if (handlersRegistered) return;
  handlersRegistered = true;
  RegisterFontFileHandler(&pcfHandler);
  RegisterFontFileHandler(&fonHandler);
}

FontFileHandler* FindFontFileHandler(const char* fileName) {
  size_t length = std::strlen(fileName);
  for (int i = 0; i < handlerCount; ++i) {
    FontFileHandler* h = handlers[i];
    // Keeps the comparison from starting before the name: "a.p" has 3 characters and is skipped
    // for a suffix of 4, while "FONT.PCF" is compared from offset 4.
    if (length >= static_cast<size_t>(h->suffixLength) &&
        SameIgnoringCase(fileName + length - h->suffixLength, h->suffix, h->suffixLength))
      return h;
  }
  return nullptr;
}

FontStatus PcfHandlerOpen(FontPathElement* element, FontRecord** out, uint32_t flags, FontDirEntry* entry,
                          const char* path, uint32_t format, uint32_t formatMask) {
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return FontNotFound;
  FontRecord* font = NewFileFontRecord();
  if (!font) {
    std::fclose(file);
    return FontAllocFailed;
  }
  int bitOrder, byteOrder, rowPadding, scanUnit, imageRect = 0;
  DefaultBitmapFormat(&bitOrder, &byteOrder, &rowPadding, &scanUnit);
  // Takes scanUnit before rowPadding, the reverse of DefaultBitmapFormat and OpenPcfFileFont. All
  // are ints, so a swapped pair would compile unnoticed.
  FontStatus status = DecodeBitmapFormat(format, formatMask, &bitOrder, &byteOrder, &scanUnit, &rowPadding, &imageRect);
  if (status == FontOk) status = OpenPcfFileFont(font, file, bitOrder, byteOrder, rowPadding, scanUnit);
  std::fclose(file);
  if (status != FontOk) {
    FreeFileFontRecord(font);
    return status;
  }
  font->format = format;
  *out = font;
  return FontOk;
}

FontStatus PcfHandlerInfo(FontHeader* header, const char* path) {
  if (!FindFontFileHandler(path)) return FontNotFound;
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return FontNotFound;
  FontStatus status = PcfFileFontInfo(header, file);
  std::fclose(file);
  return status;
}
