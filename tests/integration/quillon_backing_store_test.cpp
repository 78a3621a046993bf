// Backing store against quillon32.exe: a window that asks for it, covered by another window and uncovered
// again, shows its contents (drawn before and while it was covered) without its client drawing them again
// and without an Expose event, both in GetImage and on the screen that Wine shows.
#include <xcb/xcb.h>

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

constexpr uint32_t kWhite = 0xFFFFFF, kBlue = 0x0000FF;

class QuillonBackingStore : public quillon_test::PictureTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (HasFatalFailure()) return;
    // Backing store is off unless the settings make it available.
    StartServerWithSettings("BackingStore=1\r\n");
    if (HasFatalFailure()) return;
    ConnectToBoth();
  }

  xcb_window_t Window(int x, int y, int width, int height, uint32_t colour, uint32_t backingStore,
                      uint32_t eventMask) {
    xcb_connection_t* c = ours_.get();
    const xcb_screen_t* screen = FirstScreen(c);
    xcb_window_t window = xcb_generate_id(c);
    uint32_t values[4] = {AllocPixel(c, colour), backingStore, 1, eventMask};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, static_cast<int16_t>(x),
                      static_cast<int16_t>(y), static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_BACKING_STORE | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK,
                      values);
    return window;
  }

  void Fill(xcb_window_t window, uint32_t colour, xcb_rectangle_t box) {
    xcb_connection_t* c = ours_.get();
    xcb_gcontext_t gc = xcb_generate_id(c);
    uint32_t pixel = AllocPixel(c, colour);
    xcb_create_gc(c, gc, window, XCB_GC_FOREGROUND, &pixel);
    xcb_poly_fill_rectangle(c, window, gc, 1, &box);
    xcb_free_gc(c, gc);
  }

  // The Expose events that arrived for the window since the last call.
  int ExposesOf(xcb_window_t window) {
    RoundTrip(ours_.get());
    int n = 0;
    while (xcb_generic_event_t* e = xcb_poll_for_event(ours_.get())) {
      if ((e->response_type & 0x7F) == XCB_EXPOSE && reinterpret_cast<xcb_expose_event_t*>(e)->window == window) ++n;
      free(e);
    }
    return n;
  }

  Picture WholeScreen() {
    const xcb_screen_t* s = FirstScreen(screen_.get());
    return ReadPicture(screen_.get(), s->root, 0, 0, s->width_in_pixels, s->height_in_pixels);
  }

};

