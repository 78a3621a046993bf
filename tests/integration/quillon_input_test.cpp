// Real Windows input against quillon32.exe under Wine: xdotool types and clicks on Wine's Xvfb, and a libxcb
// client of the server reads the key and pointer events it gets, checked against the keyboard mapping and
// modifier map that the server itself reports.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "quillon_pictures.h"

namespace {

using quillon_test::Connect;
using quillon_test::Connection;
using quillon_test::FirstScreen;

// Keysyms the tests name.
constexpr uint32_t kShiftL = 0xFFE1, kControlL = 0xFFE3, kAltL = 0xFFE9, kAltR = 0xFFEA, kCapsLock = 0xFFE5;
constexpr uint32_t kReturn = 0xFF0D, kBackSpace = 0xFF08, kLeft = 0xFF51, kUp = 0xFF52, kRight = 0xFF53,
                   kDown = 0xFF54, kF1 = 0xFFBE;
// Wine's default scroll-bar width and height (SM_CXVSCROLL, SM_CYHSCROLL).
constexpr int kWineScrollBarSize = 16;
// The Windows program that types what only a Windows keyboard makes.
constexpr const char* kWindowsUser = "tests/peers/windows_user.exe";

// One event of the input window, as far as the tests look at it.
struct Seen {
  uint8_t type = 0;  // XCB_KEY_PRESS ... XCB_MOTION_NOTIFY
  uint8_t detail = 0;
  uint16_t state = 0;
  int16_t x = 0, y = 0;  // event_x, event_y
};

const Seen* FindFirst(const std::vector<Seen>& seen, uint8_t type, uint8_t detail) {
  for (const Seen& s : seen)
    if (s.type == type && s.detail == detail) return &s;
  return nullptr;
}

int Count(const std::vector<Seen>& seen, uint8_t type) {
  int n = 0;
  for (const Seen& s : seen) n += s.type == type;
  return n;
}

class QuillonInput : public quillon_test::ServerTest {
 protected:
  void TearDown() override {
    ours_.reset();
    ServerTest::TearDown();
  }

  // The server with the prepared settings plus extraIni, then the input window.
  void StartWith(const std::string& extraIni) {
    StartServerWithSettings(extraIni);
    if (HasFatalFailure()) return;
    OpenInputWindow();
  }

  // A client window of 300x300 at the root's origin that selects key and pointer events, and the Windows
  // window on Wine's display clicked once, which gives it the Windows focus and tells where the X screen lies
  // in it.
  void OpenInputWindow() {
    ours_ = Connect(server.Address());
    ASSERT_FALSE(xcb_connection_has_error(ours_.get()));
    xcb_connection_t* c = ours_.get();
    const xcb_screen_t* screen = FirstScreen(c);
    window_ = xcb_generate_id(c);
    uint32_t mask = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
                    XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 300, 300, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &mask);
    xcb_map_window(c, window_);
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
    ASSERT_TRUE(quillon_test::RoundTrip(c));
    wineWindow_ = ServerWindowOnXvfb();
    ASSERT_FALSE(wineWindow_.empty()) << "no window of the server on Wine's display";
    ASSERT_TRUE(Xdotool({"mousemove", "--window", wineWindow_, "50", "60", "click", "1"}));
    std::vector<Seen> click = Collect(XCB_BUTTON_RELEASE, 1);
    const Seen* press = FindFirst(click, XCB_BUTTON_PRESS, 1);
    ASSERT_NE(nullptr, press) << "the first click did not reach the client";
    offsetX_ = press->x - 50;
    offsetY_ = press->y - 60;
  }

  std::vector<std::string> XvfbEnv() const { return {"DISPLAY=:" + std::to_string(server.xvfbDisplay())}; }

