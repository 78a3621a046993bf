// Colormaps and the cells clients allocated in them.
#pragma once
#include <cstdint>

#include "x_types.h"

struct VisualRecord;
struct WindowRecord;

enum : uint16_t {
  kStaticGray = 0,
  kGrayScale = 1,
  kStaticColor = 2,
  kPseudoColor = 3,
  kTrueColor = 4,
  kDirectColor = 5,
};
// Bit 0 set: a dynamic (writable) class. TrueColor and DirectColor split pixels into three primaries.
inline bool IsDynamicClass(int visualClass) { return (visualClass & 1) != 0; }
inline bool IsDecomposedClass(int visualClass) { return (visualClass | 1) == kDirectColor; }

// Bits of ColormapRecord::flags.
enum : uint16_t {
  kColormapIsDefault = 1,
  kColormapAllAllocated = 2,
  kColormapBeingCreated = 4,
};

enum : int { kAllocNone = 0, kAllocAll = 1 };

// Reference counts of a cell.
enum : int16_t {
  kCellFree = 0,
  kCellPrivate = -1,  // writable, one owner
  kCellTemporary = -2,
};

// One colour value shared by the cells of AllocColorPlanes that differ only in another primary's planes.
struct SharedColorEntry {
  uint16_t color;
  // Wider than the cell count: a colour can be shared by 2^(planes of two primaries) cells.
  uint32_t references;
};

struct ColormapEntry {
  union {
    struct {
      uint16_t red, green, blue;
    } local;
    struct {
      SharedColorEntry *red, *green, *blue;
    } shared;
  } color;
  int16_t references;  // 0 free, n read-only users, -1 private, -2 temporary
  uint8_t isShared;
};

// The Pixel lists hold one entry per allocation, so a pixel allocated twice is listed twice.
struct ColormapRecord {
  VisualRecord* visual;
  int16_t visualClass;
  XID id;
  ScreenRecord* screen;
  uint16_t flags;
  int32_t freeRed, freeGreen, freeBlue;
  int32_t* redPixelCounts;  // per client slot (33)
  int32_t* greenPixelCounts;
  int32_t* bluePixelCounts;
  uint32_t** redPixels;  // per client slot: that client's pixels (or primary indices)
  uint32_t** greenPixels;
  uint32_t** bluePixels;
  ColormapEntry* red;  // the whole map for undecomposed classes
  ColormapEntry* green;
  ColormapEntry* blue;
  void* devPrivate;  // the back end's palette data
};

// One StoreColors item, as the screen's StoreColors takes it.
enum : uint8_t { kDoRed = 1, kDoGreen = 2, kDoBlue = 4 };
struct ColorItem {
  uint32_t pixel;
  uint16_t red, green, blue;
  uint8_t flags;
  uint8_t pad;
};

struct RgbColor {
  uint16_t red, green, blue;
};

// The record behind a colormap-cells resource: a client's allocations in a colormap it does not own.
struct ColormapClientCells {
  XID colormapId;
  int32_t client;
};

// Channels of the allocation code: the whole undecomposed map, or one primary of a decomposed one.
enum ColorChannel : int { kChannelPseudo = 0, kChannelRed = 1, kChannelGreen = 2, kChannelBlue = 3 };

int NewColormap(XID id, ScreenRecord* screen, VisualRecord* visual, ColormapRecord** result, int alloc, int client);
// Delete function of the colormap resource type.
int DestroyColormap(void* value, XID id);
int CopyAndFreeColormap(XID newId, ColormapRecord* source, int client);
int StoreColorValues(ColormapRecord* colormap, int count, ColorItem* items);
int QueryColorValues(ColormapRecord* colormap, int count, const uint32_t* pixels, RgbColor* colors);
void ReleaseClientPixels(ColormapRecord* colormap, int client);
// Delete function of the colormap-cells resource type.
int ReleaseClientColorCells(void* value, XID id);
void ReloadColormapCells(ColormapRecord* colormap);
// Visitors of the screen's window tree; data points at the colormap id.
int NotifyColormapFreed(WindowRecord* window, void* data);
int NotifyColormapUninstalled(WindowRecord* window, void* data);
int NotifyColormapInstalled(WindowRecord* window, void* data);
bool IsColormapInstalled(XID colormapId, WindowRecord* window);
// Entries of one primary of a decomposed map, or of the whole undecomposed map.
uint32_t ChannelEntries(const ColormapRecord* colormap, ColorChannel channel);

// ---- Allocation and freeing of colours.
int AllocateColor(ColormapRecord* colormap, uint16_t* red, uint16_t* green, uint16_t* blue, uint32_t* pixel,
                  int client);
int AllocateColorCells(int client, ColormapRecord* colormap, uint32_t colors, uint32_t planes, int contiguous,
                       uint32_t* pixels, uint32_t* masks);
int AllocateColorPlanes(int client, ColormapRecord* colormap, uint32_t colors, uint32_t reds, uint32_t greens,
                        uint32_t blues, int contiguous, uint32_t* pixels, uint32_t* redMask, uint32_t* greenMask,
                        uint32_t* blueMask);
int FreeColorCells(ColormapRecord* colormap, int client, int count, const uint32_t* pixels, uint32_t planeMask);
void DropCellReference(ColormapRecord* colormap, uint32_t index, ColorChannel channel);
