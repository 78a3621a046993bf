// Window properties: named, typed byte arrays on windows.
#pragma once
#include <cstdint>

#include "atoms.h"
#include "x_types.h"

// Models a window's properties as linked records. The functions that find, set and remove work on
// a window and a name, while the handlers start from a client's request.
struct PropertyRecord {
  PropertyRecord* next;
  Atom name;
  Atom type;
  uint16_t format;  // 8, 16 or 32
  uint32_t length;  // in units of the format
  // Three items of format 32 take 3 * 32 / 8 = 12 bytes; length alone is not a byte count.
  uint8_t* data;  // length * format / 8 bytes; null when empty
};

// By the protocol, prepend and append need the existing type and format to match; replace may
// change both.
enum : int { kPropModeReplace = 0, kPropModePrepend = 1, kPropModeAppend = 2 };
enum : uint8_t { kPropertyNewValue = 0, kPropertyDeleted = 1 };

PropertyRecord* FindWindowProperty(WindowRecord* window, Atom name);
int SetWindowProperty(WindowRecord* window, Atom name, Atom type, int format, int mode, uint32_t count,
                      const void* data);
int RemoveWindowProperty(WindowRecord* window, Atom name);
void RemoveAllWindowProperties(WindowRecord* window);
void SendPropertyNotify(WindowRecord* window, Atom name, uint8_t state);

int HandleChangeProperty(ClientRecord* client);
int HandleDeleteProperty(ClientRecord* client);
int HandleGetProperty(ClientRecord* client);
int HandleListProperties(ClientRecord* client);
int HandleRotateProperties(ClientRecord* client);
