// Requests of clients that send most significant byte first: each core request's numbers are turned into
// the server's order in place, in the input buffer, and the normal handler of the opcode then runs as for
// any client. The normal handler is looked up at call time, so handlers that are installed later serve
// swapped clients too.
#include <initializer_list>

#include "client.h"
#include "core_requests.h"
#include "errors.h"
#include "swap.h"

namespace {

// The rules compare lengths in 4-byte units. kNoCheck lets any length through, which fits only a
// layout without fields or list, because then nothing past the length field is written.
enum LengthRule : uint8_t { kNoCheck, kExactly, kAtLeast };
// The kind gives the size of one number, not of one record: a point of two 16-bit coordinates
// counts as two items.
enum ListKind : uint8_t { kNoList, kList16, kList32 };

// Bit n of a mask marks a field that starts at byte n of the request.
using FieldMask = uint64_t;

constexpr FieldMask At(std::initializer_list<int> offsets) {
  FieldMask mask = 0;
  // The 1 is widened to 64 bits before the shift, since shifting a 32-bit int by 32 or more is
  // undefined. Offsets must stay below 64. At({4, 8}) sets bits 4 and 8, which gives 0x110.
  for (int offset : offsets) mask |= FieldMask{1} << offset;
  return mask;
}

// Tells where the multi-byte numbers of a request lie. Four times units must cover each marked
// field and reach listOffset, because the length check is what keeps the swaps inside the request.
// CreateWindow has 8 units, or 32 bytes: its last fixed field starts at byte 28 and its list at
// byte 32.
struct SwappedRequestLayout {
  LengthRule rule;
  uint8_t units;
  // An offset belongs in one of the two masks. Marked in both, its bytes would be swapped as 16
  // and then as 32 bits and end up in neither order.
  FieldMask fields16;
  FieldMask fields32;
  ListKind list;
  uint8_t listOffset;  // bytes; the list runs to the end of the request as read
};

// For requests whose numbers after the length field are single bytes or absent, so no other byte
// has to move.
constexpr SwappedRequestLayout kLengthOnly = {kNoCheck, 0, 0, 0, kNoList, 0};
// One 32-bit number at byte 4, hence at least 8 bytes. A longer request passes too, and its
// further bytes go on as they came.
constexpr SwappedRequestLayout kResourceIdOnly = {kAtLeast, 2, 0, At({4}), kNoList, 0};
// Points, segments, rectangles and arcs consist of 16-bit numbers alone, so one list kind serves
// them all whatever the size of the record.
constexpr SwappedRequestLayout kPolyRequest = {kAtLeast, 3, 0, At({4, 8}), kList16, 12};
// The text after byte 16 is left alone on purpose: in the X protocol 16-bit characters and the
// font ids inside text items have a fixed byte order that doesn't depend on the client's.
constexpr SwappedRequestLayout kTextRequest = {kAtLeast, 4, At({12, 14}), At({4, 8}), kNoList, 0};

// For requests without a variable tail: a longer request is refused just as a shorter one is.
constexpr SwappedRequestLayout Exactly(uint8_t units, FieldMask f16, FieldMask f32) {
  return {kExactly, units, f16, f32, kNoList, 0};
}
// What follows the fixed part goes on as sent. That suits a tail of bytes, such as the name in
// InternAtom; a tail of 16-bit or 32-bit numbers needs WithList.
constexpr SwappedRequestLayout AtLeast(uint8_t units, FieldMask f16, FieldMask f32) {
  return {kAtLeast, units, f16, f32, kNoList, 0};
}
// The last argument is in bytes, while units counts 4 bytes. In the rows of kLayouts units equals
// the list offset divided by 4, so the shortest accepted request has an empty list and the item
// count in SwapTrailingList can't wrap below zero.
constexpr SwappedRequestLayout WithList(uint8_t units, FieldMask f16, FieldMask f32, ListKind list, uint8_t at) {
  return {kAtLeast, units, f16, f32, list, at};
}

// Ties one opcode to its layout. An opcode should have one row: a second would replace the first
// when InstallSwappedRequestHandlers fills LayoutTable.
struct OpcodeLayout {
  uint8_t opcode;
  SwappedRequestLayout layout;
};

// The requests whose fields follow one layout; ChangeProperty, SendEvent and StoreColors have handlers of
// their own below.
const OpcodeLayout kLayouts[] = {
    {1, WithList(8, At({12, 14, 16, 18, 20, 22}), At({4, 8, 24, 28}), kList32, 32)},  // CreateWindow
    {2, WithList(3, 0, At({4, 8}), kList32, 12)},                                      // ChangeWindowAttributes
    {3, kResourceIdOnly},                                                              // GetWindowAttributes
    {4, kResourceIdOnly},                                                              // DestroyWindow
    {5, kResourceIdOnly},                                                              // DestroySubwindows
    {6, kResourceIdOnly},                                                              // ChangeSaveSet
    {7, Exactly(4, At({12, 14}), At({4, 8}))},                                         // ReparentWindow
    {8, kResourceIdOnly},                                                              // MapWindow
    {9, kResourceIdOnly},                                                              // MapSubwindows
    {10, kResourceIdOnly},                                                             // UnmapWindow
    {11, kResourceIdOnly},                                                             // UnmapSubwindows
    {12, WithList(3, At({8}), At({4}), kList32, 12)},                                  // ConfigureWindow
    {13, kResourceIdOnly},                                                             // CirculateWindow
    {14, kResourceIdOnly},                                                             // GetGeometry
    {15, kResourceIdOnly},                                                             // QueryTree
    {16, AtLeast(2, At({4}), 0)},                                                      // InternAtom
    {17, kResourceIdOnly},                                                             // GetAtomName
    {19, Exactly(3, 0, At({4, 8}))},                                                   // DeleteProperty
    {20, Exactly(6, 0, At({4, 8, 12, 16, 20}))},                                       // GetProperty
    {21, kResourceIdOnly},                                                             // ListProperties
    {22, Exactly(4, 0, At({4, 8, 12}))},                                               // SetSelectionOwner
    {23, kResourceIdOnly},                                                             // GetSelectionOwner
    {24, Exactly(6, 0, At({4, 8, 12, 16, 20}))},                                       // ConvertSelection
    {26, Exactly(6, At({8}), At({4, 12, 16, 20}))},                                    // GrabPointer
    {27, kResourceIdOnly},                                                             // UngrabPointer
    {28, Exactly(6, At({8, 22}), At({4, 12, 16}))},                                    // GrabButton
    {29, Exactly(3, At({8}), At({4}))},                                                // UngrabButton
    {30, Exactly(4, At({12}), At({4, 8}))},                                            // ChangeActivePointerGrab
    {31, Exactly(4, 0, At({4, 8}))},                                                   // GrabKeyboard
    {32, kResourceIdOnly},                                                             // UngrabKeyboard
    {33, Exactly(4, At({8}), At({4}))},                                                // GrabKey
    {34, Exactly(3, At({8}), At({4}))},                                                // UngrabKey
    {35, kResourceIdOnly},                                                             // AllowEvents
    {36, kLengthOnly},                                                                 // GrabServer
    {37, kLengthOnly},                                                                 // UngrabServer
    {38, kResourceIdOnly},                                                             // QueryPointer
    {39, Exactly(4, 0, At({4, 8, 12}))},                                               // GetMotionEvents
    {40, Exactly(4, At({12, 14}), At({4, 8}))},                                        // TranslateCoordinates
    {41, Exactly(6, At({12, 14, 16, 18, 20, 22}), At({4, 8}))},                        // WarpPointer
    {42, Exactly(3, 0, At({4, 8}))},                                                   // SetInputFocus
    {43, kLengthOnly},                                                                 // GetInputFocus
    {44, kLengthOnly},                                                                 // QueryKeymap
    {45, AtLeast(3, At({8}), At({4}))},                                                // OpenFont
    {46, kResourceIdOnly},                                                             // CloseFont
    {47, kResourceIdOnly},                                                             // QueryFont
    {48, kResourceIdOnly},                                                             // QueryTextExtents
    {49, AtLeast(2, At({4, 6}), 0)},                                                   // ListFonts
    {50, AtLeast(2, At({4, 6}), 0)},                                                   // ListFontsWithInfo
    {51, AtLeast(2, At({4}), 0)},                                                      // SetFontPath
    {52, kLengthOnly},                                                                 // GetFontPath
    {53, Exactly(4, At({12, 14}), At({4, 8}))},                                        // CreatePixmap
    {54, kResourceIdOnly},                                                             // FreePixmap
    {55, WithList(4, 0, At({4, 8, 12}), kList32, 16)},                                 // CreateGC
    {56, WithList(3, 0, At({4, 8}), kList32, 12)},                                     // ChangeGC
    {57, Exactly(4, 0, At({4, 8, 12}))},                                               // CopyGC
    {58, AtLeast(3, At({8, 10}), At({4}))},                                            // SetDashes
    {59, WithList(3, At({8, 10}), At({4}), kList16, 12)},                              // SetClipRectangles
    {60, kResourceIdOnly},                                                             // FreeGC
    {61, Exactly(4, At({8, 10, 12, 14}), At({4}))},                                    // ClearArea
    {62, Exactly(7, At({16, 18, 20, 22, 24, 26}), At({4, 8, 12}))},                    // CopyArea
    {63, Exactly(8, At({16, 18, 20, 22, 24, 26}), At({4, 8, 12, 28}))},                // CopyPlane
    {64, kPolyRequest},                                                                // PolyPoint
    {65, kPolyRequest},                                                                // PolyLine
    {66, kPolyRequest},                                                                // PolySegment
    {67, kPolyRequest},                                                                // PolyRectangle
    {68, kPolyRequest},                                                                // PolyArc
    {69, WithList(4, 0, At({4, 8}), kList16, 16)},                                     // FillPoly
    {70, kPolyRequest},                                                                // PolyFillRectangle
    {71, kPolyRequest},                                                                // PolyFillArc
    {72, AtLeast(6, At({12, 14, 16, 18}), At({4, 8}))},                                // PutImage
    {73, Exactly(5, At({8, 10, 12, 14}), At({4, 16}))},                                // GetImage
    {74, kTextRequest},                                                                // PolyText8
    {75, kTextRequest},                                                                // PolyText16
    {76, kTextRequest},                                                                // ImageText8
    {77, kTextRequest},                                                                // ImageText16
    {78, Exactly(4, 0, At({4, 8, 12}))},                                               // CreateColormap
    {79, kResourceIdOnly},                                                             // FreeColormap
    {80, Exactly(3, 0, At({4, 8}))},                                                   // CopyColormapAndFree
    {81, kResourceIdOnly},                                                             // InstallColormap
    {82, kResourceIdOnly},                                                             // UninstallColormap
    {83, kResourceIdOnly},                                                             // ListInstalledColormaps
    {84, Exactly(4, At({8, 10, 12}), At({4}))},                                        // AllocColor
    {85, AtLeast(3, At({8}), At({4}))},                                                // AllocNamedColor
    {86, Exactly(3, At({8, 10}), At({4}))},                                            // AllocColorCells
    {87, Exactly(4, At({8, 10, 12, 14}), At({4}))},                                    // AllocColorPlanes
    {88, WithList(3, 0, At({4, 8}), kList32, 12)},                                     // FreeColors
    {90, AtLeast(4, At({12}), At({4, 8}))},                                            // StoreNamedColor
    {91, WithList(2, 0, At({4}), kList32, 8)},                                         // QueryColors
    {92, AtLeast(3, At({8}), At({4}))},                                                // LookupColor
    {93, Exactly(8, At({16, 18, 20, 22, 24, 26, 28, 30}), At({4, 8, 12}))},            // CreateCursor
    {94, Exactly(8, At({16, 18, 20, 22, 24, 26, 28, 30}), At({4, 8, 12}))},            // CreateGlyphCursor
    {95, kResourceIdOnly},                                                             // FreeCursor
    {96, Exactly(5, At({8, 10, 12, 14, 16, 18}), At({4}))},                            // RecolorCursor
    {97, Exactly(3, At({8, 10}), At({4}))},                                            // QueryBestSize
    {98, AtLeast(2, At({4}), 0)},                                                      // QueryExtension
    {99, kLengthOnly},                                                                 // ListExtensions
    {100, WithList(2, 0, 0, kList32, 8)},                                              // ChangeKeyboardMapping
    {101, kLengthOnly},                                                                // GetKeyboardMapping
    {102, WithList(2, 0, At({4}), kList32, 8)},                                        // ChangeKeyboardControl
    {103, kLengthOnly},                                                                // GetKeyboardControl
    {104, kLengthOnly},                                                                // Bell
    {105, Exactly(3, At({4, 6, 8}), 0)},                                               // ChangePointerControl
    {106, kLengthOnly},                                                                // GetPointerControl
    {107, Exactly(3, At({4, 6}), 0)},                                                  // SetScreenSaver
    {108, kLengthOnly},                                                                // GetScreenSaver
    {109, AtLeast(2, At({6}), 0)},                                                     // ChangeHosts
    {110, kLengthOnly},                                                                // ListHosts
    {111, kLengthOnly},                                                                // SetAccessControl
    {112, kLengthOnly},                                                                // SetCloseDownMode
    {113, kResourceIdOnly},                                                            // KillClient
    {114, WithList(3, At({8, 10}), At({4}), kList32, 12)},                             // RotateProperties
    {115, kLengthOnly},                                                                // ForceScreenSaver
    {116, kLengthOnly},                                                                // SetPointerMapping
    {117, kLengthOnly},                                                                // GetPointerMapping
    {118, kLengthOnly},                                                                // SetModifierMapping
    {119, kLengthOnly},                                                                // GetModifierMapping
};

// Indexed by opcode and filled by InstallSwappedRequestHandlers with pointers into kLayouts, which
// lives as long as the program. Opcodes without a row stay null.
const SwappedRequestLayout* LayoutTable[256];

// Returns true for a request that must be refused. With 3 units, kAtLeast accepts 3, 4 and more,
// while kExactly accepts just 3. The length compared is the one kept in the client record, not the
// field in the request's bytes.
bool BreaksLengthRule(const ClientRecord* client, const SwappedRequestLayout& layout) {
  switch (layout.rule) {
    case kExactly: return client->requestLength != layout.units;
    case kAtLeast: return client->requestLength < layout.units;
    default: return false;
  }
}

// Needs a request that has passed BreaksLengthRule, as it writes at the marked offsets without
// looking at the length.
void SwapFixedFields(uint8_t* request, const SwappedRequestLayout& layout) {
  // Bytes 0 to 3 are left out because they hold the opcode, a data byte and the length, which
  // SwapAndCall has swapped already; a second swap would undo that. The end, 64, is the width of a
  // FieldMask.
  for (int offset = 4; offset < 64; ++offset) {
    FieldMask bit = FieldMask{1} << offset;
    if (layout.fields16 & bit) SwapBytes16(request + offset);
    if (layout.fields32 & bit) SwapBytes32(request + offset);
  }
}

// The list's length comes from the request as read, so a count field in the request cannot make the swap
// run past its end.
void SwapTrailingList(ClientRecord* client, const SwappedRequestLayout& layout) {
  // The offset should be a multiple of 4, since the counts below are found by whole division.
  uint8_t* list = client->request + layout.listOffset;
  // A CreateGC request of 6 units has its list at byte 16, so 6 - 16 / 4 leaves 2 values to swap.
  if (layout.list == kList32) SwapList32(list, client->requestLength - layout.listOffset / 4u);
  // Each unit holds two 16-bit numbers. A PolySegment request of 5 units has its list at byte 12,
  // so 2 * 5 - 12 / 2 gives 4 numbers, the two end points of one segment.
  if (layout.list == kList16) SwapList16(list, 2 * client->requestLength - layout.listOffset / 2u);
}

int CallNormalHandler(ClientRecord* client) { return RequestHandlerTable[client->request[0]](client); }

// Common path of the layout-driven handlers. The order matters: the length rule comes before the
// field and list swaps, which rely on it for their bounds, and the normal handler runs last, when
// the numbers are in the server's order.
int SwapAndCall(ClientRecord* client, const SwappedRequestLayout& layout) {
  SwapBytes16(client->request + 2);
  // A refused request has had its length field swapped but nothing else, and the normal handler
  // doesn't run.
  if (BreaksLengthRule(client, layout)) return BadLength;
  SwapFixedFields(client->request, layout);
  SwapTrailingList(client, layout);
  return CallNormalHandler(client);
}

// A handler receives only the client, so the layout is found again through the opcode in byte 0.
// The table entry is used without a null check; install this handler only for opcodes that have a
// row in kLayouts.
int HandleSwappedByLayout(ClientRecord* client) { return SwapAndCall(client, *LayoutTable[client->request[0]]); }

// This handler and the four after it carry their layout as a constant, so they don't depend on
// LayoutTable. The opcode still selects the normal handler.
int HandleSwappedLengthOnly(ClientRecord* client) { return SwapAndCall(client, kLengthOnly); }
int HandleSwappedResourceIdOnly(ClientRecord* client) { return SwapAndCall(client, kResourceIdOnly); }
int HandleSwappedPolyRequest(ClientRecord* client) { return SwapAndCall(client, kPolyRequest); }
int HandleSwappedPolyText(ClientRecord* client) { return SwapAndCall(client, kTextRequest); }
int HandleSwappedImageText(ClientRecord* client) { return SwapAndCall(client, kTextRequest); }

// Compares by value, because each row of kLayouts holds its own copy of a layout and addresses
// would differ.
bool SameLayout(const SwappedRequestLayout& a, const SwappedRequestLayout& b) {
  return a.rule == b.rule && a.units == b.units && a.fields16 == b.fields16 && a.fields32 == b.fields32 &&
         a.list == b.list && a.listOffset == b.listOffset;
}

// Picks the handler for one row. The two plainest layouts get handlers with a constant layout;
// other rows get the one that reads LayoutTable, so their entry must be set there as well.
RequestHandler HandlerForLayout(const SwappedRequestLayout& layout) {
  if (SameLayout(layout, kLengthOnly)) return HandleSwappedLengthOnly;
  if (SameLayout(layout, kResourceIdOnly)) return HandleSwappedResourceIdOnly;
  return HandleSwappedByLayout;
}

// An event can be forwarded only if its code has a real swapper: a null entry or
// FatalNotImplementedEvent counts as none. The code must lie within EventSwapTable;
// HandleSwappedSendEvent passes 0 to 127.
bool SendableEventCode(int code) {
  EventSwapProc swapper = EventSwapTable[code];
  return swapper && swapper != FatalNotImplementedEvent;
}

}  // namespace

