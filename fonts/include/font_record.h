// An open font: its header, metrics, glyphs, methods and private data, shared by the protocol engine, the
// font path element types, the font readers and the text drawing.
#pragma once
#include <cstdint>

#include "font_status.h"
#include "font_tables.h"

struct FontPathElement;
struct FontRecord;

// The X11 CHARINFO, in wire order; QueryFont copies it unchanged.
struct GlyphMetrics {
  int16_t leftSideBearing;
  int16_t rightSideBearing;
  int16_t characterWidth;
  int16_t ascent;
  int16_t descent;
  uint16_t attributes;
};

// One glyph of a bitmap font: metrics, then its image (null when the glyph has no pixels or no bits were
// read). Rows hold (right - left bearing) pixels, ascent + descent rows, in the font's bitmap format.
struct GlyphRecord {
  GlyphMetrics metrics;
  uint8_t* bits;
};

struct FontProperty {
  uint32_t name;  // atom
  uint32_t value;  // atom when the property's string flag is set
};

enum : uint32_t {
  kFontNoOverlap = 0x001,
  kFontTerminal = 0x002,
  kFontConstantMetrics = 0x004,
  kFontConstantWidth = 0x008,
  kFontInkInside = 0x010,
  kFontInkMetrics = 0x020,
  kFontAllExist = 0x040,
  kFontDirectionMask = 0x180,
  kFontDirectionShift = 7,
  kFontCachable = 0x200,
  kFontAnamorphic = 0x400,
};

struct FontHeader {
  uint16_t firstCol;
  uint16_t lastCol;
  uint16_t firstRow;
  uint16_t lastRow;
  uint16_t defaultChar;  // row in the high byte, column in the low byte
  uint16_t pad;
  uint32_t flags;
  int16_t maxOverlap;
  uint16_t pad2;
  GlyphMetrics maxBounds;
  GlyphMetrics minBounds;
  GlyphMetrics inkMaxBounds;
  GlyphMetrics inkMinBounds;
  int16_t fontAscent;
  int16_t fontDescent;
  uint32_t propertyCount;
  FontProperty* properties;
  uint8_t* propertyIsString;
};

enum GlyphEncoding : int { OneByteLinear = 0, OneByteMatrix = 1, TwoByteLinear = 2, TwoD16Bit = 3 };

using LookupGlyphsFunction = FontStatus (*)(FontRecord* font, uint32_t count, const uint8_t* chars,
                                            GlyphEncoding encoding, uint32_t* glyphCount, GlyphRecord** glyphs);
using LookupMetricsFunction = FontStatus (*)(FontRecord* font, uint32_t count, const uint8_t* chars,
                                             GlyphEncoding encoding, uint32_t* glyphCount,
                                             const GlyphMetrics** metrics);
using DestroyFontFunction = void (*)(FontRecord* font);

struct FontRecord {
  int32_t referenceCount;
  FontHeader header;
  uint8_t bitOrder;  // 1 = most significant bit first
  uint8_t byteOrder;  // 1 = most significant byte first
  uint8_t glyphPadding;  // row padding in bytes: 1, 2, 4 or 8
  uint8_t scanUnit;  // bytes
  uint32_t format;  // the bitmap format word the font was opened with
  LookupGlyphsFunction lookupGlyphs;
  LookupMetricsFunction lookupMetrics;
  DestroyFontFunction destroyFont;
  FontPathElement* element;
  void* fontData;  // BitmapFontData for bitmap fonts
  void* elementData;  // what the element type keeps for the font
  int32_t lastPrivate;  // -1 = none
  void** privates;
};

// Where a character's glyph lies in the glyph strips: strip -1 means no glyph.
struct GlyphLocation {
  int32_t strip;
  int32_t y;
};

// A monochrome strip bitmap in memory: rows of rowBytes bytes (16-bit padded), most significant bit first,
// no more than kMaxStripBytes in all. The GDI back end makes its bitmaps from these.
struct GlyphStrip {
  int32_t rowBytes;
  int32_t rows;
  uint8_t* bits;
  void* deviceBitmap;  // the display's bitmap of the strip, made by the text drawing when first needed
};
constexpr int32_t kMaxStripBytes = 32000;

using GlyphBitmapsFunction = int (*)(FontRecord* font, uint32_t count, const uint8_t* chars,
                                     GlyphEncoding encoding, uint32_t* glyphCount, GlyphRecord** glyphs,
                                     const GlyphLocation** locations);

enum : uint8_t { kFontKindWindows = 0, kFontKindModule = 1, kFontKindPcf = 2, kFontKindServer = 3, kFontKindSnf = 5 };

// Private slot 0 of every open font: its Windows form (a Windows font, or glyph strips).
struct WindowsFontData {
  void* windowsFont;  // null when the font is drawn from glyph strips
  char faceName[35];
  uint8_t kind;
  int32_t stripCount;
  GlyphStrip* strips;
  FontTable<GlyphLocation> locations;  // one per character cell
  int32_t cellWidth;
  int32_t cellHeight;
  FontTable<GlyphRecord*> glyphTable;  // one per character cell
  GlyphRecord* defaultGlyph;
  GlyphBitmapsFunction glyphBitmaps;
  DestroyFontFunction savedUnload;
  char* fontFileName;
};

constexpr uint32_t kPcfFontVersion = 0x70636601;

// The font data of bitmap fonts (Windows, PCF, SNF).
struct GlyphBitsChunk;
struct BitmapFontData {
  uint32_t version;
  uint32_t glyphCount;
  uint32_t tableCount;
  FontTable<GlyphRecord> glyphs;
  FontTable<GlyphMetrics> inkMetrics;  // one per glyph, or empty
  void* scaledLink;  // always null
  FontTable<GlyphRecord*> encoding;  // one per character cell, row-major; null = missing
  GlyphRecord* defaultGlyph;
  // The chunks that hold the glyphs' bits (AllocateGlyphBits); null when no glyph has bits.
  GlyphBitsChunk* glyphBitsChunks;
};

void InitFontRecord(FontRecord* font);
void ClearFontHeaderExtras(FontHeader* header);
// Grows the private slot array to index + 1 entries when needed; 0 when memory is short.
int StoreFontPrivate(FontRecord* font, int index, void* value);
WindowsFontData* NewWindowsFontData(FontRecord* font, uint8_t kind);
WindowsFontData* FontWindowsData(const FontRecord* font);
void FreeWindowsFontData(FontRecord* font);
// Set by the display back end that makes the strips' device bitmaps; the font frees them through it.
extern void (*ReleaseStripBitmap)(void* deviceBitmap);

// Number of character cells of a header: columns x rows (0 for inverted ranges).
uint32_t FontCellCount(const FontHeader* header);
