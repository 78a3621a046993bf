// The batch drawing operations: one call draws a whole list of rectangles, spans, points, lines, segments or
// rectangle outlines into a device context, tiles an area from a tile pixmap, or enlarges a tile pixmap.
// The 32-bit server reaches them in RUZIZ32.dll; the 16-bit configuration links the same code in line
// (batch_inline).
//
// The caller prepares the device context (brush, pen, ROP2, background mode and colour, text colour, clip
// region, viewport origin); the operations select nothing and change no state of it. A count of 0 or less,
// or a missing list, draws nothing.
#pragma once
#include <windows.h>

#include <cstdint>

#include "wire.h"

#define BATCHAPI __stdcall

// Span widths: 32-bit in the 32-bit server, 16-bit in the 16-bit configuration (whose callers cut spans to
// fit them).
#ifdef QUILLON_SIXTEEN_BIT
using BatchSpanWidth = uint16_t;
#else
using BatchSpanWidth = uint32_t;
#endif

extern "C" {

// One PatBlt per rectangle with the selected brush.
void BATCHAPI QWGDIPolyFillRectangle(HDC dc, const WireRectangle* rectangles, int count, DWORD rop3);

// Spans of one pixel's height; when sorted (in y order), spans of equal x and width on consecutive lines
// are filled by one PatBlt each run.
void BATCHAPI QWGDIFillSpans(HDC dc, const WirePoint* starts, int count, const BatchSpanWidth* widths, DWORD rop3,
                             BOOL sorted);

// One SetPixel per point in the colour of the pen of the pass.
void BATCHAPI QWGDIPolyPoint(HDC dc, const WirePoint* points, int count, COLORREF colour);

// One Polyline through all points; like every Polyline it leaves the last pixel out.
void BATCHAPI QWGDIPolyLine(HDC dc, const WirePoint* points, int count);

// A two-point Polyline per segment; with drawLast the end pixel of each segment is painted too.
void BATCHAPI QWGDIPolySegment(HDC dc, const WireSegment* segments, int count, BOOL drawLast);

// One closed five-point Polyline per rectangle outline (width + 1 by height + 1 pixels, as X draws it).
void BATCHAPI QWGDIPolyRectangle(HDC dc, const WireRectangle* rectangles, int count);

// Tiles the rectangles from the pixmap in tileDc (tileWidth x tileHeight, a whole number of periods in
// each direction) with the grid anchored at (originX, originY) in steps of the period. fast lets the
// operation fill by copying what it has drawn (SRCCOPY) for rectangles inside clipBox; set it only when
// rop3 copies the source (SRCCOPY, NOTSRCCOPY).
void BATCHAPI QWGDITileArea(HDC dc, HDC tileDc, const WireRectangle* rectangles, int count, const RECT* clipBox,
                            BOOL fast, int originX, int originY, int tileWidth, int tileHeight, int periodWidth,
                            int periodHeight, DWORD rop3);

// Fills (0, 0, newWidth, newHeight) of destinationDc with copies of the tile at (0, 0) of sourceDc, by
// doubling; the new sizes are the tile's sizes times powers of two.
void BATCHAPI QWGDIExpandPixmap(HDC sourceDc, HDC destinationDc, int tileWidth, int tileHeight, int newWidth,
                                int newHeight);

}  // extern "C"
