// The PCF reader. Every offset, size and count of the file is checked against the file (or the table that
// holds it) in 64-bit arithmetic before it is used; a file that fails any check is refused as a whole.
#include "pcf_reader.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "bitmap_font.h"
#include "bitmap_format.h"
#include "font_atoms.h"
#include "glyph_strips.h"
#include "heap.h"

namespace {

enum : uint32_t {
  kPcfProperties = 1,
  kPcfAccelerators = 2,
  kPcfMetrics = 4,
  kPcfBitmaps = 8,
  kPcfInkMetrics = 16,
  kPcfEncodings = 32,
  kPcfBdfAccelerators = 256,
};
constexpr uint32_t kPcfCompressed = 0x100;  // compressed metrics, or accelerators with ink bounds
constexpr uint16_t kNoGlyphIndex = 0xFFFF;

struct PcfTable {
  uint32_t type;
  uint32_t format;
  uint32_t size;
  uint32_t offset;
};

// Bytes of a file read through the cursor's window at a time (see StartFileCursor; in the 16-bit
// configuration a file of more than 65520 bytes would have no block at all).
constexpr uint32_t kWindowBytes = 4096;

// Memory for one glyph's conversion, from the process rather than the server heap; grows on demand and is
// freed with the holder. Reserve answers null when the memory cannot be had.
struct ProcessBuffer {
  uint8_t* data = nullptr;
  uint32_t capacity = 0;
  ProcessBuffer() = default;
  ProcessBuffer(const ProcessBuffer&) = delete;
  ProcessBuffer& operator=(const ProcessBuffer&) = delete;
  ~ProcessBuffer() { std::free(data); }
  uint8_t* Reserve(uint32_t n) {
    if (n <= capacity && data) return data;
    std::free(data);
    data = static_cast<uint8_t*>(std::malloc(n ? n : 1));
    capacity = data ? n : 0;
    return data;
  }
};

struct PcfCursor {
  const uint8_t* data;  // the whole file or image; null when the file is read through the window
  std::FILE* file;
  uint64_t size;
  uint64_t position;
  uint64_t tableEnd;  // reads of the current table stop here
  bool msbFirst;  // the current table's byte order
  bool alwaysLsb;  // in-memory images
  bool failed;
  uint32_t tableCount;
  PcfTable* tables;
  uint64_t windowStart;
  uint32_t windowLength;
  uint8_t window[kWindowBytes];
};

// Fills the window from the file with the bytes from `at` on; false when they cannot be read.
bool FillWindow(PcfCursor* c, uint64_t at) {
  uint64_t left = c->size - at;
  auto length = static_cast<uint32_t>(left < kWindowBytes ? left : kWindowBytes);
  c->windowStart = at;
  c->windowLength = 0;
  if (std::fseek(c->file, static_cast<long>(at), SEEK_SET) != 0 ||
      std::fread(c->window, 1, length, c->file) != length)
    return false;
  c->windowLength = length;
  return true;
}

bool InWindow(const PcfCursor* c, uint64_t at, uint64_t n) {
  return at >= c->windowStart && at - c->windowStart + n <= c->windowLength;
}

// n bytes at `at`, which the caller has checked against the file's size, copied out.
bool CopyBytes(PcfCursor* c, uint64_t at, uint64_t n, uint8_t* out) {
  if (c->data) {
    std::memcpy(out, c->data + at, static_cast<size_t>(n));
    return true;
  }
  if (n <= kWindowBytes && !InWindow(c, at, n) && !FillWindow(c, at)) return false;
  if (InWindow(c, at, n)) {
    std::memcpy(out, c->window + (at - c->windowStart), static_cast<size_t>(n));
    return true;
  }
  return std::fseek(c->file, static_cast<long>(at), SEEK_SET) == 0 &&
         std::fread(out, 1, static_cast<size_t>(n), c->file) == static_cast<size_t>(n);
}

// Moves past n bytes of the current table.
bool Skip(PcfCursor* c, uint64_t n) {
  if (c->failed || n > c->tableEnd - c->position) {
    c->failed = true;
    return false;
  }
  c->position += n;
  return true;
}

// The next n bytes (at most kWindowBytes), valid until the cursor reads again.
bool Take(PcfCursor* c, uint32_t n, const uint8_t** at) {
  uint64_t from = c->position;
  if (!Skip(c, n)) return false;
  if (c->data) {
    *at = c->data + from;
    return true;
  }
  if (!InWindow(c, from, n) && (!FillWindow(c, from) || !InWindow(c, from, n))) {
    c->failed = true;
    return false;
  }
  *at = c->window + (from - c->windowStart);
  return true;
}

uint8_t Byte(PcfCursor* c) {
  const uint8_t* p;
  return Take(c, 1, &p) ? p[0] : 0;
}

uint16_t Card16(PcfCursor* c) {
  const uint8_t* p;
  if (!Take(c, 2, &p)) return 0;
  return c->msbFirst ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

uint32_t Card32(PcfCursor* c) {
  const uint8_t* p;
  if (!Take(c, 4, &p)) return 0;
  if (c->msbFirst)
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
  return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
}

uint32_t Card32Lsb(PcfCursor* c) {
  bool msb = c->msbFirst;
  c->msbFirst = false;
  uint32_t v = Card32(c);
  c->msbFirst = msb;
  return v;
}

uint64_t Remaining(const PcfCursor* c) { return c->tableEnd - c->position; }

bool ReadTableOfContents(PcfCursor* c) {
  c->tableEnd = c->size;
  if (Card32Lsb(c) != kPcfFontVersion) return false;
  uint32_t count = Card32Lsb(c);
  if (c->failed || static_cast<uint64_t>(count) * 16 > Remaining(c)) return false;
  c->tables = static_cast<PcfTable*>(Xalloc(count ? count * static_cast<uint32_t>(sizeof(PcfTable)) : 1));
  if (!c->tables) return false;
  c->tableCount = count;
  for (uint32_t i = 0; i < count; ++i) {
    PcfTable& t = c->tables[i];
    t.type = Card32Lsb(c);
    t.format = Card32Lsb(c);
    t.size = Card32Lsb(c);
    t.offset = Card32Lsb(c);
  }
  return !c->failed;
}

const PcfTable* FindTable(const PcfCursor* c, uint32_t type) {
  for (uint32_t i = 0; i < c->tableCount; ++i)
    if (c->tables[i].type == type) return &c->tables[i];
  return nullptr;
}

// Moves to the table of that type and reads its format word; tables are read in increasing file order.
bool SeekTable(PcfCursor* c, uint32_t type, uint32_t* format) {
  const PcfTable* t = FindTable(c, type);
  if (!t || c->failed) return false;
  // Writers may state a size past the end of the file for the last table; reads stop at whichever end
  // comes first.
  uint64_t end = static_cast<uint64_t>(t->offset) + t->size;
  if (t->offset < c->position || t->offset > c->size) return false;
  c->position = t->offset;
  c->tableEnd = end < c->size ? end : c->size;
  c->msbFirst = false;
  *format = Card32(c);
  c->msbFirst = !c->alwaysLsb && (*format & 4);
  return !c->failed;
}

void ReadMetrics(PcfCursor* c, GlyphMetrics* m) {
  m->leftSideBearing = static_cast<int16_t>(Card16(c));
  m->rightSideBearing = static_cast<int16_t>(Card16(c));
  m->characterWidth = static_cast<int16_t>(Card16(c));
  m->ascent = static_cast<int16_t>(Card16(c));
  m->descent = static_cast<int16_t>(Card16(c));
  m->attributes = Card16(c);
}

void ReadCompressedMetrics(PcfCursor* c, GlyphMetrics* m) {
  m->leftSideBearing = static_cast<int16_t>(Byte(c) - 0x80);
  m->rightSideBearing = static_cast<int16_t>(Byte(c) - 0x80);
  m->characterWidth = static_cast<int16_t>(Byte(c) - 0x80);
  m->ascent = static_cast<int16_t>(Byte(c) - 0x80);
  m->descent = static_cast<int16_t>(Byte(c) - 0x80);
  m->attributes = 0;
}

// A NUL-terminated string at offset within the string area, or null.
const char* StringAt(const uint8_t* strings, uint32_t size, uint32_t offset, uint32_t* length) {
  if (offset >= size) return nullptr;
  const void* nul = std::memchr(strings + offset, 0, size - offset);
  if (!nul) return nullptr;
  *length = static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - (strings + offset));
  return reinterpret_cast<const char*>(strings + offset);
}

// The bytes of a stretch of the file: in memory where the file is, else a heap copy left in *owned.
const uint8_t* BytesOf(PcfCursor* c, uint64_t at, uint32_t n, uint8_t** owned) {
  *owned = nullptr;
  if (c->data) return c->data + at;
  *owned = static_cast<uint8_t*>(XallocBig(n ? n : 1));
  if (*owned && CopyBytes(c, at, n, *owned)) return *owned;
  Xdealloc(*owned);
  *owned = nullptr;
  return nullptr;
}

bool ReadPropertyRecords(PcfCursor* records, const uint8_t* strings, uint32_t stringSize, FontHeader* h) {
  for (uint32_t i = 0; i < h->propertyCount; ++i) {
    uint32_t nameOffset = Card32(records);
    uint8_t isString = Byte(records);
    uint32_t value = Card32(records);
    uint32_t length;
    const char* name = StringAt(strings, stringSize, nameOffset, &length);
    if (records->failed || !name) return false;
    uint32_t atom = AtomForName(name, length, true);
    if (atom == kAtomAllocFailed) return false;
    if (isString) {
      const char* text = StringAt(strings, stringSize, value, &length);
      if (!text) return false;
      value = AtomForName(text, length, true);
      if (value == kAtomAllocFailed) return false;
    }
    h->properties[i] = FontProperty{atom, value};
    h->propertyIsString[i] = isString ? 1 : 0;
  }
  return true;
}

bool ReadProperties(PcfCursor* c, FontHeader* h) {
  uint32_t format;
  if (!SeekTable(c, kPcfProperties, &format) || format >= 256) return false;
  uint32_t count = Card32(c);
  uint64_t recordsAt = c->position;
  if (!Skip(c, static_cast<uint64_t>(count) * 9)) return false;
  if ((count & 3) && !Skip(c, 4 - (count & 3))) return false;
  uint32_t stringSize = Card32(c);
  uint64_t stringsAt = c->position;
  if (!Skip(c, stringSize)) return false;
  if (count == 0) return true;
  h->properties = static_cast<FontProperty*>(Xalloc(count * static_cast<uint32_t>(sizeof(FontProperty))));
  h->propertyIsString = static_cast<uint8_t*>(Xalloc(count));
  if (!h->properties || !h->propertyIsString) return false;
  h->propertyCount = count;
  uint8_t* owned;
  const uint8_t* strings = BytesOf(c, stringsAt, stringSize, &owned);
  if (!strings) return false;
  // The records are read again through a cursor of their own so that byte order applies.
  PcfCursor records = *c;
  records.position = recordsAt;
  records.tableEnd = recordsAt + static_cast<uint64_t>(count) * 9;
  bool ok = ReadPropertyRecords(&records, strings, stringSize, h);
  Xdealloc(owned);
  return ok;
}

bool ReadAccelerators(PcfCursor* c, uint32_t type, FontHeader* h) {
  uint32_t format;
  if (!SeekTable(c, type, &format) || format >= 512) return false;
  uint8_t noOverlap = Byte(c), constantMetrics = Byte(c), terminal = Byte(c), constantWidth = Byte(c);
  uint8_t inkInside = Byte(c), inkMetrics = Byte(c), direction = Byte(c);
  Byte(c);
  uint32_t flags = h->flags & (kFontAllExist | kFontCachable);
  if (noOverlap) flags |= kFontNoOverlap;
  if (constantMetrics) flags |= kFontConstantMetrics;
  if (terminal) flags |= kFontTerminal;
  if (constantWidth) flags |= kFontConstantWidth;
  if (inkInside) flags |= kFontInkInside;
  if (inkMetrics) flags |= kFontInkMetrics;
  flags |= (static_cast<uint32_t>(direction) << kFontDirectionShift) & kFontDirectionMask;
  h->flags = flags;
  h->fontAscent = static_cast<int16_t>(Card32(c));
  h->fontDescent = static_cast<int16_t>(Card32(c));
  h->maxOverlap = static_cast<int16_t>(Card32(c));
  ReadMetrics(c, &h->minBounds);
  ReadMetrics(c, &h->maxBounds);
  if (format & kPcfCompressed) {
    ReadMetrics(c, &h->inkMinBounds);
    ReadMetrics(c, &h->inkMaxBounds);
  } else {
    h->inkMinBounds = h->minBounds;
    h->inkMaxBounds = h->maxBounds;
  }
  return !c->failed;
}

// A metrics table (plain or ink): count out, one GlyphMetrics per glyph written by the callback.
template <typename Store>
bool ReadMetricsTable(PcfCursor* c, uint32_t type, uint32_t* count, Store store) {
  uint32_t format;
  if (!SeekTable(c, type, &format) || format >= 512) return false;
  bool compressed = format & kPcfCompressed;
  uint32_t n = compressed ? Card16(c) : Card32(c);
  if (c->failed || static_cast<uint64_t>(n) * (compressed ? 5 : 12) > Remaining(c)) return false;
  if (!store(n, nullptr)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    GlyphMetrics m;
    if (compressed)
      ReadCompressedMetrics(c, &m);
    else
      ReadMetrics(c, &m);
    store(i, &m);
  }
  *count = n;
  return !c->failed;
}

int GlyphWidth(const GlyphMetrics& m) { return m.rightSideBearing - m.leftSideBearing; }
int GlyphHeight(const GlyphMetrics& m) { return m.ascent + m.descent; }

struct RequestedFormat {
  int bitOrder, byteOrder, rowPadding, scanUnit;
};

void SwapUnits(uint8_t* bits, uint32_t size, int unit) {
  if (unit == 2) SwapTwoByteUnits(bits, size);
  if (unit == 4) SwapFourByteUnits(bits, size);
}

// Glyph bits are converted through the plain form (most significant bit and byte first): the file's
// units are undone in the file's row layout, the requested ones made in the requested layout, so that
// units and paddings of either side never straddle rows.
void FileBitsToPlain(uint8_t* bits, uint32_t size, uint32_t fileFormat) {
  int fileBit = (fileFormat & 8) ? 1 : 0;
  int fileByte = (fileFormat & 4) ? 1 : 0;
  if (fileByte != fileBit) SwapUnits(bits, size, 1 << ((fileFormat >> 4) & 3));
  if (fileBit == 0) InvertBitOrder(bits, size);
}

void PlainBitsToRequested(uint8_t* bits, uint32_t size, const RequestedFormat& want) {
  if (want.bitOrder == 0) InvertBitOrder(bits, size);
  if (want.byteOrder != want.bitOrder) SwapUnits(bits, size, want.scanUnit);
}

bool ReadBitmaps(PcfCursor* c, BitmapFontData* d, const RequestedFormat& want) {
  uint32_t format;
  if (!SeekTable(c, kPcfBitmaps, &format) || format >= 256) return false;
  uint32_t count = Card32(c);
  if (c->failed || count != d->glyphCount) return false;
  PcfCursor offsets = *c;
  if (!Skip(c, static_cast<uint64_t>(count) * 4)) return false;
  uint32_t sizes[4];
  for (uint32_t& s : sizes) s = Card32(c);
  uint32_t dataSize = sizes[format & 3];
  uint64_t bitmapsAt = c->position;
  if (!Skip(c, dataSize)) return false;
  int filePadding = 1 << (format & 3);
  // Glyphs to be re-padded are converted in this scratch copy and written once into their room.
  ProcessBuffer scratch;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t offset = Card32(&offsets);
    GlyphRecord& g = d->glyphs[i];
    int width = GlyphWidth(g.metrics), height = GlyphHeight(g.metrics);
    // A glyph's image must hold what its metrics say; a shorter one would be read past its end later.
    uint32_t need = RepaddedGlyphSize(filePadding, width, height);
    if (need == 0) continue;
    if (static_cast<uint64_t>(offset) + need > dataSize) return false;
    bool repad = filePadding != want.rowPadding;
    uint32_t size = repad ? RepaddedGlyphSize(want.rowPadding, width, height) : need;
    g.bits = AllocateGlyphBits(d, size);
    uint8_t* plain = repad ? scratch.Reserve(need) : g.bits;
    if (!g.bits || !plain || !CopyBytes(c, bitmapsAt + offset, need, plain)) return false;
    FileBitsToPlain(plain, need, format);
    if (repad) RepadGlyphBits(plain, g.bits, filePadding, want.rowPadding, width, height);
    PlainBitsToRequested(g.bits, size, want);
  }
  return !offsets.failed;
}

