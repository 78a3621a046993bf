// X pixmaps held as Windows bitmaps: the node behind every PixmapRecord and the selection of a pixmap's
// bitmap into its memory device context.
#pragma once
#include <windows.h>

#include <cstdint>

#include "drawable.h"
#include "resource_cache.h"

struct DcRecord;

struct PixmapNode {
  ResourceCacheNode node;  // type 4 (3 while on the reuse list); handle = HBITMAP; ring = its pattern brushes
  DcRecord* boundDc;  // the memory record its bitmap is selected into when drawn on
  uint8_t periodState;  // 2 unknown, 1 repeats every 8 pixels, 0 does not
  void* swapBuffer;
  uint32_t swapSize;  // 0: never swapped out
  uint8_t bitmapBits;  // bits per pixel of the Windows bitmap, which may exceed the depth
};

inline PixmapNode* PixmapNodeOf(PixmapRecord* pixmap) { return static_cast<PixmapNode*>(pixmap->node); }

PixmapRecord* sysCreatePixmap(ScreenRecord* screen, int width, int height, int depth);
int sysDestroyPixmap(PixmapRecord* pixmap);
PixmapRecord* sysSelectPixmap(DcRecord* dc, PixmapRecord* pixmap);
void sysSetPixmapDC(PixmapRecord* pixmap, DcRecord* dc);
// The GC validation tells the cache that the pixmap is about to be drawn on.
void ForgetTileState(ResourceCacheNode* node);
int sysTileIs8x8(PixmapRecord* pixmap);
bool SwapOutPixmap(ResourceCacheNode* node);
void DestroyPixmapNode(ResourceCacheNode* node);
void DoNothingPixmapNode(ResourceCacheNode* node);

// Scratch pixmaps: mode 0 wants exactly the size, mode 1 accepts a freed one up to 256 pixels larger.
enum : int { kCachedExactSize = 0, kCachedUpTo256Larger = 1 };
PixmapRecord* CreateCachedPixmap(ScreenRecord* screen, int width, int height, int depth, int mode);
PixmapRecord* NewPixmapRecord(ScreenRecord* screen, int width, int height, int depth);
// One pixel of ZPixmap bits as sysGetPixmapBits lays them out (rows from row 0).
uint32_t sysGetPixel(const uint8_t* bits, int depth, int width, int x, int y);
// The record whose node this is (both lie in one allocation).
inline PixmapRecord* PixmapOfNode(ResourceCacheNode* node) {
  return reinterpret_cast<PixmapRecord*>(reinterpret_cast<char*>(node) - sizeof(PixmapRecord));
}
