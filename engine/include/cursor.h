// Cursors: reference-counted shapes with colours.
#pragma once
#include <cstdint>

#include "x_types.h"

// 1-bit source and mask images with size and hot spot; glyph cursors of the same font and characters share one.
struct CursorShape {
  uint16_t width, height;
  uint16_t xhot, yhot;
  uint8_t* source;
  uint8_t* mask;
  int32_t references;
};

struct CursorRecord {
  CursorShape* shape;
  uint16_t foreRed, foreGreen, foreBlue;
  uint16_t backRed, backGreen, backBlue;
  int32_t references;
  void* devPrivate;
};

CursorRecord* OpenRootCursor(const char* fontName, unsigned glyph);
int ReleaseCursor(void* value, XID id);
