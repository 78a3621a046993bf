// Large arrays kept in chunks of at most 32020 bytes of elements, so that no element array needs one heap
// block above that size (span lists, bitmap font readers, font lists).
#pragma once
#include <cstddef>
#include <cstdint>

struct SegmentedChunk;

// The chunks of an array whose chunks all hold the first chunk's count (but the last): element i lies in
// chunk i / that count. Allocated with room for one pointer more than `count`.
struct ChunkIndex {
  uint32_t count;
  SegmentedChunk** chunks;  // points just behind this record, in the same block
};

// One chunk; its elements follow the record, aligned like any heap payload.
struct SegmentedChunk {
  ChunkIndex* index;  // first chunk only, else null; null in the first chunk when lookups walk the chain
  SegmentedChunk* next;
  SegmentedChunk* previous;
  uint32_t elementSize;
  uint32_t count;
};

// An array is its first chunk.
using SegmentedArray = SegmentedChunk;

constexpr uint32_t kSegmentedChunkBytes = 32020;

using SegmentedElementFunction = int (*)(void* element, uint32_t index, void* data);
using SegmentedChunkFunction = int (*)(void* elements, uint32_t count, void* data);
// Three-way comparison of two elements: below 0, 0 or above 0.
using SegmentedCompareFunction = int (*)(const void* x, const void* y);

// Null for n or size 0 and when memory runs out (what was built is freed).
SegmentedArray* NewSegmentedArray(uint32_t n, uint32_t size);
void FreeSegmentedArray(SegmentedArray* a);
void* SegmentedArrayElement(SegmentedArray* a, uint32_t i);
void FillSegmentedArray(SegmentedArray* a, int byte);
// fn(element, index, data) in order; -1 as soon as fn returns a negative value, else 0.
int ForEachSegmentedElement(SegmentedArray* a, SegmentedElementFunction fn, void* data);
// The same for from <= i < to; -1 when from >= to, the array is null or the range runs past the end.
int ForEachSegmentedElementInRange(SegmentedArray* a, uint32_t from, uint32_t to, SegmentedElementFunction fn,
                                   void* data);
// fn(elements, count, data) per chunk; -1 on a negative result.
int ForEachSegmentedChunk(SegmentedArray* a, SegmentedChunkFunction fn, void* data);
uint32_t SegmentedArrayBytes(const SegmentedArray* a);
// Index of the element holding the address, -1 when no element does.
int32_t SegmentedArrayIndexOf(SegmentedArray* a, const void* address);
// Makes room for n elements (a null array is created); returns the array, whose head may have moved, or null
// (a is then unchanged) when memory runs out or the element size differs.
SegmentedArray* GrowSegmentedArray(SegmentedArray* a, uint32_t n, uint32_t size);
// Links b's chunks behind a's; null (both unchanged) when the element sizes differ.
SegmentedArray* ConcatSegmentedArrays(SegmentedArray* a, SegmentedArray* b);
// Sorts the first n elements; returns the sorted array, which may be a new one (the old one is then freed),
// or null with a left valid when n exceeds the count or memory runs out.
SegmentedArray* SortSegmentedArray(SegmentedArray* a, uint32_t n, SegmentedCompareFunction compare);
