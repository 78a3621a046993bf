// Structures whose 16-bit and 32-bit layouts differ: capabilities, joystick position, timer capabilities and
// MMTIME, with the caller's sizes checked before anything is copied.
#include <gtest/gtest.h>

#include <cstring>

#include "partner.h"
#include "recording_mmsystem.h"

using partner::Dispatch;
using partner::Flat;

namespace {

// One field of a structure: where it lies on each side and how wide it is there.
struct Field {
  int offset16, width16, offset32, width32;
};

// One capability query: its slot, the function that must be reached, the structure size on each
// side and the fields to carry over.
struct CapsRow {
  WORD slot;
  MmFunction function;
  int size16, size32;
  std::vector<Field> fields;
};

// The version grows from 2 to 4 bytes, which moves the name from offset 6 to 8 and shifts what
// follows it by 2.
const Field Mid = {0, 2, 0, 2}, Pid = {2, 2, 2, 2}, Version = {4, 2, 4, 4}, Name = {6, 32, 8, 32};

// In the last row the nine words from offset 36 become DWORDs, so the sizes are 36 + 9 * 2 = 54
// and 36 + 9 * 4 = 72.
std::vector<CapsRow> CapsRows() {
  return {
      {62, Mm_waveOutGetDevCaps, 48, 50, {Mid, Pid, Version, Name, {38, 4, 40, 4}, {42, 2, 44, 2}, {44, 4, 46, 4}}},
      {83, Mm_waveInGetDevCaps, 44, 46, {Mid, Pid, Version, Name, {38, 4, 40, 4}, {42, 2, 44, 2}}},
      {23, Mm_midiOutGetDevCaps, 50, 52,
       {Mid, Pid, Version, Name, {38, 2, 40, 2}, {40, 2, 42, 2}, {42, 2, 44, 2}, {44, 2, 46, 2}, {46, 4, 48, 4}}},
      {39, Mm_midiInGetDevCaps, 38, 40, {Mid, Pid, Version, Name}},
      {2, Mm_auxGetDevCaps, 44, 46, {Mid, Pid, Version, Name, {38, 2, 40, 2}, {40, 4, 42, 4}}},
      {6, Mm_joyGetDevCaps, 54, 72,
       {Mid, Pid, {4, 32, 4, 32}, {36, 2, 36, 4}, {38, 2, 40, 4}, {40, 2, 44, 4}, {42, 2, 48, 4}, {44, 2, 52, 4},
        {46, 2, 56, 4}, {48, 2, 60, 4}, {50, 2, 64, 4}, {52, 2, 68, 4}}},
  };
}

// Every byte of the 16-bit structure distinct, and high bits set so that widening shows.
void FillPattern(uint8_t* bytes, int size) {
  for (int i = 0; i < size; ++i) bytes[i] = uint8_t(0x80 + i);
}

// Writes the pattern into the 16-bit structure the handler passes.
DWORD FillStructure(const std::vector<DWORD>& args, int pointerArg, int size) {
  // A far pointer that does not resolve to the whole structure yields 11, which the test would see
  // in place of the expected 0.
  auto* bytes = static_cast<uint8_t*>(Seg16RangeToLinear(args[pointerArg], size));
  if (!bytes) return 11;
  FillPattern(bytes, size);
  return 0;
}

// Starts from zeros and copies just the 16-bit width of each field, so the upper half of a widened
// field must be zero: version bytes 84 85 become 84 85 00 00.
std::vector<uint8_t> Expected32(const CapsRow& row) {
  uint8_t from[128];
  FillPattern(from, row.size16);
  std::vector<uint8_t> to(row.size32, 0);
  for (const Field& field : row.fields) memcpy(&to[field.offset32], from + field.offset16, field.width16);
  return to;
}

}  // namespace

