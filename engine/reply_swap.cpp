// Replies and the lists that follow them, in the order of a client that reads most significant byte first.
// Replies and lists built for the one reply are swapped in place; data the server keeps is copied first so
// that its own copy never changes order.
#include <cstring>
#include <initializer_list>

#include "client.h"
#include "client_io.h"
#include "heap.h"
#include "swap.h"

ReplySwapProc ReplySwapTable[256];

namespace {

// Bit n of a mask marks a field that starts at byte n of the reply.
constexpr uint64_t At(std::initializer_list<int> offsets) {
  uint64_t mask = 0;
  for (int offset : offsets) mask |= uint64_t{1} << offset;
  return mask;
}

struct ReplyLayout {
  uint8_t opcode;
  uint64_t fields16;
  uint64_t fields32;
  ListSwapProc list;  // the writer of the list that follows, unless the handler picks another
};

void SwapTail(ListSwapProc list, uint8_t* tail, int size);

// The sequence number and the reply length are swapped for every reply; these are the fields after them.
constexpr ReplyLayout kReplyLayouts[] = {
    {3, At({12, 40}), At({8, 16, 20, 28, 32, 36}), nullptr},                  // GetWindowAttributes
    {14, At({12, 14, 16, 18, 20}), At({8}), nullptr},                         // GetGeometry
    {15, At({16}), At({8, 12}), WriteSwapped32},                              // QueryTree
    {16, 0, At({8}), nullptr},                                                // InternAtom
    {17, At({8}), 0, nullptr},                                                // GetAtomName
    {20, 0, At({8, 12, 16}), nullptr},                                        // GetProperty
    {21, At({8}), 0, WriteSwapped32},                                         // ListProperties
    {23, 0, At({8}), nullptr},                                                // GetSelectionOwner
    {26, 0, 0, nullptr},                                                      // GrabPointer
    {31, 0, 0, nullptr},                                                      // GrabKeyboard
    {38, At({16, 18, 20, 22, 24}), At({8, 12}), nullptr},                     // QueryPointer
    {39, 0, At({8}), WriteSwappedTimeCoords},                                 // GetMotionEvents
    {40, At({12, 14}), At({8}), nullptr},                                     // TranslateCoordinates
    {43, 0, At({8}), nullptr},                                                // GetInputFocus
    {44, 0, 0, nullptr},                                                      // QueryKeymap
    {48, At({8, 10, 12, 14}), At({16, 20, 24}), nullptr},                     // QueryTextExtents
    {49, At({8}), 0, nullptr},                                                // ListFonts
    {52, At({8}), 0, nullptr},                                                // GetFontPath
    {73, 0, At({8}), nullptr},                                                // GetImage
    {83, At({8}), 0, WriteSwapped32},                                         // ListInstalledColormaps
    {84, At({8, 10, 12}), At({16}), nullptr},                                 // AllocColor
    {85, At({12, 14, 16, 18, 20, 22}), At({8}), nullptr},                     // AllocNamedColor
    {86, At({8, 10}), 0, WriteSwapped32},                                     // AllocColorCells
    {87, At({8}), At({12, 16, 20}), WriteSwapped32},                          // AllocColorPlanes
    {91, At({8}), 0, WriteSwappedColorItems},                                 // QueryColors
    {92, At({8, 10, 12, 14, 16, 18}), 0, nullptr},                            // LookupColor
    {97, At({8, 10}), 0, nullptr},                                            // QueryBestSize
    {98, 0, 0, nullptr},                                                      // QueryExtension
    {99, 0, 0, nullptr},                                                      // ListExtensions
    {101, 0, 0, CopySwapped32},                                               // GetKeyboardMapping
    {103, At({14, 16}), At({8}), nullptr},                                    // GetKeyboardControl
    {106, At({8, 10, 12}), 0, nullptr},                                       // GetPointerControl
    {108, At({8, 10}), 0, nullptr},                                           // GetScreenSaver
    {110, At({8}), 0, WriteSwappedHostEntries},                               // ListHosts
    {116, 0, 0, nullptr},                                                     // SetPointerMapping
    {117, 0, 0, nullptr},                                                     // GetPointerMapping
    {118, 0, 0, nullptr},                                                     // SetModifierMapping
    {119, 0, 0, nullptr},                                                     // GetModifierMapping
};

constexpr int kFontInfoEnd = 60, kFontPropertyBytes = 8, kCharInfoBytes = 12;

uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Load32(const uint8_t* p) {
  return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

void SwapReplyHeader(uint8_t* reply) {
  SwapBytes16(reply + 2);
  SwapBytes32(reply + 4);
}

// Fields past the reply's size (a reply shorter than its layout) are left alone.
void SwapFixedFields(uint8_t* reply, int size, const ReplyLayout& layout) {
  for (int offset = 8; offset < 64; ++offset) {
    uint64_t bit = uint64_t{1} << offset;
    if ((layout.fields16 & bit) && offset + 2 <= size) SwapBytes16(reply + offset);
    if ((layout.fields32 & bit) && offset + 4 <= size) SwapBytes32(reply + offset);
  }
}

const ReplyLayout* ReplyLayoutTable[256];

// The reply also names the writer of its list: the handler writes the list right after the reply, and a
// handler that sets none still sends its numbers in the client's order.
void SwapReplyByLayout(ClientRecord* client, int size, void* reply) {
  auto* r = static_cast<uint8_t*>(reply);
  const ReplyLayout& layout = *ReplyLayoutTable[client->request[0]];
  if (layout.list) client->listSwapProc = layout.list;
  SwapReplyHeader(r);
  SwapFixedFields(r, size, layout);
  // A handler may build its list into the reply itself: that copy is the reply's own, swapped in place.
  if (layout.list && size > 32) SwapTail(layout.list, r + 32, size - 32);
  ClientIo->WriteToClient(client, size, reply);
}

// Counts of items that follow the font info, limited to what the reply holds so that a short piece never
// walks past its end.
uint32_t ItemsThatFit(uint32_t count, int at, int size, int itemBytes) {
  if (size <= at) return 0;
  uint32_t room = static_cast<uint32_t>(size - at) / static_cast<uint32_t>(itemBytes);
  return count < room ? count : room;
}

void SwapFontProperties(uint8_t* at, uint32_t count) { SwapList32(at, 2 * count); }
void SwapCharInfos(uint8_t* at, uint32_t count) { SwapList16(at, 6 * count); }

// The font info of QueryFont and ListFontsWithInfo replies; returns the property count, read unswapped.
uint32_t SwapFontInfo(uint8_t* r) {
  uint32_t properties = Load16(r + 46);
  SwapReplyHeader(r);
  SwapList16(r + 8, 6);
  SwapList16(r + 24, 6);
  SwapList16(r + 40, 4);
  SwapList16(r + 52, 2);
  SwapBytes32(r + 56);
  return properties;
}

void SwapQueryFontReply(ClientRecord* client, int size, void* reply) {
  auto* r = static_cast<uint8_t*>(reply);
  uint32_t charInfos = size >= kFontInfoEnd ? Load32(r + 56) : 0;
  uint32_t properties = ItemsThatFit(SwapFontInfo(r), kFontInfoEnd, size, kFontPropertyBytes);
  SwapFontProperties(r + kFontInfoEnd, properties);
  int charInfoAt = kFontInfoEnd + static_cast<int>(properties) * kFontPropertyBytes;
  SwapCharInfos(r + charInfoAt, ItemsThatFit(charInfos, charInfoAt, size, kCharInfoBytes));
  ClientIo->WriteToClient(client, size, reply);
}

// Also the writer of each per-font reply of ListFontsWithInfo; the name after the properties stays.
void SwapListFontsWithInfoReply(ClientRecord* client, int size, void* reply) {
  auto* r = static_cast<uint8_t*>(reply);
  uint32_t properties = ItemsThatFit(SwapFontInfo(r), kFontInfoEnd, size, kFontPropertyBytes);
  SwapFontProperties(r + kFontInfoEnd, properties);
  ClientIo->WriteToClient(client, size, reply);
}

// A scratch buffer of the data's size, or the largest half of it that can be had.
struct ScratchBuffer {
  uint8_t local[4];
  uint8_t* data = local;
  uint32_t size = sizeof local;
  ScratchBuffer(uint32_t wanted, uint32_t unit) {
    for (uint32_t s = wanted; s > sizeof local && s >= unit; s = (s / 2) / unit * unit) {
      if (auto* p = static_cast<uint8_t*>(Xalloc(s))) {
        data = p;
        size = s;
        return;
      }
    }
  }
  ~ScratchBuffer() {
    if (data != local) Xdealloc(data);
  }
};

void CopySwapped(ClientRecord* client, int size, const uint8_t* data, uint32_t unit) {
  if (size <= 0) return;
  uint32_t bytes = static_cast<uint32_t>(size) / unit * unit;
  ScratchBuffer scratch(bytes, unit);
  for (uint32_t done = 0; done < bytes;) {
    uint32_t chunk = bytes - done < scratch.size ? bytes - done : scratch.size;
    std::memcpy(scratch.data, data + done, chunk);
    if (unit == 4)
      SwapList32(scratch.data, chunk / 4);
    else
      SwapList16(scratch.data, chunk / 2);
    ClientIo->WriteToClient(client, static_cast<int>(chunk), scratch.data);
    done += chunk;
  }
}

void SwapRecords(uint8_t* data, int size, int recordBytes, void (*swapOne)(uint8_t*)) {
  for (int at = 0; at + recordBytes <= size; at += recordBytes) swapOne(data + at);
}

void SwapTimeCoord(uint8_t* p) {
  SwapBytes32(p);
  SwapBytes16(p + 4);
  SwapBytes16(p + 6);
}

void SwapColorItem(uint8_t* p) { SwapList16(p, 3); }

// Each entry's address length is read before it is swapped; an entry that would run past the list ends
// the walk.
void SwapHostEntries(uint8_t* p, int size) {
  for (int64_t at = 0; at + 4 <= size;) {
    uint32_t length = Load16(p + at + 2);
    SwapBytes16(p + at + 2);
    at += 4 + ((length + 3) & ~3u);
  }
}

void SwapTail(ListSwapProc list, uint8_t* tail, int size) {
  if (list == WriteSwapped32 || list == CopySwapped32) SwapList32(tail, static_cast<uint32_t>(size) / 4);
  if (list == WriteSwappedTimeCoords) SwapRecords(tail, size, 8, SwapTimeCoord);
  if (list == WriteSwappedColorItems) SwapRecords(tail, size, 8, SwapColorItem);
  if (list == WriteSwappedHostEntries) SwapHostEntries(tail, size);
}

struct ReplySwapTableFiller {
  ReplySwapTableFiller() {
    for (const ReplyLayout& layout : kReplyLayouts) {
      ReplyLayoutTable[layout.opcode] = &layout;
      ReplySwapTable[layout.opcode] = SwapReplyByLayout;
    }
    ReplySwapTable[47] = SwapQueryFontReply;
    ReplySwapTable[50] = SwapListFontsWithInfoReply;
  }
} FillReplySwapTable;

}  // namespace

void WriteSwapped32(ClientRecord* client, int size, void* data) {
  if (size <= 0) return;
  SwapList32(static_cast<uint8_t*>(data), static_cast<uint32_t>(size) / 4);
  ClientIo->WriteToClient(client, size / 4 * 4, data);
}

void CopySwapped32(ClientRecord* client, int size, void* data) {
  CopySwapped(client, size, static_cast<const uint8_t*>(data), 4);
}

void CopySwapped16(ClientRecord* client, int size, void* data) {
  CopySwapped(client, size, static_cast<const uint8_t*>(data), 2);
}

void WriteSwappedTimeCoords(ClientRecord* client, int size, void* data) {
  SwapRecords(static_cast<uint8_t*>(data), size, 8, SwapTimeCoord);
  ClientIo->WriteToClient(client, size, data);
}

void WriteSwappedColorItems(ClientRecord* client, int size, void* data) {
  SwapRecords(static_cast<uint8_t*>(data), size, 8, SwapColorItem);
  ClientIo->WriteToClient(client, size, data);
}

void WriteSwappedHostEntries(ClientRecord* client, int size, void* data) {
  SwapHostEntries(static_cast<uint8_t*>(data), size);
  ClientIo->WriteToClient(client, size, data);
}

void WriteSwappedFontProperties(ClientRecord* client, int size, void* data) {
  if (size <= 0) return;
  SwapFontProperties(static_cast<uint8_t*>(data), static_cast<uint32_t>(size) / kFontPropertyBytes);
  ClientIo->WriteToClient(client, size, data);
}

void WriteSwappedCharInfos(ClientRecord* client, int size, void* data) {
  if (size <= 0) return;
  SwapCharInfos(static_cast<uint8_t*>(data), static_cast<uint32_t>(size) / kCharInfoBytes);
  ClientIo->WriteToClient(client, size, data);
}
