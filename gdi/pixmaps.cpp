// X pixmaps as Windows bitmaps: creation (fresh or from the reuse list of freed pixmaps), destruction,
// swapping idle client pixmaps out to the server heap and back, selection into memory device contexts,
// and the test whether a tile repeats every 8 pixels.
#include "pixmaps.h"

#include <algorithm>
#include <cstring>

#include "dc_record.h"
#include "gdi_state.h"
#include "heap.h"
#include "images.h"
#include "log.h"
#include "screen.h"

namespace {

// Keeps each pixmap as a record with a cache node behind it, whose handle is the GDI bitmap or
// null while the pixels sit in a swap buffer. Creation looks through the reuse list before making
// a bitmap, and the last sysDestroyPixmap puts the bitmap back there. Eviction in the resource
// cache swaps idle pixmaps out, and sysSelectPixmap swaps them in on their next use. Selections
// are counted in useCount, so bitmaps have to enter and leave device contexts through
// sysSelectPixmap for the counts to hold.
constexpr uint32_t kNeverSwapped = 32767;

// Relies on the ResourceCacheNode being the first member of PixmapNode.
PixmapNode* NodeOf(ResourceCacheNode* node) { return reinterpret_cast<PixmapNode*>(node); }

ResourceCacheNode* ReuseList() {
  ResourceCacheNode* head = &ResourceCache.PixmapReuseList;
  // A zeroed head has null links; it is made a ring on first use, so the list works before
  // InitResourceCache has run.
  if (!head->next) MakeRingEmpty(head);
  return head;
}

// The bits per pixel of the bitmap itself: a 24-bit pixmap on a 32-bit display has 32.
int RealBitsPerPixel(HBITMAP bitmap, int depth) {
  BITMAP info;
  if (bitmap && GetObjectA(bitmap, sizeof info, &info)) return info.bmPlanes * info.bmBitsPixel;
  return depth;
}

// The size of the bitmap's bits in the layout of GetBitmapBits; 0 for a pixmap too large to swap.
uint32_t SwapSizeFor(int width, int height, int bits) {
  // Computed in 64 bits so that large sides can't wrap. 100 by 50 at 8 bits gives 2 * 7 * 8 * 50 =
  // 5600 bytes; 200 by 200 at 32 bits gives 166400, which is over the limit and returns 0.
  uint64_t size = 2ull * ((static_cast<uint64_t>(width) + 15) / 16) * static_cast<uint64_t>(bits) * height;
  return size >= kNeverSwapped ? 0 : static_cast<uint32_t>(size);
}

struct BitmapRequest {
  int width, height, depth;
};

// Maker for CreateTryingHarder, which may call it twice with the same request, so the request is
// left unchanged.
HGDIOBJ MakeBitmap(void* context) {
  auto* r = static_cast<BitmapRequest*>(context);
  return sysNewBitmap(r->width, r->height, r->depth);
}

// Every place the bitmap may be selected: a bitmap must leave its device context before it is deleted.
void DeselectEverywhere(PixmapRecord* pixmap) {
  PixmapNode* node = PixmapNodeOf(pixmap);
  // One context may appear twice here; the first deselection clears its pixmap, so the second test
  // fails harmlessly.
  DcRecord* places[] = {node->boundDc,           SharedMemoryDc,           GdiState.PrimaryMemoryDc,
                        GdiState.SecondaryMemoryDc, GdiState.GlyphMemoryDc, GdiState.BackingMemoryDc};
  for (DcRecord* dc : places) {
    if (dc && dc->pixmap == pixmap) sysSelectPixmap(dc, nullptr);
  }
}

// Moves a pixmap's cost and item between the Pixmap and Temp Pixmap types.
void MovePixmapCost(ResourceCacheNode* node, int from, int to) {
  // A swapped-out pixmap has already given back its cost, so only the item count moves.
  if (node->handle) {
    UnchargeCache(from, kPixmapCost);
    ChargeCache(to, kPixmapCost);
  }
  --ResourceCache.types[from].items;
  ++ResourceCache.types[to].items;
  node->type = static_cast<uint8_t>(to);
}

bool FitsRequest(PixmapRecord* p, int width, int height, int depth, int mode) {
  if (p->drawable.depth != depth) return false;
  int w = p->drawable.width, h = p->drawable.height;
  if (mode == kCachedExactSize) return w == width && h == height;
  // The looser mode accepts up to 256 pixels of surplus a side: a request for 100 by 50 takes a
  // bitmap of 356 by 306 but not one 357 wide. Its callers must go by the size they asked for, not
  // by the record's.
  return w >= width && w <= width + 256 && h >= height && h <= height + 256;
}

void ClearPixmap(PixmapRecord* pixmap) {
  DcRecord* dc = GdiState.PrimaryMemoryDc ? GdiState.PrimaryMemoryDc : SharedMemoryDc;
  if (!dc) return;
  PixmapRecord* previous = sysSelectPixmap(dc, pixmap);
  // Guards against a failed selection, after which the context holds its default bitmap.
  if (dc->pixmap == pixmap) {
    sysSetViewportOrg(dc, 0, 0);
    // A clip left in the context would keep part of the old pixels from being blacked out.
    HRGN clip = sysSelectClipRgn(dc, nullptr);
    BitBlt(dc->hdc, 0, 0, pixmap->drawable.width, pixmap->drawable.height, nullptr, 0, 0, BLACKNESS);
    if (clip) sysSelectClipRgn(dc, clip);
  }
  sysSelectPixmap(dc, previous);
}

}  // namespace

