// Fonts and lists of font servers: OpenBitmapFont, QueryXInfo, QueryXExtents8 and QueryXBitmaps8 turned into
// a FontRecord, glyph lookup over what they brought, closing, and ListFonts and ListFontsWithXInfo. Counts,
// lengths and positions in every reply are checked against the reply's own length before they are used.
#include <cstring>

#include "bitmap_font.h"
#include "bitmap_format.h"
#include "font_atoms.h"
#include "font_name_list.h"
#include "font_resource_file.h"
#include "font_server.h"
#include "font_server_wire.h"
#include "font_system.h"
#include "glyph_strips.h"
#include "heap.h"
#include "pcf_reader.h"

namespace {

// A reply larger than this is taken for a lie (the largest real one, all bitmaps of a big two-byte font,
// stays well below it).
constexpr uint64_t kMaxReplyBytes = 16u << 20;
// A character range is given as one byte each for first and last row and column, so a font has at
// most 256 rows of 256 columns, which makes 65536 cells.
constexpr uint32_t kMaxCells = 65536;
// The fixed part of a font's info as ConvertFontServerInfoHeader takes it apart: flags at 0,
// character range at 4, direction at 8, default character at 10, bounds at 12 and 24, ascent at 36
// and descent at 38.
constexpr int kInfoBytes = 40;
constexpr int kPropertyRecordBytes = 20;
// Goes into the two format bits under mask 0xC when the info shows a terminal font.
constexpr uint32_t kImageRectMax = 0x8;
// Extents and glyph image places are read through buffers of this size.
constexpr uint32_t kExtentPieceBytes = 12 * 2048;
// A place is 8 bytes, position and length, so one read brings up to 2048 of them.
constexpr uint32_t kPlacePieceBytes = 8 * 2048;
enum : uint8_t { kOpenBitmapFont = 15, kQueryXInfo = 16, kQueryXExtents8 = 17, kQueryXBitmaps8 = 19, kCloseFont = 21 };
enum : uint8_t { kListFonts = 13, kListFontsWithXInfo = 14 };

// Its address serves as a marker in FontServerLookupMetrics, where it stands in as the default
// glyph; a character resolved to it gets all-zero metrics.
const GlyphRecord kNoGlyph = {};
// A non-null address for a glyph that exists but has no image bytes, such as a blank. A null bits
// pointer means that the cell holds no character, so the two must stay distinct.
uint8_t kNoPixels[1];

FontServerConnection* ConnectionOf(FontPathElement* element) {
  return static_cast<FontServerConnection*>(element->privateData);
}
FontServerOpenData* OpenDataOf(FontServerBlock* block) { return static_cast<FontServerOpenData*>(block->data); }
FontServerGlyphs* GlyphsOf(const FontRecord* font) { return static_cast<FontServerGlyphs*>(font->fontData); }
FontServerFontData* ServerDataOf(const FontRecord* font) { return static_cast<FontServerFontData*>(font->elementData); }

bool IsError(const uint8_t* header) { return header[0] == 1; }

// The request array holds the 4-byte head and at most three words, so count must not exceed 3. The
// length field counts 4-byte units: three words give 1 + 3 = 4 units, 16 bytes.
int WriteFontRequest(FontServerConnection* c, FontServerBlock* block, uint8_t opcode, uint8_t data1,
                     const uint32_t* words, int count) {
  uint8_t request[16] = {opcode, data1, 0, 0};
  Put16(request + 2, static_cast<uint16_t>(1 + count));
  for (int i = 0; i < count; ++i) Put32(request + 4 + 4 * i, words[i]);
  // Taken before the number moves on; the other order would give the block the number of the
  // request after this one.
  if (block) block->sequence = c->sequence;
  NextFontServerSequence(c);
  return FontServerWrite(c, request, static_cast<uint32_t>(4 + 4 * count));
}

// ListFonts and ListFontsWithXInfo: max names, the pattern's length and the pattern.
void WriteListRequest(FontServerConnection* c, uint8_t opcode, const char* pattern, int patternLength, int maxNames) {
  uint8_t request[12] = {opcode, 0};
  // Rounds the 12 bytes of the head plus the pattern up to 4-byte units: a pattern of 5 bytes
  // gives (5 + 15) / 4 = 5 units, which is 20 bytes, 3 of them padding.
  Put16(request + 2, static_cast<uint16_t>((patternLength + 15) / 4));
  Put32(request + 4, static_cast<uint32_t>(maxNames < 0 ? 0 : maxNames));
  Put16(request + 8, static_cast<uint16_t>(patternLength));
  NextFontServerSequence(c);
  if (FontServerWrite(c, request, sizeof request) == 0)
    FontServerWritePadded(c, pattern, static_cast<uint32_t>(patternLength));
}

// No block goes with this request, as nothing here waits for an answer to it. Without a connection
// there is nobody to tell and the call does nothing.
void WriteCloseFont(FontServerConnection* c, uint32_t serverId) {
  if (c->socket < 0) return;
  WriteFontRequest(c, nullptr, kCloseFont, 0, &serverId, 1);
}

// The bits of the glyphs point into these pieces. A caller that keeps the glyph tables must clear
// those pointers too, as ReleaseGlyphImages does.
void FreeGlyphPieces(FontServerGlyphs* g) {
  for (uint32_t i = 0; i < g->pieceCount; ++i) Xdealloc(g->pieces[i]);
  FreeFontTable(&g->pieces);
  g->pieceCount = 0;
}

void FreeGlyphStorage(FontServerGlyphs* g) {
  if (!g) return;
  FreeGlyphPieces(g);
  // Without separate ink metrics both members name the same table, which must be freed once. The
  // comparison has to come before the glyph table is freed.
  if (g->ink != g->glyphs) FreeFontTable(&g->ink);
  FreeFontTable(&g->glyphs);
  g->ink = g->glyphs;
  g->count = 0;
  g->defaultGlyph = nullptr;
}

void FreeWindowsForm(FontRecord* font) {
  // The glyph table hangs on the Windows data, so it goes first, while the data can still be
  // reached through the font.
  if (WindowsFontData* windows = FontWindowsData(font)) {
    FreeFontTable(&windows->glyphTable);
  }
  if (font->privates) FreeWindowsFontData(font);
}

// Everything of a font that never reached a client, the record included.
void DiscardFontServerFont(FontRecord* font) {
  if (!font) return;
  // The id is read from elementData, which is freed further down. Nothing is sent to the server
  // here: a caller whose open request already went out writes the CloseFont itself.
  if (FontServerFontData* fd = ServerDataOf(font)) FreeFontServerId(fd->serverId);
  FreeGlyphStorage(GlyphsOf(font));
  Xdealloc(font->fontData);
  FreeFontHeaderProperties(&font->header);
  Xdealloc(font->elementData);
  FreeWindowsForm(font);
  Xdealloc(font->privates);
  Xdealloc(font);
}

// Ends an open that will give no font. A shared record belongs to another open or to a client, so
// it is merely let go, neither closed nor freed. Clearing font makes a second call free nothing
// again, and the result set here is what waiting callers get to see.
void AbandonFontServerOpen(FontServerConnection* c, FontServerOpenData* data, FontStatus result) {
  if (data->font && !data->shared) {
    WriteCloseFont(c, data->serverId);
    DiscardFontServerFont(data->font);
  }
  data->font = nullptr;
  data->result = result;
}

// Runs at the start of each listing reply and again when the block is abandoned, so both pointers
// are cleared after freeing. The name and header that FontServerNextListWithInfo hands out are
// these same objects, and this call ends their life.
void FreeInfoHeader(FontServerInfoData* info) {
  Xdealloc(info->name);
  info->name = nullptr;
  if (info->header) {
    FreeFontHeaderProperties(info->header);
    Xdealloc(info->header);
    info->header = nullptr;
  }
}

// Takes 12 bytes: five signed 16-bit values and the unsigned attributes. The caller must have them
// all in the buffer.
void ReadGlyphMetrics(const uint8_t* p, GlyphMetrics* m) {
  m->leftSideBearing = GetSigned16(p);
  m->rightSideBearing = GetSigned16(p + 2);
  m->characterWidth = GetSigned16(p + 4);
  m->ascent = GetSigned16(p + 6);
  m->descent = GetSigned16(p + 8);
  m->attributes = Get16(p + 10);
}

// An extent of nothing but zeros marks a cell without a character. A blank has at least a width
// and so does not count as one.
bool AllZero(const GlyphMetrics& m) {
  return !m.leftSideBearing && !m.rightSideBearing && !m.characterWidth && !m.ascent && !m.descent && !m.attributes;
}

// One property record as the server sends it.
struct PropertyRecordBytes {
  uint8_t bytes[kPropertyRecordBytes];
};

// Reads n elements of a table from the connection, a chunk at a time when it is segmented.
struct TableRead {
  FontServerConnection* connection;
  uint32_t elementSize;
};

int ReadTableChunk(void* elements, uint32_t count, void* data) {
  auto* read = static_cast<TableRead*>(data);
  return FontServerRead(read->connection, elements, count * read->elementSize);
}

template <typename T>
int ReadFontTable(FontServerConnection* c, const FontTable<T>& table, uint32_t n) {
  // A flat table is filled by one read. A segmented one is filled chunk by chunk in order, which
  // keeps the bytes in the sequence in which the connection delivers them; n then just tells
  // whether there is anything to read.
  if (table.flat) return FontServerRead(c, table.flat, n * static_cast<uint32_t>(sizeof(T)));
  TableRead read = {c, static_cast<uint32_t>(sizeof(T))};
  return n ? ForEachSegmentedChunk(table.chunks, ReadTableChunk, &read) : 0;
}

// The atom of length bytes at position of the property data; a text that crosses a chunk of segmented data
// is copied out first. kAtomAllocFailed when memory or the atom fails.
uint32_t PropertyDataAtom(const FontTable<uint8_t>& data, uint32_t position, uint32_t length) {
  // An empty text needs no copy, and in segmented data there is no flat address to give for it, so
  // kNoPixels stands in as a valid pointer of which no byte is used.
  if (data.flat || length == 0) {
    return AtomForName(reinterpret_cast<const char*>(data.flat ? data.flat + position : kNoPixels), length, true);
  }
  char small[256];
  // Texts of up to 256 bytes are gathered on the stack; a longer one gets a heap block, which is
  // freed once the atom is made.
  char* text = length <= sizeof small ? small : static_cast<char*>(XallocBig(length));
  if (!text) return kAtomAllocFailed;
  for (uint32_t i = 0; i < length; ++i) text[i] = static_cast<char>(data[position + i]);
  uint32_t atom = AtomForName(text, length, true);
  if (text != small) Xdealloc(text);
  return atom;
}

// Property records {name position, name length, value position, value length, type} against the data: -1
// when a position lies outside it, -2 when memory or an atom fails.
int ConvertFontServerProperties(uint32_t count, const FontTable<PropertyRecordBytes>& records,
                                const FontTable<uint8_t>& data, uint32_t dataBytes, FontHeader* header) {
  // Drops the old properties first, so that after any failure below the header has none, rather
  // than a mix of old and new.
  FreeFontHeaderProperties(header);
  if (count == 0) return 0;
  // The count comes from the server, so the product is formed in 64 bits and refused when it does
  // not fit the 32-bit size of the allocator.
  uint64_t propertyBytes = uint64_t{count} * sizeof(FontProperty);
  if (propertyBytes > UINT32_MAX) return -2;
  auto* properties = static_cast<FontProperty*>(XallocBig(static_cast<uint32_t>(propertyBytes)));
  auto* strings = static_cast<uint8_t*>(XallocBig(count));
  if (!properties || !strings) {
    Xdealloc(properties);
    Xdealloc(strings);
    return -2;
  }
  auto inside = [&](uint32_t position, uint32_t length) {
    // The sum is formed in 64 bits: position 4294967295 with length 2 gives 4294967297 and is
    // refused, where 32 bits would wrap to 1 and pass.
    return static_cast<uint64_t>(position) + length <= dataBytes;
  };
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* r = records[i].bytes;
    uint32_t namePosition = Get32(r), nameLength = Get32(r + 4), valuePosition = Get32(r + 8),
             valueLength = Get32(r + 12);
    // Type 0 means that bytes 8 to 15 place a text in the data. With any other type the value is
    // the number in bytes 8 to 11 itself, so it is not checked against the data size.
    bool isString = r[16] == 0;
    int failure = 0;
    if (!inside(namePosition, nameLength) || (isString && !inside(valuePosition, valueLength))) failure = -1;
    uint32_t name = failure ? 0 : PropertyDataAtom(data, namePosition, nameLength);
    uint32_t value = valuePosition;
    if (!failure && name == kAtomAllocFailed) failure = -2;
    if (!failure && isString) {
      value = PropertyDataAtom(data, valuePosition, valueLength);
      if (value == kAtomAllocFailed) failure = -2;
    }
    if (failure) {
      Xdealloc(properties);
      Xdealloc(strings);
      return failure;
    }
    properties[i] = {name, value};
    strings[i] = isString ? 1 : 0;
  }
  // The header takes over both arrays here, after the last record has been converted; up to this
  // point each failure frees them on the spot.
  header->properties = properties;
  header->propertyIsString = strings;
  header->propertyCount = count;
  return static_cast<int>(count);
}

