// Font services whose own topics are not built yet.
#include "font_substitution.h"

// Substitution stays off until the substitution dialog and its candidate search land; the settings layer
// will set the mode from the AutomaticAliasing setting.
int FontSubstitutionMode = 0;
int BeginFontSubstitution(ClientRecord*, const char*, int, int, uint32_t, uint32_t) { return 0; }
