// Images over the wire: a libxcb client puts images into pixmaps of our server in every format and reads
// them back with GetImage, through the request handlers, the GDI bitmaps and the reply path.
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "quillon_pictures.h"
#include "quillon_server.h"

namespace {

using Connection = std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)>;

// Starts a server and one libxcb connection for each test and closes them afterwards. The tests
// send their drawing requests unchecked, so a request that fails shows up only in the pixels or
// bytes read back.
class QuillonImages : public quillon_test::WineTest {
 protected:
  void SetUp() override {
    WineTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so it has to be tested
    // here before going on.
    if (HasFatalFailure()) return;
    std::string problem;
    ASSERT_TRUE(quillon_test::PrepareRuntime(wine, Runtime(), &problem)) << problem;
    // The old log goes before watching begins, so that lines of an earlier run are not taken for
    // this one's. A log that does not exist is no problem, as the result is ignored.
    std::remove((Runtime() + "/XLOG.TXT").c_str());
    WatchLog(Runtime() + "/XLOG.TXT");
    ASSERT_TRUE(server.Start(wine, Runtime(), workDir, &problem)) << problem;
    int screen = 0;
    c_ = Connection(xcb_connect(server.Address().c_str(), &screen), xcb_disconnect);
    ASSERT_FALSE(xcb_connection_has_error(c_.get()));
  }
  void TearDown() override {
    // The client leaves before its server is stopped. This also runs after a SetUp that failed
    // early, when the connection may still be null.
    c_.reset();
    server.Stop();
    WineTest::TearDown();
  }
  static std::string Runtime() { return QUILLON_CLIENT_RUNTIME; }

  xcb_connection_t* c() { return c_.get(); }
  xcb_window_t Root() { return xcb_setup_roots_iterator(xcb_get_setup(c())).data->root; }

  // The pixmap format's row bytes for a depth, from the connection setup.
  uint32_t ZRowBytes(int depth, int width) {
    const xcb_setup_t* setup = xcb_get_setup(c());
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
      if (it.data->depth != depth) continue;
      uint32_t bits = static_cast<uint32_t>(width) * it.data->bits_per_pixel;
      uint32_t pad = it.data->scanline_pad;
      // Rounds the row up to whole pad units: 13 pixels of 24 bits are 312 bits, padded to 320
      // with a 32-bit pad, which gives 40 bytes; at 32 bits per pixel they give 52.
      return ((bits + pad - 1) / pad) * pad / 8;
    }
    // No format for this depth; the depth 24 test asserts on this before it sizes its image.
    return 0;
  }

  std::vector<uint8_t> Get(xcb_drawable_t d, int format, int x, int y, int w, int h, uint32_t planes) {
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        c(), xcb_get_image(c(), static_cast<uint8_t>(format), d, static_cast<int16_t>(x), static_cast<int16_t>(y),
                           static_cast<uint16_t>(w), static_cast<uint16_t>(h), planes),
        nullptr);
    std::vector<uint8_t> out;
    // The error itself is dropped, so a refused GetImage appears to the caller as an empty vector.
    if (!reply) return out;
    const uint8_t* data = xcb_get_image_data(reply);
    // The data lies inside the reply, so it is copied before the free. The length includes row
    // padding.
    out.assign(data, data + xcb_get_image_data_length(reply));
    free(reply);
    return out;
  }

  quillon_test::QuillonServer server;

 private:
  Connection c_{nullptr, xcb_disconnect};
};

