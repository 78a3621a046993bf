// Notifications from the device back to the 32-bit caller: window, task and function callbacks, the hidden
// window's deferral, header flags copied back, nested calls into 32-bit code, and the driver events.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "partner.h"
#include "recording_mmsystem.h"

using partner::Dispatch;
using partner::Flat;
using partner::FunctionLog;

namespace {

constexpr DWORD WomOpen = 955, WomClose = 956, WomDone = 957, MomOpen = 967;
constexpr DWORD FunctionCallback = 0x30000, WindowCallback = 0x10000, TaskCallback = 0x20000;

// The device side of one open: the 16-bit callback and instance that medthunk gave MMSYSTEM.
struct Device {
  DWORD callback = 0, instance = 0;
  // Calls the 16-bit callback directly, as the device would, with the handle 0x42 that the
  // scripted opens hand out. A close leaves the two fields as they are, so a test can still notify
  // an open that has been freed.
  void Notify(DWORD message, DWORD param1 = 0, DWORD param2 = 0) const {
    FarFunction<DeviceCallback16>(callback)(0x42, UINT16(message), instance, param1, param2);
  }
};

// Opens through the recording MMSYSTEM, which answers with device handle 0x42.
Device OpenWave(WORD slot, DWORD callback, DWORD instance, DWORD flags) {
  Device device;
  MmFunction open = slot == SlotWaveOutOpen ? Mm_waveOutOpen : Mm_waveInOpen;
  // The lambda holds a reference to the local device, so it must be taken out again before this
  // function returns. args[3] and args[4] are the callback and instance as they arrive at
  // MMSYSTEM, not the ones passed to Dispatch.
  Recording().behaviour[open] = [&device](MmFunction, const std::vector<DWORD>& args) -> DWORD {
    *static_cast<UINT16*>(Seg16RangeToLinear(args[0], 2)) = 0x42;
    device.callback = args[3];
    device.instance = args[4];
    return 0;
  };
  static const uint8_t format[18] = {1, 0, 1, 0};
  // All bits start set because the device writes only 16 of them: if the upper half were left
  // alone, the caller would read 0xFFFF0042 instead of 0x42.
  DWORD handle = 0xFFFFFFFF;
  EXPECT_EQ(Dispatch(slot, {Flat(&handle), 0, Flat(format), callback, instance, flags}), 0u);
  EXPECT_EQ(handle, 0x42u);
  Recording().behaviour[open] = nullptr;
  return device;
}

DWORD Function() { return Flat(reinterpret_cast<void*>(partner::DeviceFunction)); }

class ThunkCallbacks : public ::testing::Test {
 protected:
  // Pumping comes before the clearing: a message left over from an earlier test is delivered now,
  // and what it logs is wiped with the rest.
  void SetUp() override {
    partner::EnsureRegistered();
    partner::PumpMessages();
    FunctionLog().clear();
    partner::CallbackLog().clear();
  }
  // Runs after a failed ASSERT too, so a hook set by one test cannot fire in the next.
  void TearDown() override { partner::SetCallbackHook(nullptr); }
  UseRecordingMmsystem recording_;
};

// A window of the test's own that keeps what it is sent.
struct LoggingWindow {
  // The window procedure has no object to work with, so the log is static and shared by all
  // windows of this type; the constructor empties it for each test.
  static std::vector<MSG>& Log() {
    static std::vector<MSG> log;
    return log;
  }
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // 955 to 969 runs from MM_WOM_OPEN to MM_MOM_DONE, the wave and MIDI notifications; creation
    // and other window messages stay out of the log.
    if (message >= 955 && message <= 969) {
      MSG kept = {};
      kept.hwnd = window;
      kept.message = message;
      kept.wParam = wParam;
      kept.lParam = lParam;
      Log().push_back(kept);
    }
    return DefWindowProcA(window, message, wParam, lParam);
  }
  LoggingWindow() {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = Procedure;
    windowClass.lpszClassName = "ThunkTestWindow";
    // When a second test registers the class again the call fails, which does no harm: the class
    // from the first time is still there for CreateWindowExA.
    RegisterClassA(&windowClass);
    window = CreateWindowExA(0, "ThunkTestWindow", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    Log().clear();
  }
  ~LoggingWindow() { DestroyWindow(window); }
  HWND window;
};

}  // namespace