  bool Xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    quillon_test::ChildProcess tool;
    std::string problem;
    if (!tool.Start(args, XvfbEnv(), workDir, workDir + "/xdotool.out", &problem)) return false;
    int status = 0;
    return tool.WaitExit(10000, &status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // The events of the input window until the given detail arrives in an event of type last (any detail for
  // motion), or 3 s pass; then whatever follows within 300 ms, so that stray extra events show too.
  std::vector<Seen> Collect(uint8_t last, uint8_t detail) {
    std::vector<Seen> seen;
    bool done = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline) {
      while (xcb_generic_event_t* e = xcb_poll_for_event(ours_.get())) {
        Seen s;
        s.type = e->response_type & 0x7F;
        if (s.type >= XCB_KEY_PRESS && s.type <= XCB_MOTION_NOTIFY) {
          auto* input = reinterpret_cast<xcb_key_press_event_t*>(e);  // the five share this layout
          s.detail = input->detail;
          s.state = input->state;
          s.x = input->event_x;
          s.y = input->event_y;
          seen.push_back(s);
          if (s.type == last && (last == XCB_MOTION_NOTIFY || s.detail == detail) && !done) {
            done = true;
            deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
          }
        }
        free(e);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return seen;
  }

  // The Windows screen's size as the server logged it at start ("WIDTHxHEIGHT"); "" when not logged.
  std::string WindowsScreenSize() const {
    std::string log = quillon_test::ReadAll(Runtime() + "/XLOG.TXT");
    int width = 0, height = 0;
    size_t at = log.find("Screen size: ");
    if (at == std::string::npos || std::sscanf(log.c_str() + at, "Screen size: %d by %d", &width, &height) != 2)
      return "";
    return std::to_string(width) + "x" + std::to_string(height);
  }
  // The size of the Xvfb screen that Wine draws on ("WIDTHxHEIGHT").
  std::string XvfbSize() const {
    Connection shown = Connect(":" + std::to_string(server.xvfbDisplay()));
    if (xcb_connection_has_error(shown.get())) return "";
    const xcb_screen_t* screen = FirstScreen(shown.get());
    return std::to_string(screen->width_in_pixels) + "x" + std::to_string(screen->height_in_pixels);
  }

  // The server's keyboard mapping and modifier map, as clients read them.
  void ReadKeyboard() {
    xcb_connection_t* c = ours_.get();
    const xcb_setup_t* setup = xcb_get_setup(c);
    minKeycode_ = setup->min_keycode;
    xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1), nullptr);
    ASSERT_NE(nullptr, map);
    perKeycode_ = map->keysyms_per_keycode;
    xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
    keysyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(map));
    free(map);
    xcb_get_modifier_mapping_reply_t* mods =
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
    ASSERT_NE(nullptr, mods);
    perModifier_ = mods->keycodes_per_modifier;
    xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mods);
    modifierMap_.assign(codes, codes + xcb_get_modifier_mapping_keycodes_length(mods));
    free(mods);
  }
  uint32_t KeysymOf(int keycode, int column) const {
    size_t at = static_cast<size_t>(keycode - minKeycode_) * perKeycode_ + column;
    return column < perKeycode_ && keycode >= minKeycode_ && at < keysyms_.size() ? keysyms_[at] : 0;
  }
  // The first keycode whose first keysym is keysym; 0 when none.
  int KeycodeOf(uint32_t keysym) const {
    for (size_t i = 0; i * perKeycode_ < keysyms_.size(); ++i)
      if (keysyms_[i * perKeycode_] == keysym) return static_cast<int>(i) + minKeycode_;
    return 0;
  }
  // The state bit of the modifier that the keycode belongs to; 0 when none.
  uint16_t ModifierBit(int keycode) const {
    for (size_t i = 0; i < modifierMap_.size(); ++i)
      if (keycode && modifierMap_[i] == keycode) return static_cast<uint16_t>(1u << (i / perModifier_));
    return 0;
  }

  Connection ours_{nullptr, xcb_disconnect};
  xcb_window_t window_ = 0;
  std::string wineWindow_;
  int offsetX_ = 0, offsetY_ = 0;  // X position minus the position in Wine's window
  int minKeycode_ = 8, perKeycode_ = 1, perModifier_ = 0;
  std::vector<uint32_t> keysyms_;
  std::vector<uint8_t> modifierMap_;
};

