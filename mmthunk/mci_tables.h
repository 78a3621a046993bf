// The MCI command tables carried as resources: one per device type, found and kept loaded on first use.
#pragma once
#include "thunk.h"

enum MciToken : WORD {
  MciCommandHead = 0, MciString = 1, MciInteger = 2, MciEndCommand = 3, MciReturn = 4, MciFlag = 5,
  MciEndTable = 6, MciRect = 7, MciConstant = 8, MciEndConstant = 9, MciWindow = 10, MciPalette = 11,
  MciDeviceContext = 12,
};

constexpr WORD CoreTable = 200;
constexpr DWORD MciEntrySize = 6;

struct MciEntryValue {
  DWORD value;
  WORD type;
};

// A command's head entry and the table it was found in; null when no table has the command.
struct MciCommand {
  const uint8_t* head;
  const uint8_t* tableEnd;
  WORD table;
};

MciEntryValue ReadMciEntry(const uint8_t* entry);
// Bytes the item takes in the 16-bit block (first) and in the caller's 32-bit block (second).
struct MciItemSizes {
  DWORD size16, size32;
};
MciItemSizes MciItemSize(DWORD value, WORD type);
int MciTableSlot(WORD deviceType);
MciCommand FindMciCommandInTable(WORD table, DWORD message);
// Not for the all-devices id: the device type's table first, then the core table.
MciCommand FindMciCommand(DWORD deviceId, DWORD message);
void UnlockMciTable(WORD table);
