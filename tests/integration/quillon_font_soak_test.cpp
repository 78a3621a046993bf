// The font soak: many clients in turn open xterm's fonts, the large Japanese one among them, draw with them and
// close them (or leave without closing), as a day of xterms would. Every open must keep succeeding, and the
// server's memory must not grow round after round. Skipped unless QUILLON_FONT_SOAK_ROUNDS is set; tools/soak
// runs it ("tools/soak fonts"). The second soak runs the stock clients themselves, xterm in a UTF-8 locale
// (which opens the Japanese font as its wide font) among them, under twm, and follows the server heap.
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quillon_server.h"
#include "server_heap.h"

namespace {

using namespace quillon_test;

const char* const kFonts[] = {
    "-misc-fixed-medium-r-normal-ja-13-120-75-75-c-120-iso10646-1",
    "-misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso10646-1",
    "-misc-fixed-bold-r-semicondensed--13-120-75-75-c-60-iso10646-1",
    "fixed",
};

// One client: opens every font, asks for its metrics, draws a line of text with each, then closes them, or
// leaves without closing when told. Answers the first font that failed to open (empty when all opened), or
// "connection" when the client could not connect.
std::string XtermLikeClient(const std::string& address, bool closeFonts) {
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(address.c_str(), &screenNumber);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return "connection";
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t window = xcb_generate_id(c);
  uint32_t background = screen->white_pixel;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 10, 10, 300, 120, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, &background);
  xcb_map_window(c, window);
  // xterm looks for its wide and bold fonts by patterns first.
  for (const char* pattern : {"-misc-fixed-medium-r-normal-ja-13-*", "-*-fixed-bold-r-*--13-*-iso10646-1"}) {
    uint16_t length = static_cast<uint16_t>(std::strlen(pattern));
    free(xcb_list_fonts_reply(c, xcb_list_fonts(c, 50, length, pattern), nullptr));
    xcb_list_fonts_with_info_cookie_t info = xcb_list_fonts_with_info(c, 5, length, pattern);
    while (xcb_list_fonts_with_info_reply_t* reply = xcb_list_fonts_with_info_reply(c, info, nullptr)) {
      bool last = reply->name_len == 0;
      free(reply);
      if (last) break;
    }
  }
  std::string failed;
  std::vector<xcb_font_t> opened;
  for (const char* name : kFonts) {
    xcb_font_t font = xcb_generate_id(c);
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_open_font_checked(c, font, static_cast<uint16_t>(std::strlen(name)), name));
    if (error) {
      free(error);
      if (failed.empty()) failed = name;
      continue;
    }
    opened.push_back(font);
    free(xcb_query_font_reply(c, xcb_query_font(c, font), nullptr));
    xcb_gcontext_t gc = xcb_generate_id(c);
    uint32_t values[2] = {screen->black_pixel, font};
    xcb_create_gc(c, gc, window, XCB_GC_FOREGROUND | XCB_GC_FONT, values);
    const xcb_char2b_t text[4] = {{0x30, 0x42}, {0x65, 0xE5}, {0x00, 0x41}, {0x00, 0x7A}};
    xcb_image_text_16(c, 4, window, gc, 5, static_cast<int16_t>(20 + 20 * opened.size()), text);
    xcb_free_gc(c, gc);
  }
  if (closeFonts)
    for (xcb_font_t font : opened) xcb_close_font(c, font);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
  return failed;
}

class QuillonFontSoak : public ServerTest {
 protected:
  void SetUp() override {
    if (!std::getenv("QUILLON_FONT_SOAK_ROUNDS")) GTEST_SKIP() << "set QUILLON_FONT_SOAK_ROUNDS to run the font soak";
    ServerTest::SetUp();
  }
};

