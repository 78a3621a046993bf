// Protocol errors and the hints offered when a client dies soon after one.
#pragma once
#include <cstdint>

#include "x_types.h"

struct ProtocolErrorHint {
  int32_t error;  // -1: any
  int32_t major;  // -1: any
  int32_t minor;  // -1: any
  uint32_t helpContext;
};

extern const ProtocolErrorHint ProtocolErrorHints[6];

// DebugOptions bits read here.
constexpr uint32_t kDebugProtocolErrors = 0x10;
constexpr uint32_t kDebugHints = 0x20;
// A client that dies within this long of its last error gets a hint.
constexpr uint32_t kHintWindowMs = 5000;

void SendProtocolError(ClientRecord* client, int major, int minor, XID value, int error);
void RecordProtocolError(ClientRecord* client, int error, int major, int minor);
void ShowProtocolErrorHint(int error, int major, int minor);
