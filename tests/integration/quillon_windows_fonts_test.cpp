// The "Microsoft Windows Fonts" element against quillon32.exe under Wine: Wine's fonts listed by the filter
// bits of FontsOptions with metrics and properties measured by Windows, and text of them drawn by GDI.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "quillon_pictures.h"
#include "quillon_server.h"

namespace {

using quillon_test::ClientRun;
using quillon_test::Lines;

class QuillonWindowsFonts : public quillon_test::ServerTest {
 protected:
  // The server with the given FontsOptions; the prepared path has the Windows fonts after the directories.
  void StartWith(int options, int maxSize = 48) {
    StartServerWithSettings("FontsOptions=" + std::to_string(options) + "\r\nMaxFontSize=" + std::to_string(maxSize) +
                            "\r\n");
    if (HasFatalFailure()) return;
    keep_ = quillon_test::Connect(server.Address());
  }
  std::vector<std::string> WindowsNames() {
    ClientRun list = server.RunClient({"xlsfonts", "-fn", "-microsoft windows-*"});
    EXPECT_EQ(0, list.exitCode) << list.Describe();
    return Lines(list.out);
  }
  // A mapped white window at 10,10 for text to be drawn on.
  xcb_window_t WhitePaper(uint16_t width, uint16_t height) {
    xcb_connection_t* c = keep_.get();
    const xcb_screen_t* screen = quillon_test::FirstScreen(c);
    xcb_window_t window = xcb_generate_id(c);
    uint32_t attributes[2] = {screen->white_pixel, 1u};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 10, 10, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                      attributes);
    xcb_map_window(c, window);
    return window;
  }
  quillon_test::Connection keep_{nullptr, xcb_disconnect};
};

// Wine offers TrueType faces (no raster ones): they are listed at the largest size only, in the ANSI
// character set unless non-ANSI faces are asked for, and not at all without the vector-font bit.
TEST_F(QuillonWindowsFonts, TheFilterBitsChooseTheFacesAndOtherThanRasterFacesComeAtTheLargestSize) {
  StartWith(0x02);
  EXPECT_TRUE(WindowsNames().empty());
  keep_.reset();
  server.Stop();
  StartWith(0x04, 40);
  std::vector<std::string> ansi = WindowsNames();
  ASSERT_FALSE(ansi.empty()) << "no TrueType faces listed";
  for (const std::string& name : ansi) {
    EXPECT_NE(std::string::npos, name.find("-400-")) << name;  // 40 points
    EXPECT_NE(std::string::npos, name.find("-iso8859-1")) << name;
  }
  keep_.reset();
  server.Stop();
  StartWith(0x05, 40);
  std::vector<std::string> all = WindowsNames();
  EXPECT_GT(all.size(), ansi.size());
}

TEST_F(QuillonWindowsFonts, ListedFontsShowWindowsMetricsAndDrawText) {
  StartWith(0x06, 12);
  std::vector<std::string> names = WindowsNames();
  ASSERT_FALSE(names.empty());
  std::string proportional, fixed;
  for (const std::string& name : names) {
    if (proportional.empty() && name.find("-p-") != std::string::npos && name.find("iso8859-1") != std::string::npos)
      proportional = name;
    if (fixed.empty() && name.find("-m-") != std::string::npos && name.find("iso8859-1") != std::string::npos)
      fixed = name;
  }
  ASSERT_FALSE(proportional.empty()) << "no proportional face";
  ClientRun info = server.RunClient({"xlsfonts", "-ll", "-fn", proportional});
  EXPECT_EQ(0, info.exitCode) << info.Describe();
  EXPECT_NE(std::string::npos, info.out.find("QUAD_WIDTH")) << info.Describe();
  EXPECT_NE(std::string::npos, info.out.find("-Microsoft Windows-")) << info.Describe();  // FONT keeps its case
  EXPECT_NE(std::string::npos, info.out.find("ascent:")) << info.Describe();
  // xfd with the proportional face and xterm with a fixed-pitch one run and stay up.
  ClientRun xfd = server.RunClient({"xfd", "-fn", proportional}, 3000);
  EXPECT_FALSE(xfd.finished) << "xfd ended: " << xfd.Describe();
  if (!fixed.empty()) {
    ClientRun xterm = server.RunClient({"xterm", "-fn", fixed, "-e", "sleep", "5"}, 3000);
    EXPECT_FALSE(xterm.finished) << "xterm ended: " << xterm.Describe();
  }
}