// Another client beside them: pixmaps of many sizes with images put into them, most freed, some left for the
// disconnect, so that the heap is cut up between the font opens.
void PixmapChurnClient(const std::string& address, unsigned seed) {
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(address.c_str(), &screenNumber);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  std::vector<uint8_t> bits(64 * 64 * 4, 0x5A);
  for (int i = 0; i < 40; ++i) {
    seed = seed * 1103515245u + 12345u;
    uint16_t width = static_cast<uint16_t>(1 + (seed >> 8) % 300), height = static_cast<uint16_t>(1 + (seed >> 20) % 200);
    xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, pixmap, screen->root, width, height);
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pixmap, 0, nullptr);
    uint16_t w = width < 64 ? width : 64, h = height < 64 ? height : 64;
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, w, h, 0, 0, 0, screen->root_depth,
                  static_cast<uint32_t>(w) * h * 4, bits.data());
    xcb_free_gc(c, gc);
    if (i % 4 != 0) xcb_free_pixmap(c, pixmap);
  }
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
}

TEST_F(QuillonFontSoak, XtermLikeClientsKeepOpeningTheirFonts) {
  const int rounds = std::atoi(std::getenv("QUILLON_FONT_SOAK_ROUNDS"));
  StartServer();
  ASSERT_FALSE(HasFatalFailure());
  std::ofstream report(std::getenv("QUILLON_SOAK_REPORT") ? std::getenv("QUILLON_SOAK_REPORT") : "/dev/null");
  const std::string address = server.Address();
  // A client that stays, as a window manager does: without it the server resets when the last client leaves,
  // which would free everything between the rounds.
  int screenNumber = 0;
  xcb_connection_t* keeper = xcb_connect(address.c_str(), &screenNumber);
  ASSERT_FALSE(xcb_connection_has_error(keeper));
  std::vector<long> resident;
  int failures = 0;
  std::atomic<bool> done{false};
  std::vector<std::thread> churn;
  for (unsigned t = 0; t < 3; ++t)
    churn.emplace_back([&, t] {
      for (unsigned i = 0; !done; ++i) PixmapChurnClient(address, t * 7919u + i);
    });
  for (int round = 1; round <= rounds; ++round) {
    std::string failed = XtermLikeClient(address, round % 3 != 0);
    if (!failed.empty()) {
      ++failures;
      ADD_FAILURE() << "round " << round << ": " << failed;
      if (failures >= 3) break;
    }
    if (round % 10 == 0 || round == 1) {
      resident.push_back(ResidentKb(server.pid()));
      report << "round " << round << ": resident " << resident.back() << " kB" << std::endl;
    }
  }
  done = true;
  for (std::thread& client : churn) client.join();
  xcb_disconnect(keeper);
  EXPECT_EQ(0, failures);
  // Flat after the first rounds: the last reading within 4 MB of the one at a quarter of the run.
  if (resident.size() >= 4) {
    EXPECT_LT(resident.back(), resident[resident.size() / 4] + 4 * 1024) << "the server's memory grows";
  }
  std::string log = ReadAll(Runtime() + "/XLOG.TXT");
  for (const std::string& line : Lines(log)) report << "log: " << line << std::endl;
}

