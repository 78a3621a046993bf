// Pictures of what a server shows, through libxcb: our server's GetImage and the Xvfb screen on which Wine
// shows the server's windows, converted to 0xRRGGBB through the setup's pixel format and the root visual's
// masks, whatever either server's layout.
#pragma once
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "quillon_server.h"

namespace quillon_test {

using Connection = std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)>;

inline Connection Connect(const std::string& display) {
  int screen = 0;
  return Connection(xcb_connect(display.c_str(), &screen), xcb_disconnect);
}

inline const xcb_screen_t* FirstScreen(xcb_connection_t* c) {
  return xcb_setup_roots_iterator(xcb_get_setup(c)).data;
}

// A rectangle of 24-bit pixels (0xRRGGBB), row after row.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  bool Empty() const { return pixels.empty(); }
};

// How a server lays out pixels of its root depth: bits per pixel and byte order from the setup, the
// channels from the root visual's masks.
struct PixelLayout {
  int bitsPerPixel = 32;
  bool mostSignificantFirst = false;
  uint32_t masks[3] = {0xFF0000, 0xFF00, 0xFF};
};

inline PixelLayout LayoutOf(xcb_connection_t* c) {
  PixelLayout layout;
  const xcb_setup_t* setup = xcb_get_setup(c);
  const xcb_screen_t* screen = FirstScreen(c);
  layout.mostSignificantFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
    if (f.data->depth == screen->root_depth) layout.bitsPerPixel = f.data->bits_per_pixel;
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d))
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
      if (v.data->visual_id == screen->root_visual) {
        layout.masks[0] = v.data->red_mask;
        layout.masks[1] = v.data->green_mask;
        layout.masks[2] = v.data->blue_mask;
      }
  return layout;
}

// A channel of a pixel as 8 bits.
inline uint32_t Channel(uint32_t pixel, uint32_t mask) {
  if (!mask) return 0;
  int shift = 0;
  while (!(mask & (1u << shift))) ++shift;
  uint32_t top = mask >> shift, value = (pixel & mask) >> shift;
  return value * 255 / top;
}

inline uint32_t ToRgb(uint32_t pixel, const PixelLayout& layout) {
  return Channel(pixel, layout.masks[0]) << 16 | Channel(pixel, layout.masks[1]) << 8 |
         Channel(pixel, layout.masks[2]);
}

// The colours of a colormap's cells 0-255 as 0xRRGGBB (what an 8-bit palette display shows for each index).
inline std::vector<uint32_t> ColormapColours(xcb_connection_t* c, xcb_colormap_t colormap) {
  std::vector<uint32_t> indices(256), colours;
  for (uint32_t i = 0; i < 256; ++i) indices[i] = i;
  xcb_query_colors_reply_t* reply =
      xcb_query_colors_reply(c, xcb_query_colors(c, colormap, 256, indices.data()), nullptr);
  if (!reply) return colours;
  const xcb_rgb_t* rgb = xcb_query_colors_colors(reply);
  for (int i = 0; i < xcb_query_colors_colors_length(reply); ++i)
    colours.push_back(static_cast<uint32_t>(rgb[i].red >> 8) << 16 | static_cast<uint32_t>(rgb[i].green >> 8) << 8 |
                      static_cast<uint32_t>(rgb[i].blue >> 8));
  free(reply);
  return colours;
}

// The colormap an 8-bit screen shows: the first installed one, else the default.
inline xcb_colormap_t InstalledColormap(xcb_connection_t* c) {
  xcb_window_t root = FirstScreen(c)->root;
  xcb_colormap_t colormap = FirstScreen(c)->default_colormap;
  xcb_list_installed_colormaps_reply_t* reply =
      xcb_list_installed_colormaps_reply(c, xcb_list_installed_colormaps(c, root), nullptr);
  if (reply && xcb_list_installed_colormaps_cmaps_length(reply) > 0)
    colormap = xcb_list_installed_colormaps_cmaps(reply)[0];
  free(reply);
  return colormap;
}