TEST_F(QuillonBackingStore, UncoveredWindowGetsItsContentsBackWithoutRedrawing) {
  xcb_connection_t* c = ours_.get();
  ASSERT_GT(FirstScreen(c)->backing_stores, 0) << "the screen offers no backing store";
  // Each window draws in colours of its own, so that the screen shows each pair once.
  struct Case {
    uint32_t attribute;
    bool raise;  // uncovered by raising the window, else by unmapping the cover
    uint32_t before, meanwhile;
  };
  const Case cases[] = {{XCB_BACKING_STORE_ALWAYS, false, 0xFF0000, 0xFFFF00},
                        {XCB_BACKING_STORE_WHEN_MAPPED, true, 0xC00080, 0x80FF00},
                        {XCB_BACKING_STORE_WHEN_MAPPED, false, 0x00C0C0, 0xFF8000}};
  int place = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.attribute == XCB_BACKING_STORE_ALWAYS ? "Always" : "WhenMapped") +
                 (k.raise ? ", raised" : ", cover unmapped"));
    int x = 20 + 200 * place++, y = 20;
    xcb_window_t backed = Window(x, y, 120, 90, kWhite, k.attribute, XCB_EVENT_MASK_EXPOSURE);
    xcb_map_window(c, backed);
    ExposesOf(backed);
    Fill(backed, k.before, {10, 10, 60, 40});
    // The cover, inside the window, hides the right half of the red box and the place of the yellow one,
    // which is drawn while it is covered.
    xcb_window_t cover = Window(x + 40, y + 20, 70, 60, kBlue, XCB_BACKING_STORE_NOT_USEFUL, 0);
    xcb_map_window(c, cover);
    Fill(backed, k.meanwhile, {80, 50, 20, 20});
    ASSERT_TRUE(RoundTrip(c));
    // An image of the covered window reads the covered part from backing store.
    Picture hidden = ReadPicture(c, backed, 80, 50, 20, 20);
    EXPECT_EQ(FindColour(hidden, k.meanwhile).count, 20 * 20) << "GetImage while covered";
    if (k.raise) {
      const uint32_t above = XCB_STACK_MODE_ABOVE;
      xcb_configure_window(c, backed, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    } else {
      xcb_unmap_window(c, cover);
    }
    ASSERT_TRUE(RoundTrip(c));
    EXPECT_EQ(ExposesOf(backed), 0) << "the client was asked to draw again";

    std::vector<uint32_t> read = ReadPicture(c, backed, 0, 0, 120, 90).pixels;
    ASSERT_EQ(read.size(), 120u * 90u);
    int wrong = 0;
    for (int row = 0; row < 90; ++row)
      for (int column = 0; column < 120; ++column) {
        bool red = column >= 10 && column < 70 && row >= 10 && row < 50;
        bool yellow = column >= 80 && column < 100 && row >= 50 && row < 70;
        uint32_t expected = red ? k.before : yellow ? k.meanwhile : kWhite;
        if (read[static_cast<size_t>(row) * 120 + column] != expected && ++wrong <= 5)
          ADD_FAILURE() << "GetImage at " << column << "," << row << ": " << std::hex
                        << read[static_cast<size_t>(row) * 120 + column] << ", expected " << expected;
      }
    EXPECT_EQ(wrong, 0);

    // What Wine shows: the whole red box and the yellow one, 70 right of and 40 below it. Wine draws on
    // its display after our round trip has ended, later still on a busy machine.
    Picture shown;
    Found red{}, yellow{};
    for (int tries = 0; tries < 30; ++tries) {
      shown = WholeScreen();
      red = FindColour(shown, k.before);
      yellow = FindColour(shown, k.meanwhile);
      if (red.count == 60 * 40 && yellow.count == 20 * 20 && FindColour(shown, kBlue).count == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(red.count, 60 * 40);
    EXPECT_EQ(yellow.count, 20 * 20);
    EXPECT_EQ(yellow.x - red.x, 70);
    EXPECT_EQ(yellow.y - red.y, 40);
    EXPECT_EQ(FindColour(shown, kBlue).count, 0);
    if (HasFailure()) SavePicture(shown, workDir + "/screen" + std::to_string(place) + ".ppm");
    xcb_destroy_window(c, cover);
    ASSERT_TRUE(RoundTrip(c));
  }
}

// Scrolling a half-covered window up by CopyArea: the rows that come from under the cover are copied out
// of backing store, the rows that move under it are kept there, and no part is reported as exposed.
TEST_F(QuillonBackingStore, CopyAreaInsideACoveredWindowUsesTheSavedContents) {
  xcb_connection_t* c = ours_.get();
  const uint32_t top = 0xFF0000, middle = 0xFFFF00, bottom = 0xC00080;
  xcb_window_t backed = Window(20, 20, 120, 90, kWhite, XCB_BACKING_STORE_ALWAYS, XCB_EVENT_MASK_EXPOSURE);
  xcb_map_window(c, backed);
  ExposesOf(backed);
  Fill(backed, top, {0, 0, 120, 30});
  Fill(backed, middle, {0, 30, 120, 30});
  Fill(backed, bottom, {0, 60, 120, 30});
  xcb_window_t cover = Window(20, 65, 120, 45, kBlue, XCB_BACKING_STORE_NOT_USEFUL, 0);
  xcb_map_window(c, cover);
  ASSERT_TRUE(RoundTrip(c));
  xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, backed, 0, nullptr);  // graphics exposures on
  xcb_copy_area(c, backed, backed, gc, 0, 30, 0, 0, 120, 60);
  xcb_free_gc(c, gc);
  ASSERT_TRUE(RoundTrip(c));
  int graphicsExposes = 0, noExposes = 0;
  while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
    graphicsExposes += (e->response_type & 0x7F) == XCB_GRAPHICS_EXPOSURE;
    noExposes += (e->response_type & 0x7F) == XCB_NO_EXPOSURE;
    free(e);
  }
  EXPECT_EQ(graphicsExposes, 0);
  EXPECT_EQ(noExposes, 1);
  xcb_unmap_window(c, cover);
  ASSERT_TRUE(RoundTrip(c));
  EXPECT_EQ(ExposesOf(backed), 0);
  std::vector<uint32_t> read = ReadPicture(c, backed, 0, 0, 120, 90).pixels;
  ASSERT_EQ(read.size(), 120u * 90u);
  int wrong = 0;
  for (int row = 0; row < 90; ++row)
    for (int column = 0; column < 120; ++column) {
      uint32_t expected = row < 30 ? middle : bottom;
      uint32_t got = read[static_cast<size_t>(row) * 120 + column];
      if (got != expected && ++wrong <= 5)
        ADD_FAILURE() << "at " << column << "," << row << ": " << std::hex << got << ", expected " << expected;
    }
  EXPECT_EQ(wrong, 0);
}

