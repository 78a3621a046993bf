// Text through GDI: the four text operations of the operation vectors.
#pragma once
#include "gc.h"

int sysPolyText8(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const uint8_t* chars);
int sysPolyText16(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const uint8_t* chars);
void sysImageText8(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const uint8_t* chars);
void sysImageText16(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const uint8_t* chars);
