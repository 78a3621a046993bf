// The raster-operation tables and the reduction of a plane-masked X function to one or two unmasked
// passes that GDI can draw.
#include "gc_ops.h"

namespace {

// Turns the X raster functions, numbered 0 to 15, into passes that GDI can draw. The tables are
// filled once and indexed by function or by depth. sysReduceRop has ReduceRopPixels fold a GC's
// function, foreground and plane mask into one or two passes, stores these in the GC state and
// converts their pixels with sysPixelColor. ApplyGCRop covers a source that has one value
// throughout.
constexpr RopTableSet MakeRopTables() {
  RopTableSet t{};
  for (int n = 0; n <= 24; ++n) t.depthMask[n] = (n == 0) ? 0 : static_cast<uint32_t>((1ull << n) - 1);
  t.depthMask[25] = 0;
  return t;
}

}  // namespace

const RopTableSet RopTables = [] {
  RopTableSet t = MakeRopTables();
  const uint32_t bitBlt[16] = {0x000042, 0x8800c6, 0x440328, 0xcc0020, 0x220326, 0xaa0029, 0x660046, 0xee0086,
                               0x1100a6, 0x990066, 0x550009, 0xdd0228, 0x330008, 0xbb0226, 0x7700e6, 0xff0062};
  const uint32_t patBlt[16] = {0x000042, 0xa000c9, 0x500325, 0xf00021, 0x0a0329, 0xaa0029, 0x5a0049, 0xfa0089,
                               0x0500a9, 0xa50065, 0x550009, 0xf50225, 0x0f0001, 0xaf0229, 0x5f00e9, 0xff0062};
  const uint32_t rop2[16] = {1, 9, 5, 13, 3, 11, 7, 15, 2, 10, 6, 14, 4, 12, 8, 16};
  const uint32_t maskedPattern[16] = {0x220326, 0xa20e09, 0x620786, 0xe20746, 0x2a0cc9, 0xaa0029, 0x6a01e9, 0xea02e9,
                                      0x2606c8, 0xa60706, 0x660046, 0xe61ce8, 0x2e064a, 0xae0b06, 0x6e1e28, 0xee0086};
  const uint32_t maskedSource[16] = {0x0a0329, 0x8a0e06, 0x4a0789, 0xca0749, 0x2a0cc9, 0xaa0029, 0x6a01e9, 0xea02e9,
                                     0x1a06c5, 0x9a0709, 0x5a0049, 0xda1ce9, 0x3a0644, 0xba0b09, 0x7a1e29, 0xfa0089};
  for (int f = 0; f < 16; ++f) {
    t.bitBlt[f] = bitBlt[f];
    t.patBlt[f] = patBlt[f];
    t.rop2[f] = rop2[f];
    t.maskedPattern[f] = maskedPattern[f];
    t.maskedSource[f] = maskedSource[f];
  }
  return t;
}();

// An alu2 of 5 in the result means no second pass. Copy (3) with F 0x35, P 0x0f and M 0xff gives m
// 0xf0 and b 0x05, so the passes are AND 0xf0, then OR 0x05.
ReducedRop ReduceRopPixels(int function, uint32_t foreground, uint32_t planeMask, uint32_t M) {
  const uint32_t F = foreground & M, P = planeMask & M, nF = ~F & M;
  // Every X function as D' = (D AND a) XOR b.
  const uint32_t a[16] = {0, F, F, 0, nF, M, M, nF, nF, M, M, nF, 0, F, F, 0};
  const uint32_t bs[16] = {0, 0, F, F, 0, 0, F, F, nF, nF, M, M, nF, nF, M, M};
  function &= 15;
  // Planes outside the mask get 1 in m and 0 in b, so they keep D.
  uint32_t m = (a[function] | ~P) & M;
  uint32_t b = bs[function] & P;
  if (m == 0) return {3, b, 5, 0};
  if (m == M) return b == 0 ? ReducedRop{5, 0, 5, 0} : ReducedRop{6, b, 5, 0};
  if (b == 0) return {1, m, 5, 0};
  // Here b is the exact complement of m, so clearing and then setting those bits is a single OR.
  if ((b ^ m) == M) return {7, b, 5, 0};
  if (function == 11) return {6, P, 7, P & F};
  if (function == 14) return {6, P, 7, P & nF};
  return {1, m, (m & b) ? 6 : 7, b};
}

COLORREF sysPixelColor(int depth, uint32_t pixel) {
  pixel &= RopTables.depthMask[depth > 24 ? 24 : depth];
  if (depth == 1) return pixel ? 0xffffff : 0;
  ScreenRecord* screen = GdiState.screen;
  if (screen && pixel == screen->whitePixel) return 0xffffff;
  if (screen && pixel == screen->blackPixel) return 0;
  if (GdiState.DeviceVisualClass == 4) return pixel;
  // Palette pixels go out as an index: pixel 5 becomes 0x01000005.
  return 0x01000000 | (pixel & 0xffff);
}

// Returns nonzero when the GC changes between one pass and two.
int sysReduceRop(GCRecord* gc, GdiGcState* state, COLORREF* first, COLORREF* second) {
  uint32_t M = RopTables.depthMask[gc->depth > 24 ? 24 : gc->depth];
  ReducedRop r = ReduceRopPixels(gc->alu, gc->fgPixel, gc->planemask, M);
  uint32_t before = state->flags & kGcTwoPassMask;
  uint32_t after = r.alu2 != 5 ? 1 : 0;
  state->alu = static_cast<uint8_t>(r.alu);
  state->alu2 = static_cast<uint8_t>(r.alu2);
  state->flags = (state->flags & ~kGcTwoPassMask) | after;
  *first = sysPixelColor(gc->depth, r.colour);
  *second = after ? sysPixelColor(gc->depth, r.colour2) : 0;
  return before != after;
}

// A constant source leaves two bits of the function in play. XOR (6, binary 0110) has low bits 2,
// giving invert (10) for ones, and high bits 1, giving no-op (5) for zeros.
int ApplyGCRop(int function, bool sourceAllOnes) {
  function &= 15;
  if (sourceAllOnes) {
    static const int byLowBits[4] = {0, 5, 10, 15};
    return byLowBits[function & 3];
  }
  static const int byHighBits[4] = {0, 5, 10, 15};
  return byHighBits[function >> 2];
}
