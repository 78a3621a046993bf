// Every slot of the handler table through the recording MMSYSTEM: which function it reaches, with which
// arguments (16-bit values from low words, pointers mapped to 16:16), and how the result comes back.
#include <gtest/gtest.h>

#include <cstring>

#include "partner.h"
#include "recording_mmsystem.h"

using partner::Dispatch;
using partner::Flat;
using partner::Mapped;

namespace {

// Markers among the expected arguments.
constexpr DWORD Local = 0xFFFF0001;     // a far pointer of medthunk's own that resolves
constexpr DWORD Any = 0xFFFF0002;       // any value but 0
constexpr DWORD Callback16 = 0xFFFF0003;  // the far address of W16COMMONCALLBACKFUNCTION

// 16-bit values arrive with noise in the high word, which must not reach MMSYSTEM.
DWORD Hi(WORD value) { return 0x7ABC0000u | value; }

// The low word has its top bit set and the high word is not 0, so the three ways of returning it
// differ: 0x00008001 zero-extended, 0xFFFF8001 sign-extended and 0x89AB8001 untouched. A small
// answer such as 1 would look the same in all three.
constexpr DWORD MmResult = 0x89AB8001;  // what the recording answers
constexpr DWORD Word = 0x00008001;      // as a 16-bit result, zero-extended
constexpr DWORD Bool = 0xFFFF8001;      // as a 16-bit BOOL, sign-extended
constexpr DWORD Full = MmResult;        // a 32-bit result, as it is

// One call to the thunk and what must come of it. The args are the 32-bit values the caller
// passes; expected holds what MMSYSTEM must receive, as literal values or the markers above.
// MmNone as the function means that MMSYSTEM must not be called at all.
struct Row {
  WORD slot;
  std::vector<DWORD> args;
  MmFunction function;
  std::vector<DWORD> expected;
  DWORD result;
  // 0 can stand for none because slot 0 prepares nothing. The matching unprepare slot must be the
  // next number, since the clean-up in the test relies on it.
  WORD prepareSlot = 0;  // a header prepared through this slot first
};

// Caller memory shared by the rows: block 0 takes structures and single values or serves as a
// name, block 1 is text, a format or header data, block 2 a MIDI header and block 3 a wave header.
// The largest structure size a row passes is 72, well within 128.
struct Buffers {
  alignas(8) uint8_t block[4][128];
};
Buffers Memory;
// B(k) is the address the caller passes, M(k) the 16:16 form of that same address. Memory is
// static, so a value computed in Rows() still holds when its row is dispatched.
DWORD B(int k) { return Flat(Memory.block[k]); }
DWORD M(int k) { return Mapped(Memory.block[k]); }

// Callers pass the sizes of 32-bit structures and MMSYSTEM must get those of its own: slot 6
// passes 72 and expects 54. Output whose layout or width differs is expected as Local, while
// strings and 32-bit volumes stay in the caller's memory and are expected as M(k). The open slots
// replace callback and instance and set the callback type: flags 0x10002 in slot 64 become
// 0x30002, so the low bits survive.
std::vector<Row> Rows() {
  // The message slots must hand these on as they are, neither mapped nor cut to 16 bits; their
  // high words are not 0, so a cut would show.
  DWORD p1 = 0xDEAD0001, p2 = 0xBEEF0002;
  return {
      {0, {}, MmNone, {}, 0},
      {1, {}, Mm_auxGetNumDevs, {}, Word},
      {2, {Hi(3), B(0), 46}, Mm_auxGetDevCaps, {3, Local, 44}, Word},
      {3, {Hi(3), B(0)}, Mm_auxGetVolume, {3, M(0)}, Word},
      {4, {Hi(3), 0x12345678}, Mm_auxSetVolume, {3, 0x12345678}, Word},
      {5, {Hi(3), Hi(0x123), p1, p2}, Mm_auxOutMessage, {3, 0x123, p1, p2}, Full},
      {6, {Hi(1), B(0), 72}, Mm_joyGetDevCaps, {1, Local, 54}, Word},
      {7, {}, Mm_joyGetNumDevs, {}, Word},
      {8, {Hi(1), B(0)}, Mm_joyGetPos, {1, Local}, Word},
      {9, {Hi(1), B(0)}, Mm_joyGetThreshold, {1, Local}, Word},
      {10, {Hi(1)}, Mm_joyReleaseCapture, {1}, Word},
      {11, {Hi(0x1234), Hi(1), Hi(50), Hi(1)}, Mm_joySetCapture, {0x1234, 1, 50, 1}, Word},
      {12, {Hi(1), Hi(7)}, Mm_joySetThreshold, {1, 7}, Word},
      {13, {5, 0x808, 0x1, B(0)}, Mm_mciSendCommand, {5, 0x808, 0x1, Local}, Full},
      {14, {B(0), B(1), Hi(64), Hi(0x1234)}, Mm_mciSendString, {M(0), M(1), 64, 0x1234}, Full},
      {15, {B(0)}, Mm_mciExecute, {M(0)}, Bool},
      {16, {0x12345678, B(1), Hi(64)}, Mm_mciGetErrorString, {0x12345678, M(1), 64}, Bool},
      // A device id whose type cannot be asked for is no id.
      {17, {B(0)}, Mm_mciGetDeviceID, {M(0)}, 0},
      {18, {Hi(5)}, Mm_mciGetCreatorTask, {5}, Word},
      {19, {0x12345678, B(0)}, Mm_mciGetDeviceIDFromElementID, {0x12345678, M(0)}, 0},
      {20, {Hi(5), B(0)}, Mm_mciGetYieldProc, {5, Local}, 0},
      {21, {Hi(5), 0, 0x1234}, Mm_mciSetYieldProc, {5, 0, 0}, Bool},
      {22, {}, Mm_midiOutGetNumDevs, {}, Word},
      {23, {Hi(2), B(0), 52}, Mm_midiOutGetDevCaps, {2, Local, 50}, Word},
      {24, {Hi(6), B(1), Hi(64)}, Mm_midiOutGetErrorText, {6, M(1), 64}, Word},
      {25, {B(0), Hi(2), 0x1234, 0x5678, 0x10000}, Mm_midiOutOpen, {Local, 2, Callback16, Any, 0x30000}, Word},
      {26, {Hi(0x42)}, Mm_midiOutClose, {0x42}, Word},
      {27, {Hi(0x42), B(2), 28}, Mm_midiOutPrepareHeader, {0x42, Any, 28}, Word},
      {28, {Hi(0x42), B(2), 28}, Mm_midiOutUnprepareHeader, {0x42, Any, 28}, Word, 27},
      {29, {Hi(0x42), 0x00903C40}, Mm_midiOutShortMsg, {0x42, 0x00903C40}, Word},
      {30, {Hi(0x42), B(2), 28}, Mm_midiOutLongMsg, {0x42, Any, 28}, Word, 27},
      {31, {Hi(0x42)}, Mm_midiOutReset, {0x42}, Word},
      {32, {Hi(0x42), B(0)}, Mm_midiOutGetVolume, {0x42, M(0)}, Word},
      {33, {Hi(0x42), 0x12345678}, Mm_midiOutSetVolume, {0x42, 0x12345678}, Word},
      {34, {Hi(0x42), Hi(3), B(1), Hi(1)}, Mm_midiOutCachePatches, {0x42, 3, M(1), 1}, Word},
      {35, {Hi(0x42), Hi(60), B(1), Hi(2)}, Mm_midiOutCacheDrumPatches, {0x42, 60, M(1), 2}, Word},
      {36, {Hi(0x42), B(0)}, Mm_midiOutGetID, {0x42, Local}, Word},
      {37, {Hi(0x42), Hi(0x123), p1, p2}, Mm_midiOutMessage, {0x42, 0x123, p1, p2}, Full},
      {38, {}, Mm_midiInGetNumDevs, {}, Word},
      {39, {Hi(2), B(0), 40}, Mm_midiInGetDevCaps, {2, Local, 38}, Word},
      {40, {Hi(6), B(1), Hi(64)}, Mm_midiInGetErrorText, {6, M(1), 64}, Word},
      {41, {B(0), Hi(2), 0x1234, 0x5678, 0x20000}, Mm_midiInOpen, {Local, 2, Callback16, Any, 0x30000}, Word},
      {42, {Hi(0x42)}, Mm_midiInClose, {0x42}, Word},
      {43, {Hi(0x42), B(2), 28}, Mm_midiInPrepareHeader, {0x42, Any, 28}, Word},
      {44, {Hi(0x42), B(2), 28}, Mm_midiInUnprepareHeader, {0x42, Any, 28}, Word, 43},
      {45, {Hi(0x42), B(2), 28}, Mm_midiInAddBuffer, {0x42, Any, 28}, Word, 43},
      {46, {Hi(0x42)}, Mm_midiInStart, {0x42}, Word},
      {47, {Hi(0x42)}, Mm_midiInStop, {0x42}, Word},
      {48, {Hi(0x42)}, Mm_midiInReset, {0x42}, Word},
      {49, {Hi(0x42), B(0)}, Mm_midiInGetID, {0x42, Local}, Word},
      {50, {Hi(0x42), Hi(0x123), p1, p2}, Mm_midiInMessage, {0x42, 0x123, p1, p2}, Full},
      {51, {}, Mm_mmsystemGetVersion, {}, Word},
      {53, {B(0), Hi(0x1)}, Mm_sndPlaySound, {M(0), 1}, Bool},
      {53, {B(0), Hi(0x5)}, Mm_sndPlaySound, {M(0), 5}, Bool},
      {54, {B(0), 10}, Mm_timeGetSystemTime, {Local, 8}, Word},
      {55, {}, Mm_timeGetTime, {}, Full},
      {56, {1, 2, 3, 4, 5}, MmNone, {}, 0},
      {57, {1}, MmNone, {}, 97},
      {58, {B(0), 8}, Mm_timeGetDevCaps, {Local, 4}, Word},
      {59, {Hi(1)}, Mm_timeBeginPeriod, {1}, Word},
      {60, {Hi(1)}, Mm_timeEndPeriod, {1}, Word},
      {61, {}, Mm_waveOutGetNumDevs, {}, Word},
      {62, {Hi(2), B(0), 50}, Mm_waveOutGetDevCaps, {2, Local, 48}, Word},
      {63, {Hi(6), B(1), Hi(64)}, Mm_waveOutGetErrorText, {6, M(1), 64}, Word},
      {64, {B(0), Hi(2), B(1), 0x1234, 0x5678, 0x10002}, Mm_waveOutOpen, {Local, 2, M(1), Callback16, Any, 0x30002},
       Word},
      {65, {Hi(0x42)}, Mm_waveOutClose, {0x42}, Word},
      {66, {Hi(0x42), B(3), 32}, Mm_waveOutPrepareHeader, {0x42, Any, 32}, Word},
      {67, {Hi(0x42), B(3), 32}, Mm_waveOutUnprepareHeader, {0x42, Any, 32}, Word, 66},
      {68, {Hi(0x42), B(3), 32}, Mm_waveOutWrite, {0x42, Any, 32}, Word, 66},
      {69, {Hi(0x42)}, Mm_waveOutPause, {0x42}, Word},
      {70, {Hi(0x42)}, Mm_waveOutRestart, {0x42}, Word},
      {71, {Hi(0x42)}, Mm_waveOutReset, {0x42}, Word},
      {72, {Hi(0x42), B(0), 12}, Mm_waveOutGetPosition, {0x42, Local, 8}, Word},
      {73, {Hi(0x42), B(0)}, Mm_waveOutGetPitch, {0x42, M(0)}, Word},
      {74, {Hi(0x42), 0x00018000}, Mm_waveOutSetPitch, {0x42, 0x00018000}, Word},
      {75, {Hi(0x42), B(0)}, Mm_waveOutGetVolume, {0x42, M(0)}, Word},
      {76, {Hi(0x42), 0xFFFF0000}, Mm_waveOutSetVolume, {0x42, 0xFFFF0000}, Word},
      {77, {Hi(0x42), B(0)}, Mm_waveOutGetPlaybackRate, {0x42, M(0)}, Word},
      {78, {Hi(0x42), 0x00020000}, Mm_waveOutSetPlaybackRate, {0x42, 0x00020000}, Word},
      {79, {Hi(0x42)}, Mm_waveOutBreakLoop, {0x42}, Word},
      {80, {Hi(0x42), B(0)}, Mm_waveOutGetID, {0x42, Local}, Word},
      {81, {Hi(0x42), Hi(0x123), p1, p2}, Mm_waveOutMessage, {0x42, 0x123, p1, p2}, Full},
      {82, {}, Mm_waveInGetNumDevs, {}, Word},
      {83, {Hi(2), B(0), 46}, Mm_waveInGetDevCaps, {2, Local, 44}, Word},
      {84, {Hi(6), B(1), Hi(64)}, Mm_waveInGetErrorText, {6, M(1), 64}, Word},
      {85, {B(0), Hi(2), B(1), 0x1234, 0x5678, 0x30000}, Mm_waveInOpen, {Local, 2, M(1), Callback16, Any, 0x30000},
       Word},
      {86, {Hi(0x42)}, Mm_waveInClose, {0x42}, Word},
      {87, {Hi(0x42), B(3), 32}, Mm_waveInPrepareHeader, {0x42, Any, 32}, Word},
      {88, {Hi(0x42), B(3), 32}, Mm_waveInUnprepareHeader, {0x42, Any, 32}, Word, 87},
      {89, {Hi(0x42), B(3), 32}, Mm_waveInAddBuffer, {0x42, Any, 32}, Word, 87},
      {90, {Hi(0x42)}, Mm_waveInStart, {0x42}, Word},
      {91, {Hi(0x42)}, Mm_waveInStop, {0x42}, Word},
      {92, {Hi(0x42)}, Mm_waveInReset, {0x42}, Word},
      {93, {Hi(0x42), B(0), 10}, Mm_waveInGetPosition, {0x42, Local, 8}, Word},
      {94, {Hi(0x42), B(0)}, Mm_waveInGetID, {0x42, Local}, Word},
      {95, {Hi(0x42), Hi(0x123), p1, p2}, Mm_waveInMessage, {0x42, 0x123, p1, p2}, Full},
  };
}

// The size check comes first because the loop indexes the recorded arguments by the row's count.
// Its ASSERT leaves only this function, so the test still goes on to the clean-up and the next
// row.
void ExpectArguments(const Row& row, const MmCall& call, SEGPTR callback16) {
  ASSERT_EQ(call.args.size(), row.expected.size());
  for (size_t i = 0; i < row.expected.size(); ++i) {
    DWORD want = row.expected[i], got = call.args[i];
    // Markers are recognised by value, so no row can expect 0xFFFF0001 to 0xFFFF0003 literally;
    // the 0xFFFF0000 of slot 76 lies just below them and is compared as it stands.
    if (want == Local)
      EXPECT_NE(Seg16ToLinear(got), nullptr) << "argument " << i;
    else if (want == Any)
      EXPECT_NE(got, 0u) << "argument " << i;
    else if (want == Callback16)
      EXPECT_EQ(got, callback16) << "argument " << i;
    else
      EXPECT_EQ(got, want) << "argument " << i;
  }
}

// Headers, formats and times that the handlers read before they call.
void PrepareCallerMemory() {
  // Clears what the previous row left behind and sets the flags of both headers to 0, the
  // unprepared state.
  memset(&Memory, 0, sizeof Memory);
  DWORD mmtimeType = 1;
  // Slots 72 and 93 find this as the time type at the start of their structure; to slots that take
  // block 0 as a string it is a single byte of 1 and a terminator.
  memcpy(Memory.block[0], &mmtimeType, 4);
  // An unprepared header with data of its own, wave (block 3) and MIDI (block 2).
  DWORD data = B(1), length = 64;
  // Both header layouts begin with the data pointer at offset 0 and the buffer length at offset 4;
  // the 64 bytes lie within block 1.
  memcpy(Memory.block[2], &data, 4);
  memcpy(Memory.block[2] + 4, &length, 4);
  memcpy(Memory.block[3], &data, 4);
  memcpy(Memory.block[3] + 4, &length, 4);
}

}  // namespace

