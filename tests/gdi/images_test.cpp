// Images through real GDI bitmaps: PutImage and GetImage in every format, read back through the bitmap's
// own bits and through each other; CopyArea and CopyPlane with their exposures.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dc_record.h"
#include "gc_ops.h"
#include "gdi_fixture.h"
#include "images.h"
#include "pixmaps.h"
#include "region.h"
#include "screen.h"

namespace {

using PixelAt = std::function<uint32_t(int x, int y)>;

// Red, green and blue climb by different steps in x and y, so swapped channels, rows or columns
// give other values: (1, 1) is 0x0b130a. Tests also call it with negative offsets for pixels whose
// result they ignore; the mask keeps those within 24 bits.
uint32_t Pattern24(int x, int y) { return static_cast<uint32_t>(x * 0x010203 + y * 0x0a1107) & 0xffffff; }

// ZPixmap bytes of this server's layout: rows padded to 32 bits (16 for depth 1), most significant first.
uint32_t ZRowBytes(int depth, int w) {
  // A row of 37 pixels at depth 24 has 888 bits, rounded up to 28 words or 112 bytes; 19 pixels at
  // depth 1 take two 16-bit units, 4 bytes.
  return depth == 1 ? 2 * ((w + 15) / 16) : ((static_cast<uint32_t>(w) * depth + 31) / 32) * 4;
}

std::vector<uint8_t> ZImage(int depth, int w, int h, const PixelAt& at) {
  uint32_t row = ZRowBytes(depth, w);
  // The buffer starts as zeros and the padding is never written. Tests compare whole buffers with
  // what GetImage gave, so GetImage has to leave zeros in the padding too.
  std::vector<uint8_t> data(row * h);
  for (int y = 0; y < h; ++y) {
    uint8_t* r = data.data() + row * y;
    for (int x = 0; x < w; ++x) {
      uint32_t v = at(x, y);
      if (depth == 24) {
        // Red sits in the low byte of a pixel value, so it comes out as the third byte.
        r[3 * x] = static_cast<uint8_t>(v >> 16);
        r[3 * x + 1] = static_cast<uint8_t>(v >> 8);
        r[3 * x + 2] = static_cast<uint8_t>(v);
      } else if (depth == 8) {
        r[x] = static_cast<uint8_t>(v);
      } else if (depth == 4) {
        r[x / 2] = static_cast<uint8_t>(r[x / 2] | ((v & 15) << (x % 2 ? 0 : 4)));
      } else if (v & 1) {
        // The leftmost pixel is the top bit; column 9 is bit 0x40 of byte 1. Depths other than 24,
        // 8 and 4 also end here and keep only bit 0 of the value.
        r[x / 8] = static_cast<uint8_t>(r[x / 8] | (0x80 >> (x % 8)));
      }
    }
  }
  return data;
}

// XYPixmap bytes: one plane of 16-bit padded rows per plane of the mask, most significant plane first;
// leftPad blank bits start every row.
std::vector<uint8_t> XYImage(int depth, int w, int h, const PixelAt& at, uint32_t mask = 0xffffffff, int leftPad = 0) {
  // The pad counts towards the row width: 13 pixels behind 5 blank bits make 18 bits, so a row
  // grows from 2 bytes to 4.
  int full = w + leftPad;
  uint32_t row = 2 * ((full + 15) / 16);
  std::vector<uint8_t> data;
  for (int p = depth - 1; p >= 0; --p) {
    // A plane outside the mask is left out, not sent as zeros: the mask 0x800081 gives just planes
    // 23, 7 and 0, in that order.
    if (!(mask & (1u << p))) continue;
    std::vector<uint8_t> plane(row * h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        if (at(x, y) & (1u << p)) plane[row * y + (x + leftPad) / 8] |= static_cast<uint8_t>(0x80 >> ((x + leftPad) % 8));
      }
    }
    data.insert(data.end(), plane.begin(), plane.end());
  }
  return data;
}

// Holds one GC of the screen's depth and one of depth 1, for colour pixmaps and bitmaps
// respectively. As members are destroyed in reverse order, the screen goes before the spy whose
// platform table it uses.
class Images : public ::testing::Test {
 protected:
  PlatformSpy spy;
  std::unique_ptr<TestScreen> screen;
  GCRecord* gc = nullptr;
  GCRecord* mono = nullptr;
  int depth = 0;