// The property part of an info reply: its 8-byte header, the records, the data. Answers FontOk,
// FontAllocFailed (the bytes are dropped), or FontStillWorking when the reply lied or the connection went.
// limit is what the packet has left for the property part; *used tells what it took. Records and data are
// font tables, so that a font of many properties needs no block of their size.
FontStatus ReadFontServerProperties(FontServerConnection* c, uint64_t limit, bool padData, FontHeader* header,
                                    uint64_t* used) {
  uint8_t info[8];
  if (limit < 8) return RejectFontServerReply(c, "no property header"), FontStillWorking;
  if (FontServerRead(c, info, sizeof info) < 0) return FontStillWorking;
  uint32_t count = Get32(info), dataBytes = Get32(info + 4);
  uint64_t recordBytes = uint64_t{kPropertyRecordBytes} * count;
  // Version 1 listings and QueryXInfo pad the property data to 4 bytes, later listings do not.
  // With 3 records and 10 padded data bytes the part takes 8 + 60 + 12 = 80 bytes.
  uint64_t dataPart = dataBytes + (padData ? FontServerPad(dataBytes) : 0);
  *used = 8 + recordBytes + dataPart;
  // Checked before anything is allocated, so that a false count cannot ask for more memory than
  // the packet could fill. It also keeps the sum small enough for the 32-bit discard below.
  if (*used > limit) return RejectFontServerReply(c, "properties beyond the reply"), FontStillWorking;
  FontTable<PropertyRecordBytes> records = {};
  FontTable<uint8_t> data = {};
  // Both tables start out zeroed because a failure of the first skips the making of the second,
  // and the cleanup frees both either way.
  if (!NewFontTable(&records, count) || !NewFontTable(&data, dataBytes)) {
    FreeFontTable(&records);
    FreeFontTable(&data);
    // The bytes are read off even when there is no memory for them; otherwise the next packet
    // header would be taken from the middle of this one.
    return FontServerDiscard(c, static_cast<uint32_t>(recordBytes + dataPart)) < 0 ? FontStillWorking : FontAllocFailed;
  }
  FontStatus status = FontOk;
  if (ReadFontTable(c, records, count) < 0 || ReadFontTable(c, data, dataBytes) < 0 ||
      (padData && FontServerSkipPad(c, dataBytes) < 0)) {
    status = FontStillWorking;
  } else {
    int converted = ConvertFontServerProperties(count, records, data, dataBytes, header);
    // A false position gives up the connection. Short memory does not: by now the whole property
    // part has been read, and the caller can skip to the end of the packet and go on.
    if (converted == -1) {
      RejectFontServerReply(c, "property outside the property data");
      status = FontStillWorking;
    } else if (converted == -2) {
      status = FontAllocFailed;
    }
  }
  FreeFontTable(&records);
  FreeFontTable(&data);
  return status;
}

