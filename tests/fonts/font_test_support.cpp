/*
 * Gives the font tests their inputs and the expected values to hold decoded fonts against. A BDF
 * source is parsed into glyphs and properties, BdfMetrics turns a glyph's box into the metrics a
 * decoder should report, and GlyphRow cuts a decoded row down to the bytes that the BDF lists.
 * LoadedFont runs the PCF reader over bytes in memory and cleans up according to its status.
 * Property names met on the way are interned in a table shared by the whole process, so atoms from
 * one test are still known in the next.
 */
#include "font_test_support.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "bitmap_font.h"
#include "bitmap_format.h"
#include "font_atoms.h"
#include "heap.h"
#include "pcf_reader.h"

namespace {
// Slot 0 is taken by the empty string, so real atoms start at 1 and 0 can mean "no such atom".
std::vector<std::string> atoms = {""};
bool atomFailure = false;
}  // namespace

// Known names are looked up before the failure flag is tested, so a simulated shortage hits new
// names alone.
uint32_t AtomForName(const char* name, uint32_t length, bool create) {
  std::string s(name, length);
  for (size_t i = 1; i < atoms.size(); ++i)
    if (atoms[i] == s) return static_cast<uint32_t>(i);
  if (!create) return 0;
  if (atomFailure) return kAtomAllocFailed;
  atoms.push_back(s);
  return static_cast<uint32_t>(atoms.size() - 1);
}

// Atom 0 and unknown atoms give null here, where FakeAtomName gives an empty string.
const char* NameOfAtom(uint32_t atom) { return atom > 0 && atom < atoms.size() ? atoms[atom].c_str() : nullptr; }

std::string FakeAtomName(uint32_t atom) { return atom < atoms.size() ? atoms[atom] : std::string(); }
void SetFakeAtomFailure(bool fail) { atomFailure = fail; }

std::string FixturePath(const std::string& name) { return std::string(QUILLON_FONT_FIXTURES) + "/" + name; }
std::string SourcePath(const std::string& name) { return std::string(QUILLON_FONT_SOURCES) + "/" + name; }

// A file that cannot be opened yields an empty vector, not an error; callers that depend on the
// file have to check for it.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Works line by line in three states: bitmap rows, properties, and everything else. Within a
// bitmap or the property list the first word is data, so those states are handled before the
// general keywords.
BdfFont ReadBdf(const std::string& path) {
  BdfFont font;
  std::ifstream in(path);
  std::string line;
  BdfGlyph glyph;
  bool inBitmap = false, inProperties = false;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (inBitmap) {
      if (key == "ENDCHAR") {
        // Stored by encoding, so a later glyph with the same encoding would replace this one.
        font.glyphs[glyph.encoding] = glyph;
        inBitmap = false;
        continue;
      }
      std::vector<uint8_t> row;
      for (size_t i = 0; i + 1 < key.size(); i += 2) row.push_back(static_cast<uint8_t>(std::stoi(key.substr(i, 2), nullptr, 16)));
      // Brings the row to the width given by BBX, which must have come before BITMAP; a glyph 6
      // wide keeps 1 byte, one 17 wide keeps 3.
      row.resize(static_cast<size_t>((glyph.width + 7) / 8));
      glyph.rows.push_back(row);
      continue;
    }
    if (inProperties) {
      if (key == "ENDPROPERTIES") {
        inProperties = false;
        continue;
      }
      std::string value;
      std::getline(words >> std::ws, value);
      // Drops the outer quotes of a string property; numbers stay as text.
      if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
      font.properties[key] = value;
      if (key == "FONT_ASCENT") font.ascent = std::stoi(value);
      if (key == "FONT_DESCENT") font.descent = std::stoi(value);
      if (key == "DEFAULT_CHAR") font.defaultChar = std::stoi(value);
      continue;
    }
    if (key == "STARTPROPERTIES") inProperties = true;
    // A fresh glyph, or the rows of the previous one would be carried along.
    if (key == "STARTCHAR") glyph = BdfGlyph();
    if (key == "ENCODING") words >> glyph.encoding;
    if (key == "DWIDTH") words >> glyph.dwidth;
    if (key == "BBX") words >> glyph.width >> glyph.height >> glyph.xoff >> glyph.yoff;
    if (key == "BITMAP") inBitmap = true;
  }
  return font;
}

// The y offset is that of the box's lower edge: height 13 with offset -2 gives ascent 11 and
// descent 2. The remaining field stays zero, so whole records can be compared with memcmp.
GlyphMetrics BdfMetrics(const BdfGlyph& g) {
  GlyphMetrics m{};
  m.leftSideBearing = static_cast<int16_t>(g.xoff);
  m.rightSideBearing = static_cast<int16_t>(g.xoff + g.width);
  m.characterWidth = static_cast<int16_t>(g.dwidth);
  m.ascent = static_cast<int16_t>(g.height + g.yoff);
  m.descent = static_cast<int16_t>(-g.yoff);
  return m;
}

// Expects rows with the most significant bit first. paddingFault is written only when stray bits
// are found, so the caller passes an empty string and tests it afterwards.
std::vector<uint8_t> GlyphRow(const GlyphRecord& glyph, int padding, int row, std::string* paddingFault) {
  int width = glyph.metrics.rightSideBearing - glyph.metrics.leftSideBearing;
  uint32_t rowBytes = RepaddedRowBytes(padding, width);
  const uint8_t* at = glyph.bits + static_cast<uint32_t>(row) * rowBytes;
  size_t used = static_cast<size_t>((width + 7) / 8);
  std::vector<uint8_t> out(at, at + used);
  if (width % 8) {
    // Covers the unused low bits of the last byte: a width of 6 gives 0x03.
    uint8_t mask = static_cast<uint8_t>(0xFF >> (width % 8));
    if (out.back() & mask) *paddingFault = "bits set past the glyph width";
  }
  for (uint32_t i = static_cast<uint32_t>(used); i < rowBytes; ++i)
    if (at[i]) *paddingFault = "padding bytes not zero";
  return out;
}

LoadedFont::LoadedFont(const std::vector<uint8_t>& bytes, int bitOrder, int byteOrder, int padding, int unit) {
  font = static_cast<FontRecord*>(Xalloc(sizeof(FontRecord)));
  InitFontRecord(font);
  status = ReadPcfFontFromBytes(font, bytes.data(), static_cast<uint32_t>(bytes.size()), bitOrder, byteOrder,
                                padding, unit);
}

// After a successful read destroyFont releases everything, the record included. After a failed one
// the record and its privates are still the caller's to free.
LoadedFont::~LoadedFont() {
  if (status == FontOk) {
    font->destroyFont(font);
  } else {
    Xdealloc(font->privates);
    Xdealloc(font);
  }
}

const GlyphRecord* LoadedFont::Glyph(int row, int col) const {
  uint8_t chars[2] = {static_cast<uint8_t>(row), static_cast<uint8_t>(col)};
  uint32_t n = 0;
  GlyphRecord* glyph = nullptr;
  GetBitmapGlyphs(font, 1, chars, TwoD16Bit, &n, &glyph);
  return n ? glyph : nullptr;
}
