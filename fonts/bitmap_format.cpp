// The bitmap format word and the conversions of glyph images between bit orders, byte orders and paddings.
#include "bitmap_format.h"

#include <cstring>

// Splits a format word into separate settings and rewrites glyph images to match them. The
// conversions are independent steps on raw bytes: bit order and byte order change in place, while
// repadding copies rows to a second buffer whose size RepaddedGlyphSize gives.
FontStatus DecodeBitmapFormat(uint32_t format, uint32_t mask, int* bitOrder, int* byteOrder, int* scanUnit,
                              int* rowPadding, int* imageRect) {
  // An output whose mask bit is clear keeps the caller's value, so defaults have to be stored
  // before decoding.
  if (mask & kFormatMaskBitOrder) *bitOrder = (format & kFormatBitOrderMsb) ? 1 : 0;
  if (mask & kFormatMaskByteOrder) *byteOrder = (format & kFormatByteOrderMsb) ? 1 : 0;
  if (mask & kFormatMaskScanUnit) {
    switch (format & kFormatScanUnitMask) {
      case 0x0000: *scanUnit = 1; break;
      case 0x1000: *scanUnit = 2; break;
      case 0x2000: *scanUnit = 4; break;
      // Outputs decoded before a bad field have already been written when the error returns.
      default: return FontFormatBad;
    }
  }
  if (mask & kFormatMaskPadding) {
    switch (format & kFormatPaddingMask) {
      case 0x000: *rowPadding = 1; break;
      case 0x100: *rowPadding = 2; break;
      case 0x200: *rowPadding = 4; break;
      default: return FontFormatBad;
    }
  }
  if (mask & kFormatMaskImageRect) {
    uint32_t rect = format & kFormatImageRectMask;
    if (rect == kFormatImageRectMask) return FontFormatBad;
    *imageRect = static_cast<int>(rect);
  }
  return FontOk;
}

void DefaultBitmapFormat(int* bitOrder, int* byteOrder, int* rowPadding, int* scanUnit) {
  *bitOrder = 1;
  *byteOrder = 1;
  *rowPadding = 2;
  *scanUnit = 1;
}

void InvertBitOrder(uint8_t* buffer, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = buffer[i];
    // Swaps nibbles, then pairs, then single bits: 0x16 becomes 0x61, 0x94 and finally 0x68.
    b = static_cast<uint8_t>(((b & 0xF0) >> 4) | ((b & 0x0F) << 4));
    b = static_cast<uint8_t>(((b & 0xCC) >> 2) | ((b & 0x33) << 2));
    b = static_cast<uint8_t>(((b & 0xAA) >> 1) | ((b & 0x55) << 1));
    buffer[i] = b;
  }
}

void SwapTwoByteUnits(uint8_t* buffer, size_t n) {
  // An odd last byte stays as it is; with n = 5 the bytes 0 to 3 are swapped.
  for (size_t i = 0; i + 1 < n; i += 2) {
    uint8_t t = buffer[i];
    buffer[i] = buffer[i + 1];
    buffer[i + 1] = t;
  }
}

void SwapFourByteUnits(uint8_t* buffer, size_t n) {
  // A tail shorter than four bytes is left alone: n = 7 reverses the first four.
  for (size_t i = 0; i + 3 < n; i += 4) {
    uint8_t t0 = buffer[i], t1 = buffer[i + 1];
    buffer[i] = buffer[i + 3];
    buffer[i + 1] = buffer[i + 2];
    buffer[i + 2] = t1;
    buffer[i + 3] = t0;
  }
}

// Width counts bits: 17 takes 3, 4, 4 or 8 bytes at paddings 1, 2, 4 and 8. An unknown padding
// gives 0, which RepadGlyphBits takes as a refusal.
uint32_t RepaddedRowBytes(int padding, int width) {
  if (width <= 0) return 0;
  uint32_t w = static_cast<uint32_t>(width);
  switch (padding) {
    case 1: return (w + 7) / 8;
    case 2: return 2 * ((w + 15) / 16);
    case 4: return 4 * ((w + 31) / 32);
    case 8: return 8 * ((w + 63) / 64);
    default: return 0;
  }
}

uint32_t RepaddedGlyphSize(int padding, int width, int height) {
  if (height <= 0) return 0;
  return static_cast<uint32_t>(height) * RepaddedRowBytes(padding, width);
}

uint32_t RepadGlyphBits(const uint8_t* source, uint8_t* destination, int sourcePadding, int destinationPadding,
                        int width, int height) {
  uint32_t from = RepaddedRowBytes(sourcePadding, width);
  uint32_t to = RepaddedRowBytes(destinationPadding, width);
  if (from == 0 || to == 0 || height <= 0) return 0;
  // Both row sizes hold the full width, so the shorter one loses padding alone. At width 9, going
  // from padding 4 to 1 copies 2 of 4 bytes.
  uint32_t copied = from < to ? from : to;
  for (int row = 0; row < height; ++row) {
    std::memcpy(destination, source, copied);
    std::memset(destination + copied, 0, to - copied);
    source += from;
    destination += to;
  }
  return static_cast<uint32_t>(height) * to;
}
