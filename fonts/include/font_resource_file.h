// Windows font files built from X bitmap fonts: a font module (an NE file with a FONTDIR, one FNT font and
// the "PCF", "LNAME" and "FNAME" resources) that Windows can add with AddFontResource. Only the file format
// lives here; naming, installing and the Windows font handle belong to the display back end, which offers
// them through FontFiles.
#pragma once
#include <cstdint>
#include <cstdio>

#include "font_record.h"

constexpr uint32_t kFontTemplateBytes = 1024;  // the MZ head taken from the template module
constexpr uint32_t kMaxFntBytes = 262140;  // an FNT of this size or more is not written
constexpr int kFntFaceNameBytes = 35;  // a generated face name with its NUL

// What the FNT writer needs of a font.
struct FntDescription {
  uint16_t ordinal;
  uint32_t glyphCount;  // existing glyphs
  uint32_t cellCount;
  int32_t ascent;
  int32_t descent;
  int32_t cellHeight;
  int32_t maxWidth;
  int32_t minWidth;
  int32_t averageWidth;
  uint64_t byteColumns;
  bool proportional;
  char copyright[60];
  const char* faceText;  // the FONT property's string; "" when the font has none
  char faceName[kFntFaceNameBytes];
  uint32_t faceNameLength;  // with the NUL
  uint32_t tableBytes;
  uint32_t fntBytes;
  bool version3;
};

// The description of a font with one row of cells, its face name made from the base name and the time;
// false when the font cannot be written (more than one row, no glyphs, no height, or an FNT that would reach
// kMaxFntBytes).
bool DescribeFntFont(const FontRecord* font, const char* baseName, int64_t seconds, FntDescription* out);

// "<base> P<seconds>" for a proportional font, "<base> F<seconds>" for a fixed-width one, cut to fit.
void BuildFaceNameResource(const char* baseName, bool proportional, int64_t seconds, char* out);

// The file in the heap blocks that are written one after the other: the template head with the NE block
// and FONTDIR; the FNT; LNAME and FNAME. No block is larger than the FNT, so that the 16-bit
// configuration (whose blocks end at 65520 bytes) writes every font whose FNT has a block.
struct FontResourceParts {
  uint8_t* blocks[3];
  uint32_t sizes[3];
};
// False (nothing kept) when the font cannot be written, the template is shorter than its head, or memory is
// short.
bool BuildFontResourceParts(const FontRecord* font, const char* baseName, int64_t seconds, const uint8_t* templ,
                            uint32_t templateLength, FontResourceParts* parts);
void FreeFontResourceParts(FontResourceParts* parts);

// The whole file in a heap block (the caller frees it); false as for the parts, or when no block of the
// whole file's size can be had.
bool BuildFontResourceImage(const FontRecord* font, const char* baseName, int64_t seconds, const uint8_t* templ,
                            uint32_t templateLength, uint8_t** image, uint32_t* size);

// Writes the font's file, named after the base name and the current time; FontOk, or 0 when nothing
// usable was written.
int WriteFontResourceFile(const FontRecord* font, std::FILE* file, const char* baseName, const uint8_t* templ,
                          uint32_t templateLength);

// The display back end's part: a font given its Windows form from a written file, and a font module of a
// font directory installed unchanged.
struct FontFileServices {
  // FontOk when the font was written and installed; 0 when no file was made (nothing stays on disk).
  int (*buildFontResourceFile)(FontRecord* font);
  // FontOk or FontAllocFailed; the module's bytes are read for its "FNAME" resource.
  FontStatus (*installFontResourceFile)(const uint8_t* module, uint32_t size, FontRecord* font, const char* fileName);
};
// Null where there is no display (the host build): fonts keep glyph strips, modules have no Windows form.
extern const FontFileServices* FontFiles;