// ImageText of a Windows font: ink inside the text's extents box, and none outside it.
TEST_F(QuillonWindowsFonts, TextInAWindowsFontInksOnlyItsExtents) {
  StartWith(0x04, 24);
  std::vector<std::string> names = WindowsNames();
  ASSERT_FALSE(names.empty());
  std::string face;
  for (const std::string& name : names)
    if (face.empty() && name.find("-p-") != std::string::npos && name.find("iso8859-1") != std::string::npos) face = name;
  ASSERT_FALSE(face.empty());
  xcb_connection_t* c = keep_.get();
  const xcb_screen_t* screen = quillon_test::FirstScreen(c);
  xcb_window_t window = WhitePaper(400, 80);
  xcb_font_t font = xcb_generate_id(c);
  xcb_generic_error_t* error =
      xcb_request_check(c, xcb_open_font_checked(c, font, static_cast<uint16_t>(face.size()), face.c_str()));
  ASSERT_EQ(nullptr, error) << face;
  xcb_gcontext_t gc = xcb_generate_id(c);
  uint32_t values[3] = {screen->black_pixel, screen->white_pixel, font};
  xcb_create_gc(c, gc, window, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_FONT, values);
  const std::string text = "Quillon";
  std::vector<xcb_char2b_t> wide;
  for (char ch : text) wide.push_back({0, static_cast<uint8_t>(ch)});
  xcb_query_text_extents_reply_t* extents = xcb_query_text_extents_reply(
      c, xcb_query_text_extents(c, font, static_cast<uint32_t>(wide.size()), wide.data()), nullptr);
  ASSERT_NE(nullptr, extents);
  int x = 20, y = 50;
  int left = x + extents->overall_left, right = x + extents->overall_right;
  int top = y - extents->overall_ascent, bottom = y + extents->overall_descent;
  free(extents);
  quillon_test::Picture picture;
  int inside = 0, outside = 0;
  for (int tries = 0; tries < 20 && inside == 0; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    xcb_clear_area(c, 0, window, 0, 0, 0, 0);
    xcb_image_text_8(c, static_cast<uint8_t>(text.size()), window, gc, static_cast<int16_t>(x), static_cast<int16_t>(y),
                     text.c_str());
    picture = quillon_test::ReadPicture(c, window, 0, 0, 400, 80);
    ASSERT_FALSE(picture.Empty());
    inside = outside = 0;
    for (int py = 0; py < picture.height; ++py)
      for (int px = 0; px < picture.width; ++px) {
        // Wine smooths TrueType text: any pixel that is not the white paper is ink.
        if (picture.At(px, py) == 0xFFFFFF) continue;
        bool in = px >= left && px < right + 1 && py >= top && py < bottom;
        ++(in ? inside : outside);
      }
  }
  EXPECT_GT(inside, 20) << face << " drew no text";
  EXPECT_EQ(0, outside) << face << " drew outside its extents";
}

// The ink of text drawn by one font: the box relative to the text's origin, and its rows ('#' ink).
struct Ink {
  int left = 0, top = 0, right = 0, bottom = 0;
  int ascent = 0, descent = 0;  // of the font, as GDI measures it
  std::vector<std::string> rows;
};

Ink InkOf(const quillon_test::Picture& picture, int originX, int originY) {
  Ink ink;
  ink.left = picture.width;
  ink.top = picture.height;
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x)
      if (picture.At(x, y) != 0xFFFFFF) {
        ink.left = std::min(ink.left, x), ink.right = std::max(ink.right, x + 1);
        ink.top = std::min(ink.top, y), ink.bottom = y + 1;
      }
  for (int y = ink.top; y < ink.bottom; ++y) {
    std::string row;
    for (int x = ink.left; x < ink.right; ++x) row += picture.At(x, y) != 0xFFFFFF ? '#' : '.';
    ink.rows.push_back(row);
  }
  ink.left -= originX, ink.right -= originX, ink.top -= originY, ink.bottom -= originY;
  return ink;
}

Ink InkPrinted(const std::string& out) {
  Ink ink;
  for (const std::string& line : Lines(out)) {
    if (line.rfind("ink=", 0) == 0)
      std::sscanf(line.c_str(), "ink=%d,%d,%d,%d", &ink.left, &ink.top, &ink.right, &ink.bottom);
    if (line.rfind("row=", 0) == 0) ink.rows.push_back(line.substr(4));
    if (line.rfind("metrics=", 0) == 0) std::sscanf(line.c_str(), "metrics=%d,%d", &ink.ascent, &ink.descent);
  }
  return ink;
}

