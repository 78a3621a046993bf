// The bitmap format word of glyph images and the bit-level conversions between formats.
#pragma once
#include <cstddef>
#include <cstdint>

#include "font_status.h"

enum : uint32_t {
  kFormatByteOrderMsb = 0x1,
  kFormatBitOrderMsb = 0x2,
  kFormatImageRectMask = 0xC,
  kFormatPaddingMask = 0x300,
  kFormatScanUnitMask = 0x3000,
};
enum : uint32_t {
  kFormatMaskByteOrder = 0x1,
  kFormatMaskBitOrder = 0x2,
  kFormatMaskImageRect = 0x4,
  kFormatMaskPadding = 0x8,
  kFormatMaskScanUnit = 0x10,
};

// The parts named in mask are taken from the format word; the others keep the values passed in.
FontStatus DecodeBitmapFormat(uint32_t format, uint32_t mask, int* bitOrder, int* byteOrder, int* scanUnit,
                              int* rowPadding, int* imageRect);
void DefaultBitmapFormat(int* bitOrder, int* byteOrder, int* rowPadding, int* scanUnit);

void InvertBitOrder(uint8_t* buffer, size_t n);
// Whole units only; a trailing part shorter than a unit stays as it is.
void SwapTwoByteUnits(uint8_t* buffer, size_t n);
void SwapFourByteUnits(uint8_t* buffer, size_t n);
// Bytes of one glyph row of width pixels padded to padding bytes (0 for an unknown padding).
uint32_t RepaddedRowBytes(int padding, int width);
uint32_t RepaddedGlyphSize(int padding, int width, int height);
uint32_t RepadGlyphBits(const uint8_t* source, uint8_t* destination, int sourcePadding, int destinationPadding,
                        int width, int height);
