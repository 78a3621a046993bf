// The extension registry: opcodes from 128, event codes from 64, error codes from 128.
#pragma once
#include <cstdint>

#include "client.h"
#include "x_types.h"

// Declares a registry of protocol extensions. RegisterExtension takes an extension's name, event
// and error counts, handlers and callbacks, and the resulting ExtensionEntry holds its opcode,
// code ranges and aliases. ExtensionAt reaches entries by index, and the two request handlers at
// the end answer clients' questions about extensions.
struct ExtensionEntry;
using ExtensionCloseDown = void (*)(ExtensionEntry* entry);
using MinorOpcodeProc = uint16_t (*)(ClientRecord* client);

struct ExtensionEntry {
  int index;
  ExtensionCloseDown closeDown;
  char* name;
  int majorOpcode;
  // Zero can stand for "no events" because extension event codes start at 64.
  int eventBase, eventLast;  // both 0 without events
  int errorBase, errorLast;  // both 0 without errors
  int numAliases;
  char** aliases;
  MinorOpcodeProc minorOpcode;
};

// A major opcode is one byte on the wire, so this start leaves room for 128 to 255.
constexpr int kFirstExtensionOpcode = 128;
constexpr int kFirstExtensionEvent = 64;
constexpr int kFirstExtensionError = 128;

ExtensionEntry* RegisterExtension(const char* name, int numEvents, int numErrors, RequestHandler handler,
                                  RequestHandler swappedHandler, ExtensionCloseDown closeDown,
                                  MinorOpcodeProc minorOpcode);
bool AliasExtension(ExtensionEntry* entry, const char* alias);
uint16_t MinorOpcodeFromRequest(ClientRecord* client);
uint16_t RequestMinorOpcode(ClientRecord* client);
void CloseAllExtensions();
int ExtensionCount();
ExtensionEntry* ExtensionAt(int index);

// Named procedures per screen; kept for completeness, emptied at reset.
using ScreenProc = void (*)();
bool RegisterScreenProc(int screen, const char* name, ScreenProc procedure);
ScreenProc LookupScreenProc(int screen, const char* name);

int HandleQueryExtension(ClientRecord* client);
int HandleListExtensions(ClientRecord* client);
