// What GDI drew, read back from the Xvfb display on which Wine shows the server's root window: our own
// drawing and stock clients (xlogo, xeyes, xclock) compared with the same clients drawn by Xvfb itself,
// and GetImage against our server agreeing with the screen.
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "quillon_pictures.h"
#include "quillon_server.h"

namespace {

using namespace quillon_test;

// Fraction of pixels that differ between two pictures of one size.
double DifferingFraction(const Picture& a, const Picture& b) {
  if (a.width != b.width || a.height != b.height || a.Empty()) return 1.0;
  size_t differing = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) differing += a.pixels[i] != b.pixels[i];
  return static_cast<double>(differing) / static_cast<double>(a.pixels.size());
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

class QuillonPictures : public quillon_test::PictureTest {
 protected:
  static constexpr uint32_t kMarker = 0x12AB5C;  // a colour no client here draws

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

  // Eyes look the same way on both servers when the pointer moves to one place once they run (Xvfb's xeyes
  // follows motion, it does not ask where the pointer is).
  void MovePointerBelowTheWindows(int rootX, int rootY) {
    std::vector<std::string> onXvfb = {"DISPLAY=:" + std::to_string(server.xvfbDisplay())};
    for (int step : {1, 0}) {
      quillon_test::ChildProcess pointer;
      std::string problem;
      ASSERT_TRUE(pointer.Start({"xdotool", "mousemove", std::to_string(rootX + 400 + step),
                                 std::to_string(rootY + 500 + step)},
                                onXvfb, workDir, workDir + "/xdotool.out", &problem))
          << problem;
      int status = 0;
      ASSERT_TRUE(pointer.WaitExit(10000, &status));
    }
  }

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

// Each client runs once on Xvfb itself and once on our server, at the same place of the Xvfb screen and with
// the pointer at the same place; the two pictures must nearly agree (line and arc rasterisation may differ at
// the edges), and what our GetImage returns must agree with what the screen shows. The reference window lies
// over our root at the same spot, so where a client leaves its background alone (xeyes) both show our root.
TEST_F(QuillonPictures, StockClientsDrawAsOnAReferenceServer) {
  int rootX = 0, rootY = 0;
  ASSERT_TRUE(FindRootOrigin(&rootX, &rootY));
  struct Case {
    std::vector<std::string> argv;  // the geometry's position is added
    int width, height;
    double tolerance;  // fraction of pixels allowed to differ from the reference
  };
  // xeyes and xclock draw with core requests and without Present on both servers (Xvfb has the extensions,
  // we do not); xeyes once shaped (its default) and once not. Its pupils may still look another way: on Xvfb
  // it follows XInput motion, on our server it asks where the pointer is (about 3.6 % of the picture).
  const Case cases[] = {
      {{"xlogo"}, 120, 120, 0.01},
      {{"xeyes", "+render", "+present"}, 120, 100, 0.045},
      {{"xeyes", "+shape", "+render", "+present"}, 120, 100, 0.045},
      {{"xclock", "-norender", "-update", "3600"}, 120, 120, 0.01},
  };
  const int x = 100, y = 100;
  std::vector<std::string> onXvfb = {"DISPLAY=:" + std::to_string(server.xvfbDisplay())};
  auto run = [&](const Case& test, const std::vector<std::string>& env, int left, int top, const std::string& name,
                 quillon_test::ChildProcess* child) {
    std::vector<std::string> argv = test.argv;
    argv.push_back("-geometry");
    argv.push_back(std::to_string(test.width) + "x" + std::to_string(test.height) + "+" + std::to_string(left) + "+" +
                   std::to_string(top));
    std::string problem;
    EXPECT_TRUE(child->Start(argv, env, workDir, workDir + "/" + name + ".out", &problem)) << problem;
  };
  int number = 0;
  for (const Case& test : cases) {
    std::string name = test.argv[0] + std::to_string(++number);
    SCOPED_TRACE(name);
    // Xvfb has no window manager: the reference's window sits exactly at the requested place.
    quillon_test::ChildProcess reference, client;
    run(test, onXvfb, rootX + x, rootY + y, name + "-reference", &reference);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    MovePointerBelowTheWindows(rootX, rootY);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Picture expected =
        ReadPicture(screen_.get(), FirstScreen(screen_.get())->root, rootX + x, rootY + y, test.width, test.height);
    reference.Stop();

    run(test, {"DISPLAY=" + server.Address()}, x, y, name, &client);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    MovePointerBelowTheWindows(rootX, rootY);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Picture shown =
        ReadPicture(screen_.get(), FirstScreen(screen_.get())->root, rootX + x, rootY + y, test.width, test.height);
    Picture read = ReadPicture(ours_.get(), FirstScreen(ours_.get())->root, x, y, test.width, test.height);
    client.Stop();
    SavePicture(expected, workDir + "/" + name + "-reference.ppm");
    SavePicture(shown, workDir + "/" + name + "-shown.ppm");
    EXPECT_GE(DistinctColours(shown), 2) << "nothing drawn";
    EXPECT_LE(DifferingFraction(expected, shown), test.tolerance);
    EXPECT_EQ(0.0, DifferingFraction(shown, read)) << "GetImage disagrees with the screen";
  }
}

// Keys typed on the Windows screen (xdotool on Xvfb, where Wine turns them into key messages) reach an
// xterm on our server, whose shell answers; the text shows as it does on the reference server, which puts its
// xterm at the same place of the Xvfb screen (over our root, so that what lies around it agrees too).
TEST_F(QuillonPictures, TypingIntoXtermShowsTheShellsAnswer) {
  int rootX = 0, rootY = 0;
  ASSERT_TRUE(FindRootOrigin(&rootX, &rootY));
  auto argv = [](int x, int y) {
    return std::vector<std::string>{"xterm", "-geometry", "30x4+" + std::to_string(x) + "+" + std::to_string(y),
                                    "-fn", "fixed", "-e", "env", "PS1=$ ", "sh"};
  };
  const int width = 200, height = 60;  // the text area's top left, enough for two lines of 6x13
  const int x = rootX + 100, y = rootY + 100;  // on the Xvfb screen
  auto typeEchoHello = [&]() {
    std::vector<std::string> move = {"xdotool", "mousemove", std::to_string(x + 30), std::to_string(y + 20)};
    // Return as a key of its own: a typed newline is a keysym Xvfb's map lacks, which Wine cannot translate.
    std::vector<std::string> type = {"xdotool", "type", "--delay", "60", "echo hello"};
    std::vector<std::string> enter = {"xdotool", "key", "Return"};
    std::vector<std::string> env = {"DISPLAY=:" + std::to_string(server.xvfbDisplay())};
    for (const auto* command : {&move, &type, &enter}) {
      quillon_test::ChildProcess tool;
      std::string problem;
      ASSERT_TRUE(tool.Start(*command, env, workDir, workDir + "/xdotool.out", &problem)) << problem;
      int status = 0;
      ASSERT_TRUE(tool.WaitExit(10000, &status));
    }
  };

  quillon_test::ChildProcess reference, client;
  std::string problem;
  ASSERT_TRUE(reference.Start(argv(x, y), {"DISPLAY=:" + std::to_string(server.xvfbDisplay())}, workDir,
                              workDir + "/xterm-reference.out", &problem))
      << problem;
  std::this_thread::sleep_for(std::chrono::seconds(2));
  typeEchoHello();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  Picture expected = ReadPicture(screen_.get(), FirstScreen(screen_.get())->root, x, y, width, height);
  reference.Stop();

  ASSERT_TRUE(client.Start(argv(100, 100), {"DISPLAY=" + server.Address()}, workDir, workDir + "/xterm.out", &problem))
      << problem;
  std::this_thread::sleep_for(std::chrono::seconds(3));
  typeEchoHello();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  Picture shown = ReadPicture(screen_.get(), FirstScreen(screen_.get())->root, x, y, width, height);
  client.Stop();
  SavePicture(expected, workDir + "/xterm-reference.ppm");
  SavePicture(shown, workDir + "/xterm-shown.ppm");
  EXPECT_GE(DistinctColours(expected), 2) << "the reference xterm drew nothing";
  EXPECT_EQ(0.0, DifferingFraction(expected, shown));
}

}  // namespace