// A ZPixmap of a drawable, as 0xRRGGBB whatever the server's pixel layout; empty when it cannot be read. An
// 8-bit screen's indices are looked up in the colormap given, else in the installed one.
inline Picture ReadPicture(xcb_connection_t* c, xcb_drawable_t drawable, int x, int y, int width, int height,
                           xcb_colormap_t colormap = 0) {
  Picture picture;
  PixelLayout layout = LayoutOf(c);
  std::vector<uint32_t> palette;
  if (layout.bitsPerPixel == 8) {
    palette = ColormapColours(c, colormap ? colormap : InstalledColormap(c));
    if (palette.size() < 256) return picture;
  }
  xcb_get_image_reply_t* reply = xcb_get_image_reply(
      c,
      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, static_cast<int16_t>(x), static_cast<int16_t>(y),
                    static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u),
      nullptr);
  if (!reply) return picture;
  int bytes = layout.bitsPerPixel / 8;
  int rowBytes = (width * layout.bitsPerPixel + 31) / 32 * 4;
  if ((bytes >= 3 || !palette.empty()) && xcb_get_image_data_length(reply) >= rowBytes * height) {
    const uint8_t* data = xcb_get_image_data(reply);
    picture.width = width;
    picture.height = height;
    picture.pixels.resize(static_cast<size_t>(width) * height);
    for (int row = 0; row < height; ++row)
      for (int column = 0; column < width; ++column) {
        const uint8_t* p = data + static_cast<size_t>(row) * rowBytes + static_cast<size_t>(column) * bytes;
        uint32_t pixel = 0;
        for (int i = 0; i < bytes; ++i)
          pixel |= static_cast<uint32_t>(p[i]) << (8 * (layout.mostSignificantFirst ? bytes - 1 - i : i));
        picture.pixels[static_cast<size_t>(row) * width + column] =
            palette.empty() ? ToRgb(pixel, layout) : palette[pixel & 0xFF];
      }
  }
  free(reply);
  return picture;
}

// The pixel of an exact colour (0xRRGGBB) on a TrueColor server.
inline uint32_t AllocPixel(xcb_connection_t* c, uint32_t rgb) {
  auto widen = [](uint32_t v) { return static_cast<uint16_t>(v * 257); };
  xcb_alloc_color_reply_t* reply = xcb_alloc_color_reply(
      c,
      xcb_alloc_color(c, FirstScreen(c)->default_colormap, widen(rgb >> 16 & 0xFF), widen(rgb >> 8 & 0xFF),
                      widen(rgb & 0xFF)),
      nullptr);
  uint32_t pixel = reply ? reply->pixel : 0;
  free(reply);
  return pixel;
}

// A picture as a PPM file, kept in the test's folder for a failure's reader.
inline void SavePicture(const Picture& picture, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << picture.width << " " << picture.height << "\n255\n";
  for (uint32_t pixel : picture.pixels) {
    char rgb[3] = {static_cast<char>(pixel >> 16), static_cast<char>(pixel >> 8), static_cast<char>(pixel)};
    out.write(rgb, 3);
  }
}

// A picture as a PNG file (uncompressed deflate blocks), for readers that show only PNG.
inline void SavePicturePng(const Picture& picture, const std::string& path) {
  auto crc = [](const std::string& bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return c ^ 0xFFFFFFFFu;
  };
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    return be32(static_cast<uint32_t>(data.size())) + type + data + be32(crc(type + data));
  };
  std::string raw;
  for (int y = 0; y < picture.height; ++y) {
    raw += '\0';
    for (int x = 0; x < picture.width; ++x) {
      uint32_t p = picture.At(x, y);
      raw += {static_cast<char>(p >> 16), static_cast<char>(p >> 8), static_cast<char>(p)};
    }
  }
  std::string zlib = "\x78\x01";
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  for (size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    size_t n = std::min<size_t>(65535, raw.size() - at);
    zlib += static_cast<char>(at + n >= raw.size() ? 1 : 0);
    zlib += {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(~n), static_cast<char>(~n >> 8)};
    zlib += raw.substr(at, n);
    if (raw.empty()) break;
  }
  zlib += be32((b << 16) | a);
  std::string header = be32(static_cast<uint32_t>(picture.width)) + be32(static_cast<uint32_t>(picture.height)) +
                       std::string("\x08\x02\x00\x00\x00", 5);
  std::ofstream(path, std::ios::binary) << "\x89PNG\r\n\x1a\n" << chunk("IHDR", header) << chunk("IDAT", zlib)
                                        << chunk("IEND", "");
}

