// The font requests, decoded and checked here and answered by the font system; and the engine services the
// font system reaches through its table.
#include "font_requests.h"

#include <cstring>

#include "client_io.h"
#include "errors.h"
#include "font_list.h"
#include "font_open.h"
#include "font_path.h"
#include "font_query.h"
#include "font_record.h"
#include "font_system.h"
#include "gc.h"
#include "heap.h"
#include "resource.h"
#include "screen.h"
#include "server_main.h"
#include "swap.h"
#include "utilities.h"

namespace {

// Writes the low byte first, independent of the host's byte order.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

// A nonzero client status takes precedence over the handler's result, so a disconnect marked while
// the request ran is not hidden by Success.
int Answer(ClientRecord* client, int result) { return client->status != 0 ? client->status : result; }

// Leaves byte 1 to the caller. The units are four-byte words after the first 32 bytes.
void StartReply(ClientRecord* client, uint8_t* reply, uint32_t units) {
  reply[0] = 1;
  Put16(reply + 2, client->sequence & 0xFFFF);
  Put32(reply + 4, units);
}

// A font named by its own id or by a GC's; null with the id as error value otherwise.
FontRecord* FontOrGCFont(ClientRecord* client, XID id) {
  // Fonts are tried before GCs. A GC without a font falls through to the error like an unknown id.
  // The result is borrowed, so callers must not free it.
  if (auto* font = static_cast<FontRecord*>(LookupResourceByType(id, kResourceFont))) return font;
  if (auto* gc = static_cast<GCRecord*>(LookupResourceByType(id, kResourceGC)))
    if (gc->font) return gc->font;
  client->errorValue = id;
  return nullptr;
}

// ---- Engine services of the font system

ClientRecord* TheServerClient() { return ServerClient; }
bool IsGone(const ClientRecord* client) { return client->gone != 0; }
bool IsMarkedForDisconnect(const ClientRecord* client) { return client->status != 0; }
uint32_t NewServerId() { return FakeClientID(0); }
bool AddFont(uint32_t id, FontRecord* font) { return AddResource(id, kResourceFont, font) != 0; }
FontRecord* LookupFont(uint32_t id) { return static_cast<FontRecord*>(LookupResourceByType(id, kResourceFont)); }
bool Suspend(ClientRecord* client, FontWakeFunction wake, void* closure) {
  return SuspendClient(client, wake, closure) != 0;
}
void CloseConnection(ClientRecord* client) { ClientIo->CloseClientConnection(client); }
int Write(ClientRecord* client, int count, const void* bytes) { return ClientIo->WriteToClient(client, count, bytes); }
// Stamps the sequence number here, replacing whatever the font system left in bytes 2 and 3.
void WriteReply(ClientRecord* client, int size, void* reply) {
  Put16(static_cast<uint8_t*>(reply) + 2, client->sequence & 0xFFFF);
  WriteReplyToClient(client, size, reply);
}
// Stops at the first screen that refuses, without undoing the screens before it. A screen with no
// RealizeFont procedure counts as done.
bool RealizeOnScreens(FontRecord* font) {
  for (int i = 0; i < OutputInfo.numScreens; ++i) {
    ScreenRecord* screen = OutputInfo.screens[i];
    if (screen && screen->RealizeFont && !screen->RealizeFont(screen, font)) return false;
  }
  return true;
}
void UnrealizeOnScreens(FontRecord* font) {
  for (int i = 0; i < OutputInfo.numScreens; ++i) {
    ScreenRecord* screen = OutputInfo.screens[i];
    if (screen && screen->UnrealizeFont) screen->UnrealizeFont(screen, font);
  }
}
// Without a first screen the outputs are left untouched, so the caller must set them beforehand.
void FirstScreenSize(int* width, int* height, int* mmWidth, int* mmHeight) {
  if (OutputInfo.numScreens < 1 || !OutputInfo.screens[0]) return;
  const ScreenRecord* s = OutputInfo.screens[0];
  *width = s->width;
  *height = s->height;
  *mmWidth = s->mmWidth;
  *mmHeight = s->mmHeight;
}

// ---- QueryFont

void WriteFontPiece(ClientRecord* client, int size, void* data) { ClientIo->WriteToClient(client, size, data); }

// The reply in pieces, for a font whose whole reply cannot be had in one block.
int SendQueryFontInPieces(ClientRecord* client, const FontRecord* font, uint32_t charInfos, uint32_t units) {
  uint8_t header[kQueryFontHeaderBytes] = {};
  uint32_t propertyBytes = kFontPropertyBytes * font->header.propertyCount;
  // At least one byte is requested, so that null means failure even for a font with no properties.
  auto* properties = static_cast<uint8_t*>(Xalloc(propertyBytes ? propertyBytes : 1));
  // One buffer of the largest row size serves all rows in turn.
  auto* row = static_cast<uint8_t*>(Xalloc(kMaxRowCharInfoBytes));
  // Both blocks are obtained before the first byte is written: once the header is out, an error
  // could no longer take the reply's place.
  if (!properties || !row) {
    Xdealloc(properties);
    Xdealloc(row);
    return BadAlloc;
  }
  // The header announces the length of the whole reply, so the pieces that follow must add up to
  // it.
  StartReply(client, header, units);
  FillQueryFontHeader(font, header, charInfos);
  WriteReplyToClient(client, sizeof header, header);
  CopyFontProperties(font, properties);
  // A byte-swapped client gets each piece swapped, as the one-block reply would be.
  auto writePiece = client->swapped ? WriteSwappedFontProperties : WriteFontPiece;
  if (propertyBytes) writePiece(client, static_cast<int>(propertyBytes), properties);
  // Properties and char infos have different field layouts, so each needs its own swapping writer.
  writePiece = client->swapped ? WriteSwappedCharInfos : WriteFontPiece;
  uint32_t written = 0;
  for (int r = font->header.firstRow; r <= font->header.lastRow && written < charInfos; ++r) {
    uint32_t columns = static_cast<uint32_t>(GetRowGlyphMetrics(font, row, r));
    // Cuts the last row to what the header promised: with 300 char infos and 256 already written,
    // a row of 256 sends 44.
    uint32_t n = columns < charInfos - written ? columns : charInfos - written;
    writePiece(client, static_cast<int>(n * kCharInfoBytes), row);
    written += n;
  }
  Xdealloc(properties);
  Xdealloc(row);
  return Success;
}

}  // namespace

