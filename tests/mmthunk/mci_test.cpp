// MCI through the thunk: parameter blocks translated by hand and by the command tables, results translated
// back, 32-bit device ids carrying the device type, and yield procedures called back into 32-bit code.
#include <gtest/gtest.h>

#include <cstring>

#include "partner.h"
#include "recording_mmsystem.h"

using partner::Dispatch;
using partner::Flat;
using partner::Mapped;

namespace {

constexpr DWORD Open = 0x803, GetDevCaps = 0x80b, Status = 0x814, Where = 0x843, Update = 0x854, Save = 0x813,
                Set = 0x80d, WindowMessage = 0x841;
constexpr WORD Animation = 519, DigitalVideo = 520, WaveAudio = 522, CdAudio = 516;

DWORD Id32(WORD type, WORD device) { return DWORD(type) << 16 | device; }

// The recording device: keeps each 16-bit block it is sent, answers MCI_OPEN with device 7 and
// MCI_GETDEVCAPS with the type below, and writes the prepared reply into other blocks.
struct MciDevice {
  std::vector<uint8_t> block;  // the last 16-bit block
  DWORD type = WaveAudio;
  std::vector<uint8_t> reply;  // bytes written at offset 4 of the next block
};
MciDevice Device;

DWORD Get32(const std::vector<uint8_t>& bytes, int offset) {
  DWORD value;
  memcpy(&value, &bytes[offset], 4);
  return value;
}
WORD Get16(const std::vector<uint8_t>& bytes, int offset) {
  WORD value;
  memcpy(&value, &bytes[offset], 2);
  return value;
}

void InstallDevice() {
  Device = MciDevice();
  Recording().behaviour[Mm_mciSendCommand] = [](MmFunction, const std::vector<DWORD>& args) -> DWORD {
    DWORD message = args[1];
    auto* bytes = static_cast<uint8_t*>(Seg16RangeToLinear(args[3], message == GetDevCaps ? 12 : 80));
    if (message == GetDevCaps) {
      memcpy(bytes + 4, &Device.type, 4);
      return 0;
    }
    Device.block.assign(bytes, bytes + 80);
    if (message == Open) {
      WORD device = 7;
      memcpy(bytes + 4, &device, 2);
    }
    if (!Device.reply.empty()) memcpy(bytes + 4, Device.reply.data(), Device.reply.size());
    return 0;
  };
}

class ThunkMci : public ::testing::Test {
 protected:
  void SetUp() override {
    partner::EnsureRegistered();
    InstallDevice();
  }
  UseRecordingMmsystem recording_;
};

}  // namespace

TEST_F(ThunkMci, OpenTranslatesByHandAndTagsTheDeviceIdWithItsType) {
  DWORD block[7] = {0x1111, 0xFFFFFFFF, Flat("waveaudio"), Flat("a.wav"), Flat("alias"), 0x55, 0x7777};
  DWORD flags = 0x1 | 0x2000 | 0x200 | 0x400 | 0x10000 | 0x20000;
  ASSERT_EQ(Dispatch(SlotMciSendCommand, {0, Open, flags, Flat(block)}), 0u);
  EXPECT_EQ(Get32(Device.block, 0), 0x1111u);
  EXPECT_EQ(Get32(Device.block, 8), Mapped("waveaudio"));
  EXPECT_EQ(Get32(Device.block, 12), Mapped("a.wav"));
  EXPECT_EQ(Get32(Device.block, 16), Mapped("alias"));
  EXPECT_EQ(Get32(Device.block, 20), 0x55u);
  EXPECT_EQ(Get16(Device.block, 24), 0x7777u);
  EXPECT_EQ(block[1], Id32(WaveAudio, 7));
  const MmCall* query = Recording().Last(Mm_mciSendCommand);
  EXPECT_EQ(query->args[0], 7u);
  EXPECT_EQ(query->args[1], GetDevCaps);
  EXPECT_EQ(query->args[2], 0x100u);

  // A type given as an id, and an element given as an id, are copied, not mapped.
  DWORD byId[5] = {0, 0, 0x20A, 0x1234, 0};
  ASSERT_EQ(Dispatch(SlotMciSendCommand, {0, Open, 0x2000 | 0x1000 | 0x200 | 0x800, Flat(byId)}), 0u);
  EXPECT_EQ(Get32(Device.block, 8), 0x20Au);
  EXPECT_EQ(Get32(Device.block, 12), 0x1234u);
}