  void SetUp() override {
    screen = std::make_unique<TestScreen>(1);
    ASSERT_NE(screen->screen(), nullptr);
    // Pattern24 fills all 24 bits, so the tests that compare with it count on a root depth of 24.
    depth = screen->screen()->rootDepth;
    gc = screen->NewGC();
    mono = screen->NewGC(1);
    ASSERT_TRUE(gc && mono);
  }

  void Put(PixmapRecord* p, GCRecord* g, int imageDepth, int x, int y, int w, int h, int leftPad, int format,
           const std::vector<uint8_t>& data) {
    screen->Validate(g, &p->drawable);
    g->ops->PutImage(&p->drawable, g, imageDepth, x, y, w, h, leftPad, format, data.data());
  }

  std::vector<uint8_t> Get(PixmapRecord* p, int x, int y, int w, int h, int format, uint32_t mask, size_t size) {
    // The 16 extra bytes give an overrun room to land, and the first of them is checked. Filling
    // with 0xcd also means that a byte GetImage skips inside the image differs from an expected
    // zero.
    std::vector<uint8_t> out(size + 16, 0xcd);
    screen->screen()->GetImage(&p->drawable, x, y, w, h, format, mask, out.data());
    EXPECT_EQ(out[size], 0xcd) << "GetImage wrote past the image";
    out.resize(size);
    return out;
  }

  // The function falls back to copy when it is not given, so a call without it also undoes an
  // earlier raster function. The plane mask is left alone.
  void SetColours(GCRecord* g, uint32_t fg, uint32_t bg, int function = 3) {
    g->fgPixel = fg;
    g->bgPixel = bg;
    g->alu = static_cast<uint8_t>(function);
    g->stateChanges |= kGCForeground | kGCBackground | kGCFunction;
  }
};

TEST_F(Images, ZPixmapRoundTripKeepsEveryPixelAndRedStaysRed) {
  PixmapRecord* p = screen->NewPixmap(37, 11);
  std::vector<uint8_t> image = ZImage(depth, 37, 11, Pattern24);
  Put(p, gc, depth, 0, 0, 37, 11, 0, kZPixmap, image);
  std::vector<uint32_t> pixels = ReadPixmap(p);
  // ReadPixmap goes to the bitmap's bits without GetImage, so an error that PutImage and GetImage
  // share cannot cancel out.
  for (int i = 0; i < 37 * 11; ++i) ASSERT_EQ(pixels[i], Pattern24(i % 37, i / 37)) << i;
  EXPECT_EQ(Get(p, 0, 0, 37, 11, kZPixmap, 0xffffffff, image.size()), image);

  std::vector<uint8_t> red = ZImage(depth, 4, 2, [](int, int) { return 0x0000ffu; });
  Put(p, gc, depth, 5, 3, 4, 2, 0, kZPixmap, red);
  EXPECT_EQ(ReadPixmap(p)[3 * 37 + 5], 0x0000ffu);  // through the temporary pixmap and CopyArea
  // Column 4 is just left of the patch that starts at column 5, and must keep the first image.
  EXPECT_EQ(ReadPixmap(p)[3 * 37 + 4], Pattern24(4, 3));
}

TEST_F(Images, XYPixmapAgreesWithZPixmapInBothDirections) {
  PixmapRecord* p = screen->NewPixmap(21, 6);
  Put(p, gc, depth, 0, 0, 21, 6, 0, kXYPixmap, XYImage(depth, 21, 6, Pattern24));
  std::vector<uint32_t> pixels = ReadPixmap(p);
  for (int i = 0; i < 21 * 6; ++i) ASSERT_EQ(pixels[i], Pattern24(i % 21, i / 21)) << i;
  std::vector<uint8_t> planes = XYImage(depth, 21, 6, Pattern24);
  EXPECT_EQ(Get(p, 0, 0, 21, 6, kXYPixmap, 0xffffffff, planes.size()), planes);

  // Red is the low byte of the pixel: planes 0-7, the last eight planes of the image.
  std::vector<uint8_t> red = XYImage(depth, 21, 6, [](int, int) { return 0x0000ffu; });
  Put(p, gc, depth, 0, 0, 21, 6, 0, kXYPixmap, red);
  EXPECT_EQ(ReadPixmap(p)[0], 0x0000ffu);
  // Sent as planes and read back packed: red must turn up in the same byte as in a ZPixmap,
  // whichever way it came in.
  EXPECT_EQ(Get(p, 0, 0, 21, 6, kZPixmap, 0xffffffff, PaddedScanlineBytes(21, depth) * 6),
            ZImage(depth, 21, 6, [](int, int) { return 0x0000ffu; }));
}