// The font system's handler pair, reached through the engine's own block and wakeup procedures.
struct FontHandlerPair {
  // Holds a single handler pair; the trampolines carry no data of their own and read it from here.
  FontBlockHandler block;
  FontWakeupHandlerFunction wakeup;
  void* data;
} FontHandlers = {nullptr, nullptr, nullptr};

// Translates between the engine's timeout type and the font system's. A null timeout is passed on
// as null, and otherwise the handler's changes are copied back, so it can shorten the wait.
void FontBlockTrampoline(void*, WaitTimeout* timeout, uint32_t* readMask) {
  if (!FontHandlers.block) return;
  FontWaitTimeout wait = {timeout ? timeout->seconds : 0, timeout ? timeout->microseconds : 0};
  FontHandlers.block(FontHandlers.data, timeout ? &wait : nullptr, readMask);
  if (timeout) *timeout = {wait.seconds, wait.microseconds};
}

void FontWakeupTrampoline(void*, int result, uint32_t* readMask) {
  if (FontHandlers.wakeup) FontHandlers.wakeup(FontHandlers.data, result, readMask);
}

int AddFontHandlers(FontBlockHandler block, FontWakeupHandlerFunction wakeup, void* data) {
  // The trampolines are registered first; if that fails, the stored pair stays as it was.
  if (!AddBlockWakeupHandlers(FontBlockTrampoline, FontWakeupTrampoline, nullptr)) return 0;
  FontHandlers = {block, wakeup, data};
  return 1;
}

// The arguments are ignored because there is only one pair to remove.
void RemoveFontHandlers(FontBlockHandler, FontWakeupHandlerFunction, void*) {
  RemoveBlockWakeupHandlers(FontBlockTrampoline, FontWakeupTrampoline, nullptr);
  FontHandlers = {nullptr, nullptr, nullptr};
}

uint32_t CurrentServerGeneration() { return ServerGeneration; }

void SetLastError(ClientRecord* client, int32_t error, uint32_t value) {
  client->lastErrorCode = error;
  client->errorValue = value;
}
int32_t LastError(const ClientRecord* client) { return client->lastErrorCode; }
bool AutoSubstitution(const ClientRecord* client) { return (client->flags & kClientAutoFontSubstitution) != 0; }
void SetAutoSubstitution(ClientRecord* client, bool on) {
  client->flags = on ? client->flags | kClientAutoFontSubstitution : client->flags & ~kClientAutoFontSubstitution;
}

