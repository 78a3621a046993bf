// The same drawing requests sent to our server and to Xvfb: what GDI shows of a window of ours must match
// what Xvfb draws into a pixmap of the same size, for tiles and stipples of every size, wide lines with round
// caps, and thin lines that are stippled or dashed.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "quillon_pictures.h"

namespace {

using namespace quillon_test;

constexpr uint32_t kWhite = 0xFFFFFF, kRed = 0xFF0000, kBlue = 0x0000FF, kBlack = 0x000000;
constexpr int kWidth = 96, kHeight = 64;

// Draws a scene with the given connection on a drawable of kWidth x kHeight, already painted white.
using Scene = std::function<void(xcb_connection_t*, xcb_drawable_t)>;

xcb_gcontext_t MakeGc(xcb_connection_t* c, xcb_drawable_t drawable, uint32_t mask, const std::vector<uint32_t>& values) {
  xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, drawable, mask, values.data());
  return gc;
}

// A pattern of n x n pixels (depth 1 for a stipple, else the root's): every pixel clear or white except (0,0)
// red (set) and (n-1,0) blue (set), so that both the phase and the size show.
xcb_pixmap_t Pattern(xcb_connection_t* c, xcb_drawable_t drawable, int n, bool stipple) {
  const xcb_screen_t* screen = FirstScreen(c);
  xcb_pixmap_t pattern = xcb_generate_id(c);
  xcb_create_pixmap(c, stipple ? 1 : screen->root_depth, pattern, drawable, static_cast<uint16_t>(n),
                    static_cast<uint16_t>(n));
  uint32_t background = stipple ? 0 : AllocPixel(c, kWhite);
  xcb_gcontext_t gc = MakeGc(c, pattern, XCB_GC_FOREGROUND, {background});
  xcb_rectangle_t all = {0, 0, static_cast<uint16_t>(n), static_cast<uint16_t>(n)};
  xcb_poly_fill_rectangle(c, pattern, gc, 1, &all);
  uint32_t first = stipple ? 1 : AllocPixel(c, kRed), last = stipple ? 1 : AllocPixel(c, kBlue);
  xcb_point_t origin = {0, 0}, end = {static_cast<int16_t>(n - 1), 0};
  xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &first);
  xcb_poly_point(c, XCB_COORD_MODE_ORIGIN, pattern, gc, 1, &origin);
  if (n > 1) {
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &last);
    xcb_poly_point(c, XCB_COORD_MODE_ORIGIN, pattern, gc, 1, &end);
  }
  xcb_free_gc(c, gc);
  return pattern;
}

class QuillonStrokes : public PictureTest {
 protected:
  // QUILLON.INI lines the server starts with (none: the prepared settings).
  virtual std::string Settings() const { return ""; }

  void SetUp() override {
    ServerTest::SetUp();
    if (HasFatalFailure()) return;
    if (Settings().empty()) {
      StartServer();
    } else {
      StartServerWithSettings(Settings());
    }
    if (HasFatalFailure()) return;
    ConnectToBoth();
    if (HasFatalFailure()) return;
    // The root's origin on Xvfb, from a marker window at 0,0.
    xcb_connection_t* c = ours_.get();
    xcb_window_t marker = Window(0, 0, 6, 6, 0x12AB5C);
    for (int waited = 0; waited <= 5000 && rootX_ < 0; waited += 200) {
      const xcb_screen_t* s = FirstScreen(screen_.get());
      Found found = FindColour(ReadPicture(screen_.get(), s->root, 0, 0, s->width_in_pixels, s->height_in_pixels),
                               0x12AB5C);
      if (found.count == 36) rootX_ = found.x, rootY_ = found.y;
      else std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    xcb_destroy_window(c, marker);
    ASSERT_GE(rootX_, 0) << "our root does not show on Xvfb";
  }

  xcb_window_t Window(int x, int y, int width, int height, uint32_t colour) {
    xcb_connection_t* c = ours_.get();
    const xcb_screen_t* screen = FirstScreen(c);
    xcb_window_t window = xcb_generate_id(c);
    uint32_t values[2] = {AllocPixel(c, colour), 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, static_cast<int16_t>(x), static_cast<int16_t>(y),
                      static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, window);
    RoundTrip(c);
    return window;
  }

  // What Xvfb draws for the scene into a white pixmap.
  Picture Reference(const Scene& scene) {
    xcb_connection_t* c = screen_.get();
    const xcb_screen_t* screen = FirstScreen(c);
    xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, pixmap, screen->root, kWidth, kHeight);
    xcb_gcontext_t gc = MakeGc(c, pixmap, XCB_GC_FOREGROUND, {AllocPixel(c, kWhite)});
    xcb_rectangle_t all = {0, 0, kWidth, kHeight};
    xcb_poly_fill_rectangle(c, pixmap, gc, 1, &all);
    xcb_free_gc(c, gc);
    scene(c, pixmap);
    Picture picture = ReadPicture(c, pixmap, 0, 0, kWidth, kHeight);
    xcb_free_pixmap(c, pixmap);
    return picture;
  }

