// Cursors: reference-counted records of a source image, a mask, a hot spot and two colours, realized on
// every screen; glyph cursors of one font and the same characters share their shape.
#include "cursor.h"

#include <cstring>

#include "client.h"
#include "font_open.h"
#include "font_record.h"
#include "font_system.h"
#include "gc.h"
#include "heap.h"
#include "resource.h"
#include "screen.h"

namespace {

// Creates, shares and frees cursors. Pixmap cursors enter through CreateCursorRecord; glyph
// cursors enter through CreateGlyphCursorRecord, which measures the glyph, draws it into bitmaps
// and, when source and mask use one font, first looks for an existing shape in the
// SharedGlyphShapes list. The cursor record holds the colours and its own count, while the shape
// holds images, size, hot spot and a separate count, positive when shared and negative when
// embedded in the cursor. A new cursor is returned only after no screen has refused it.
// ReleaseCursor lets go of the screens, then the shape, then the record.
struct SharedGlyphShape {
  FontRecord* font;
  unsigned sourceChar, maskChar;
  CursorShape* shape;
  SharedGlyphShape* next;
};

// Head of a singly linked list with the newest entry first. Each entry holds one font reference
// and stays until the last cursor using its shape is gone.
SharedGlyphShape* SharedGlyphShapes = nullptr;

constexpr int kFontOk = 85;

void FreeImages(CursorShape* shape) {
  Xdealloc(shape->source);
  Xdealloc(shape->mask);
  shape->source = shape->mask = nullptr;
}

// Covers the screens below the given count, highest first. When screen 2 refuses,
// RealizeOnAllScreens passes 2, so screens 1 and 0 are undone but not 2 itself.
void UnrealizeOn(CursorRecord* cursor, int screens) {
  for (int i = screens - 1; i >= 0; --i) {
    ScreenRecord* screen = OutputInfo.screens[i];
    if (screen && screen->FreeCursorImage) screen->FreeCursorImage(screen, cursor);
  }
}

// Every screen builds its device form; a refusal undoes the screens already done.
bool RealizeOnAllScreens(CursorRecord* cursor) {
  for (int i = 0; i < OutputInfo.numScreens; ++i) {
    ScreenRecord* screen = OutputInfo.screens[i];
    // A screen without the hook counts as accepting.
    if (!screen->MakeCursorImage || screen->MakeCursorImage(screen, cursor)) continue;
    UnrealizeOn(cursor, i);
    return false;
  }
  return true;
}

void SetColours(CursorRecord* cursor, const uint16_t fore[3], const uint16_t back[3]) {
  cursor->foreRed = fore[0];
  cursor->foreGreen = fore[1];
  cursor->foreBlue = fore[2];
  cursor->backRed = back[0];
  cursor->backGreen = back[1];
  cursor->backBlue = back[2];
}

void SetMetrics(CursorShape* shape, const CursorMetrics& m) {
  shape->width = m.width;
  shape->height = m.height;
  shape->xhot = m.xhot;
  shape->yhot = m.yhot;
}

// Comparing font pointers is enough, because the entry's reference keeps the font's address from
// being reused.
SharedGlyphShape* FindSharedShape(FontRecord* font, unsigned sourceChar, unsigned maskChar) {
  for (SharedGlyphShape* e = SharedGlyphShapes; e; e = e->next)
    if (e->font == font && e->sourceChar == sourceChar && e->maskChar == maskChar) return e;
  return nullptr;
}

// Walks by the link rather than the entry, so removing the head needs no special case. The font
// reference taken when the entry was made is given back here.
void ForgetSharedShape(CursorShape* shape) {
  for (SharedGlyphShape** p = &SharedGlyphShapes; *p; p = &(*p)->next) {
    if ((*p)->shape != shape) continue;
    SharedGlyphShape* entry = *p;
    *p = entry->next;
    ReleaseFont(entry->font, 0);
    Xdealloc(entry);
    return;
  }
}

bool CharacterInRange(const FontHeader& h, unsigned character) {
  // A single-row font compares the whole code, so 0x0141 (321) fails against a lastCol of 255
  // instead of passing as column 0x41. In a font with more rows the same code is row 1, column
  // 0x41.
  if (h.lastRow == 0) return character >= h.firstCol && character <= h.lastCol;
  unsigned row = (character >> 8) & 0xFF, column = character & 0xFF;
  return row >= h.firstRow && row <= h.lastRow && column >= h.firstCol && column <= h.lastCol;
}

// A cursor of one shared-glyph shape or with an embedded one.
CursorRecord* NewCursorForShape(CursorShape* shared) {
  // An embedded shape sits right behind the record in the same allocation and is freed with it.
  // The count of a shared shape is left to the caller.
  size_t bytes = sizeof(CursorRecord) + (shared ? 0 : sizeof(CursorShape));
  auto* cursor = static_cast<CursorRecord*>(Xalloc(static_cast<uint32_t>(bytes)));
  if (!cursor) return nullptr;
  std::memset(cursor, 0, bytes);
  if (shared) {
    cursor->shape = shared;
  } else {
    cursor->shape = reinterpret_cast<CursorShape*>(cursor + 1);
    // Marks the shape as embedded: ReleaseCursorShape takes -1 to -2, which frees the images but
    // skips the zero case that would free the shape itself.
    cursor->shape->references = -1;
  }
  cursor->references = 1;
  return cursor;
}

// Draws both images with the source glyph's size and origin, so that mask and source line up pixel
// by pixel. The mask is made first, so only a failing source has something to undo.
int RenderGlyphImages(FontRecord* sourceFont, unsigned sourceChar, FontRecord* maskFont, unsigned maskChar,
                      const CursorMetrics& metrics, uint8_t** source, uint8_t** mask, XID* errorValue) {
  uint32_t bytes = CursorImageBytes(metrics.width, metrics.height);
  if (!maskFont) {
    *mask = static_cast<uint8_t*>(Xalloc(bytes ? bytes : 1));
    if (!*mask) return BadAlloc;
    // Without a mask font every pixel of the source is shown.
    std::memset(*mask, 0xFF, bytes);
  } else {
    CursorMetrics maskMetrics;
    // Only the existence of the mask character matters here; its own metrics are not used for
    // drawing.
    if (!GlyphCursorMetrics(maskFont, maskChar, &maskMetrics)) {
      *errorValue = maskChar;
      return BadValue;
    }
    if (int error = GlyphToCursorShape(maskFont, maskChar, metrics, mask)) return error;
  }
  if (int error = GlyphToCursorShape(sourceFont, sourceChar, metrics, source)) {
    Xdealloc(*mask);
    *mask = nullptr;
    return error;
  }
  return Success;
}

}  // namespace

