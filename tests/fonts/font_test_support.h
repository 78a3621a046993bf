// Helpers of the font tests: fixture paths, a small BDF reader to compare decoded fonts with their source,
// and the fake atom table the font readers intern property names in.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "font_record.h"

std::string FixturePath(const std::string& name);  // generated PCF files and unpacked real fonts
std::string SourcePath(const std::string& name);  // the BDF sources
std::vector<uint8_t> ReadBytes(const std::string& path);

struct BdfGlyph {
  int encoding = 0;
  int dwidth = 0;
  int width = 0, height = 0, xoff = 0, yoff = 0;
  std::vector<std::vector<uint8_t>> rows;  // (width + 7) / 8 bytes each, most significant bit first
};
struct BdfFont {
  int ascent = 0, descent = 0, defaultChar = -1;
  std::map<int, BdfGlyph> glyphs;  // by encoding
  std::map<std::string, std::string> properties;
};
BdfFont ReadBdf(const std::string& path);

// The metrics a BDF glyph must decode to.
GlyphMetrics BdfMetrics(const BdfGlyph& g);
// One row of a decoded glyph, most significant bit first, cut to the glyph's width (padding checked clear).
std::vector<uint8_t> GlyphRow(const GlyphRecord& glyph, int padding, int row, std::string* paddingFault);

// The name of an atom of the fake table, "" for an unknown one.
std::string FakeAtomName(uint32_t atom);
void SetFakeAtomFailure(bool fail);

// A font read from bytes with the given format; released with the destructor.
struct LoadedFont {
  FontRecord* font = nullptr;
  FontStatus status = FontAllocFailed;
  LoadedFont(const std::vector<uint8_t>& bytes, int bitOrder = 1, int byteOrder = 1, int padding = 2, int unit = 1);
  ~LoadedFont();
  LoadedFont(const LoadedFont&) = delete;
  LoadedFont& operator=(const LoadedFont&) = delete;
  const BitmapFontData* data() const { return static_cast<const BitmapFontData*>(font->fontData); }
  const GlyphRecord* Glyph(int row, int col) const;
};