TEST(ThunkDispatch, EverySlotReachesItsFunctionWithItsConventions) {
  partner::EnsureRegistered();
  UseRecordingMmsystem recording;
  SEGPTR callback16 = partner::FarExport("W16COMMONCALLBACKFUNCTION");
  std::vector<bool> covered(96);
  covered[SlotUnload] = true;  // unloading the mapper has a test of its own
  for (const Row& row : Rows()) {
    SCOPED_TRACE("slot " + std::to_string(row.slot) + " " + MmFunctionName(row.function));
    covered[row.slot] = true;
    // Filled once per row and before the prepare, because filling it again afterwards would wipe
    // the prepared header.
    PrepareCallerMemory();
    Recording().Reset();
    if (row.prepareSlot) {
      ASSERT_EQ(Dispatch(row.prepareSlot, row.args), 0u);
    }
    Recording().calls.clear();
    // Set only now, because the prepare above has to be answered with 0 to succeed.
    Recording().result = MmResult;
    EXPECT_EQ(Dispatch(row.slot, row.args), row.result);
    if (row.function == MmNone) {
      EXPECT_TRUE(Recording().calls.empty());
      continue;
    }
    // Looked up by function instead of being taken as the only call, since slots 17 and 19 may
    // also send an mciSendCommand to ask for the device type.
    const MmCall* call = Recording().Last(row.function);
    ASSERT_NE(call, nullptr);
    ExpectArguments(row, *call, callback16);
    // A header left prepared keeps its shadow: unprepare it for the next row.
    if (row.prepareSlot) {
      // The unprepare must be answered with 0 to succeed; MmResult would count as an error. The
      // next slot number is the unprepare: 27 gives 28, 43 gives 44, 66 gives 67 and 87 gives 88.
      Recording().result = 0;
      Dispatch(WORD(row.prepareSlot + 1), row.args);
    }
  }
  // Catches a slot that was added without a row. The 96 here, the size of covered and the first
  // refused number in the next test have to change together.
  for (int slot = 0; slot < 96; ++slot) EXPECT_TRUE(covered[slot]) << "slot " << slot << " has no row";
}

