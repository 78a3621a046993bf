// The 16-bit configuration, quillon16.exe, under Wine: it starts like quillon32.exe (with the pool heap, the
// batch loops in line and the comms layer bound by ordinal) and serves the same stock clients.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "quillon_pictures.h"

namespace {

using namespace quillon_test;

class Quillon16 : public PictureTest {
 protected:
  void SetUp() override {
    server.SetProgram("programs/quillon16/quillon16.exe");
    WatchLog("quillon16.out");
    PictureTest::SetUp();
  }

  // A stock client run at (x, y) with the given size on a display, until stopped.
  bool StartClient(std::vector<std::string> argv, const std::string& display, int x, int y, int width, int height,
                   const std::string& name, ChildProcess* child, std::vector<std::string> env = {}) {
    // Right behind the program name, so that it comes before an xterm's -e.
    argv.insert(argv.begin() + 1, {"-geometry", std::to_string(width) + "x" + std::to_string(height) + "+" +
                                                    std::to_string(x) + "+" + std::to_string(y)});
    env.push_back("DISPLAY=" + display);
    std::string problem;
    bool started = child->Start(argv, env, workDir, workDir + "/" + name + ".out", &problem);
    EXPECT_TRUE(started) << problem;
    return started;
  }

  // An xterm showing the line (printf text) and a prompt line, on Xvfb and on our server, read back and
  // compared pixel for pixel; the cursor is switched off.
  void ExpectXtermDrawsAsOnXvfb(const std::string& line, const std::vector<std::string>& env, const std::string& name) {
    const int x = 40, y = 40, width = 170, height = 40;
    const std::vector<std::string> argv = {"xterm", "-fn", "fixed", "-e", "/bin/sh", "-c",
                                           "printf '\\033[?25l" + line + "\\n$ ls -l /\\n'; sleep 60"};
    ChildProcess reference, ours;
    ASSERT_TRUE(StartClient(argv, ":" + std::to_string(server.xvfbDisplay()), 600, 600, 30, 4, name + "-reference",
                            &reference, env));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    Picture expected = ReadPicture(screen_.get(), FirstScreen(screen_.get())->root, 600, 600, width, height);
    reference.Stop();
    ASSERT_TRUE(StartClient(argv, server.Address(), x, y, 30, 4, name, &ours, env));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    Picture shown = ReadPicture(ours_.get(), FirstScreen(ours_.get())->root, x, y, width, height);
    bool running = ours.IsRunning();
    ours.Stop();
    SavePicture(expected, workDir + "/" + name + "-reference.ppm");
    SavePicture(shown, workDir + "/" + name + "-shown.ppm");
    EXPECT_TRUE(running) << "the xterm ended: " << ReadAll(workDir + "/" + name + ".out");
    EXPECT_GE(std::set<uint32_t>(expected.pixels.begin(), expected.pixels.end()).size(), 2u) << "no text drawn";
    EXPECT_EQ(0.0, DifferingFraction(expected, shown));
  }

