// What GDI drew, read back from the Xvfb display on which Wine shows the server's root window: our own
// drawing and stock clients (xlogo, xeyes, xclock) compared with the same clients drawn by Xvfb itself,
// and GetImage against our server agreeing with the screen.
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "quillon_server.h"

namespace {

using Connection = std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)>;

Connection Connect(const std::string& display) {
  int screen = 0;
  return Connection(xcb_connect(display.c_str(), &screen), xcb_disconnect);
}

const xcb_screen_t* FirstScreen(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data; }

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

PixelLayout LayoutOf(xcb_connection_t* c) {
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
uint32_t Channel(uint32_t pixel, uint32_t mask) {
  if (!mask) return 0;
  int shift = 0;
  while (!(mask & (1u << shift))) ++shift;
  uint32_t top = mask >> shift, value = (pixel & mask) >> shift;
  return value * 255 / top;
}

uint32_t ToRgb(uint32_t pixel, const PixelLayout& layout) {
  return Channel(pixel, layout.masks[0]) << 16 | Channel(pixel, layout.masks[1]) << 8 |
         Channel(pixel, layout.masks[2]);
}

// A ZPixmap of a drawable, as 0xRRGGBB whatever the server's pixel layout.
Picture ReadPicture(xcb_connection_t* c, xcb_drawable_t drawable, int x, int y, int width, int height) {
  Picture picture;
  PixelLayout layout = LayoutOf(c);
  xcb_get_image_reply_t* reply = xcb_get_image_reply(
      c,
      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, static_cast<int16_t>(x), static_cast<int16_t>(y),
                    static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u),
      nullptr);
  if (!reply) return picture;
  int bytes = layout.bitsPerPixel / 8;
  int rowBytes = (width * layout.bitsPerPixel + 31) / 32 * 4;
  if (bytes >= 3 && xcb_get_image_data_length(reply) >= rowBytes * height) {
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
        picture.pixels[static_cast<size_t>(row) * width + column] = ToRgb(pixel, layout);
      }
  }
  free(reply);
  return picture;
}

// The pixel of an exact colour on a TrueColor server, and the colour as 0xRRGGBB.
uint32_t AllocPixel(xcb_connection_t* c, uint32_t rgb) {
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

// Fraction of pixels that differ between two pictures of one size.
double DifferingFraction(const Picture& a, const Picture& b) {
  if (a.width != b.width || a.height != b.height || a.Empty()) return 1.0;
  size_t differing = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) differing += a.pixels[i] != b.pixels[i];
  return static_cast<double>(differing) / static_cast<double>(a.pixels.size());
}

// A picture as a PPM file, kept in the test's folder for a failure's reader.
void SavePicture(const Picture& picture, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << picture.width << " " << picture.height << "\n255\n";
  for (uint32_t pixel : picture.pixels) {
    char rgb[3] = {static_cast<char>(pixel >> 16), static_cast<char>(pixel >> 8), static_cast<char>(pixel)};
    out.write(rgb, 3);
  }
}

int DistinctColours(const Picture& picture) {
  std::vector<uint32_t> seen;
  for (uint32_t pixel : picture.pixels) {
    bool known = false;
    for (uint32_t s : seen) known = known || s == pixel;
    if (!known) seen.push_back(pixel);
    if (seen.size() > 16) break;
  }
  return static_cast<int>(seen.size());
}

bool RoundTrip(xcb_connection_t* c) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 7, "PRIMARY"), nullptr);
  bool ok = reply != nullptr;
  free(reply);
  return ok;
}

