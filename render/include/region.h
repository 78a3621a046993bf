// X regions: sets of pixels held as non-overlapping boxes in y-x banded order. Every clip list, border clip,
// exposed area, saved area and client clip of the server is one of these. The screen set-up installs the
// operations below in the region slots of the screen record; the rendering code also calls them directly.
#pragma once
#include <cstdint>
#include <limits>

#include "wire.h"

#ifdef QUILLON_SIXTEEN_BIT
// The 16-bit configuration's box coordinate: 16 bits signed. A value beyond that range is held at its end
// instead of wrapping (no pixel of any drawable lies at 32767 or beyond, nor below -32768), so a box
// computed past the range still covers what it covered.
struct RegionCoord {
  int16_t value;
  RegionCoord() = default;
  constexpr RegionCoord(int64_t v)
      : value(static_cast<int16_t>(v < INT16_MIN ? INT16_MIN : v > INT16_MAX ? INT16_MAX : v)) {}
  constexpr operator int32_t() const { return value; }
  RegionCoord& operator+=(int64_t d) { return *this = value + d; }
  RegionCoord& operator-=(int64_t d) { return *this = value - d; }
};
using RegionCount = int16_t;
#else
using RegionCoord = int32_t;
using RegionCount = int32_t;
#endif
// The most boxes a store holds: a region that would need more cannot be made (its operation fails as when
// the heap refuses).
constexpr int64_t kRegionCountMax = std::numeric_limits<RegionCount>::max();

// x2 and y2 are exclusive; a box with x1 == x2 or y1 == y2 covers nothing.
struct RegionBox {
  RegionCoord x1, y1, x2, y2;
};

// A heap block of boxes; boxes[] runs on to capacity entries behind the header.
struct RegionData {
  RegionCount capacity;
  RegionCount count;
  RegionBox boxes[1];
};

// data null: the region is exactly its extents; data == &EmptyRegionData: the region is empty; otherwise an
// owned block of count boxes. A region whose extents have x2 <= x1 while it holds boxes is unsorted (only
// NormalizeRegion accepts it).
struct BoxRegion {
  RegionBox extents;
  RegionData* data;
};

// Shared by every empty region and never freed (capacity 0 marks a store that no region owns).
extern RegionData EmptyRegionData;
extern const RegionBox EmptyRegionBox;

// Box counts and box arrays, whatever the storage state.
inline int32_t RegionBoxCount(const BoxRegion* r) { return r->data ? r->data->count : 1; }
inline const RegionBox* RegionBoxes(const BoxRegion* r) { return r->data ? r->data->boxes : &r->extents; }
inline RegionBox* RegionBoxes(BoxRegion* r) { return r->data ? r->data->boxes : &r->extents; }

// Clip orderings of SetClipRectangles, as RectanglesToRegion takes them.
enum : int {
  kClipUnsorted = 6,
  kClipYSorted = 10,
  kClipYXSorted = 14,
  kClipYXBanded = 18,
};

// RegionCoversRect results.
enum : int { kRectOut = 0, kRectIn = 1, kRectPartial = 2 };

// Operations that may need heap space answer 1 on success and 0 when the heap refused it; after a refusal
// the result region is valid and empty (it is never left half built). Callers turn 0 into BadAlloc.
BoxRegion* NewRegion(const RegionBox* box, int sizeHint);
void InitRegion(BoxRegion* region, const RegionBox* box, int sizeHint);
int CopyRegion(BoxRegion* target, const BoxRegion* source);
void DisposeRegion(BoxRegion* region);
void UninitRegion(BoxRegion* region);
int IntersectRegions(BoxRegion* result, const BoxRegion* region1, const BoxRegion* region2);
int UnionRegions(BoxRegion* result, const BoxRegion* region1, const BoxRegion* region2);
int SubtractRegions(BoxRegion* result, const BoxRegion* minuend, const BoxRegion* subtrahend);
int ComplementRegion(BoxRegion* result, const BoxRegion* region, const RegionBox* box);
void ResetRegion(BoxRegion* region, const RegionBox* box);
void ShiftRegion(BoxRegion* region, int dx, int dy);
int RegionCoversRect(const BoxRegion* region, const RegionBox* box);
int RegionContainsPoint(const BoxRegion* region, int x, int y, RegionBox* box);
int RegionHasBoxes(const BoxRegion* region);
void MakeRegionEmpty(BoxRegion* region);
RegionBox* RegionBounds(BoxRegion* region);
int AppendRegion(BoxRegion* target, const BoxRegion* source);
int NormalizeRegion(BoxRegion* region, int* overlap);
// Null when the heap cannot supply the record.
BoxRegion* RectanglesToRegion(int count, const WireRectangle* rectangles, int ordering);
int RegionsMatch(const BoxRegion* region1, const BoxRegion* region2);
void CopyRegionBounds(const BoxRegion* region, RegionBox* box);

// Room for n more boxes; 0 when the heap refused (the region is then unchanged).
int GrowRegionBoxes(BoxRegion* region, int n);