// The encodings table: ranges, default character, and (with a glyph array) the encoding table.
bool ReadEncodings(PcfCursor* c, FontHeader* h, BitmapFontData* d) {
  uint32_t format;
  if (!SeekTable(c, kPcfEncodings, &format) || format >= 256) return false;
  h->firstCol = Card16(c);
  h->lastCol = Card16(c);
  h->firstRow = Card16(c);
  h->lastRow = Card16(c);
  h->defaultChar = Card16(c);
  if (c->failed || h->lastCol < h->firstCol || h->lastRow < h->firstRow || h->lastCol > 255 || h->lastRow > 255)
    return false;
  uint32_t cells = FontCellCount(h);
  if (static_cast<uint64_t>(cells) * 2 > Remaining(c)) return false;
  h->flags |= kFontAllExist;
  if (d && !NewFontTable(&d->encoding, cells)) return false;
  for (uint32_t i = 0; i < cells; ++i) {
    uint16_t index = Card16(c);
    GlyphRecord* glyph = nullptr;
    if (index == kNoGlyphIndex) {
      h->flags &= ~kFontAllExist;
    } else if (d) {
      if (index >= d->glyphCount) return false;
      glyph = d->glyphs.At(index);
    }
    if (d) d->encoding[i] = glyph;
  }
  return !c->failed;
}

