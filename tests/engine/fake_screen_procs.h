// The fake screen's drawing, colormap and cursor procedures: pixmaps as pixel arrays, GC procedures that
// paint solid rectangles and glyph boxes into them, and records of what the engine asked of the screen.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "colormap.h"
#include "gc.h"
#include "screen.h"

struct FakePixmap {
  PixmapRecord record;  // first: the engine's pixmap pointer is this record
  std::vector<uint32_t> pixels;
  uint32_t Pixel(int x, int y) const { return pixels[static_cast<size_t>(y) * record.drawable.width + x]; }
};

struct FakeScreenRecord {
  std::vector<std::string> gcCalls;  // "Validate", "ChangeClip 6 3", "CopyClip", "Destroy", "NoteChange 20"
  int liveGCs = 0;
  int livePixmaps = 0;
  // Colormaps: every StoreColors call, created and freed maps, the one installed map.
  std::vector<std::vector<ColorItem>> stores;
  std::vector<XID> created;
  std::vector<XID> freed;
  XID installed = 0;
  bool refuseColormap = false;
  bool quantizeToHighByte = false;  // rounds every component to a multiple of 257
  // Cursors.
  int cursorImagesMade = 0, cursorImagesFreed = 0;
  int refuseCursorAfter = -1;  // MakeCursorImage fails once this many were made
  std::vector<int> recolors;  // the displayed flag of every RecolorCursor
  // The sprite's calls: "Show", "Move x y event", "Confine x1 y1 x2 y2".
  std::vector<std::string> cursorCalls;
  CursorRecord* shownCursor = nullptr;
  // Rings of the keyboard's bell (volumes) and control procedure calls.
  std::vector<int> bells;
  int keyboardControls = 0, pointerControls = 0;
  // QueryBestSize: class, requested size in, answer out; none leaves the size as asked.
  std::function<void(int cls, uint16_t* width, uint16_t* height)> bestSize;
};

extern FakeScreenRecord FakeScreen;

void InstallFakeScreenProcs(ScreenRecord* screen);
// Describes the stand-in screen (1024 x 768, depths 1 and 8, one PseudoColor visual, black 0 and white 255)
// and installs its procedures; the caller sets its backing-store support and shutdown.
void DescribeFakeScreen(ScreenRecord* screen);
// Creates the core keyboard (keycodes 8-255, two symbols each; Shift on 50 and 62, Lock on 66, Control on
// 37, Mod1 on 64) and a three-button pointer, as the Windows input layer does.
void CreateFakeCoreDevices();
inline FakePixmap* AsFakePixmap(PixmapRecord* pixmap) { return reinterpret_cast<FakePixmap*>(pixmap); }
