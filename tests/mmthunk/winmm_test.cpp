// A few calls through the stand-in MMSYSTEM over Wine's own winmm: what the 32-bit caller gets through the
// thunk is what winmm answers.
#include "partner.h"

#include <gtest/gtest.h>
#include <mmsystem.h>

#include <cstring>

using partner::Dispatch;
using partner::Flat;

TEST(ThunkWinmm, TimerAndDeviceCountsAreWinmms) {
  partner::EnsureRegistered();
  DWORD before = timeGetTime();
  DWORD through = Dispatch(SlotTimeGetTime, {});
  DWORD after = timeGetTime();
  EXPECT_GE(through, before);
  EXPECT_LE(through, after);

  TIMECAPS direct = {};
  ASSERT_EQ(timeGetDevCaps(&direct, sizeof direct), 0u);
  DWORD caps[2] = {};
  ASSERT_EQ(Dispatch(SlotTimeGetDevCaps, {Flat(caps), sizeof caps}), 0u);
  EXPECT_EQ(caps[0], direct.wPeriodMin);
  EXPECT_EQ(caps[1], direct.wPeriodMax > 0xFFFF ? 0xFFFFu : direct.wPeriodMax);

  EXPECT_EQ(Dispatch(SlotWaveOutGetNumDevs, {}), waveOutGetNumDevs());
  EXPECT_EQ(Dispatch(SlotJoyGetNumDevs, {}), joyGetNumDevs());
}

TEST(ThunkWinmm, MciStringsAndErrorTextsAreWinmms) {
  partner::EnsureRegistered();
  char direct[64] = {}, through[64] = {};
  ASSERT_EQ(mciSendStringA("sysinfo all quantity", direct, sizeof direct, nullptr), 0u);
  EXPECT_EQ(Dispatch(SlotMciSendString, {Flat("sysinfo all quantity"), Flat(through), sizeof through, 0}), 0u);
  EXPECT_STREQ(through, direct);
  // A zero length sends the command without a buffer, and winmm's complaint comes back as it is.
  EXPECT_EQ(Dispatch(SlotMciSendString, {Flat("sysinfo all quantity"), Flat(through), 0, 0}),
            mciSendStringA("sysinfo all quantity", nullptr, 0, nullptr));

  char directText[128] = {}, text[128] = {};
  ASSERT_TRUE(mciGetErrorStringA(MCIERR_INVALID_DEVICE_NAME, directText, sizeof directText));
  EXPECT_EQ(Dispatch(SlotMciGetErrorString, {MCIERR_INVALID_DEVICE_NAME, Flat(text), sizeof text}), 1u);
  EXPECT_STREQ(text, directText);
  EXPECT_GT(strlen(text), 0u);
  EXPECT_EQ(Dispatch(SlotMciGetErrorString, {MCIERR_INVALID_DEVICE_NAME, 0, sizeof text}), 0u);
  EXPECT_EQ(Dispatch(SlotMciSendString, {0, Flat(through), sizeof through, 0}), 11u);
}

TEST(ThunkWinmm, MciCommandsReachWinmmWithTheirBlocks) {
  partner::EnsureRegistered();
  // MCI_SYSINFO with MCI_SYSINFO_QUANTITY on all devices: the count lands in the caller's buffer.
  DWORD direct = 0xFFFFFFFF, through = 0xFFFFFFFF;
  MCI_SYSINFO_PARMSA parms = {};
  parms.lpstrReturn = reinterpret_cast<LPSTR>(&direct);
  parms.dwRetSize = sizeof direct;
  ASSERT_EQ(mciSendCommandA(MCI_ALL_DEVICE_ID, MCI_SYSINFO, MCI_SYSINFO_QUANTITY, DWORD_PTR(&parms)), 0u);
  DWORD block[5] = {0, Flat(&through), sizeof through, 0, 0};
  EXPECT_EQ(Dispatch(SlotMciSendCommand, {0xFFFF, MCI_SYSINFO, MCI_SYSINFO_QUANTITY, Flat(block)}), 0u);
  EXPECT_EQ(through, direct);

  // Opening a device that does not exist fails as winmm says, and leaves the caller's id alone.
  MCI_OPEN_PARMSA open = {};
  open.lpstrDeviceType = "nosuchdevice";
  DWORD refused = mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE, DWORD_PTR(&open));
  ASSERT_NE(refused, 0u);
  DWORD openBlock[5] = {0, 0x1234, Flat("nosuchdevice"), 0, 0};
  EXPECT_EQ(Dispatch(SlotMciSendCommand, {0, MCI_OPEN, MCI_OPEN_TYPE, Flat(openBlock)}), refused);
  EXPECT_EQ(openBlock[1], 0x1234u);
}

TEST(ThunkWinmm, DeviceAnswersAreWinmmsWhetherOrNotADeviceExists) {
  partner::EnsureRegistered();
  EXPECT_EQ(Dispatch(38, {}), midiInGetNumDevs());
  EXPECT_EQ(Dispatch(22, {}), midiOutGetNumDevs());
  EXPECT_EQ(Dispatch(1, {}), auxGetNumDevs());

  WAVEOUTCAPSA direct = {};
  MMRESULT directResult = waveOutGetDevCapsA(0, &direct, sizeof direct);
  uint8_t caps[50] = {};
  EXPECT_EQ(Dispatch(SlotWaveOutGetDevCaps, {0, Flat(caps), sizeof caps}), directResult);
  if (directResult == 0) {
    EXPECT_STREQ(reinterpret_cast<char*>(caps + 8), direct.szPname);
  }

  // A PCM open without a callback: the same answer as winmm's, and a device that opens is closed again.
  WAVEFORMATEX format = {WAVE_FORMAT_PCM, 1, 8000, 8000, 1, 8, 0};
  HWAVEOUT opened = nullptr;
  MMRESULT directOpen = waveOutOpen(&opened, 0, &format, 0, 0, CALLBACK_NULL);
  if (directOpen == 0) waveOutClose(opened);
  DWORD handle = 0;
  DWORD through = Dispatch(SlotWaveOutOpen, {Flat(&handle), 0, Flat(&format), 0, 0, 0});
  EXPECT_EQ(through, directOpen);
  if (through == 0) {
    EXPECT_EQ(Dispatch(SlotWaveOutClose, {handle}), 0u);
  }
}