PixmapRecord* NewPixmapRecord(ScreenRecord* screen, int width, int height, int depth) {
  // Only monochrome and the screen's own depth can be made.
  if (depth != 1 && depth != screen->rootDepth) return nullptr;
  if (width <= 0 || height <= 0 || width > 32767 || height > 32767) return nullptr;
  // Every pixmap is drawn in the run's shared memory context; a pixmap bound to none could not be drawn.
  if (!SharedMemoryDc) SharedMemoryDc = NewMemoryDcRecord();
  if (!SharedMemoryDc) return nullptr;
  // Room is made before the new bitmap exists, so the trim can't pick the bitmap being created.
  if (CacheOverBudget()) TrimResourceCache();
  // Record and node share one block, the node right behind the record; the one Xdealloc in
  // DestroyPixmapNode frees both.
  auto* pixmap = static_cast<PixmapRecord*>(Xalloc(sizeof(PixmapRecord) + sizeof(PixmapNode)));
  if (!pixmap) return nullptr;
  std::memset(pixmap, 0, sizeof(PixmapRecord) + sizeof(PixmapNode));
  BitmapRequest request{width, height, depth};
  HGDIOBJ bitmap = CreateTryingHarder(MakeBitmap, &request, "Unable to create pixmap trying harder\n", true);
  if (!bitmap) {
    Xdealloc(pixmap);
    return nullptr;
  }
  pixmap->drawable.kind = kDrawablePixmap;
  pixmap->drawable.depth = static_cast<uint8_t>(depth);
  pixmap->drawable.bitsPerPixel = static_cast<uint8_t>(depth);
  pixmap->drawable.width = static_cast<uint16_t>(width);
  pixmap->drawable.height = static_cast<uint16_t>(height);
  pixmap->drawable.screen = screen;
  pixmap->drawable.serialNumber = NewDrawableSerial();
  pixmap->references = 1;
  pixmap->bytesPerRow = PaddedScanlineBytes(width, depth);
  auto* node = reinterpret_cast<PixmapNode*>(pixmap + 1);
  pixmap->node = node;
  node->node.handle = bitmap;
  node->boundDc = SharedMemoryDc;
  // 2 means the 8x8 question is still open; 0 and 1 are answers sysTileIs8x8 has stored.
  node->periodState = 2;
  node->node.type = kCachePixmap;
  // A self-linked node can be taken off its ring harmlessly even when it is on none.
  MakeRingEmpty(&node->node);
  node->bitmapBits = static_cast<uint8_t>(RealBitsPerPixel(static_cast<HBITMAP>(bitmap), depth));
  node->swapSize = SwapSizeFor(width, height, node->bitmapBits);
  node->node.useCount = 101;
  ChargeCache(kCachePixmap, kPixmapCost);
  ++ResourceCache.types[kCachePixmap].items;
  AddToActive(&node->node);
  return pixmap;
}