// Rows are padded to 16 bits: 17 by 10 pixels take 2 * 2 * 10 = 40 bytes.
uint32_t CursorImageBytes(uint32_t width, uint32_t height) { return ((width + 15) / 16) * 2 * height; }

// Takes ownership of both images even on failure, so the caller must not free them after a null
// result.
CursorRecord* CreateCursorRecord(uint8_t* source, uint8_t* mask, const CursorMetrics& metrics, uint16_t foreRed,
                                 uint16_t foreGreen, uint16_t foreBlue, uint16_t backRed, uint16_t backGreen,
                                 uint16_t backBlue) {
  CursorRecord* cursor = NewCursorForShape(nullptr);
  if (!cursor) {
    Xdealloc(source);
    Xdealloc(mask);
    return nullptr;
  }
  SetMetrics(cursor->shape, metrics);
  cursor->shape->source = source;
  cursor->shape->mask = mask;
  uint16_t fore[3] = {foreRed, foreGreen, foreBlue}, back[3] = {backRed, backGreen, backBlue};
  SetColours(cursor, fore, back);
  if (!RealizeOnAllScreens(cursor)) {
    FreeImages(cursor->shape);
    Xdealloc(cursor);
    return nullptr;
  }
  return cursor;
}

// Resolves the fonts before the characters, so a bad font id is reported first. On each error the
// result stays null, and bad ids or characters are left in the client's errorValue.
int CreateGlyphCursorRecord(XID sourceFontId, unsigned sourceChar, XID maskFontId, unsigned maskChar,
                            const uint16_t foreground[3], const uint16_t background[3], CursorRecord** result,
                            ClientRecord* client) {
  *result = nullptr;
  auto* sourceFont = static_cast<FontRecord*>(LookupResourceByType(sourceFontId, kResourceFont));
  if (!sourceFont) {
    client->errorValue = sourceFontId;
    return BadFont;
  }
  FontRecord* maskFont = nullptr;
  if (maskFontId != 0) {
    maskFont = static_cast<FontRecord*>(LookupResourceByType(maskFontId, kResourceFont));
    if (!maskFont) {
      client->errorValue = maskFontId;
      return BadFont;
    }
  }
  // False without a mask font, so such cursors get an embedded shape and do not enter the shared
  // list.
  bool sameFont = sourceFont == maskFont;
  CursorShape* shape = nullptr;
  if (sameFont) {
    if (SharedGlyphShape* entry = FindSharedShape(sourceFont, sourceChar, maskChar)) {
      shape = entry->shape;
      CursorRecord* cursor = NewCursorForShape(shape);
      if (!cursor) return BadAlloc;
      // Counted only once the record exists, so a failed allocation has nothing to undo. Sharing
      // saves the images; each cursor is still realized on the screens for itself.
      ++shape->references;
      SetColours(cursor, foreground, background);
      if (!RealizeOnAllScreens(cursor)) {
        ReleaseCursorShape(shape);
        Xdealloc(cursor);
        return BadAlloc;
      }
      *result = cursor;
      return Success;
    }
  }
  CursorMetrics metrics;
  if (!GlyphCursorMetrics(sourceFont, sourceChar, &metrics)) {
    client->errorValue = sourceChar;
    return BadValue;
  }
  uint8_t *source = nullptr, *mask = nullptr;
  XID errorValue = 0;
  if (int error = RenderGlyphImages(sourceFont, sourceChar, maskFont, maskChar, metrics, &source, &mask, &errorValue)) {
    client->errorValue = errorValue;
    return error;
  }
  CursorRecord* cursor;
  if (!sameFont) {
    cursor = NewCursorForShape(nullptr);
    if (!cursor) {
      Xdealloc(source);
      Xdealloc(mask);
      return BadAlloc;
    }
    shape = cursor->shape;
  } else {
    shape = static_cast<CursorShape*>(Xalloc(sizeof(CursorShape)));
    auto* entry = static_cast<SharedGlyphShape*>(Xalloc(sizeof(SharedGlyphShape)));
    // All allocations are made before anything is counted or linked, so a failure can simply free
    // the pieces.
    cursor = shape && entry ? NewCursorForShape(shape) : nullptr;
    if (!cursor) {
      Xdealloc(shape);
      Xdealloc(entry);
      Xdealloc(source);
      Xdealloc(mask);
      return BadAlloc;
    }
    shape->references = 1;
    // The list entry needs its own reference, because a client may close the font while the shape
    // is still in use.
    AddFontReference(sourceFont);
    *entry = {sourceFont, sourceChar, maskChar, shape, SharedGlyphShapes};
    SharedGlyphShapes = entry;
  }
  SetMetrics(shape, metrics);
  shape->source = source;
  shape->mask = mask;
  SetColours(cursor, foreground, background);
  if (!RealizeOnAllScreens(cursor)) {
    // A new shared shape drops from 1 to 0, which also removes the list entry just added. An
    // embedded one only loses its images; its memory goes with the cursor.
    ReleaseCursorShape(shape);
    Xdealloc(cursor);
    return BadAlloc;
  }
  *result = cursor;
  return Success;
}