TEST_F(Images, XYPixmapWithLeftPadAndAtAnOffset) {
  PixmapRecord* p = screen->NewPixmap(30, 10);
  WritePixmap(p, std::vector<uint32_t>(300, 0x101010));
  // The 5 pad bits must be skipped, not drawn: the first image bit lands at x = 7, and the 13 by 5
  // area ends before x = 20 and y = 7.
  Put(p, gc, depth, 7, 2, 13, 5, 5, kXYPixmap, XYImage(depth, 13, 5, Pattern24, 0xffffffff, 5));
  std::vector<uint32_t> pixels = ReadPixmap(p);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 30; ++x) {
      bool inside = x >= 7 && x < 20 && y >= 2 && y < 7;
      ASSERT_EQ(pixels[y * 30 + x], inside ? Pattern24(x - 7, y - 2) : 0x101010u) << x << "," << y;
    }
  }
}

TEST_F(Images, GetImageOfPartsAndPlanes) {
  PixmapRecord* p = screen->NewPixmap(40, 20);
  std::vector<uint32_t> start(800);
  for (int i = 0; i < 800; ++i) start[i] = Pattern24(i % 40, i / 40);
  WritePixmap(p, start);
  auto shifted = [](int x, int y) { return Pattern24(x + 9, y + 4); };
  EXPECT_EQ(Get(p, 9, 4, 15, 7, kZPixmap, 0xffffffff, PaddedScanlineBytes(15, depth) * 7), ZImage(depth, 15, 7, shifted));
  auto masked = [&](int x, int y) { return shifted(x, y) & 0x0f0ff0; };
  EXPECT_EQ(Get(p, 9, 4, 15, 7, kZPixmap, 0x0f0ff0, PaddedScanlineBytes(15, depth) * 7), ZImage(depth, 15, 7, masked));
  // Three planes of 7 rows at 2 bytes each make 42 bytes, starting with plane 23.
  std::vector<uint8_t> planes = XYImage(depth, 15, 7, shifted, 0x800081);
  EXPECT_EQ(Get(p, 9, 4, 15, 7, kXYPixmap, 0x800081, planes.size()), planes);
  // Plane mask 0: zeros for ZPixmap, nothing at all for XYPixmap.
  EXPECT_EQ(Get(p, 0, 0, 5, 2, kZPixmap, 0, PaddedScanlineBytes(5, depth) * 2),
            std::vector<uint8_t>(PaddedScanlineBytes(5, depth) * 2, 0));
  // Size 0 turns the guard byte in Get into the first byte of the buffer, so the check there fails
  // if that byte is written.
  EXPECT_TRUE(Get(p, 0, 0, 5, 2, kXYPixmap, 0, 0).empty());
}

TEST_F(Images, BitmapsInEveryFormatAndTheirColours) {
  auto bits = [](int x, int y) { return static_cast<uint32_t>((x * 7 + y * 3) % 5 == 0); };
  PixmapRecord* b = screen->NewPixmap(19, 9, 1);
  for (int format : {kXYBitmap, kXYPixmap, kZPixmap}) {
    SetColours(mono, 1, 0);
    // With one plane both layouts are the same bytes, rows of 16-bit units with the leftmost pixel
    // in the top bit, so one image serves all three formats.
    std::vector<uint8_t> image = ZImage(1, 19, 9, bits);
    Put(b, mono, 1, 0, 0, 19, 9, 0, format, image);
    // XYBitmap exists only for putting; GetImage takes the other two.
    EXPECT_EQ(Get(b, 0, 0, 19, 9, format == kXYBitmap ? kXYPixmap : format, 1, image.size()), image) << format;
  }
  // Foreground 0, background 1: the bitmap goes in inverted.
  SetColours(mono, 0, 1);
  Put(b, mono, 1, 0, 0, 19, 9, 0, kXYBitmap, ZImage(1, 19, 9, bits));
  EXPECT_EQ(Get(b, 0, 0, 19, 9, kZPixmap, 1, PaddedScanlineBytes(19, 1) * 9),
            ZImage(1, 19, 9, [&](int x, int y) { return bits(x, y) ^ 1; }));

  // Into a colour pixmap: 1 bits in the foreground, 0 bits in the background.
  PixmapRecord* p = screen->NewPixmap(19, 9);
  SetColours(gc, 0x0000ff, 0x00ff00);
  // The image has depth 1 while the pixmap and the GC have the screen's depth: XYBitmap is the
  // format that allows this.
  Put(p, gc, 1, 0, 0, 19, 9, 0, kXYBitmap, ZImage(1, 19, 9, bits));
  std::vector<uint32_t> pixels = ReadPixmap(p);
  for (int i = 0; i < 19 * 9; ++i) ASSERT_EQ(pixels[i], bits(i % 19, i / 19) ? 0x0000ffu : 0x00ff00u) << i;
}

