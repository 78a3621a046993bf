// Cursors from pixmaps and from glyphs (a small font of known boxes, and the real cursor font), shared
// glyph shapes, RecolorCursor, QueryBestSize and the root cursor.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cursor.h"
#include "engine_fixture.h"
#include "fake_screen_procs.h"
#include "font_record.h"
#include "resource.h"
#include "screen.h"
#include "server_main.h"
#include "window.h"

namespace {

// Little-endian, as in the requests built here with a final `false`.
uint16_t At16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
uint32_t At32(const std::vector<uint8_t>& b, size_t at) { return At16(b, at) | (uint32_t{At16(b, at + 2)} << 16); }

// Characters 0-3 of one row; glyph 3 is missing. Glyph 0 is a 4 x 3 box with its origin inside it.
GlyphRecord BoxGlyphs[3] = {
    {{-1, 3, 4, 2, 1, 0}, nullptr},
    {{0, 2, 2, 2, 0, 0}, nullptr},
    {{1, 5, 6, 3, 0, 0}, nullptr},  // a positive left bearing widens the cursor
};

// Each character is two bytes, and the second one selects the glyph. A character without a glyph
// is skipped, so the caller learns of it from a count lower than it asked for, not from an error.
FontStatus BoxLookup(FontRecord*, uint32_t count, const uint8_t* chars, GlyphEncoding, uint32_t* glyphCount,
                     GlyphRecord** glyphs) {
  *glyphCount = 0;
  for (uint32_t i = 0; i < count; ++i) {
    unsigned c = chars[2 * i + 1];
    if (c < 3) glyphs[(*glyphCount)++] = &BoxGlyphs[c];
  }
  return FontOk;
}

// Counts destroyed fonts, so a test can still check after the scenario that a font was released,
// when the record itself is gone.
int DestroyedBoxFonts = 0;
void DestroyBoxFont(FontRecord* font) {
  ++DestroyedBoxFonts;
  delete font;
}

class CursorRequestsTest : public EngineTest {
 public:
  CursorRequestsTest() {
    FakeScreen = FakeScreenRecord();
    DestroyedBoxFonts = 0;
  }
  std::vector<uint8_t> Exchange(FakeConnection* c, const std::vector<uint8_t>& request) {
    c->output.clear();
    Send(c, request);
    Serve(c);
    return c->output;
  }
  static int ErrorCode(const std::vector<uint8_t>& out) { return out.size() >= 32 && out[0] == 0 ? out[1] : 0; }
  // The single reference belongs to the resource table. The column range runs to 3 although glyph
  // 3 is missing, so a test can tell a character outside the range from one without a glyph.
  static FontRecord* BoxFont(XID id) {
    auto* font = new FontRecord();
    InitFontRecord(font);
    font->referenceCount = 1;
    font->header.firstCol = 0;
    font->header.lastCol = 3;
    font->lookupGlyphs = BoxLookup;
    font->destroyFont = DestroyBoxFont;
    EXPECT_TRUE(AddResource(id, kResourceFont, font));
    return font;
  }
  // A mask font of 0 means no mask. The colours are 1 to 6 in request order, foreground red,
  // green, blue and then background, so a swapped component would show.
  static std::vector<uint8_t> GlyphCursor(XID id, XID font, XID maskFont, uint16_t c, uint16_t m) {
    return RequestBuilder(94, 0, false)
        .Card32(id).Card32(font).Card32(maskFont).Card16(c).Card16(m)
        .Card16(1).Card16(2).Card16(3).Card16(4).Card16(5).Card16(6).Build();
  }
  static CursorRecord* Cursor(XID id) { return static_cast<CursorRecord*>(LookupResourceByType(id, kResourceCursor)); }
  // The pixmap is made by the screen directly and then registered under the client's id, so
  // requests can name it and the resource table takes care of freeing it.
  static PixmapRecord* Bitmap(XID id, int width, int height, int depth = 1) {
    ScreenRecord* s = OutputInfo.screens[0];
    PixmapRecord* p = s->CreatePixmap(s, width, height, depth);
    p->drawable.id = id;
    EXPECT_TRUE(AddResource(id, kResourcePixmap, p));
    return p;
  }
};

TEST_F(CursorRequestsTest, GlyphCursorsOfOneFontShareTheirShape) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    XID fontId = a->client->idBase | 1;
    FontRecord* font = BoxFont(fontId);
    XID one = a->client->idBase | 2, two = a->client->idBase | 3;
    ASSERT_EQ(ErrorCode(Exchange(a, GlyphCursor(one, fontId, fontId, 0, 1))), 0);
    ASSERT_EQ(ErrorCode(Exchange(a, GlyphCursor(two, fontId, fontId, 0, 1))), 0);
    CursorShape* shape = Cursor(one)->shape;
    ASSERT_EQ(Cursor(two)->shape, shape);
    // One reference for each cursor; both were made from the same font and the same pair of
    // characters.
    EXPECT_EQ(shape->references, 2);
    EXPECT_EQ(Cursor(two)->foreRed, 1);
    EXPECT_EQ(Cursor(two)->backBlue, 6);
    // Glyph 0: 4 wide, 3 high, hot spot at its origin (1, 2); the source is the glyph's box.
    EXPECT_EQ(shape->width, 4);
    EXPECT_EQ(shape->height, 3);
    EXPECT_EQ(shape->xhot, 1);
    EXPECT_EQ(shape->yhot, 2);
    // Rows are padded to 16 bits, so bytes 0 and 4 belong to rows 0 and 2. Four set pixels from
    // the left make 0xF0.
    EXPECT_EQ(shape->source[0], 0xF0);
    EXPECT_EQ(shape->source[4], 0xF0);
    // The mask is glyph 1 drawn at glyph 0's origin: columns 1-2, rows 0-1.
    EXPECT_EQ(shape->mask[0], 0x60);
    // Byte 4 is row 2, below glyph 1's box, so nothing is set there.
    EXPECT_EQ(shape->mask[4], 0x00);
    // Read while both cursors are alive. Freeing them must lower the count by one, not two, since
    // the shared shape holds the font once for both.
    int references = font->referenceCount;
    Exchange(a, RequestBuilder(95, 0, false).Card32(one).Build());
    EXPECT_EQ(Cursor(two)->shape->references, 1);
    Exchange(a, RequestBuilder(95, 0, false).Card32(two).Build());
    EXPECT_EQ(font->referenceCount, references - 1);
    EXPECT_EQ(FakeScreen.cursorImagesMade, FakeScreen.cursorImagesFreed + 1);  // the root cursor remains
  });
  // Checked after the scenario because the font's own resource keeps it alive until the client's
  // resources are freed.
  EXPECT_EQ(DestroyedBoxFonts, 1);
}