// Typed keys: the keycode the server's mapping gives the key, the keysym of the shifted column when Shift is
// held, and the modifiers held in the state by the modifier map's bits for those keys.
TEST_F(QuillonInput, TypedKeysArriveWithTheMappedKeycodesAndModifiers) {
  StartWith("");
  if (HasFatalFailure()) return;
  ReadKeyboard();
  if (HasFatalFailure()) return;
  uint16_t shift = ModifierBit(KeycodeOf(kShiftL)), control = ModifierBit(KeycodeOf(kControlL)),
           alt = ModifierBit(KeycodeOf(kAltL)), lock = ModifierBit(KeycodeOf(kCapsLock));
  EXPECT_EQ(XCB_MOD_MASK_SHIFT, shift);
  EXPECT_EQ(XCB_MOD_MASK_CONTROL, control);
  EXPECT_EQ(XCB_MOD_MASK_LOCK, lock);
  ASSERT_NE(0, alt) << "the server's modifier map has no modifier for Alt_L";
  const uint16_t watched = shift | control | alt | lock;
  struct KeyCase {
    const char* keys;      // as xdotool names them
    uint32_t keysym;       // the first keysym of the keycode expected
    uint32_t holdKeysym;   // a modifier key held, or 0
    uint32_t shiftedSym;   // the keysym of column 1 expected, or 0
  } cases[] = {
      {"shift+a", 'a', kShiftL, 'A'}, {"ctrl+c", 'c', kControlL, 0}, {"alt+x", 'x', kAltL, 0},
      {"Return", kReturn, 0, 0},      {"BackSpace", kBackSpace, 0, 0}, {"Left", kLeft, 0, 0},
      {"Right", kRight, 0, 0},        {"Up", kUp, 0, 0},               {"Down", kDown, 0, 0},
      {"F1", kF1, 0, 0},
  };
  for (const KeyCase& k : cases) {
    SCOPED_TRACE(k.keys);
    int keycode = KeycodeOf(k.keysym);
    ASSERT_NE(0, keycode) << "no keycode for the keysym in the server's mapping";
    ASSERT_TRUE(Xdotool({"key", k.keys}));
    std::vector<Seen> seen = Collect(XCB_KEY_RELEASE, static_cast<uint8_t>(keycode));
    const Seen* press = FindFirst(seen, XCB_KEY_PRESS, static_cast<uint8_t>(keycode));
    ASSERT_NE(nullptr, press) << Count(seen, XCB_KEY_PRESS) << " other key presses";
    EXPECT_NE(nullptr, FindFirst(seen, XCB_KEY_RELEASE, static_cast<uint8_t>(keycode)));
    uint16_t expected = k.holdKeysym ? ModifierBit(KeycodeOf(k.holdKeysym)) : 0;
    EXPECT_EQ(expected, press->state & watched) << "state 0x" << std::hex << press->state;
    if (k.holdKeysym) {
      const Seen* held = FindFirst(seen, XCB_KEY_PRESS, static_cast<uint8_t>(KeycodeOf(k.holdKeysym)));
      EXPECT_NE(nullptr, held) << "the modifier key itself was not pressed in X";
      EXPECT_NE(nullptr, FindFirst(seen, XCB_KEY_RELEASE, static_cast<uint8_t>(KeycodeOf(k.holdKeysym))));
    }
    if (k.shiftedSym) {
      EXPECT_EQ(k.shiftedSym, KeysymOf(keycode, 1));
    }
  }
}