// A client that answers every Expose by filling the exposed box with a colour of its own, so that the final
// picture shows which parts came back from backing store and which the client was asked to draw.
class ExposePainter {
 public:
  explicit ExposePainter(xcb_connection_t* c) : c_(c) {}

  xcb_window_t Window(int x, int y, int width, int height, uint32_t colour, uint32_t bitGravity,
                      uint32_t backingStore, uint32_t eventMask) {
    const xcb_screen_t* screen = FirstScreen(c_);
    xcb_window_t window = xcb_generate_id(c_);
    uint32_t values[5] = {AllocPixel(c_, colour), bitGravity, backingStore, 1, eventMask};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, screen->root, static_cast<int16_t>(x),
                      static_cast<int16_t>(y), static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_BIT_GRAVITY | XCB_CW_BACKING_STORE | XCB_CW_OVERRIDE_REDIRECT |
                          XCB_CW_EVENT_MASK,
                      values);
    return window;
  }

  void Fill(xcb_window_t window, uint32_t colour, int x, int y, int width, int height) {
    xcb_gcontext_t gc = xcb_generate_id(c_);
    uint32_t pixel = AllocPixel(c_, colour);
    xcb_create_gc(c_, gc, window, XCB_GC_FOREGROUND, &pixel);
    xcb_rectangle_t box = {static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint16_t>(width),
                           static_cast<uint16_t>(height)};
    xcb_poly_fill_rectangle(c_, window, gc, 1, &box);
    xcb_free_gc(c_, gc);
  }

  // Paints what the server asked the client to draw since the last call; answers the exposed area.
  int AnswerExposes(xcb_window_t window, uint32_t colour) {
    RoundTrip(c_);
    int area = 0;
    while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
      auto* expose = reinterpret_cast<xcb_expose_event_t*>(e);
      if ((e->response_type & 0x7F) == XCB_EXPOSE && expose->window == window) {
        area += expose->width * expose->height;
        if (colour) Fill(window, colour, expose->x, expose->y, expose->width, expose->height);
      }
      free(e);
    }
    RoundTrip(c_);
    return area;
  }

 private:
  xcb_connection_t* c_;
};

constexpr uint32_t kRed = 0xFF0000, kYellow = 0xFFFF00, kGreen = 0x00FF00, kMagenta = 0xFF00FF;

struct ReshapeCase {
  const char* name;
  uint32_t bitGravity;
  uint16_t mask;
  std::vector<uint32_t> values;
};