  bool Xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    ChildProcess tool;
    std::string problem;
    if (!tool.Start(args, {"DISPLAY=:" + std::to_string(server.xvfbDisplay())}, workDir, workDir + "/xdotool.out",
                    &problem))
      return false;
    int status = 0;
    return tool.WaitExit(10000, &status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

std::string FieldAfter(const std::string& text, const std::string& label) {
  size_t at = text.find(label);
  if (at == std::string::npos) return "";
  size_t end = text.find('\n', at);
  return Trim(text.substr(at + label.size(), end == std::string::npos ? std::string::npos : end - at - label.size()));
}

TEST_F(Quillon16, XdpyinfoDescribesTheDisplayAsTheThirtyTwoBitServerDoes) {
  ClientRun run = server.RunClient({"xdpyinfo"});
  ASSERT_TRUE(run.finished && run.exitCode == 0) << run.Describe();
  EXPECT_EQ("Tarnwell Limited.", FieldAfter(run.out, "vendor string:")) << run.out;
  EXPECT_EQ("262140 bytes", FieldAfter(run.out, "maximum request size:")) << run.out;
  EXPECT_EQ("2", FieldAfter(run.out, "number of extensions:")) << run.out;
  EXPECT_EQ("24 planes", FieldAfter(run.out, "depth of root window:")) << run.out;
}

// xlogo drawn by our server (read back through GetImage) agrees with xlogo drawn by Xvfb itself.
TEST_F(Quillon16, XlogoDrawsAsOnAReferenceServer) {
  const int x = 40, y = 40, size = 120;
  ChildProcess reference, ours;
  ASSERT_TRUE(StartClient({"xlogo"}, ":" + std::to_string(server.xvfbDisplay()), 600, 600, size, size,
                          "xlogo-reference", &reference));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  Picture expected = ReadPicture(screen_.get(), FirstScreen(screen_.get())->root, 600, 600, size, size);
  reference.Stop();
  ASSERT_TRUE(StartClient({"xlogo"}, server.Address(), x, y, size, size, "xlogo", &ours));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  Picture shown = ReadPicture(ours_.get(), FirstScreen(ours_.get())->root, x, y, size, size);
  ours.Stop();
  SavePicture(expected, workDir + "/xlogo-reference.ppm");
  SavePicture(shown, workDir + "/xlogo-shown.ppm");
  EXPECT_GE(std::set<uint32_t>(shown.pixels.begin(), shown.pixels.end()).size(), 2u) << "nothing drawn";
  EXPECT_LE(DifferingFraction(expected, shown), 0.01);
}

// An xterm's text drawn by our server (read back through GetImage) agrees with the same xterm on Xvfb. The
// cursor is switched off, so that focus cannot change the picture.
TEST_F(Quillon16, XtermTextDrawsAsOnAReferenceServer) {
  ExpectXtermDrawsAsOnXvfb("hello, quillon16", {"LC_ALL=C", "LANG=C"}, "xterm");
}

// The same in a UTF-8 locale: xterm then opens the iso10646-1 form of its font, a file of 470 KB with 65536
// cells, and draws characters beyond the first 256 (an arrow, a Greek and a Cyrillic letter) from it.
TEST_F(Quillon16, XtermInAUtf8LocaleDrawsAsOnAReferenceServer) {
  ExpectXtermDrawsAsOnXvfb("hello \\342\\206\\222 \\316\\273 \\320\\226 caf\\303\\251", {"LC_ALL=C.UTF-8", "LANG=C.UTF-8"},
                           "xterm-utf8");
}

// The About box of the 16-bit configuration also shows the free system memory (control 12), and the server
// memory as the free and the used plus free bytes of its pools.
TEST_F(Quillon16, AboutAlsoShowsTheFreeSystemMemory) {
  std::string dump;
  ASSERT_EQ(0, RunWindowsProgram("tests/peers/panel_user.exe",
                                 {"menu:4112", "wait:About Quillon", "sleep:300", "dump", "press:1", "gone:About Quillon"},
                                 &dump))
      << dump;
  auto line = [&dump](int id) {
    std::string prefix = "control " + std::to_string(id) + " ";
    for (size_t at = dump.find(prefix); at != std::string::npos; at = dump.find(prefix, at + 1))
      if (at == 0 || dump[at - 1] == '\n') return dump.substr(at, dump.find('\n', at) - at);
    return std::string();
  };
  auto number = [&line](int id) {
    std::string text = line(id);
    size_t at = text.find("text='");
    return at == std::string::npos ? -1L : std::strtol(text.c_str() + at + 6, nullptr, 10);
  };
  EXPECT_GT(number(12), 0) << dump;
  EXPECT_EQ(std::string::npos, line(12).find("hidden")) << dump;
  EXPECT_EQ(std::string::npos, line(10).find("hidden")) << dump;
  EXPECT_GE(number(13), 0) << dump;
  EXPECT_GT(number(14), number(13)) << "some pool bytes are in use\n" << dump;
}

// Keys typed on Wine's window reach an xterm on our server, whose shell writes the line to a file.
TEST_F(Quillon16, XtermTakesATypedLine) {
  std::string typed = workDir + "/typed.txt";
  ChildProcess xterm;
  // The C locale keeps xterm on its 8-bit fixed font.
  ASSERT_TRUE(StartClient({"xterm", "-fn", "fixed", "-e", "/bin/sh", "-c", "read line; echo \"$line\" > \"$0\"", typed},
                          server.Address(), 0, 0, 40, 5, "xterm", &xterm, {"LC_ALL=C", "LANG=C"}));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::string window = ServerWindowOnXvfb();
  ASSERT_FALSE(window.empty()) << "no window of the server on Wine's display";
  ASSERT_TRUE(Xdotool({"mousemove", "--window", window, "40", "40", "click", "1"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(Xdotool({"type", "--delay", "50", "quillon16"}));
  ASSERT_TRUE(Xdotool({"key", "Return"}));
  std::string line;
  for (int tries = 0; tries < 50 && line.empty(); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    line = Trim(ReadAll(typed));
  }
  xterm.Stop();
  EXPECT_EQ("quillon16", line);
}

}  // namespace
