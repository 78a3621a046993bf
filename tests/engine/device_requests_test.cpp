// Input devices and the device requests: mappings with their busy and failure answers, controls, Bell,
// QueryKeymap, GetMotionEvents, MappingNotify, and the device count limit.
#include <gtest/gtest.h>

#include <ostream>

#include "fake_screen_procs.h"
#include "input.h"
#include "input_requests.h"
#include "input_test_fixture.h"

// Turns everything in the connection's output into code, detail and window triples, leaving the
// output in place, so errors and replies in it show up as entries too. The 0x7F mask drops the
// SendEvent flag. The window sits at byte 12 in key, button, motion and crossing events but at
// byte 4 in focus events; other codes keep window 0.
std::vector<InputTest::Seen> InputTest::EventsOf(FakeConnection* c) {
  std::vector<Seen> seen;
  for (const Reply& r : Reply{c->output}.Chunks()) {
    uint8_t code = r.Byte(0) & 0x7F;
    XID window = 0;
    if (code >= kKeyPress && code <= kLeaveNotify) window = r.Card32(12);
    if (code == kFocusIn || code == kFocusOut) window = r.Card32(4);
    // KeymapNotify has no detail: its byte 1 already holds key bits, so 0 is stored to keep
    // comparisons independent of the keys held.
    seen.push_back({code, code == kKeymapNotify ? uint8_t{0} : r.Byte(1), window});
  }
  return seen;
}

// Lets gtest print readable values when a comparison fails. The int conversions keep the bytes
// from printing as characters, and std::dec is restored because std::hex stays set on the stream.
std::ostream& operator<<(std::ostream& out, const InputTest::Seen& s) {
  return out << "{" << int{s.code} << "," << int{s.detail} << "," << std::hex << s.window << std::dec << "}";
}

namespace {

class DeviceRequestsTest : public InputTest {
 public:
  Reply GetKeyboardMapping(FakeConnection* c, uint8_t first, uint8_t count) {
    return Request(c, RequestBuilder(101, 0, false).Card8(first).Card8(count).Card16(0).Build());
  }
  // Sends eight rows of perModifier keycodes, Shift first and Mod5 last. The row count is not
  // checked against perModifier; the caller must pass 8 * perModifier bytes for a well-formed
  // request.
  Reply SetModifierMapping(FakeConnection* c, const std::vector<uint8_t>& rows, uint8_t perModifier) {
    RequestBuilder b(118, perModifier, false);
    for (uint8_t k : rows) b.Card8(k);
    return Request(c, b.Build());
  }
  Reply SetPointerMapping(FakeConnection* c, const std::vector<uint8_t>& map) {
    RequestBuilder b(116, static_cast<uint8_t>(map.size()), false);
    for (uint8_t m : map) b.Card8(m);
    return Request(c, b.Build());
  }
  // The values must follow the mask bits from lowest to highest, one for each set bit. No check is
  // made, so a test can send too few on purpose.
  Reply KeyboardControl(FakeConnection* c, uint32_t mask, const std::vector<uint32_t>& values) {
    RequestBuilder b(102, 0, false);
    b.Card32(mask);
    for (uint32_t v : values) b.Card32(v);
    return Request(c, b.Build());
  }
  Reply Simple(FakeConnection* c, uint8_t major, uint8_t data = 0) { return Request(c, RequestBuilder(major, data, false).Build()); }
};

TEST_F(DeviceRequestsTest, KeyboardMappingRangesAndWidth) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    // 255 is the highest keycode, so one row is the most that can start there: two symbols of 4
    // bytes after the 32-byte header.
    Reply last = GetKeyboardMapping(a, 255, 1);
    ASSERT_EQ(last.bytes.size(), 32u + 8);
    EXPECT_EQ(last.Byte(1), 2);  // symbols per keycode
    EXPECT_EQ(last.Card32(4), 2u);
    EXPECT_EQ(last.Card32(32), 0x1000u + 255);
    // 255 + 2 - 1 = 256 runs past the last keycode, and the error names the count. Below, 7 is
    // under the protocol's minimum of 8, and there the error names the first keycode.
    Reply tooMany = GetKeyboardMapping(a, 255, 2);
    ASSERT_TRUE(tooMany.IsError(BadValue));
    EXPECT_EQ(tooMany.ErrorValue(), 2u);
    EXPECT_EQ(GetKeyboardMapping(a, 7, 1).ErrorValue(), 7u);