// With two users the first call only lowers the count to 1; the second frees the images, the list
// entry and the shape.
void ReleaseCursorShape(CursorShape* shape) {
  if (!shape) return;
  if (--shape->references > 0) return;
  FreeImages(shape);
  // An embedded shape goes with its cursor.
  if (shape->references == 0) {
    ForgetSharedShape(shape);
    Xdealloc(shape);
  }
}

int ReleaseCursor(void* value, XID) {
  auto* cursor = static_cast<CursorRecord*>(value);
  if (--cursor->references > 0) return 0;
  // The screens come first, because their hook receives the cursor with its shape; the record goes
  // last, because it may contain that shape.
  UnrealizeOn(cursor, OutputInfo.numScreens);
  ReleaseCursorShape(cursor->shape);
  Xdealloc(cursor);
  return 0;
}

// Computes a box that holds both the glyph's ink and its origin, which becomes the hot spot. Left
// -3, right 5, ascent 12 and descent 3 give 8 by 15 with the hot spot at (3, 12). Returns false
// when the character is out of range or the font yields no glyph for it.
bool GlyphCursorMetrics(FontRecord* font, unsigned character, CursorMetrics* metrics) {
  if (!CharacterInRange(font->header, character) || !font->lookupGlyphs) return false;
  uint8_t chars[2] = {static_cast<uint8_t>(character >> 8), static_cast<uint8_t>(character)};
  uint32_t count = 0;
  GlyphRecord* glyph = nullptr;
  if (font->lookupGlyphs(font, 1, chars, TwoD16Bit, &count, &glyph) != kFontOk || count != 1 || !glyph) return false;
  const GlyphMetrics& g = glyph->metrics;
  int width = g.rightSideBearing - g.leftSideBearing;
  int height = g.ascent + g.descent;
  int xhot, yhot;
  if (g.leftSideBearing > 0) {
    // Ink starting right of the origin: left 2 and right 10 give 8 + 2 = 10 columns, so the box
    // reaches back to the origin.
    width += g.leftSideBearing;
    xhot = 0;
  } else {
    xhot = -g.leftSideBearing;
    // Ink ending left of the origin: left -8 and right -2 give 6 + 2 = 8 columns.
    if (g.rightSideBearing < 0) width -= g.rightSideBearing;
  }
  if (g.ascent < 0) {
    // Ink wholly below the baseline: ascent -2 and descent 10 give 8 + 2 = 10 rows.
    height -= g.ascent;
    yhot = 0;
  } else {
    yhot = g.ascent;
    if (g.descent < 0) height -= g.descent;
  }
  // Negative sizes must be cut before the 16-bit casts, where -1 would become 65535.
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  *metrics = {static_cast<uint16_t>(width), static_cast<uint16_t>(height), static_cast<uint16_t>(xhot),
              static_cast<uint16_t>(yhot)};
  return true;
}