TEST_F(ThunkMci, DeviceIdsGoOutWithTheirType) {
  Recording().result = 0xFFFF;
  EXPECT_EQ(Dispatch(SlotMciGetDeviceID, {Flat("all")}), 0x00C8FFFFu);
  Recording().result = 0;
  EXPECT_EQ(Dispatch(SlotMciGetDeviceID, {Flat("none")}), 0u);
  Recording().result = 7;
  Device.type = Animation;
  EXPECT_EQ(Dispatch(SlotMciGetDeviceID, {Flat("movie")}), Id32(Animation, 7));
  EXPECT_EQ(Dispatch(SlotMciGetDeviceIDFromElementID, {0x99, Flat("animation")}), Id32(Animation, 7));
  EXPECT_EQ(Dispatch(SlotMciGetDeviceID, {0}), 0u);
}

TEST_F(ThunkMci, TablesPlaceItemsAndResultsComeBackWidened) {
  // MCI_WHERE on an animation device returns a rectangle: four 16-bit values, sign-extended.
  Device.reply = {0xFF, 0xFF, 2, 0, 0xFD, 0xFF, 4, 0};
  DWORD where[5] = {};
  ASSERT_EQ(Dispatch(SlotMciSendCommand, {Id32(Animation, 7), Where, 0, Flat(where)}), 0u);
  EXPECT_EQ(Recording().Last(Mm_mciSendCommand)->args[0], 7u) << "the low word goes to MMSYSTEM";
  EXPECT_EQ(where[1], 0xFFFFFFFFu);
  EXPECT_EQ(where[2], 2u);
  EXPECT_EQ(where[3], 0xFFFFFFFDu);
  EXPECT_EQ(where[4], 4u);
  Device.reply.clear();

  // MCI_UPDATE on digital video: the rectangle to offsets 4-11, the device context to 12.
  DWORD update[6] = {0, 10, 0x10020, 30, 0xFFFFFFF0, 0xABCD1234};
  ASSERT_EQ(Dispatch(SlotMciSendCommand, {Id32(DigitalVideo, 7), Update, 0x10000 | 0x20000, Flat(update)}), 0u);
  EXPECT_EQ(Get16(Device.block, 4), 10);
  EXPECT_EQ(Get16(Device.block, 6), 0x20);
  EXPECT_EQ(Get16(Device.block, 8), 30);
  EXPECT_EQ(Get16(Device.block, 10), 0xFFF0);
  EXPECT_EQ(Get32(Device.block, 12), 0x1234u) << "the handle's low word, then 0";

  // MCI_SAVE: the file name as a 16:16 pointer.
  DWORD save[2] = {0, Flat("x.wav")};
  ASSERT_EQ(Dispatch(SlotMciSendCommand, {Id32(WaveAudio, 7), Save, 0x100, Flat(save)}), 0u);
  EXPECT_EQ(Get32(Device.block, 4), Mapped("x.wav"));

  // MCI_SET on waveform audio finds its integer behind four earlier items; the all-devices id looks in the
  // core table only, which has no such item.
  DWORD set[8] = {0, 0, 0, 0, 0, 0, 0x4444, 0};
  ASSERT_EQ(Dispatch(SlotMciSendCommand, {Id32(WaveAudio, 7), Set, 0x20000, Flat(set)}), 0u);
  EXPECT_EQ(Get32(Device.block, 24), 0x4444u);
  ASSERT_EQ(Dispatch(SlotMciSendCommand, {Id32(WaveAudio, 0xFFFF), Set, 0x20000, Flat(set)}), 0u);
  EXPECT_EQ(Get32(Device.block, 24), 0u);
}

TEST_F(ThunkMci, StatusHandlesAreCutToSixteenBitsWhereTheDeviceHasThem) {
  Device.reply = {0x34, 0x12, 0xFF, 0xFF};
  DWORD status[4] = {0, 0, 0x4004, 0};
  ASSERT_EQ(Dispatch(SlotMciSendCommand, {Id32(DigitalVideo, 7), Status, 0x100, Flat(status)}), 0u);
  EXPECT_EQ(status[1], 0x1234u) << "a palette";
  ASSERT_EQ(Dispatch(SlotMciSendCommand, {Id32(WaveAudio, 7), Status, 0x100, Flat(status)}), 0u);
  EXPECT_EQ(status[1], 0xFFFF1234u);
}