// Drops what is left of a packet after `consumed` bytes of it (its header included).
int SkipRestOf(FontServerConnection* c, const uint8_t* header, uint64_t consumed) {
  uint64_t total = FontServerPacketBytes(header);
  // Must come before the subtraction, which would wrap to a huge count. With a packet of 60 bytes
  // of which 52 are consumed, 8 are dropped.
  if (consumed > total) return RejectFontServerReply(c, "reply shorter than its parts");
  return FontServerDiscard(c, static_cast<uint32_t>(total - consumed));
}

// The packet length of a reply, refused when it is below `least` bytes or beyond belief.
bool ReplyFits(FontServerConnection* c, const uint8_t* header, uint64_t least) {
  // Both limits count the whole packet, its 8-byte header included. The upper one also lets later
  // code hold positions and sizes within the packet in 32 bits.
  uint64_t total = FontServerPacketBytes(header);
  if (total >= least && total <= kMaxReplyBytes) return true;
  RejectFontServerReply(c, "reply length out of bounds");
  return false;
}

// Gives FontStillWorking when the connection goes during the skipping. The readers here use that
// value both for "another reply is due" and for "the connection is lost"; AdvanceFontServerOpen
// tells the two apart by the socket.
FontStatus DropErrorReply(FontServerConnection* c, const uint8_t* header, FontStatus result) {
  if (FontServerSkipReply(c, header) < 0) return FontStillWorking;
  return result;
}

// First step of an open. The 8 bytes behind the header hold the id under which the server already
// has this font open for us, or 0, and then a byte that tells whether the font may be cached.
FontStatus ReadOpenBitmapFontReply(FontPathElement* element, FontServerBlock* block) {
  FontServerConnection* c = ConnectionOf(element);
  FontServerOpenData* data = OpenDataOf(block);
  if (IsError(block->header)) return DropErrorReply(c, block->header, FontNotFound);
  if (!ReplyFits(c, block->header, 16)) return FontStillWorking;
  uint8_t body[8];
  if (FontServerRead(c, body, sizeof body) < 0 || SkipRestOf(c, block->header, 16) < 0) return FontStillWorking;
  uint32_t other = Get32(body);
  if (other != 0) {
    FontRecord* existing = LookupFontServerId(other);
    // With the id unknown here there is no record to share. The caller, AdvanceFontServerOpen,
    // then closes the new id and frees the new record, since data->font still points at it.
    if (!existing) return FontNotFound;
    // The font just opened is a duplicate. Its own id must be closed and its record discarded
    // before data is turned to the existing font, or both would be lost.
    WriteCloseFont(c, data->serverId);
    DiscardFontServerFont(data->font);
    data->font = existing;
    data->serverId = other;
    data->shared = true;
    data->state = 4;
    for (FontServerBlock* b = c->blocks; b; b = b->next) {
      // Looks for the open that is really loading the shared record: same id, not itself a sharer,
      // and without a result. If there is none, the font is complete and can be given out at once.
      if (b == block || b->type != kBlockOpenFont) continue;
      FontServerOpenData* theirs = OpenDataOf(b);
      if (theirs->serverId != other || theirs->shared || theirs->result != FontStillWorking) continue;
      // That open is still on its way: this one takes its answer.
      FontServerBlock* last = b;
      while (last->waiting) last = last->waiting;
      // Waiters form one chain behind the loading block, and a new one goes to its end.
      // AdvanceFontServerOpen walks the same chain to pass on font and result. State 5 means
      // waiting for that, state 4 means ready.
      last->waiting = block;
      data->state = 5;
      return FontStillWorking;
    }
    return FontOk;
  }
  // Set before the info arrives; ConvertFontServerInfoHeader carries this flag over when it clears
  // the header.
  if (body[4]) data->font->header.flags |= kFontCachable;
  data->state = 1;
  if (WriteFontRequest(c, block, kQueryXInfo, 0, &data->serverId, 1) < 0) return FontStillWorking;
  return FontStillWorking;
}

FontStatus ReadQueryXInfoReply(FontPathElement* element, FontServerBlock* block) {
  FontServerConnection* c = ConnectionOf(element);
  FontServerOpenData* data = OpenDataOf(block);
  if (IsError(block->header)) return DropErrorReply(c, block->header, FontNotFound);
  if (!ReplyFits(c, block->header, 8 + kInfoBytes + 8)) return FontStillWorking;
  uint8_t info[kInfoBytes];
  if (FontServerRead(c, info, sizeof info) < 0) return FontStillWorking;
  FontRecord* font = data->font;
  ConvertFontServerInfoHeader(c, info, &font->header);
  // Can be decided only now that the header is converted, and has to be done before the bitmap
  // request sends the format. A format of 0x5 becomes 0x9: the bits under 0xC are cleared and 0x8
  // is put in.
  if (font->header.flags & kFontTerminal) data->format = (data->format & ~0xCu) | kImageRectMax;
  uint64_t used = 0;
  // ReplyFits made sure of 56 bytes, so this subtraction leaves at least the 8 bytes of the
  // property header.
  FontStatus status = ReadFontServerProperties(c, FontServerPacketBytes(block->header) - 8 - kInfoBytes, true,
                                               &font->header, &used);
  if (status == FontStillWorking) return status;
  // Comes before the memory failure is dealt with, so that the connection stands at a packet
  // boundary when the open is abandoned and later replies can still be read.
  if (SkipRestOf(c, block->header, 8 + kInfoBytes + used) < 0) return FontStillWorking;
  if (status != FontOk) {
    AbandonFontServerOpen(c, data, FontAllocFailed);
    return FontAllocFailed;
  }
  data->state = 2;
  // The second word is the number of ranges; zero asks for all characters, which is why the reply
  // must bring exactly one extent per cell.
  uint32_t words[2] = {data->serverId, 0};
  WriteFontRequest(c, block, kQueryXExtents8, 1, words, 2);
  return FontStillWorking;
}

// The index of the default character among the cells, or -1 when it lies outside the font.
int64_t DefaultCellIndex(const FontHeader& h) {
  // Cells are numbered row by row. With rows and columns both from 0x21 to 0x7E there are 94
  // columns, and default character 0x2223 lies at 2 + 1 * 94 = 96. A font of row 0 alone uses the
  // whole code as the column: 63 in a font starting at 32 gives 31.
  uint32_t columns = static_cast<uint32_t>(h.lastCol - h.firstCol + 1);
  if (h.firstRow != 0 || h.lastRow != 0) {
    int row = h.defaultChar >> 8, column = h.defaultChar & 0xFF;
    if (row < h.firstRow || row > h.lastRow || column < h.firstCol || column > h.lastCol) return -1;
    return (column - h.firstCol) + static_cast<int64_t>(row - h.firstRow) * columns;
  }
  if (h.defaultChar < h.firstCol || h.defaultChar > h.lastCol) return -1;
  return h.defaultChar - h.firstCol;
}

// Builds the cell of a terminal font, wide and high enough for the ink of all its characters; just
// the attributes are the glyph's own. With a leftmost ink of -1, a rightmost of 9 and a width of
// 8, the cell runs from -1 to 9 and is 10 wide.
void CellMetricsFrom(const FontHeader& h, const GlyphMetrics& extent, GlyphMetrics* cell) {
  int16_t left = h.inkMinBounds.leftSideBearing < 0 ? h.inkMinBounds.leftSideBearing : int16_t{0};
  int16_t right = h.inkMaxBounds.rightSideBearing > h.inkMaxBounds.characterWidth ? h.inkMaxBounds.rightSideBearing
                                                                                   : h.inkMaxBounds.characterWidth;
  cell->leftSideBearing = left;
  cell->rightSideBearing = right;
  cell->characterWidth = static_cast<int16_t>(right - left);
  cell->ascent = h.inkMaxBounds.ascent > h.fontAscent ? h.inkMaxBounds.ascent : h.fontAscent;
  cell->descent = h.inkMaxBounds.descent > h.fontDescent ? h.inkMaxBounds.descent : h.fontDescent;
  cell->attributes = extent.attributes;
}