// Caps Lock is a toggle key: the press that turns it on is a KeyPress of Caps_Lock, and Lock stays in the
// state of the following keys until the next press turns it off (a KeyRelease of Caps_Lock).
TEST_F(QuillonInput, CapsLockTogglesLockInTheStateOfTheNextKey) {
  StartWith("");
  if (HasFatalFailure()) return;
  ReadKeyboard();
  if (HasFatalFailure()) return;
  int caps = KeycodeOf(kCapsLock), b = KeycodeOf('b');
  ASSERT_NE(0, caps);
  ASSERT_NE(0, b);
  auto typeB = [&] {
    EXPECT_TRUE(Xdotool({"key", "b"}));
    std::vector<Seen> seen = Collect(XCB_KEY_RELEASE, static_cast<uint8_t>(b));
    const Seen* press = FindFirst(seen, XCB_KEY_PRESS, static_cast<uint8_t>(b));
    return press ? static_cast<int>(press->state) : -1;
  };
  int before = typeB();
  ASSERT_GE(before, 0) << "b did not arrive";
  EXPECT_EQ(0, before & XCB_MOD_MASK_LOCK);

  ASSERT_TRUE(Xdotool({"key", "Caps_Lock"}));
  std::vector<Seen> on = Collect(XCB_KEY_PRESS, static_cast<uint8_t>(caps));
  EXPECT_NE(nullptr, FindFirst(on, XCB_KEY_PRESS, static_cast<uint8_t>(caps)));
  EXPECT_EQ(nullptr, FindFirst(on, XCB_KEY_RELEASE, static_cast<uint8_t>(caps))) << "released on letting go";
  int locked = typeB();
  ASSERT_GE(locked, 0);
  EXPECT_EQ(XCB_MOD_MASK_LOCK, locked & XCB_MOD_MASK_LOCK);

  ASSERT_TRUE(Xdotool({"key", "Caps_Lock"}));
  std::vector<Seen> off = Collect(XCB_KEY_RELEASE, static_cast<uint8_t>(caps));
  EXPECT_NE(nullptr, FindFirst(off, XCB_KEY_RELEASE, static_cast<uint8_t>(caps)));
  EXPECT_EQ(nullptr, FindFirst(off, XCB_KEY_PRESS, static_cast<uint8_t>(caps)));
  int unlocked = typeB();
  ASSERT_GE(unlocked, 0);
  EXPECT_EQ(0, unlocked & XCB_MOD_MASK_LOCK);
}

// Right Alt, the key Wine's Xvfb has for AltGr, reaches X as the map's right-Alt keycode alone, with no
// Control press of the AltGr pair, and a key typed under it carries the Alt modifier.
TEST_F(QuillonInput, RightAltArrivesAsItsOwnKeycodeWithoutControl) {
  StartWith("");
  if (HasFatalFailure()) return;
  ReadKeyboard();
  if (HasFatalFailure()) return;
  int altR = KeycodeOf(kAltR), q = KeycodeOf('q'), controlL = KeycodeOf(kControlL);
  ASSERT_NE(0, altR);
  EXPECT_NE(0, ModifierBit(altR));
  // Only right Alt: Wine on Xvfb's US layout gives ISO_Level3_Shift no Windows key at all, and sends Alt_R
  // as the extended VK_MENU alone, without the Control that Windows puts before AltGr.
  ASSERT_TRUE(Xdotool({"key", "Alt_R+q"}));
  std::vector<Seen> seen = Collect(XCB_KEY_RELEASE, static_cast<uint8_t>(altR));
  ASSERT_NE(nullptr, FindFirst(seen, XCB_KEY_PRESS, static_cast<uint8_t>(altR))) << Count(seen, XCB_KEY_PRESS);
  EXPECT_NE(nullptr, FindFirst(seen, XCB_KEY_RELEASE, static_cast<uint8_t>(altR)));
  EXPECT_EQ(nullptr, FindFirst(seen, XCB_KEY_PRESS, static_cast<uint8_t>(controlL)));
  const Seen* press = FindFirst(seen, XCB_KEY_PRESS, static_cast<uint8_t>(q));
  ASSERT_NE(nullptr, press);
  EXPECT_EQ(ModifierBit(altR), press->state & ModifierBit(altR));
}

