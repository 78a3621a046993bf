// Fields of replies and events in the server's byte order (least significant byte first), and the common
// head of every reply.
#pragma once
#include <cstdint>
#include <cstring>

#include "client.h"

inline void StoreCard16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline void StoreCard32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

inline uint32_t LoadCard32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// A 32-byte reply head: code 1, the sequence number and the length in 4-byte units beyond 32 bytes.
inline void StartReply(uint8_t* reply, const ClientRecord* client, uint32_t length) {
  std::memset(reply, 0, 32);
  reply[0] = 1;
  StoreCard16(reply + 2, client->sequence & 0xFFFF);
  StoreCard32(reply + 4, length);
}

inline int CountMaskBits(uint32_t mask) {
  int n = 0;
  for (; mask; mask &= mask - 1) ++n;
  return n;
}
