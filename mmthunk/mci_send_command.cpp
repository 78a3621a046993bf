// mciSendCommand: the caller's parameter block translated to its 16-bit form by hand for four commands and by
// the command tables for the rest, and the results translated back.
#include <cstring>

#include "mci_tables.h"

// Carries one MCI command to 16-bit MMSYSTEM and back. ThunkMciSendCommand builds a zeroed 16-bit
// block on its stack, MciParamsTo16 fills the fields that the flags select, and after a successful
// call MciResultsTo32 writes the results into the caller's block. A successful open stores the
// device type in the upper word of the device id; later commands read it there to choose a command
// table and to recognise handles. A command found in a table keeps that table locked until the
// results are translated.
DWORD TagDeviceType(UINT16 device, DWORD* type);

namespace {

// Serves both as the size of the 16-bit block and as the length that must be reachable in the
// caller's block, so one bound covers both.
constexpr DWORD BlockSize16 = 80;
constexpr DWORD MciNotify = 0x1, MciWait = 0x2;
constexpr DWORD MciOpen = 0x803, MciSysInfo = 0x810, MciBreak = 0x811, MciWindowMessage = 0x841,
                MciStatus = 0x814;

// The caller's block and the 16-bit one, with 32-bit and 16-bit field access by offset.
struct Blocks {
  // Null when the caller's block cannot be reached; Caller32 and SetCaller32 must not be used
  // then.
  uint8_t* caller;
  uint8_t block16[BlockSize16];
  // memcpy keeps the access valid for a block at an odd address.
  DWORD Caller32(DWORD offset) const {
    DWORD value;
    memcpy(&value, caller + offset, 4);
    return value;
  }
  void Put32(DWORD offset, DWORD value) { memcpy(block16 + offset, &value, 4); }
  void Put16(DWORD offset, WORD value) { memcpy(block16 + offset, &value, 2); }
  DWORD Get32(DWORD offset) const {
    DWORD value;
    memcpy(&value, block16 + offset, 4);
    return value;
  }
  WORD Get16(DWORD offset) const {
    WORD value;
    memcpy(&value, block16 + offset, 2);
    return value;
  }
  void SetCaller32(DWORD offset, DWORD value) { memcpy(caller + offset, &value, 4); }
};

void MciOpenParamsTo16(DWORD flags, Blocks& blocks) {
  if (flags & 0x2000) {
    // With 0x1000 set the field holds a number rather than a string address, and mapping it would
    // destroy it.
    blocks.Put32(8, (flags & 0x1000) ? blocks.Caller32(8) : MapFlatString(blocks.Caller32(8)));
    flags &= ~DWORD(0x3000);
  }
  if (flags & 0x200) {
    blocks.Put32(12, (flags & 0x800) ? blocks.Caller32(12) : MapFlatString(blocks.Caller32(12)));
    flags &= ~DWORD(0xA00);
  }
  if (flags & 0x400) {
    blocks.Put32(16, MapFlatString(blocks.Caller32(16)));
    flags &= ~DWORD(0x400);
  }
  // This flag has no field in the block, so it is cleared before the test for remaining flags.
  flags &= ~DWORD(0x100);
  if (!flags) return;
  if (flags & 0x10000) blocks.Put32(20, blocks.Caller32(20));
  // The last field is a DWORD for the caller and a word in the 16-bit block.
  if (flags & 0x20000) blocks.Put16(24, Low(blocks.Caller32(24)));
}

void MciSysInfoParamsTo16(Blocks& blocks) {
  DWORD size = blocks.Caller32(8);
  blocks.Put32(8, size);
  blocks.Put32(12, blocks.Caller32(12));
  blocks.Put16(16, Low(blocks.Caller32(16)));
  // With a size of 0 the buffer address stays null.
  if (size) blocks.Put32(4, MapFlatPointer(blocks.Caller32(4)));
}

void MciBreakParamsTo16(DWORD flags, Blocks& blocks) {
  if (flags & 0x100) blocks.Put16(4, Low(blocks.Caller32(4)));
  if (flags & 0x200) blocks.Put16(8, Low(blocks.Caller32(8)));
}

bool HasWindowCommand(WORD deviceType) { return deviceType == 515 || deviceType == 519 || deviceType == 520; }

void MciWindowParamsTo16(DWORD deviceId, DWORD flags, Blocks& blocks) {
  // The upper word of the id is the type stored at open. For other types just the callback field
  // has been filled.
  if (!HasWindowCommand(WORD(deviceId >> 16))) return;
  if (flags & 0x80000) blocks.Put32(12, MapFlatString(blocks.Caller32(12)));
  if (flags & 0x10000) blocks.Put16(4, Low(blocks.Caller32(4)));
  if (flags & 0x40000) blocks.Put16(8, Low(blocks.Caller32(8)));
}

// Two running positions are needed because a rectangle takes 16 bytes in the caller's block and 8
// in the 16-bit one.
struct Offsets {
  DWORD caller, block16;
};

// Where the items begin, behind dwCallback and the return value; a string return's buffer goes along.
Offsets ItemStart(const MciCommand& command, Blocks& blocks, const uint8_t** firstItem) {
  const uint8_t* entry = command.head + MciEntrySize;
  // Without a return entry the items follow dwCallback directly, at offset 4 on both sides.
  Offsets start = {4, 4};
  if (entry < command.tableEnd) {
    MciEntryValue read = ReadMciEntry(entry);
    if (read.type == MciReturn) {
      entry += MciEntrySize;
      if (read.value == MciString) {
        DWORD size = blocks.Caller32(8);
        // The callee writes the text into the caller's own buffer through this address.
        if (size) blocks.Put32(4, MapFlatPointer(blocks.Caller32(4)));
        blocks.Put32(8, size);
        start = {12, 12};
      } else if (read.value == MciRect) {
        // The returned rectangle starts at 4 on both sides and ends at 4 + 16 = 20 for the caller,
        // at 4 + 8 = 12 in the 16-bit block.
        start = {20, 12};
      } else {
        start = {8, 8};
      }
    }
  }
  *firstItem = entry;
  return start;
}

void TranslateItem(MciEntryValue item, Offsets at, Blocks& blocks) {
  // The offsets come from adding up table entries, so they are bounded here by the largest item, a
  // rectangle, before either block is touched.
  if (at.caller + 16 > BlockSize16 || at.block16 + 8 > BlockSize16) return;  // beyond every block
  switch (item.type) {
    case MciString:
      blocks.Put32(at.block16, MapFlatString(blocks.Caller32(at.caller)));
      break;
    case MciInteger:
    case MciConstant:
      blocks.Put32(at.block16, blocks.Caller32(at.caller));
      break;
    case MciRect:
      for (DWORD i = 0; i < 4; ++i) blocks.Put16(at.block16 + 2 * i, Low(blocks.Caller32(at.caller + 4 * i)));
      break;
    case MciWindow:
    case MciPalette:
    case MciDeviceContext:
      // The handle's word is stored as a DWORD, which leaves the upper half of its four-byte slot
      // at 0.
      blocks.Put32(at.block16, Low(blocks.Caller32(at.caller)));
      break;
  }
}

void TranslateMciItems(const MciCommand& command, DWORD flags, Blocks& blocks) {
  const uint8_t* firstItem;
  Offsets start = ItemStart(command, blocks, &firstItem);
  // The walk restarts for each set flag, because an item's place depends on the items before it,
  // whether their flags are set or not. With an integer return, then a rectangle, then an integer,
  // the last one lies at 8 + 16 = 24 for the caller and at 8 + 8 = 16 in the 16-bit block.
  for (int bit = 0; bit < 32; ++bit) {
    DWORD flag = DWORD(1) << bit;
    if (!(flags & flag)) continue;
    Offsets at = start;
    for (const uint8_t* entry = firstItem; entry < command.tableEnd; entry += MciEntrySize) {
      MciEntryValue read = ReadMciEntry(entry);
      if (read.type == MciEndCommand || read.type == MciEndTable) break;
      if (read.value == flag) {
        TranslateItem(read, at, blocks);
        break;
      }
      MciItemSizes sizes = MciItemSize(read.value, read.type);
      at.caller += sizes.size32;
      at.block16 += sizes.size16;
      // The entries up to MciEndConstant list possible values, not fields; counting them would
      // shift the later items. The inner loop stops on the end entry and the outer one steps past
      // it.
      if (read.type == MciConstant)
        while (entry + MciEntrySize < command.tableEnd && ReadMciEntry(entry).type != MciEndConstant)
          entry += MciEntrySize;
    }
  }
}

MciCommand MciParamsTo16(DWORD deviceId, DWORD message, DWORD flags, DWORD callerBlock, Blocks& blocks) {
  blocks.caller = CallerObject(callerBlock, BlockSize16);
  if (!blocks.caller) return {};
  if (flags & MciNotify) blocks.Put32(0, blocks.Caller32(0));
  // Both flags are dealt with by now and must not be looked up as items.
  flags &= ~(MciNotify | MciWait);
  switch (message) {
    case MciOpen:
      MciOpenParamsTo16(flags, blocks);
      // An empty command tells the caller that no table is locked and that no return entry is to
      // be read.
      return {};
    case MciSysInfo:
      MciSysInfoParamsTo16(blocks);
      return {};
    case MciBreak:
      MciBreakParamsTo16(flags, blocks);
      return {};
    case MciWindowMessage:
      MciWindowParamsTo16(deviceId, flags, blocks);
      return {};
  }
  MciCommand command = FindMciCommand(deviceId, message);
  if (command.head && flags) TranslateMciItems(command, flags, blocks);
  return command;
}

// Items that hold a handle, by device type: they come back zero-extended from 16 bits.
bool IsHandleStatusItem(WORD deviceType, DWORD item) {
  // The same item number differs by type: 0x4001 is a handle for 515 and 520, but not for 519.
  switch (deviceType) {
    case 515:
      return item == 0x4001;
    case 519:
      return item == 0x4003 || item == 0x4004;
    case 520:
      return item == 0x4001 || item == 0x4004;
  }
  return false;
}

void MciStatusResultTo32(DWORD deviceId, Blocks& blocks) {
  DWORD item = blocks.Get32(8);
  blocks.SetCaller32(4, IsHandleStatusItem(WORD(deviceId >> 16), item) ? ZeroExtend(blocks.Get16(4))
                                                                       : blocks.Get32(4));
}

void MciReturnTo32(const MciCommand& command, Blocks& blocks) {
  const uint8_t* entry = command.head + MciEntrySize;
  if (entry >= command.tableEnd) return;
  MciEntryValue read = ReadMciEntry(entry);
  if (read.type != MciReturn) return;
  // A string return needs no case, since the text is already in the caller's buffer.
  switch (read.value) {
    case MciInteger:
      blocks.SetCaller32(4, blocks.Get32(4));
      break;
    case MciRect:
      // Coordinates are signed, so 0xFFF6 becomes 0xFFFFFFF6, which is -10 on both sides.
      for (DWORD i = 0; i < 4; ++i) blocks.SetCaller32(4 + 4 * i, DWORD(int32_t(int16_t(blocks.Get16(4 + 2 * i)))));
      break;
    case MciWindow:
    case MciPalette:
    case MciDeviceContext:
      blocks.SetCaller32(4, ZeroExtend(blocks.Get16(4)));
      break;
  }
}

void MciResultsTo32(DWORD deviceId, DWORD message, DWORD flags, Blocks& blocks, const MciCommand& command) {
  if (!blocks.caller) return;
  // Open comes first because it is translated by hand and has no table entry to describe its
  // result.
  if (message == MciOpen) {
    DWORD type;
    UINT16 device = blocks.Get16(4);
    // Device 3 of type 515 becomes 0x02030003.
    if (!TagDeviceType(device, &type)) blocks.SetCaller32(4, type << 16 | device);
  } else if (message == MciStatus && (flags & 0x100)) {
    MciStatusResultTo32(deviceId, blocks);
  } else if (command.head) {
    MciReturnTo32(command, blocks);
  }
}

}  // namespace

// The device type as MCI_GETDEVCAPS reports it; 0 on success.
DWORD TagDeviceType(UINT16 device, DWORD* type) {
  DWORD query[3] = {0, 0, 4};  // dwCallback, dwReturn, dwItem: MCI_GETDEVCAPS_DEVICE_TYPE
  DWORD result = Mm().mciSendCommand(device, 0x80b, 0x100, FarAddress(query));
  *type = query[1];
  // The type is written even when the query fails, so callers must test the result before using
  // it.
  return result;
}

DWORD ThunkMciSendCommand(const DWORD* args) {
  DWORD deviceId = args[0], message = args[1], flags = args[2];
  Blocks blocks = {};
  MciCommand command = MciParamsTo16(deviceId, message, flags, args[3], blocks);
  // MMSYSTEM knows the device by the low word alone, so the type in the upper word is removed.
  DWORD result = Mm().mciSendCommand(Low(deviceId), Low(message), flags, FarAddress(blocks.block16));
  if (result == 0) MciResultsTo32(deviceId, message, flags, blocks, command);
  // This has to follow the result translation, which still reads the entry in the table, and it is
  // done after a failed call too.
  if (command.head) UnlockMciTable(command.table);
  return result;
}
