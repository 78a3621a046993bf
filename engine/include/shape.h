// The SHAPE extension: bounding and clip shapes of windows, their requests and ShapeNotify.
#pragma once
#include <cstdint>

#include "region.h"
#include "x_types.h"

struct ExtensionEntry;

enum : int { kShapeBounding = 0, kShapeClip = 1 };
enum : int { kShapeSet = 0, kShapeUnion = 1, kShapeIntersect = 2, kShapeSubtract = 3, kShapeInvert = 4 };

enum : int {
  kShapeQueryVersion = 0,
  kShapeRectangles = 1,
  kShapeMask = 2,
  kShapeCombine = 3,
  kShapeOffset = 4,
  kShapeQueryExtents = 5,
  kShapeSelectInput = 6,
  kShapeInputSelected = 7,
  kShapeGetRectangles = 8,
};

// One client that selected shape events on a window; also the value of its per-client resource.
struct ShapeSelection {
  ShapeSelection* next;
  ClientRecord* client;
  XID window;
  XID id;  // its own server-internal id
};

using ShapeDefaultMaker = BoxRegion* (*)(WindowRecord* window);

void InitShapeExtension();
void ResetShapeExtension(ExtensionEntry* entry);
// The extension's first event code (ShapeNotify); 0 while SHAPE is not registered.
int ShapeEventBase();

int HandleShapeRequest(ClientRecord* client);
int HandleSwappedShapeRequest(ClientRecord* client);
int HandleShapeQueryVersion(ClientRecord* client);
int HandleShapeRectangles(ClientRecord* client);
int HandleShapeMask(ClientRecord* client);
int HandleShapeCombine(ClientRecord* client);
int HandleShapeOffset(ClientRecord* client);
int HandleShapeQueryExtents(ClientRecord* client);
int HandleShapeSelectInput(ClientRecord* client);
int HandleShapeInputSelected(ClientRecord* client);
int HandleShapeGetRectangles(ClientRecord* client);

// Applies source (owned by the call; may be null for "no shape") to the window's shape of that kind.
int ShapeOperate(ClientRecord* client, WindowRecord* window, int kind, BoxRegion** destination, BoxRegion* source,
                 int operation, int xOffset, int yOffset, ShapeDefaultMaker defaultMaker);
// The window's shape of that kind (null: the default), the default as a box in window coordinates, and a
// box as the protocol's x, y, width, height.
BoxRegion* WindowShape(const WindowRecord* window, int kind);
RegionBox DefaultShapeBox(const WindowRecord* window, int kind);
void StoreShapeBox(uint8_t* p, const RegionBox& box);
BoxRegion* DefaultBoundingRegion(WindowRecord* window);
BoxRegion* DefaultClipRegion(WindowRecord* window);
void NotifyShapeChange(WindowRecord* window, int kind);
// Enable 1 adds the client's selection (once), 0 removes it.
int SelectShapeInput(WindowRecord* window, ClientRecord* client, int enable);
ShapeSelection* ShapeSelectionOf(WindowRecord* window, ClientRecord* client);
void SwapShapeNotifyEvent(const uint8_t* event, uint8_t* output);

// Delete functions of the two resource types.
int FreeShapeSelection(void* value, XID id);
int FreeShapeSelectionList(void* value, XID id);