GlyphRecord* DefaultGlyphOf(const FontHeader* h, const BitmapFontData* d) {
  int row = h->defaultChar >> 8, col = h->defaultChar & 0xFF;
  if (row < h->firstRow || row > h->lastRow || col < h->firstCol || col > h->lastCol) return nullptr;
  uint32_t cols = static_cast<uint32_t>(h->lastCol - h->firstCol + 1);
  return d->encoding[static_cast<uint32_t>(row - h->firstRow) * cols + static_cast<uint32_t>(col - h->firstCol)];
}

void StartCursor(PcfCursor* c, const uint8_t* data, uint64_t size, bool alwaysLsb) {
  std::memset(c, 0, offsetof(PcfCursor, window));
  c->data = data;
  c->size = size;
  c->alwaysLsb = alwaysLsb;
}

// A cursor over a file, read through its window in every build. The whole file in one heap block would need
// megabytes in one free stretch for a large font at every open and every ListFontsWithInfo, and the records
// that settle in the hole it leaves keep the next one out, until an open fails for want of room although
// most of the heap is free. False when the file cannot be read or is too large.
bool StartFileCursor(PcfCursor* c, std::FILE* file) {
  if (std::fseek(file, 0, SEEK_END) != 0) return false;
  long length = std::ftell(file);
  if (length < 0 || static_cast<unsigned long>(length) > kMaxPcfFileBytes || std::fseek(file, 0, SEEK_SET) != 0)
    return false;
  StartCursor(c, nullptr, static_cast<uint64_t>(length), false);
  c->file = file;
  return true;
}