FontStatus ReadQueryXExtentsReply(FontPathElement* element, FontServerBlock* block) {
  FontServerConnection* c = ConnectionOf(element);
  FontServerOpenData* data = OpenDataOf(block);
  if (IsError(block->header)) return DropErrorReply(c, block->header, FontNotFound);
  if (!ReplyFits(c, block->header, 12)) return FontStillWorking;
  uint8_t countBytes[4];
  if (FontServerRead(c, countBytes, sizeof countBytes) < 0) return FontStillWorking;
  uint32_t count = Get32(countBytes);
  FontRecord* font = data->font;
  const FontHeader& h = font->header;
  // One extent per character cell of the info just read, all inside this reply.
  if (count != FontCellCount(&h) || count > kMaxCells || 12 + 12ull * count > FontServerPacketBytes(block->header)) {
    RejectFontServerReply(c, "extents that do not match the font");
    return FontStillWorking;
  }
  FontServerGlyphs* g = GlyphsOf(font);
  // For terminal fonts from version 2 on, the glyph table describes whole cells while the extents
  // as sent are kept as ink metrics. Otherwise one table serves as both.
  bool separateInk = (h.flags & kFontTerminal) && c->majorVersion >= 2;
  // A font without cells still gets tables of one element, so no table is made with size zero.
  uint32_t n = count ? count : 1;
  bool made = NewFontTable(&g->glyphs, n);
  if (separateInk)
    made = NewFontTable(&g->ink, n) && made;
  else
    g->ink = g->glyphs;
  WindowsFontData* windows = FontWindowsData(font);
  // Each table is tried even when an earlier one failed. What was made already belongs to the font
  // and is freed with it when the open is abandoned.
  made = NewFontTable(&windows->glyphTable, n) && made;
  auto* extents = static_cast<uint8_t*>(Xalloc(kExtentPieceBytes));
  if (!made || !extents) {
    Xdealloc(extents);
    if (SkipRestOf(c, block->header, 12) < 0) return FontStillWorking;
    AbandonFontServerOpen(c, data, FontAllocFailed);
    return FontAllocFailed;
  }
  // Set once the tables exist, because other loops index them up to this count.
  g->count = count;
  // In pieces: a big font's extents are larger than any block of the 16-bit configuration.
  for (uint32_t first = 0; first < count;) {
    // A piece is at most 2048 extents: 5000 cells are read as 2048, 2048 and 904.
    uint32_t piece = count - first < kExtentPieceBytes / 12 ? count - first : kExtentPieceBytes / 12;
    if (FontServerRead(c, extents, 12 * piece) < 0) {
      Xdealloc(extents);
      return FontStillWorking;
    }
    for (uint32_t i = 0; i < piece; ++i) {
      GlyphMetrics extent;
      ReadGlyphMetrics(extents + 12 * i, &extent);
      GlyphRecord& glyph = g->glyphs[first + i];
      // The ink record is written first; with a shared table the next line writes the same record
      // again. There is no image yet, so bits stay null until the bitmaps are stored.
      g->ink[first + i] = {extent, nullptr};
      glyph = {extent, nullptr};
      // An empty cell keeps its zeros instead of getting the common cell size, because
      // ReadGlyphImagePlaces recognises a missing character by them.
      if (separateInk && !AllZero(extent)) CellMetricsFrom(h, extent, &glyph.metrics);
    }
    first += piece;
  }
  Xdealloc(extents);
  if (SkipRestOf(c, block->header, 12 + 12ull * count) < 0) return FontStillWorking;
  int64_t defaultIndex = DefaultCellIndex(h);
  // Points into the glyph table and so lives as long as that does. Null means that the font has no
  // usable default character.
  g->defaultGlyph = defaultIndex >= 0 && defaultIndex < count ? g->glyphs.At(static_cast<uint32_t>(defaultIndex)) : nullptr;
  data->state = 3;
  // Without this flag the font is finished with its metrics alone, and FontServerLookupGlyphs
  // fetches the bitmaps at the first need.
  if (!(data->flags & kOpenWithBitmaps)) return FontOk;
  uint32_t words[3] = {data->serverId, data->format, 0};
  WriteFontRequest(c, block, kQueryXBitmaps8, 1, words, 3);
  return FontStillWorking;
}

// Where a glyph's image lies in the bitmap data, and the bytes of it that its metrics need.
struct GlyphImagePlace {
  uint32_t position;
  uint32_t size;
  bool hasBits;
};

// Frees the glyph images and points no glyph at them.
void ReleaseGlyphImages(FontServerGlyphs* g) {
  FreeGlyphPieces(g);
  // The pieces are gone, so pointers into them must go as well. Where ink and glyphs are the same
  // table, this clears one field twice.
  for (uint32_t i = 0; i < g->count; ++i) g->glyphs[i].bits = g->ink[i].bits = nullptr;
}

// The bytes of the piece that starts with glyph `first`: the images that follow while they fit in
// kMaxFontServerPiece bytes, at least that glyph's.
uint32_t PieceBytesFrom(const FontTable<GlyphImagePlace>& places, uint32_t first, uint32_t count) {
  // If the limit were 100, images of 60, 30 and 20 bytes would give a piece of 90, as the third no
  // longer fits. A first image of 150 ends the loop at once and gets a piece of its own, 150 bytes
  // long.
  uint64_t bytes = 0;
  for (uint32_t j = first; j < count && bytes + places[j].size <= kMaxFontServerPiece; ++j) bytes += places[j].size;
  return static_cast<uint32_t>(bytes > places[first].size ? bytes : places[first].size);
}

// Reads the glyph images from the bitmap data, front to back, into pieces of at most kMaxFontServerPiece
// bytes (a glyph never spans two) and points the glyphs at them. 1 when they are in, 0 when memory is short
// (the rest of the data is unread), -1 when the connection went; *consumed grows by the data bytes read.
int StoreGlyphImages(FontServerConnection* c, FontServerGlyphs* g, const FontTable<GlyphImagePlace>& places,
                     uint64_t* consumed) {
  ReleaseGlyphImages(g);
  // A dry run that counts the pieces. It must start new ones by the same rule as the loop below,
  // because the table of pieces is sized by it.
  uint32_t pieceCount = 0, room = 0;
  for (uint32_t i = 0; i < g->count; ++i) {
    uint32_t size = places[i].size;
    if (size > room) {
      room = PieceBytesFrom(places, i, g->count);
      ++pieceCount;
    }
    room -= size;
  }
  if (!NewFontTable(&g->pieces, pieceCount ? pieceCount : 1)) return 0;
  // The position in the bitmap data up to which the connection has been read.
  uint64_t at = 0;
  uint8_t* piece = nullptr;
  room = 0;
  for (uint32_t i = 0; i < g->count; ++i) {
    const GlyphImagePlace& place = places[i];
    if (place.size > room) {
      room = PieceBytesFrom(places, i, g->count);
      piece = static_cast<uint8_t*>(XallocBig(room));
      // Bytes up to `at` have been read from the packet. They are reported so that the caller can
      // skip exactly what remains and keep the connection.
      if (!piece) {
        ReleaseGlyphImages(g);
        *consumed += at;
        return 0;
      }
      // Counted after the allocation succeeded, so FreeGlyphPieces frees what is really there.
      g->pieces[g->pieceCount++] = piece;
    }
    uint8_t* bits = kNoPixels;
    if (place.size) {
      // Drops the gap before the image. With 100 bytes read and an image of 20 at position 104, 4
      // bytes are dropped, 20 read, and `at` becomes 124. The difference cannot be negative,
      // because ReadGlyphImagePlaces refused images that start before the end of the previous one.
      if (FontServerDiscard(c, static_cast<uint32_t>(place.position - at)) < 0 ||
          FontServerRead(c, piece, place.size) < 0) {
        ReleaseGlyphImages(g);
        return -1;
      }
      at = uint64_t{place.position} + place.size;
      bits = piece;
      piece += place.size;
      room -= place.size;
    }
    // A character without image bytes gets kNoPixels, a cell without a character gets null. The
    // ink record shares the image and does not own it.
    g->glyphs[i].bits = place.hasBits ? bits : nullptr;
    g->ink[i].bits = g->glyphs[i].bits;
  }
  *consumed += at;
  return 1;
}