// With scaling, TrueType faces are also listed by their scalable names; a name with a pixel size in place
// of the zeros opens the face at that size (the same size twice gives the same font), and its text is
// drawn as GDI draws the face at that height.
TEST_F(QuillonWindowsFonts, ScalableNamesOpenAtTheAskedSizeAndDrawAsGdiDrawsTheFace) {
  StartWith(0x0C, 24);
  ClientRun list = server.RunClient({"xlsfonts", "-fn", "-microsoft windows-*-normal-r-normal--0-0-*-*-p-0-iso8859-1"});
  std::vector<std::string> scalable = Lines(list.out);
  ASSERT_FALSE(scalable.empty()) << list.Describe();
  // A text face (a symbol or math face has metrics of its own).
  std::string name = scalable[0];
  for (const std::string& listed : scalable)
    if (listed.find(" sans-") != std::string::npos) {
      name = listed;
      break;
    }
  ClientRun info = server.RunClient({"xlsfonts", "-ll", "-fn", name});
  EXPECT_NE(std::string::npos, info.out.find("POINT_SIZE")) << info.Describe();
  size_t zeros = name.find("--0-0-");
  ASSERT_NE(std::string::npos, zeros) << name;
  auto sized = [&](int pixels) { return name.substr(0, zeros) + "--" + std::to_string(pixels) + name.substr(zeros + 3); };
  // The face field: the third of the name.
  size_t faceStart = name.find('-', 1) + 1;
  std::string face = name.substr(faceStart, name.find('-', faceStart) - faceStart);

  xcb_connection_t* c = keep_.get();
  auto open = [&](const std::string& fontName) {
    xcb_font_t font = xcb_generate_id(c);
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_open_font_checked(c, font, static_cast<uint16_t>(fontName.size()), fontName.c_str()));
    EXPECT_EQ(nullptr, error) << fontName;
    free(error);
    return font;
  };
  auto height = [&](xcb_font_t font) {
    xcb_query_font_reply_t* q = xcb_query_font_reply(c, xcb_query_font(c, font), nullptr);
    int h = q ? q->font_ascent + q->font_descent : -1;
    free(q);
    return h;
  };
  xcb_font_t twenty = open(sized(20)), again = open(sized(20)), thirty = open(sized(30));
  EXPECT_EQ(height(twenty), height(again));
  EXPECT_GT(height(thirty), height(twenty)) << sized(30);

  const xcb_screen_t* screen = quillon_test::FirstScreen(c);
  xcb_window_t window = WhitePaper(300, 60);
  xcb_gcontext_t gc = xcb_generate_id(c);
  uint32_t values[3] = {screen->black_pixel, screen->white_pixel, twenty};
  xcb_create_gc(c, gc, window, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_FONT, values);
  const std::string text = "Quillon";
  const int x = 20, y = 40;
  quillon_test::Picture picture;
  Ink ours;
  for (int tries = 0; tries < 20 && ours.rows.empty(); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    xcb_clear_area(c, 0, window, 0, 0, 0, 0);
    xcb_image_text_8(c, static_cast<uint8_t>(text.size()), window, gc, x, y, text.c_str());
    picture = quillon_test::ReadPicture(c, window, 0, 0, 300, 60);
    ASSERT_FALSE(picture.Empty());
    ours = InkOf(picture, x, y);
  }
  std::string folder = Runtime() + "/../font-pictures";
  std::filesystem::create_directories(folder);
  quillon_test::SavePicturePng(picture, folder + "/" + face + " 20 pixels.png");
  std::string out;
  ASSERT_EQ(0, RunWindowsProgram("tests/peers/windows_user.exe", {"gdi-text", face, "20", text}, &out)) << out;
  Ink gdi = InkPrinted(out);
  ASSERT_FALSE(gdi.rows.empty()) << out;
  EXPECT_EQ(gdi.ascent + gdi.descent, height(twenty)) << sized(20);
  EXPECT_EQ(gdi.left, ours.left) << face;
  EXPECT_EQ(gdi.top, ours.top) << face;
  EXPECT_EQ(gdi.right, ours.right) << face;
  EXPECT_EQ(gdi.bottom, ours.bottom) << face;
  std::string shownGdi, shownOurs;
  for (const std::string& row : gdi.rows) shownGdi += row + "\n";
  for (const std::string& row : ours.rows) shownOurs += row + "\n";
  EXPECT_EQ(shownGdi, shownOurs) << face;
}

}  // namespace