TEST_F(Images, PutImageHonoursFunctionAndPlaneMask) {
  PixmapRecord* p = screen->NewPixmap(16, 4);
  WritePixmap(p, std::vector<uint32_t>(64, 0x00f0f0));
  SetColours(gc, 0, 1, 6);  // xor
  gc->planemask = 0x00ffff;
  gc->stateChanges |= kGCPlaneMask;
  Put(p, gc, depth, 0, 0, 16, 4, 0, kZPixmap, ZImage(depth, 16, 4, [](int, int) { return 0x123456u; }));
  // 0x00f0f0 ^ 0x123456 is 0x12c4a6; the mask lets the lower two bytes through and the top byte
  // stays 0x00, so the pixel becomes 0x00c4a6.
  EXPECT_EQ(ReadPixmap(p)[5], ((0x00f0f0u ^ 0x123456u) & 0x00ffff) | (0x00f0f0u & ~0x00ffffu & 0xffffff));
}

// Every function through all planes and through a partial plane mask, in each format, onto a colour pixmap
// and a bitmap, at an offset and (for the XY formats) with a left pad: the result is the raster function of
// the image over what was there, pixel by pixel.
TEST_F(Images, PutImageInEveryFunctionAndFormatIsTheRasterFunctionOfTheImage) {
  const int w = 13, h = 5, atX = 7, atY = 3, pw = 30, ph = 12;
  auto before = [](int x, int y) { return Pattern24(x * 3 + 1, y * 5 + 2) ^ 0x5a00a5; };
  auto bits = [](int x, int y) { return static_cast<uint32_t>((x * 5 + y * 3) % 7 < 3); };
  PixmapRecord* p = screen->NewPixmap(pw, ph);
  PixmapRecord* b = screen->NewPixmap(pw, ph, 1);
  std::vector<uint32_t> start(pw * ph);
  for (int i = 0; i < pw * ph; ++i) start[i] = before(i % pw, i / pw);
  std::vector<uint8_t> bitmapStart = ZImage(1, pw, ph, [&](int x, int y) { return before(x, y) & 1; });
  for (int function = 0; function < 16; ++function) {
    for (uint32_t planes : {0xffffffu, 0x00ff0fu}) {
      for (int format : {kZPixmap, kXYPixmap, kXYBitmap}) {
        // ZPixmap has no left pad. For the XY formats 3 + 13 bits fill one 16-bit unit exactly,
        // while the pad of 5 in the bitmap half of the test spills into a second one.
        int pad = format == kZPixmap ? 0 : 3;
        WritePixmap(p, start);
        SetColours(gc, 0x3060c0, 0xa01005, function);
        gc->planemask = planes;
        gc->stateChanges |= kGCPlaneMask;
        std::vector<uint8_t> image = format == kZPixmap   ? ZImage(depth, w, h, Pattern24)
                                     : format == kXYPixmap ? XYImage(depth, w, h, Pattern24, 0xffffffff, pad)
                                                           : XYImage(1, w, h, bits, 1, pad);
        Put(p, gc, format == kXYBitmap ? 1 : depth, atX, atY, w, h, pad, format, image);
        std::vector<uint32_t> pixels = ReadPixmap(p);
        for (int y = 0; y < ph; ++y) {
          for (int x = 0; x < pw; ++x) {
            bool inside = x >= atX && x < atX + w && y >= atY && y < atY + h;
            // Worked out for pixels outside the image too, where the coordinates can go negative,
            // but used only when inside is true.
            uint32_t source = format != kXYBitmap ? Pattern24(x - atX, y - atY)
                                                  : (bits(x - atX, y - atY) ? 0x3060c0u : 0xa01005u);
            // Only planes in the mask take the result: copying 0x3060c0 over 0 through 0x00ff0f
            // gives 0x006000.
            uint32_t want = inside ? XRop(function, source, before(x, y), planes, 0xffffff) : before(x, y);
            ASSERT_EQ(pixels[y * pw + x], want) << "function " << function << " planes " << std::hex << planes
                                                << std::dec << " format " << format << " at " << x << "," << y;
          }
        }
      }
    }
    // Onto a bitmap: Z and XY carry the bits, XYBitmap the foreground and background pixels.
    for (int format : {kZPixmap, kXYPixmap, kXYBitmap}) {
      for (uint32_t fg : {1u, 0u}) {
        int pad = format == kZPixmap ? 0 : 5;
        // Relies on the GC being in copy mode, which NewGC sets for the first round and the
        // SetColours after each draw restores for the later ones; another function could alter the
        // starting bits.
        Put(b, mono, 1, 0, 0, pw, ph, 0, kZPixmap, bitmapStart);
        SetColours(mono, fg, fg ^ 1, function);
        std::vector<uint8_t> image = format == kZPixmap ? ZImage(1, w, h, bits) : XYImage(1, w, h, bits, 1, pad);
        Put(b, mono, 1, atX, atY, w, h, pad, format, image);
        SetColours(mono, 1, 0);
        std::vector<uint8_t> want = ZImage(1, pw, ph, [&](int x, int y) {
          uint32_t d = before(x, y) & 1;
          if (x < atX || x >= atX + w || y < atY || y >= atY + h) return d;
          uint32_t bit = bits(x - atX, y - atY), source = format == kXYBitmap ? (bit ? fg : fg ^ 1) : bit;
          return XRop(function, source, d, 1, 1);
        });
        ASSERT_EQ(Get(b, 0, 0, pw, ph, kZPixmap, 1, want.size()), want)
            << "function " << function << " format " << format << " foreground " << fg;
      }
    }
  }
}