TEST_F(CursorRequestsTest, GlyphCursorErrorsAndUnsharedShapes) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    XID fontId = a->client->idBase | 1, other = a->client->idBase | 2;
    BoxFont(fontId);
    BoxFont(other);
    XID id = a->client->idBase | 9;
    std::vector<uint8_t> out = Exchange(a, GlyphCursor(id, 0x1234, 0, 0, 0));
    EXPECT_EQ(ErrorCode(out), BadFont);
    EXPECT_EQ(At32(out, 4), 0x1234u);
    EXPECT_EQ(ErrorCode(Exchange(a, GlyphCursor(id, fontId, 0x1234, 0, 0))), BadFont);
    // Character 7 fails the range check, with the range ending at 3. Character 3 below passes it
    // and fails only for want of a glyph.
    out = Exchange(a, GlyphCursor(id, fontId, 0, 7, 0));  // beyond the column range
    EXPECT_EQ(ErrorCode(out), BadValue);
    EXPECT_EQ(At32(out, 4), 7u);
    EXPECT_EQ(ErrorCode(Exchange(a, GlyphCursor(id, fontId, 0, 3, 0))), BadValue);  // missing glyph
    // No mask font: a mask of all ones; a positive left bearing widens the cursor with the hot spot at 0.
    ASSERT_EQ(ErrorCode(Exchange(a, GlyphCursor(id, fontId, 0, 2, 0))), 0);
    CursorShape* shape = Cursor(id)->shape;
    // A count of -1 marks a shape that is not shared; it never takes part in the counting seen for
    // glyph pairs of one font.
    EXPECT_EQ(shape->references, -1);
    // Glyph 2 spans columns 1 to 4. Starting at the origin instead of the left bearing makes the
    // width 5, and the empty column 0 turns the source row into 01111000, or 0x78.
    EXPECT_EQ(shape->width, 5);
    EXPECT_EQ(shape->xhot, 0);
    EXPECT_EQ(shape->mask[0], 0xFF);
    EXPECT_EQ(shape->source[0], 0x78);  // columns 1-4
    XID mixed = a->client->idBase | 10;
    // Same glyph boxes, but the source and mask come from two different fonts, so the shape is not
    // shared.
    ASSERT_EQ(ErrorCode(Exchange(a, GlyphCursor(mixed, fontId, other, 0, 1))), 0);
    EXPECT_EQ(Cursor(mixed)->shape->references, -1);
    // A screen that refuses the cursor's image: BadAlloc, and the screens done are undone.
    FakeScreen.refuseCursorAfter = FakeScreen.cursorImagesMade;
    EXPECT_EQ(ErrorCode(Exchange(a, GlyphCursor(a->client->idBase | 11, fontId, fontId, 0, 1))), BadAlloc);
  });
}

