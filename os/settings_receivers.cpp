/*
 * Holds the table through which settings reach the Windows-only subsystems; passing null puts the
 * do-nothing receivers back.
 */
#include "settings_receivers.h"

#include "pending.h"

const SettingsReceiverTable* SettingsReceivers = &kPendingSettingsReceivers;

const SettingsReceiverTable* SetSettingsReceivers(const SettingsReceiverTable* table) {
  const SettingsReceiverTable* previous = SettingsReceivers;
  SettingsReceivers = table ? table : &kPendingSettingsReceivers;
  return previous;
}