// AltGr as a Windows keyboard reports it (left Control, and with it the extended right Alt), typed by a
// Windows program on the server's desktop: X gets one press and one release of the map's AltGr keycode (the
// US map sends Alt_R's) and nothing of Control, and the key typed under it carries Alt_R's modifier alone.
// So too when each right Alt reaches the queue a little after its Control, as it does when the sender loses
// the processor between the two on a busy machine.
TEST_F(QuillonInput, AltGrArrivesAsTheAltGrKeycodeWithoutControl) {
  StartWith("");
  if (HasFatalFailure()) return;
  ReadKeyboard();
  if (HasFatalFailure()) return;
  int altGr = KeycodeOf(kAltR), q = KeycodeOf('q'), controlL = KeycodeOf(kControlL);
  ASSERT_NE(0, altGr);
  for (const char* gap : {"0", "25"}) {
    SCOPED_TRACE(std::string("right Alt ") + gap + " ms after Control");
    ASSERT_EQ(0, RunWindowsProgram(kWindowsUser, {"altgr", "q", gap}));
    std::vector<Seen> seen = Collect(XCB_KEY_RELEASE, static_cast<uint8_t>(altGr));
    int altGrPresses = 0, altGrReleases = 0;
    for (const Seen& s : seen) {
      altGrPresses += s.type == XCB_KEY_PRESS && s.detail == altGr;
      altGrReleases += s.type == XCB_KEY_RELEASE && s.detail == altGr;
      EXPECT_NE(controlL, int{s.detail}) << "Control reached X, event type " << int{s.type};
    }
    EXPECT_EQ(1, altGrPresses);
    EXPECT_EQ(1, altGrReleases);
    const Seen* press = FindFirst(seen, XCB_KEY_PRESS, static_cast<uint8_t>(q));
    ASSERT_NE(nullptr, press) << Count(seen, XCB_KEY_PRESS) << " other key presses";
    EXPECT_EQ(ModifierBit(altGr), press->state & (ModifierBit(altGr) | XCB_MOD_MASK_CONTROL))
        << "state 0x" << std::hex << press->state;
  }
}

// A keyboard map that cannot be used (a version that is refused, or no file at all) is named in a warning box
// at start; once the box is answered the server serves with the built-in US map, and typed keys arrive.
TEST_F(QuillonInput, AnUnusableKeyboardMapIsNamedAndTheBuiltInMapServes) {
  std::string shipped = quillon_test::ReadAll(Runtime() + "/QLUS.MAP");
  ASSERT_GT(shipped.size(), 157u);
  struct MapCase {
    const char* what;
    const char* name;
    char version;  // 0: the file is not written
    const char* reason;
  } cases[] = {{"version 1", "VERSION1.MAP", 1, "unknown version"}, {"missing file", "ABSENT.MAP", 0, "cannot open"}};
  for (const MapCase& m : cases) {
    SCOPED_TRACE(m.what);
    std::string path = workDir + "/" + m.name;
    if (m.version) {
      std::string map = shipped;
      map[0] = m.version;
      std::ofstream(path, std::ios::binary) << map;
    }
    std::string windowsPath = "Z:" + path;
    StartServerWithSettings("KeyMap=" + windowsPath + "\r\n");
    if (HasFatalFailure()) return;
    std::string box;
    ASSERT_EQ(0, RunWindowsProgram(kWindowsUser, {"answer-box"}, &box)) << "no warning box";
    EXPECT_NE(std::string::npos, box.find("text=Cannot load keyboard map from file  " + windowsPath)) << box;
    OpenInputWindow();
    if (HasFatalFailure()) return;
    ReadKeyboard();
    if (HasFatalFailure()) return;
    EXPECT_EQ(24, KeycodeOf('q'));
    EXPECT_EQ(37, KeycodeOf(kControlL));
    EXPECT_EQ(XCB_MOD_MASK_SHIFT, ModifierBit(KeycodeOf(kShiftL)));
    ASSERT_TRUE(Xdotool({"key", "q"}));
    EXPECT_NE(nullptr, FindFirst(Collect(XCB_KEY_RELEASE, 24), XCB_KEY_PRESS, 24));
    std::string log = quillon_test::ReadAll(Runtime() + "/XLOG.TXT");
    EXPECT_NE(std::string::npos,
              log.find("Keyboard map " + windowsPath + " refused: " + m.reason + "; using the built-in map"))
        << log;
    ours_.reset();
    server.Stop();
  }
}

