// Protocol errors: the error event every failing request gets, and the hints offered when a client gives
// up soon after one.
#include "errors.h"

#include <cstring>

#include "client.h"
#include "config_dialog.h"
#include "connection.h"
#include "events.h"
#include "ini.h"
#include "log.h"

// Builds and sends the 32-byte error for a failed request and keeps its details on the client
// record. SendProtocolError fills the bytes, logs them if the debug option is on, records them
// through RecordProtocolError and passes them to the writer that events also use.
// ShowProtocolErrorHint works separately: it matches an error against this table, where -1 in a
// row accepts any value.
const ProtocolErrorHint ProtocolErrorHints[6] = {
    {BadName, 45, -1, 500},    // OpenFont
    {BadAlloc, 84, -1, 501},   // AllocColor
    {BadFont, 47, -1, 500},    // QueryFont
    {BadAlloc, 86, -1, 501},   // AllocColorCells
    {BadAccess, 109, -1, 502}, // ChangeHosts
    {BadAccess, 2, -1, 503},   // ChangeWindowAttributes
};

namespace {

constexpr unsigned kErrorNameTextBase = 2630;
constexpr unsigned kProtocolErrorTextId = 1497;

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void ReportError(int major, int minor, XID value, int error) {
  char name[32];
  // A name that can't be loaded must not stop the report, so it goes out with an empty string.
  if (MyLoadString(kErrorNameTextBase + static_cast<unsigned>(error), name, sizeof name) <= 0) name[0] = '\0';
  ReportErrorById(kProtocolErrorTextId, name, major, minor, static_cast<unsigned long>(value));
}

bool Matches(int32_t pattern, int value) { return pattern == -1 || pattern == value; }

}  // namespace

void SendProtocolError(ClientRecord* client, int major, int minor, XID value, int error) {
  WireEvent event;
  uint8_t* e = event.bytes;
  std::memset(e, 0, sizeof event.bytes);
  // Byte 0 stays zero from the memset. That marks the packet as an error and leads
  // WriteClientEvents to SwapErrorEvent for a swapped client.
  e[1] = static_cast<uint8_t>(error);
  Put16(e + 2, client->sequence & 0xFFFF);
  // The 32-bit value goes in as two halves, low half first: 0x00400012 becomes the bytes 12 00 40
  // 00.
  Put16(e + 4, value);
  Put16(e + 6, value >> 16);
  Put16(e + 8, static_cast<uint32_t>(minor));
  e[10] = static_cast<uint8_t>(major);
  uint32_t options = DebugOptions;
  if (options & kDebugProtocolErrors) ReportError(major, minor, value, error);
  RecordProtocolError(client, error, major, minor);
  WriteClientEvents(client, 1, &event);
}

void RecordProtocolError(ClientRecord* client, int error, int major, int minor) {
  client->lastErrorCode = error;
  client->lastErrorMajor = static_cast<uint8_t>(major);
  client->lastErrorMinor = static_cast<uint16_t>(minor);
  client->lastErrorTime = MillisecondClock();
}

void ShowProtocolErrorHint(int error, int major, int minor) {
  // The first matching row wins. BadAlloc from request 84 opens context 501; an error that fits no
  // row opens nothing.
  for (const ProtocolErrorHint& row : ProtocolErrorHints) {
    if (Matches(row.error, error) && Matches(row.major, major) && Matches(row.minor, minor)) {
      ShowHintsDialog(error, major, row.helpContext);
      return;
    }
  }
}
