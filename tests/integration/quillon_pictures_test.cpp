// What GDI drew, read back from the Xvfb display on which Wine shows the server's root window: our own
// drawing and stock clients (xlogo, xeyes, xclock) compared with the same clients drawn by Xvfb itself,
// and GetImage against our server agreeing with the screen.
#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "quillon_pictures.h"
#include "quillon_server.h"

namespace {

using namespace quillon_test;

struct RegionBoxForTest {
  int x1, y1, x2, y2;
};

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

  static constexpr uint32_t kRed = 0xFF0000;

  // Below the shaped windows: a blue window at 40,40 and a yellow one at 200,40 (160 x 200 each), and a small
  // green one at 100,120, all override-redirect.
  void BackgroundOfShapedScenes() {
    SolidWindow(40, 40, 160, 200, 0x2040C0);
    SolidWindow(200, 40, 160, 200, 0xE0D020);
    SolidWindow(100, 120, 20, 20, 0x30C050);
  }
  static uint32_t ShapedSceneBackground(int x, int y) {
    if (x >= 100 && x < 120 && y >= 120 && y < 140) return 0x30C050;
    return x < 200 ? 0x2040C0 : 0xE0D020;
  }

  // The bounding shape of a 100 x 100 window becomes a frame 30 pixels wide round a 40 x 40 hole
  // (ShapeRectangles: Set, Bounding, UnSorted), sent as raw bytes: libxcb-shape is not installed.
  void CutSquareHole(xcb_window_t window) {
    xcb_connection_t* c = ours_.get();
    xcb_query_extension_reply_t* shape = xcb_query_extension_reply(c, xcb_query_extension(c, 5, "SHAPE"), nullptr);
    ASSERT_TRUE(shape && shape->present);
    const uint8_t shapeMajor = shape->major_opcode;
    free(shape);
    struct {
      uint8_t major, minor;
      uint16_t length;
      uint8_t operation, kind, ordering, pad;
      uint32_t window;
      int16_t x, y;
      xcb_rectangle_t frame[4];
    } request = {shapeMajor, 1, 0, 0, 0, 0, 0, window, 0, 0,
                 {{0, 0, 100, 30}, {0, 70, 100, 30}, {0, 30, 30, 40}, {70, 30, 30, 40}}};
    struct iovec parts[3];
    parts[2].iov_base = &request;
    parts[2].iov_len = sizeof request;
    xcb_protocol_request_t kind = {1, nullptr, shapeMajor, 1};
    xcb_void_cookie_t sent = {xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &kind)};
    xcb_generic_error_t* refused = xcb_request_check(c, sent);
    ASSERT_EQ(nullptr, refused) << "ShapeRectangles refused: error " << int(refused->error_code);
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

// Every pixel of the root shows on Wine's display: a window in the root's last columns and rows as well as
// one at its origin, as far apart as on the root.
TEST_F(QuillonPictures, TheWholeRootShowsOnTheScreen) {
  int rootX = 0, rootY = 0;
  ASSERT_TRUE(FindRootOrigin(&rootX, &rootY));
  const xcb_screen_t* root = FirstScreen(ours_.get());
  const xcb_screen_t* shown = FirstScreen(screen_.get());
  // Wine sizes its desktop by the display of the first program of its wineserver: one kept warm from a
  // larger display gives a screen that this Xvfb cannot show whole, whatever the server does.
  if (root->width_in_pixels > shown->width_in_pixels || root->height_in_pixels > shown->height_in_pixels)
    GTEST_SKIP() << "Wine's desktop has the size of another display";
  SolidWindow(root->width_in_pixels - 6, root->height_in_pixels - 6, 6, 6, kMarker);
  Found corner = WaitForColour(kMarker, 6, 6);
  if (corner.count != 36) SavePicture(WholeScreen(), workDir + "/screen.ppm");
  ASSERT_EQ(36, corner.count) << "the root's last 6 columns and rows do not show whole";
  EXPECT_EQ(rootX + root->width_in_pixels - 6, corner.x);
  EXPECT_EQ(rootY + root->height_in_pixels - 6, corner.y);
}

// CopyArea from a window whose right half another Windows window covers: that half cannot be copied from the
// screen, so the client gets it back as GraphicsExpose (50 x 100 pixels of the destination), not NoExpose.
TEST_F(QuillonPictures, CopyAreaReportsWhatAWindowsWindowCoversAsExposed) {
  int rootX = 0, rootY = 0;
  ASSERT_TRUE(FindRootOrigin(&rootX, &rootY));
  xcb_connection_t* c = ours_.get();
  xcb_window_t source = SolidWindow(100, 100, 100, 100, 0xFF0000);
  xcb_window_t destination = SolidWindow(300, 100, 100, 100, 0xFFFFFF);
  quillon_test::ChildProcess cover;
  std::string problem;
  ASSERT_TRUE(server.StartWindowsProgram("tests/peers/windows_user.exe",
                                         {"cover", std::to_string(rootX + 150), std::to_string(rootY + 100), "50",
                                          "100", "8000"},
                                         "cover.out", &cover, &problem))
      << problem;
  for (int waited = 0; waited < 10000 && ReadAll(workDir + "/cover.out").find("covering") == std::string::npos;
       waited += 100)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_NE(std::string::npos, ReadAll(workDir + "/cover.out").find("covering")) << "no covering window";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  xcb_gcontext_t gc = xcb_generate_id(c);
  uint32_t exposures = 1;
  xcb_create_gc(c, gc, source, XCB_GC_GRAPHICS_EXPOSURES, &exposures);
  while (xcb_generic_event_t* stale = xcb_poll_for_event(c)) free(stale);
  xcb_copy_area(c, source, destination, gc, 0, 0, 0, 0, 100, 100);
  ASSERT_TRUE(RoundTrip(c));
  int exposedArea = 0, noExpose = 0;
  for (int waited = 0; waited < 3000 && !noExpose; waited += 50) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      int type = event->response_type & 0x7F;
      if (type == XCB_GRAPHICS_EXPOSURE) {
        auto* e = reinterpret_cast<xcb_graphics_exposure_event_t*>(event);
        exposedArea += e->width * e->height;
        if (e->count == 0) noExpose = 1;
      } else if (type == XCB_NO_EXPOSURE) {
        noExpose = 2;
      }
      free(event);
    }
    if (!noExpose) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  cover.Stop();
  EXPECT_EQ(1, noExpose) << "NoExpose: the covered half was copied as if it showed";
  EXPECT_EQ(50 * 100, exposedArea);
}

