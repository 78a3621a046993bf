/*
 * Loads keyboard maps from a temporary folder and checks the resulting tables, warnings and return
 * values. Most cases start from the bytes of the built-in map, changed or cut short to provoke a
 * refusal. Message boxes go to a recorder, which answers at once and keeps the text. A refused
 * file still makes the load return 1, because the built-in map steps in, so the number of recorded
 * boxes is what tells refusal from success. A test that loads more than once frees the symbols and
 * modifiers in between.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

#include "keyboard_input.h"
#include "keyboard_map.h"
#include "message_boxes.h"
#include "temp_dir.h"

namespace {

std::vector<std::string> boxTexts;

int RecordBox(HWND, const char* text, const char*, UINT) {
  boxTexts.push_back(text);
  return IDOK;
}

std::string ShippedMap() {
  return std::string(reinterpret_cast<const char*>(DefaultKeyboardMapBytes), DefaultKeyboardMapBytesSize);
}

class KeyboardMapFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    boxTexts.clear();
    previous_ = SetMessageBoxFunction(RecordBox);
  }
  void TearDown() override {
    // Some tests have already freed the map by now, so freeing it a second time has to be
    // harmless.
    FreeKeyboardMap(&symbols, &modifiers);
    SetMessageBoxFunction(previous_);
  }
  int Load(const std::string& bytes) {
    dir.Write("TEST.MAP", bytes);
    return LoadKeyboardMap(dir.File("TEST.MAP").c_str(), &symbols, &modifiers);
  }
  TempDir dir;
  KeyboardMapSymbols symbols{};
  uint8_t* modifiers = nullptr;
  MessageBoxFunction previous_;
};

TEST_F(KeyboardMapFiles, ShippedUsMapLoads) {
  ASSERT_EQ(Load(ShippedMap()), 1);
  EXPECT_TRUE(boxTexts.empty());
  EXPECT_EQ(symbols.minKeycode, 8);
  EXPECT_EQ(symbols.width, 2);
  EXPECT_EQ(KeycodeOfVirtualKey('A', false), 38);
  // Keysyms lie in rows of width 2 from the first keycode on: keycode 38 starts at (38 - 8) * 2 =
  // 60, plain 'a' there and shifted 'A' at 61.
  EXPECT_EQ(symbols.map[(38 - symbols.minKeycode) * 2], 'a');
  EXPECT_EQ(symbols.map[(38 - symbols.minKeycode) * 2 + 1], 'A');
  EXPECT_EQ(KeycodeOfVirtualKey(VK_RETURN, true), 108);  // keypad Enter is the extended Return
  EXPECT_EQ(modifiers[50], 1);                             // Shift_L is Shift
  EXPECT_EQ(KeyboardMap.altKeycode, 64);
  EXPECT_EQ(KeyboardMap.altGrKeycode, 113);
  EXPECT_TRUE(KeycodeFlags(66) & kKeyToggle);  // Caps Lock
  char description[200];
  EXPECT_GT(ReadKeyboardMapDescription(dir.File("TEST.MAP").c_str(), description, sizeof description), 0);
  EXPECT_STREQ(description, "US English (101/102 keys)");
}

struct Malformed {
  const char* what;
  size_t offset;
  uint8_t value;
};

TEST_F(KeyboardMapFiles, MalformedMapsAreRefusedWithTheWarningAndTheBuiltInMapIsKept) {
  // Byte 0 is the version, bytes 142 and 143 the first and last keycode, and byte 144 the number
  // of keysyms per key. One byte is changed per case, so each refusal has a single cause.
  const Malformed cases[] = {
      {"version 1", 0, 1},       {"version 3", 0, 3},          {"first keycode 255", 142, 255},
      {"last = first", 143, 8},  {"last keycode 255", 143, 255}, {"five keysyms per key", 144, 5},
      {"no keysyms", 144, 0},    {"first keycode below 8", 142, 0},
  };
  for (const Malformed& c : cases) {
    boxTexts.clear();
    std::string bytes = ShippedMap();
    bytes[c.offset] = static_cast<char>(c.value);
    EXPECT_EQ(Load(bytes), 1) << c.what;
    ASSERT_EQ(boxTexts.size(), 1u) << c.what;
    EXPECT_EQ(boxTexts[0], "Cannot load keyboard map from file  " + dir.File("TEST.MAP")) << c.what;
    EXPECT_EQ(KeycodeOfVirtualKey('A', false), 38) << c.what;  // the built-in map is in force
    FreeKeyboardMap(&symbols, &modifiers);
  }
}

TEST_F(KeyboardMapFiles, VersionTwoIsAcceptedAndTruncatedOrMissingFilesAreRefused) {
  std::string bytes = ShippedMap();
  bytes[0] = 2;
  EXPECT_EQ(Load(bytes), 1);
  EXPECT_TRUE(boxTexts.empty());
  FreeKeyboardMap(&symbols, &modifiers);

  EXPECT_EQ(Load(ShippedMap().substr(0, 700)), 1);
  EXPECT_EQ(boxTexts.size(), 1u);
  FreeKeyboardMap(&symbols, &modifiers);

  boxTexts.clear();
  EXPECT_EQ(LoadKeyboardMap(dir.File("MISSING.MAP").c_str(), &symbols, &modifiers), 1);
  EXPECT_EQ(boxTexts.size(), 1u);
  char description[64];
  EXPECT_EQ(ReadKeyboardMapDescription(dir.File("MISSING.MAP").c_str(), description, sizeof description), 0);
  // Reading a description has no built-in map to fall back on: it warns and returns 0.
  EXPECT_EQ(boxTexts.size(), 2u);
}

TEST_F(KeyboardMapFiles, MapWithoutLockKeysIsRefused) {
  std::string bytes = ShippedMap();
  // The flags, one byte per keycode, are the first half of the file's last 512 bytes.
  size_t flags = bytes.size() - 512;
  for (size_t i = 0; i < 256; ++i) bytes[flags + i] = static_cast<char>(bytes[flags + i] & ~kKeySyncAtFocus);
  EXPECT_EQ(Load(bytes), 1);
  EXPECT_EQ(boxTexts.size(), 1u);  // refused; the built-in map has its lock keys
  EXPECT_EQ(BuildLockKeyTable(), 1);
  // Works on the map in force, since a file without lock keys never gets that far.
  std::memset(KeyboardMap.keycodeFlags, 0, sizeof KeyboardMap.keycodeFlags);
  EXPECT_EQ(BuildLockKeyTable(), 0);  // a map must mark at least one key with flag 4
  FreeLockKeyTable();
}

}  // namespace
