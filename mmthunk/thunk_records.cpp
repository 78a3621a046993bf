// ThunkRecords in the library's data segment: a local heap of first-fit blocks, and one list of records.
#include <cstring>

#include "thunk.h"

namespace {

// Records live in one static 64 KB segment that 16-bit code reaches through a selector, so a near
// address is enough to name one. AllocThunkRecord takes a heap block, puts a ThunkRecordHeader
// before the payload and links it into Library.recordList; the free functions unlink a record
// before giving its block back. The public functions that walk or change the heap or the list take
// RecordLock through Hold, and the helpers rely on that. InitDataSegment must run before them.
constexpr DWORD SegmentSize = 0x10000;
// Each heap block begins with its size (header included) and a used flag; offsets below HeapStart are never
// handed out, so that a near address of 0 stays the null pointer.
constexpr WORD HeapStart = 16;
constexpr WORD BlockHeader = 4;

alignas(16) uint8_t Segment[SegmentSize];

struct Block {
  WORD size;  // 0 stands for the block that reaches the end of the segment
  WORD used;
};

Block* BlockAt(DWORD offset) { return reinterpret_cast<Block*>(Segment + offset); }
DWORD BlockSize(DWORD offset) { return BlockAt(offset)->size ? BlockAt(offset)->size : SegmentSize - offset; }

CRITICAL_SECTION RecordLock;  // device callbacks free records from the device's thread

struct Hold {
  Hold() { EnterCriticalSection(&RecordLock); }
  ~Hold() { LeaveCriticalSection(&RecordLock); }
};

// Joins each free block with the free blocks after it.
void Coalesce() {
  for (DWORD offset = HeapStart; offset < SegmentSize;) {
    DWORD size = BlockSize(offset);
    DWORD next = offset + size;
    if (!BlockAt(offset)->used && next < SegmentSize && !BlockAt(next)->used) {
      DWORD joined = size + BlockSize(next);
      BlockAt(offset)->size = joined >= SegmentSize - offset ? 0 : WORD(joined);
      // Stays on the same block, so that a run of three or more free blocks becomes one.
      continue;
    }
    offset = next;
  }
}

WORD LocalAlloc16(DWORD bytes) {
  // Adds the block header and rounds up to 4: a YieldRecord of 12 bytes with its 8-byte record
  // header makes 20 and needs 24.
  DWORD need = (bytes + BlockHeader + 3) & ~3u;
  for (DWORD offset = HeapStart; offset < SegmentSize; offset += BlockSize(offset)) {
    Block* block = BlockAt(offset);
    DWORD size = BlockSize(offset);
    if (block->used || size < need) continue;
    // A remainder under 8 bytes stays with the block instead of becoming one of its own.
    if (size - need >= BlockHeader + 4) {
      bool last = block->size == 0;
      BlockAt(offset + need)->size = last ? 0 : WORD(size - need);
      BlockAt(offset + need)->used = 0;
      block->size = WORD(need);
    }
    block->used = 1;
    // A reused block still holds old data, and AllocThunkRecord promises a zero-filled payload.
    memset(Segment + offset + BlockHeader, 0, BlockSize(offset) - BlockHeader);
    return WORD(offset + BlockHeader);
  }
  return 0;
}

void LocalFree16(WORD nearAddress) {
  BlockAt(nearAddress - BlockHeader)->used = 0;
  Coalesce();
}

ThunkRecordHeader* HeaderAt(WORD nearAddress) {
  return reinterpret_cast<ThunkRecordHeader*>(Segment + nearAddress);
}

WORD PayloadNear(WORD headerNear) { return WORD(headerNear + sizeof(ThunkRecordHeader)); }

// Unlinks every record for which the test holds and frees it.
template <typename Test>
void FreeRecordsWhere(Test test) {
  // link points at the field that leads to the current record, so the head and the middle of the
  // list unlink alike. After a removal it stays put and the next record is tested.
  for (WORD* link = &Library.recordList; *link;) {
    WORD current = *link;
    ThunkRecordHeader* header = HeaderAt(current);
    if (test(current, *header)) {
      *link = header->next;
      LocalFree16(current);
    } else {
      link = &header->next;
    }
  }
}

}  // namespace

bool InitDataSegment() {
  InitializeCriticalSection(&RecordLock);
  BlockAt(HeapStart)->size = 0;
  BlockAt(HeapStart)->used = 0;
  Library.recordList = 0;
  Library.dataSegment = Seg16Register(Segment, SegmentSize);
  return Library.dataSegment != 0;
}

void FreeDataSegment() {
  Seg16Unregister(Library.dataSegment);
  Library.dataSegment = 0;
}

void* NearToPointer(WORD nearAddress) { return nearAddress ? Segment + nearAddress : nullptr; }

WORD PointerToNear(const void* pointer) {
  const uint8_t* byte = static_cast<const uint8_t*>(pointer);
  return byte >= Segment && byte < Segment + SegmentSize ? WORD(byte - Segment) : 0;
}

SEGPTR FarAddressOf(const void* pointer) {
  WORD nearAddress = PointerToNear(pointer);
  return nearAddress ? DWORD(Library.dataSegment) << 16 | nearAddress : 0;
}

void* AllocThunkRecord(WORD payloadSize, WORD type) {
  Hold hold;
  WORD nearAddress = LocalAlloc16(sizeof(ThunkRecordHeader) + DWORD(payloadSize));
  if (!nearAddress) return nullptr;
  *HeaderAt(nearAddress) = {Library.recordList, GetCurrentTask16(), type, RecordTag};
  Library.recordList = nearAddress;
  // In a fresh heap the first header lies at 16 + 4 = 20, so the payload has near address 28.
  return NearToPointer(PayloadNear(nearAddress));
}

void FreeThunkRecord(void* payload, WORD type) {
  if (!payload) return;
  Hold hold;
  // The list is searched for the payload, so one that is not in it frees nothing.
  WORD wanted = PointerToNear(payload);
  FreeRecordsWhere([wanted](WORD current, const ThunkRecordHeader&) { return PayloadNear(current) == wanted; });
}

void FreeTaskRecords(WORD task) {
  Hold hold;
  FreeRecordsWhere([task](WORD, const ThunkRecordHeader& header) { return header.owner == task; });
}

void* FindThunkRecord(WORD payloadNear, unsigned typeMask) {
  // The lock is gone once this returns, so the pointer is good only while nothing frees the
  // record.
  Hold hold;
  for (WORD current = Library.recordList; current; current = HeaderAt(current)->next) {
    const ThunkRecordHeader& header = *HeaderAt(current);
    if (PayloadNear(current) == payloadNear && header.tag == RecordTag && header.type < 32 &&
        (typeMask >> header.type & 1))
      return NearToPointer(payloadNear);
  }
  return nullptr;
}

unsigned LargestFreeBlock() {
  Hold hold;
  unsigned largest = 0;
  for (DWORD offset = HeapStart; offset < SegmentSize; offset += BlockSize(offset))
    if (!BlockAt(offset)->used && BlockSize(offset) - BlockHeader > largest) largest = BlockSize(offset) - BlockHeader;
  // A record spends 8 of these bytes on its own header. A fresh heap gives 65520 - 4 = 65516.
  return largest;
}