// Reads the reply's image places in pieces. Each image must lie inside the data, hold the rows its metrics
// need and start behind the one before (the data is read once, front to back); 0 when all do, -1 when one
// does not or the connection went (it is lost then).
int ReadGlyphImagePlaces(FontServerConnection* c, const FontRecord* font, uint64_t dataBytes, uint8_t* buffer,
                         FontTable<GlyphImagePlace>* places) {
  const FontServerGlyphs* g = GlyphsOf(font);
  uint64_t end = 0;
  for (uint32_t first = 0; first < g->count;) {
    uint32_t piece = g->count - first < kPlacePieceBytes / 8 ? g->count - first : kPlacePieceBytes / 8;
    if (FontServerRead(c, buffer, 8 * piece) < 0) return -1;
    for (uint32_t k = 0; k < piece; ++k) {
      uint32_t i = first + k;
      const GlyphMetrics& m = g->glyphs[i].metrics;
      // Held in 64 bits so that the sum checked below cannot wrap.
      uint64_t position = Get32(buffer + 8 * k), length = Get32(buffer + 8 * k + 4);
      int width = m.rightSideBearing - m.leftSideBearing, height = m.ascent + m.descent;
      // The size follows from the metrics and not from the length sent: rows of 2 bytes and a
      // height of 12 need 24. An empty or negative box needs nothing. The metrics are those of the
      // glyph table, hence the whole cell where ink is kept apart.
      uint64_t needed = width > 0 && height > 0 ? uint64_t{RepaddedRowBytes(font->glyphPadding, width)} * height : 0;
      if (needed > length || position + length > dataBytes)
        return RejectFontServerReply(c, "glyph image outside the bitmap data");
      if (needed && position < end) return RejectFontServerReply(c, "glyph images out of order");
      // Just the needed bytes count, so the next image may start within surplus bytes that this
      // one announced. Images without needed bytes take no part in the order.
      if (needed) end = position + needed;
      (*places)[i] = {static_cast<uint32_t>(position), static_cast<uint32_t>(needed), length != 0 || !AllZero(m)};
    }
    first += piece;
  }
  return 0;
}

int FontServerGlyphBitmaps(FontRecord* font, uint32_t count, const uint8_t* chars, GlyphEncoding encoding,
                           uint32_t* glyphCount, GlyphRecord** glyphs, const GlyphLocation** locations) {
  return static_cast<int>(LookupStripGlyphs(font, count, chars, encoding, glyphCount, GlyphsOf(font)->defaultGlyph,
                                            FontWindowsData(font)->glyphTable, glyphs, locations));
}

// The font's Windows form: a Windows font file written from its glyphs, else glyph strips.
void GiveWindowsForm(FontRecord* font) {
  FontServerGlyphs* g = GlyphsOf(font);
  WindowsFontData* windows = FontWindowsData(font);
  for (uint32_t i = 0; i < g->count; ++i) {
    // The table points at the glyph records themselves and holds null for cells without a
    // character, so that a lookup can tell them from blanks.
    GlyphRecord* glyph = g->glyphs.At(i);
    windows->glyphTable[i] = glyph->bits ? glyph : nullptr;
  }
  // A default character without an image cannot stand in for others, so it is given up before the
  // Windows data takes it over.
  if (g->defaultGlyph && !g->defaultGlyph->bits) g->defaultGlyph = nullptr;
  windows->defaultGlyph = g->defaultGlyph;
  // The strips are tried when there is no font file support or it could not build the file. A
  // failure of both is not reported, as the font keeps its glyph table either way.
  if (FontFiles && FontFiles->buildFontResourceFile(font) == FontOk) return;
  if (BuildGlyphStrips(font) == FontOk) windows->glyphBitmaps = FontServerGlyphBitmaps;
}

// An open keeps the font in its state record, while a later fetch of the bitmaps keeps the bare
// pointer in the block. The result may be null and the caller must test it.
FontRecord* FontOfBitmapBlock(FontServerBlock* block) {
  return block->type == kBlockOpenFont ? OpenDataOf(block)->font : *static_cast<FontRecord**>(block->data);
}

}  // namespace

// Serves both the last step of an open and the later fetch by FetchFontServerBitmaps; the type of
// the block tells which. Behind the header come 12 bytes with the glyph count in the middle, then
// 8 bytes per glyph, then the bitmap data.
FontStatus ReadQueryXBitmapsReply(FontPathElement* element, FontServerBlock* block) {
  FontServerConnection* c = ConnectionOf(element);
  if (IsError(block->header)) return DropErrorReply(c, block->header, FontAllocFailed);
  if (!ReplyFits(c, block->header, 20)) return FontStillWorking;
  uint8_t head[12];
  if (FontServerRead(c, head, sizeof head) < 0) return FontStillWorking;
  FontRecord* font = FontOfBitmapBlock(block);
  uint32_t count = Get32(head + 4);
  uint64_t total = FontServerPacketBytes(block->header);
  // The count must match the tables made from the extents, as both are indexed with it. The packet
  // must also have room for all the places, which keeps the data size computed below from going
  // negative.
  if (!font || count != GlyphsOf(font)->count || 20 + 8ull * count > total) {
    RejectFontServerReply(c, "bitmaps that do not match the font");
    return FontStillWorking;
  }
  FontServerGlyphs* g = GlyphsOf(font);
  uint64_t consumed = 20 + 8ull * count;
  FontTable<GlyphImagePlace> places;
  bool made = NewFontTable(&places, count ? count : 1);
  auto* buffer = static_cast<uint8_t*>(Xalloc(kPlacePieceBytes));
  int stored = 0;
  if (made && buffer) {
    if (ReadGlyphImagePlaces(c, font, total - consumed, buffer, &places) < 0) {
      stored = -1;
    } else {
      stored = StoreGlyphImages(c, g, places, &consumed);
    }
  } else {
    // None of the places was read in this case, so everything after the first 20 bytes is still to
    // be skipped.
    consumed = 20;
  }
  Xdealloc(buffer);
  FreeFontTable(&places);
  if (stored < 0 || SkipRestOf(c, block->header, consumed) < 0) return FontStillWorking;
  // Short memory ends an open and discards its font. A font fetched for later belongs to a client
  // already, so it stays and just has no images.
  if (stored == 0) {
    if (block->type == kBlockOpenFont) AbandonFontServerOpen(c, OpenDataOf(block), FontAllocFailed);
    return FontAllocFailed;
  }
  // Set before the Windows form is built, so that a glyph lookup made on the way finds the bitmaps
  // present and does not ask the server again.
  ServerDataOf(font)->bitmapsLoaded = true;
  if (block->type == kBlockOpenFont) OpenDataOf(block)->state = 4;
  GiveWindowsForm(font);
  return FontOk;
}

// Clears the header and fills it anew, but carries over the properties, which it owns, and the
// cachable flag, which came with an earlier reply. Losing the pointers in the memset would leak
// both arrays.
void ConvertFontServerInfoHeader(const FontServerConnection* c, const uint8_t* info, FontHeader* header) {
  FontProperty* properties = header->properties;
  uint8_t* strings = header->propertyIsString;
  uint32_t propertyCount = header->propertyCount;
  uint32_t cachable = header->flags & kFontCachable;
  std::memset(header, 0, sizeof *header);
  header->properties = properties;
  header->propertyIsString = strings;
  header->propertyCount = propertyCount;
  uint32_t flags = Get32(info);
  header->flags = cachable | ((flags & 1) ? uint32_t{kFontAllExist} : 0u) | ((flags & 2) ? uint32_t{kFontInkInside} : 0u);
  if (info[8]) header->flags |= 1u << kFontDirectionShift;
  // Version 1 sends columns before rows and the default character as a 16-bit number. Later
  // versions send rows first and the character as two bytes, row then column: 0x21 and 0x22 make
  // 0x2122.
  if (c->majorVersion == 1) {
    header->firstCol = info[4];
    header->firstRow = info[5];
    header->lastCol = info[6];
    header->lastRow = info[7];
    header->defaultChar = Get16(info + 10);
  } else {
    header->firstRow = info[4];
    header->firstCol = info[5];
    header->lastRow = info[6];
    header->lastCol = info[7];
    header->defaultChar = static_cast<uint16_t>(info[10] << 8 | info[11]);
  }
  ReadGlyphMetrics(info + 12, &header->minBounds);
  ReadGlyphMetrics(info + 24, &header->maxBounds);
  header->fontAscent = GetSigned16(info + 36);
  header->fontDescent = GetSigned16(info + 38);
  // The ink bounds are saved before a terminal font has its bounds replaced by the cell;
  // CellMetricsFrom needs the real ink later.
  header->inkMinBounds = header->minBounds;
  header->inkMaxBounds = header->maxBounds;
  if (IsTerminalFontInfo(header)) {
    header->flags |= kFontTerminal;
    int16_t width = header->minBounds.characterWidth;
    GlyphMetrics cell = {0, width, width, header->fontAscent, header->fontDescent, 0};
    header->minBounds = header->maxBounds = cell;
  }
  // Runs last, when the bounds are final.
  ComputeFontInfoFlags(header);
}