// Parts of pixmaps that no device context shows are read from the bitmaps' rows: bands at the top, the
// bottom and in between, columns from any bit of a bitmap's row, in both layouts and through a plane mask.
TEST_F(Images, GetImageOfPixmapPartsNoContextShows) {
  const int pw = 37, ph = 11;
  auto bits = [](int x, int y) { return static_cast<uint32_t>((x * 7 + y * 3) % 5 < 2); };
  PixmapRecord* p = screen->NewPixmap(pw, ph);
  PixmapRecord* b = screen->NewPixmap(pw, ph, 1);
  PixmapRecord* other = screen->NewPixmap(4, 4);
  PixmapRecord* otherBitmap = screen->NewPixmap(4, 4, 1);
  std::vector<uint32_t> start(pw * ph);
  for (int i = 0; i < pw * ph; ++i) start[i] = Pattern24(i % pw, i / pw);
  WritePixmap(p, start);
  SetColours(mono, 1, 0);
  Put(b, mono, 1, 0, 0, pw, ph, 0, kZPixmap, ZImage(1, pw, ph, bits));
  // Validating the two GCs for other pixmaps moves their device contexts on, so that p and b are
  // no longer selected there.
  screen->Validate(gc, &other->drawable);
  screen->Validate(mono, &otherBitmap->drawable);
  struct Part {
    int x, y, w, h;
  };
  // The parts include the top row, the bottom right corner, the full height from column 1, a
  // single pixel in the last row and a block that ends at the last column and row (17 + 20 = 37, 2
  // + 9 = 11).
  for (Part r : {Part{0, 0, pw, 1}, Part{pw - 5, ph - 3, 5, 3}, Part{3, 1, 13, 4}, Part{1, 0, pw - 1, ph},
                 Part{9, 10, 1, 1}, Part{17, 2, 20, 9}}) {
    auto shifted = [&](int x, int y) { return Pattern24(x + r.x, y + r.y); };
    auto bitAt = [&](int x, int y) { return bits(x + r.x, y + r.y); };
    std::string where = std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.w) + "x" +
                        std::to_string(r.h);
    EXPECT_EQ(Get(p, r.x, r.y, r.w, r.h, kZPixmap, 0xffffffff, PaddedScanlineBytes(r.w, depth) * r.h),
              ZImage(depth, r.w, r.h, shifted))
        << where;
    EXPECT_EQ(Get(p, r.x, r.y, r.w, r.h, kZPixmap, 0x0ff00f, PaddedScanlineBytes(r.w, depth) * r.h),
              ZImage(depth, r.w, r.h, [&](int x, int y) { return shifted(x, y) & 0x0ff00f; }))
        << where;
    std::vector<uint8_t> planes = XYImage(depth, r.w, r.h, shifted, 0x810042);
    EXPECT_EQ(Get(p, r.x, r.y, r.w, r.h, kXYPixmap, 0x810042, planes.size()), planes) << where;
    for (int format : {kZPixmap, kXYPixmap}) {
      std::vector<uint8_t> want = ZImage(1, r.w, r.h, bitAt);
      EXPECT_EQ(Get(b, r.x, r.y, r.w, r.h, format, 1, want.size()), want) << where << " format " << format;
    }
  }
  // Shows that the reads above did not select the pixmaps again: at the end their contexts still
  // hold something else.
  EXPECT_NE(PixmapNodeOf(p)->boundDc->pixmap, p);
  EXPECT_NE(PixmapNodeOf(b)->boundDc->pixmap, b);
}

