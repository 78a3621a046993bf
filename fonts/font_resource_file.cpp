// The NE font module written for an X bitmap font: the template's MZ head, the NE header with its resource,
// name and entry tables, then the FONTDIR, the FNT font, an empty "PCF", the "LNAME" (the X name) and the
// "FNAME" (the generated face name), each on a 16-byte boundary.
#include "font_resource_file.h"

#include <cstring>
#include <ctime>

#include "bitmap_format.h"
#include "font_atoms.h"
#include "glyph_strips.h"
#include "heap.h"

const FontFileServices* FontFiles = nullptr;

namespace {

constexpr uint32_t kNeHeaderBytes = 64;
constexpr uint32_t kResidentNamesAt = 192;
constexpr uint32_t kFnt2HeaderBytes = 118, kFnt3HeaderBytes = 148;
constexpr uint32_t kFontDirEntryBytes = 113;
constexpr uint32_t kFontDirHeaderPart = 109;  // version to face offset
constexpr int kModuleNameLimit = 8;
constexpr char kDescriptionHead[] = "FONTRES 133, 96, 72 : ";

// Rounds up to the next multiple of 16 and leaves multiples alone: 138 becomes 144 and 144 stays
// 144. The resource table counts in units of 16 bytes, so block sizes must divide evenly.
uint32_t Align16(uint64_t n) { return static_cast<uint32_t>((n + 15) & ~uint64_t{15}); }

// Little-endian writes into a block whose size was computed beforehand.
struct Writer {
  uint8_t* at;
  void U8(uint32_t v) { *at++ = static_cast<uint8_t>(v); }
  void U16(uint32_t v) {
    U8(v & 0xFF);
    U8((v >> 8) & 0xFF);
  }
  void U32(uint32_t v) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
  void Bytes(const void* p, uint32_t n) {
    std::memcpy(at, p, n);
    at += n;
  }
  void Zeros(uint32_t n) {
    std::memset(at, 0, n);
    at += n;
  }
};

// Null means that the cell has no glyph or that the font has no glyph table. The cell number
// itself is not checked, so callers keep it below the cell count.
const GlyphRecord* GlyphOfCell(const FontRecord* font, uint32_t cell) {
  const WindowsFontData* windows = FontWindowsData(font);
  return windows && !windows->glyphTable.Empty() ? windows->glyphTable[cell] : nullptr;
}

int32_t InkWidth(const GlyphRecord* g) { return g->metrics.rightSideBearing - g->metrics.leftSideBearing; }

// The pixel columns a glyph takes in the FNT bits: a glyph without bits still takes one.
int32_t ColumnWidth(const GlyphRecord* g) {
  int32_t width = InkWidth(g) > 0 ? InkWidth(g) : 0;
  return !g->bits && width <= 1 ? 1 : width;
}
// Glyph images are stored in columns one byte wide: a width of 9 takes 2 columns and a glyph
// without bits takes 1. The size calculation, the character table and the bit writer all rely on
// this one count, so a change here moves them together.
uint32_t ByteColumns(const GlyphRecord* g) { return static_cast<uint32_t>(ColumnWidth(g) + 7) / 8; }

// The name is looked up without creating an atom, so a name that was never interned simply gives
// null. The returned text belongs to the atom table and is not a copy for the caller to free.
const char* StringProperty(const FontRecord* font, const char* name) {
  const FontHeader& h = font->header;
  uint32_t atom = AtomForName(name, static_cast<uint32_t>(std::strlen(name)), false);
  if (atom == 0 || atom == kAtomAllocFailed || !h.properties || !h.propertyIsString) return nullptr;
  for (uint32_t i = 0; i < h.propertyCount; ++i)
    if (h.properties[i].name == atom && h.propertyIsString[i]) return NameOfAtom(h.properties[i].value);
  return nullptr;
}

int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

// Writes 118 bytes for version 2 and 148 for version 3. The same code fills the FNT resource and,
// through a scratch buffer, the FONTDIR entry, so both describe the font with identical values.
void WriteFntHeader(Writer& w, const FontRecord* font, const FntDescription& d, uint64_t bits) {
  const FontHeader& h = font->header;
  uint32_t headerBytes = d.version3 ? kFnt3HeaderBytes : kFnt2HeaderBytes;
  uint32_t bitsOffset = headerBytes + d.tableBytes;
  uint32_t defaultColumn = h.defaultChar & 0xFF;
  // The default character must lie in row 0 and inside the column range, because it is stored
  // relative to firstCol: character 63 in a font starting at 32 is written as 31. Otherwise the
  // first character, 0, stands in.
  bool defaultInRange = (h.defaultChar >> 8) == 0 && defaultColumn >= h.firstCol && defaultColumn <= h.lastCol;
  w.U16(d.version3 ? 0x300 : 0x200);
  w.U32(d.fntBytes);
  w.Bytes(d.copyright, sizeof d.copyright);
  w.U16(0);  // raster
  w.U16(10);  // points
  w.U16(30);  // vertical resolution
  w.U16(30);  // horizontal resolution
  w.U16(static_cast<uint32_t>(d.ascent));
  w.U16(0);  // internal leading
  w.U16(0);  // external leading
  w.Zeros(3);  // italic, underline, strike-out
  w.U16(400);
  w.U8(44);  // character set
  w.U16(d.proportional ? 0 : static_cast<uint32_t>(d.maxWidth));
  w.U16(static_cast<uint32_t>(d.cellHeight));
  w.U8(d.proportional ? 1 : 0);
  w.U16(static_cast<uint32_t>(d.averageWidth));
  w.U16(static_cast<uint32_t>(d.maxWidth));
  w.U8(h.firstCol);
  w.U8(h.lastCol);
  w.U8(defaultInRange ? defaultColumn - h.firstCol : 0);
  w.U8(0);  // break character
  // The width of the bitmap in bytes counts the blank column that WriteGlyphBits appends, hence
  // the + 1.
  w.U16(static_cast<uint32_t>(d.byteColumns + 1));
  w.U32(0);  // device name
  // The face name follows directly after the glyph bits, which is where BuildFontResourceParts
  // writes it. Moving either one means changing this offset too.
  w.U32(static_cast<uint32_t>(bitsOffset + bits));  // face name
  w.U32(0);  // bits pointer
  w.U32(bitsOffset);
  w.U8(0);
  if (d.version3) {
    w.U32(2);
    // 118 common bytes and the 4 of the flags make 122, so this fills the header up to 148.
    w.Zeros(kFnt3HeaderBytes - 122);
  }
}

// Offsets count from the start of the FNT data and must advance exactly as WriteGlyphBits emits
// its columns. Entries take 4 bytes in version 2 and 6 in version 3, where the offset needs 32
// bits.
void WriteCharacterTable(Writer& w, const FontRecord* font, const FntDescription& d) {
  uint32_t offset = (d.version3 ? kFnt3HeaderBytes : kFnt2HeaderBytes) + d.tableBytes;
  auto entry = [&](uint32_t width, uint32_t at) {
    w.U16(width);
    if (d.version3)
      w.U32(at);
    else
      w.U16(at);
  };
  for (uint32_t cell = 0; cell < d.cellCount; ++cell) {
    const GlyphRecord* g = GlyphOfCell(font, cell);
    if (!g) {
      // A cell without a glyph has no bits, so it gets width 0 and leaves the running offset where
      // it is.
      entry(0, offset);
      continue;
    }
    entry(static_cast<uint32_t>(InkWidth(g) > 0 ? InkWidth(g) : 0), offset);
    offset += ByteColumns(g) * static_cast<uint32_t>(d.cellHeight);
  }
  // The extra entry past the last character describes the blank column, 8 pixels wide, that closes
  // the glyph bits.
  entry(8, offset);
}

// Column-major glyph images, each column cellHeight bytes, rows placed below the cell's ascent.
bool WriteGlyphBits(Writer& w, const FontRecord* font, const FntDescription& d) {
  for (uint32_t cell = 0; cell < d.cellCount; ++cell) {
    const GlyphRecord* g = GlyphOfCell(font, cell);
    if (!g) continue;
    uint32_t columns = ByteColumns(g);
    uint8_t* out = w.at;
    // The columns are zeroed before the early exits below, so a glyph without a drawable image
    // still takes the space its table entry announced.
    w.Zeros(columns * static_cast<uint32_t>(d.cellHeight));
    int32_t width = InkWidth(g), rows = g->metrics.ascent + g->metrics.descent;
    if (!g->bits || width <= 0 || rows <= 0) continue;
    uint32_t rowBytes = RepaddedRowBytes(font->glyphPadding, width);
    if (rowBytes == 0) return false;
    uint8_t* converted = nullptr;
    // The source may be the glyph's own bits or a converted copy. The copy comes back through
    // converted and is released after the row loop.
    const uint8_t* source = CanonicalGlyphBits(font, g->bits, rowBytes * static_cast<uint32_t>(rows), &converted);
    if (!source) return false;
    uint32_t used = static_cast<uint32_t>(width + 7) / 8;
    // Clears the padding bits after the glyph's last pixel. For a width of 10 the remainder is 2,
    // the mask is 0xC0, and just the top two bits of the second byte survive.
    uint8_t lastMask = width % 8 ? static_cast<uint8_t>(0xFF << (8 - width % 8)) : 0xFF;
    // Lines up the baselines: with a cell ascent of 12 and a glyph ascent of 9, the first glyph
    // row lands on cell row 3.
    int32_t top = d.ascent - g->metrics.ascent;
    for (int32_t r = 0; r < rows; ++r) {
      int32_t y = top + r;
      if (y < 0 || y >= d.cellHeight) continue;
      for (uint32_t c = 0; c < used && c < columns; ++c) {
        uint8_t byte = source[static_cast<uint32_t>(r) * rowBytes + c];
        // Source rows run across and the target runs down. With a cell height of 16, the byte for
        // column 1, row 3 goes to out[19].
        out[c * static_cast<uint32_t>(d.cellHeight) + static_cast<uint32_t>(y)] = c + 1 == used ? byte & lastMask : byte;
      }
    }
    Xdealloc(converted);
  }
  w.Zeros(static_cast<uint32_t>(d.cellHeight));  // the blank column after the last glyph
  return true;
}

struct Layout {
  char moduleName[kModuleNameLimit + 1];
  uint32_t moduleLength;
  uint32_t entryTable;  // E, from the NE header
  uint32_t descriptionLength;
  uint32_t neBytes, fontDirBytes, fntBytes, lnameBytes, fnameBytes;
};

// Computes the block sizes before anything is written. They have to agree with what the writers
// emit, since the writers do not check for space and pad with the difference between planned and
// written bytes.
Layout PlanLayout(const FntDescription& d) {
  Layout l = {};
  // The module name is the face name up to its first space, at most 8 characters, in upper case:
  // "helvetica P905" gives "HELVETIC".
  for (const char* p = d.faceName; *p && *p != ' ' && l.moduleLength < kModuleNameLimit; ++p) {
    char c = *p;
    l.moduleName[l.moduleLength++] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  // The resident names begin at 192 with a length byte, the name, a 2-byte ordinal and a closing
  // zero byte, so the entry table starts at 192 + 4 + the name length.
  l.entryTable = 196 + l.moduleLength;
  l.descriptionLength = static_cast<uint32_t>(sizeof kDescriptionHead - 1) + l.moduleLength;
  // Rounding includes the template, because the next resource must start on a 16-byte boundary of
  // the file and not merely of the NE block. The 2 is the empty entry table; the 4 are the
  // description's length byte, ordinal and terminator.
  l.neBytes = Align16(kFontTemplateBytes + l.entryTable + 2 + l.descriptionLength + 4) - kFontTemplateBytes;
  l.fontDirBytes = Align16(4 + kFontDirEntryBytes + 1 + d.faceNameLength);
  l.fntBytes = Align16(d.fntBytes);
  l.lnameBytes = Align16(std::strlen(d.faceText) + 1);
  l.fnameBytes = Align16(d.faceNameLength);
  return l;
}

// The header is 64 bytes, the resource table 104 and its names 24, which puts the resident names
// at 192 as the header says. Adding or removing a field shifts all that follows and breaks the
// fixed offsets.
void WriteNeBlock(Writer& w, const FntDescription& d, const Layout& l) {
  uint8_t* start = w.at;
  uint32_t e = l.entryTable;
  w.Bytes("NE", 2);
  w.U8(5);
  w.U8(1);
  w.U16(e);
  w.U16(2);
  w.U32(0);  // CRC
  w.U16(0x8000);  // a library
  w.Zeros(18);  // data segment, heap, stack, CS:IP, SS:SP, segment and module counts
  w.U16(l.descriptionLength + 4);
  w.U16(kNeHeaderBytes);  // segment table
  w.U16(kNeHeaderBytes);  // resource table
  w.U16(kResidentNamesAt);
  w.U16(e);  // module references
  w.U16(e);  // imported names
  w.U32(kFontTemplateBytes + e + 2);  // non-resident names, from the file start
  w.U16(0);
  w.U16(9);  // segment alignment shift
  w.U16(0);
  w.U8(2);  // Windows
  w.U8(0);
  w.Zeros(6);  // gangload area, minimum code swap area
  w.U16(d.version3 ? 0x300 : 0x200);
  // Resource table: units of 16 bytes; the resources follow the NE block in table order.
  uint32_t at = (kFontTemplateBytes + l.neBytes) / 16;
  // A type or id with the high bit set is a number; without it, the value is the offset of a name
  // from the start of the resource table. The names start at 104 with "FONTDIR", so "PCF" is at
  // 112, "LNAME" at 116 and "FNAME" at 122.
  struct Entry {
    uint32_t type, id, units;
  } entries[5] = {{0x8007, 104, l.fontDirBytes / 16},
                  {0x8008, 0x8001, l.fntBytes / 16},
                  {112, 0x8002, 0},
                  {116, 0x8003, l.lnameBytes / 16},
                  {122, 0x8004, l.fnameBytes / 16}};
  w.U16(4);
  for (const Entry& entry : entries) {
    w.U16(entry.type);
    w.U16(1);
    w.U32(0);
    w.U16(at);
    w.U16(entry.units);
    w.U16(0x30);
    w.U16(entry.id);
    w.U32(0);  // handle, usage
    // File positions come from adding up the sizes, so the order of the entries must match the
    // order in which the blocks are written. The empty "PCF" adds 0 and shares its position with
    // the next one.
    at += entry.units;
  }
  w.U16(0);
  // Each name is preceded by its length. The literals are split so that the hex escape does not
  // swallow a following letter such as the F of "FNAME".
  const char names[] = "\x07" "FONTDIR" "\x03" "PCF" "\x05" "LNAME" "\x05" "FNAME";
  w.Bytes(names, sizeof names - 1);
  w.U8(l.moduleLength);
  w.Bytes(l.moduleName, l.moduleLength);
  w.U16(0);
  w.U8(0);
  w.U16(0);  // entry table
  w.U8(l.descriptionLength);
  w.Bytes(kDescriptionHead, sizeof kDescriptionHead - 1);
  w.Bytes(l.moduleName, l.moduleLength);
  w.U16(0);
  w.U8(0);
  w.Zeros(l.neBytes - static_cast<uint32_t>(w.at - start));
}

// The entry is 2 bytes of count, 2 of ordinal, 109 of header, 4 of zero, an empty device name and
// the face name. With a face name of 20 bytes that is 138, padded to 144.
void WriteFontDir(Writer& w, const FontRecord* font, const FntDescription& d, const Layout& l, uint64_t bits) {
  uint8_t header[kFnt3HeaderBytes];
  Writer h{header};
  WriteFntHeader(h, font, d, bits);
  uint8_t* start = w.at;
  w.U16(1);
  // The ordinal is 1, which matches the id 0x8001 of the font resource.
  w.U16(d.ordinal);
  w.Bytes(header, kFontDirHeaderPart);
  w.U32(0);
  w.U8(0);  // the device name, empty
  w.Bytes(d.faceName, d.faceNameLength);
  w.Zeros(l.fontDirBytes - static_cast<uint32_t>(w.at - start));
}

void WriteString(Writer& w, const char* text, uint32_t length, uint32_t blockBytes) {
  w.Bytes(text, length);
  w.Zeros(blockBytes - length);
}

}  // namespace

// Measures the font and decides between the two FNT versions. Writes *out on success alone. The
// faceText inside it points at the atom's text or at an empty literal, so the description does not
// own it.
bool DescribeFntFont(const FontRecord* font, const char* baseName, int64_t seconds, FntDescription* out) {
  const FontHeader& h = font->header;
  FntDescription d = {};
  d.ordinal = 1;
  // FNT stores the first and last character in one byte each, so the font must be a single row 0
  // with columns up to 255.
  if (h.firstRow != 0 || h.lastRow != 0 || h.lastCol < h.firstCol || h.lastCol > 0xFF) return false;
  d.cellCount = FontCellCount(&h);
  d.ascent = Max(h.fontAscent, h.inkMaxBounds.ascent);
  d.descent = Max(h.fontDescent, h.inkMaxBounds.descent);
  d.cellHeight = d.ascent + d.descent;
  if (d.cellHeight <= 0 || d.ascent < 0 || d.descent < 0) return false;
  int64_t widthSum = 0;
  d.minWidth = INT32_MAX;
  d.maxWidth = INT32_MIN;
  for (uint32_t cell = 0; cell < d.cellCount; ++cell) {
    const GlyphRecord* g = GlyphOfCell(font, cell);
    if (!g) continue;
    ++d.glyphCount;
    int32_t width = InkWidth(g);
    widthSum += width;
    if (width > d.maxWidth) d.maxWidth = width;
    if (width < d.minWidth) d.minWidth = width;
    d.byteColumns += ByteColumns(g);
  }
  // Without a glyph there is no average to compute, and a negative width cannot be written to the
  // table.
  if (d.glyphCount == 0 || d.minWidth < 0) return false;
  d.averageWidth = static_cast<int32_t>(widthSum / d.glyphCount);
  d.proportional = d.maxWidth != d.minWidth;
  if (const char* copyright = StringProperty(font, "COPYRIGHT")) std::strncpy(d.copyright, copyright, sizeof d.copyright - 1);
  const char* faceText = StringProperty(font, "FONT");
  d.faceText = faceText ? faceText : "";
  BuildFaceNameResource(baseName, d.proportional, seconds, d.faceName);
  d.faceNameLength = static_cast<uint32_t>(std::strlen(d.faceName)) + 1;
  // For 95 cells, a height of 16, 100 byte columns and a 12-byte face name: bits are 16 * 101 =
  // 1616 and the version 2 size is 118 + 4 * 96 + 1616 + 12 = 2130.
  uint64_t bits = static_cast<uint64_t>(d.cellHeight) * (d.byteColumns + 1);
  uint64_t size = kFnt2HeaderBytes + 4 * (uint64_t{d.cellCount} + 1) + bits + d.faceNameLength;
  // Version 2 has 16-bit offsets in its character table, so a larger font moves to version 3,
  // whose longer header and entries require the size to be computed again.
  d.version3 = size >= 0xFFFF;
  if (d.version3) size = kFnt3HeaderBytes + 6 * (uint64_t{d.cellCount} + 1) + bits + d.faceNameLength;
  if (size >= kMaxFntBytes || d.byteColumns + 1 > 0xFFFF) return false;
  d.tableBytes = (d.version3 ? 6u : 4u) * (d.cellCount + 1);
  d.fntBytes = static_cast<uint32_t>(size);
  *out = d;
  return true;
}

// Builds the base name, a space, P or F, and the seconds: "fixed", proportional, 905 gives "fixed
// P905". The output must hold kFntFaceNameBytes.
void BuildFaceNameResource(const char* baseName, bool proportional, int64_t seconds, char* out) {
  char digits[24];
  // Negating after the conversion to unsigned also works for the smallest 64-bit value, which has
  // no positive signed counterpart.
  uint64_t value = seconds < 0 ? 0 - static_cast<uint64_t>(seconds) : static_cast<uint64_t>(seconds);
  int n = 0;
  do {
    // Digits come out lowest first, 5, 0, 9 for 905, and are copied back in reverse.
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value && n < static_cast<int>(sizeof digits));
  size_t base = std::strlen(baseName);
  // Long base names are cut so that the space, the letter, the digits and the terminator still
  // fit; the distinguishing suffix is kept whole.
  size_t room = kFntFaceNameBytes - 1 - 2 - static_cast<size_t>(n);
  if (base > room) base = room;
  std::memcpy(out, baseName, base);
  size_t at = base;
  out[at++] = ' ';
  out[at++] = proportional ? 'P' : 'F';
  while (n > 0) out[at++] = digits[--n];
  out[at] = '\0';
}

// Builds the file as three blocks: the template with the NE block and FONTDIR, the FNT font, and
// the two names. On success the caller owns them and releases them with FreeFontResourceParts; on
// failure nothing is left allocated.
bool BuildFontResourceParts(const FontRecord* font, const char* baseName, int64_t seconds, const uint8_t* templ,
                            uint32_t templateLength, FontResourceParts* parts) {
  *parts = {};
  FntDescription d;
  if (!templ || templateLength < kFontTemplateBytes || !DescribeFntFont(font, baseName, seconds, &d)) return false;
  uint64_t bits = static_cast<uint64_t>(d.cellHeight) * (d.byteColumns + 1);
  Layout l = PlanLayout(d);
  const uint32_t sizes[3] = {kFontTemplateBytes + l.neBytes + l.fontDirBytes, l.fntBytes, l.lnameBytes + l.fnameBytes};
  for (int i = 0; i < 3; ++i) {
    parts->sizes[i] = sizes[i];
    parts->blocks[i] = static_cast<uint8_t*>(XallocBig(sizes[i]));
    if (!parts->blocks[i]) {
      FreeFontResourceParts(parts);
      return false;
    }
  }
  Writer head{parts->blocks[0]};
  head.Bytes(templ, kFontTemplateBytes);
  WriteNeBlock(head, d, l);
  WriteFontDir(head, font, d, l, bits);
  Writer fnt{parts->blocks[1]};
  WriteFntHeader(fnt, font, d, bits);
  WriteCharacterTable(fnt, font, d);
  // Glyph conversion can fail after the blocks were allocated, so the whole set is given back.
  if (!WriteGlyphBits(fnt, font, d)) {
    FreeFontResourceParts(parts);
    return false;
  }
  // This must come right after the glyph bits, because the header's face name offset points here.
  fnt.Bytes(d.faceName, d.faceNameLength);
  fnt.Zeros(l.fntBytes - static_cast<uint32_t>(fnt.at - parts->blocks[1]));
  Writer names{parts->blocks[2]};
  WriteString(names, d.faceText, static_cast<uint32_t>(std::strlen(d.faceText)) + 1, l.lnameBytes);
  WriteString(names, d.faceName, d.faceNameLength, l.fnameBytes);
  return true;
}

void FreeFontResourceParts(FontResourceParts* parts) {
  for (uint8_t*& block : parts->blocks) {
    Xdealloc(block);
    block = nullptr;
  }
}

// Joins the parts into one block that the caller owns. *image and *size are set on success alone,
// and the parts are freed either way, so the two copies exist together for a moment.
bool BuildFontResourceImage(const FontRecord* font, const char* baseName, int64_t seconds, const uint8_t* templ,
                            uint32_t templateLength, uint8_t** image, uint32_t* size) {
  FontResourceParts parts;
  if (!BuildFontResourceParts(font, baseName, seconds, templ, templateLength, &parts)) return false;
  uint64_t total = uint64_t{parts.sizes[0]} + parts.sizes[1] + parts.sizes[2];
  auto* block = total <= UINT32_MAX ? static_cast<uint8_t*>(XallocBig(static_cast<uint32_t>(total))) : nullptr;
  if (block) {
    uint8_t* at = block;
    for (int i = 0; i < 3; ++i) {
      std::memcpy(at, parts.blocks[i], parts.sizes[i]);
      at += parts.sizes[i];
    }
    *image = block;
    *size = static_cast<uint32_t>(total);
  }
  FreeFontResourceParts(&parts);
  return block != nullptr;
}

// Returns FontOk when the three blocks were written in full and 0 otherwise. The file stays open
// for the caller, and after a failed write it may hold part of the image.
int WriteFontResourceFile(const FontRecord* font, std::FILE* file, const char* baseName, const uint8_t* templ,
                          uint32_t templateLength) {
  FontResourceParts parts;
  if (!BuildFontResourceParts(font, baseName, static_cast<int64_t>(std::time(nullptr)), templ, templateLength, &parts))
    return 0;
  bool written = true;
  for (int i = 0; i < 3 && written; ++i)
    written = std::fwrite(parts.blocks[i], 1, parts.sizes[i], file) == parts.sizes[i];
  FreeFontResourceParts(&parts);
  return written ? FontOk : 0;
}