  // What the Xvfb screen shows of a white window of ours at an odd place after the scene drew into it, or
  // into a white pixmap copied into it.
  Picture Shown(const Scene& scene, bool viaPixmap, int x = 37, int y = 21) {
    xcb_connection_t* c = ours_.get();
    xcb_window_t window = Window(x, y, kWidth, kHeight, kWhite);
    if (viaPixmap) {
      xcb_pixmap_t pixmap = xcb_generate_id(c);
      xcb_create_pixmap(c, FirstScreen(c)->root_depth, pixmap, window, kWidth, kHeight);
      xcb_gcontext_t gc = MakeGc(c, pixmap, XCB_GC_FOREGROUND, {AllocPixel(c, kWhite)});
      xcb_rectangle_t all = {0, 0, kWidth, kHeight};
      xcb_poly_fill_rectangle(c, pixmap, gc, 1, &all);
      scene(c, pixmap);
      xcb_copy_area(c, pixmap, window, gc, 0, 0, 0, 0, kWidth, kHeight);
      xcb_free_gc(c, gc);
      xcb_free_pixmap(c, pixmap);
    } else {
      scene(c, window);
    }
    RoundTrip(c);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Picture picture = ReadPicture(screen_.get(), FirstScreen(screen_.get())->root, rootX_ + x, rootY_ + y, kWidth,
                                  kHeight);
    xcb_destroy_window(c, window);
    RoundTrip(c);
    return picture;
  }

  void FilledArcsOfEveryFill();

  // The number of pixels in which our screen differs from Xvfb's drawing; pictures kept for a failure.
  int Differing(const Scene& scene, const std::string& name, bool viaPixmap = false) {
    Picture expected = Reference(scene), shown = Shown(scene, viaPixmap);
    if (expected.Empty() || shown.Empty()) return -1;
    int differing = 0;
    for (size_t i = 0; i < expected.pixels.size(); ++i) differing += expected.pixels[i] != shown.pixels[i];
    if (differing) {
      SavePicture(expected, workDir + "/" + name + "-reference.ppm");
      SavePicture(shown, workDir + "/" + name + "-shown.ppm");
    }
    return differing;
  }

  int rootX_ = -1, rootY_ = -1;
};

// Tiles and opaque stipples of 2 to 16 pixels start at the drawable's origin (the GC's origin 0,0), and at
// the GC's origin when it is moved, in windows and in pixmaps.
TEST_F(QuillonStrokes, TilesAndStipplesOfEverySizeStartAtTheirOrigin) {
  for (bool stipple : {false, true})
    for (int n : {2, 3, 4, 8, 9, 16})
      for (int origin : {0, 5}) {
        Scene scene = [&](xcb_connection_t* c, xcb_drawable_t drawable) {
          xcb_pixmap_t pattern = Pattern(c, drawable, n, stipple);
          uint32_t mask = XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_FILL_STYLE |
                          (stipple ? XCB_GC_STIPPLE : XCB_GC_TILE) | XCB_GC_TILE_STIPPLE_ORIGIN_X |
                          XCB_GC_TILE_STIPPLE_ORIGIN_Y;
          uint32_t style = stipple ? XCB_FILL_STYLE_OPAQUE_STIPPLED : XCB_FILL_STYLE_TILED;
          xcb_gcontext_t gc = MakeGc(c, drawable, mask,
                                     {AllocPixel(c, kRed), AllocPixel(c, kWhite), style, pattern,
                                      static_cast<uint32_t>(origin), static_cast<uint32_t>(origin)});
          xcb_rectangle_t area = {3, 2, kWidth - 6, kHeight - 4};
          xcb_poly_fill_rectangle(c, drawable, gc, 1, &area);
          xcb_free_gc(c, gc);
          xcb_free_pixmap(c, pattern);
        };
        std::string name = std::string(stipple ? "stipple" : "tile") + std::to_string(n) + "-" + std::to_string(origin);
        EXPECT_EQ(0, Differing(scene, name)) << name;
        EXPECT_EQ(0, Differing(scene, name + "-pixmap", true)) << name << " in a pixmap";
      }
}

