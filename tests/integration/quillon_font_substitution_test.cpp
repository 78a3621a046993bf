// Font substitution against quillon32.exe under Wine: a client opening a font that does not exist gets a
// similar one under its own font id, chosen at once in automatic mode or by the user in the Font
// Substitution dialog (driven by the panel_user peer and pictured) in interactive mode.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "quillon_pictures.h"
#include "quillon_server.h"

namespace {

using quillon_test::ClientRun;
using quillon_test::Lines;
using quillon_test::ReadAll;

constexpr const char* kPanelUser = "tests/peers/panel_user.exe";
constexpr const char* kTitle = "wait:Font Substitution";
// No such foundry: the first widening (any foundry) finds the misc font of that name.
const std::string kMissing = "-nobody-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-1";
const std::string kFound = "-misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-1";

std::string ControlLine(const std::string& dump, int id) {
  std::string prefix = "control " + std::to_string(id) + " ";
  for (const std::string& line : Lines(dump))
    if (line.rfind(prefix, 0) == 0) return line;
  return "";
}

class QuillonFontSubstitution : public quillon_test::ServerTest {
 protected:
  void StartInMode(int mode) {
    aliasFile_ = workDir + "/GLOBALS.ALI";
    std::string windowsAliasFile = "Z:" + aliasFile_;
    for (char& c : windowsAliasFile)
      if (c == '/') c = '\\';
    StartServerWithSettings("AutomaticAliasing=" + std::to_string(mode) + "\r\nMaxSuggestions=4\r\nGlobalAliasFile=" +
                            windowsAliasFile + "\r\n");
    if (HasFatalFailure()) return;
    c_ = quillon_test::Connect(server.Address());
    ASSERT_FALSE(xcb_connection_has_error(c_.get()));
  }
  xcb_void_cookie_t OpenFont(xcb_font_t font, const std::string& name) {
    xcb_void_cookie_t cookie = xcb_open_font_checked(c_.get(), font, static_cast<uint16_t>(name.size()), name.c_str());
    xcb_flush(c_.get());
    return cookie;
  }
  // The font's widest glyph, or -1 when it did not open.
  int MaxWidth(xcb_font_t font) {
    xcb_query_font_reply_t* info = xcb_query_font_reply(c_.get(), xcb_query_font(c_.get(), font), nullptr);
    int width = info ? info->max_bounds.character_width : -1;
    free(info);
    return width;
  }
  std::string Steps(const std::vector<std::string>& steps) {
    std::string out;
    EXPECT_EQ(0, RunWindowsProgram(kPanelUser, steps, &out)) << out;
    return out;
  }
  void TakePicture(const std::string& out, const std::string& name) {
    size_t at = out.find("rect=");
    ASSERT_NE(std::string::npos, at) << out;
    int left = 0, top = 0, right = 0, bottom = 0;
    ASSERT_EQ(4, std::sscanf(out.c_str() + at, "rect=%d,%d,%d,%d", &left, &top, &right, &bottom));
    auto wine = quillon_test::Connect(":" + std::to_string(server.xvfbDisplay()));
    ASSERT_FALSE(xcb_connection_has_error(wine.get()));
    left = std::max(left, 0);
    top = std::max(top, 0);
    quillon_test::Picture picture = quillon_test::ReadPicture(
        wine.get(), quillon_test::FirstScreen(wine.get())->root, left, top, right - left, bottom - top);
    ASSERT_FALSE(picture.Empty()) << name;
    std::string folder = Runtime() + "/../font-pictures";
    std::filesystem::create_directories(folder);
    quillon_test::SavePicturePng(picture, folder + "/" + name + ".png");
  }
  std::string aliasFile_;
  quillon_test::Connection c_{nullptr, xcb_disconnect};
};

TEST_F(QuillonFontSubstitution, AutomaticModeOpensTheFirstCandidateAndTheAliasLists) {
  StartInMode(2);
  ASSERT_FALSE(HasFatalFailure());
  xcb_font_t font = xcb_generate_id(c_.get());
  xcb_generic_error_t* error = xcb_request_check(c_.get(), OpenFont(font, kMissing));
  EXPECT_EQ(nullptr, error) << "error " << (error ? error->error_code : 0);
  free(error);
  EXPECT_EQ(6, MaxWidth(font));
  // The session alias, through the Global Aliases element of the prepared path.
  ClientRun list = server.RunClient({"xlsfonts", "-fn", kMissing});
  EXPECT_EQ(kMissing + "\n", list.out) << list.Describe();
  ClientRun xfd = server.RunClient({"xfd", "-fn", kMissing}, 2500);
  EXPECT_FALSE(xfd.finished) << "xfd ended: " << xfd.Describe();
  // A session alias ends with the generation, which ends with the last client.
  c_.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ClientRun after = server.RunClient({"xlsfonts", "-fn", kMissing});
  EXPECT_EQ("", after.out) << after.Describe();
}

TEST_F(QuillonFontSubstitution, InteractiveModeWaitsForTheDialogCancelSendsTheErrorPermanentWritesTheAlias) {
  StartInMode(1);
  ASSERT_FALSE(HasFatalFailure());
  xcb_font_t cancelled = xcb_generate_id(c_.get());
  xcb_void_cookie_t first = OpenFont(cancelled, kMissing);
  std::string dump = Steps({kTitle, "sleep:300", "rect", "dump"});
  TakePicture(dump, "Font Substitution");
  EXPECT_NE(std::string::npos, ControlLine(dump, 1333).find("text='" + kMissing + "'")) << dump;
  EXPECT_NE(std::string::npos, ControlLine(dump, 1331).find("text='" + kFound + "'")) << dump;
  EXPECT_NE(std::string::npos, ControlLine(dump, 1334).find(kFound)) << dump;
  EXPECT_NE(std::string::npos, ControlLine(dump, 1335).find("selected='For all requests in this session'")) << dump;
  Steps({kTitle, "press:2", "gone:Font Substitution"});
  xcb_generic_error_t* error = xcb_request_check(c_.get(), first);
  ASSERT_NE(nullptr, error);
  EXPECT_EQ(15, error->error_code);  // BadName, sent once the user cancelled
  EXPECT_EQ(45, error->major_code);
  free(error);

  xcb_font_t chosen = xcb_generate_id(c_.get());
  xcb_void_cookie_t second = OpenFont(chosen, kMissing);
  Steps({kTitle, "set:1335:Permanent", "set:1331:6x13bold", "press:1", "gone:Font Substitution"});
  error = xcb_request_check(c_.get(), second);
  EXPECT_EQ(nullptr, error);
  free(error);
  EXPECT_EQ(6, MaxWidth(chosen));
  std::string aliases = ReadAll(aliasFile_);
  EXPECT_NE(std::string::npos, aliases.find("\"" + kMissing + "\" \"6x13bold\"")) << aliases;

  // The last client leaves: a new generation reads the alias file again and the name is an alias there.
  c_.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ClientRun list = server.RunClient({"xlsfonts", "-fn", kMissing});
  EXPECT_EQ(kMissing + "\n", list.out) << list.Describe();
}

}  // namespace