TEST(ThunkDispatch, NumbersPastTheTableAreRefusedAndTouchNothing) {
  partner::EnsureRegistered();
  UseRecordingMmsystem recording;
  // 96 is the first number after the last slot, 95, and 0xFFFF the highest a WORD can hold.
  for (WORD slot : {96, 97, 200, 0xFFFF}) {
    EXPECT_EQ(Dispatch(slot, {1, 2, 3, 4, 5, 6}), 8u) << slot;  // MMSYSERR_NOTSUPPORTED
  }
  EXPECT_TRUE(Recording().calls.empty());
}

TEST(ThunkDispatch, SlotZeroAnswersZeroEvenWithoutABlock) {
  partner::EnsureRegistered();
  UseRecordingMmsystem recording;
  EXPECT_EQ(partner::DispatchBlock(0, nullptr), 0u);
  EXPECT_TRUE(Recording().calls.empty());
}

TEST(ThunkDispatch, ABlockThatCannotBeReachedIsRefused) {
  partner::EnsureRegistered();
  UseRecordingMmsystem recording;
  EXPECT_EQ(partner::DispatchBlock(SlotWaveOutGetDevCaps, nullptr), 11u);
  EXPECT_EQ(partner::DispatchBlock(1, nullptr), 0u) << "auxGetNumDevs reads no arguments";
  // The one call is auxGetNumDevs, which shows that the refused slot did not reach MMSYSTEM.
  EXPECT_EQ(Recording().calls.size(), 1u);
}
