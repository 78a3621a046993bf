// Which client slots are in use, for the About box's counts.
#include "ini.h"
#include "os_platform.h"

namespace {
unsigned char ClientSlotTable[kClientSlots];
bool ValidSlot(int slot) { return slot >= 0 && slot < kClientSlots; }
}  // namespace

void ReserveServerSlot() { ClientSlotTable[0] = 1; }

void MarkClientSlotUsed(int slot) {
  if (ValidSlot(slot)) ClientSlotTable[slot] = 1;
}

void ReleaseClientSlot(int slot) {
  if (!ValidSlot(slot)) return;
  ClientSlotTable[slot] = 0;
  // Deferred calls carry the slot of the client they belong to as their id.
  OsPlatform->CancelDeferredCalls(slot);
}

void CountClientSlots(uint16_t* used, uint16_t* unused) {
  uint16_t inUse = 0;
  for (int slot = 1; slot < kClientSlots; ++slot) inUse += ClientSlotTable[slot];
  *used = inUse;
  *unused = static_cast<uint16_t>(kClientSlots - 1 - inUse);
}