// Filled by position, so the order must follow the fields of FontEngineServices; a new service
// needs its place in both.
const FontEngineServices EngineFontServices = {
    TheServerClient,    IsGone,          IsMarkedForDisconnect, NewServerId,   AddFont,
    LookupFont,         Suspend,         ResumeClient,          CloseConnection, DisconnectClient,
    SendProtocolError,  Write,           WriteReply,            RealizeOnScreens, UnrealizeOnScreens,
    FirstScreenSize,    DefaultFontPath, AddFontHandlers, RemoveFontHandlers, SignalSuspendedClient,
    CurrentServerGeneration, SetLastError, LastError, AutoSubstitution, SetAutoSubstitution,
};

int HandleOpenFont(ClientRecord* client) {
  if (client->requestLength < 3) return BadLength;
  uint32_t nameLength = RequestCard16(client, 8);
  // Twelve fixed bytes plus the name, rounded up to words: a name of 5 bytes gives (5 + 15) / 4 =
  // 5. The length must match exactly.
  if (client->requestLength != (nameLength + 15) / 4) return BadLength;
  XID id = RequestCard32(client, 4);
  if (!IsLegalNewId(id, client)) {
    client->errorValue = id;
    return BadIDChoice;
  }
  // The name has no terminator, so its length travels with it.
  const char* name = reinterpret_cast<const char*>(client->request + 12);
  return Answer(client, OpenFontForClient(client, id, 0, static_cast<int>(nameLength), name));
}

int HandleCloseFont(ClientRecord* client) {
  if (client->requestLength != 2) return BadLength;
  XID id = RequestCard32(client, 4);
  // Looking up by type first means that an id of some other kind of resource gets BadFont and is
  // not released.
  if (!LookupResourceByType(id, kResourceFont)) {
    client->errorValue = id;
    return BadFont;
  }
  ReleaseResource(id, 0);
  return Answer(client, Success);
}

// Builds the whole reply in one block when it can, and falls back to sending it in pieces when
// that block cannot be allocated.
int HandleQueryFont(ClientRecord* client) {
  if (client->requestLength != 2) return BadLength;
  FontRecord* font = FontOrGCFont(client, RequestCard32(client, 4));
  if (!font) return BadFont;
  uint32_t charInfos = QueryFontCharInfoCount(font);
  // Summed in 64 bits so that large counts cannot wrap before the check against the 32-bit limit.
  uint64_t size = kQueryFontHeaderBytes + uint64_t{kFontPropertyBytes} * font->header.propertyCount +
                  uint64_t{kCharInfoBytes} * charInfos;
  if (size > UINT32_MAX) return BadAlloc;
  // The first 32 bytes of a reply are not counted in its length field.
  uint32_t units = static_cast<uint32_t>((size - 32) / 4);
  auto* reply = static_cast<uint8_t*>(Xalloc(static_cast<uint32_t>(size)));
  if (!reply) return Answer(client, SendQueryFontInPieces(client, font, charInfos, units));
  std::memset(reply, 0, 32);
  StartReply(client, reply, units);
  BuildQueryFontReply(font, reply, charInfos);
  WriteReplyToClient(client, static_cast<int>(size), reply);
  Xdealloc(reply);
  return Answer(client, Success);
}

int HandleQueryTextExtents(ClientRecord* client) {
  if (client->requestLength < 2) return BadLength;
  // Text is two bytes a character, so each word holds two and the 8-byte header accounts for four.
  // The length check above keeps the subtraction from wrapping.
  uint32_t count = client->requestLength * 2 - 4;
  // The flag marks an odd count, where the last two bytes are padding: a length of 4 gives 4
  // characters, or 3 with the flag set. With no text, dropping one would wrap to a huge count.
  if (RequestByte(client, 1)) {
    if (count == 0) return BadLength;
    --count;
  }
  FontRecord* font = FontOrGCFont(client, RequestCard32(client, 4));
  if (!font) return BadFont;
  TextExtents extents;
  if (!MeasureTextExtents(font, count, client->request + 8, &extents)) return BadAlloc;
  uint8_t reply[32] = {};
  StartReply(client, reply, 0);
  reply[1] = extents.drawDirection;
  // Negative values keep their two's complement bits: -1 is sent as FF FF.
  Put16(reply + 8, static_cast<uint16_t>(extents.fontAscent));
  Put16(reply + 10, static_cast<uint16_t>(extents.fontDescent));
  Put16(reply + 12, static_cast<uint16_t>(extents.overallAscent));
  Put16(reply + 14, static_cast<uint16_t>(extents.overallDescent));
  Put32(reply + 16, static_cast<uint32_t>(extents.overallWidth));
  Put32(reply + 20, static_cast<uint32_t>(extents.overallLeft));
  Put32(reply + 24, static_cast<uint32_t>(extents.overallRight));
  WriteReplyToClient(client, sizeof reply, reply);
  return Answer(client, Success);
}

