// Clip-tree recomputation: after the window tree marks the windows whose clipping a change may affect, the
// screen's RecomputeClipTree slot gives each marked window its new border clip, clip list, visibility and
// newly exposed areas (left in its ValidationRecord for the window tree to send).
#pragma once
#include "region.h"
#include "screen.h"
#include "window.h"

// 1 when done; BadAlloc when the heap refused region space on the way (every region is then still valid,
// the affected clips merely smaller than they should be).
int miRecomputeClipTree(WindowRecord* parent, WindowRecord* first, int kind);
// area: what the window may use (its border region less what its parent and elder siblings take); it is
// consumed as a work region and comes back holding the window's old clip list. Success or BadAlloc.
int miClipWindowSubtree(WindowRecord* window, ScreenRecord* screen, BoxRegion* area, int kind, BoxRegion* scratch);
void miObscureSubtree(WindowRecord* window);
// kRectIn when every box of the shape (offset by x, y, clipped to the border box) lies inside the area,
// kRectOut when every one lies outside, kRectPartial otherwise.
int miShapeCoverage(ScreenRecord* screen, BoxRegion* area, const BoxRegion* shape, const RegionBox* borderBox, int x,
                    int y);
