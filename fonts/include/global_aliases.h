// The "Global Aliases" element: the aliases of the global alias file and the session aliases that font
// substitution adds, held in a font directory index of alias entries only.
#pragma once

#include "font_dir.h"
#include "font_status.h"

extern int GlobalAliasesTypeIndex;
// The GlobalAliasFile setting, read once per process by InitFontSystem.
extern char* GlobalAliasFileName;

FontStatus RegisterGlobalAliasesType(const char* fileName);
int GlobalAliasesClaimsName(const char* name);
FontStatus GlobalAliasesInitElement(FontPathElement* element, uint32_t format);
FontStatus GlobalAliasesResetElement(FontPathElement* element);
FontStatus ReadGlobalAliases(const char* fileName, FontDirIndex** index);
FontStatus AddSessionAlias(const char* alias, const char* fontName);
FontStatus ClearSessionAliases();
// Appends "alias" "font" (quotes and backslashes escaped) to the global alias file; FontPathBad when it
// cannot be opened for appending.
FontStatus AppendGlobalAlias(const char* alias, const char* fontName);
