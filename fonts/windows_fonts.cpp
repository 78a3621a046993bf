// The "Microsoft Windows Fonts" element type: an index of the display's fonts built anew at every path
// installation, opened through the display back end and listed like a font directory.
#include "windows_fonts.h"

#include <cstring>

#include "font_path.h"
#include "heap.h"
#include "text_utils.h"
#include "xlfd_names.h"

WindowsFontOptions WinFontOptions = {0, 6, 48};
const WindowsFontServices* WindowsFonts = nullptr;
int WindowsFontsTypeIndex = -1;

namespace {

constexpr char kElementName[] = "Microsoft Windows Fonts";

FontDirIndex* IndexOf(FontPathElement* element) { return static_cast<FontDirIndex*>(element->privateData); }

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

FontStatus WinFontsOpenFont(ClientRecord*, FontPathElement* element, uint32_t, const char* name, int nameLength,
                            uint32_t, uint32_t, uint32_t, FontRecord** font, char**) {
  if (nameLength < 0 || nameLength >= kMaxFontNameLength) return FontAllocFailed;
  char lowered[kMaxFontNameLength];
  CopyLowercaseLatin1(lowered, name, static_cast<size_t>(nameLength));
  FontNameRecord record = {lowered, nameLength, CountDashes(lowered, static_cast<size_t>(nameLength))};
  FontDirEntry* entry = FindFontDirEntry(&IndexOf(element)->nonScalable, &record);
  if (!entry || entry->type != kWinFixedEntry) return FontNotFound;
  FontStatus status = WindowsFonts->openEntry(entry, font);
  if (status == FontOk) (*font)->elementData = entry;
  return status;
}

void WinFontsCloseFont(FontPathElement*, FontRecord* font) {
  font->elementData = nullptr;
  WindowsFonts->deleteHandle(font);
  font->destroyFont(font);
}

}  // namespace

void SetWindowsFontOptions(const WindowsFontOptions& options) { WinFontOptions = options; }

int WinFontsClaimsName(const char* name) { return std::strcmp(name, kElementName) == 0; }

int RegisterWindowsFontsType() {
  WindowsFontsTypeIndex = RegisterFontPathType(WinFontsClaimsName, WinFontsInitElement, WinFontsFreeElement,
                                               WinFontsResetElement, WinFontsOpenFont, WinFontsCloseFont,
                                               FontDirListFonts, FontDirStartListWithInfo, FontDirNextListWithInfo,
                                               nullptr, nullptr);
  return WindowsFontsTypeIndex;
}