TEST_F(QuillonImages, PutImageThenGetImageGivesTheSameBytesAtDepth24AndDepth1) {
  const int w = 13, h = 5;
  xcb_pixmap_t deep = xcb_generate_id(c());
  xcb_create_pixmap(c(), 24, deep, Root(), w, h);
  xcb_gcontext_t gc = xcb_generate_id(c());
  xcb_create_gc(c(), gc, deep, 0, nullptr);
  uint32_t row = ZRowBytes(24, w);
  ASSERT_GT(row, 0u);
  std::vector<uint8_t> image(row * h, 0);
  // Recovers the pixel size from the padded row: 52 * 8 / 13 is 32, so 4 bytes, while 40 * 8 / 13
  // is 24, so 3.
  uint32_t bytesPerPixel = (row * 8 / w) >= 32 ? 4 : 3;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (uint32_t b = 0; b < 3; ++b)
        image[row * y + bytesPerPixel * x + b + (bytesPerPixel - 3)] = static_cast<uint8_t>(x * 19 + y * 7 + b * 90);
  xcb_put_image(c(), XCB_IMAGE_FORMAT_Z_PIXMAP, deep, gc, w, h, 0, 0, 0, 24, static_cast<uint32_t>(image.size()),
                image.data());
  // Compares whole rows, so padding and the unused byte of a 4-byte pixel must come back as the
  // zeros that were sent.
  EXPECT_EQ(Get(deep, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, 0, w, h, ~0u), image);
  // A part of it, through the server's temporary pixmap.
  std::vector<uint8_t> part = Get(deep, XCB_IMAGE_FORMAT_Z_PIXMAP, 3, 1, 4, 2, ~0u);
  uint32_t partRow = ZRowBytes(24, 4);
  ASSERT_EQ(part.size(), partRow * 2);
  for (int y = 0; y < 2; ++y)
    for (uint32_t i = 0; i < 4 * bytesPerPixel; ++i)
      ASSERT_EQ(part[partRow * y + i], image[row * (y + 1) + 3 * bytesPerPixel + i]) << y << " " << i;

  // Depth 1 as XYBitmap in, XYPixmap and ZPixmap out.
  xcb_pixmap_t bitmap = xcb_generate_id(c());
  xcb_create_pixmap(c(), 1, bitmap, Root(), 21, 3);
  xcb_gcontext_t mono = xcb_generate_id(c());
  // Foreground 1 and background 0 make the set bits of an XYBitmap land as ones, unchanged.
  uint32_t colours[2] = {1, 0};
  xcb_create_gc(c(), mono, bitmap, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND, colours);
  std::vector<uint8_t> bits = {0xa5, 0x5a, 0xf0, 0, 0x01, 0x80, 0x0f, 0, 0xff, 0x00, 0x08, 0};
  xcb_put_image(c(), XCB_IMAGE_FORMAT_XY_BITMAP, bitmap, mono, 21, 3, 0, 0, 0, 1,
                static_cast<uint32_t>(bits.size()), bits.data());
  std::vector<uint8_t> expected = bits;
  // 21 pixels are two bytes and the top five bits of a third, so 0x0f in the second row becomes
  // 0x08.
  for (int y = 0; y < 3; ++y) expected[4 * y + 2] &= 0xf8;  // beyond the 21st bit
  std::vector<uint8_t> z = Get(bitmap, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, 0, 21, 3, ~0u);
  std::vector<uint8_t> xy = Get(bitmap, XCB_IMAGE_FORMAT_XY_PIXMAP, 0, 0, 21, 3, ~0u);
  ASSERT_EQ(z.size(), expected.size());
  for (size_t i = 0; i < z.size(); ++i) {
    if (i % 4 == 3) continue;  // row padding
    EXPECT_EQ(z[i] & (i % 4 == 2 ? 0xf8 : 0xff), expected[i]) << i;
    EXPECT_EQ(xy[i] & (i % 4 == 2 ? 0xf8 : 0xff), expected[i]) << i;
  }
}

// A pixmap whose bits are larger than the whole server heap is read in strips through temporary pixmaps:
// the image holds exactly what was drawn, never zeros or other memory in its first rows.
TEST_F(QuillonImages, GetImageOfAPixmapLargerThanTheHeapGivesThePixelsDrawn) {
  const int w = 3000, h = 2000;  // 18 MB as a 24-bit DIB, beyond the 16 MB server heap
  xcb_pixmap_t big = xcb_generate_id(c());
  xcb_create_pixmap(c(), 24, big, Root(), w, h);
  const uint32_t colours[3] = {0xFF0000, 0x00FF00, 0x0000FF};
  xcb_gcontext_t gc = xcb_generate_id(c());
  xcb_create_gc(c(), gc, big, 0, nullptr);
  for (int band = 0; band < 3; ++band) {
    uint32_t pixel = quillon_test::AllocPixel(c(), colours[band]);
    xcb_change_gc(c(), gc, XCB_GC_FOREGROUND, &pixel);
    xcb_rectangle_t r = {static_cast<int16_t>(band * 1000), 0, 1000, static_cast<uint16_t>(h)};
    xcb_poly_fill_rectangle(c(), big, gc, 1, &r);
  }
  xcb_rectangle_t corner = {0, 0, 7, 3};
  uint32_t white = quillon_test::AllocPixel(c(), 0xFFFFFF);
  xcb_change_gc(c(), gc, XCB_GC_FOREGROUND, &white);
  xcb_poly_fill_rectangle(c(), big, gc, 1, &corner);

  quillon_test::Picture image = quillon_test::ReadPicture(c(), big, 0, 0, w, h);
  // Must hold before the loop, which indexes the pixels by w and h.
  ASSERT_EQ(static_cast<size_t>(w) * h, image.pixels.size());
  int wrong = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The white corner was drawn last, over the first band, so it is tested first.
      uint32_t expected = x < 7 && y < 3 ? 0xFFFFFF : colours[x / 1000];
      // Counts each wrong pixel but reports only the first five.
      if (image.pixels[static_cast<size_t>(y) * w + x] != expected && ++wrong <= 5)
        ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << image.pixels[static_cast<size_t>(y) * w + x];
    }
  EXPECT_EQ(0, wrong);
}

}  // namespace