TEST_F(ThunkCallbacks, FunctionCallbacksTakeOpensAtOnceAndDataThroughTheHiddenWindow) {
  Device device = OpenWave(SlotWaveOutOpen, Function(), 0x1234, FunctionCallback);
  // No messages are pumped before the log is checked, so the open must have reached the function
  // inside this very call.
  device.Notify(WomOpen, 5, 6);
  ASSERT_EQ(FunctionLog().size(), 1u);
  EXPECT_EQ(FunctionLog()[0].device, 0x42u);
  EXPECT_EQ(FunctionLog()[0].message, WomOpen);
  EXPECT_EQ(FunctionLog()[0].instance, 0x1234u);
  EXPECT_EQ(FunctionLog()[0].param1, 5u);
  EXPECT_EQ(FunctionLog()[0].param2, 6u);
  // The block that reached the 32-bit callback: function, device, message, instance, parameters.
  const partner::CallbackCall& call = partner::CallbackLog().at(0);
  EXPECT_EQ(call.code, 1u);
  EXPECT_EQ(call.values[0], Function());

  // A done without a header, then two data notifications before the window runs: the later one wins,
  // and each post delivers it.
  FunctionLog().clear();
  device.Notify(WomDone, 0, 0);
  EXPECT_TRUE(FunctionLog().empty()) << "deferred to the hidden window";
  partner::PumpMessages();
  ASSERT_EQ(FunctionLog().size(), 1u);
  EXPECT_EQ(FunctionLog()[0].message, WomDone);
  EXPECT_EQ(FunctionLog()[0].param1, 0u);

  FunctionLog().clear();
  // The parameters live in the record of the open and not in the post. The second call overwrites
  // 1, 2 with 3, 4 before the first post is handled, so 0x3C5 arrives with param1 3, though each
  // post keeps its own message number.
  device.Notify(0x3C5, 1, 2);
  device.Notify(0x3C6, 3, 4);
  partner::PumpMessages();
  ASSERT_EQ(FunctionLog().size(), 2u);
  EXPECT_EQ(FunctionLog()[0].message, 0x3C5u);
  EXPECT_EQ(FunctionLog()[0].param1, 3u);
  EXPECT_EQ(FunctionLog()[1].message, 0x3C6u);
  EXPECT_EQ(FunctionLog()[1].param2, 4u);

  // A post still queued when the close frees the open is dropped; the close itself arrives at once.
  FunctionLog().clear();
  device.Notify(0x3C5, 7, 8);
  device.Notify(WomClose);
  ASSERT_EQ(FunctionLog().size(), 1u);
  EXPECT_EQ(FunctionLog()[0].message, WomClose);
  partner::PumpMessages();
  EXPECT_EQ(FunctionLog().size(), 1u);
  // And the freed open hears nothing more.
  device.Notify(WomOpen);
  EXPECT_EQ(FunctionLog().size(), 1u);
}

