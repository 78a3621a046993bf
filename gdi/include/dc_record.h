// Device-context records: every Windows device context the back end draws on has one, remembering the
// state it holds so that a change of mode, colour, origin or selection reaches GDI only when it differs.
// The records form one ring so that the resource cache can take its items out of every device context.
// Beside them, the thin GDI wrappers the back end shares.
#pragma once
#include <windows.h>

#include <cstdint>

#include "region.h"
#include "x_types.h"

struct HostWindow;
struct SysPen;
struct SysBrush;
struct SysRgn;

struct DcRecord {
  HDC hdc;
  HostWindow* host;  // null for a memory device context
  HFONT defaultFont;
  int textAscent;
  FontRecord* font;  // holds one reference; null for the default font
  SysPen* pen;
  SysBrush* brush;
  int rop2;
  int bkMode;
  int polyFillMode;
  COLORREF textColour;
  COLORREF bkColour;
  HRGN clipRegion;
  HBITMAP defaultBitmap;
  GCRecord* gc;
  PixmapRecord* pixmap;
  int viewportX, viewportY;
  SysRgn* clipItem;
  DcRecord* next;
  DcRecord* prev;
};

// Made once per run with the root window; NoClipRegion spans (0, 0)-(30000, 30000).
struct SharedGdiObjects {
  HRGN NoClipRegion;
  HRGN EmptyRegion;
  HBITMAP OneByOneBitmap;
};
extern SharedGdiObjects SharedGdi;
extern DcRecord* SharedMemoryDc;
void CreateSharedGdiObjects();
void DeleteSharedGdiObjects();
// The device context memory contexts and bitmaps are made compatible with: the root window's, or the
// screen's while there is no root window.
HDC RootDeviceContext();

DcRecord* NewDcRecord(HDC hdc);
void FreeDcRecord(DcRecord* dc);
DcRecord* NewHostDcRecord(HostWindow* host, HDC hdc);
void FreeHostDcRecord(DcRecord* dc);
DcRecord* NewMemoryDcRecord();
void FreeMemoryDcRecord(DcRecord* dc);
// The ring's head, and the next record (null after the last).
DcRecord* FirstDcRecord();
DcRecord* NextDcRecord(DcRecord* dc);

void sysSetBkMode(DcRecord* dc, int mode);
void sysSetBkColor(DcRecord* dc, COLORREF colour);
void sysSetTextColor(DcRecord* dc, COLORREF colour);
void sysSetROP2(DcRecord* dc, int rop2);
void sysSetPolyFillMode(DcRecord* dc, int mode);
void sysSetViewportOrg(DcRecord* dc, int x, int y);

void sysSelectFont(DcRecord* dc, HFONT font, FontRecord* record);
// Text of the selected font's Windows font at the X text origin (baseline): missing characters become the
// default character or are dropped, and a generated font file's glyphs are placed by their X metrics. The
// width when asked for (0 otherwise); background mode 2 is image text.
int sysTextOut(DcRecord* dc, int x, int y, const uint8_t* chars, int count, bool wantWidth, int backgroundMode);

HRGN sysSelectClipRgn(DcRecord* dc, HRGN region);
HRGN sysRegionToGdi(DcRecord* dc, const RegionBox* boxes, int count);
HRGN sysPolygonRgn(DcRecord* dc, int combineMode, const POINT* points, int count, int fillMode);
// Bit 15 of the combine mode: make the polygon region alone.
constexpr int kPolygonRgnAlone = 0x8000;
void sysDeleteRegion(HRGN region);

void XSetPixmapBits(HBITMAP bitmap, int width, int height, int depth, const void* buffer);
void XGetPixmapBits(HBITMAP bitmap, int width, int height, int depth, void* buffer);
int sysSetDIBits(HBITMAP bitmap, int width, int height, int depth, const void* bits, uint32_t byteCount);
int sysGetDIBits(HBITMAP bitmap, int width, int height, int depth, void* bits);
int sysBitmapSize(HBITMAP bitmap, int* width, int* height, int* bits);
int sysBlitBitmap(DcRecord* dc, HBITMAP bitmap, int width, int height, int direction);
int sysBitmapToDC(DcRecord* dc, HBITMAP bitmap, int width, int height);
int sysDCToBitmap(DcRecord* dc, HBITMAP bitmap, int width, int height);
BOOL sysStretchBlt(DcRecord* destination, int x, int y, int width, int height, DcRecord* source, int sourceX,
                   int sourceY, int sourceWidth, int sourceHeight, DWORD rop3);
HBITMAP sysNewBitmap(int width, int height, int depth);

BoxRegion* sysVisibleRegion(DcRecord* dc);
BoxRegion* sysVisibleRegionCoarse(DcRecord* dc);
// The clip box without the DC's clip region, less every visible window of other programs above the host,
// even when GDI calls the clip simple (Wine leaves other programs' top-level windows to the X server and keeps
// them out of the clip). The answer stands until sysForgetWindowsAbove or sysForgetShownPart.
BoxRegion* sysVisibleRegionBelowOthers(DcRecord* dc);
void sysForgetShownPart(DcRecord* dc);
// Whether the box lies inside that part (false also when the part cannot be read), without a copy of it.
bool sysShownPartCovers(DcRecord* dc, const RegionBox* box);
// The windows above the hosts are read again after this (called whenever the message queue is looked at).
void sysForgetWindowsAbove();
int sysUpdateHostWindow(HostWindow* host);
int sysSetFocusWindow(HostWindow* host);
void sysBlitDebug(DcRecord* dc, int x, int y);

HBRUSH sysCreatePatternBrushObject(HBITMAP bitmap);
HBRUSH sysCreateSolidBrushObject(COLORREF colour);
HPEN sysCreatePenObject(int style, int width, COLORREF colour);
void sysDeleteObject(HGDIOBJ object);
void sysUnrealizeObject(HGDIOBJ object);
void sysSetBrushOrg(DcRecord* dc, int x, int y);
void sysOffsetRgn(HRGN region, int dx, int dy);
int sysGetDeviceCaps(DcRecord* dc, int index);