// Swaps count 32-bit numbers in place, eight per round and then the rest one by one. A count of 11
// takes one round of 32 bytes and 3 single swaps; a count of 0 touches nothing. The caller must
// make sure that 4 * count bytes are there.
void SwapList32(uint8_t* data, uint32_t count) {
  uint32_t blocks = count / 8;
  for (uint32_t b = 0; b < blocks; ++b, data += 32) {
    SwapBytes32(data);
    SwapBytes32(data + 4);
    SwapBytes32(data + 8);
    SwapBytes32(data + 12);
    SwapBytes32(data + 16);
    SwapBytes32(data + 20);
    SwapBytes32(data + 24);
    SwapBytes32(data + 28);
  }
  // The rounds have moved data forward, so it now points at the first number left over.
  for (uint32_t i = 0; i < count % 8; ++i, data += 4) SwapBytes32(data);
}

// Same scheme for 16-bit numbers: a round still covers 32 bytes but holds 16 items, so a count of
// 20 takes one round and 4 single swaps.
void SwapList16(uint8_t* data, uint32_t count) {
  uint32_t blocks = count / 16;
  for (uint32_t b = 0; b < blocks; ++b, data += 32)
    for (int i = 0; i < 32; i += 2) SwapBytes16(data + i);
  for (uint32_t i = 0; i < count % 16; ++i, data += 2) SwapBytes16(data);
}