FontStatus ReadInfo(FontHeader* h, PcfCursor* c) {
  std::memset(h, 0, sizeof(*h));
  bool ok = ReadTableOfContents(c) && ReadProperties(c, h);
  bool bdfAccelerators = ok && FindTable(c, kPcfBdfAccelerators);
  ok = ok && (bdfAccelerators || ReadAccelerators(c, kPcfAccelerators, h));
  ok = ok && ReadEncodings(c, h, nullptr);
  ok = ok && (!bdfAccelerators || ReadAccelerators(c, kPcfBdfAccelerators, h));
  Xdealloc(c->tables);
  if (!ok) {
    FreeFontHeaderProperties(h);
    return FontAllocFailed;
  }
  return FontOk;
}

FontStatus ReadFont(FontRecord* font, PcfCursor* cursor, bool withBitmaps, const RequestedFormat& want) {
  PcfCursor& c = *cursor;
  FontHeader* h = &font->header;
  WindowsFontData* windows = NewWindowsFontData(font, kFontKindPcf);
  auto* d = static_cast<BitmapFontData*>(Xalloc(sizeof(BitmapFontData)));
  if (d) std::memset(d, 0, sizeof(*d));
  font->fontData = d;
  bool ok = windows && d && ReadTableOfContents(&c) && ReadProperties(&c, h);
  bool bdfAccelerators = ok && FindTable(&c, kPcfBdfAccelerators);
  ok = ok && (bdfAccelerators || ReadAccelerators(&c, kPcfAccelerators, h));
  ok = ok && ReadMetricsTable(&c, kPcfMetrics, &d->glyphCount, [d](uint32_t i, const GlyphMetrics* m) {
         if (!m) {
           bool made = NewFontTable(&d->glyphs, i);
           d->glyphCount = made ? i : 0;
           return made;
         }
         d->glyphs[i].metrics = *m;
         return true;
       });
  ok = ok && (!withBitmaps || ReadBitmaps(&c, d, want));
  if (ok && FindTable(&c, kPcfInkMetrics)) {
    uint32_t inkCount = 0;
    ok = ReadMetricsTable(&c, kPcfInkMetrics, &inkCount, [d](uint32_t i, const GlyphMetrics* m) {
      if (!m) {
        if (i != d->glyphCount) return false;
        return NewFontTable(&d->inkMetrics, i);
      }
      d->inkMetrics[i] = *m;
      return true;
    });
  }
  ok = ok && ReadEncodings(&c, h, d);
  ok = ok && (!bdfAccelerators || ReadAccelerators(&c, kPcfBdfAccelerators, h));
  if (d) d->tableCount = c.tableCount;
  Xdealloc(c.tables);
  if (!ok) {
    FreeBitmapFontData(font);
    Xdealloc(font->privates);
    font->privates = nullptr;
    font->lastPrivate = -1;
    return FontAllocFailed;
  }
  d->version = kPcfFontVersion;
  d->defaultGlyph = DefaultGlyphOf(h, d);
  h->flags &= ~kFontAnamorphic;
  windows->glyphTable = d->encoding;
  windows->defaultGlyph = d->defaultGlyph;
  font->lookupGlyphs = GetBitmapGlyphs;
  font->lookupMetrics = GetBitmapMetrics;
  font->destroyFont = UnloadBitmapFont;
  font->bitOrder = static_cast<uint8_t>(want.bitOrder);
  font->byteOrder = static_cast<uint8_t>(want.byteOrder);
  font->glyphPadding = static_cast<uint8_t>(want.rowPadding);
  font->scanUnit = static_cast<uint8_t>(want.scanUnit);
  return FontOk;
}

