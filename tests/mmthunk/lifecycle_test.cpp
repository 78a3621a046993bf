// The library's life: the pointer service unloaded by the partner's last call, and a local heap that runs
// out.
#include <gtest/gtest.h>

#include <vector>

#include "partner.h"
#include "recording_mmsystem.h"

using partner::Dispatch;
using partner::Flat;

TEST(ThunkLifecycle, AfterTheUnloadNoPointerIsMapped) {
  partner::EnsureRegistered();
  UseRecordingMmsystem recording;
  EXPECT_EQ(Dispatch(SlotUnload, {}), 0u);
  EXPECT_EQ(Dispatch(SlotMciSendString, {Flat("close all"), 0, 0, 0}), 11u);
  DWORD caps[2];
  EXPECT_EQ(Dispatch(SlotTimeGetDevCaps, {Flat(caps), 8}), 97u);
  Recording().result = 1234;
  EXPECT_EQ(Dispatch(SlotTimeGetTime, {}), 1234u) << "calls without pointers still go";
  // A new registration initialises the pointer service again.
  partner::Reregister();
  Recording().result = 0;
  EXPECT_EQ(Dispatch(SlotMciSendString, {Flat("close all"), 0, 0, 0}), 0u);
}

TEST(ThunkLifecycle, AnExhaustedLocalHeapAnswersNoMemory) {
  partner::EnsureRegistered();
  UseRecordingMmsystem recording;
  std::vector<std::vector<DWORD>> headers;
  DWORD result = 0;
  while (headers.size() < 5000) {
    headers.emplace_back(8, 0);
    result = Dispatch(SlotWaveOutPrepareHeader, {0x42, Flat(headers.back().data()), 32});
    if (result) break;
  }
  EXPECT_EQ(result, 7u);  // MMSYSERR_NOMEM
  static const uint8_t format[18] = {1, 0, 1, 0};
  DWORD handle;
  EXPECT_EQ(Dispatch(SlotWaveOutOpen, {Flat(&handle), 0, Flat(format), 0, 0, 0}), 7u);
  headers.pop_back();
  for (auto& header : headers) EXPECT_EQ(Dispatch(SlotWaveOutUnprepareHeader, {0x42, Flat(header.data()), 32}), 0u);
  // The heap is whole again.
  std::vector<DWORD> again(8, 0);
  EXPECT_EQ(Dispatch(SlotWaveOutPrepareHeader, {0x42, Flat(again.data()), 32}), 0u);
  EXPECT_EQ(Dispatch(SlotWaveOutUnprepareHeader, {0x42, Flat(again.data()), 32}), 0u);
}