namespace {

// Has its own handler because the size of the data items depends on the format in byte 16, which a
// fixed layout can't express.
int HandleSwappedChangeProperty(ClientRecord* client) {
  uint8_t* r = client->request;
  SwapBytes16(r + 2);
  // The fixed part takes 24 bytes. The check also keeps the item counts below, which subtract 12
  // or 6, from wrapping to huge values.
  if (client->requestLength < 6) return BadLength;
  SwapList32(r + 4, 3);  // window, property, type
  SwapBytes32(r + 20);   // length in format units
  // The whole tail is swapped, padding included, whatever the item count says.
  if (r[16] == 16) SwapList16(r + 24, 2 * client->requestLength - 12);
  // With a length of 9 units, 12 bytes of data follow the fixed part: 3 items in format 32, or 6
  // in format 16. For any other format value the data goes on unswapped, which is right for format
  // 8, where items are single bytes.
  if (r[16] == 32) SwapList32(r + 24, client->requestLength - 6);
  return CallNormalHandler(client);
}

// Has its own handler because the place of the numbers inside the event depends on the event's
// type, so the swap is left to EventSwapTable.
int HandleSwappedSendEvent(ClientRecord* client) {
  uint8_t* r = client->request;
  SwapBytes16(r + 2);
  // 11 units are 44 bytes: 12 bytes of request and one event of 32.
  if (client->requestLength != 11) return BadLength;
  SwapBytes32(r + 4);  // destination
  SwapBytes32(r + 8);  // event mask
  // In the X protocol the top bit of the type marks a sent event and isn't part of the code. A
  // type byte of 0x8C gives code 12.
  int code = r[12] & 0x7F;
  // Must come before the call through EventSwapTable, whose entry may be null. The client gets the
  // code without its top bit as the error value.
  if (!SendableEventCode(code)) {
    client->errorValue = code;
    return BadValue;
  }
  // The swapper reads from the request and writes to a separate buffer, which is then copied back
  // whole. Bytes it doesn't set reach the normal handler as zero.
  uint8_t event[32] = {};
  EventSwapTable[code](r + 12, event);
  for (int i = 0; i < 32; ++i) r[12 + i] = event[i];
  return CallNormalHandler(client);
}

// Has its own handler because its 12-byte items mix one 32-bit number, three 16-bit numbers and
// single bytes, while a layout's list has numbers of one size.
int HandleSwappedStoreColors(ClientRecord* client) {
  uint8_t* r = client->request;
  SwapBytes16(r + 2);
  // Guarantees the 8 bytes of the fixed part, without which the subtraction below would wrap.
  // Exactly 2 units means no items.
  if (client->requestLength < 2) return BadLength;
  SwapBytes32(r + 4);  // colormap
  // Only whole items count. A length of 8 units gives (32 - 8) / 12 = 2 items; a length of 6 gives
  // 16 / 12 = 1, and the 4 bytes left over aren't swapped.
  uint32_t items = (4 * client->requestLength - 8) / 12;
  for (uint8_t* item = r + 8; items > 0; --items, item += 12) {
    SwapBytes32(item);       // pixel
    SwapList16(item + 4, 3);  // red, green, blue; the flags and pad bytes stay
  }
  return CallNormalHandler(client);
}

// Accepts any length, as it touches nothing beyond the length field; whatever filler follows stays
// as sent.
int HandleSwappedNoOperation(ClientRecord* client) {
  SwapBytes16(client->request + 2);
  return CallNormalHandler(client);
}

}  // namespace

