// The table of 16-bit MMSYSTEM functions in force: the one over winmm, or the one a test put in its place.
#include <atomic>

#include "mmsys16_internal.h"

namespace {

const Mmsystem16Table WinmmTable = {
#define MMSYSTEM16_ENTRY(result, name, parameters, arguments) mmsys16::name##16,
    MMSYSTEM16_FUNCTIONS(MMSYSTEM16_ENTRY)
#undef MMSYSTEM16_ENTRY
};

std::atomic<const Mmsystem16Table*> Current{&WinmmTable};

}  // namespace

extern "C" const Mmsystem16Table* WINAPI Mmsystem16(void) { return Current.load(); }

extern "C" const Mmsystem16Table* WINAPI Mmsystem16Replace(const Mmsystem16Table* table) {
  return Current.exchange(table ? table : &WinmmTable);
}
