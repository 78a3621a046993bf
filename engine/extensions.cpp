// The extension registry and the QueryExtension and ListExtensions requests.
#include "extension.h"

#include <cstring>

#include "client.h"
#include "client_io.h"
#include "core_requests.h"
#include "heap.h"
#include "screen.h"
#include "swap.h"

namespace {

// Both limits are compared with the end of a block, one past its last code, so event codes stop at
// 127 and error codes at 254.
constexpr int kEventCodeLimit = 128;
constexpr int kErrorCodeLimit = 255;

// Entry i answers major opcode kFirstExtensionOpcode + i, so entries must not be moved or taken
// out one at a time. The array and its entries are owned here until CloseAllExtensions.
ExtensionEntry** Extensions = nullptr;
int NumExtensions = 0;
// The two cursors only move forward as extensions register; CloseAllExtensions sets them back.
int NextFreeEvent = kFirstExtensionEvent;
int NextFreeError = kFirstExtensionError;

struct ScreenProcEntry {
  char* name;
  ScreenProc procedure;
};
ScreenProcEntry* ScreenProcs[kMaxScreens];
int NumScreenProcs[kMaxScreens];

// The caller owns the copy, terminator included, and gets null when allocation fails.
char* CopyName(const char* name) {
  size_t n = std::strlen(name);
  auto* copy = static_cast<char*>(Xalloc(static_cast<uint32_t>(n + 1)));
  if (copy) std::memcpy(copy, name, n + 1);
  return copy;
}

// The wanted name comes from a request and has no terminator. Comparing lengths first keeps a
// prefix from matching: "SHAP" with n = 4 fails against "SHAPE" before any byte is compared.
bool NameMatches(const char* name, const uint8_t* wanted, uint32_t n) {
  return std::strlen(name) == n && std::memcmp(name, wanted, n) == 0;
}

// Stores the low byte first whatever the host's order: 0x1234 becomes 34 12.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

// Byte 1 and the bytes from 8 on are left alone, so callers pass a zeroed buffer. The length
// counts four-byte units after the first 32 bytes.
void ReplyHeader(uint8_t* reply, const ClientRecord* client, uint32_t length) {
  reply[0] = 1;
  Put16(reply + 2, client->sequence & 0xFFFF);
  Put32(reply + 4, length);
}

void FreeScreenProcs() {
  for (int s = 0; s < kMaxScreens; ++s) {
    for (int i = 0; i < NumScreenProcs[s]; ++i) Xdealloc(ScreenProcs[s][i].name);
    Xdealloc(ScreenProcs[s]);
    // A null list with a zero count is the state from which RegisterScreenProc can grow a list
    // again.
    ScreenProcs[s] = nullptr;
    NumScreenProcs[s] = 0;
  }
}

}  // namespace

// Arguments and code ranges are checked before anything is allocated, and tables and cursors
// change only after both allocations succeed, so a failed registration uses up no opcode, event or
// error code.
ExtensionEntry* RegisterExtension(const char* name, int numEvents, int numErrors, RequestHandler handler,
                                  RequestHandler swappedHandler, ExtensionCloseDown closeDown,
                                  MinorOpcodeProc minorOpcode) {
  if (!handler || !swappedHandler || !closeDown || !minorOpcode || !name) return nullptr;
  if (numEvents < 0 || numErrors < 0) return nullptr;
  // With NextFreeEvent at 120, eight events end at 128 and fit as 120 to 127; nine are refused.
  if (NextFreeEvent + numEvents > kEventCodeLimit || NextFreeError + numErrors > kErrorCodeLimit) return nullptr;
  // The major opcode travels in one byte, so 255 is the last that can be given out.
  if (kFirstExtensionOpcode + NumExtensions > 255) return nullptr;
  auto* entry = static_cast<ExtensionEntry*>(Xalloc(sizeof(ExtensionEntry)));
  if (!entry) return nullptr;
  std::memset(entry, 0, sizeof *entry);
  entry->name = CopyName(name);
  auto* list = static_cast<ExtensionEntry**>(
      Xrealloc(Extensions, static_cast<uint32_t>((NumExtensions + 1) * sizeof(ExtensionEntry*))));
  if (!entry->name || !list) {
    // A successful Xrealloc may have released the old array, so the new pointer must be kept even
    // though the registration fails.
    if (list) Extensions = list;
    Xdealloc(entry->name);
    Xdealloc(entry);
    return nullptr;
  }
  Extensions = list;
  int index = NumExtensions++;
  Extensions[index] = entry;
  entry->index = index;
  entry->majorOpcode = kFirstExtensionOpcode + index;
  RequestHandlerTable[entry->majorOpcode] = handler;
  SwappedRequestHandlerTable[entry->majorOpcode] = swappedHandler;
  // Without events eventBase stays 0 from the memset, which ClearExtensionSlots takes to mean that
  // there are no event slots to reset.
  if (numEvents) {
    entry->eventBase = NextFreeEvent;
    // The last code is exclusive: a base of 70 with three events covers 70 to 72 and stores 73.
    entry->eventLast = NextFreeEvent + numEvents;
    NextFreeEvent += numEvents;
  }
  if (numErrors) {
    entry->errorBase = NextFreeError;
    entry->errorLast = NextFreeError + numErrors;
    NextFreeError += numErrors;
  }
  entry->closeDown = closeDown;
  entry->minorOpcode = minorOpcode;
  return entry;
}