// Fills the table of handlers for swapped clients, indexed by opcode. The rows of kLayouts come
// first, then the explicit assignments, some of which replace what the loop stored. Entries of
// opcodes named in neither place keep the caller's value.
void InstallSwappedRequestHandlers(RequestHandler* swappedTable) {
  for (const OpcodeLayout& entry : kLayouts) {
    // Stored for each row, though only HandleSwappedByLayout reads it.
    LayoutTable[entry.opcode] = &entry.layout;
    swappedTable[entry.opcode] = HandlerForLayout(entry.layout);
  }
  // Replaces the general handler that the loop chose for these rows; the layout applied is the
  // same. Opcode 69, FillPoly, is missing here because its list starts at byte 16 instead of 12.
  for (int op : {64, 65, 66, 67, 68, 70, 71}) swappedTable[op] = HandleSwappedPolyRequest;
  swappedTable[74] = swappedTable[75] = HandleSwappedPolyText;
  swappedTable[76] = swappedTable[77] = HandleSwappedImageText;
  // Opcodes 18, 25, 89 and 127 have no row in kLayouts, so these assignments are the only ones
  // that serve them. They must not be given HandleSwappedByLayout, which would find a null layout.
  swappedTable[18] = HandleSwappedChangeProperty;
  swappedTable[25] = HandleSwappedSendEvent;
  swappedTable[89] = HandleSwappedStoreColors;
  swappedTable[127] = HandleSwappedNoOperation;
}

// Applies the same layout as row 98 of kLayouts but builds it on the spot, so it doesn't need
// LayoutTable to be filled. Only the name's length at byte 4 is swapped; the name itself is bytes.
int HandleSwappedQueryExtension(ClientRecord* client) { return SwapAndCall(client, AtLeast(2, At({4}), 0)); }
// Outside the unnamed namespace, so other source files can name it directly. It does the same work
// as the handler installed for opcode 113.
int HandleSwappedKillClient(ClientRecord* client) { return SwapAndCall(client, kResourceIdOnly); }