// A window with a square hole in its bounding shape, moved from over a blue window to over a yellow one: where
// it was the blue shows again (but not over the small green window that showed through the hole), and its
// hole shows the yellow below it, not the blue it showed before the move.
TEST_F(QuillonPictures, AShapedWindowMovedLeavesNoStalePixels) {
  int rootX = 0, rootY = 0;
  ASSERT_TRUE(FindRootOrigin(&rootX, &rootY));
  xcb_connection_t* c = ours_.get();
  BackgroundOfShapedScenes();
  xcb_window_t shaped = SolidWindow(60, 80, 100, 100, kRed);
  CutSquareHole(shaped);
  ASSERT_FALSE(HasFatalFailure());
  const uint32_t red = kRed;
  const int frameArea = 100 * 100 - 40 * 40;
  ASSERT_TRUE(RoundTrip(c));
  // The window's box is the same before and after each change: wait for its area and place.
  auto waitForFrame = [&](int x) {
    Found found;
    for (int waited = 0; waited <= 5000; waited += 100) {
      found = FindColour(WholeScreen(), red);
      if (found.count == frameArea && found.x == rootX + x) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return found;
  };
  Found framed = waitForFrame(60);
  ASSERT_EQ(frameArea, framed.count);

  uint32_t place[2] = {230, 100};
  xcb_configure_window(c, shaped, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
  ASSERT_TRUE(RoundTrip(c));
  Found moved = waitForFrame(230);
  ASSERT_EQ(rootX + 230, moved.x);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Picture shown = ReadPicture(screen_.get(), FirstScreen(screen_.get())->root, rootX + 40, rootY + 40, 320, 200);
  ASSERT_FALSE(shown.Empty());
  int wrong = 0, firstX = -1, firstY = -1;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) {
      int sx = x + 40 - 230, sy = y + 40 - 100;  // in the shaped window
      bool inWindow = sx >= 0 && sx < 100 && sy >= 0 && sy < 100;
      bool inHole = sx >= 30 && sx < 70 && sy >= 30 && sy < 70;
      uint32_t expected = inWindow && !inHole ? red : ShapedSceneBackground(x + 40, y + 40);
      if (shown.At(x, y) == expected) continue;
      if (!wrong++) firstX = x + 40, firstY = y + 40;
    }
  if (wrong) SavePicture(shown, workDir + "/shaped-moved.ppm");
  EXPECT_EQ(0, wrong) << "stale pixels, the first at " << firstX << "," << firstY;
}

// The same window managed by stock twm (which shapes its frame round the client's shape), its frame moved as
// twm's move does: the hole at the new place shows the yellow below it, and where the frame was nothing of
// it stays.
TEST_F(QuillonPictures, AShapedWindowMovedUnderTwmLeavesNoStalePixels) {
  int rootX = 0, rootY = 0;
  ASSERT_TRUE(FindRootOrigin(&rootX, &rootY));
  std::string rc = workDir + "/twmrc";
  std::ofstream(rc) << "RandomPlacement\nNoGrabServer\n";
  quillon_test::ChildProcess twm;
  std::string problem;
  ASSERT_TRUE(twm.Start({"env", "LANG=C", "LC_ALL=C", "HOME=" + workDir, "twm", "-f", rc},
                        {"DISPLAY=" + server.Address()}, workDir, workDir + "/twm.out", &problem))
      << problem;
  std::this_thread::sleep_for(std::chrono::seconds(2));
  xcb_connection_t* c = ours_.get();
  BackgroundOfShapedScenes();
  const xcb_screen_t* screen = FirstScreen(c);
  xcb_window_t shaped = xcb_generate_id(c);
  uint32_t background = AllocPixel(c, kRed);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, shaped, screen->root, 60, 80, 100, 100, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, &background);
  CutSquareHole(shaped);
  ASSERT_FALSE(HasFatalFailure());
  xcb_map_window(c, shaped);
  ASSERT_TRUE(RoundTrip(c));
  // The frame: the shaped window's ancestor just below the root, once twm has reparented it.
  xcb_window_t frame = shaped;
  for (int waited = 0; waited < 5000 && frame == shaped; waited += 100) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, shaped), nullptr);
    if (tree && tree->parent != screen->root) frame = tree->parent;
    free(tree);
    if (frame == shaped) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_NE(shaped, frame) << "twm did not manage the window";
  for (xcb_window_t up = frame;;) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, up), nullptr);
    ASSERT_NE(nullptr, tree);
    xcb_window_t parent = tree->parent;
    free(tree);
    if (parent == screen->root) break;
    frame = up = parent;
  }
  auto frameBox = [&] {
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, frame), nullptr);
    RegionBoxForTest box{g->x, g->y, g->x + g->width + 2 * g->border_width, g->y + g->height + 2 * g->border_width};
    free(g);
    return box;
  };
  auto clientOrigin = [&] {
    xcb_translate_coordinates_reply_t* t =
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, shaped, screen->root, 0, 0), nullptr);
    std::pair<int, int> origin{t->dst_x, t->dst_y};
    free(t);
    return origin;
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  RegionBoxForTest before = frameBox();
  std::pair<int, int> clientBefore = clientOrigin();
  // Move the frame so that the client's hole lands on the yellow window, about 260,130.
  uint32_t place[2] = {static_cast<uint32_t>(before.x1 + 230 - clientBefore.first),
                       static_cast<uint32_t>(before.y1 + 100 - clientBefore.second)};
  xcb_configure_window(c, frame, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
  ASSERT_TRUE(RoundTrip(c));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  RegionBoxForTest after = frameBox();
  std::pair<int, int> client = clientOrigin();
  ASSERT_NEAR(230, client.first, 8);  // the hole stays over the yellow window
  ASSERT_NEAR(100, client.second, 8);
  Picture shown = ReadPicture(screen_.get(), FirstScreen(screen_.get())->root, rootX, rootY, 400, 300);
  ASSERT_FALSE(shown.Empty());
  int wrong = 0, firstX = -1, firstY = -1;
  for (int y = 40; y < 240; ++y)
    for (int x = 40; x < 360; ++x) {
      bool inHole = x >= client.first + 30 && x < client.first + 70 && y >= client.second + 30 &&
                    y < client.second + 70;
      bool wasFrame = x >= before.x1 && x < before.x2 && y >= before.y1 && y < before.y2;
      bool isFrame = x >= after.x1 && x < after.x2 && y >= after.y1 && y < after.y2;
      if (!inHole && !(wasFrame && !isFrame)) continue;
      if (shown.At(x, y) == ShapedSceneBackground(x, y)) continue;
      if (!wrong++) firstX = x, firstY = y;
    }
  twm.Stop();
  if (wrong) SavePicture(shown, workDir + "/shaped-moved-twm.ppm");
  EXPECT_EQ(0, wrong) << "stale pixels, the first at " << firstX << "," << firstY << " (frame " << before.x1 << ","
                      << before.y1 << " to " << after.x1 << "," << after.y1 << ")";
}