// Wide lines with round caps (Xaw draws its round buttons so) end in half circles, horizontal, vertical or
// slanted, as single segments and as polylines.
TEST_F(QuillonStrokes, WideLinesWithRoundCapsEndInHalfCircles) {
  const std::vector<std::vector<xcb_point_t>> lines = {
      {{20, 30}, {70, 30}}, {{45, 12}, {45, 50}}, {{15, 15}, {75, 45}}, {{15, 20}, {60, 20}, {60, 45}}};
  int number = 0;
  for (const auto& line : lines) {
    Scene scene = [&](xcb_connection_t* c, xcb_drawable_t drawable) {
      xcb_gcontext_t gc = MakeGc(c, drawable, XCB_GC_FOREGROUND | XCB_GC_LINE_WIDTH | XCB_GC_CAP_STYLE | XCB_GC_JOIN_STYLE,
                                 {AllocPixel(c, kBlack), 19, XCB_CAP_STYLE_ROUND, XCB_JOIN_STYLE_ROUND});
      xcb_poly_line(c, XCB_COORD_MODE_ORIGIN, drawable, gc, static_cast<uint32_t>(line.size()), line.data());
      xcb_free_gc(c, gc);
    };
    std::string name = "round" + std::to_string(++number);
    EXPECT_EQ(0, Differing(scene, name)) << name;
  }
}

// Filled arcs are drawn whatever the fill: pie slices and whole circles, tiled and opaquely stippled with
// patterns of sizes that do not divide 8, and tiled through a plane mask (no GDI brush serves that).
TEST_F(QuillonStrokes, FilledArcsTakeTilesAndStipplesOfAnySize) { FilledArcsOfEveryFill(); }

// The same with filled arcs drawn by GDI (DrawingOperation8 1, Windows, and 2, Custom), where fills that no
// pattern brush can make take the filled-arc algorithm.
class QuillonGdiFilledArcs : public QuillonStrokes, public ::testing::WithParamInterface<int> {
 protected:
  std::string Settings() const override { return "DrawingOperation8=" + std::to_string(GetParam()) + "\r\n"; }
};

TEST_P(QuillonGdiFilledArcs, FilledArcsTakeTilesAndStipplesOfAnySize) { FilledArcsOfEveryFill(); }
INSTANTIATE_TEST_SUITE_P(WindowsAndCustom, QuillonGdiFilledArcs, ::testing::Values(1, 2));

void QuillonStrokes::FilledArcsOfEveryFill() {
  for (bool stipple : {false, true})
    for (int n : {3, 16}) {
      Scene scene = [&](xcb_connection_t* c, xcb_drawable_t drawable) {
        xcb_pixmap_t pattern = Pattern(c, drawable, n, stipple);
        uint32_t mask = XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_FILL_STYLE |
                        (stipple ? XCB_GC_STIPPLE : XCB_GC_TILE);
        uint32_t style = stipple ? XCB_FILL_STYLE_OPAQUE_STIPPLED : XCB_FILL_STYLE_TILED;
        xcb_gcontext_t gc = MakeGc(c, drawable, mask, {AllocPixel(c, kRed), AllocPixel(c, kBlue), style, pattern});
        xcb_arc_t arcs[2] = {{4, 4, 40, 40, 0, 360 * 64}, {50, 10, 40, 50, 30 * 64, 200 * 64}};
        xcb_poly_fill_arc(c, drawable, gc, 2, arcs);
        xcb_free_gc(c, gc);
        xcb_free_pixmap(c, pattern);
      };
      std::string name = std::string(stipple ? "arc-stipple" : "arc-tile") + std::to_string(n);
      EXPECT_EQ(0, Differing(scene, name)) << name;
    }
  // A tile through a plane mask, which no GDI brush applies: only red and blue of the tile reach the window.
  Scene masked = [&](xcb_connection_t* c, xcb_drawable_t drawable) {
    xcb_pixmap_t pattern = Pattern(c, drawable, 4, false);
    xcb_gcontext_t gc = MakeGc(c, drawable, XCB_GC_PLANE_MASK | XCB_GC_FILL_STYLE | XCB_GC_TILE,
                               {AllocPixel(c, 0xFF00FF), XCB_FILL_STYLE_TILED, pattern});
    xcb_arc_t arc = {10, 6, 60, 50, 0, 360 * 64};
    xcb_poly_fill_arc(c, drawable, gc, 1, &arc);
    xcb_free_gc(c, gc);
    xcb_free_pixmap(c, pattern);
  };
  EXPECT_EQ(0, Differing(masked, "arc-masked"));
}