// Drives an open through its states: 0 to 3 wait for the open, info, extents and bitmap replies, 4
// is done, 5 waits for another open of the same font. With readHeaderFirst it waits for reply
// after reply until the open ends; without it, it handles the one reply whose header is already in
// the block.
FontStatus AdvanceFontServerOpen(FontPathElement* element, FontServerBlock* block, bool readHeaderFirst) {
  FontServerConnection* c = ConnectionOf(element);
  FontServerOpenData* data = OpenDataOf(block);
  for (;;) {
    FontStatus status = FontStillWorking;
    if (data->state >= 4) {
      // Nothing is read in these states. A result set by the loading open wins; otherwise state 4
      // means success and state 5 means to go on waiting.
      status = data->result == FontStillWorking ? (data->state == 4 ? FontOk : FontStillWorking) : data->result;
    } else {
      if (readHeaderFirst && AwaitFontServerReply(element, block) < 0) return FontStillWorking;
      switch (data->state) {
        case 0: status = ReadOpenBitmapFontReply(element, block); break;
        case 1: status = ReadQueryXInfoReply(element, block); break;
        case 2: status = ReadQueryXExtentsReply(element, block); break;
        default: status = ReadQueryXBitmapsReply(element, block); break;
      }
    }
    if (status != FontStillWorking) {
      // Covers failures where the reader left the font in place. A reader that abandoned the open
      // itself cleared the pointer, so nothing is closed twice.
      if (status != FontOk && data->font) AbandonFontServerOpen(c, data, status);
      data->result = status;
      for (FontServerBlock* w = block->waiting; w; w = w->waiting) {
        FontServerOpenData* theirs = OpenDataOf(w);
        theirs->result = status;
        // On failure the record has just been freed, so waiters must not keep a pointer to it.
        theirs->font = status == FontOk ? data->font : nullptr;
      }
      return status;
    }
    // The loop goes on only if it may wait here, the connection still stands and a further reply
    // of this open is due.
    if (!readHeaderFirst || c->socket < 0 || data->state >= 4) return FontStillWorking;
  }
}

namespace {

FontStatus SendOpenBitmapFont(ClientRecord* client, FontPathElement* element, uint32_t flags, const char* name,
                              int nameLength, uint32_t format, uint32_t formatMask, FontRecord** out) {
  FontServerConnection* c = ConnectionOf(element);
  if (nameLength >= 1024 || nameLength < 0) return FontNotFound;
  bool synchronous = (flags & kOpenSynchronously) != 0;
  SelectFontServerAccessContext(c, client, synchronous);
  // Checked again after the access context was selected, since the connection may be gone by then.
  if (c->socket < 0) return FontNotFound;
  uint32_t id = NewFontServerId();
  auto* font = static_cast<FontRecord*>(Xalloc(sizeof(FontRecord)));
  auto* glyphs = static_cast<FontServerGlyphs*>(Xalloc(sizeof(FontServerGlyphs)));
  auto* fd = static_cast<FontServerFontData*>(Xalloc(sizeof(FontServerFontData)));
  FontServerBlock* block = nullptr;
  if (font) InitFontRecord(font);
  bool made = font && glyphs && fd && NewWindowsFontData(font, kFontKindServer);
  if (made) block = NewFontServerBlock(element, client, kBlockOpenFont);
  // The functions of the font are not set up yet, so a failure takes the parts down one by one:
  // the Windows data first, because it is reached through privates, and then the privates array
  // and the record.
  if (!block || !RegisterFontServerId(font, id)) {
    if (block) RemoveFontServerBlock(c, block);
    if (font && font->privates) FreeWindowsFontData(font);
    if (font) Xdealloc(font->privates);
    Xdealloc(font);
    Xdealloc(glyphs);
    Xdealloc(fd);
    return FontAllocFailed;
  }
  // Zero counts and empty tables let DiscardFontServerFont take the font down at any later stage.
  std::memset(glyphs, 0, sizeof *glyphs);
  font->format = format;
  font->element = element;
  font->bitOrder = 1;
  font->byteOrder = 1;
  font->glyphPadding = 2;
  font->scanUnit = 1;
  font->lookupGlyphs = FontServerLookupGlyphs;
  font->lookupMetrics = FontServerLookupMetrics;
  font->destroyFont = FontServerDestroyFont;
  font->fontData = glyphs;
  *fd = {id, c->generation, element, false};
  font->elementData = fd;
  *OpenDataOf(block) = {font, id, 0, FontStillWorking, flags | kOpenWithBitmaps, format, false};
  if (nameLength > 255) {
    // A counted name holds at most 255 bytes: no server can have a longer one.
    RemoveFontServerBlock(c, block);
    // No CloseFont is needed: the request has not been written, and the server does not know the
    // id.
    DiscardFontServerFont(font);
    return FontNotFound;
  }
  uint8_t request[16 + 1 + 255 + 3] = {kOpenBitmapFont, 0};
  // The fixed 16 bytes, the length byte and the name. A name of 6 gives 23 bytes, announced as (23
  // + 3) / 4 = 6 units, and the padded write adds the missing byte.
  uint32_t size = 17u + static_cast<uint32_t>(nameLength);
  Put16(request + 2, static_cast<uint16_t>((size + 3) / 4));
  Put32(request + 4, id);
  Put32(request + 8, format);
  Put32(request + 12, formatMask);
  request[16] = static_cast<uint8_t>(nameLength);
  std::memcpy(request + 17, name, static_cast<size_t>(nameLength));
  NextFontServerSequence(c);
  // A failed write loses the connection; the reconnection drops the block and wakes the client to try again.
  if (FontServerWritePadded(c, request, size) < 0) return synchronous ? FontNotFound : FontSuspended;
  if (!synchronous) return FontSuspended;
  FontStatus status = AdvanceFontServerOpen(element, block, true);
  FontServerOpenData* data = OpenDataOf(block);
  if (status == FontOk) {
    *out = data->font;
    // The caller owns the font now. Were the pointer left, the cleanup below would close and
    // discard it.
    data->font = nullptr;
  } else if (status == FontStillWorking) {
    // The connection went, or the font is still being loaded by another open, which a synchronous
    // call cannot wait for.
    status = FontNotFound;
  }
  if (c->blocks) {
    for (FontServerBlock* b = c->blocks; b; b = b->next)
      if (b == block) {
        AbandonFontServerBlockData(c, block);
        RemoveFontServerBlock(c, block);
        break;
      }
  }
  return status;
}

}  // namespace

FontStatus FontServerOpenFont(ClientRecord* client, FontPathElement* element, uint32_t flags, const char* name,
                              int nameLength, uint32_t format, uint32_t formatMask, uint32_t, FontRecord** font,
                              char**) {
  FontServerConnection* c = ConnectionOf(element);
  if (!c) return FontNotFound;
  // An asynchronous open takes at least two calls. The first sends the request and suspends the
  // client; a later one finds the client's block here and collects the result.
  if (FontServerBlock* block = FindClientBlock(c, client, kBlockOpenFont)) {
    FontServerOpenData* data = OpenDataOf(block);
    if (data->result == FontStillWorking) return FontSuspended;
    FontStatus status = data->result;
    if (status == FontOk && data->font) {
      *font = data->font;
      // Hands the font over; the cleared pointer keeps AbandonFontServerBlockData from closing it.
      data->font = nullptr;
    } else if (status == FontOk) {
      status = FontNotFound;
    }
    AbandonFontServerBlockData(c, block);
    RemoveFontServerBlock(c, block);
    return status;
  }
  if (c->socket < 0) return FontNotFound;
  return SendOpenBitmapFont(client, element, flags, name, nameLength, format, formatMask, font);
}

