// The per-glyph and per-cell tables of a font (glyphs, ink metrics, the encoding table, strip locations):
// one flat block where the heap has one that large, else a segmented array. The 16-bit configuration's
// blocks stop at 65520 bytes, while a two-byte font has 65536 cells: its encoding table alone is 256 KB.
#pragma once
#include <cstdint>

#include "segmented_array.h"

template <typename T>
struct FontTable {
  T* flat;  // null in the segmented form
  SegmentedArray* chunks;

  T* At(uint32_t i) const { return flat ? flat + i : static_cast<T*>(SegmentedArrayElement(chunks, i)); }
  T& operator[](uint32_t i) const { return *At(i); }
  bool Empty() const { return !flat && !chunks; }
  // The index of an element of this table.
  uint32_t IndexOf(const T* element) const {
    return flat ? static_cast<uint32_t>(element - flat) : static_cast<uint32_t>(SegmentedArrayIndexOf(chunks, element));
  }
  bool operator==(const FontTable& other) const { return flat == other.flat && chunks == other.chunks; }
  bool operator!=(const FontTable& other) const { return !(*this == other); }
};

// A zero-filled table of n elements of size bytes in either form; false (nothing made) when memory is short.
bool NewFontTableStorage(uint32_t n, uint32_t size, void** flat, SegmentedArray** chunks);
void FreeFontTableStorage(void* flat, SegmentedArray* chunks);

template <typename T>
bool NewFontTable(FontTable<T>* table, uint32_t n) {
  void* flat = nullptr;
  table->chunks = nullptr;
  bool made = NewFontTableStorage(n, static_cast<uint32_t>(sizeof(T)), &flat, &table->chunks);
  table->flat = static_cast<T*>(flat);
  return made;
}

template <typename T>
void FreeFontTable(FontTable<T>* table) {
  FreeFontTableStorage(table->flat, table->chunks);
  table->flat = nullptr;
  table->chunks = nullptr;
}