// Thin arcs that are not full circles follow the exact arc algorithm, solid and double-dashed by the dash list,
// as Xvfb draws them.
TEST_F(QuillonStrokes, ThinArcsFollowTheExactAlgorithm) {
  for (uint32_t style : {XCB_LINE_STYLE_SOLID, XCB_LINE_STYLE_DOUBLE_DASH}) {
    Scene scene = [&](xcb_connection_t* c, xcb_drawable_t drawable) {
      xcb_gcontext_t gc = MakeGc(c, drawable, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_LINE_STYLE,
                                 {AllocPixel(c, kBlack), AllocPixel(c, kRed), style});
      uint8_t dashes[2] = {5, 3};
      xcb_set_dashes(c, gc, 0, 2, dashes);
      xcb_arc_t arcs[3] = {{6, 6, 50, 40, 0, 180 * 64}, {30, 10, 60, 50, 45 * 64, 225 * 64}, {10, 20, 30, 30, 90 * 64, -90 * 64}};
      xcb_poly_arc(c, drawable, gc, 3, arcs);
      xcb_free_gc(c, gc);
    };
    std::string name = style == XCB_LINE_STYLE_SOLID ? "thin-arcs" : "thin-arcs-double-dash";
    EXPECT_EQ(0, Differing(scene, name)) << name;
  }
}

// Dashed wide arcs in one request, as Xvfb draws them: every chain of arcs that meet starts the dash list
// afresh (full circles, partial arcs, open and closed chains), a dash runs on into the next arc of its chain
// with the whole part of what is left of it, and a full circle closes in the dash that reaches its end, also
// where most of the circle lies outside the window, up to circles of the largest size with dashes of a pixel.
TEST_F(QuillonStrokes, DashedWideArcsRestartTheirDashesForEachChain) {
  struct Case {
    int width;
    std::vector<uint8_t> dashes;
    uint32_t offset;
    std::vector<xcb_arc_t> arcs;
  };
  const std::vector<xcb_arc_t> chains = {{6, 6, 40, 40, 0, 180 * 64},          {6, 6, 40, 40, 180 * 64, 180 * 64},
                                         {54, 6, 30, 30, 0, 100 * 64},         {54, 6, 30, 30, 100 * 64, 100 * 64},
                                         {54, 36, 30, 24, 30 * 64, 100 * 64}, {54, 36, 30, 24, 130 * 64, -200 * 64}};
  const std::vector<xcb_arc_t> clipped = {
      {-150, -60, 220, 220, 0, 360 * 64}, {40, -700, 1000, 740, 0, -360 * 64}, {50, 20, 40, 30, 0, 360 * 64}};
  // Circles and ellipses of up to the largest size, crossing the window, whose dashes mostly cannot show.
  const std::vector<xcb_arc_t> huge = {{40, -14976, 30000, 30000, 0, 360 * 64},
                                       {-16300, -20, 16360, 30000, 90 * 64, -360 * 64},
                                       {30, -2976, 6000, 6000, 100, 360 * 64},
                                       {-5000, -1000, 9000, 1040, 10 * 64, 200 * 64}};
  const std::vector<Case> cases = {
      {3, {4, 4}, 0, {{6, 6, 30, 30, 0, 360 * 64}, {40, 6, 30, 30, 0, 360 * 64}, {6, 36, 24, 24, 90 * 64, -360 * 64},
                      {40, 36, 24, 24, 45 * 64, 360 * 64}}},
      {4, {5, 3}, 0, {{6, 6, 30, 30, 0, 100 * 64}, {50, 6, 30, 30, 0, 100 * 64}, {6, 34, 25, 25, 0, 360 * 64},
                      {50, 34, 25, 25, 45 * 64, 200 * 64}}},
      {5, {7, 3}, 2, chains},
      {5, {7, 3}, 4, chains},  // 0.17 of a dash left at the joints of the large circle
      {1, {7, 3}, 3, chains},
      {9, {7, 4}, 0, clipped},
      {12, {13, 6}, 4, clipped},
      {7, {9, 5, 3, 5}, 2, clipped},
      {6, {1, 1}, 0, huge},
      {5, {20, 13}, 3, huge},
      {4, {3, 1, 2}, 1, huge},
  };
  int number = 0;
  for (const Case& k : cases) {
    Scene scene = [&](xcb_connection_t* c, xcb_drawable_t drawable) {
      xcb_gcontext_t gc = MakeGc(c, drawable,
                                 XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_LINE_WIDTH | XCB_GC_LINE_STYLE,
                                 {AllocPixel(c, kBlack), AllocPixel(c, kRed), static_cast<uint32_t>(k.width),
                                  XCB_LINE_STYLE_DOUBLE_DASH});
      xcb_set_dashes(c, gc, static_cast<uint16_t>(k.offset), static_cast<uint16_t>(k.dashes.size()), k.dashes.data());
      xcb_poly_arc(c, drawable, gc, static_cast<uint32_t>(k.arcs.size()), k.arcs.data());
      xcb_free_gc(c, gc);
    };
    std::string name = "dashed-arcs" + std::to_string(++number);
    EXPECT_EQ(0, Differing(scene, name)) << name << " (width " << k.width << ")";
  }
}

