// The "Microsoft Windows Fonts" element against quillon32.exe under Wine: Wine's fonts listed by the filter
// bits of FontsOptions with metrics and properties measured by Windows, and text of them drawn by GDI.
#include <xcb/xcb.h>

#include <chrono>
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
  xcb_window_t window = xcb_generate_id(c);
  uint32_t attributes[2] = {screen->white_pixel, 1u};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 10, 10, 400, 80, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, attributes);
  xcb_map_window(c, window);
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

}  // namespace
