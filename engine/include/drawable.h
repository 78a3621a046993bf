// The common head of windows and pixmaps, and the pixmap record.
#pragma once
#include <cstdint>

#include "x_types.h"

enum : uint8_t {
  kDrawableWindow = 0,
  kDrawablePixmap = 1,
  kDrawableUndrawableWindow = 2,  // an InputOnly window
};

enum : uint8_t { kInputOutput = 1, kInputOnly = 2 };

struct DrawableHeader {
  uint8_t kind;
  uint8_t drawableClass;  // windows only: kInputOutput or kInputOnly
  uint8_t depth;
  uint8_t bitsPerPixel;
  XID id;
  int16_t x, y;  // absolute position of a window's inside on the screen; 0, 0 for pixmaps
  uint16_t width, height;
  ScreenRecord* screen;
  uint32_t serialNumber;
};

// Every change that a GC validated for a drawable must notice takes a fresh number (1 .. 0x10000000).
extern uint32_t DrawableSerialCounter;
uint32_t NewDrawableSerial();

struct PixmapRecord {
  DrawableHeader drawable;
  int32_t references;
  uint32_t bytesPerRow;
  // The back end's pixmap node; it lies in the same allocation behind this record.
  void* node;
};

// Delete function of the pixmap resource type: the screen's DestroyPixmap, dropping one reference.
int DestroyPixmapResource(void* value, XID id);
