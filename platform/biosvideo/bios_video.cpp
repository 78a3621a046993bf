/*
 * Emulates palette calls on two static tables, the attribute map and the DAC colours. A call
 * selects its service by the whole of AX and passes values in and out through the caller's
 * register structure. The tables fill themselves on the first interrupt, so no set-up call is
 * needed, and a reset restores them at any time.
 */
#include "bios_video.h"

namespace {

struct DacRegister {
  uint8_t red, green, blue;
};

constexpr uint8_t kDefaultAttributes[16] = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};

uint8_t attributes[16];
DacRegister dac[256];
bool initialised = false;

// The EGA colour byte rgbRGB as 6-bit DAC values: the high bit weighs 2/3, the low bit 1/3.
DacRegister FromEgaByte(int value) {
  // For 20, binary 010100, red has its high bit (42), green its low bit (21) and blue none, giving
  // 42, 21, 0.
  auto channel = [value](int high, int low) {
    return static_cast<uint8_t>(((value >> high) & 1) * 42 + ((value >> low) & 1) * 21);
  };
  return DacRegister{channel(2, 5), channel(1, 4), channel(0, 3)};
}

void EnsureInitialised() {
  if (!initialised) ResetVideoBios();
}

}  // namespace

void ResetVideoBios() {
  for (int i = 0; i < 16; ++i) attributes[i] = kDefaultAttributes[i];
  // The 64 EGA colours fill the first entries; the rest start black.
  for (int i = 0; i < 256; ++i) dac[i] = i < 64 ? FromEgaByte(i) : DacRegister{0, 0, 0};
  initialised = true;
}

void VideoBiosInterrupt(VideoBiosRegisters* r) {
  EnsureInitialised();
  switch (r->ax) {
    case 0x1000:
      if (LowByte(r->bx) < 16) attributes[LowByte(r->bx)] = static_cast<uint8_t>(HighByte(r->bx) & 0x3f);
      break;
    case 0x1007:
      // BL is kept, as BH alone carries the result.
      if (LowByte(r->bx) < 16) r->bx = static_cast<uint16_t>((attributes[LowByte(r->bx)] << 8) | LowByte(r->bx));
      break;
    case 0x1010:
      if (r->bx < 256)
        dac[r->bx] = DacRegister{static_cast<uint8_t>(HighByte(r->dx) & 0x3f), static_cast<uint8_t>(HighByte(r->cx) & 0x3f),
                                 static_cast<uint8_t>(LowByte(r->cx) & 0x3f)};
      break;
    case 0x1015:
      if (r->bx < 256) {
        r->dx = static_cast<uint16_t>((dac[r->bx].red << 8) | LowByte(r->dx));
        r->cx = static_cast<uint16_t>((dac[r->bx].green << 8) | dac[r->bx].blue);
      }
      break;
    default:
      break;
  }
}