namespace {

// ListFonts and ListFontsWithInfo share their request layout: max names, pattern length, pattern.
bool ListRequestIsWhole(const ClientRecord* client) {
  // Eight fixed bytes plus the pattern, rounded up: 5 bytes give (5 + 11) / 4 = 4 words. The first
  // test guards the read of the pattern length in the second.
  return client->requestLength >= 2 && client->requestLength == (RequestCard16(client, 6) + 11u) / 4;
}

}  // namespace

int HandleListFonts(ClientRecord* client) {
  if (!ListRequestIsWhole(client)) return BadLength;
  const char* pattern = reinterpret_cast<const char*>(client->request + 8);
  return Answer(client, BeginListFonts(client, pattern, RequestCard16(client, 6), RequestCard16(client, 4)));
}

int HandleListFontsWithInfo(ClientRecord* client) {
  if (!ListRequestIsWhole(client)) return BadLength;
  const char* pattern = reinterpret_cast<const char*>(client->request + 8);
  // The length comes before the pattern here, the reverse of the order BeginListFonts takes.
  return Answer(client,
                BeginListFontsWithInfo(client, RequestCard16(client, 6), pattern, RequestCard16(client, 4)));
}

// Checks the whole list of counted strings before the font system sees it, so a malformed request
// leaves the path unchanged.
int HandleSetFontPath(ClientRecord* client) {
  if (client->requestLength < 2) return BadLength;
  uint32_t count = RequestCard16(client, 4);
  uint64_t available = uint64_t{client->requestLength} * 4 - 8;
  const uint8_t* strings = client->request + 8;
  uint64_t used = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // The first test must come first: it makes sure the length byte lies inside the request before
    // it is read. The second does the same for the string's bytes.
    if (used >= available || used + 1 + strings[used] > available) return BadLength;
    used += 1 + strings[used];
  }
  // Up to three bytes of padding may be left over. With 8 available, strings of 3 and 2 bytes use
  // 4 + 3 = 7 and leave 1, which passes; a whole spare word does not.
  if (available - used >= 4) return BadLength;
  // Stays -1 unless the call names a failing element; only then is the error value overwritten.
  int failing = -1;
  int result = SetClientFontPath(client, static_cast<int>(count), strings, &failing);
  if (result != Success && failing != -1) client->errorValue = static_cast<XID>(failing);
  return Answer(client, result);
}

int HandleGetFontPath(ClientRecord* client) {
  if (client->requestLength != 1) return BadLength;
  int count = 0, total = 0;
  const uint8_t* data = GetFontPathData(&count, &total);
  if (!data) return BadAlloc;
  // The total leaves out the length byte of each element, hence the added count: elements of 10
  // and 5 bytes take 17, padded to 20, or 5 units.
  uint32_t bytes = static_cast<uint32_t>(count + total);
  uint32_t padded = (bytes + 3) & ~3u;
  auto* reply = static_cast<uint8_t*>(Xalloc(32 + padded));
  if (!reply) return BadAlloc;
  // Clears the padding and unused header bytes, which would otherwise send leftover heap contents
  // to the client.
  std::memset(reply, 0, 32 + padded);
  StartReply(client, reply, padded / 4);
  Put16(reply + 8, static_cast<uint32_t>(count));
  std::memcpy(reply + 32, data, bytes);
  WriteReplyToClient(client, static_cast<int>(32 + padded), reply);
  Xdealloc(reply);
  return Answer(client, Success);
}

// The slots are the core protocol's major opcodes 45 to 52, so the table must have at least 53
// entries.
void InstallFontRequestHandlers(RequestHandler* table) {
  table[45] = HandleOpenFont;
  table[46] = HandleCloseFont;
  table[47] = HandleQueryFont;
  table[48] = HandleQueryTextExtents;
  table[49] = HandleListFonts;
  table[50] = HandleListFontsWithInfo;
  table[51] = HandleSetFontPath;
  table[52] = HandleGetFontPath;
}