// Thin dashed lines with the exact dash road chosen (DrawingOperation0 = 0, Correct): the dash list cuts
// segments, polylines and rectangle outlines pixel for pixel as Xvfb cuts them, on-off {2, 2} as bitmap's
// grid asks, a longer list with an offset, double dashes, and dashes of one pixel. A polyline carries its dash
// pattern through every corner, also where a dash ends on the corner pixel, a closed one draws its last pixel
// over its first, and a slanted segment keeps its own steps across its dashes.
class QuillonExactDashes : public QuillonStrokes {
 protected:
  std::string Settings() const override { return "DrawingOperation0=0\r\n"; }
};

TEST_F(QuillonExactDashes, ThinDashedLinesFollowTheDashListThroughCornersAndSlopes) {
  struct Style {
    uint32_t style;
    std::vector<uint8_t> dashes;
    uint32_t offset;
  };
  const std::vector<Style> styles = {{XCB_LINE_STYLE_ON_OFF_DASH, {2, 2}, 0},
                                     {XCB_LINE_STYLE_ON_OFF_DASH, {5, 2, 1, 2}, 3},
                                     {XCB_LINE_STYLE_DOUBLE_DASH, {3, 1}, 1},
                                     {XCB_LINE_STYLE_DOUBLE_DASH, {1}, 0},
                                     {XCB_LINE_STYLE_DOUBLE_DASH, {4, 3, 2}, 5}};
  using Figure = std::function<void(xcb_connection_t*, xcb_drawable_t, xcb_gcontext_t)>;
  const std::vector<std::pair<std::string, Figure>> figures = {
      {"grid",
       [](xcb_connection_t* c, xcb_drawable_t d, xcb_gcontext_t gc) {
         std::vector<xcb_segment_t> grid;
         for (int16_t i = 0; i <= 10; ++i) {
           grid.push_back({static_cast<int16_t>(4 + 8 * i), 4, static_cast<int16_t>(4 + 8 * i), 58});
           grid.push_back({4, static_cast<int16_t>(4 + 5 * i), 84, static_cast<int16_t>(4 + 5 * i)});
         }
         xcb_poly_segment(c, d, gc, static_cast<uint32_t>(grid.size()), grid.data());
       }},
      // Corners after segments of every length modulo the dash lists, open and closed, and one given
      // relative to the previous point.
      {"polylines",
       [](xcb_connection_t* c, xcb_drawable_t d, xcb_gcontext_t gc) {
         const std::vector<std::vector<xcb_point_t>> lines = {
             {{3, 3}, {9, 3}, {9, 8}, {16, 8}, {16, 12}, {24, 12}, {24, 15}, {33, 15}, {33, 17}, {42, 17}},
             {{48, 4}, {90, 4}, {90, 30}, {48, 30}, {48, 4}},
             {{4, 24}, {4, 58}, {11, 58}, {11, 27}, {19, 27}, {19, 57}, {28, 57}, {28, 26}},
             {{36, 40}, {60, 34}, {80, 58}, {44, 52}, {36, 40}},
             {{86, 60}, {70, 36}, {93, 44}, {64, 62}}};
         for (const auto& line : lines)
           xcb_poly_line(c, XCB_COORD_MODE_ORIGIN, d, gc, static_cast<uint32_t>(line.size()), line.data());
         const xcb_point_t steps[] = {{52, 8}, {3, 0}, {0, 3}, {5, 0}, {0, 5}, {7, 0}, {0, 7}, {-15, 0}};
         xcb_poly_line(c, XCB_COORD_MODE_PREVIOUS, d, gc, 8, steps);
       }},
      {"rectangles",
       [](xcb_connection_t* c, xcb_drawable_t d, xcb_gcontext_t gc) {
         const xcb_rectangle_t boxes[] = {{3, 3, 20, 12},  {27, 3, 7, 7},   {38, 3, 1, 9},  {44, 3, 45, 20},
                                          {3, 20, 30, 40}, {38, 28, 13, 5}, {56, 28, 3, 3}, {40, 38, 50, 22}};
         xcb_poly_rectangle(c, d, gc, 8, boxes);
       }},
      // Inverting, a closed line's last pixel turns its first back where the two fall in drawn dashes.
      {"inverted",
       [](xcb_connection_t* c, xcb_drawable_t d, xcb_gcontext_t gc) {
         uint32_t invert = XCB_GX_INVERT;
         xcb_change_gc(c, gc, XCB_GC_FUNCTION, &invert);
         const xcb_rectangle_t boxes[] = {{3, 3, 10, 10}, {18, 3, 11, 10}, {34, 3, 12, 9}, {50, 3, 9, 9}};
         xcb_poly_rectangle(c, d, gc, 4, boxes);
         const xcb_point_t triangle[] = {{5, 30}, {35, 30}, {35, 58}, {5, 30}};
         xcb_poly_line(c, XCB_COORD_MODE_ORIGIN, d, gc, 4, triangle);
         const xcb_point_t crossing[] = {{50, 30}, {90, 60}, {90, 30}, {50, 60}, {50, 30}};
         xcb_poly_line(c, XCB_COORD_MODE_ORIGIN, d, gc, 5, crossing);
       }},
      // Every octant, steep and shallow, and slopes whose steps fall on dash ends.
      {"diagonals",
       [](xcb_connection_t* c, xcb_drawable_t d, xcb_gcontext_t gc) {
         const xcb_segment_t slanted[] = {{2, 2, 40, 15},   {2, 6, 15, 60},   {44, 60, 6, 48},  {40, 58, 30, 20},
                                          {50, 2, 93, 31},  {93, 36, 52, 10}, {55, 60, 90, 40}, {92, 62, 70, 34},
                                          {20, 30, 41, 51}, {47, 20, 63, 57}, {60, 5, 85, 8},   {88, 10, 86, 33}};
         xcb_poly_segment(c, d, gc, 12, slanted);
       }},
  };
  for (size_t k = 0; k < styles.size(); ++k)
    for (const auto& figure : figures) {
      const Style& style = styles[k];
      Scene scene = [&](xcb_connection_t* c, xcb_drawable_t drawable) {
        xcb_gcontext_t gc = MakeGc(c, drawable, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_LINE_STYLE,
                                   {AllocPixel(c, kBlack), AllocPixel(c, kRed), style.style});
        xcb_set_dashes(c, gc, static_cast<uint16_t>(style.offset), static_cast<uint16_t>(style.dashes.size()),
                       style.dashes.data());
        figure.second(c, drawable, gc);
        xcb_free_gc(c, gc);
      };
      std::string name = "exact-dashes-" + figure.first + std::to_string(k + 1);
      EXPECT_EQ(0, Differing(scene, name)) << name;
    }
}

