// The Data Encryption Standard on one 64-bit block, as the wrapping of XDMCP authentication data uses it.
#pragma once
#include <cstdint>

struct DesSchedule {
  uint64_t subkeys[16];  // 48 bits each
};

// key: 8 bytes, the low bit of each byte (parity) ignored.
void DesSetKey(const uint8_t key[8], DesSchedule* schedule);
uint64_t DesEncryptBlock(const DesSchedule& schedule, uint64_t block);
uint64_t DesDecryptBlock(const DesSchedule& schedule, uint64_t block);
