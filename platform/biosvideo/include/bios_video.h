// The video BIOS palette services of interrupt 10h over an emulated register file: 16 attribute (palette)
// registers, each selecting one of 256 DAC colour registers of 6-bit red, green and blue.
#pragma once
#include <cstdint>

struct VideoBiosRegisters {
  uint16_t ax, bx, cx, dx;
};

inline uint8_t HighByte(uint16_t r) { return static_cast<uint8_t>(r >> 8); }
inline uint8_t LowByte(uint16_t r) { return static_cast<uint8_t>(r & 0xff); }

// AX 1000h: attribute register BL = BH. 1007h: BH = attribute register BL. 1010h: DAC register BX = DH red,
// CH green, CL blue. 1015h: DH, CH, CL = DAC register BX. Other functions and out-of-range registers are
// left alone.
void VideoBiosInterrupt(VideoBiosRegisters* registers);
// Back to the power-on state: the standard EGA attribute map and the standard 16-colour DAC values.
void ResetVideoBios();