// Figures far larger than the window, of which only a part crosses it: the work skipped for what cannot
// show leaves the pixels that do show as Xvfb draws them (dashed wide arcs, filled arcs stepped in integers
// and in doubles, round caps and joins of a wide line).
TEST_F(QuillonStrokes, FiguresReachingFarBeyondTheWindowShowTheirVisiblePart) {
  Scene scene = [&](xcb_connection_t* c, xcb_drawable_t drawable) {
    xcb_gcontext_t gc = MakeGc(c, drawable, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND, {AllocPixel(c, kRed), AllocPixel(c, kBlue)});
    xcb_arc_t filled[3] = {{-2430, -2430, 2860, 2860, 0, 360 * 64},
                           {-2500, -2300, 3000, 2600, 10 * 64, 70 * 64},
                           {60, -1500, 1700, 1560, 120 * 64, 100 * 64}};
    xcb_poly_fill_arc(c, drawable, gc, 3, filled);
    uint32_t chord = XCB_ARC_MODE_CHORD;
    xcb_change_gc(c, gc, XCB_GC_ARC_MODE, &chord);
    xcb_arc_t chordArc = {20, 40, 2600, 1200, 100 * 64, 60 * 64};
    xcb_poly_fill_arc(c, drawable, gc, 1, &chordArc);
    uint32_t wide[5] = {AllocPixel(c, kBlack), 9, XCB_LINE_STYLE_DOUBLE_DASH, XCB_CAP_STYLE_ROUND, XCB_JOIN_STYLE_MITER};
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND | XCB_GC_LINE_WIDTH | XCB_GC_LINE_STYLE | XCB_GC_CAP_STYLE | XCB_GC_JOIN_STYLE,
                  wide);
    uint8_t dashes[2] = {7, 4};
    xcb_set_dashes(c, gc, 0, 2, dashes);
    xcb_arc_t outline[2] = {{-1950, -700, 2000, 1500, -40 * 64, 80 * 64}, {30, -1200, 1600, 1250, 200 * 64, 100 * 64}};
    xcb_poly_arc(c, drawable, gc, 2, outline);
    uint32_t round[3] = {201, XCB_LINE_STYLE_SOLID, XCB_JOIN_STYLE_ROUND};
    xcb_change_gc(c, gc, XCB_GC_LINE_WIDTH | XCB_GC_LINE_STYLE | XCB_GC_JOIN_STYLE, round);
    uint32_t green = AllocPixel(c, 0x00A000);
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &green);
    xcb_point_t line[3] = {{-400, -300}, {-70, 120}, {-300, 400}};
    xcb_poly_line(c, XCB_COORD_MODE_ORIGIN, drawable, gc, 3, line);
    xcb_free_gc(c, gc);
  };
  EXPECT_EQ(0, Differing(scene, "far-figures")) << "far-figures";
  EXPECT_EQ(0, Differing(scene, "far-figures-pixmap", true)) << "far-figures in a pixmap";
}