TEST_F(ThunkCallbacks, WindowCallbacksGetThePostWithTheCallersHeaderAndItsFlags) {
  LoggingWindow target;
  DWORD window = DWORD(reinterpret_cast<uintptr_t>(target.window));
  Device device = OpenWave(SlotWaveOutOpen, window, 0, WindowCallback);
  // A header prepared through medthunk; the device reports its 16-bit twin as done.
  DWORD header[8] = {Flat("sound"), 6, 0, 0x77, 0, 0, 0, 0};
  // 32 is the size of WAVEHDR, eight DWORDs: header[2] is dwBytesRecorded, [4] dwFlags, [5]
  // dwLoops, [6] lpNext and [7] reserved.
  ASSERT_EQ(Dispatch(SlotWaveOutPrepareHeader, {0x42, Flat(header), 32}), 0u);
  SEGPTR header16 = Recording().Last(Mm_waveOutPrepareHeader)->args[1];
  EXPECT_EQ(header[6], header16) << "lpNext names the 16-bit header";
  EXPECT_EQ(header[7], header16) << "so does reserved";
  auto* twin = static_cast<WaveHdr16*>(Seg16RangeToLinear(header16, sizeof(WaveHdr16)));
  EXPECT_EQ(twin->lpData, partner::Mapped("sound"));
  EXPECT_EQ(twin->dwUser, 0x77u);
  twin->dwFlags = 0x3;  // done and prepared
  // Set so that the test can tell the two copies apart: the notification brings back only dwFlags,
  // and 99 reaches header[2] with the unprepare.
  twin->dwBytesRecorded = 99;
  // The device knows only the 16-bit header, so its address has to be turned back into the
  // caller's flat one before the window sees it as lParam.
  device.Notify(WomDone, header16, 0xABCD);
  partner::PumpMessages();
  ASSERT_EQ(LoggingWindow::Log().size(), 1u);
  const MSG& posted = LoggingWindow::Log()[0];
  EXPECT_EQ(posted.message, WomDone);
  EXPECT_EQ(posted.wParam, 0x42u);
  EXPECT_EQ(DWORD(posted.lParam), Flat(header)) << "the caller's own header";
  EXPECT_EQ(header[4], 0x3u) << "dwFlags copied back";
  EXPECT_EQ(header[2], 0u) << "other fields wait for the next send or the unprepare";
  ASSERT_EQ(Dispatch(SlotWaveOutUnprepareHeader, {0x42, Flat(header), 32}), 0u);
  EXPECT_EQ(header[2], 99u);
  EXPECT_EQ(header[6], 0u);
  EXPECT_EQ(header[7], 0u);
  device.Notify(WomClose);
}