    // A wider change widens every row; the other client hears of it.
    FakeConnection* b = ConnectAndSetUp();
    RequestBuilder change(100, 1, false);
    // One keycode, 38, with three symbols, where the map had two per keycode.
    change.Card8(38).Card8(3).Card16(0).Card32(0x61).Card32(0x41).Card32(0xe1);
    EXPECT_EQ(Request(a, change.Build()).EventCodes(), std::vector<uint8_t>{34});
    ASSERT_EQ(Reply{b->output}.EventCodes(), std::vector<uint8_t>{34});
    EXPECT_EQ(Reply{b->output}.Byte(4), 1);  // Keyboard
    EXPECT_EQ(Reply{b->output}.Byte(5), 38);
    // Rows are now 12 bytes: keycode 38 fills bytes 32 to 43 and keycode 39 starts at 44, which
    // puts its third symbol at 52.
    Reply row = GetKeyboardMapping(a, 38, 2);
    EXPECT_EQ(row.Byte(1), 3);
    EXPECT_EQ(row.Card32(32 + 8), 0xe1u);
    EXPECT_EQ(row.Card32(32 + 12), 0x1000u + 39);
    EXPECT_EQ(row.Card32(32 + 20), 0u);  // the new column of an unchanged row is NoSymbol
    RequestBuilder bad(100, 2, false);
    bad.Card8(255).Card8(1).Card16(0).Card32(1).Card32(2);
    EXPECT_TRUE(Request(a, bad.Build()).IsError(BadValue));
  });
}

TEST_F(DeviceRequestsTest, ModifierMappingAnswersBusyWhileAChangedKeyIsHeld) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    Reply map = Simple(a, 119);
    ASSERT_EQ(map.Byte(1), 2);
    // Two keycodes per modifier, 0 marking an unused place: 50 and 62 are Shift, 66 Lock, 37
    // Control and 64 Mod1.
    std::vector<uint8_t> rows(map.bytes.begin() + 32, map.bytes.end());
    EXPECT_EQ(rows, (std::vector<uint8_t>{50, 62, 66, 0, 37, 0, 64, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    // The new map takes Shift away from key 50, so it is refused while that key is down. The same
    // request succeeds after the release, and key 62 still gives Shift.
    Key(kKeyPress, 50);
    std::vector<uint8_t> noShift = rows;
    noShift[0] = 0;
    EXPECT_EQ(SetModifierMapping(a, noShift, 2).Byte(1), 1);  // Busy
    Key(kKeyRelease, 50);
    EXPECT_EQ(SetModifierMapping(a, noShift, 2).Byte(1), 0);
    EXPECT_EQ(CoreKeyModifiers(50), 0);
    EXPECT_EQ(CoreKeyModifiers(62), 1);
    // Eight rows of one keycode each; 5 is below the lowest legal keycode. The request after it
    // declares one keycode per modifier but carries 4 bytes instead of 8.
    std::vector<uint8_t> outOfRange(8, 0);
    outOfRange[3] = 5;
    Reply bad = SetModifierMapping(a, outOfRange, 1);
    ASSERT_TRUE(bad.IsError(BadValue));
    EXPECT_EQ(bad.ErrorValue(), 5u);
    EXPECT_TRUE(Request(a, RequestBuilder(118, 1, false).Card32(0).Build()).IsError(BadLength));
  });
}

TEST_F(DeviceRequestsTest, PointerMapping) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    // A button number may appear only once, while 0, which disables a button, is not what is
    // refused here: the error names the repeated 1.
    Reply repeated = SetPointerMapping(a, {1, 0, 1});
    ASSERT_TRUE(repeated.IsError(BadValue));
    EXPECT_EQ(repeated.ErrorValue(), 1u);
    // The pointer has three buttons, so a map of two is refused and the error value is the length
    // sent.
    EXPECT_EQ(SetPointerMapping(a, {1, 2}).ErrorValue(), 2u);
    Button(kButtonPress, 1);
    EXPECT_EQ(SetPointerMapping(a, {3, 2, 1}).Byte(1), 1);  // Busy
    Button(kButtonRelease, 1);
    EXPECT_EQ(SetPointerMapping(a, {3, 2, 1}).Byte(1), 0);
    Reply map = Simple(a, 117);
    EXPECT_EQ(map.Byte(1), 3);
    EXPECT_EQ(std::vector<uint8_t>(map.bytes.begin() + 32, map.bytes.begin() + 35), (std::vector<uint8_t>{3, 2, 1}));
  });
}