// Pointer motion lands at the X position that the first click measured, and each of the three buttons
// arrives as itself.
TEST_F(QuillonInput, MotionAndTheThreeButtonsReachTheClient) {
  StartWith("");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(Xdotool({"mousemove", "--window", wineWindow_, "120", "100"}));
  std::vector<Seen> moved = Collect(XCB_MOTION_NOTIFY, 0);
  ASSERT_GT(Count(moved, XCB_MOTION_NOTIFY), 0);
  EXPECT_EQ(120 + offsetX_, moved.back().x);
  EXPECT_EQ(100 + offsetY_, moved.back().y);
  for (int button : {1, 2, 3}) {
    SCOPED_TRACE("button " + std::to_string(button));
    ASSERT_TRUE(Xdotool({"click", std::to_string(button)}));
    std::vector<Seen> seen = Collect(XCB_BUTTON_RELEASE, static_cast<uint8_t>(button));
    EXPECT_EQ(1, Count(seen, XCB_BUTTON_PRESS));
    EXPECT_EQ(1, Count(seen, XCB_BUTTON_RELEASE));
    const Seen* press = FindFirst(seen, XCB_BUTTON_PRESS, static_cast<uint8_t>(button));
    ASSERT_NE(nullptr, press);
    EXPECT_EQ(120 + offsetX_, press->x);
    EXPECT_EQ(100 + offsetY_, press->y);
  }
}

// Left and right pressed together (well within the default MiddleButtonSpeed of 100 ms) are one middle
// button: one button 2 press and, after the second release, one button 2 release; no button 1 or 3.
TEST_F(QuillonInput, LeftAndRightTogetherAreTheMiddleButton) {
  StartWith("");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(Xdotool({"mousedown", "1", "mousedown", "3", "mouseup", "3", "mouseup", "1"}));
  std::vector<Seen> seen = Collect(XCB_BUTTON_RELEASE, 2);
  EXPECT_EQ(1, Count(seen, XCB_BUTTON_PRESS));
  EXPECT_EQ(1, Count(seen, XCB_BUTTON_RELEASE));
  EXPECT_NE(nullptr, FindFirst(seen, XCB_BUTTON_PRESS, 2));
  EXPECT_NE(nullptr, FindFirst(seen, XCB_BUTTON_RELEASE, 2));
}

// The Devices page's middle-button time and NumLock management change at once, without a restart: left and
// right pressed 400 ms apart are two buttons with the default 100 ms and one middle button once 1000 ms is
// saved; the Num Lock key, left to Windows by default, reaches the client once local management is off.
TEST_F(QuillonInput, TheDevicesPageChangesTheChordTimeAndNumLockAtOnce) {
  StartWith("");
  if (HasFatalFailure()) return;
  ReadKeyboard();
  if (HasFatalFailure()) return;
  const uint32_t kNumLock = 0xFF7F;
  uint8_t numLock = static_cast<uint8_t>(KeycodeOf(kNumLock));
  ASSERT_NE(0, numLock);
  auto chordPresses = [&](uint8_t lastRelease) {
    EXPECT_TRUE(Xdotool({"mousedown", "1", "sleep", "0.4", "mousedown", "3", "mouseup", "3", "mouseup", "1"}));
    std::string presses;
    for (const Seen& s : Collect(XCB_BUTTON_RELEASE, lastRelease))
      if (s.type == XCB_BUTTON_PRESS) presses += std::to_string(s.detail);
    return presses;
  };
  // Twice, so that Windows' Num Lock state ends as it was.
  auto numLockEvents = [&] {
    EXPECT_TRUE(Xdotool({"key", "Num_Lock", "Num_Lock"}));
    std::string events;
    for (const Seen& s : Collect(XCB_KEY_RELEASE, numLock))
      if (s.detail == numLock) events += s.type == XCB_KEY_PRESS ? "press " : "release ";
    return events;
  };
  EXPECT_EQ("13", chordPresses(1));
  EXPECT_EQ("", numLockEvents());

  std::string out;
  ASSERT_EQ(0, RunWindowsProgram("tests/peers/panel_user.exe",
                                 {"send:5:0", "wait:Quillon Control Panel", "press:275", "wait:Devices", "set:103:1000",
                                  "set:111:0", "press:1", "gone:Devices", "sleep:300", "wait:Quillon Control Panel",
                                  "press:2", "gone:Quillon Control Panel"},
                                 &out))
      << out;
  std::string ini = quillon_test::ReadAll(PrefixIni());
  EXPECT_NE(std::string::npos, ini.find("MiddleButtonSpeed=1000\r\n")) << ini;
  EXPECT_NE(std::string::npos, ini.find("LocalNumLockMode=0\r\n")) << ini;
  // The server's window takes the Windows focus back.
  ASSERT_TRUE(Xdotool({"mousemove", "--window", wineWindow_, "50", "60", "click", "1"}));
  Collect(XCB_BUTTON_RELEASE, 1);
  EXPECT_EQ("2", chordPresses(2));
  EXPECT_EQ("press release ", numLockEvents());
}