TEST_F(Images, CopyAreaAnswersTheRectanglesTheSourceCouldNotGive) {
  PixmapRecord* from = screen->NewPixmap(20, 20);
  PixmapRecord* to = screen->NewPixmap(30, 30);
  std::vector<uint32_t> start(400);
  for (int i = 0; i < 400; ++i) start[i] = Pattern24(i % 20, i / 20);
  WritePixmap(from, start);
  WritePixmap(to, std::vector<uint32_t>(900, 0));
  screen->Validate(gc, &to->drawable);
  // The source box from (2, 3) to (12, 13) lies inside the 20 by 20 pixmap, so there is nothing to
  // report and the result is null.
  BoxRegion* inside = gc->ops->CopyArea(&from->drawable, &to->drawable, gc, 2, 3, 10, 10, 5, 6);
  EXPECT_EQ(inside, nullptr);
  std::vector<uint32_t> pixels = ReadPixmap(to);
  EXPECT_EQ(pixels[6 * 30 + 5], Pattern24(2, 3));
  EXPECT_EQ(pixels[15 * 30 + 14], Pattern24(11, 12));
  EXPECT_EQ(pixels[16 * 30 + 15], 0u);

  screen->Validate(gc, &to->drawable);
  // Asks for source columns 15 to 24, of which 20 to 24 do not exist. They map to target columns 5
  // to 9 and rows 20 to 23, and the region's upper bounds are exclusive: 10 and 24.
  BoxRegion* exposed = gc->ops->CopyArea(&from->drawable, &to->drawable, gc, 15, 0, 10, 4, 0, 20);
  ASSERT_NE(exposed, nullptr);
  RegionBox e = exposed->extents;
  EXPECT_EQ(RegionBoxCount(exposed), 1);
  EXPECT_EQ(e.x1, 5);
  EXPECT_EQ(e.y1, 20);
  EXPECT_EQ(e.x2, 10);
  EXPECT_EQ(e.y2, 24);
  DisposeRegion(exposed);
  EXPECT_EQ(ReadPixmap(to)[20 * 30 + 4], Pattern24(19, 0));
}

TEST_F(Images, CopyPlaneTakesOneBitPlaneInTheGcColours) {
  PixmapRecord* from = screen->NewPixmap(50, 12);
  std::vector<uint32_t> start(600);
  for (int i = 0; i < 600; ++i) start[i] = Pattern24(i % 50, i / 50);
  WritePixmap(from, start);
  const uint32_t plane = 0x000400;
  PixmapRecord* to = screen->NewPixmap(50, 12);
  SetColours(gc, 0xff0000, 0x00ff00);
  screen->Validate(gc, &to->drawable);
  EXPECT_EQ(gc->ops->CopyPlane(&from->drawable, &to->drawable, gc, 0, 0, 50, 12, 0, 0, plane), nullptr);
  std::vector<uint32_t> pixels = ReadPixmap(to);
  for (int i = 0; i < 600; ++i) ASSERT_EQ(pixels[i], (start[i] & plane) ? 0xff0000u : 0x00ff00u) << i;

  PixmapRecord* bitmap = screen->NewPixmap(50, 12, 1);
  SetColours(mono, 1, 0);
  screen->Validate(mono, &bitmap->drawable);
  mono->ops->CopyPlane(&from->drawable, &bitmap->drawable, mono, 0, 0, 50, 12, 0, 0, plane);
  EXPECT_EQ(Get(bitmap, 0, 0, 50, 12, kZPixmap, 1, PaddedScanlineBytes(50, 1) * 12),
            ZImage(1, 50, 12, [&](int x, int y) { return (start[y * 50 + x] & plane) ? 1u : 0u; }));

  // A source rectangle reaching outside the source is reported for the outside part.
  screen->Validate(gc, &to->drawable);
  // The source is 50 wide and the copy wants columns 40 to 59: ten exist and land at 0 to 9, the
  // rest are reported at 10 to 19.
  BoxRegion* exposed = gc->ops->CopyPlane(&from->drawable, &to->drawable, gc, 40, 0, 20, 5, 0, 0, plane);
  ASSERT_NE(exposed, nullptr);
  EXPECT_EQ(exposed->extents.x1, 10);
  EXPECT_EQ(exposed->extents.x2, 20);
  DisposeRegion(exposed);
}

