// Little-endian integers of the font service protocol (the server speaks in byte order 'l').
#pragma once
#include <cstdint>

inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) { return Get16(p) | (static_cast<uint32_t>(Get16(p + 2)) << 16); }
inline int16_t GetSigned16(const uint8_t* p) { return static_cast<int16_t>(Get16(p)); }
inline void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}
// Pad bytes that take n to a multiple of 4.
inline uint32_t FontServerPad(uint64_t n) { return static_cast<uint32_t>((4 - (n & 3)) & 3); }
