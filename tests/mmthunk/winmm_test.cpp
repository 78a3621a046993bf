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