TEST(ThunkStructures, CapabilitiesAreWidenedAndCutToTheCallersSize) {
  partner::EnsureRegistered();
  UseRecordingMmsystem recording;
  for (const CapsRow& row : CapsRows()) {
    SCOPED_TRACE(MmFunctionName(row.function));
    int size16 = row.size16;
    Recording().behaviour[row.function] = [size16](MmFunction, const std::vector<DWORD>& args) {
      EXPECT_EQ(args[2], DWORD(size16));
      return FillStructure(args, 1, size16);
    };
    std::vector<uint8_t> expected = Expected32(row);
    // An exact size, one that is too large and one that ends inside the structure. With 10 the
    // copy stops two bytes into a name at offset 8; with 20 bytes to spare it still stops at
    // size32.
    for (DWORD size : {DWORD(row.size32), DWORD(row.size32 + 20), DWORD(10)}) {
      uint8_t caller[128];
      memset(caller, 0xEE, sizeof caller);
      EXPECT_EQ(Dispatch(row.slot, {7, Flat(caller), size}), 0u);
      DWORD copied = size < DWORD(row.size32) ? size : row.size32;
      EXPECT_EQ(memcmp(caller, expected.data(), copied), 0) << "size " << size;
      // The largest size passed is 92, so this guard byte lies inside the 128-byte buffer in each
      // round.
      EXPECT_EQ(caller[copied], 0xEE) << "nothing past " << copied << " bytes";
    }
    // A size of 0 asks for nothing, and the device is not asked.
    Recording().calls.clear();
    EXPECT_EQ(Dispatch(row.slot, {7, 0, 0}), 0u);
    EXPECT_TRUE(Recording().calls.empty());
    // The structure that cannot be reached is answered after the device was read.
    EXPECT_EQ(Dispatch(row.slot, {7, 0, DWORD(row.size32)}), row.slot == SlotJoyGetDevCaps ? 165u : 11u);
  }
}

TEST(ThunkStructures, JoystickPositionIsWidened) {
  partner::EnsureRegistered();
  UseRecordingMmsystem recording;
  // The values 0x8000 and 0xFFFF have their top bit set; sign extension would turn them into
  // 0xFFFF8000 and 0xFFFFFFFF.
  Recording().behaviour[Mm_joyGetPos] = [](MmFunction, const std::vector<DWORD>& args) -> DWORD {
    auto* info = static_cast<JoyInfo16*>(Seg16RangeToLinear(args[1], sizeof(JoyInfo16)));
    *info = {1, 0x8000, 0xFFFF, 0x0003};
    return 0;
  };
  // Four DWORDs are expected back; the fifth keeps its 9 to show that nothing is written past
  // them.
  DWORD position[5] = {9, 9, 9, 9, 9};
  EXPECT_EQ(Dispatch(SlotJoyGetPos, {0, Flat(position)}), 0u);
  EXPECT_EQ(position[0], 1u);
  EXPECT_EQ(position[1], 0x8000u);
  EXPECT_EQ(position[2], 0xFFFFu);
  EXPECT_EQ(position[3], 3u);
  EXPECT_EQ(position[4], 9u);
  EXPECT_EQ(Dispatch(SlotJoyGetPos, {0, 0}), 165u);  // JOYERR_PARMS
}

TEST(ThunkStructures, TimerCapabilitiesAndSystemTimeCheckTheCallersSize) {
  partner::EnsureRegistered();
  UseRecordingMmsystem recording;
  Recording().behaviour[Mm_timeGetDevCaps] = [](MmFunction, const std::vector<DWORD>& args) -> DWORD {
    *static_cast<TimeCaps16*>(Seg16RangeToLinear(args[0], sizeof(TimeCaps16))) = {1, 0xFFFF};
    return 0;
  };
  Recording().behaviour[Mm_timeGetSystemTime] = [](MmFunction, const std::vector<DWORD>& args) -> DWORD {
    auto* time = static_cast<MmTime16*>(Seg16RangeToLinear(args[0], sizeof(MmTime16)));
    time->wType = 1;
    DWORD ms = 0x89ABCDEF;
    memcpy(time->u, &ms, 4);
    return 0;
  };
  DWORD caps[2] = {};
  // The 32-bit structure is two DWORDs, so 7 bytes are refused and 8 accepted. A null pointer gets
  // the same 97 as a short size.
  EXPECT_EQ(Dispatch(SlotTimeGetDevCaps, {Flat(caps), 7}), 97u);
  EXPECT_EQ(Dispatch(SlotTimeGetDevCaps, {Flat(caps), 8}), 0u);
  EXPECT_EQ(caps[0], 1u);
  EXPECT_EQ(caps[1], 0xFFFFu);
  EXPECT_EQ(Dispatch(SlotTimeGetDevCaps, {0, 8}), 97u);

  uint8_t time[12] = {};
  // Ten bytes are the smallest size accepted: a 4-byte type followed by the 6-byte union.
  EXPECT_EQ(Dispatch(SlotTimeGetSystemTime, {Flat(time), 9}), 129u);
  EXPECT_EQ(Dispatch(SlotTimeGetSystemTime, {Flat(time), 10}), 0u);
  DWORD type, ms;
  memcpy(&type, time, 4);
  memcpy(&ms, time + 4, 4);
  EXPECT_EQ(type, 1u);
  EXPECT_EQ(ms, 0x89ABCDEFu);
}