// Takes the first fit, and since freed pixmaps go in right behind the head, that is the one freed
// last. The pixels of a reused bitmap are left as they were; callers that need a blank one must
// clear it.
PixmapRecord* CreateCachedPixmap(ScreenRecord* screen, int width, int height, int depth, int mode) {
  if (depth != 1 && depth != screen->rootDepth) return nullptr;
  ResourceCacheNode* head = ReuseList();
  for (ResourceCacheNode* n = head->next; n != head; n = n->next) {
    PixmapRecord* pixmap = PixmapOfNode(n);
    if (!FitsRequest(pixmap, width, height, depth, mode)) continue;
    ++ResourceCache.types[kCacheTempPixmap].hits;
    // The node sits on two lists at once, the recency list and the reuse ring, and has to leave
    // both. The return below means the loop never follows its changed links.
    UnlinkCacheNode(n);
    RingUnlink(n);
    pixmap->references = 1;
    NodeOf(n)->periodState = 2;
    n->useCount = 101;
    MovePixmapCost(n, kCacheTempPixmap, kCachePixmap);
    AddToActive(n);
    return pixmap;
  }
  ++ResourceCache.types[kCacheTempPixmap].misses;
  return NewPixmapRecord(screen, width, height, depth);
}

PixmapRecord* sysCreatePixmap(ScreenRecord* screen, int width, int height, int depth) {
  PixmapRecord* pixmap = CreateCachedPixmap(screen, width, height, depth, kCachedExactSize);
  if (!pixmap) return nullptr;
  PixmapNode* node = PixmapNodeOf(pixmap);
  // A pixmap with swapSize 0 keeps the count of 101, because SwapOutPixmap treats being asked to
  // swap one as fatal. The others get 1, which lets them be swapped out while still marking them
  // as owned.
  node->node.useCount = node->swapSize == 0 ? 101 : 1;
  // A reused bitmap still holds its last owner's pixels, which no other client may see.
  ClearPixmap(pixmap);
  return pixmap;
}

// Drops one reference. On the last one a pixmap with a bitmap is parked for reuse, while a
// swapped-out one has nothing worth keeping and is destroyed with its buffer.
int sysDestroyPixmap(PixmapRecord* pixmap) {
  if (--pixmap->references > 0) return 1;
  // Has to come before useCount is set to 0, since each deselection subtracts kSelectedUse and
  // would take the count below zero.
  DeselectEverywhere(pixmap);
  PixmapNode* node = PixmapNodeOf(pixmap);
  // Frees the ring links too, which the reuse list needs next.
  ForgetTileState(&node->node);
  if (node->node.handle) {
    UnlinkCacheNode(&node->node);
    RingInsertAfter(ReuseList(), &node->node);
    // A count of 0 lets eviction destroy the parked bitmap.
    node->node.useCount = 0;
    MovePixmapCost(&node->node, kCachePixmap, kCacheTempPixmap);
    AddToActive(&node->node);
    // The trim may destroy the pixmap just parked, so the pointer must not be used afterwards.
    if (CacheOverBudget()) TrimResourceCache();
  } else {
    UnlinkCacheNode(&node->node);
    DestroyPixmapNode(&node->node);
  }
  return 1;
}

// The caller must have taken the node off its recency list, as the block is freed here. The cost
// is given back only if a bitmap is still held, the item in either case, both under the node's
// current type.
void DestroyPixmapNode(ResourceCacheNode* node) {
  PixmapNode* p = NodeOf(node);
  RingUnlink(node);
  if (node->handle) {
    DeleteObject(node->handle);
    node->handle = nullptr;
    UnchargeCache(node->type, kPixmapCost);
  }
  --ResourceCache.types[node->type].items;
  if (p->swapBuffer) Xdealloc(p->swapBuffer);
  Xdealloc(PixmapOfNode(node));
}

// Live client pixmaps leave the cache only through sysDestroyPixmap.
void DoNothingPixmapNode(ResourceCacheNode*) {}