// Releases what a block holds, but not the block: callers remove that afterwards, as the data lies
// in it.
void AbandonFontServerBlockData(FontServerConnection* c, FontServerBlock* block) {
  switch (block->type) {
    case kBlockOpenFont: {
      FontServerOpenData* data = OpenDataOf(block);
      // A finished open's font that its client took is the client's now (data->font was cleared).
      if (data->font) AbandonFontServerOpen(c, data, FontAllocFailed);
      break;
    }
    case kBlockListWithInfo: {
      auto* info = static_cast<FontServerInfoData*>(block->data);
      FreeInfoHeader(info);
      // A listing entry that was not collected has left the socket's bit cleared. It is set again
      // here, or replies for other blocks would stay unread. The mask has 32 bits, hence the range
      // test.
      if (c->socket >= 0 && c->socket < 32) FontServerSocketMask |= 1u << c->socket;
      break;
    }
    default:
      break;
  }
}

void FontServerCloseFont(FontPathElement* element, FontRecord* font) {
  FontServerConnection* c = ConnectionOf(element);
  FontServerFontData* fd = ServerDataOf(font);
  FreeFontServerId(fd->serverId);
  // A font opened before a reconnection has an id that means nothing on the present connection,
  // where the same number might name another font. Such a font is dropped without telling the
  // server.
  if (c && c->generation == fd->generation) WriteCloseFont(c, fd->serverId);
  // Frees the glyphs and the Windows data. The server data, the properties and the record itself
  // are left to the lines below.
  font->destroyFont(font);
  Xdealloc(fd);
  FreeFontHeaderProperties(&font->header);
  Xdealloc(font);
}

void FontServerDestroyFont(FontRecord* font) {
  FreeGlyphStorage(GlyphsOf(font));
  Xdealloc(font->fontData);
  font->fontData = nullptr;
  FreeWindowsForm(font);
  Xdealloc(font->privates);
  font->privates = nullptr;
  // Matches the freed array: there are no private slots any more.
  font->lastPrivate = -1;
}

namespace {

// Fetches the bitmaps of a font opened without them; FontOk when they are in.
FontStatus FetchFontServerBitmaps(FontRecord* font) {
  // Sends the request and waits for the reply on the spot. The block has no client, as nobody is
  // suspended for it. Any outcome but success is reported as short memory.
  FontServerFontData* fd = ServerDataOf(font);
  FontPathElement* element = fd->element;
  FontServerConnection* c = ConnectionOf(element);
  if (!c || c->socket < 0 || c->generation != fd->generation) return FontAllocFailed;
  FontServerBlock* block = NewFontServerBlock(element, nullptr, kBlockLoadBitmaps);
  if (!block) return FontAllocFailed;
  *static_cast<FontRecord**>(block->data) = font;
  uint32_t words[3] = {fd->serverId, font->format, 0};
  FontStatus status = FontAllocFailed;
  if (WriteFontRequest(c, block, kQueryXBitmaps8, 1, words, 3) == 0 && AwaitFontServerReply(element, block) == 0)
    status = ReadQueryXBitmapsReply(element, block);
  for (FontServerBlock* b = c->blocks; b; b = b->next)
    if (b == block) {
      // The block is removed only if it is still in the list, since the loss of a connection can
      // drop blocks as well.
      RemoveFontServerBlock(c, block);
      break;
    }
  return status == FontOk ? FontOk : FontAllocFailed;
}

}  // namespace

FontStatus FontServerLookupGlyphs(FontRecord* font, uint32_t count, const uint8_t* chars, GlyphEncoding encoding,
                                  uint32_t* glyphCount, GlyphRecord** glyphs) {
  // Failing to get the bitmaps is not an error to the caller, who gets zero glyphs and FontOk.
  if (!ServerDataOf(font)->bitmapsLoaded && FetchFontServerBitmaps(font) != FontOk) {
    *glyphCount = 0;
    return FontOk;
  }
  WindowsFontData* windows = FontWindowsData(font);
  *glyphCount = LookupEncodedGlyphs(&font->header, windows->glyphTable, GlyphsOf(font)->defaultGlyph, count, chars,
                                    encoding, glyphs, nullptr);
  return FontOk;
}

FontStatus FontServerLookupMetrics(FontRecord* font, uint32_t count, const uint8_t* chars, GlyphEncoding encoding,
                                   uint32_t* glyphCount, const GlyphMetrics** metrics) {
  FontServerGlyphs* g = GlyphsOf(font);
  WindowsFontData* windows = FontWindowsData(font);
  // Characters are looked up one at a time with the marker as default glyph, so that a missing one
  // is recognised and not replaced by the font's own default character.
  auto* none = const_cast<GlyphRecord*>(&kNoGlyph);
  bool oneByte = encoding == OneByteLinear || encoding == OneByteMatrix;
  uint32_t written = 0;
  for (uint32_t i = 0; i < count; ++i) {
    GlyphRecord* glyph = nullptr;
    const uint8_t* at = chars + (oneByte ? i : 2 * i);
    // Before the bitmaps are in, every extent counts: the table is filled when they arrive.
    if (!windows || windows->glyphTable.Empty() ||
        !LookupEncodedGlyphs(&font->header, windows->glyphTable, none, 1, at, encoding, &glyph, nullptr))
      continue;
    // Glyph and ink tables run in parallel, so the index in one finds the ink metrics in the
    // other. The marker lies in neither table and is left out.
    if (glyph != none && g->ink != g->glyphs) glyph = g->ink.At(g->glyphs.IndexOf(glyph));
    metrics[written++] = &glyph->metrics;
  }
  *glyphCount = written;
  return FontOk;
}

FontStatus FontServerListFonts(ClientRecord* client, FontPathElement* element, const char* pattern,
                               int patternLength, int maxNames, FontNameList* names) {
  FontServerConnection* c = ConnectionOf(element);
  if (!c) return FontOk;
  // As with opening, the first call sends the request and suspends, and a later one collects the
  // result. The names are not returned here: the reply reader has put them straight into the list
  // given by the first call, which must live until then.
  if (FontServerBlock* block = FindClientBlock(c, client, kBlockListFonts)) {
    auto* data = static_cast<FontServerListData*>(block->data);
    if (!data->finished) return FontSuspended;
    // A different pattern length shows that the finished block answers another request, so its
    // result is not passed on.
    FontStatus status = data->patternLength == patternLength ? data->result : FontOk;
    RemoveFontServerBlock(c, block);
    return status;
  }
  if (c->socket < 0 || patternLength < 0 || patternLength >= 1024) return FontOk;
  SelectFontServerAccessContext(c, client, false);
  if (c->socket < 0) return FontOk;
  FontServerBlock* block = NewFontServerBlock(element, client, kBlockListFonts);
  if (!block) return FontAllocFailed;
  *static_cast<FontServerListData*>(block->data) = {names, patternLength, FontOk, false};
  WriteListRequest(c, kListFonts, pattern, patternLength, maxNames);
  return FontSuspended;
}

