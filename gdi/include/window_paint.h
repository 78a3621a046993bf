// Window painting and copying: the back end's window private and the window procedures of the screen.
#pragma once
#include <cstdint>

#include "region.h"
#include "window.h"

struct HostWindow;

struct WindowGdiPrivate {
  HostWindow* host;
  uint8_t backgroundPaintable;
  uint8_t borderPaintable;
  uint8_t flags;  // bit 0: covered (Fast Mode backing store)
};

int sysCreateWindow(WindowRecord* window);
int sysChangeWindowAttributes(WindowRecord* window, uint32_t mask);
void sysPaintWindow(WindowRecord* window, BoxRegion* region, int what);
void sysCopyWindow(WindowRecord* window, int oldX, int oldY, BoxRegion* oldRegion);
BoxRegion* ClipMaskToRegion(PixmapRecord* bitmap);
