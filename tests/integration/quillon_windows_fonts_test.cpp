// The "Microsoft Windows Fonts" element against quillon32.exe under Wine: Wine's fonts listed by the filter
// bits of FontsOptions with metrics and properties measured by Windows, and text of them drawn by GDI.
#include <xcb/xcb.h>

#include <string>

#include "quillon_pictures.h"
#include "quillon_server.h"

namespace {

using quillon_test::ClientRun;
using quillon_test::Lines;

class QuillonWindowsFonts : public quillon_test::ServerTest {
 protected:
  // The server with the given FontsOptions and the Windows fonts after the font directory.
  void StartWith(int options, int maxSize = 48) {
    StartServerWithSettings("FontsOptions=" + std::to_string(options) + "\r\nMaxFontSize=" + std::to_string(maxSize) +
                            "\r\n");
    if (HasFatalFailure()) return;
    // A client stays connected: the server starts a new generation, with the configured path, when the last
    // one leaves.
    keep_ = quillon_test::Connect(server.Address());
    ClientRun add = server.RunClient({"xset", "fp+", "Microsoft Windows Fonts"});
    ASSERT_EQ(0, add.exitCode) << add.Describe();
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

}  // namespace
