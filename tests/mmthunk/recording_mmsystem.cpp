/*
 * Stands in for MMSYSTEM by generating one stub for each entry of MMSYSTEM16_FUNCTIONS. The same
 * list yields the enum values, the table slots and the names, so one index fits them all.
 * UseRecordingMmsystem resets the shared Recording(), swaps the stub table in and puts the
 * previous table back when it is destroyed. A stub logs its widened arguments, then answers from
 * the function's behaviour if it has one, else with the common result.
 */
#include "recording_mmsystem.h"

namespace {

template <typename T>
DWORD Widen(T value) {
  // Going through uint16_t keeps a signed 16-bit value from being sign-extended: -1 is logged as
  // 0x0000FFFF, not 0xFFFFFFFF.
  if (sizeof(T) == 2) return DWORD(uint16_t(value));
  return DWORD(value);
}

template <int Index, typename Result, typename... Args>
Result WINAPI Record(Args... args) {
  RecordingMmsystem& recording = Recording();
  MmCall call = {MmFunction(Index), {Widen(args)...}};
  recording.calls.push_back(call);
  // The call is logged first, and the behaviour reads the local copy, so a nested call that grows
  // the log cannot invalidate its arguments.
  auto& behaviour = recording.behaviour[Index];
  return Result(behaviour ? behaviour(MmFunction(Index), call.args) : recording.result);
}

template <int Index, typename Result, typename... Args>
void Fill(Result(WINAPI*& slot)(Args...)) {
  // Result and Args are deduced from the slot's pointer type, which gives the stub exactly that
  // signature.
  slot = &Record<Index, Result, Args...>;
}

Mmsystem16Table MakeTable() {
  Mmsystem16Table table = {};
#define MM_FILL(result, name, parameters, arguments) Fill<Mm_##name>(table.name);
  MMSYSTEM16_FUNCTIONS(MM_FILL)
#undef MM_FILL
  return table;
}

const char* const Names[] = {
#define MM_NAME(result, name, parameters, arguments) #name,
    MMSYSTEM16_FUNCTIONS(MM_NAME)
#undef MM_NAME
};

}  // namespace

const MmCall* RecordingMmsystem::Last(MmFunction function) const {
  for (auto call = calls.rbegin(); call != calls.rend(); ++call)
    if (call->function == function) return &*call;
  return nullptr;
}

namespace {

// Like MMSYSTEM, a successful prepare marks the 16-bit header prepared and an unprepare clears the mark.
DWORD MarkHeader(MmFunction function, const std::vector<DWORD>& args, bool prepared) {
  DWORD result = Recording().result;
  auto* flags = static_cast<DWORD*>(Seg16RangeToLinear(args[1] + 16, sizeof(DWORD)));
  if (result == 0 && flags) *flags = prepared ? (*flags | 2) : (*flags & ~2u);
  return result;
}

}  // namespace

// Header marking is installed again here, so a test sets its own behaviours after the reset.
void RecordingMmsystem::Reset() {
  calls.clear();
  result = 0;
  for (auto& entry : behaviour) entry = nullptr;
  for (MmFunction prepare : {Mm_waveOutPrepareHeader, Mm_waveInPrepareHeader, Mm_midiOutPrepareHeader,
                             Mm_midiInPrepareHeader})
    behaviour[prepare] = [](MmFunction f, const std::vector<DWORD>& args) { return MarkHeader(f, args, true); };
  for (MmFunction unprepare : {Mm_waveOutUnprepareHeader, Mm_waveInUnprepareHeader, Mm_midiOutUnprepareHeader,
                               Mm_midiInUnprepareHeader})
    behaviour[unprepare] = [](MmFunction f, const std::vector<DWORD>& args) { return MarkHeader(f, args, false); };
}

RecordingMmsystem& Recording() {
  static RecordingMmsystem recording;
  return recording;
}

const char* MmFunctionName(MmFunction function) { return function == MmNone ? "none" : Names[function]; }

UseRecordingMmsystem::UseRecordingMmsystem() {
  static const Mmsystem16Table table = MakeTable();
  Recording().Reset();
  previous_ = Mmsystem16Replace(&table);
}

UseRecordingMmsystem::~UseRecordingMmsystem() {
  Mmsystem16Replace(previous_);
  Recording().Reset();
}