// Release procedure for live pixmaps: true means the bitmap is gone and the node can go to the
// inactive list, false that nothing has changed.
bool SwapOutPixmap(ResourceCacheNode* node) {
  PixmapNode* p = NodeOf(node);
  ++ResourceCache.types[kCachePixmap].releases;
  if (!node->handle) FatalServerError("Swap out swapped bitmap");
  if (p->swapSize == 0) FatalServerError("Swap out zero size pixmap");
  // Allocated before anything is touched, so a failure leaves the pixmap usable and selected as
  // before.
  void* buffer = Xalloc(p->swapSize);
  if (!buffer) {
    WriteLog("Failed to create swap space size %d\n", static_cast<int>(p->swapSize));
    return false;
  }
  PixmapRecord* pixmap = PixmapOfNode(node);
  // GDI can't delete a bitmap that is still selected, and it should be out of its context while
  // its bits are read.
  DeselectEverywhere(pixmap);
  XGetPixmapBits(static_cast<HBITMAP>(node->handle), pixmap->drawable.width, pixmap->drawable.height, p->bitmapBits,
                 buffer);
  p->swapBuffer = buffer;
  DeleteObject(node->handle);
  // The null handle is what marks the pixmap as swapped out for sysSelectPixmap and
  // sysDestroyPixmap. Its cost goes, but it still counts as an item.
  node->handle = nullptr;
  UnchargeCache(kCachePixmap, kPixmapCost);
  return true;
}

namespace {

// Brings a swapped-out pixmap's bitmap back from its swap buffer; false when no bitmap can be made.
bool SwapInPixmap(PixmapRecord* pixmap) {
  PixmapNode* node = PixmapNodeOf(pixmap);
  ResourceTypeInfo& info = ResourceCache.types[kCachePixmap];
  ++info.misses;
  ++info.reloads;
  if (CacheOverBudget()) TrimResourceCache();
  BitmapRequest request{pixmap->drawable.width, pixmap->drawable.height, pixmap->drawable.depth};
  HGDIOBJ bitmap = CreateTryingHarder(MakeBitmap, &request, "Failed to recreate pixmap trying harder\n", true);
  // The swap buffer is still in place here, so a later selection can try again.
  if (!bitmap) {
    WriteLog("Failed to recreate pixmap\n");
    return false;
  }
  node->node.handle = bitmap;
  ChargeCache(kCachePixmap, kPixmapCost);
  if (node->swapBuffer) {
    XSetPixmapBits(static_cast<HBITMAP>(bitmap), request.width, request.height, node->bitmapBits, node->swapBuffer);
    Xdealloc(node->swapBuffer);
    node->swapBuffer = nullptr;
  }
  MoveToActive(&node->node);
  return true;
}

}  // namespace

// Returns the pixmap that was selected, for the caller to restore. On failure dc->pixmap ends up
// null, so callers that go on to draw compare it with the pixmap they asked for.
PixmapRecord* sysSelectPixmap(DcRecord* dc, PixmapRecord* pixmap) {
  PixmapRecord* previous = dc->pixmap;
  // Nothing may be counted here: the use already held by this context would be added a second
  // time.
  if (pixmap == previous) return previous;
  if (!pixmap) {
    SelectObject(dc->hdc, dc->defaultBitmap);
  } else {
    PixmapNode* node = PixmapNodeOf(pixmap);
    if (node->node.handle) {
      MoveToActive(&node->node);
      ++ResourceCache.types[kCachePixmap].hits;
    } else {
      SwapInPixmap(pixmap);
    }
    // This also covers a failed swap-in, which leaves the handle null.
    HGDIOBJ old = node->node.handle ? SelectObject(dc->hdc, node->node.handle) : nullptr;
    if (!old || old == HGDI_ERROR) {
      WriteLog("sysSelectPixmap: fail to select pixmap %x\n",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(node->node.handle)));
      // The previous pixmap has to leave the context even now, because its use count is lowered
      // below.
      SelectObject(dc->hdc, dc->defaultBitmap);
      pixmap = nullptr;
    } else {
      node->node.useCount += kSelectedUse;
    }
  }
  if (previous) PixmapNodeOf(previous)->node.useCount -= kSelectedUse;
  dc->pixmap = pixmap;
  return previous;
}

void sysSetPixmapDC(PixmapRecord* pixmap, DcRecord* dc) {
  PixmapNode* node = PixmapNodeOf(pixmap);
  // DeselectEverywhere knows only the bound context and the shared ones, so the pixmap must leave
  // the old context before that link is lost.
  if (node->boundDc && node->boundDc->pixmap == pixmap) sysSelectPixmap(node->boundDc, nullptr);
  node->boundDc = dc;
}