// Draws the character into a depth-1 pixmap on the first screen and reads the bits back. On
// Success the caller owns the image; otherwise it is null.
int GlyphToCursorShape(FontRecord* font, unsigned character, const CursorMetrics& metrics, uint8_t** image) {
  *image = nullptr;
  ScreenRecord* screen = OutputInfo.numScreens > 0 ? OutputInfo.screens[0] : nullptr;
  uint32_t bytes = CursorImageBytes(metrics.width, metrics.height);
  // An empty glyph still gets one byte, so that a null pointer can only mean a lack of memory.
  auto* bits = static_cast<uint8_t*>(Xalloc(bytes ? bytes : 1));
  if (!bits) return BadAlloc;
  std::memset(bits, 0, bytes);
  PixmapRecord* pixmap =
      screen && screen->CreatePixmap ? screen->CreatePixmap(screen, metrics.width, metrics.height, 1) : nullptr;
  GCRecord* gc = pixmap ? BorrowScratchGC(1, screen) : nullptr;
  if (!gc) {
    if (pixmap && screen->DestroyPixmap) screen->DestroyPixmap(pixmap);
    Xdealloc(bits);
    return BadAlloc;
  }
  // The scratch GC gets its own font back afterwards, so that it holds no reference to this one.
  FontRecord* previous = gc->font;
  // Keeps the old font alive while the glyph's font takes its place in the GC; released after the
  // restore.
  AddFontReference(previous);
  GCValue values[3];
  values[0].value = 3;
  values[1].value = 0;
  values[2].pointer = font;
  // The values stand in the order of their mask bits: function (3 is GXcopy), foreground, font.
  ApplyGCValues(gc, kGCFunction | kGCForeground | kGCFont, values, 1);
  ValidateGCForDrawable(&pixmap->drawable, gc);
  WireRectangle all = {0, 0, metrics.width, metrics.height};
  // A fresh pixmap has undefined contents, so it is cleared with 0 before the glyph is drawn with
  // 1.
  if (gc->ops && gc->ops->PolyFillRectangle) gc->ops->PolyFillRectangle(&pixmap->drawable, gc, 1, &all);
  GCValue one;
  one.value = 1;
  ApplyGCValues(gc, kGCForeground, &one, 1);
  ValidateGCForDrawable(&pixmap->drawable, gc);
  uint8_t chars[2] = {static_cast<uint8_t>(character >> 8), static_cast<uint8_t>(character)};
  // The text origin is the hot spot, which places the ink inside the box computed by
  // GlyphCursorMetrics.
  if (gc->ops && gc->ops->PolyText16) gc->ops->PolyText16(&pixmap->drawable, gc, metrics.xhot, metrics.yhot, 1, chars);
  if (screen->GetImage) screen->GetImage(&pixmap->drawable, 0, 0, metrics.width, metrics.height, 1, 1, bits);
  if (previous) {
    GCValue restore;
    restore.pointer = previous;
    ApplyGCValues(gc, kGCFont, &restore, 1);
    ReleaseFont(previous, 0);
  } else {
    // With no earlier font to put back, the glyph font's reference is dropped by hand and the
    // field emptied.
    ReleaseFont(gc->font, 0);
    gc->font = nullptr;
  }
  ReturnScratchGC(gc);
  if (screen->DestroyPixmap) screen->DestroyPixmap(pixmap);
  *image = bits;
  return Success;
}

// Takes the glyph after the given one as the mask, the pairing used by the standard X cursor font.
// Both come from one font, so the shape is shared. Returns null on failure.
CursorRecord* OpenRootCursor(const char* fontName, unsigned glyph) {
  constexpr uint32_t kOpenForServer = 0x1F;
  XID fontId = FakeClientID(0);
  size_t length = std::strlen(fontName);
  if (OpenFontForClient(ServerClient, fontId, kOpenForServer, static_cast<int>(length), fontName) != Success)
    return nullptr;
  // Success alone is not taken as proof that the font resource exists.
  if (!LookupResourceByType(fontId, kResourceFont)) return nullptr;
  const uint16_t black[3] = {0, 0, 0}, white[3] = {65535, 65535, 65535};
  CursorRecord* cursor;
  if (CreateGlyphCursorRecord(fontId, glyph, fontId, glyph + 1, black, white, &cursor, ServerClient) != Success)
    return nullptr;
  if (!AddResource(FakeClientID(0), kResourceCursor, cursor)) return nullptr;
  return cursor;
}