bool AliasExtension(ExtensionEntry* entry, const char* alias) {
  char* copy = CopyName(alias);
  if (!copy) return false;
  auto* list =
      static_cast<char**>(Xrealloc(entry->aliases, static_cast<uint32_t>((entry->numAliases + 1) * sizeof(char*))));
  if (!list) {
    Xdealloc(copy);
    return false;
  }
  // The grown list is stored before the count rises. When either allocation fails, the entry keeps
  // its former aliases and count.
  entry->aliases = list;
  entry->aliases[entry->numAliases++] = copy;
  return true;
}

uint16_t MinorOpcodeFromRequest(ClientRecord* client) { return client->request[1]; }

// Gives 0 for core requests and for major opcodes with no registered entry; otherwise the
// extension's own procedure decides.
uint16_t RequestMinorOpcode(ClientRecord* client) {
  int major = client->request[0];
  if (major < kFirstExtensionOpcode || major - kFirstExtensionOpcode >= NumExtensions) return 0;
  return Extensions[major - kFirstExtensionOpcode]->minorOpcode(client);
}

// A later generation may register the extensions differently or not at all: the request and event slots
// must not keep answering for this one.
static void ClearExtensionSlots(const ExtensionEntry* entry) {
  RequestHandlerTable[entry->majorOpcode] = HandleUnknownRequest;
  SwappedRequestHandlerTable[entry->majorOpcode] = HandleUnknownRequest;
  if (entry->eventBase == 0) return;
  for (int code = entry->eventBase; code < entry->eventLast && code < 128; ++code)
    EventSwapTable[code] = FatalNotImplementedEvent;
}

// Closes in reverse order of registration, so each closeDown runs while the extensions registered
// before it are still in place.
void CloseAllExtensions() {
  for (int i = NumExtensions - 1; i >= 0; --i) {
    ExtensionEntry* entry = Extensions[i];
    // Must run first: the procedure receives the entry with its name, aliases and codes intact.
    entry->closeDown(entry);
    ClearExtensionSlots(entry);
    // Lowering the count before the entry is freed keeps ExtensionAt and RequestMinorOpcode from
    // reaching it.
    NumExtensions = i;
    Xdealloc(entry->name);
    for (int a = 0; a < entry->numAliases; ++a) Xdealloc(entry->aliases[a]);
    Xdealloc(entry->aliases);
    Xdealloc(entry);
  }
  Xdealloc(Extensions);
  Extensions = nullptr;
  NumExtensions = 0;
  NextFreeEvent = kFirstExtensionEvent;
  NextFreeError = kFirstExtensionError;
  FreeScreenProcs();
}

int ExtensionCount() { return NumExtensions; }
ExtensionEntry* ExtensionAt(int index) { return index >= 0 && index < NumExtensions ? Extensions[index] : nullptr; }