bool ValidFormat(const RequestedFormat& f) {
  return (f.bitOrder == 0 || f.bitOrder == 1) && (f.byteOrder == 0 || f.byteOrder == 1) &&
         (f.rowPadding == 1 || f.rowPadding == 2 || f.rowPadding == 4 || f.rowPadding == 8) &&
         (f.scanUnit == 1 || f.scanUnit == 2 || f.scanUnit == 4);
}

const uint8_t* pcfImage = nullptr;
uint32_t pcfImageSize = 0;

}  // namespace

void FreeFontHeaderProperties(FontHeader* header) {
  Xdealloc(header->properties);
  Xdealloc(header->propertyIsString);
  header->properties = nullptr;
  header->propertyIsString = nullptr;
  header->propertyCount = 0;
}

FontStatus ReadPcfFontFromBytes(FontRecord* font, const uint8_t* data, uint32_t size, int bitOrder, int byteOrder,
                                int rowPadding, int scanUnit) {
  RequestedFormat want{bitOrder, byteOrder, rowPadding, scanUnit};
  if (!ValidFormat(want)) return FontAllocFailed;
  PcfCursor c;
  StartCursor(&c, data, size, false);
  return ReadFont(font, &c, true, want);
}

FontStatus ReadPcfFontInfoFromBytes(FontHeader* header, const uint8_t* data, uint32_t size) {
  PcfCursor c;
  StartCursor(&c, data, size, false);
  return ReadInfo(header, &c);
}