// A window drawn red and yellow, covered in part by another window and drawn on there (green), then moved
// or resized: what its client sees after the cover went away, as an image of the window and as a count of
// the pixels it was asked to draw again; with a connection to the screen that shows the server, whether
// that screen shows each colour of the image as often as the image does.
struct ReshapedWindow {
  Picture image;
  int exposedAfterChange = 0, exposedAfterUncover = 0;
  bool screenShowsTheImage = false;
};

bool ScreenShows(xcb_connection_t* screen, const Picture& image) {
  const xcb_screen_t* s = FirstScreen(screen);
  // Wine draws on its display after our round trip has ended, later still on a busy machine.
  for (int tries = 0; tries < 30; ++tries) {
    Picture shown = ReadPicture(screen, s->root, 0, 0, s->width_in_pixels, s->height_in_pixels);
    bool same = true;
    for (uint32_t colour : {kRed, kYellow, kGreen, kMagenta})
      same = same && FindColour(shown, colour).count == FindColour(image, colour).count;
    if (same) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

ReshapedWindow ReshapeCoveredWindow(xcb_connection_t* c, const ReshapeCase& k, xcb_connection_t* shownOn = nullptr) {
  ExposePainter client(c);
  xcb_window_t backed = client.Window(20, 20, 120, 90, kWhite, k.bitGravity, XCB_BACKING_STORE_ALWAYS,
                                      XCB_EVENT_MASK_EXPOSURE);
  xcb_map_window(c, backed);
  client.AnswerExposes(backed, 0);
  client.Fill(backed, kRed, 0, 0, 60, 90);
  client.Fill(backed, kYellow, 60, 0, 60, 90);
  xcb_window_t cover = client.Window(100, 40, 80, 50, kBlue, 0, XCB_BACKING_STORE_NOT_USEFUL, 0);
  xcb_map_window(c, cover);
  client.Fill(backed, kGreen, 70, 30, 30, 20);
  client.AnswerExposes(backed, 0);
  xcb_configure_window(c, backed, k.mask, k.values.data());
  ReshapedWindow result;
  result.exposedAfterChange = client.AnswerExposes(backed, kMagenta);
  xcb_unmap_window(c, cover);
  result.exposedAfterUncover = client.AnswerExposes(backed, kMagenta);
  xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, backed), nullptr);
  if (geometry) result.image = ReadPicture(c, backed, 0, 0, geometry->width, geometry->height);
  free(geometry);
  if (shownOn) result.screenShowsTheImage = ScreenShows(shownOn, result.image);
  xcb_destroy_window(c, backed);
  xcb_destroy_window(c, cover);
  RoundTrip(c);
  return result;
}

