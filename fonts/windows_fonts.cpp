// The "Microsoft Windows Fonts" element type: an index of the display's fonts built anew at every path
// installation, opened through the display back end and listed like a font directory.
#include "windows_fonts.h"

#include <cstring>

#include "font_path.h"
#include "heap.h"
#include "text_utils.h"
#include "xlfd_names.h"

WindowsFontOptions WinFontOptions = {0, 6, 48};
// WinFontsInitElement refuses an element while this is null, so opening and closing use it
// unchecked; WinFontsScalableInfo makes its own test.
const WindowsFontServices* WindowsFonts = nullptr;
int WindowsFontsTypeIndex = -1;

namespace {

constexpr char kElementName[] = "Microsoft Windows Fonts";

FontDirIndex* IndexOf(FontPathElement* element) { return static_cast<FontDirIndex*>(element->privateData); }

// Any build failure is reported as a bad path element. The index is sorted before it is stored, so
// lookups through the element see it in sorted order.
FontStatus WinFontsInitElement(FontPathElement* element, uint32_t) {
  if (!WindowsFonts) return FontPathBad;
  FontDirIndex* index = nullptr;
  FontStatus status = WindowsFonts->buildIndex(WinFontOptions, &index);
  if (status != FontOk) return FontPathBad;
  SortFontDirIndex(index);
  element->privateData = index;
  return FontOk;
}

// The display's fonts may have changed: every installation enumerates them again.
FontStatus WinFontsResetElement(FontPathElement*) { return FontElementStale; }

FontStatus WinFontsFreeElement(FontPathElement* element) {
  FreeFontDirIndex(IndexOf(element));
  element->privateData = nullptr;
  return FontOk;
}

FontStatus OpenFixedEntry(FontDirEntry* entry, FontRecord** font) {
  FontStatus status = WindowsFonts->openEntry(entry, font);
  // Set only on success, when there is a font to write to. WinFontsCloseFont reads the entry back
  // to decide whether a scaled instance must be removed.
  if (status == FontOk) (*font)->elementData = entry;
  return status;
}

// An entry found under the name but of another type counts as not found, which protects callers
// that go on to use its scalable record.
FontDirEntry* FindEntry(FontDirTable* table, const char* name, int type) {
  size_t length = std::strlen(name);
  FontNameRecord record = {name, static_cast<int>(length), CountDashes(name, length)};
  FontDirEntry* entry = FindFontDirEntry(table, &record);
  return entry && entry->type == type ? entry : nullptr;
}

// The scalable entry whose scalable form the name has, and the name's sizes completed from its defaults.
FontDirEntry* FindScalableEntry(FontDirIndex* index, const char* lowered, ScalableFields* fields) {
  size_t length = std::strlen(lowered);
  // A full XLFD name has exactly 14 dashes; anything else is left to the fixed lookup.
  if (CountDashes(lowered, length) != 14) return nullptr;
  // The parser works on this copy, because OpenScaled still needs the original name. Callers have
  // limited the length, so the copy fits with its terminator.
  char scalable[kMaxFontNameLength];
  std::memcpy(scalable, lowered, length + 1);
  if (!ParseXlfdName(scalable, sizeof scalable, fields, kXlfdScalableForm)) return nullptr;
  FontDirEntry* entry = FindEntry(&index->scalable, scalable, kWinScalableEntry);
  // The fields are complete only when an entry is returned; after a null result they must not be
  // used.
  if (!entry || !CompleteScalableFields(fields, &ScalableRecordOf(entry)->defaults)) return nullptr;
  return entry;
}

// A scalable face at the name's sizes: an instance already open, a fixed entry of exactly those sizes, or
// a new instance.
FontStatus OpenScaled(FontDirIndex* index, FontDirEntry* entry, const char* lowered, const ScalableFields& fields,
                      FontRecord** font) {
  WinScalableRecord* record = ScalableRecordOf(entry);
  // A second open at the same sizes shares the font already open. An instance recorded without a
  // font answers not found at once, with no new attempt.
  if (ScaledInstance* open = FindWinScaledInstance(&record->instances, &fields)) {
    if (!open->font) return FontNotFound;
    *font = open->font;
    return FontOk;
  }
  char sized[kMaxFontNameLength];
  std::memcpy(sized, lowered, std::strlen(lowered) + 1);
  // If the sizes cannot be written into the name, or no fixed entry matches it, a new instance is
  // made. A fixed font opened here is not added to the instances.
  if (RewriteXlfdSizes(sized, sizeof sized, &fields))
    if (FontDirEntry* fixed = FindEntry(&index->nonScalable, sized, kWinFixedEntry)) return OpenFixedEntry(fixed, font);
  // If the new font cannot be recorded as an instance it is still returned, but with null
  // elementData, so closing it skips the removal and later opens cannot share it.
  FontStatus status = WindowsFonts->openScaled(entry, fields, font);
  if (status != FontOk) return status;
  (*font)->elementData = AddWinScaledInstance(&record->instances, &fields, *font, 0) ? entry : nullptr;
  return FontOk;
}

FontStatus WinFontsOpenFont(ClientRecord*, FontPathElement* element, uint32_t, const char* name, int nameLength,
                            uint32_t, uint32_t, uint32_t, FontRecord** font, char**) {
  // The name comes with a length, and the limit leaves one byte for the terminator added below.
  if (nameLength < 0 || nameLength >= kMaxFontNameLength) return FontAllocFailed;
  char lowered[kMaxFontNameLength];
  CopyLowercaseLatin1(lowered, name, static_cast<size_t>(nameLength));
  lowered[nameLength] = '\0';
  FontDirIndex* index = IndexOf(element);
  ScalableFields fields;
  // The scalable form is tried first, and its result is final: a failure in OpenScaled does not
  // fall back to the fixed lookup below.
  if (FontDirEntry* scalable = FindScalableEntry(index, lowered, &fields))
    return OpenScaled(index, scalable, lowered, fields, font);
  FontDirEntry* entry = FindEntry(&index->nonScalable, lowered, kWinFixedEntry);
  return entry ? OpenFixedEntry(entry, font) : FontNotFound;
}

void WinFontsCloseFont(FontPathElement*, FontRecord* font) {
  auto* entry = static_cast<FontDirEntry*>(font->elementData);
  // The instance goes first, so that no later open can find a font being destroyed. destroyFont
  // comes last because the steps before it still use the record.
  if (entry && entry->type == kWinScalableEntry) RemoveWinScaledInstance(&ScalableRecordOf(entry)->instances, font);
  font->elementData = nullptr;
  WindowsFonts->deleteHandle(font);
  font->destroyFont(font);
}

}  // namespace

