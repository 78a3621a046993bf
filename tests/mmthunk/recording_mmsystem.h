// A recording MMSYSTEM: every call is logged with its arguments widened to 32 bits, and answered with one
// configurable result or by a behaviour that a test gives the function.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "mmsystem16.h"

enum MmFunction {
#define MM_FUNCTION_ID(result, name, parameters, arguments) Mm_##name,
  MMSYSTEM16_FUNCTIONS(MM_FUNCTION_ID)
#undef MM_FUNCTION_ID
  MmFunctionCount,
  MmNone = -1,
};

struct MmCall {
  MmFunction function;
  std::vector<DWORD> args;
};

struct RecordingMmsystem {
  std::vector<MmCall> calls;
  DWORD result = 0;  // cast to the function's result type
  std::function<DWORD(MmFunction, const std::vector<DWORD>&)> behaviour[MmFunctionCount];

  // The last call of the function, or null.
  const MmCall* Last(MmFunction function) const;
  void Reset();
};

RecordingMmsystem& Recording();
const char* MmFunctionName(MmFunction function);

// Puts the recording table in force for the life of the object, with a clean log.
class UseRecordingMmsystem {
 public:
  UseRecordingMmsystem();
  ~UseRecordingMmsystem();
 private:
  const Mmsystem16Table* previous_;
};