TEST(ThunkStructures, PositionsCopyTheUnionByType) {
  partner::EnsureRegistered();
  UseRecordingMmsystem recording;
  // The driver answers in a type of its own choosing, with union bytes 0x11, 0x22, ...
  static UINT16 answerType;
  // Holds the type the driver found in the structure, to show that the caller's request is passed
  // down before the answer overwrites it.
  static UINT16 askedType;
  Recording().behaviour[Mm_waveOutGetPosition] = [](MmFunction, const std::vector<DWORD>& args) -> DWORD {
    auto* time = static_cast<MmTime16*>(Seg16RangeToLinear(args[1], sizeof(MmTime16)));
    askedType = time->wType;
    time->wType = answerType;
    for (int i = 0; i < 6; ++i) time->u[i] = uint8_t(0x11 * (i + 1));
    return 0;
  };
  // unionBytes is how many bytes of the union must reach the caller; the rest must keep the 0xEE
  // filling.
  struct Case {
    DWORD callerType;
    UINT16 answer;
    int unionBytes;
  };
  // The type the driver answers decides the length, not the one asked for: {8, 1, 4} asks for 8,
  // gets 1 and copies 4 bytes. Type 3 copies no union bytes at all. In the last case 0x20001
  // reaches the driver as 1.
  for (Case c : {Case{1, 1, 4}, Case{2, 2, 4}, Case{4, 4, 4}, Case{16, 16, 4}, Case{8, 8, 6}, Case{3, 3, 0},
                 Case{8, 1, 4}, Case{0x20001, 2, 4}}) {
    SCOPED_TRACE(c.callerType);
    answerType = c.answer;
    uint8_t time[12];
    memset(time, 0xEE, sizeof time);
    memcpy(time, &c.callerType, 4);
    EXPECT_EQ(Dispatch(SlotWaveOutGetPosition, {0x42, Flat(time), 12}), 0u);
    EXPECT_EQ(askedType, UINT16(c.callerType));
    DWORD type;
    memcpy(&type, time, 4);
    // The whole DWORD is replaced, so the high word of 0x20001 does not survive and the caller
    // reads 2.
    EXPECT_EQ(type, DWORD(c.answer));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(time[4 + i], i < c.unionBytes ? 0x11 * (i + 1) : 0xEE) << i;
  }
  // Too small a caller's MMTIME: nothing is asked and nothing written.
  Recording().calls.clear();
  uint8_t small[12];
  memset(small, 0xEE, sizeof small);
  // Unlike SlotTimeGetSystemTime, which answers 129 to a short size, this slot returns 0, so
  // success alone does not tell the caller that a position was written.
  EXPECT_EQ(Dispatch(SlotWaveOutGetPosition, {0x42, Flat(small), 9}), 0u);
  EXPECT_TRUE(Recording().calls.empty());
  EXPECT_EQ(small[0], 0xEE);
  EXPECT_EQ(Dispatch(SlotWaveOutGetPosition, {0x42, 0, 12}), 11u);
}

TEST(ThunkStructures, DeviceIdsAndThresholdsAreStoredZeroExtended) {
  partner::EnsureRegistered();
  UseRecordingMmsystem recording;
  // One behaviour serves both functions because each takes its far pointer to a word as the second
  // argument.
  auto writeWord = [](MmFunction, const std::vector<DWORD>& args) -> DWORD {
    *static_cast<UINT16*>(Seg16RangeToLinear(args[1], 2)) = 0xFFFE;
    return 0;
  };
  Recording().behaviour[Mm_waveOutGetID] = writeWord;
  Recording().behaviour[Mm_joyGetThreshold] = writeWord;
  // The old value fills the upper half, so a store of only 16 bits would leave 0x1234FFFE and a
  // sign-extending one 0xFFFFFFFE.
  DWORD id = 0x12345678;
  EXPECT_EQ(Dispatch(80, {0x42, Flat(&id)}), 0u);
  EXPECT_EQ(id, 0x0000FFFEu);
  DWORD threshold = 0x12345678;
  EXPECT_EQ(Dispatch(9, {0, Flat(&threshold)}), 0u);
  EXPECT_EQ(threshold, 0x0000FFFEu);
  // The same null pointer has a different error in each family: 11 for the wave call, 165 for the
  // joystick call.
  EXPECT_EQ(Dispatch(80, {0x42, 0}), 11u);
  EXPECT_EQ(Dispatch(9, {0, 0}), 165u);
}
