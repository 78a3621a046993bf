// Reading fonts in the Portable Compiled Format: files completely, in-memory images without their bitmaps,
// and the header alone for listing with info.
#pragma once
#include <cstdint>
#include <cstdio>

#include "font_record.h"

// PCF files larger than this are refused.
constexpr uint32_t kMaxPcfFileBytes = 64u << 20;

// The whole font from a PCF file; glyph bits are converted to the given bitmap format. FontOk, or
// FontAllocFailed for any failure (malformed file or memory), with everything made freed again.
FontStatus ReadPcfFont(FontRecord* font, std::FILE* file, int bitOrder, int byteOrder, int rowPadding, int scanUnit);
FontStatus ReadPcfFontInfo(FontHeader* header, std::FILE* file);
// The same over the bytes of a PCF file.
FontStatus ReadPcfFontFromBytes(FontRecord* font, const uint8_t* data, uint32_t size, int bitOrder, int byteOrder,
                                int rowPadding, int scanUnit);
FontStatus ReadPcfFontInfoFromBytes(FontHeader* header, const uint8_t* data, uint32_t size);
// ReadPcfFont, then the glyph strips; with strips the font's glyph-bitmap method is StripGlyphBitmaps.
FontStatus OpenPcfFileFont(FontRecord* font, std::FILE* file, int bitOrder, int byteOrder, int rowPadding,
                           int scanUnit);
FontStatus PcfFileFontInfo(FontHeader* header, std::FILE* file);

// In-memory images (the "PCF" resource of font modules): integers are read least significant byte first
// whatever a table's format says, and no bitmaps are read.
void SetPcfImage(const uint8_t* image, uint32_t size);
FontStatus ReadPcfFontFromMemory(FontRecord* font, int bitOrder, int byteOrder, int rowPadding, int scanUnit);
FontStatus ReadPcfFontInfoFromMemory(FontHeader* header);
FontStatus LoadPcfResourceFont(FontRecord* font, const uint8_t* image, uint32_t size);
FontStatus PcfResourceFontInfo(FontHeader* header, const uint8_t* image, uint32_t size);

// Frees the property arrays of a header filled by an info read.
void FreeFontHeaderProperties(FontHeader* header);