// The saved contents of a partly covered window follow its bit gravity through a resize, a resize with
// Forget gravity has the covered part drawn again, and a move keeps them: the window's pixels end as they
// do on Xvfb with backing store, the same client answering the same Expose events.
TEST_F(QuillonBackingStore, ResizedAndMovedCoveredWindowsKeepTheirContentsAsXvfbDoes) {
  XvfbDisplay reference;
  std::string problem;
  ASSERT_TRUE(reference.Start(workDir + "/reference-xvfb.out", &problem, {"+bs"})) << problem;
  Connection theirs = Connect(":" + std::to_string(reference.number()));
  ASSERT_FALSE(xcb_connection_has_error(theirs.get()));
  ASSERT_GT(FirstScreen(theirs.get())->backing_stores, 0) << "the reference offers no backing store";
  const uint16_t size = XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT;
  const uint16_t place = XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y;
  const ReshapeCase cases[] = {
      {"Forget, grown in place", XCB_GRAVITY_BIT_FORGET, size, {140, 110}},
      {"NorthWest, grown in place", XCB_GRAVITY_NORTH_WEST, size, {140, 110}},
      {"SouthEast, grown in place", XCB_GRAVITY_SOUTH_EAST, size, {140, 110}},
      {"Center, shrunk", XCB_GRAVITY_CENTER, size, {100, 70}},
      {"Static, moved up left and grown", XCB_GRAVITY_STATIC, place | size, {10, 10, 150, 120}},
      {"NorthWest, moved further under the cover", XCB_GRAVITY_NORTH_WEST, place, {40, 30}},
  };
  for (const ReshapeCase& k : cases) {
    SCOPED_TRACE(k.name);
    ReshapedWindow got = ReshapeCoveredWindow(ours_.get(), k, screen_.get());
    ReshapedWindow expected = ReshapeCoveredWindow(theirs.get(), k);
    ASSERT_FALSE(expected.image.Empty());
    ASSERT_EQ(got.image.width, expected.image.width);
    ASSERT_EQ(got.image.height, expected.image.height);
    int wrong = 0;
    for (int y = 0; y < got.image.height; ++y)
      for (int x = 0; x < got.image.width; ++x)
        if (got.image.At(x, y) != expected.image.At(x, y) && ++wrong <= 3)
          ADD_FAILURE() << "at " << x << "," << y << ": " << std::hex << got.image.At(x, y) << ", Xvfb "
                        << expected.image.At(x, y);
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(got.screenShowsTheImage) << "Wine's screen does not show what GetImage read";
    EXPECT_EQ(got.exposedAfterChange, expected.exposedAfterChange) << "pixels the client was asked to draw";
    // Dropped contents leave no pixmap when the hidden part changes size, so the part the client was
    // asked to draw at once is asked for again when it shows; Xvfb asks once.
    if (k.bitGravity != XCB_GRAVITY_BIT_FORGET) {
      EXPECT_EQ(got.exposedAfterUncover, 0) << "the client was asked to draw again when the cover went";
    }
    if (HasFailure()) {
      SavePicture(got.image, workDir + "/ours-" + std::to_string(&k - cases) + ".ppm");
      SavePicture(expected.image, workDir + "/xvfb-" + std::to_string(&k - cases) + ".ppm");
    }
  }
  reference.Stop();
}