// With the scroll bars on and the Windows > Display option off, the root window is the Windows screen's size,
// so its client area (inside frame, caption and bars) is smaller than the X screen: a click on the vertical
// scroll bar's down arrow scrolls one 10-pixel line, what Wine's display shows moves up by that, and the
// pointer's X position then counts the scroll.
TEST_F(QuillonInput, TheScrollBarScrollsTheLargerScreen) {
  const std::string settings = "WindowManagementOptions=" + std::to_string((7134 & ~0x80) | 0x20) + "\r\n";
  StartWith(settings);
  if (HasFatalFailure()) return;
  // The Windows screen is the display that Wine's desktop process started on, which is not this Xvfb when
  // a desktop of the prefix was already running on another display. The window laid out on a larger
  // Windows screen reaches past this Xvfb's edges, where its scroll bars cannot be clicked: the server
  // starts again on an Xvfb of the Windows screen's size.
  std::string windowsScreen = WindowsScreenSize();
  ASSERT_FALSE(windowsScreen.empty()) << "no screen size in the log";
  if (windowsScreen != XvfbSize()) {
    ours_.reset();
    server.Stop();
    server.SetDisplaySize(windowsScreen);
    StartWith(settings);
    if (HasFatalFailure()) return;
    ASSERT_EQ(windowsScreen, XvfbSize());
  }
  xcb_connection_t* c = ours_.get();
  const xcb_screen_t* screen = FirstScreen(c);
  constexpr uint32_t kMarker = 0xFF0000;
  xcb_window_t marker = xcb_generate_id(c);
  uint32_t values[2] = {quillon_test::AllocPixel(c, kMarker), 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, marker, screen->root, 400, 300, 80, 60, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                    values);
  xcb_map_window(c, marker);
  ASSERT_TRUE(quillon_test::RoundTrip(c));

  Connection shown = Connect(":" + std::to_string(server.xvfbDisplay()));
  ASSERT_FALSE(xcb_connection_has_error(shown.get()));
  const xcb_screen_t* xvfb = FirstScreen(shown.get());
  auto markerOnScreen = [&](const std::string& name) {
    quillon_test::Found found;
    for (int waited = 0; waited < 3000; waited += 100) {
      quillon_test::Picture picture =
          quillon_test::ReadPicture(shown.get(), xvfb->root, 0, 0, xvfb->width_in_pixels, xvfb->height_in_pixels);
      found = quillon_test::FindColour(picture, kMarker);
      if (found.count == 80 * 60) return found;
      if (waited + 100 >= 3000) quillon_test::SavePicture(picture, workDir + "/" + name + ".ppm");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return found;
  };
  quillon_test::Found before = markerOnScreen("before");
  ASSERT_EQ(80 * 60, before.count) << "the marker window is not shown whole";

  // The Windows window's size on Wine's display; its frame is as wide on the right and bottom as on the left.
  xcb_window_t id = static_cast<xcb_window_t>(std::stoul(wineWindow_));
  xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(shown.get(), xcb_get_geometry(shown.get(), id), nullptr);
  ASSERT_NE(nullptr, geometry);
  int width = geometry->width, height = geometry->height;
  free(geometry);
  int frame = -offsetX_;
  int barX = width - frame - 8, downArrowY = height - frame - kWineScrollBarSize - 8;
  ASSERT_TRUE(Xdotool({"mousemove", "--window", wineWindow_, std::to_string(barX), std::to_string(downArrowY),
                       "click", "1"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  quillon_test::Found after = markerOnScreen("after");
  ASSERT_EQ(80 * 60, after.count);
  EXPECT_EQ(before.x, after.x);
  EXPECT_EQ(before.y - 10, after.y);

  // The same place in the window is now 10 pixels further down the X screen.
  ASSERT_TRUE(Xdotool({"mousemove", "--window", wineWindow_, "50", "60", "click", "1"}));
  std::vector<Seen> click = Collect(XCB_BUTTON_RELEASE, 1);
  const Seen* press = FindFirst(click, XCB_BUTTON_PRESS, 1);
  ASSERT_NE(nullptr, press);
  EXPECT_EQ(50 + offsetX_, press->x);
  EXPECT_EQ(60 + offsetY_ + 10, press->y);
}

// A button pressed in the window holds the Windows capture: dragged outside the (shrunk) Windows window, the
// pointer still moves in X, and the release arrives there too.
TEST_F(QuillonInput, ADragOutsideTheWindowsWindowKeepsMovingInX) {
  StartWith("");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(Xdotool({"windowsize", wineWindow_, "400", "300"}));
  Connection shown = Connect(":" + std::to_string(server.xvfbDisplay()));
  ASSERT_FALSE(xcb_connection_has_error(shown.get()));
  xcb_window_t id = static_cast<xcb_window_t>(std::stoul(wineWindow_));
  int width = 0, height = 0;
  for (int waited = 0; waited < 3000 && width != 400; waited += 100) {
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(shown.get(), xcb_get_geometry(shown.get(), id), nullptr);
    ASSERT_NE(nullptr, geometry);
    width = geometry->width, height = geometry->height;
    free(geometry);
    if (width != 400) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(400, width) << "Wine did not take the new size";
  ASSERT_EQ(300, height);
  Collect(XCB_MOTION_NOTIFY, 0);  // what the resize left behind

  // Under Wine on Xvfb the first motion that leaves the Windows window does not come through (seen, not
  // explained); the ones after it do, so the drag moves twice outside.
  ASSERT_TRUE(Xdotool({"mousemove", "--window", wineWindow_, "100", "100", "mousedown", "1", "sleep", "0.3",
                       "mousemove", "--window", wineWindow_, "250", "200", "sleep", "0.3",  //
                       "mousemove", "--window", wineWindow_, "620", "510", "sleep", "0.3",  //
                       "mousemove", "--window", wineWindow_, "600", "500", "sleep", "0.3", "mouseup", "1"}));
  std::vector<Seen> seen = Collect(XCB_BUTTON_RELEASE, 1);
  const Seen* press = FindFirst(seen, XCB_BUTTON_PRESS, 1);
  const Seen* release = FindFirst(seen, XCB_BUTTON_RELEASE, 1);
  ASSERT_NE(nullptr, press);
  ASSERT_NE(nullptr, release) << "the release outside the Windows window was lost";
  EXPECT_EQ(600 + offsetX_, release->x);
  EXPECT_EQ(500 + offsetY_, release->y);
  std::string motions;
  bool movedOutside = false;
  for (const Seen& s : seen) {
    if (s.type != XCB_MOTION_NOTIFY) continue;
    motions += " " + std::to_string(s.x) + "," + std::to_string(s.y);
    movedOutside |= s.x == 600 + offsetX_ && s.y == 500 + offsetY_;
  }
  EXPECT_TRUE(movedOutside) << "motions:" << motions;
}
}  // namespace