TEST_F(CursorRequestsTest, CursorsFromPixmapsAndRecolouring) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    // Nine columns push the last one into a second byte of each row, which tests the packing
    // beyond one byte.
    PixmapRecord* source = Bitmap(a->client->idBase | 1, 9, 2);
    PixmapRecord* mask = Bitmap(a->client->idBase | 2, 9, 2);
    PixmapRecord* small = Bitmap(a->client->idBase | 3, 4, 4);
    PixmapRecord* deep = Bitmap(a->client->idBase | 4, 9, 2, 8);
    AsFakePixmap(source)->pixels[8] = 1;  // row 0, column 8
    AsFakePixmap(mask)->pixels[9] = 1;    // row 1, column 0
    auto create = [&](XID id, XID s, XID m, uint16_t x, uint16_t y) {
      return RequestBuilder(93, 0, false).Card32(id).Card32(s).Card32(m)
          .Card16(0).Card16(0).Card16(0).Card16(65535).Card16(65535).Card16(65535).Card16(x).Card16(y).Build();
    };
    XID id = a->client->idBase | 10;
    // Columns run from 0 to 8, so a hot spot at 9 is just outside. The later request at (8, 1)
    // uses the last valid pixel.
    EXPECT_EQ(ErrorCode(Exchange(a, create(id, source->drawable.id, mask->drawable.id, 9, 0))), BadMatch);
    EXPECT_EQ(ErrorCode(Exchange(a, create(id, source->drawable.id, small->drawable.id, 0, 0))), BadMatch);
    EXPECT_EQ(ErrorCode(Exchange(a, create(id, deep->drawable.id, 0, 0, 0))), BadMatch);
    EXPECT_EQ(ErrorCode(Exchange(a, create(id, 0x5555, 0, 0, 0))), BadPixmap);
    ASSERT_EQ(ErrorCode(Exchange(a, create(id, source->drawable.id, mask->drawable.id, 8, 1))), 0);
    CursorShape* shape = Cursor(id)->shape;
    // The leftmost pixel is the high bit. Rows take 2 bytes, so row 0, column 8 is byte 1, and row
    // 1, column 0 is byte 2.
    EXPECT_EQ(shape->source[1], 0x80);
    EXPECT_EQ(shape->mask[2], 0x80);
    EXPECT_EQ(shape->xhot, 8);
    ASSERT_EQ(ErrorCode(Exchange(a, create(id + 1, source->drawable.id, 0, 0, 0))), 0);
    // Byte 3 holds column 8 of row 1 and its padding. Without a mask pixmap the whole byte is
    // ones, padding included.
    EXPECT_EQ(Cursor(id + 1)->shape->mask[3], 0xFF);
    auto recolor = RequestBuilder(96, 0, false).Card32(id).Card16(9).Card16(8).Card16(7).Card16(6).Card16(5).Card16(4).Build();
    ASSERT_EQ(ErrorCode(Exchange(a, recolor)), 0);
    EXPECT_EQ(Cursor(id)->foreGreen, 8);
    EXPECT_EQ(Cursor(id)->backBlue, 4);
    EXPECT_EQ(FakeScreen.recolors.size(), 1u);
    std::vector<uint8_t> out = Exchange(a, RequestBuilder(95, 0, false).Card32(0x5555).Build());
    EXPECT_EQ(ErrorCode(out), BadCursor);
    EXPECT_EQ(At32(out, 4), 0x5555u);
  });
}

