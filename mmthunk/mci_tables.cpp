// Finding commands in the MCI command tables.
#include "mci_tables.h"

#include <cstring>

namespace {

struct TableSlot {
  WORD table;
  int slot;
};

const TableSlot Slots[] = {{514, 0}, {522, 1}, {516, 2}, {523, 3}, {519, 4}, {515, 5}, {520, 6}};
constexpr int CoreSlot = 7;

// The bytes of a table, loaded into its slot on first use; null when it cannot be found or locked.
const uint8_t* LockMciTable(WORD table, DWORD* size) {
  HRSRC resource = FindResourceA(Library.instance, MAKEINTRESOURCEA(table), MAKEINTRESOURCEA(10));  // RCDATA
  if (!resource) return nullptr;
  HGLOBAL& slot = Library.mciTables[MciTableSlot(table)];
  if (!slot) slot = LoadResource(Library.instance, resource);
  const void* bytes = slot ? LockResource(slot) : nullptr;
  if (!bytes) {
    if (slot) FreeResource(slot);
    slot = nullptr;
    return nullptr;
  }
  *size = SizeofResource(Library.instance, resource);
  return static_cast<const uint8_t*>(bytes);
}

}  // namespace

MciEntryValue ReadMciEntry(const uint8_t* entry) {
  MciEntryValue read;
  memcpy(&read.value, entry, 4);
  memcpy(&read.type, entry + 4, 2);
  return read;
}

MciItemSizes MciItemSize(DWORD value, WORD type) {
  switch (type) {
    case MciString:
    case MciInteger:
    case MciConstant:
    case MciWindow:
    case MciPalette:
    case MciDeviceContext:
      return {4, 4};
    case MciRect:
      return {8, 16};
    case MciReturn:
      if (value == MciString) return {8, 8};
      if (value == MciRect) return {8, 16};
      return {4, 4};
  }
  return {0, 0};
}

int MciTableSlot(WORD deviceType) {
  for (const TableSlot& known : Slots)
    if (known.table == deviceType) return known.slot;
  return CoreSlot;
}

MciCommand FindMciCommandInTable(WORD table, DWORD message) {
  DWORD size = 0;
  const uint8_t* bytes = LockMciTable(table, &size);
  if (!bytes) return {};
  const uint8_t* end = bytes + size / MciEntrySize * MciEntrySize;
  for (const uint8_t* entry = bytes; entry < end; entry += MciEntrySize) {
    MciEntryValue read = ReadMciEntry(entry);
    if (read.type == MciEndTable) break;
    if (read.type == MciCommandHead && read.value == message) return {entry, end, table};
  }
  UnlockMciTable(table);
  return {};
}

MciCommand FindMciCommand(DWORD deviceId, DWORD message) {
  if (Low(deviceId) != 0xFFFF) {
    WORD type = WORD(deviceId >> 16);
    if (MciTableSlot(type) != CoreSlot) {
      MciCommand found = FindMciCommandInTable(type, message);
      if (found.head) return found;
    }
  }
  return FindMciCommandInTable(CoreTable, message);
}

// Win32 keeps a loaded resource mapped for the life of the module; there is no lock count to give back.
void UnlockMciTable(WORD table) {}
