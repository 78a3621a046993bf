// XDMCP keys: 64-bit numbers, most significant byte first, and the random key generator.
#if defined(_WIN32)
#define _CRT_RAND_S
#include <stdlib.h>
#else
#include <unistd.h>
#endif
#include <cstring>

#include "xdmcp_library.h"

// Fills, steps and compares 8-byte keys in place, with byte 7 as the least significant.
#define X QUILLON_XDMCP

namespace {

void FillRandom(BYTE* bytes, int count) {
#if defined(_WIN32)
  for (int i = 0; i < count; i += 4) {
    // One random value supplies four bytes, so a key takes two rounds.
    unsigned int value = 0;
    rand_s(&value);
    for (int k = 0; k < 4 && i + k < count; ++k) bytes[i + k] = static_cast<BYTE>(value >> (8 * k));
  }
#else
  if (getentropy(bytes, static_cast<size_t>(count)) != 0) std::memset(bytes, 0, static_cast<size_t>(count));
#endif
}

}  // namespace

extern "C" {

void X(XdmcpGenerateKey)(X(XdmAuthKeyPtr) key) { FillRandom(key->data, 8); }

void X(XdmcpIncrementKey)(X(XdmAuthKeyPtr) key) {
  // The carry moves left only past a byte that wrapped: 00 FF becomes 01 00.
  for (int i = 7; i >= 0; --i)
    if (++key->data[i] != 0) break;
}

void X(XdmcpDecrementKey)(X(XdmAuthKeyPtr) key) {
  // The old value is tested: a byte that was 0 becomes FF and borrows from its left neighbour.
  for (int i = 7; i >= 0; --i)
    if (key->data[i]-- != 0) break;
}

int X(XdmcpCompareKeys)(const X(XdmAuthKeyPtr) a, const X(XdmAuthKeyPtr) b) {
  return std::memcmp(a->data, b->data, 8) == 0;
}

}  // extern "C"