// The general drawing mode chosen on the Graphics page takes effect at once: in Windows mode GDI draws the
// thin arcs and the wide line by its own rules, and once Correct is saved (no restart asked) the same
// requests give exactly what Xvfb draws.
class QuillonStrokesWindowsMode : public QuillonStrokes {
 protected:
  std::string Settings() const override { return "GraphicsMode=1\r\n"; }
};

TEST_F(QuillonStrokesWindowsMode, TheGraphicsPagesCorrectModeDrawsAsXvfbAtOnce) {
  Scene scene = [&](xcb_connection_t* c, xcb_drawable_t drawable) {
    xcb_gcontext_t gc = MakeGc(c, drawable, XCB_GC_FOREGROUND, {AllocPixel(c, kBlack)});
    xcb_arc_t arcs[2] = {{6, 6, 50, 40, 0, 180 * 64}, {30, 10, 60, 50, 45 * 64, 225 * 64}};
    xcb_poly_arc(c, drawable, gc, 2, arcs);
    uint32_t wide[2] = {7, XCB_JOIN_STYLE_MITER};
    xcb_change_gc(c, gc, XCB_GC_LINE_WIDTH | XCB_GC_JOIN_STYLE, wide);
    xcb_point_t line[3] = {{10, 55}, {40, 30}, {85, 58}};
    xcb_poly_line(c, XCB_COORD_MODE_ORIGIN, drawable, gc, 3, line);
    xcb_free_gc(c, gc);
  };
  EXPECT_GT(Differing(scene, "windows-mode"), 0) << "GDI's own arcs and lines";
  std::string out;
  ASSERT_EQ(0, RunWindowsProgram("tests/peers/panel_user.exe",
                                 {"send:5:0", "wait:Quillon Control Panel", "press:277", "wait:Graphics",
                                  "set:120:Correct", "press:1", "gone:Graphics", "sleep:300", "wait:Quillon Control Panel", "press:2", "gone:Quillon Control Panel"},
                                 &out))
      << out;
  EXPECT_NE(std::string::npos, ReadAll(PrefixIni()).find("GraphicsMode=0\r\n"));
  EXPECT_EQ(0, Differing(scene, "correct-mode"));
}

}  // namespace