FontStatus ReadListFontsReply(FontPathElement* element, FontServerBlock* block) {
  FontServerConnection* c = ConnectionOf(element);
  auto* data = static_cast<FontServerListData*>(block->data);
  // Set before anything can fail, so that the client's next call gets an end whatever becomes of
  // the reply.
  data->finished = true;
  if (IsError(block->header)) return DropErrorReply(c, block->header, FontAllocFailed);
  if (!ReplyFits(c, block->header, 16)) return FontStillWorking;
  uint8_t head[8];
  if (FontServerRead(c, head, sizeof head) < 0) return FontStillWorking;
  uint32_t count = Get32(head + 4);
  uint32_t left = static_cast<uint32_t>(FontServerPacketBytes(block->header) - 16);
  uint32_t size = left;
  uint8_t* buffer = nullptr;
  // Less memory than the names take is enough: they are read in pieces.
  while (size && !(buffer = static_cast<uint8_t*>(Xalloc(size)))) size = size / 2 < 1024 ? 0 : size / 2;
  if (left && !buffer) return FontServerDiscard(c, left) < 0 ? FontStillWorking : FontAllocFailed;
  uint32_t filled = 0, at = 0, taken = 0;
  bool adding = true;
  while (taken < count) {
    // The first test guards the second: the length byte is looked at only when it is in the
    // buffer. A name of 5 at offset 10 needs 16 filled bytes.
    if (at + 1 > filled || at + 1 + buffer[at] > filled) {
      // The next name is not whole in the buffer: keep its start, read more behind it.
      std::memmove(buffer, buffer + at, filled - at);
      filled -= at;
      at = 0;
      // There is room after the move: the buffer holds either all that was left or at least 1024
      // bytes, and a name with its length byte takes at most 256. A piece of zero therefore means
      // that the packet has run out.
      uint32_t piece = size - filled < left ? size - filled : left;
      if (piece == 0) {
        Xdealloc(buffer);
        RejectFontServerReply(c, "font name beyond the reply");
        return FontStillWorking;
      }
      if (FontServerRead(c, buffer + filled, piece) < 0) {
        Xdealloc(buffer);
        return FontStillWorking;
      }
      filled += piece;
      left -= piece;
      continue;
    }
    uint8_t length = buffer[at];
    if (adding && AddFontName(data->list, reinterpret_cast<const char*>(buffer + at + 1), length) != FontOk) {
      data->result = FontAllocFailed;
      // After a failure the names are still walked but no longer added, which keeps the reading in
      // step with the packet.
      adding = false;
    }
    at += 1u + length;
    ++taken;
  }
  Xdealloc(buffer);
  return FontServerDiscard(c, left) < 0 ? FontStillWorking : FontOk;
}

FontStatus FontServerStartListWithInfo(ClientRecord* client, FontPathElement* element, const char* pattern,
                                       int patternLength, int maxNames, void** listState) {
  *listState = nullptr;
  // The state of the listing lives in the client's block, so listState stays null. Unlike
  // FontServerListFonts this does not suspend; the waiting happens in FontServerNextListWithInfo.
  FontServerConnection* c = ConnectionOf(element);
  if (!c || c->socket < 0 || patternLength < 0 || patternLength >= 1024) return FontOk;
  SelectFontServerAccessContext(c, client, false);
  if (c->socket < 0) return FontOk;
  FontServerBlock* block = NewFontServerBlock(element, client, kBlockListWithInfo);
  if (!block) return FontAllocFailed;
  *static_cast<FontServerInfoData*>(block->data) = {0, FontSuspended, nullptr, 0, nullptr, 0};
  WriteListRequest(c, kListFontsWithXInfo, pattern, patternLength, maxNames);
  return FontOk;
}

namespace {

// State 2 ends the listing: the next call of FontServerNextListWithInfo returns this result and
// removes the block.
void EndInfoList(FontServerInfoData* info, FontStatus result) {
  info->state = 2;
  info->result = result;
}

}  // namespace

// Each reply describes one font, and one without a name ends the list. Version 1 sends the padded
// name before the properties, later versions send it unpadded behind them, so the name is read at
// one of two places.
FontStatus ReadListFontsWithXInfoReply(FontPathElement* element, FontServerBlock* block) {
  FontServerConnection* c = ConnectionOf(element);
  auto* info = static_cast<FontServerInfoData*>(block->data);
  FreeInfoHeader(info);
  const uint8_t* header = block->header;
  // An error or a broken reply ends this server's part of the listing; the next element goes on.
  if (IsError(header)) {
    EndInfoList(info, FontAllocFailed);
    return DropErrorReply(c, header, FontAllocFailed) == FontStillWorking ? FontStillWorking : FontAllocFailed;
  }
  int nameLength = header[1];
  bool version1 = c->majorVersion == 1;
  // Later versions end with a reply that need not have the fixed part, so it is skipped before its
  // size is checked.
  if (!version1 && nameLength == 0) {
    EndInfoList(info, FontNotFound);
    return FontServerSkipReply(c, header) < 0 ? FontStillWorking : FontNotFound;
  }
  if (!ReplyFits(c, header, 8 + 4 + kInfoBytes)) return FontStillWorking;
  uint8_t fixed[4 + kInfoBytes];
  if (FontServerRead(c, fixed, sizeof fixed) < 0) return FontStillWorking;
  uint64_t total = FontServerPacketBytes(header), consumed = 8 + sizeof fixed;
  if (version1 && nameLength == 0) {
    EndInfoList(info, FontNotFound);
    return SkipRestOf(c, header, consumed) < 0 ? FontStillWorking : FontNotFound;
  }
  auto* fontHeader = static_cast<FontHeader*>(Xalloc(sizeof(FontHeader)));
  auto* name = static_cast<char*>(Xalloc(static_cast<uint32_t>(nameLength) + 1));
  if (!fontHeader || !name) {
    Xdealloc(fontHeader);
    Xdealloc(name);
    EndInfoList(info, FontAllocFailed);
    return SkipRestOf(c, header, consumed) < 0 ? FontStillWorking : FontAllocFailed;
  }
  std::memset(fontHeader, 0, sizeof *fontHeader);
  // Handed to the info at once, so that the returns below, when the connection goes, leave them to
  // FreeInfoHeader.
  info->header = fontHeader;
  info->name = name;
  ConvertFontServerInfoHeader(c, fixed + 4, fontHeader);
  uint64_t namePart = static_cast<uint64_t>(nameLength) + (version1 ? FontServerPad(nameLength) : 0);
  if (consumed + namePart > total) return RejectFontServerReply(c, "name beyond the reply"), FontStillWorking;
  if (version1 && FontServerReadPadded(c, name, static_cast<uint32_t>(nameLength)) < 0) return FontStillWorking;
  uint64_t used = 0;
  // The limit leaves out the name even where it is still to come, so the properties cannot reach
  // into its bytes.
  FontStatus status = ReadFontServerProperties(c, total - consumed - namePart, version1, fontHeader, &used);
  if (status == FontStillWorking) return status;
  consumed += namePart + used;
  if (!version1) {
    // Read even when the properties failed for lack of memory, because their bytes are gone and
    // the name is next in the packet.
    if (FontServerRead(c, name, static_cast<uint32_t>(nameLength)) < 0) return FontStillWorking;
  }
  name[nameLength] = '\0';
  if (SkipRestOf(c, header, consumed) < 0) return FontStillWorking;
  if (status != FontOk) {
    FreeInfoHeader(info);
    EndInfoList(info, FontAllocFailed);
    return FontAllocFailed;
  }
  info->state = 1;
  info->nameLength = nameLength;
  // The server's 32-bit count is capped at the largest int, or it could turn negative.
  info->remaining = static_cast<int>(Get32(fixed) > 0x7FFFFFFF ? 0x7FFFFFFF : Get32(fixed));
  info->result = FontSuspended;
  // Takes the socket out of the mask until the client has collected this entry. The next reply
  // begins with FreeInfoHeader and would destroy it.
  if (c->socket >= 0 && c->socket < 32) FontServerSocketMask &= ~(1u << c->socket);
  return FontOk;
}

FontStatus FontServerNextListWithInfo(ClientRecord* client, FontPathElement* element, char** name, int* nameLength,
                                      void** headerSlot, int* namesLeft, void*) {
  FontServerConnection* c = ConnectionOf(element);
  FontServerBlock* block = c ? FindClientBlock(c, client, kBlockListWithInfo) : nullptr;
  if (!block) return FontNotFound;
  auto* info = static_cast<FontServerInfoData*>(block->data);
  // A null name is the caller's way to end the listing early; it drops the block just as the
  // regular end does.
  if (!name || info->state == 2) {
    FontStatus status = name ? info->result : FontNotFound;
    AbandonFontServerBlockData(c, block);
    RemoveFontServerBlock(c, block);
    return status;
  }
  if (info->state == 0) return FontSuspended;
  *name = info->name;
  *nameLength = info->nameLength;
  *headerSlot = info->header;
  *namesLeft = info->remaining;
  // Ready for the next reply. The name and header handed out still belong to the info, so the
  // caller may use them until that reply is read or the block is removed, and must not free them.
  info->state = 0;
  if (c->socket >= 0 && c->socket < 32) FontServerSocketMask |= 1u << c->socket;
  return FontOk;
}