// Needed whenever a pixmap's contents change or it is given up: it reopens the 8x8 question and
// takes the node off its ring.
void ForgetTileState(ResourceCacheNode* node) {
  NodeOf(node)->periodState = 2;
  RingUnlink(node);
  MakeRingEmpty(node);
}

namespace {

bool RepeatsEvery8(const uint8_t* bits, int depth, int w, int h) {
  auto at = [&](int x, int y) { return sysGetPixel(bits, depth, w, x, y); };
  // A cheap look along the diagonal turns most unsuitable tiles away before the full comparison.
  for (int i = 8; i < std::min(w, h); ++i) {
    if (at(i, i) != at(i % 8, i % 8)) return false;
  }
  // Runs 8 pixels past the tile so the wrap to the next copy is tested too. With a width of 12, x
  // = 12 is column 0 of the next copy and must equal column 4.
  for (int x = std::min(w, 8); x < std::max(w + 8, 16); ++x) {
    for (int y = std::min(h, 8); y < std::max(h + 8, 16); ++y) {
      if (at(x % w, y % h) != at((x % 8) % w, (y % 8) % h)) return false;
    }
  }
  return true;
}

// These sides divide 8, so such a tile repeats every 8 pixels whatever its pixels are.
bool PowerOfTwoUpTo8(int n) { return n == 1 || n == 2 || n == 4 || n == 8; }

}  // namespace

// Answers 1 if the tile can stand as an 8x8 pattern and keeps the answer in periodState until
// ForgetTileState clears it. Size and depth settle most cases; only the rest have their pixels
// read.
int sysTileIs8x8(PixmapRecord* pixmap) {
  PixmapNode* node = PixmapNodeOf(pixmap);
  if (node->periodState == 0 || node->periodState == 1) return node->periodState;
  int w = pixmap->drawable.width, h = pixmap->drawable.height, depth = pixmap->drawable.depth;
  int state;
  if (w > 32 || h > 32) {
    state = 0;
  } else if (PowerOfTwoUpTo8(w) && PowerOfTwoUpTo8(h)) {
    state = 1;
  } else if (depth > 8 && (w > 8 || h > 8)) {
    state = 0;
  } else {
    bool selected = node->boundDc && node->boundDc->pixmap == pixmap;
    uint32_t size = PaddedScanlineBytes(w, depth) * static_cast<uint32_t>(h);
    auto* bits = static_cast<uint8_t*>(Xalloc(size));
    // Returned without being stored, so the next call tries again.
    if (!bits) return 0;
    std::memset(bits, 0, size);
    sysGetPixmapBits(pixmap, w, h, depth, kZPixmap, 0xFFFFFFFFu, bits);
    state = RepeatsEvery8(bits, depth, w, h) ? 1 : 0;
    Xdealloc(bits);
    if (selected) pixmap->drawable.serialNumber = NewDrawableSerial();
  }
  node->periodState = static_cast<uint8_t>(state);
  return state;
}

// Depth 1 rows are padded to 16 bits and the deeper formats to 32, so the width given must be the
// one the data was laid out with. x and y are not checked against the image.
uint32_t sysGetPixel(const uint8_t* bits, int depth, int width, int x, int y) {
  switch (depth) {
    case 1: {
      const uint8_t* row = bits + static_cast<size_t>(y) * 2 * ((width + 15) / 16);
      return (row[x / 8] >> (7 - x % 8)) & 1;
    }
    case 4: {
      // Eight pixels fill 4 bytes, so a width of 9 takes 8 bytes a row; the even pixel is the high
      // half of its byte.
      const uint8_t* row = bits + static_cast<size_t>(y) * 4 * ((width + 7) / 8);
      uint8_t b = row[x / 2];
      return x % 2 == 0 ? b >> 4 : b & 0x0f;
    }
    case 8:
      return bits[static_cast<size_t>(y) * 4 * ((width + 3) / 4) + x];
    case 24: {
      // Most significant byte first, as ZPixmap data of this server's byte order holds it.
      const uint8_t* p = bits + static_cast<size_t>(y) * ((3 * width + 3) & ~3) + 3 * x;
      return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
    }
    default:
      WriteLog("sysGetPixel unsupported format depth %d\n", depth);
      return 0;
  }
}
