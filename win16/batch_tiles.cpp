// Tiling by blits: areas filled from a tile pixmap on a grid anchored at the tile origin, and tile pixmaps
// enlarged so that fewer blits fill an area.
#include "batch_drawing.h"

#include <algorithm>

namespace {

// Pixmap sides never exceed this; sizes outside 1..kLargestSide are refused, which keeps every coordinate
// sum below in int range and every loop stepping forward.
constexpr int kLargestSide = 0xFFFF;

bool ValidSide(int side) { return side > 0 && side <= kLargestSide; }

struct TileSource {
  HDC dc;
  HDC tileDc;
  int width, height;  // of the pixmap in tileDc: a whole number of periods
  DWORD rop3;
};

struct Area {
  int x, y, right, bottom;
};

void BlitFromTile(const TileSource& t, int x, int y, int width, int height, int tileX, int tileY) {
  if (width <= 0 || height <= 0) return;
  BitBlt(t.dc, x, y, width, height, t.tileDc, tileX, tileY, t.rop3);
}

// Start of the grid cell for coordinate v. The quotient rounds toward zero and then steps one cell left of
// the origin, so a coordinate exactly one period left lands one cell further left than it needs to; the
// callers only draw the parts of cells that meet the area, which makes that harmless.
int CellStart(int v, int origin, int period) {
  int64_t q = (static_cast<int64_t>(v) - origin) / period;
  if (v < origin) --q;
  return static_cast<int>(origin + q * period);
}

// Copies the strip (from, y, filled, rows) onto itself to the right in doubling pieces until right.
void CopyRightByDoubling(HDC dc, int from, int y, int filled, int rows, int right) {
  while (from + filled < right) {
    int piece = std::min(filled, right - (from + filled));
    BitBlt(dc, from + filled, y, piece, rows, dc, from, y, SRCCOPY);
    filled += piece;
  }
}

// Copies the band (x, top, width, filled) downward in doubling pieces until bottom.
void CopyDownByDoubling(HDC dc, int x, int top, int width, int filled, int bottom) {
  while (top + filled < bottom) {
    int piece = std::min(filled, bottom - (top + filled));
    BitBlt(dc, x, top + filled, width, piece, dc, x, top, SRCCOPY);
    filled += piece;
  }
}

// One row of cells from tile row tileY: the first cell (partial when the area starts inside it), one whole
// tile after it, then copies of that tile to the right edge.
void FillRowByDoubling(const TileSource& t, const Area& a, int y, int rows, int cx, int tileY) {
  if (rows <= 0) return;
  BlitFromTile(t, a.x, y, std::min(a.right, cx + t.width) - a.x, rows, a.x - cx, tileY);
  int c = cx + t.width;
  if (c >= a.right) return;
  BlitFromTile(t, c, y, std::min(t.width, a.right - c), rows, 0, tileY);
  CopyRightByDoubling(t.dc, c, y, t.width, rows, a.right);
}

void TileByDoubling(const TileSource& t, const Area& a, int cx, int cy) {
  int row = cy;
  if (cy < a.y) {
    int skipped = a.y - cy;
    FillRowByDoubling(t, a, a.y, std::min(t.height - skipped, a.bottom - a.y), cx, skipped);
    row = cy + t.height;
  }
  if (row >= a.bottom) return;
  int rows = std::min(t.height, a.bottom - row);
  FillRowByDoubling(t, a, row, rows, cx, 0);
  CopyDownByDoubling(t.dc, a.x, row, a.right - a.x, rows, a.bottom);
}

// The part of the area that the destination's clip lets through; cells outside it would blit nothing
// visible, and skipping them keeps a huge area with a small tile from costing millions of calls.
Area VisiblePart(HDC dc, const Area& a) {
  RECT clip;
  int kind = GetClipBox(dc, &clip);
  if (kind == ERROR) return a;
  if (kind == NULLREGION) return Area{a.x, a.y, a.x, a.y};
  return Area{std::max<int>(a.x, clip.left), std::max<int>(a.y, clip.top), std::min<int>(a.right, clip.right),
              std::min<int>(a.bottom, clip.bottom)};
}

// First cell start at or before v on the grid through start with the given step.
int FirstCellAtOrBefore(int v, int start, int step) {
  return v <= start ? start : start + (v - start) / step * step;
}

void TileByCells(const TileSource& t, const Area& a, int cx, int cy) {
  Area v = VisiblePart(t.dc, a);
  if (v.x >= v.right || v.y >= v.bottom) return;
  for (int row = FirstCellAtOrBefore(v.y, cy, t.height); row < v.bottom; row += t.height) {
    int top = std::max(row, a.y), bottom = std::min(row + t.height, a.bottom);
    for (int col = FirstCellAtOrBefore(v.x, cx, t.width); col < v.right; col += t.width) {
      int left = std::max(col, a.x), right = std::min(col + t.width, a.right);
      BlitFromTile(t, left, top, right - left, bottom - top, left - col, top - row);
    }
  }
}

bool Inside(const Area& a, const RECT* box) {
  return box != nullptr && a.x >= box->left && a.y >= box->top && a.right <= box->right &&
         a.bottom <= box->bottom;
}

}  // namespace

extern "C" {

void BATCHAPI QWGDITileArea(HDC dc, HDC tileDc, const WireRectangle* rectangles, int count, const RECT* clipBox,
                            BOOL fast, int originX, int originY, int tileWidth, int tileHeight, int periodWidth,
                            int periodHeight, DWORD rop3) {
  if (rectangles == nullptr) return;
  if (!ValidSide(tileWidth) || !ValidSide(tileHeight) || !ValidSide(periodWidth) || !ValidSide(periodHeight))
    return;
  const TileSource tile{dc, tileDc, tileWidth, tileHeight, rop3};
  for (int i = 0; i < count; ++i) {
    const WireRectangle& r = rectangles[i];
    const Area area{r.x, r.y, r.x + r.width, r.y + r.height};
    int cx = CellStart(area.x, originX, periodWidth);
    int cy = CellStart(area.y, originY, periodHeight);
    if (area.right < cx + tileWidth && area.bottom < cy + tileHeight) {
      BlitFromTile(tile, area.x, area.y, r.width, r.height, area.x - cx, area.y - cy);
    } else if (fast && Inside(area, clipBox)) {
      TileByDoubling(tile, area, cx, cy);
    } else {
      TileByCells(tile, area, cx, cy);
    }
  }
}

void BATCHAPI QWGDIExpandPixmap(HDC sourceDc, HDC destinationDc, int tileWidth, int tileHeight, int newWidth,
                                int newHeight) {
  if (!ValidSide(tileWidth) || !ValidSide(tileHeight)) return;
  BitBlt(destinationDc, 0, 0, tileWidth, tileHeight, sourceDc, 0, 0, SRCCOPY);
  CopyRightByDoubling(destinationDc, 0, 0, tileWidth, tileHeight, newWidth);
  CopyDownByDoubling(destinationDc, 0, 0, newWidth, tileHeight, newHeight);
}

}  // extern "C"