// Fast Mode (Server page): when another program takes the activation, the server keeps what its windows
// with backing store show, and a moment after it is active again it puts that back on the screen, since
// another program's windows may have covered them meanwhile. A band drawn through the root window
// (IncludeInferiors) is not kept in a window's backing store, so on the window's part the band goes: with
// Fast Mode on it does, without it stays. The box changes the running server at once, both ways.
TEST_F(QuillonBackingStore, FastModePutsBackWhatAWindowShowedWhenTheServerIsActiveAgain) {
  xcb_connection_t* c = ours_.get();
  ExposePainter client(c);
  constexpr uint32_t kInk = 0xC03070, kBand = kGreen;  // colours nothing else on the screen shows
  constexpr int kWhole = 100 * 60, kBandOnWindow = 100 * 20, kBandOnRoot = 40 * 20;
  const xcb_window_t root = FirstScreen(c)->root;
  struct Seen {
    int bandShown = -1, inkShown = -1, exposed = -1;
  };
  auto screenShows = [&](int band, int ink, int timeoutMs) {
    Seen seen;
    for (int waited = 0; waited <= timeoutMs; waited += 100) {
      Picture shown = WholeScreen();
      seen.bandShown = FindColour(shown, kBand).count;
      seen.inkShown = FindColour(shown, kInk).count;
      if (seen.bandShown == band && seen.inkShown == ink) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return seen;
  };
  int turn = 0;
  // A window in ink; another program takes the activation; a band is drawn across the window through the
  // root; the server becomes active again: what the screen shows once Fast Mode would have put the window
  // back, and the area its client was asked to draw.
  auto bandWhileAway = [&](bool putBack) {
    xcb_window_t backed = client.Window(40, 60, 100, 60, kWhite, XCB_GRAVITY_NORTH_WEST,
                                        XCB_BACKING_STORE_WHEN_MAPPED, XCB_EVENT_MASK_EXPOSURE);
    xcb_map_window(c, backed);
    client.AnswerExposes(backed, kInk);
    EXPECT_EQ(kWhole, screenShows(0, kWhole, 3000).inkShown) << "the window does not show";
    ChildProcess away;
    std::string problem, log = "away" + std::to_string(++turn) + ".out";
    if (!server.StartWindowsProgram("tests/peers/windows_user.exe", {"away", "2000"}, log, &away, &problem)) {
      ADD_FAILURE() << problem;
      return Seen{};
    }
    for (int waited = 0; waited < 10000 && ReadAll(workDir + "/" + log).find("away") == std::string::npos;
         waited += 100)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    xcb_gcontext_t gc = xcb_generate_id(c);
    uint32_t values[2] = {AllocPixel(c, kBand), XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS};
    xcb_create_gc(c, gc, root, XCB_GC_FOREGROUND | XCB_GC_SUBWINDOW_MODE, values);
    xcb_rectangle_t band = {20, 80, 140, 20};
    xcb_poly_fill_rectangle(c, root, gc, 1, &band);
    xcb_free_gc(c, gc);
    RoundTrip(c);
    Seen drawn = screenShows(kBandOnWindow + kBandOnRoot, kWhole - kBandOnWindow, 3000);
    EXPECT_EQ(kBandOnWindow + kBandOnRoot, drawn.bandShown) << "the band does not show";
    int status = 0;
    bool ended = away.WaitExit(20000, &status);
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadAll(workDir + "/" + log);
    // The server puts its windows back FastBackingStoreDelay (2) seconds after it is active again; without
    // Fast Mode the band is looked for as long.
    Seen seen;
    if (putBack) {
      seen = screenShows(kBandOnRoot, kWhole, 10000);
    } else {
      std::this_thread::sleep_for(std::chrono::seconds(4));
      seen = screenShows(kBandOnWindow + kBandOnRoot, kWhole - kBandOnWindow, 0);
    }
    seen.exposed = client.AnswerExposes(backed, 0);
    xcb_clear_area(c, 0, root, 0, 0, 0, 0);
    xcb_destroy_window(c, backed);
    RoundTrip(c);
    return seen;
  };
  auto setFastMode = [&](bool on) {
    std::string out;
    EXPECT_EQ(0, RunWindowsProgram("tests/peers/panel_user.exe",
                                   {"send:5:0", "wait:Quillon Control Panel", "press:272", "wait:Server",
                                    std::string("set:148:") + (on ? "1" : "0"), "press:1", "gone:Server",
                                    "wait:Quillon Control Panel", "press:2", "gone:Quillon Control Panel"},
                                   &out))
        << out;
    std::string line = std::string("\nServerOptions=") + (on ? "21" : "17") + "\r";
    for (int tries = 0; tries < 30 && ReadAll(PrefixIni()).find(line) == std::string::npos; ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(std::string::npos, ReadAll(PrefixIni()).find(line)) << "Fast Mode not saved";
  };
  auto expectPutBack = [&](const Seen& seen, const char* when) {
    EXPECT_EQ(kBandOnRoot, seen.bandShown) << when;
    EXPECT_EQ(kWhole, seen.inkShown) << when;
    EXPECT_EQ(0, seen.exposed) << when;
  };
  auto expectLeft = [&](const Seen& seen, const char* when) {
    EXPECT_EQ(kBandOnWindow + kBandOnRoot, seen.bandShown) << when;
    EXPECT_EQ(kWhole - kBandOnWindow, seen.inkShown) << when;
    EXPECT_EQ(0, seen.exposed) << when;
  };

  expectPutBack(bandWhileAway(true), "Fast Mode on (the setting's default)");
  setFastMode(false);
  expectLeft(bandWhileAway(false), "Fast Mode off");
  setFastMode(true);
  expectPutBack(bandWhileAway(true), "Fast Mode on again");
  // The same connection served all along: no restart.
  EXPECT_TRUE(RoundTrip(c));
}

}  // namespace