TEST_F(Images, GetPixelReadsTheLayoutGetImageWrites) {
  std::vector<uint8_t> z24 = ZImage(24, 3, 2, [](int x, int y) { return x == 1 && y == 1 ? 0x0000ffu : 0x123456u; });
  EXPECT_EQ(sysGetPixel(z24.data(), 24, 3, 1, 1), 0x0000ffu);
  EXPECT_EQ(sysGetPixel(z24.data(), 24, 3, 2, 0), 0x123456u);
  std::vector<uint8_t> z4 = ZImage(4, 9, 2, [](int x, int y) { return static_cast<uint32_t>(x + y) & 15; });
  // Rows of 9 four-bit pixels are padded to 8 bytes; pixel (8, 1) is the high half of byte 12 and
  // holds 8 + 1 = 9.
  EXPECT_EQ(sysGetPixel(z4.data(), 4, 9, 8, 1), 9u);
  EXPECT_EQ(sysGetPixel(z4.data(), 4, 9, 3, 0), 3u);
  std::vector<uint8_t> z8 = ZImage(8, 5, 2, [](int x, int y) { return static_cast<uint32_t>(x * 40 + y); });
  EXPECT_EQ(sysGetPixel(z8.data(), 8, 5, 4, 1), 161u);
  std::vector<uint8_t> z1 = ZImage(1, 17, 2, [](int x, int y) { return static_cast<uint32_t>(x == 16 && y == 1); });
  // Column 16 is in the second 16-bit unit of its row: the top bit of byte 4 + 2 = 6.
  EXPECT_EQ(sysGetPixel(z1.data(), 1, 17, 16, 1), 1u);
  EXPECT_EQ(sysGetPixel(z1.data(), 1, 17, 15, 1), 0u);
  EXPECT_EQ(sysGetPixel(z1.data(), 16, 1, 0, 0), 0u);
  EXPECT_TRUE(spy.Logged("sysGetPixel unsupported format depth 16"));
}

}  // namespace

namespace {

// A display of 4 or 8 planes on Wine's true-colour screen: the bitmaps hold colours, and a palette of
// distinct colours in every memory device context makes the indices come back as they went in.
class PaletteDepthImages : public ::testing::TestWithParam<int> {
 protected:
  PlatformSpy spy;
  std::unique_ptr<TestScreen> screen;
  HPALETTE palette = nullptr;
  HPALETTE sharedBefore = nullptr;

