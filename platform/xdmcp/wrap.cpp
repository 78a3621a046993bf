// Wrapping of XDMCP authentication data: DES over 8-byte blocks, each block combined with the previous
// cipher block before it is encrypted (the first with zeros). A short last block is padded with zeros and
// written whole, so the output of a wrap is rounded up to 8 bytes; unwrapping takes whole blocks only.
#include <cstring>

#include "des.h"
#include "xdmcp_library.h"

#define X QUILLON_XDMCP

namespace {

// The 56 key bits of wrapper bytes 1-7, seven to each DES key byte above its parity bit.
void ScheduleFromWrapper(const unsigned char* wrapper, DesSchedule* schedule) {
  uint64_t bits = 0;
  for (int i = 1; i < 8; ++i) bits = bits << 8 | wrapper[i];
  uint8_t key[8];
  for (int i = 0; i < 8; ++i) {
    uint8_t seven = static_cast<uint8_t>((bits >> (49 - 7 * i)) & 0x7F);
    uint8_t byte = static_cast<uint8_t>(seven << 1);
    int ones = 0;
    for (int b = 1; b < 8; ++b) ones += (byte >> b) & 1;
    key[i] = static_cast<uint8_t>(byte | ((ones & 1) ? 0 : 1));
  }
  DesSetKey(key, schedule);
}

uint64_t LoadBlock(const unsigned char* bytes, int count) {
  uint64_t block = 0;
  for (int i = 0; i < 8; ++i) block = block << 8 | (i < count ? bytes[i] : 0);
  return block;
}

void StoreBlock(uint64_t block, unsigned char* bytes, int count) {
  for (int i = 0; i < 8; ++i)
    if (i < count) bytes[i] = static_cast<unsigned char>(block >> (56 - 8 * i));
}

int BlockBytes(int bytes, int at) { return bytes - at < 8 ? bytes - at : 8; }

}  // namespace

extern "C" {

void X(XdmcpWrap)(unsigned char* input, unsigned char* wrapper, unsigned char* output, int bytes) {
  DesSchedule schedule;
  ScheduleFromWrapper(wrapper, &schedule);
  uint64_t previous = 0;
  for (int at = 0; at < bytes; at += 8) {
    uint64_t plain = LoadBlock(input + at, BlockBytes(bytes, at));
    previous = DesEncryptBlock(schedule, plain ^ previous);
    StoreBlock(previous, output + at, 8);
  }
}

void X(XdmcpUnwrap)(unsigned char* input, unsigned char* wrapper, unsigned char* output, int bytes) {
  DesSchedule schedule;
  ScheduleFromWrapper(wrapper, &schedule);
  uint64_t previous = 0;
  for (int at = 0; at + 8 <= bytes; at += 8) {
    uint64_t cipher = LoadBlock(input + at, 8);
    StoreBlock(DesDecryptBlock(schedule, cipher) ^ previous, output + at, 8);
    previous = cipher;
  }
}

}  // extern "C"