// A name already known on the screen has its procedure replaced, so a screen holds at most one
// entry per name.
bool RegisterScreenProc(int screen, const char* name, ScreenProc procedure) {
  if (screen < 0 || screen >= kMaxScreens) return false;
  for (int i = 0; i < NumScreenProcs[screen]; ++i) {
    if (std::strcmp(ScreenProcs[screen][i].name, name) == 0) {
      ScreenProcs[screen][i].procedure = procedure;
      return true;
    }
  }
  char* copy = CopyName(name);
  auto* list = static_cast<ScreenProcEntry*>(
      Xrealloc(ScreenProcs[screen], static_cast<uint32_t>((NumScreenProcs[screen] + 1) * sizeof(ScreenProcEntry))));
  if (!copy || !list) {
    if (list) ScreenProcs[screen] = list;
    Xdealloc(copy);
    return false;
  }
  ScreenProcs[screen] = list;
  list[NumScreenProcs[screen]++] = {copy, procedure};
  return true;
}

ScreenProc LookupScreenProc(int screen, const char* name) {
  if (screen < 0 || screen >= kMaxScreens) return nullptr;
  for (int i = 0; i < NumScreenProcs[screen]; ++i)
    if (std::strcmp(ScreenProcs[screen][i].name, name) == 0) return ScreenProcs[screen][i].procedure;
  return nullptr;
}

int HandleQueryExtension(ClientRecord* client) {
  if (client->requestLength < 2) return BadLength;
  uint32_t n = RequestCard16(client, 4);
  // A name reaching beyond the request is never read: the request is malformed.
  if (8 + static_cast<uint64_t>(n) > static_cast<uint64_t>(client->requestLength) * 4) return BadLength;
  const uint8_t* wanted = client->request + 8;
  uint8_t reply[32] = {0};
  ReplyHeader(reply, client, 0);
  for (int i = 0; i < NumExtensions; ++i) {
    const ExtensionEntry* e = Extensions[i];
    bool match = NameMatches(e->name, wanted, n);
    // Aliases are tried only when the main name differs, newest first.
    for (int a = e->numAliases - 1; a >= 0 && !match; --a) match = NameMatches(e->aliases[a], wanted, n);
    if (match) {
      reply[8] = 1;
      reply[9] = static_cast<uint8_t>(e->majorOpcode);
      reply[10] = static_cast<uint8_t>(e->eventBase);
      reply[11] = static_cast<uint8_t>(e->errorBase);
      // The first registered match wins. With no match the reply still goes out, its presence byte
      // and codes left at 0.
      break;
    }
  }
  WriteReplyToClient(client, sizeof reply, reply);
  return client->status;
}

int HandleListExtensions(ClientRecord* client) {
  if (client->requestLength != 1) return BadLength;
  // This pass measures and the later one writes; both must visit the same names, or the data would
  // not fit its block.
  uint32_t names = 0, bytes = 0;
  for (int i = 0; i < NumExtensions; ++i) {
    const ExtensionEntry* e = Extensions[i];
    names += 1 + static_cast<uint32_t>(e->numAliases);
    bytes += 1 + static_cast<uint32_t>(std::strlen(e->name));
    for (int a = 0; a < e->numAliases; ++a) bytes += 1 + static_cast<uint32_t>(std::strlen(e->aliases[a]));
  }
  uint8_t reply[32] = {0};
  // Rounds up to whole units: 13 bytes of names announce 4.
  ReplyHeader(reply, client, (bytes + 3) / 4);
  reply[1] = static_cast<uint8_t>(names);
  // Asking for at least one byte means that a null result can only be a failed allocation, not an
  // empty list.
  auto* data = static_cast<uint8_t*>(Xalloc(bytes ? bytes : 1));
  if (!data) return BadAlloc;
  uint8_t* p = data;
  // Captures p by reference, so each call continues where the last one stopped.
  auto putName = [&p](const char* name) {
    size_t n = std::strlen(name);
    *p++ = static_cast<uint8_t>(n);
    std::memcpy(p, name, n);
    p += n;
  };
  for (int i = 0; i < NumExtensions; ++i) {
    putName(Extensions[i]->name);
    for (int a = Extensions[i]->numAliases - 1; a >= 0; --a) putName(Extensions[i]->aliases[a]);
  }
  WriteReplyToClient(client, sizeof reply, reply);
  // Names are bytes: no byte order to change.
  ClientIo->WriteToClient(client, static_cast<int>(bytes), data);
  Xdealloc(data);
  return client->status;
}
