// Font path elements and the table of operations each element type registers.
#pragma once
#include <cstdint>

#include "font_record.h"
#include "font_status.h"

struct ClientRecord;
struct FontNameList;

struct FontPathElement {
  int32_t nameLength;
  char* name;  // heap copy, NUL-terminated
  int32_t type;  // index into the type table
  int32_t referenceCount;
  void* privateData;  // owned by the type
};

// The bitmap format word the server asks for: most significant byte and bit first, glyphs cut to their ink
// rectangle, rows padded to 16 bits, 8-bit scan unit; and the mask that requests all five parts.
constexpr uint32_t kServerBitmapFormat = 0x103;
constexpr uint32_t kServerBitmapFormatMask = 0x1F;

// The eleven operations of an element type, in slot order.
struct FontPathType {
  int (*claimsName)(const char* name);
  FontStatus (*initElement)(FontPathElement* element, uint32_t format);
  FontStatus (*resetElement)(FontPathElement* element);
  FontStatus (*freeElement)(FontPathElement* element);
  FontStatus (*openFont)(ClientRecord* client, FontPathElement* element, uint32_t flags, const char* name,
                         int nameLength, uint32_t format, uint32_t formatMask, uint32_t fontId,
                         FontRecord** font, char** aliasName);
  void (*closeFont)(FontPathElement* element, FontRecord* font);
  FontStatus (*listFonts)(ClientRecord* client, FontPathElement* element, const char* pattern,
                          int patternLength, int maxNames, FontNameList* names);
  FontStatus (*startListWithInfo)(ClientRecord* client, FontPathElement* element, const char* pattern,
                                  int patternLength, int maxNames, void** listState);
  // headerSlot receives a FontHeader* with FontOk, and the alias's own NUL-terminated name (char*) with
  // FontIsAlias, when name is the alias target. The header stays the element's (valid until its next call).
  // A call with a null name drops a listing that will not be read to its end.
  FontStatus (*nextListWithInfo)(ClientRecord* client, FontPathElement* element, char** name,
                                 int* nameLength, void** headerSlot, int* namesLeft, void* listState);
  void (*onWakeup)(FontPathElement* element, uint32_t readMask);
  void (*clientGone)(ClientRecord* client, FontPathElement* element);
};

// Open flags.
enum : uint32_t { kOpenWithBitmaps = 0x08, kOpenSynchronously = 0x10, kOpenServerFont = 0x1F };