// A new border colour on a window below another one (plain, then with a hole in its shape) shows only where
// the border can be seen: none of it over the window above, as a window manager's focus change would paint
// a frame's border across the window moved over it.
TEST_F(QuillonPictures, ANewBorderShowsOnlyWhereTheBorderIsVisible) {
  int rootX = 0, rootY = 0;
  ASSERT_TRUE(FindRootOrigin(&rootX, &rootY));
  xcb_connection_t* c = ours_.get();
  const xcb_screen_t* screen = FirstScreen(c);
  for (int shaped = 0; shaped < 2; ++shaped) {
    xcb_window_t below = xcb_generate_id(c);
    uint32_t values[3] = {AllocPixel(c, 0xFFFFFF), AllocPixel(c, 0x000000), 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, below, screen->root, 40, 40, 100, 100, 2, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, below);
    xcb_window_t above = SolidWindow(120, 60, 100, 100, 0x00FF00);
    if (shaped) CutSquareHole(above);
    RoundTrip(c);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    uint32_t red = AllocPixel(c, 0xFF0000);
    xcb_change_window_attributes(c, below, XCB_CW_BORDER_PIXEL, &red);
    RoundTrip(c);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Picture shown = ReadPicture(screen_.get(), FirstScreen(screen_.get())->root, rootX, rootY, 300, 200);
    int wrong = 0;
    for (int y = 60; y < 160; ++y)
      for (int x = 120; x < 220; ++x) {
        bool hole = shaped && x >= 150 && x < 190 && y >= 90 && y < 130;
        if (!hole && shown.At(x, y) != 0x00FF00) ++wrong;
      }
    if (wrong) SavePicture(shown, workDir + "/border" + std::to_string(shaped) + ".ppm");
    EXPECT_EQ(0, wrong) << (shaped ? "over the shaped window" : "over the plain window");
    xcb_destroy_window(c, above);
    xcb_destroy_window(c, below);
    RoundTrip(c);
  }
}