// The part of Wine's screen (the Xvfb of that number) inside the "rect=left,top,right,bottom" line that the
// panel_user peer printed, as a PNG file; false when the line is missing or nothing could be read.
inline bool SaveScreenRectPng(int xvfbDisplay, const std::string& peerOut, const std::string& path) {
  size_t at = peerOut.find("rect=");
  int left = 0, top = 0, right = 0, bottom = 0;
  if (at == std::string::npos || std::sscanf(peerOut.c_str() + at, "rect=%d,%d,%d,%d", &left, &top, &right, &bottom) != 4)
    return false;
  left = std::max(left, 0);
  top = std::max(top, 0);
  Connection c = Connect(":" + std::to_string(xvfbDisplay));
  if (xcb_connection_has_error(c.get())) return false;
  Picture picture = ReadPicture(c.get(), FirstScreen(c.get())->root, left, top, right - left, bottom - top);
  if (picture.Empty()) return false;
  SavePicturePng(picture, path);
  return true;
}

// The share of pixels in which two pictures of one size differ (1 when the sizes differ or nothing was read).
inline double DifferingFraction(const Picture& a, const Picture& b) {
  if (a.width != b.width || a.height != b.height || a.Empty()) return 1.0;
  size_t differing = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) differing += a.pixels[i] != b.pixels[i];
  return static_cast<double>(differing) / static_cast<double>(a.pixels.size());
}

// How many colours a picture holds, counted up to 17.
inline int DistinctColours(const Picture& picture) {
  std::vector<uint32_t> seen;
  for (uint32_t pixel : picture.pixels) {
    bool known = false;
    for (uint32_t s : seen) known = known || s == pixel;
    if (!known) seen.push_back(pixel);
    if (seen.size() > 16) break;
  }
  return static_cast<int>(seen.size());
}

// A request with a reply, so that everything sent before it has been handled.
inline bool RoundTrip(xcb_connection_t* c) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 7, "PRIMARY"), nullptr);
  bool ok = reply != nullptr;
  free(reply);
  return ok;
}

// Where a colour is: the bounding box of its pixels in a picture.
struct Found {
  int x = -1, y = -1, width = 0, height = 0, count = 0;
};
inline Found FindColour(const Picture& screen, uint32_t colour) {
  int left = screen.width, top = screen.height, right = -1, bottom = -1, count = 0;
  for (int y = 0; y < screen.height; ++y)
    for (int x = 0; x < screen.width; ++x)
      if (screen.At(x, y) == colour) {
        left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
        ++count;
      }
  Found found;
  if (right < 0) return found;
  found = {left, top, right - left + 1, bottom - top + 1, count};
  return found;
}

#ifdef QUILLON_CLIENT_RUNTIME
// A test that reads pictures: the server started, a connection to it (ours_) and one to the Xvfb screen on
// which Wine shows it (screen_).
class PictureTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (HasFatalFailure()) return;
    StartServer();
    if (HasFatalFailure()) return;
    ConnectToBoth();
  }
  void ConnectToBoth() {
    ours_ = Connect(server.Address());
    screen_ = Connect(":" + std::to_string(server.xvfbDisplay()));
    ASSERT_FALSE(xcb_connection_has_error(ours_.get()));
    ASSERT_FALSE(xcb_connection_has_error(screen_.get()));
  }
  void TearDown() override {
    ours_.reset();
    screen_.reset();
    ServerTest::TearDown();
  }

  Connection ours_{nullptr, xcb_disconnect};
  Connection screen_{nullptr, xcb_disconnect};
};
#endif

}  // namespace quillon_test