TEST_F(CursorRequestsTest, QueryBestSizeAsksTheScreen) {
  // Only class 0, the cursor size, is changed. For other classes the width and height stay as
  // requested, which is why class 1 returns 5 by 7.
  FakeScreen.bestSize = [](int cls, uint16_t* w, uint16_t* h) {
    if (cls == 0) *w = 32, *h = 32;
  };
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    XID root = RootWindowTable[0]->drawable.id;
    auto query = [&](int cls, XID drawable) {
      return RequestBuilder(97, static_cast<uint8_t>(cls), false).Card32(drawable).Card16(5).Card16(7).Build();
    };
    std::vector<uint8_t> out = Exchange(a, query(0, root));
    ASSERT_EQ(out.size(), 32u);
    EXPECT_EQ(At16(out, 8), 32);
    EXPECT_EQ(At16(out, 10), 32);
    out = Exchange(a, query(1, root));
    EXPECT_EQ(At16(out, 8), 5);
    EXPECT_EQ(At16(out, 10), 7);
    // The classes are 0 to 2, so 3 is the first invalid one.
    EXPECT_EQ(ErrorCode(Exchange(a, query(3, root))), BadValue);
    EXPECT_EQ(ErrorCode(Exchange(a, query(0, 0x5555))), BadDrawable);
  });
}

TEST_F(CursorRequestsTest, TheRootCursorComesFromTheCursorFont) {
  // Copies, because each root cursor belongs to its own scenario. Only their plain numbers are
  // used afterwards; pointers inside a copied shape may no longer be valid.
  CursorShape shapes[2];
  for (int multiple : {0, 1}) {
    // Set before the scenario starts, since the root cursor already exists when the lambda runs.
    MultipleWindowMode = multiple;
    RunScenario([&] {
      ASSERT_NE(RootCursor, nullptr);
      CursorShape* shape = RootCursor->shape;
      EXPECT_GT(shape->width, 0);
      EXPECT_LT(shape->xhot, shape->width);
      EXPECT_LT(shape->yhot, shape->height);
      EXPECT_EQ(shape->references, 1);  // one font, so a shared glyph shape
      EXPECT_EQ(RootCursor->foreRed, 0);
      EXPECT_EQ(RootCursor->backRed, 65535);
      shapes[multiple] = *shape;
    });
  }
  // A global, so it is put back for the tests that follow.
  MultipleWindowMode = 0;
  // Glyph 0 (X_cursor, hot spot in its middle) in single-window mode, glyph 68 (left_ptr, hot spot at its
  // tip) in multiple-window mode.
  EXPECT_GT(shapes[0].xhot, shapes[1].xhot);
  EXPECT_LE(shapes[1].xhot, 1);
}

}  // namespace