TEST_F(ThunkCallbacks, TaskCallbacksReachTheTasksQueue) {
  Device device = OpenWave(SlotWaveInOpen, GetCurrentTask16(), 0, TaskCallback);
  device.Notify(958, 0, 0);  // MM_WIM_OPEN
  MSG message = {};
  // HWND(-1) limits the search to messages posted to the thread itself, with no window, which is
  // how a task callback arrives.
  ASSERT_TRUE(PeekMessageA(&message, HWND(-1), 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, 958u);
  EXPECT_EQ(message.wParam, 0x42u);
  device.Notify(959);  // MM_WIM_CLOSE
  // Takes the close message off the thread's queue, so that it is not left for a later test.
  partner::PumpMessages();
}

TEST_F(ThunkCallbacks, ACallIntoThirtyTwoBitCodeWhileOneRunsIsDropped) {
  // Static, so that the hook's lambda can use it without a capture. Both opens share the handle
  // 0x42; only the instances, 1 and 2, tell them apart in the log.
  static Device inner;
  inner = OpenWave(SlotWaveOutOpen, Function(), 2, FunctionCallback);
  Device outer = OpenWave(SlotWaveOutOpen, Function(), 1, FunctionCallback);
  // The hook notifies the inner device while the outer call is still running. The log then holds
  // the outer instance alone.
  partner::SetCallbackHook([] { inner.Notify(WomOpen); });
  outer.Notify(WomOpen);
  partner::SetCallbackHook(nullptr);
  ASSERT_EQ(FunctionLog().size(), 1u);
  EXPECT_EQ(FunctionLog()[0].instance, 1u);
  // Once the first has returned, calls go through again.
  inner.Notify(WomOpen);
  EXPECT_EQ(FunctionLog().size(), 2u);
  inner.Notify(WomClose);
  outer.Notify(WomClose);
}

TEST_F(ThunkCallbacks, OpenFlagsAndCallbackKindsAreChecked) {
  static const uint8_t format[18] = {1, 0, 1, 0};
  DWORD handle = 0;
  // These are winmm's error codes: 10 is MMSYSERR_INVALFLAG and 8 MMSYSERR_NOTSUPPORTED. A
  // function callback is refused for MIDI output although wave output takes it. All five opens
  // must fail before MMSYSTEM is called, as the empty call list shows.
  EXPECT_EQ(Dispatch(SlotWaveOutOpen, {Flat(&handle), 0, Flat(format), 0, 0, 0x40000}), 10u);
  EXPECT_EQ(Dispatch(SlotWaveOutOpen, {Flat(&handle), 0, Flat(format), 0, 0, 0x4}), 10u);
  EXPECT_EQ(Dispatch(SlotMidiOutOpen, {Flat(&handle), 0, Function(), 0, FunctionCallback}), 8u);
  EXPECT_EQ(Dispatch(SlotMidiOutOpen, {Flat(&handle), 0, 0, 0, 0x1}), 10u);
  EXPECT_EQ(Dispatch(SlotMidiOutOpen, {Flat(&handle), 0, 0, 0, 0x40000}), 10u);
  EXPECT_TRUE(Recording().calls.empty());
  // A format query opens nothing and passes the caller's values unchanged.
  EXPECT_EQ(Dispatch(SlotWaveOutOpen, {Flat(&handle), 0x7ABC0003, Flat(format), 0x1111, 0x2222, 0x10001}), 0u);
  const MmCall* query = Recording().Last(Mm_waveOutOpen);
  ASSERT_NE(query, nullptr);
  // 0x10001 is WAVE_FORMAT_QUERY with a window callback. The handle pointer becomes 0, the device
  // number is cut to its low word (0x7ABC0003 gives 3) and the format is mapped; callback and
  // instance are not replaced by medthunk's own, as nothing is opened.
  EXPECT_EQ(query->args, (std::vector<DWORD>{0, 3, partner::Mapped(format), 0x1111, 0x2222, 0x10001}));
}

TEST_F(ThunkCallbacks, HeadersArePreparedOnceAndSentOnlyWhenPrepared) {
  DWORD header[8] = {Flat("abc"), 3, 0, 0, 0, 5, 0, 0};
  // A size of 31 is one byte short of the header and gives 11, MMSYSERR_INVALPARAM; 34 is
  // WAVERR_UNPREPARED. Unprepare of a header that was never prepared succeeds, yet it too stays
  // away from the device.
  EXPECT_EQ(Dispatch(SlotWaveOutPrepareHeader, {0x42, Flat(header), 31}), 11u);
  EXPECT_EQ(Dispatch(SlotWaveOutWrite, {0x42, Flat(header), 32}), 34u) << "never prepared";
  EXPECT_EQ(Dispatch(SlotWaveOutUnprepareHeader, {0x42, Flat(header), 32}), 0u);
  EXPECT_TRUE(Recording().calls.empty());

  ASSERT_EQ(Dispatch(SlotWaveOutPrepareHeader, {0x42, Flat(header), 32}), 0u);
  EXPECT_EQ(header[4], 0x2u) << "prepared, as the device said";
  EXPECT_EQ(Dispatch(SlotWaveOutPrepareHeader, {0x42, Flat(header), 32}), 0u);
  int prepares = 0;
  for (const MmCall& call : Recording().calls) prepares += call.function == Mm_waveOutPrepareHeader;
  EXPECT_EQ(prepares, 1) << "the second prepare keeps the first shadow";

  // The loop count and loop bits go along with a write; the device's flags come back.
  header[5] = 4;
  // 0x4 and 0x8 are WHDR_BEGINLOOP and WHDR_ENDLOOP. They join the prepared bit 0x2, so the twin
  // must show 0xE.
  header[4] |= 0x4 | 0x8;
  ASSERT_EQ(Dispatch(SlotWaveOutWrite, {0x42, Flat(header), 32}), 0u);
  auto* twin = static_cast<WaveHdr16*>(Seg16RangeToLinear(Recording().Last(Mm_waveOutWrite)->args[1], 32));
  EXPECT_EQ(twin->dwLoops, 4u);
  EXPECT_EQ(twin->dwFlags, 0x2u | 0x4 | 0x8);

  // A header whose fields point elsewhere than medthunk's shadows is not taken for one.
  DWORD forged[8] = {0, 0, 0, 0, 2, 0, header[6] + 1, header[7] + 1};
  // The forged header claims to be prepared (dwFlags 2), but both its pointers are one off, so the
  // flag alone must not be enough.
  EXPECT_EQ(Dispatch(SlotWaveOutWrite, {0x42, Flat(forged), 32}), 34u);
  DWORD midi[7] = {};
  // A MIDI header is seven DWORDs, 28 bytes, and has an error of its own for this case: 64,
  // MIDIERR_UNPREPARED.
  EXPECT_EQ(Dispatch(SlotMidiOutLongMsg, {0x42, Flat(midi), 28}), 64u);
  ASSERT_EQ(Dispatch(SlotWaveOutUnprepareHeader, {0x42, Flat(header), 32}), 0u);
  EXPECT_EQ(header[6], 0u);
}

TEST_F(ThunkCallbacks, DriverLoadTwiceKeepsOneWindow) {
  auto getWindow = partner::Export<HWND(WINAPI*)()>("W16GETHWND");
  HWND window = getWindow();
  ASSERT_TRUE(IsWindow(window));
  // 1 is DRV_LOAD. The hidden window exists already, and loading again must leave its handle
  // unchanged, since posts are addressed to it.
  EXPECT_EQ(partner::DriverProc(1), 1);
  EXPECT_EQ(getWindow(), window);
  EXPECT_EQ(partner::DriverProc(3), 1);  // DRV_OPEN
  EXPECT_EQ(partner::DriverProc(4), 1);  // DRV_CLOSE
}

TEST_F(ThunkCallbacks, ApplicationExitFreesTheExitingTasksRecordsOnly) {
  Device mine = OpenWave(SlotWaveOutOpen, Function(), 1, FunctionCallback);
  Device theirs;
  DWORD theirHeader[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  // Another task opens a device, prepares a header and exits.
  std::thread other([&] {
    theirs = OpenWave(SlotWaveOutOpen, Function(), 2, FunctionCallback);
    EXPECT_EQ(Dispatch(SlotWaveOutPrepareHeader, {0x42, Flat(theirHeader), 32}), 0u);
    EXPECT_EQ(partner::DriverProc(12, 3), 1);  // DRV_EXITAPPLICATION
  });
  // The thread writes theirs and theirHeader by reference, so they may be read only after the
  // join.
  other.join();
  theirs.Notify(WomOpen);
  EXPECT_TRUE(FunctionLog().empty()) << "the other task's open is gone";
  // The header still carries the pointers of its prepare, but the shadow they name went with the
  // task, so the write is refused as unprepared.
  EXPECT_EQ(Dispatch(SlotWaveOutWrite, {0x42, Flat(theirHeader), 32}), 34u) << "and its header's shadow";
  mine.Notify(WomOpen);
  ASSERT_EQ(FunctionLog().size(), 1u);
  EXPECT_EQ(FunctionLog()[0].instance, 1u);
  mine.Notify(WomClose);
}

TEST_F(ThunkCallbacks, OtherSendersReachFunctionsThroughTheHiddenWindow) {
  // A record of the open layout anywhere, named by its far address.
  static DWORD record[6] = {0, 0, 0x3333, 0x42, 11, 12};
  record[0] = Function();
  auto getWindow = partner::Export<HWND(WINAPI*)()>("W16GETHWND");
  // 0x402 takes the far address of a record in lParam and the notification in wParam. The log
  // shows the instance coming from record[2] and param2 from record[5].
  PostMessageA(getWindow(), 0x402, 0x3C5, LPARAM(partner::Mapped(record)));
  partner::PumpMessages();
  ASSERT_EQ(FunctionLog().size(), 1u);
  EXPECT_EQ(FunctionLog()[0].message, 0x3C5u);
  EXPECT_EQ(FunctionLog()[0].instance, 0x3333u);
  EXPECT_EQ(FunctionLog()[0].param2, 12u);
  // Posts naming no live record, and a timer callback without its record, deliver nothing.
  PostMessageA(getWindow(), 0x401, 0x3C5, 0x1234);
  // 0x1234 is the address of no record. The hidden window and the timer entry must each notice
  // that, so the log keeps its one entry.
  PostMessageA(getWindow(), 0x400, 0x3C5, 0x1234);
  partner::Export<void(WINAPI*)(WORD, WORD, DWORD, DWORD, DWORD)>("W16TIMEFUNC")(1, 0x3C5, 0x1234, 0, 0);
  partner::PumpMessages();
  EXPECT_EQ(FunctionLog().size(), 1u);
}

TEST_F(ThunkCallbacks, OtherDriverMessagesGoToTheDefaultDriverProcedure) {
  // A value that the driver would not return by itself, so getting it back proves that the answer
  // is that of DefDriverProc. The messages answered with 1 further down do not reach it, and the
  // count stays at one call.
  Recording().result = 0x12345678;
  auto proc = partner::Export<LONG(WINAPI*)(DWORD, WORD, WORD, DWORD, DWORD)>("DRIVERPROC");
  EXPECT_EQ(proc(0xAAAA5555, 0x77, 7, 0x11, 0x22), 0x12345678);
  const MmCall* call = Recording().Last(Mm_DefDriverProc);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->args, (std::vector<DWORD>{0xAAAA5555, 0x77, 7, 0x11, 0x22}));
  for (WORD message : {2, 3, 4, 5, 11}) EXPECT_EQ(proc(0, 0, message, 0, 0), 1) << message;
  EXPECT_EQ(Recording().calls.size(), 1u);
}

TEST_F(ThunkCallbacks, MidiOpensRouteToWindowsWithTheCallersHeader) {
  LoggingWindow target;
  Device device;
  // A MIDI open has no format argument, so callback and instance sit one place earlier than in
  // OpenWave, at args[2] and args[3].
  Recording().behaviour[Mm_midiOutOpen] = [&device](MmFunction, const std::vector<DWORD>& args) -> DWORD {
    *static_cast<UINT16*>(Seg16RangeToLinear(args[0], 2)) = 0x42;
    device.callback = args[2];
    device.instance = args[3];
    return 0;
  };
  DWORD handle = 0;
  DWORD window = DWORD(reinterpret_cast<uintptr_t>(target.window));
  ASSERT_EQ(Dispatch(SlotMidiOutOpen, {Flat(&handle), 0, window, 0, WindowCallback}), 0u);
  EXPECT_EQ(handle, 0x42u);
  // MIDIHDR has no loop count, so lpNext and reserved are at [5] and [6] here, while dwFlags stays
  // at [4].
  DWORD header[7] = {Flat("\x90\x3c\x40"), 3, 0, 0, 0, 0, 0};
  ASSERT_EQ(Dispatch(SlotMidiOutPrepareHeader, {0x42, Flat(header), 28}), 0u);
  SEGPTR header16 = Recording().Last(Mm_midiOutPrepareHeader)->args[1];
  EXPECT_EQ(header[5], header16);
  EXPECT_EQ(header[6], header16);
  ASSERT_EQ(Dispatch(SlotMidiOutLongMsg, {0x42, Flat(header), 28}), 0u);
  static_cast<MidiHdr16*>(Seg16RangeToLinear(header16, 28))->dwFlags = 0x3;
  device.Notify(MomOpen);
  device.Notify(969, header16);  // MM_MOM_DONE
  device.Notify(968);            // MM_MOM_CLOSE
  // The three notifications are only posted, so the window sees them here, in the order they were
  // sent; the close does not discard the two before it.
  partner::PumpMessages();
  ASSERT_EQ(LoggingWindow::Log().size(), 3u);
  EXPECT_EQ(LoggingWindow::Log()[1].message, 969u);
  EXPECT_EQ(DWORD(LoggingWindow::Log()[1].lParam), Flat(header));
  EXPECT_EQ(header[4], 0x3u);
  EXPECT_EQ(LoggingWindow::Log()[2].message, 968u);
  ASSERT_EQ(Dispatch(SlotMidiOutUnprepareHeader, {0x42, Flat(header), 28}), 0u);
  EXPECT_EQ(header[5], 0u);
  // The close freed the open: nothing more reaches the window.
  device.Notify(MomOpen);
  partner::PumpMessages();
  EXPECT_EQ(LoggingWindow::Log().size(), 3u);
}