FontStatus ReadPcfFont(FontRecord* font, std::FILE* file, int bitOrder, int byteOrder, int rowPadding, int scanUnit) {
  RequestedFormat want{bitOrder, byteOrder, rowPadding, scanUnit};
  PcfCursor c;
  if (!ValidFormat(want) || !StartFileCursor(&c, file)) return FontAllocFailed;
  return ReadFont(font, &c, true, want);
}

FontStatus ReadPcfFontInfo(FontHeader* header, std::FILE* file) {
  PcfCursor c;
  if (!StartFileCursor(&c, file)) return FontAllocFailed;
  return ReadInfo(header, &c);
}

FontStatus OpenPcfFileFont(FontRecord* font, std::FILE* file, int bitOrder, int byteOrder, int rowPadding,
                           int scanUnit) {
  FontStatus status = ReadPcfFont(font, file, bitOrder, byteOrder, rowPadding, scanUnit);
  if (status != FontOk) return status;
  if (BuildGlyphStrips(font) == FontOk) FontWindowsData(font)->glyphBitmaps = StripGlyphBitmaps;
  return FontOk;
}

FontStatus PcfFileFontInfo(FontHeader* header, std::FILE* file) { return ReadPcfFontInfo(header, file); }

void SetPcfImage(const uint8_t* image, uint32_t size) {
  pcfImage = image;
  pcfImageSize = size;
}

FontStatus ReadPcfFontFromMemory(FontRecord* font, int bitOrder, int byteOrder, int rowPadding, int scanUnit) {
  RequestedFormat want{bitOrder, byteOrder, rowPadding, scanUnit};
  if (!pcfImage || !ValidFormat(want)) return FontAllocFailed;
  PcfCursor c;
  StartCursor(&c, pcfImage, pcfImageSize, true);
  return ReadFont(font, &c, false, want);
}

FontStatus ReadPcfFontInfoFromMemory(FontHeader* header) {
  if (!pcfImage) return FontAllocFailed;
  PcfCursor c;
  StartCursor(&c, pcfImage, pcfImageSize, true);
  return ReadInfo(header, &c);
}

FontStatus LoadPcfResourceFont(FontRecord* font, const uint8_t* image, uint32_t size) {
  InitFontRecord(font);
  SetPcfImage(image, size);
  return ReadPcfFontFromMemory(font, 1, 0, 2, 1);
}

FontStatus PcfResourceFontInfo(FontHeader* header, const uint8_t* image, uint32_t size) {
  SetPcfImage(image, size);
  return ReadPcfFontInfoFromMemory(header);
}
