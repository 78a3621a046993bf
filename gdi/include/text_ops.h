// Text through GDI: the four text operations of the operation vectors, Windows text straight or through a
// temporary bitmap, and glyph-strip text for fonts without a Windows font.
#pragma once
#include <cstdint>

#include "font_record.h"
#include "gc.h"

struct DcRecord;

int sysPolyText8(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const uint8_t* chars);
int sysPolyText16(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const uint8_t* chars);
void sysImageText8(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const uint8_t* chars);
void sysImageText16(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const uint8_t* chars);

// Windows text at baseline y into the record's device context; x after the text when measured.
int sysText(DcRecord* dc, int x, int y, int count, const uint8_t* chars, int encoding, bool measure, int bkMode);
int sysFastPolyText(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const uint8_t* chars,
                    int encoding);
void sysFastImageTextPM(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const uint8_t* chars,
                        int encoding);
int sysPolyGlyphRun(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const uint8_t* chars,
                    int encoding);
void sysImageGlyphRun(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const uint8_t* chars,
                      int encoding);
int sysPolyGlyphBlt(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, GlyphRecord** glyphs,
                    const GlyphLocation** locations);
void sysOpaqueGlyphBlt(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, GlyphRecord** glyphs,
                       const GlyphLocation** locations);
