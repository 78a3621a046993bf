// Font services whose own topics are not built yet.
#include <cstring>

#include "font_path.h"
#include "font_substitution.h"
#include "windows_fonts.h"

// Substitution stays off until the substitution dialog and its candidate search land; the settings layer
// will set the mode from the AutomaticAliasing setting.
int FontSubstitutionMode = 0;
int BeginFontSubstitution(ClientRecord*, const char*, int, int, uint32_t, uint32_t) { return 0; }

// The Windows fonts element keeps its place in the type order; until the enumeration of the display's
// fonts lands, the element cannot be made and is left out of a path with the usual warning.
int WindowsFontsTypeIndex = -1;
namespace {
int ClaimsWindowsFonts(const char* name) { return std::strcmp(name, "Microsoft Windows Fonts") == 0; }
FontStatus NoWindowsFonts(FontPathElement*, uint32_t) { return FontPathBad; }
FontStatus KeepNothing(FontPathElement*) { return FontElementStale; }
FontStatus FreeNothing(FontPathElement*) { return FontOk; }
}  // namespace
int RegisterWindowsFontsType() {
  WindowsFontsTypeIndex = RegisterFontPathType(ClaimsWindowsFonts, NoWindowsFonts, FreeNothing, KeepNothing, nullptr,
                                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  return WindowsFontsTypeIndex;
}