// The frame twm put round the client window of a title: the root's child whose subtree holds it, in root
// coordinates (an empty box when there is none).
RegionBoxForTest FrameOfTitle(xcb_connection_t* c, const std::string& title) {
  const xcb_window_t root = FirstScreen(c)->root;
  auto titled = [&](xcb_window_t w) {
    xcb_get_property_reply_t* name =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 64), nullptr);
    bool same = name && std::string(static_cast<const char*>(xcb_get_property_value(name)),
                                    xcb_get_property_value_length(name)) == title;
    free(name);
    return same;
  };
  std::function<bool(xcb_window_t, int)> holds = [&](xcb_window_t w, int depth) {
    if (titled(w)) return true;
    if (depth == 0) return false;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
    bool found = false;
    for (int i = 0; tree && !found && i < xcb_query_tree_children_length(tree); ++i)
      found = holds(xcb_query_tree_children(tree)[i], depth - 1);
    free(tree);
    return found;
  };
  RegionBoxForTest box{0, 0, 0, 0};
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
  for (int i = 0; tree && i < xcb_query_tree_children_length(tree); ++i) {
    xcb_window_t frame = xcb_query_tree_children(tree)[i];
    if (!holds(frame, 3)) continue;
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, frame), nullptr);
    if (g) box = {g->x, g->y, g->x + g->width + 2 * g->border_width, g->y + g->height + 2 * g->border_width};
    free(g);
  }
  free(tree);
  return box;
}