  void SetUp() override {
    // LOGPALETTE declares a single entry; this struct has the same header with room for 256.
    struct {
      WORD version, entries;
      PALETTEENTRY colours[256];
    } log{0x300, 256, {}};
    for (int i = 0; i < 256; ++i) {
      // Red counts up through all 256 values, so no two entries share a colour and a colour leads
      // back to exactly one index.
      log.colours[i] = {static_cast<BYTE>(i), static_cast<BYTE>(255 - i), static_cast<BYTE>((i * 37) & 255), 0};
    }
    palette = CreatePalette(reinterpret_cast<LOGPALETTE*>(&log));
    GdiState.defaultIdentityPalette = palette;
    sharedBefore = SelectPalette(SharedMemoryDc->hdc, palette, FALSE);
    // The plane counts are globals that decide the depth the screen comes up with, so they are set
    // before it is made.
    GdiState.hardPlanes = GetParam();
    GdiState.planes = 0;
    screen = std::make_unique<TestScreen>(1);
    ASSERT_NE(screen->screen(), nullptr);
    ASSERT_EQ(screen->screen()->rootDepth, GetParam());
  }
  void TearDown() override {
    // The screen goes first, while the globals it was made with still stand. The shared context
    // gets its old palette back before the test's palette is deleted, so that it is no longer
    // selected there by then.
    screen.reset();
    GdiState.hardPlanes = 0;
    GdiState.planes = 0;
    GdiState.defaultIdentityPalette = nullptr;
    SelectPalette(SharedMemoryDc->hdc, sharedBefore, FALSE);
    DeleteObject(palette);
  }
};

TEST_P(PaletteDepthImages, EveryFormatRoundTrips) {
  int depth = GetParam();
  uint32_t mask = (1u << depth) - 1;
  auto at = [&](int x, int y) { return static_cast<uint32_t>(x * 5 + y * 3) & mask; };
  GCRecord* gc = screen->NewGC();
  PixmapRecord* p = screen->NewPixmap(23, 7);
  ScreenRecord* s = screen->screen();
  for (int format : {kZPixmap, kXYPixmap}) {
    std::vector<uint8_t> image = format == kZPixmap ? ZImage(depth, 23, 7, at) : XYImage(depth, 23, 7, at);
    screen->Validate(gc, &p->drawable);
    gc->ops->PutImage(&p->drawable, gc, depth, 0, 0, 23, 7, 0, format, image.data());
    for (int back : {kZPixmap, kXYPixmap}) {
      std::vector<uint8_t> expected = back == kZPixmap ? ZImage(depth, 23, 7, at) : XYImage(depth, 23, 7, at);
      std::vector<uint8_t> got(expected.size());
      s->GetImage(&p->drawable, 0, 0, 23, 7, back, 0xffffffff, got.data());
      EXPECT_EQ(got, expected) << "depth " << depth << " in " << format << " out " << back;
    }
  }
  // Swapped out to the heap and back: the bitmap's own bits per pixel, not the depth, size the copy.
  std::vector<uint8_t> before(ZRowBytes(depth, 23) * 7), after(before.size());
  s->GetImage(&p->drawable, 0, 0, 23, 7, kZPixmap, 0xffffffff, before.data());
  // The next GetImage has to find the same pixels although the bitmap was swapped out just before.
  ASSERT_TRUE(SwapOutPixmap(&PixmapNodeOf(p)->node));
  s->GetImage(&p->drawable, 0, 0, 23, 7, kZPixmap, 0xffffffff, after.data());
  EXPECT_EQ(after, before);
  // Through the temporary pixmap, and a plane mask on the way out.
  std::vector<uint8_t> part = ZImage(depth, 5, 3, [&](int x, int y) { return at(x + 2, y + 1) ^ mask; });
  screen->Validate(gc, &p->drawable);
  gc->ops->PutImage(&p->drawable, gc, depth, 2, 1, 5, 3, 0, kZPixmap, part.data());
  std::vector<uint8_t> got(ZRowBytes(depth, 5) * 3);
  s->GetImage(&p->drawable, 2, 1, 5, 3, kZPixmap, 0x5, got.data());
  EXPECT_EQ(got, ZImage(depth, 5, 3, [&](int x, int y) { return (at(x + 2, y + 1) ^ mask) & 0x5; }));
  // A part from an odd column and a middle band, with another pixmap in the context.
  PixmapRecord* other = screen->NewPixmap(2, 2);
  screen->Validate(gc, &other->drawable);
  std::vector<uint8_t> odd(ZRowBytes(depth, 6) * 4);
  s->GetImage(&p->drawable, 3, 2, 6, 4, kZPixmap, 0xffffffff, odd.data());
  EXPECT_EQ(odd, ZImage(depth, 6, 4, [&](int x, int y) {
              // The patch covers columns 2 to 6 and rows 1 to 3. The part read starts at (3, 2),
              // already past its left and top edges, so only the right and bottom ones are tested.
              bool put = x + 3 < 7 && y + 2 < 4;
              return put ? at(x + 3, y + 2) ^ mask : at(x + 3, y + 2);
            }));
}

INSTANTIATE_TEST_SUITE_P(Depths, PaletteDepthImages, ::testing::Values(4, 8));

}  // namespace