TEST_F(ThunkMci, WindowCommandsAndUnknownCommandsTranslateLittle) {
  DWORD window[4] = {0x1111, 0xAAAA0042, 0xBBBB0005, Flat("title")};
  DWORD flags = 0x1 | 0x10000 | 0x40000 | 0x80000;
  ASSERT_EQ(Dispatch(SlotMciSendCommand, {Id32(DigitalVideo, 7), WindowMessage, flags, Flat(window)}), 0u);
  EXPECT_EQ(Get16(Device.block, 4), 0x42);
  EXPECT_EQ(Get16(Device.block, 8), 5);
  EXPECT_EQ(Get32(Device.block, 12), Mapped("title"));
  ASSERT_EQ(Dispatch(SlotMciSendCommand, {Id32(CdAudio, 7), WindowMessage, flags, Flat(window)}), 0u);
  EXPECT_EQ(Get32(Device.block, 0), 0x1111u);
  for (int offset = 4; offset < 80; offset += 4) EXPECT_EQ(Get32(Device.block, offset), 0u) << offset;

  // A command no table knows: only dwCallback.
  DWORD unknown[4] = {0x2222, 1, 2, 3};
  ASSERT_EQ(Dispatch(SlotMciSendCommand, {Id32(WaveAudio, 7), 0x899, 0x1 | 0x100 | 0x200, Flat(unknown)}), 0u);
  EXPECT_EQ(Get32(Device.block, 0), 0x2222u);
  EXPECT_EQ(Get32(Device.block, 4), 0u);
  // A block that cannot be reached: the command goes with a zeroed block.
  ASSERT_EQ(Dispatch(SlotMciSendCommand, {Id32(WaveAudio, 7), Save, 0x1 | 0x100, 0}), 0u);
  for (int offset = 0; offset < 80; offset += 4) EXPECT_EQ(Get32(Device.block, offset), 0u) << offset;
}

namespace {

DWORD YieldCalls[2];
UINT16 WINAPI FirstYield(DWORD device, DWORD data) {
  ++YieldCalls[0];
  EXPECT_EQ(device, Id32(WaveAudio, 7)) << "the caller's own 32-bit id";
  EXPECT_EQ(data, 0x5151u);
  return 0x8001;
}
UINT16 WINAPI SecondYield(DWORD, DWORD) {
  ++YieldCalls[1];
  return 2;
}

// MMSYSTEM's side: one yield procedure and datum per device.
SEGPTR InstalledProc;
DWORD InstalledData;

}  // namespace

TEST_F(ThunkMci, YieldProceduresRunThroughTheThunkAndAreReplaced) {
  Recording().behaviour[Mm_mciSetYieldProc] = [](MmFunction, const std::vector<DWORD>& args) -> DWORD {
    InstalledProc = args[1];
    InstalledData = args[2];
    return 1;
  };
  Recording().behaviour[Mm_mciGetYieldProc] = [](MmFunction, const std::vector<DWORD>& args) -> DWORD {
    if (auto* data = static_cast<DWORD*>(Seg16RangeToLinear(args[1], 4))) *data = InstalledData;
    return InstalledProc;
  };
  InstalledProc = 0x12340000;  // a procedure not installed through the thunk
  DWORD data = 0;
  EXPECT_EQ(Dispatch(SlotMciGetYieldProc, {7, Flat(&data)}), 0u);
  EXPECT_EQ(data, 0u);

  DWORD device = Id32(WaveAudio, 7);
  DWORD first = Flat(reinterpret_cast<void*>(FirstYield)), second = Flat(reinterpret_cast<void*>(SecondYield));
  EXPECT_EQ(Dispatch(SlotMciSetYieldProc, {device, first, 0x5151}), 1u);
  EXPECT_EQ(InstalledProc, partner::FarExport("W16MCIYIELDPROC"));
  EXPECT_EQ(Dispatch(SlotMciGetYieldProc, {device, Flat(&data)}), first);
  EXPECT_EQ(data, 0x5151u);

  // MMSYSTEM calls the procedure it holds while a command waits.
  auto yield = FarFunction<YieldProc16>(InstalledProc);
  DWORD firstData = InstalledData;
  EXPECT_EQ(yield(7, firstData), 0x8001);
  EXPECT_EQ(YieldCalls[0], 1u);

  // A second procedure replaces the first; a null one removes it.
  EXPECT_EQ(Dispatch(SlotMciSetYieldProc, {device, second, 0}), 1u);
  yield(7, firstData);
  EXPECT_EQ(YieldCalls[0], 1u) << "the first is never called again";
  EXPECT_EQ(Dispatch(SlotMciSetYieldProc, {device, 0, 0}), 1u);
  EXPECT_EQ(InstalledProc, 0u);
  EXPECT_EQ(yield(7, firstData), 0);
  EXPECT_EQ(Dispatch(SlotMciGetYieldProc, {device, Flat(&data)}), 0u);
}