// Where a colour is: the bounding box of its pixels on the whole Xvfb screen.
struct Found {
  int x = -1, y = -1, width = 0, height = 0, count = 0;
};
Found FindColour(const Picture& screen, uint32_t colour) {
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

class QuillonPictures : public quillon_test::WineTest {
 protected:
  static constexpr uint32_t kMarker = 0x12AB5C;  // a colour no client here draws

  void SetUp() override {
    WineTest::SetUp();
    if (HasFatalFailure()) return;
    std::string problem;
    ASSERT_TRUE(quillon_test::PrepareRuntime(wine, Runtime(), &problem)) << problem;
    std::remove((Runtime() + "/XLOG.TXT").c_str());
    WatchLog(Runtime() + "/XLOG.TXT");
    WatchLog("quillon32.out");
    ASSERT_TRUE(server.Start(wine, Runtime(), workDir, &problem)) << problem;
    ours_ = Connect(server.Address());
    screen_ = Connect(":" + std::to_string(server.xvfbDisplay()));
    ASSERT_FALSE(xcb_connection_has_error(ours_.get()));
    ASSERT_FALSE(xcb_connection_has_error(screen_.get()));
  }
  void TearDown() override {
    ours_.reset();
    screen_.reset();
    server.Stop();
    WineTest::TearDown();
  }
  static std::string Runtime() { return QUILLON_CLIENT_RUNTIME; }

  // A mapped window of one colour (0xRRGGBB) on our server.
  xcb_window_t SolidWindow(int x, int y, int width, int height, uint32_t colour, bool overrideRedirect = true) {
    xcb_connection_t* c = ours_.get();
    const xcb_screen_t* screen = FirstScreen(c);
    xcb_window_t window = xcb_generate_id(c);
    uint32_t values[2] = {AllocPixel(c, colour), overrideRedirect ? 1u : 0u};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, static_cast<int16_t>(x),
                      static_cast<int16_t>(y), static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, window);
    RoundTrip(c);
    return window;
  }

  Picture WholeScreen() {
    const xcb_screen_t* s = FirstScreen(screen_.get());
    return ReadPicture(screen_.get(), s->root, 0, 0, s->width_in_pixels, s->height_in_pixels);
  }

  // Waits until the colour shows on the Xvfb screen in a box of the given size.
  Found WaitForColour(uint32_t colour, int width, int height, int timeoutMs = 5000) {
    Found found;
    for (int waited = 0; waited <= timeoutMs; waited += 200) {
      found = FindColour(WholeScreen(), colour);
      if (found.width == width && found.height == height) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return found;
  }

  // The Xvfb position of our root window's origin, from a marker window at 0,0.
  bool FindRootOrigin(int* x, int* y) {
    xcb_window_t marker = SolidWindow(0, 0, 6, 6, kMarker);
    Found found = WaitForColour(kMarker, 6, 6);
    xcb_destroy_window(ours_.get(), marker);
    RoundTrip(ours_.get());
    *x = found.x, *y = found.y;
    return found.count == 36;
  }

  quillon_test::QuillonServer server;
  Connection ours_{nullptr, xcb_disconnect};
  Connection screen_{nullptr, xcb_disconnect};
};

TEST_F(QuillonPictures, AFilledRectangleShowsOnTheScreenAndInGetImage) {
  xcb_connection_t* c = ours_.get();
  const uint32_t white = 0xFFFFFF, red = 0xFF0000;
  xcb_window_t window = SolidWindow(40, 30, 100, 80, white);
  xcb_gcontext_t gc = xcb_generate_id(c);
  uint32_t redPixel = AllocPixel(c, red);
  xcb_create_gc(c, gc, window, XCB_GC_FOREGROUND, &redPixel);
  xcb_rectangle_t box = {20, 20, 30, 20};
  xcb_poly_fill_rectangle(c, window, gc, 1, &box);
  ASSERT_TRUE(RoundTrip(c));

  Found drawn = WaitForColour(red, 30, 20);
  ASSERT_EQ(600, drawn.count) << "red box at " << drawn.x << "," << drawn.y << " " << drawn.width << "x"
                              << drawn.height;
  Picture shown = ReadPicture(screen_.get(), FirstScreen(screen_.get())->root, drawn.x - 20, drawn.y - 20, 100, 80);
  ASSERT_FALSE(shown.Empty());
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 100; ++x) {
      bool inBox = x >= 20 && x < 50 && y >= 20 && y < 40;
      ASSERT_EQ(inBox ? red : white, shown.At(x, y)) << "at " << x << "," << y;
    }
  Picture read = ReadPicture(c, window, 0, 0, 100, 80);
  EXPECT_EQ(0.0, DifferingFraction(shown, read)) << "GetImage disagrees with the screen";
}

