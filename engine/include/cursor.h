// Cursors: reference-counted shapes with colours.
#pragma once
#include <cstdint>

#include "client.h"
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

// The size and hot spot of a cursor image.
struct CursorMetrics {
  uint16_t width, height;
  uint16_t xhot, yhot;
};

// Bytes of one cursor image: rows padded to 16 bits.
uint32_t CursorImageBytes(uint32_t width, uint32_t height);
// Takes over both images (heap blocks), also on failure.
CursorRecord* CreateCursorRecord(uint8_t* source, uint8_t* mask, const CursorMetrics& metrics, uint16_t foreRed,
                                 uint16_t foreGreen, uint16_t foreBlue, uint16_t backRed, uint16_t backGreen,
                                 uint16_t backBlue);
int CreateGlyphCursorRecord(XID sourceFontId, unsigned sourceChar, XID maskFontId, unsigned maskChar,
                            const uint16_t foreground[3], const uint16_t background[3], CursorRecord** result,
                            ClientRecord* client);
void ReleaseCursorShape(CursorShape* shape);
bool GlyphCursorMetrics(FontRecord* font, unsigned character, CursorMetrics* metrics);
int GlyphToCursorShape(FontRecord* font, unsigned character, const CursorMetrics& metrics, uint8_t** image);

int HandleCreateCursor(ClientRecord* client);
int HandleCreateGlyphCursor(ClientRecord* client);
int HandleFreeCursor(ClientRecord* client);
int HandleRecolorCursor(ClientRecord* client);
int HandleQueryBestSize(ClientRecord* client);
void InstallCursorRequestHandlers(RequestHandler* table);