TEST_F(DeviceRequestsTest, KeyboardControlValuesAndMatches) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    EXPECT_TRUE(KeyboardControl(a, 0x10, {3}).IsError(BadMatch));  // an LED without its mode
    EXPECT_TRUE(KeyboardControl(a, 0x20, {1}).bytes.empty());      // every LED
    Reply control = Simple(a, 103);
    ASSERT_EQ(control.bytes.size(), 52u);
    EXPECT_EQ(control.Card32(8), 0xFFFFFFFFu);
    // LED 2 off: LEDs count from 1, so bit 1 is cleared and 0xFFFFFFFF becomes 0xFFFFFFFD.
    EXPECT_TRUE(KeyboardControl(a, 0x30, {2, 0}).bytes.empty());
    EXPECT_EQ(Simple(a, 103).Card32(8), 0xFFFFFFFDu);
    Reply percent = KeyboardControl(a, 0x1, {101});
    ASSERT_TRUE(percent.IsError(BadValue));
    EXPECT_EQ(percent.ErrorValue(), 101u);
    // Mask 0x3 sets key click to 30 and bell percent to -1, which restores the default.
    EXPECT_TRUE(KeyboardControl(a, 0x3, {30, 0xFFFFFFFF}).bytes.empty());
    control = Simple(a, 103);
    EXPECT_EQ(control.Byte(12), 30);
    EXPECT_EQ(control.Byte(13), DefaultKeyboardControl.bell);
    // 0x40 names a key and 0x80 its auto-repeat mode. The key alone is a BadMatch, bit 0x100 is no
    // defined control, and mask 0x3 with one value is too short.
    EXPECT_TRUE(KeyboardControl(a, 0xC0, {38, 0}).bytes.empty());
    EXPECT_TRUE(KeyboardControl(a, 0x40, {38}).IsError(BadMatch));
    EXPECT_TRUE(KeyboardControl(a, 0x100, {0}).IsError(BadValue));
    EXPECT_TRUE(KeyboardControl(a, 0x3, {1}).IsError(BadLength));
    EXPECT_GT(FakeScreen.keyboardControls, 0);
  });
}

TEST_F(DeviceRequestsTest, BellVolumeFollowsThePercent) {
  // A percent of zero or more gives base - base * percent / 100 + percent, so 80 and 10 give 80 -
  // 8 + 10 = 82. A negative one gives base + base * percent / 100, so 50 and -50 give 25.
  const struct {
    int base, percent, volume;
  } cases[] = {{50, -100, 0}, {50, 100, 100}, {50, 0, 50}, {50, -50, 25}, {50, 50, 75}, {80, 10, 82}};
  for (const auto& c : cases) EXPECT_EQ(BellVolume(c.base, c.percent), c.volume) << c.base << " " << c.percent;
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    FakeScreen.bells.clear();
    EXPECT_TRUE(Simple(a, 104, static_cast<uint8_t>(-100)).bytes.empty());
    EXPECT_TRUE(Simple(a, 104, 100).bytes.empty());
    EXPECT_TRUE(Simple(a, 104, 101).IsError(BadValue));
    // -100 and 100 give 0 and 100 whatever the base volume, so the check does not depend on the
    // current bell setting. The refused 101 must leave no entry.
    EXPECT_EQ(FakeScreen.bells, (std::vector<int>{0, 100}));
  });
}

TEST_F(DeviceRequestsTest, PointerControlKeymapAndMotionHistory) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    auto change = [&](int16_t n, int16_t d, int16_t t, uint8_t doAcc, uint8_t doThr) {
      return Request(a, RequestBuilder(105, 0, false)
                            .Card16(static_cast<uint16_t>(n)).Card16(static_cast<uint16_t>(d))
                            .Card16(static_cast<uint16_t>(t)).Card8(doAcc).Card8(doThr).Build());
    };
    EXPECT_TRUE(change(3, 2, 7, 1, 1).bytes.empty());
    Reply control = Simple(a, 106);
    EXPECT_EQ(control.Card16(8), 3u);
    EXPECT_EQ(control.Card16(10), 2u);
    EXPECT_EQ(control.Card16(12), 7u);
    // -1 restores the default of each value whose flag is set.
    EXPECT_TRUE(change(-1, -1, -1, 1, 1).bytes.empty());
    EXPECT_EQ(Simple(a, 106).Card16(8), static_cast<uint32_t>(DefaultPointerControl.numerator));
    EXPECT_TRUE(change(1, 0, 0, 1, 0).IsError(BadValue));
    EXPECT_TRUE(change(1, 1, 0, 2, 0).IsError(BadValue));

    Key(kKeyPress, 38);
    Reply keymap = Simple(a, 44);
    ASSERT_EQ(keymap.bytes.size(), 40u);
    // The 32 bytes of key bits start at byte 8. Key 38 is bit 6 of the byte at 8 + 4 = 12, so 0x40
    // is expected, with no other key of that byte down.
    EXPECT_EQ(keymap.Byte(8 + 38 / 8), 1 << (38 % 8));

    Reply motion = Request(a, RequestBuilder(39, 0, false).Card32(Root()).Card32(0).Card32(0).Build());
    ASSERT_EQ(motion.bytes.size(), 32u);
    EXPECT_EQ(motion.Card32(8), 0u);
    EXPECT_TRUE(Request(a, RequestBuilder(39, 0, false).Card32(Id(a, 5)).Card32(0).Card32(0).Build()).IsError(BadWindow));
  });
}

int AcceptAll(InputDevice*, int) { return 0; }

TEST_F(DeviceRequestsTest, AtMostNineDevices) {
  RunScenario([&] {
    // Counting from 2 treats two slots as already taken. The loop fills the rest, and the next
    // creation must answer null.
    for (int i = 2; i < kMaxInputDevices; ++i) EXPECT_NE(CreateInputDevice(AcceptAll, false), nullptr);
    EXPECT_EQ(CreateInputDevice(AcceptAll, false), nullptr);
  });
}

}  // namespace