// One open of xterm's wide font by a client of our own: true when it opened.
bool WideFontOpens(const std::string& address) {
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(address.c_str(), &screenNumber);
  bool opened = false;
  if (!xcb_connection_has_error(c)) {
    xcb_font_t font = xcb_generate_id(c);
    xcb_generic_error_t* error = xcb_request_check(
        c, xcb_open_font_checked(c, font, static_cast<uint16_t>(std::strlen(kFonts[0])), kFonts[0]));
    opened = error == nullptr;
    free(error);
    if (opened) xcb_close_font(c, font);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
  xcb_disconnect(c);
  return opened;
}

class QuillonClientSoak : public ServerTest {
 protected:
  void SetUp() override {
    if (!std::getenv("QUILLON_CLIENT_SOAK_MINUTES"))
      GTEST_SKIP() << "set QUILLON_CLIENT_SOAK_MINUTES to run the soak of stock clients";
    ServerTest::SetUp();
  }
  bool Launch(quillon_test::ChildProcess* process, const std::vector<std::string>& argv, const std::string& log) {
    std::vector<std::string> command = {"env", "LANG=C.UTF-8", "LC_ALL=C.UTF-8", "HOME=" + workDir};
    command.insert(command.end(), argv.begin(), argv.end());
    std::string problem;
    bool started = process->Start(command, {"DISPLAY=" + server.Address()}, workDir, workDir + "/" + log, &problem);
    if (!started) ADD_FAILURE() << problem;
    return started;
  }
};

// A user's session for MINUTES: twm stays; in each round xterm (UTF-8, so with its wide Japanese font) runs a
// short command and the clock, eyes, logo and calculator run beside it for a few seconds. After each round our
// own client opens the wide font: every open must succeed, and what the heap looks like is written to the
// report each round.
TEST_F(QuillonClientSoak, XtermsAndStockClientsKeepFindingRoomForTheWideFont) {
  const double minutes = std::atof(std::getenv("QUILLON_CLIENT_SOAK_MINUTES"));
  StartServer();
  ASSERT_FALSE(HasFatalFailure());
  std::ofstream report(std::getenv("QUILLON_SOAK_REPORT") ? std::getenv("QUILLON_SOAK_REPORT") : "/dev/null");
  std::string rc = workDir + "/twmrc";
  std::ofstream(rc) << "RandomPlacement\nNoGrabServer\n";
  quillon_test::ChildProcess twm;
  ASSERT_TRUE(Launch(&twm, {"twm", "-f", rc}, "twm.out"));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const std::string address = server.Address();
  report << "start: " << ReadServerHeap(server.pid()).Describe() << std::endl;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(minutes * 60000));
  int failures = 0, clients = 0;
  for (int round = 1; std::chrono::steady_clock::now() < end && failures < 3; ++round) {
    std::string xtermErr = workDir + "/xterm" + std::to_string(round % 2) + ".err";
    std::remove(xtermErr.c_str());
    std::vector<quillon_test::ChildProcess> beside(5);
    quillon_test::ChildProcess xterm;
    Launch(&xterm, {"sh", "-c", "exec xterm -e sh -c 'ls /usr/bin >/dev/null; sleep 2' 2>\"$0\"", xtermErr},
           "xterm.out");
    const std::vector<std::vector<std::string>> others = {
        {"xclock", "-update", "1"}, {"xeyes"}, {"xlogo"}, {"xcalc"}, {"oclock"}};
    for (size_t i = 0; i < others.size(); ++i) Launch(&beside[i], others[i], "beside.out");
    clients += 1 + static_cast<int>(others.size());
    int status = 0;
    bool xtermEnded = xterm.WaitExit(20000, &status);
    for (quillon_test::ChildProcess& client : beside) client.Stop();
    std::string err = ReadAll(xtermErr);
    bool opened = WideFontOpens(address);
    ServerHeapFigures heap = ReadServerHeap(server.pid());
    report << "round " << round << " (" << clients << " clients): resident " << ResidentKb(server.pid())
           << " kB, " << heap.Describe() << (opened ? "" : ", THE WIDE FONT DID NOT OPEN") << std::endl;
    if (!xtermEnded || !opened || err.find("BadAlloc") != std::string::npos) {
      ++failures;
      ADD_FAILURE() << "round " << round << ": xterm " << (xtermEnded ? "ended" : "hung") << ", wide font "
                    << (opened ? "opened" : "failed") << "; xterm said: " << err << "; " << heap.Describe();
    }
  }
  twm.Stop();
  EXPECT_EQ(0, failures);
  for (const std::string& line : Lines(ReadAll(Runtime() + "/XLOG.TXT"))) report << "log: " << line << std::endl;
}

}  // namespace