// Shaped clients (oclock, xeyes) under stock twm, each dragged by its title bar with the mouse as a user does
// (twm draws its outline and moves the frame on the release), over xlogo and a plain root: the screen must
// look as Xvfb's does after the same clients, the same twm and the same drag. Stale pixels (notches in the
// title bar below, xlogo's picture or black inside the shape's holes) would tell them apart.
TEST_F(QuillonPictures, ShapedClientsDraggedByTheirTitleUnderTwmLookAsOnAReferenceServer) {
  int rootX = 0, rootY = 0;
  ASSERT_TRUE(FindRootOrigin(&rootX, &rootY));
  const xcb_screen_t* ourRoot = FirstScreen(ours_.get());
  quillon_test::XvfbDisplay reference;
  reference.size = std::to_string(ourRoot->width_in_pixels) + "x" + std::to_string(ourRoot->height_in_pixels);
  std::string problem;
  ASSERT_TRUE(reference.Start(workDir + "/reference-xvfb.out", &problem)) << problem;
  Connection onReference = Connect(":" + std::to_string(reference.number()));
  ASSERT_FALSE(xcb_connection_has_error(onReference.get()));
  // On our server twm moves as it does by default: it grabs the server and draws its outline until the
  // release. On Xvfb the pointer is driven through XTEST, whose requests that grab would hold back, so there
  // twm moves the frame itself along (the picture after the release is the same).
  const std::string twmrc = "TitleFont \"-adobe-helvetica-bold-r-normal--12-120-75-75-p-70-iso8859-1\"\n"
                            "Button1 = : title : f.move\n";
  std::ofstream(workDir + "/twmrc") << twmrc;
  std::ofstream(workDir + "/twmrc-reference") << twmrc << "NoGrabServer\nOpaqueMove\n";
  struct Display {
    std::string name;      // for DISPLAY
    std::string mouse;     // where xdotool moves the pointer
    xcb_connection_t* c;
    int x, y;              // the root's origin on the mouse's screen
    std::vector<std::unique_ptr<quillon_test::ChildProcess>> clients;
  };
  Display sides[2] = {{":" + std::to_string(reference.number()), ":" + std::to_string(reference.number()),
                       onReference.get(), 0, 0, {}},
                      {server.Address(), ":" + std::to_string(server.xvfbDisplay()), ours_.get(), rootX, rootY, {}}};
  auto start = [&](Display& side, const std::vector<std::string>& argv, const std::string& log) {
    std::vector<std::string> command = {"env", "LANG=C", "LC_ALL=C", "HOME=" + workDir};
    command.insert(command.end(), argv.begin(), argv.end());
    side.clients.push_back(std::make_unique<quillon_test::ChildProcess>());
    std::string why;
    EXPECT_TRUE(side.clients.back()->Start(command, {"DISPLAY=" + side.name}, workDir, workDir + "/" + log, &why))
        << why;
  };
  auto drag = [&](Display& side, const RegionBoxForTest& frame, int dx, int dy) {
    int x = side.x + (frame.x1 + frame.x2) / 2, y = side.y + frame.y1 + 8;
    auto at = [](int v) { return std::to_string(v); };
    quillon_test::ChildProcess tool;
    std::string why;
    EXPECT_TRUE(tool.Start({"xdotool", "mousemove", at(x), at(y), "sleep", "0.3", "mousedown", "1", "sleep", "0.3",
                            "mousemove", at(x + dx / 3), at(y + dy / 3), "sleep", "0.3", "mousemove", at(x + dx),
                            at(y + dy), "sleep", "0.5", "mouseup", "1"},
                           {"DISPLAY=" + side.mouse}, workDir, workDir + "/xdotool.out", &why))
        << why;
    int status = 0;
    EXPECT_TRUE(tool.WaitExit(10000, &status));
  };
  struct Move {
    std::vector<std::string> client;
    std::string title;
    int dx, dy;
  };
  const Move moves[] = {
      // Hands and pupils in the face's colour: they show the time and the pointer, which the two runs need not
      // share; the shapes, the outlines and what lies round them stay.
      {{"oclock", "-hour", "white", "-minute", "white", "-jewel", "white", "-geometry", "130x130+180+150"},
       "QShapedClock", 150, 40},
      {{"xeyes", "+render", "+present", "-fg", "white", "-geometry", "120x100+120+330"}, "QShapedEyes", 170,
       -150},
      // Unshaped, its background None: onto xlogo, whose picture must not show through where it lands.
      {{"xeyes", "+shape", "+render", "+present", "-fg", "white", "-geometry", "120x100+420+330"}, "QPlainEyes",
       -330, -10},
  };
  const size_t count = sizeof moves / sizeof moves[0];
  const int width = 560, height = 500;
  Picture pictures[2][count];
  for (int s = 0; s < 2; ++s) {
    Display& side = sides[s];
    SCOPED_TRACE(side.name);
    start(side, {"xsetroot", "-solid", "#336699"}, "xsetroot.out");
    start(side, {"twm", "-f", workDir + (s == 0 ? "/twmrc-reference" : "/twmrc")}, "twm.out");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    start(side, {"xlogo", "-geometry", "300x300+60+60"}, "xlogo.out");
    for (const Move& move : moves) {
      std::vector<std::string> argv = move.client;
      argv.insert(argv.end(), {"-title", move.title});
      start(side, argv, move.title + ".out");
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    for (size_t m = 0; m < count; ++m) {
      RegionBoxForTest frame = FrameOfTitle(side.c, moves[m].title);
      ASSERT_LT(frame.x1, frame.x2) << moves[m].title << " has no frame";
      drag(side, frame, moves[m].dx, moves[m].dy);
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      RegionBoxForTest moved = FrameOfTitle(side.c, moves[m].title);
      EXPECT_NEAR(frame.x1 + moves[m].dx, moved.x1, 2) << moves[m].title << " was not dragged";
      EXPECT_NEAR(frame.y1 + moves[m].dy, moved.y1, 2) << moves[m].title << " was not dragged";
      Connection screen = Connect(side.mouse);
      pictures[s][m] = ReadPicture(screen.get(), FirstScreen(screen.get())->root, side.x, side.y, width, height);
    }
    for (auto& client = side.clients; !client.empty(); client.pop_back()) client.back()->Stop();
  }
  reference.Stop();
  for (size_t m = 0; m < count; ++m) {
    SCOPED_TRACE(moves[m].title);
    SavePicture(pictures[0][m], workDir + "/" + moves[m].title + "-reference.ppm");
    SavePicture(pictures[1][m], workDir + "/" + moves[m].title + "-shown.ppm");
    EXPECT_LE(DifferingFraction(pictures[0][m], pictures[1][m]), 0.0);
  }
}

// `xset s 5`: five seconds after the last input the X screen goes black where a window showed, and moving the
// pointer brings the window back.
TEST_F(QuillonPictures, TheScreenSaverBlanksAfterFiveIdleSecondsAndInputBringsTheScreenBack) {
  int rootX = 0, rootY = 0;
  ASSERT_TRUE(FindRootOrigin(&rootX, &rootY));
  const uint32_t green = 0x30C050;
  SolidWindow(100, 100, 80, 60, green);
  ASSERT_EQ(80 * 60, WaitForColour(green, 80, 60).count);
  ClientRun set = server.RunClient({"xset", "s", "5"});
  ASSERT_TRUE(set.finished && set.exitCode == 0) << set.Describe();
  MovePointerBelowTheWindows(rootX, rootY);
  auto input = std::chrono::steady_clock::now();

  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(80 * 60, FindColour(WholeScreen(), green).count) << "blanked before 5 idle seconds";
  bool blank = false;
  for (int waited = 0; waited < 12000 && !blank; waited += 200) {
    Picture shown = ReadPicture(screen_.get(), FirstScreen(screen_.get())->root, rootX + 90, rootY + 90, 100, 80);
    blank = !shown.Empty() && std::all_of(shown.pixels.begin(), shown.pixels.end(), [](uint32_t p) { return p == 0; });
    if (!blank) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (!blank) SavePicture(WholeScreen(), workDir + "/not-blanked.ppm");
  ASSERT_TRUE(blank) << "the screen did not go black within 15 idle seconds";
  EXPECT_GE(std::chrono::steady_clock::now() - input, std::chrono::seconds(5));
  EXPECT_EQ(0, FindColour(WholeScreen(), green).count);

  quillon_test::ChildProcess pointer;
  std::string problem;
  ASSERT_TRUE(pointer.Start({"xdotool", "mousemove", std::to_string(rootX + 300), std::to_string(rootY + 250)},
                            {"DISPLAY=:" + std::to_string(server.xvfbDisplay())}, workDir, workDir + "/xdotool.out",
                            &problem))
      << problem;
  int status = 0;
  ASSERT_TRUE(pointer.WaitExit(10000, &status));
  Found back = WaitForColour(green, 80, 60);
  if (back.count != 80 * 60) SavePicture(WholeScreen(), workDir + "/still-blank.ppm");
  EXPECT_EQ(80 * 60, back.count) << "moving the pointer did not bring the window back";
  EXPECT_EQ(rootX + 100, back.x);

  // A client forces the saver on at once and resets it.
  ASSERT_EQ(0, server.RunClient({"xset", "s", "activate"}).exitCode);
  bool gone = false;
  for (int waited = 0; waited < 3000 && !gone; waited += 100) {
    gone = FindColour(WholeScreen(), green).count == 0;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(gone) << "xset s activate did not blank the screen";
  ASSERT_EQ(0, server.RunClient({"xset", "s", "reset"}).exitCode);
  EXPECT_EQ(80 * 60, WaitForColour(green, 80, 60).count) << "xset s reset did not bring the window back";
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

// One scene, drawn the same way on either server: images put straight, through clip rectangles, under a child
// and over the window's edge; poly and image text in the fixed font; small filled circles.
struct Scene {
  static constexpr int kWidth = 220, kHeight = 150;
  static constexpr int kTextTop = 48, kCirclesTop = 100;

  xcb_connection_t* c;
  xcb_window_t window;

  // A 40x30 ZPixmap of a colour ramp in the server's own pixel layout.
  std::vector<uint8_t> Ramp(int* rowBytes) {
    PixelLayout layout = LayoutOf(c);
    int bytes = layout.bitsPerPixel / 8;
    *rowBytes = (40 * layout.bitsPerPixel + 31) / 32 * 4;
    std::vector<uint8_t> image(static_cast<size_t>(*rowBytes) * 30, 0);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) {
        uint32_t rgb[3] = {static_cast<uint32_t>(x * 6), static_cast<uint32_t>(y * 8), static_cast<uint32_t>(255 - x * 3)};
        uint32_t pixel = 0;
        for (int k = 0; k < 3; ++k) {
          int shift = 0;
          while (!(layout.masks[k] & (1u << shift))) ++shift;
          pixel |= (rgb[k] * (layout.masks[k] >> shift) / 255) << shift;
        }
        uint8_t* p = image.data() + static_cast<size_t>(*rowBytes) * y + static_cast<size_t>(x) * bytes;
        for (int i = 0; i < bytes; ++i)
          p[i] = static_cast<uint8_t>(pixel >> (8 * (layout.mostSignificantFirst ? bytes - 1 - i : i)));
      }
    return image;
  }

  xcb_gcontext_t Gc(uint32_t mask, std::vector<uint32_t> values) {
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, mask, values.data());
    return gc;
  }

  void Draw() {
    const xcb_screen_t* screen = FirstScreen(c);
    xcb_window_t child = xcb_generate_id(c);
    uint32_t blue = AllocPixel(c, 0x2040C0);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, child, window, 20, 14, 30, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL, &blue);
    xcb_map_window(c, child);
    int row = 0;
    std::vector<uint8_t> ramp = Ramp(&row);
    uint32_t depth = screen->root_depth;
    auto put = [&](xcb_gcontext_t gc, int x, int y) {
      xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, 40, 30, static_cast<int16_t>(x), static_cast<int16_t>(y),
                    0, static_cast<uint8_t>(depth), static_cast<uint32_t>(ramp.size()), ramp.data());
    };
    xcb_gcontext_t plain = Gc(0, {0});
    put(plain, 4, 4);
    put(plain, 196, 130);
    xcb_gcontext_t clipped = Gc(0, {0});
    xcb_rectangle_t clips[2] = {{50, 4, 15, 30}, {70, 10, 20, 10}};
    xcb_set_clip_rectangles(c, XCB_CLIP_ORDERING_UNSORTED, clipped, 0, 0, 2, clips);
    put(clipped, 50, 4);

    xcb_font_t font = xcb_generate_id(c);
    xcb_open_font(c, font, 5, "fixed");
    const char text[] = "The quick brown fox, 0123456789";
    auto poly = [&](xcb_gcontext_t gc, int y) {
      // A PolyText8 item: length, delta, the characters.
      std::vector<uint8_t> items = {static_cast<uint8_t>(sizeof text - 1), 0};
      items.insert(items.end(), text, text + sizeof text - 1);
      xcb_poly_text_8(c, window, gc, 4, static_cast<int16_t>(y), static_cast<uint32_t>(items.size()), items.data());
    };
    poly(Gc(XCB_GC_FOREGROUND | XCB_GC_FONT, {AllocPixel(c, 0x000000), font}), kTextTop + 12);
    poly(Gc(XCB_GC_FUNCTION | XCB_GC_FOREGROUND | XCB_GC_FONT, {XCB_GX_XOR, AllocPixel(c, 0xFF00FF), font}),
         kTextTop + 24);
    xcb_gcontext_t image = Gc(XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_FONT,
                              {AllocPixel(c, 0xC00000), AllocPixel(c, 0xFFFF60), font});
    xcb_image_text_8(c, static_cast<uint8_t>(sizeof text - 1), window, image, 4, kTextTop + 40, text);

    xcb_gcontext_t fill = Gc(XCB_GC_FOREGROUND, {AllocPixel(c, 0x108030)});
    std::vector<xcb_arc_t> circles;
    // Circles, flat ellipses, the circles again and a pie slice among them.
    for (int d = 1, x = 4; d <= 16; x += d + 3, ++d) {
      auto at = [&](int y, int height) {
        circles.push_back({static_cast<int16_t>(x), static_cast<int16_t>(kCirclesTop + y), static_cast<uint16_t>(d),
                           static_cast<uint16_t>(height), 0, 360 * 64});
      };
      at(2, d);
      at(20, d / 2 + 1);
      at(31, d);
    }
    circles[20].angle2 = 200 * 64;
    xcb_poly_fill_arc(c, window, fill, static_cast<uint32_t>(circles.size()), circles.data());
    RoundTrip(c);
  }
};