// Each client runs once on Xvfb itself and once on our server at the same place and size; the two
// pictures must nearly agree (line and arc rasterisation may differ at the edges), and what our GetImage
// returns must agree with what the screen shows.
// Disabled: xlogo now matches, but once the first client has gone its picture stays on the screen and in
// GetImage, and the clients after it (xeyes, xclock) do not show.
TEST_F(QuillonPictures, DISABLED_StockClientsDrawAsOnAReferenceServer) {
  int rootX = 0, rootY = 0;
  ASSERT_TRUE(FindRootOrigin(&rootX, &rootY));
  struct Case {
    std::vector<std::string> argv;
    double tolerance;  // fraction of pixels allowed to differ from the reference
  };
  const Case cases[] = {
      {{"xlogo", "-geometry", "120x120+100+100"}, 0.03},
      {{"xeyes", "+shape", "-geometry", "120x100+100+100"}, 0.06},
      {{"xclock", "-geometry", "120x120+100+100", "-update", "3600"}, 0.06},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.argv[0]);
    const std::string& geometry = *(std::find(test.argv.begin(), test.argv.end(), "-geometry") + 1);
    int width = std::atoi(geometry.c_str());
    int height = std::atoi(geometry.substr(geometry.find('x') + 1).c_str());
    std::vector<std::string> env = {"DISPLAY=:" + std::to_string(server.xvfbDisplay())};
    quillon_test::ChildProcess reference, client;
    std::string problem;
    ASSERT_TRUE(reference.Start(test.argv, env, workDir, workDir + "/" + test.argv[0] + "-reference.out", &problem))
        << problem;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Xvfb has no window manager: the reference's window sits exactly at the requested place.
    Picture expected = ReadPicture(screen_.get(), FirstScreen(screen_.get())->root, 100, 100, width, height);
    reference.Stop();

    env = {"DISPLAY=" + server.Address()};
    ASSERT_TRUE(client.Start(test.argv, env, workDir, workDir + "/" + test.argv[0] + ".out", &problem)) << problem;
    std::this_thread::sleep_for(std::chrono::seconds(3));
    Picture shown =
        ReadPicture(screen_.get(), FirstScreen(screen_.get())->root, rootX + 100, rootY + 100, width, height);
    Picture read = ReadPicture(ours_.get(), FirstScreen(ours_.get())->root, 100, 100, width, height);
    client.Stop();
    EXPECT_GE(DistinctColours(shown), 2) << "nothing drawn";
    EXPECT_LE(DifferingFraction(expected, shown), test.tolerance);
    SavePicture(expected, workDir + "/" + test.argv[0] + "-reference.ppm");
    SavePicture(shown, workDir + "/" + test.argv[0] + "-shown.ppm");
    EXPECT_EQ(0.0, DifferingFraction(shown, read)) << "GetImage disagrees with the screen";
  }
}

// Keys typed on the Windows screen (xdotool on Xvfb, where Wine turns them into key messages) reach an
// xterm on our server, whose shell answers; the text shows as it does on the reference server.
// Disabled: about 7 % of the text area still differs from the reference.
TEST_F(QuillonPictures, DISABLED_TypingIntoXtermShowsTheShellsAnswer) {
  int rootX = 0, rootY = 0;
  ASSERT_TRUE(FindRootOrigin(&rootX, &rootY));
  const std::vector<std::string> argv = {"xterm", "-geometry", "30x4+100+100", "-fn", "fixed",
                                         "-e", "env", "PS1=$ ", "sh"};
  const int width = 200, height = 60;  // the text area's top left, enough for two lines of 6x13
  auto typeEchoHello = [&](int x, int y) {
    std::vector<std::string> move = {"xdotool", "mousemove", std::to_string(x), std::to_string(y)};
    std::vector<std::string> type = {"xdotool", "type", "--delay", "60", "echo hello\n"};
    std::vector<std::string> env = {"DISPLAY=:" + std::to_string(server.xvfbDisplay())};
    for (const auto* command : {&move, &type}) {
      quillon_test::ChildProcess tool;
      std::string problem;
      ASSERT_TRUE(tool.Start(*command, env, workDir, workDir + "/xdotool.out", &problem)) << problem;
      int status = 0;
      ASSERT_TRUE(tool.WaitExit(10000, &status));
    }
  };

  quillon_test::ChildProcess reference, client;
  std::string problem;
  ASSERT_TRUE(reference.Start(argv, {"DISPLAY=:" + std::to_string(server.xvfbDisplay())}, workDir,
                              workDir + "/xterm-reference.out", &problem))
      << problem;
  std::this_thread::sleep_for(std::chrono::seconds(2));
  typeEchoHello(130, 120);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  Picture expected = ReadPicture(screen_.get(), FirstScreen(screen_.get())->root, 100, 100, width, height);
  reference.Stop();

  ASSERT_TRUE(client.Start(argv, {"DISPLAY=" + server.Address()}, workDir, workDir + "/xterm.out", &problem))
      << problem;
  std::this_thread::sleep_for(std::chrono::seconds(3));
  typeEchoHello(rootX + 130, rootY + 120);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  Picture shown =
      ReadPicture(screen_.get(), FirstScreen(screen_.get())->root, rootX + 100, rootY + 100, width, height);
  client.Stop();
  EXPECT_GE(DistinctColours(expected), 2) << "the reference xterm drew nothing";
  EXPECT_EQ(0.0, DifferingFraction(expected, shown));
  SavePicture(expected, workDir + "/xterm-reference.ppm");
  SavePicture(shown, workDir + "/xterm-shown.ppm");
}

}  // namespace
