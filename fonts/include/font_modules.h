// Font module files (".fon") named in font directories: the X description of the module's font, read from
// its "PCF" resource or, in older files, its "SNF" image, with every offset checked against the file.
#pragma once
#include <cstdint>

#include "font_dir.h"
#include "font_record.h"

// Module files larger than this are refused.
constexpr uint32_t kMaxFontModuleBytes = 16u << 20;

// The whole file in a heap block (freed by the caller); null when it cannot be read or is larger than
// kMaxFontModuleBytes.
uint8_t* ReadFontModuleFile(const char* path, uint32_t* size);

// The data of the first of the module's first five resource types that is named `type`; null when there is
// none or an offset or length leaves the file.
const uint8_t* FindModuleResource(const uint8_t* file, uint32_t size, const char* type, uint32_t* length);

// SNF images: version 4 at both places, 16-bit fields, no glyph bits.
FontStatus LoadSnfResourceFont(FontRecord* font, const uint8_t* image, uint32_t size);
FontStatus SnfResourceFontInfo(FontHeader* header, const uint8_t* image, uint32_t size);

// The ".fon" pair of font file handlers.
FontStatus FonHandlerOpen(FontPathElement* element, FontRecord** font, uint32_t flags, FontDirEntry* entry,
                          const char* path, uint32_t format, uint32_t formatMask);
FontStatus FonHandlerInfo(FontHeader* header, const char* path);