// The options are read when an index is built, so a change does not affect elements already
// initialized.
void SetWindowsFontOptions(const WindowsFontOptions& options) { WinFontOptions = options; }

int WinFontsClaimsName(const char* name) { return std::strcmp(name, kElementName) == 0; }

int RegisterWindowsFontsType() {
  WindowsFontsTypeIndex = RegisterFontPathType(WinFontsClaimsName, WinFontsInitElement, WinFontsFreeElement,
                                               WinFontsResetElement, WinFontsOpenFont, WinFontsCloseFont,
                                               FontDirListFonts, FontDirStartListWithInfo, FontDirNextListWithInfo,
                                               nullptr, nullptr);
  return WindowsFontsTypeIndex;
}

// On success the result is either the header of an open font, which belongs to that font, or the
// caller's measured, filled in by the back end. Callers must check the status first, since the
// pointer is set to measured even if measuring then fails.
FontStatus WinFontsScalableInfo(FontDirIndex* index, const char* name, int length, FontHeader* measured,
                                FontHeader** header) {
  if (!WindowsFonts || length < 0 || length >= kMaxFontNameLength) return FontNotFound;
  char lowered[kMaxFontNameLength];
  CopyLowercaseLatin1(lowered, name, static_cast<size_t>(length));
  lowered[length] = '\0';
  ScalableFields fields;
  FontDirEntry* entry = FindScalableEntry(index, lowered, &fields);
  if (!entry) return FontNotFound;
  if (ScaledInstance* open = FindWinScaledInstance(&ScalableRecordOf(entry)->instances, &fields)) {
    if (!open->font) return FontNotFound;
    *header = &open->font->header;
    return FontOk;
  }
  *header = measured;
  return WindowsFonts->scaledInfo(entry, fields, measured);
}