// The same scene drawn by Xvfb (its window at the spot of ours on its screen) and by our server agrees pixel
// for pixel; our GetImage, through a plane mask too, reads what the screen shows.
TEST_F(QuillonPictures, ImagesTextAndFilledCirclesDrawAsOnAReferenceServer) {
  int rootX = 0, rootY = 0;
  ASSERT_TRUE(FindRootOrigin(&rootX, &rootY));
  const int x = 60, y = 60, w = Scene::kWidth, h = Scene::kHeight;
  auto screenPicture = [&] {
    return ReadPicture(screen_.get(), FirstScreen(screen_.get())->root, rootX + x, rootY + y, w, h);
  };
  xcb_connection_t* reference = screen_.get();
  xcb_window_t theirs = xcb_generate_id(reference);
  uint32_t values[2] = {AllocPixel(reference, 0xFFFFFF), 1};
  xcb_create_window(reference, XCB_COPY_FROM_PARENT, theirs, FirstScreen(reference)->root,
                    static_cast<int16_t>(rootX + x), static_cast<int16_t>(rootY + y), w, h, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, FirstScreen(reference)->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(reference, theirs);
  RoundTrip(reference);
  Scene{reference, theirs}.Draw();
  Picture expected = screenPicture();
  xcb_destroy_window(reference, theirs);
  RoundTrip(reference);

  xcb_window_t window = SolidWindow(x, y, w, h, 0xFFFFFF);
  Scene{ours_.get(), window}.Draw();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Picture shown = screenPicture();
  SavePicture(expected, workDir + "/scene-reference.ppm");
  SavePicture(shown, workDir + "/scene-shown.ppm");
  EXPECT_EQ(0.0, DifferingFraction(expected, shown));

  EXPECT_EQ(0.0, DifferingFraction(shown, ReadPicture(ours_.get(), window, 0, 0, w, h))) << "GetImage";
  // Through a plane mask without green: the screen's picture with green taken out.
  PixelLayout layout = LayoutOf(ours_.get());
  xcb_get_image_reply_t* masked = xcb_get_image_reply(
      ours_.get(),
      xcb_get_image(ours_.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, w, h, layout.masks[0] | layout.masks[2]),
      nullptr);
  ASSERT_NE(nullptr, masked);
  int bytes = layout.bitsPerPixel / 8, rowBytes = (w * layout.bitsPerPixel + 31) / 32 * 4;
  ASSERT_GE(xcb_get_image_data_length(masked), rowBytes * h);
  const uint8_t* data = xcb_get_image_data(masked);
  int wrong = 0;
  for (int row = 0; row < h; ++row)
    for (int column = 0; column < w; ++column) {
      uint32_t pixel = 0;
      for (int i = 0; i < bytes; ++i)
        pixel |= static_cast<uint32_t>(data[row * rowBytes + column * bytes + i])
                 << (8 * (layout.mostSignificantFirst ? bytes - 1 - i : i));
      wrong += ToRgb(pixel, layout) != (shown.At(column, row) & 0xFF00FF);
    }
  free(masked);
  EXPECT_EQ(0, wrong) << "GetImage through a plane mask";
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

