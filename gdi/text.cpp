// Text: PolyText and ImageText drawn with the GC's Windows font straight into the drawable or through a
// temporary bitmap, or, for fonts without a Windows font, from the font's glyph strips.
#include "text_ops.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dc_record.h"
#include "drawing_ops.h"
#include "font_query.h"
#include "gc_ops.h"
#include "gdi_objects.h"
#include "gdi_state.h"
#include "glyph_masks.h"
#include "glyph_strips.h"
#include "heap.h"
#include "log.h"
#include "pixmaps.h"
#include "screen.h"

namespace {

constexpr COLORREF kBlack = RGB(0, 0, 0), kWhite = RGB(255, 255, 255);
constexpr DWORD kDestinationAndNotSource = 0x220326, kSourceOrDestinationOutsidePattern = 0xCE0B08;
constexpr DWORD kDestinationAndNotPattern = 0x0A0329, kDestinationOrPattern = 0xFA0089;
constexpr int kChunk = 128;

int PolyTextMethod(const GdiGcState* s) { return static_cast<int>((s->flags >> kGcPolyTextShift) & 3); }
int ImageTextMethod(const GdiGcState* s) { return static_cast<int>((s->flags >> kGcImageTextShift) & 3); }

// A font of more than row 0 is a matrix even when its rows start at 0; linear codes would miss its cells
// whenever its columns are not the whole 0-255 (and text extents take the rows the same way).
int SixteenBitEncoding(const FontRecord* font) { return font->header.lastRow != 0 ? TwoD16Bit : TwoByteLinear; }

HFONT WindowsFontOfGc(const GCRecord* gc) {
  const WindowsFontData* data = gc->font ? FontWindowsData(gc->font) : nullptr;
  return data ? static_cast<HFONT>(data->windowsFont) : nullptr;
}

bool PartialPlaneMask(const GdiGcState* s) { return s->planeMaskColour != kWhite; }

// Baseline text: GDI places text by its top, the font's ascent above the baseline.
int TextOutAtBaseline(DcRecord* dc, int x, int y, const char* text, int count, bool measure) {
  int width = sysTextOut(dc, x, y, reinterpret_cast<const uint8_t*>(text), count, measure, dc->bkMode);
  return measure ? x + width : x;
}

// The ink box of a run of glyphs and its width.
struct InkBox {
  int left, right, ascent, descent, width;
  int Width() const { return right - left; }
  int Height() const { return ascent + descent; }
};

InkBox MeasureMetrics(const FontRecord* font, const GlyphMetrics* const* metrics, uint32_t count) {
  TextExtents e{};
  MeasureGlyphs(font, metrics, count, &e);
  return InkBox{e.overallLeft, e.overallRight, e.overallAscent, e.overallDescent, e.overallWidth};
}

InkBox MeasureGlyphRecords(const FontRecord* font, GlyphRecord** glyphs, int count) {
  auto** metrics = static_cast<const GlyphMetrics**>(Xalloc(static_cast<uint32_t>(count > 0 ? count : 1) * sizeof(void*)));
  if (!metrics) return InkBox{};
  for (int i = 0; i < count; ++i) metrics[i] = &glyphs[i]->metrics;
  InkBox box = MeasureMetrics(font, metrics, static_cast<uint32_t>(count));
  Xdealloc(metrics);
  return box;
}

// The ink box of characters through the font's metrics lookup; false when memory is short.
bool MeasureCharacters(FontRecord* font, int count, const uint8_t* chars, int encoding, InkBox* box) {
  if (!font->lookupMetrics) return false;
  auto** metrics = static_cast<const GlyphMetrics**>(Xalloc(static_cast<uint32_t>(count > 0 ? count : 1) * sizeof(void*)));
  if (!metrics) return false;
  uint32_t found = 0;
  font->lookupMetrics(font, static_cast<uint32_t>(count), chars, static_cast<GlyphEncoding>(encoding), &found, metrics);
  *box = MeasureMetrics(font, metrics, found);
  Xdealloc(metrics);
  return true;
}

// The background box of image text: from x (or x + W when W is negative) |W| wide, the font's height.
RECT ImageBackground(const FontRecord* font, int x, int y, int width) {
  int left = width < 0 ? x + width : x;
  int w = std::abs(width);
  return RECT{left, y - font->header.fontAscent, left + w, y + font->header.fontDescent};
}

bool InkSticksOut(const InkBox& ink, int x, const RECT& background) {
  return x + ink.left < background.left || ink.Width() > background.right - background.left;
}

// A scratch pixmap selected into the glyph memory context, put back and freed at the end.
class Scratch {
 public:
  Scratch(ScreenRecord* screen, int width, int height, int depth) : screen_(screen) {
    pixmap_ = CreateCachedPixmap(screen, width, height, depth, kCachedUpTo256Larger);
    if (!pixmap_) return;
    dc_ = GdiState.GlyphMemoryDc;
    previous_ = sysSelectPixmap(dc_, pixmap_);
    if (dc_->pixmap != pixmap_) {
      screen_->DestroyPixmap(pixmap_);
      pixmap_ = nullptr;
      return;
    }
    sysSetViewportOrg(dc_, 0, 0);
    sysSelectClipRgn(dc_, nullptr);
    sysSetROP2(dc_, R2_COPYPEN);
  }
  ~Scratch() {
    if (!pixmap_) return;
    sysSelectPixmap(dc_, previous_);
    screen_->DestroyPixmap(pixmap_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  bool ok() const { return pixmap_ != nullptr; }
  DcRecord* dc() const { return dc_; }
  PixmapRecord* pixmap() const { return pixmap_; }

 private:
  ScreenRecord* screen_;
  PixmapRecord* pixmap_ = nullptr;
  PixmapRecord* previous_ = nullptr;
  DcRecord* dc_ = nullptr;
};

// Strip bitmaps made from the font's in-memory strips while a run is drawn, selected one at a time into
// the secondary memory context.
void DeleteStripBitmap(void* bitmap) { DeleteObject(static_cast<HBITMAP>(bitmap)); }

// Selects glyph strips into the secondary memory DC. Each strip's bitmap is made from its bits once and kept
// with the font, which deletes it when it is freed.
class StripSelector {
 public:
  explicit StripSelector(WindowsFontData* data) : data_(data), dc_(GdiState.SecondaryMemoryDc) {
    if (dc_) sysSelectPixmap(dc_, nullptr);
  }
  ~StripSelector() {
    if (original_) SelectObject(dc_->hdc, original_);
  }
  StripSelector(const StripSelector&) = delete;
  StripSelector& operator=(const StripSelector&) = delete;

  // The strip row of a glyph's cell selected, or -1. A glyph without a place is the default glyph, which
  // heads every strip: row 0 of the selected strip, or of the first one.
  int Select(const GlyphLocation* location) {
    int strip = location ? location->strip : (current_ >= 0 ? current_ : 0);
    if (!dc_ || !data_ || strip < 0 || strip >= data_->stripCount) return -1;
    if (strip != current_) {
      GlyphStrip& s = data_->strips[strip];
      if (!s.deviceBitmap) {
        s.deviceBitmap = CreateBitmap(s.rowBytes * 8, s.rows, 1, 1, s.bits);
        if (!s.deviceBitmap) return -1;
        ReleaseStripBitmap = DeleteStripBitmap;
      }
      HGDIOBJ old = SelectObject(dc_->hdc, static_cast<HBITMAP>(s.deviceBitmap));
      if (!old || old == HGDI_ERROR) return -1;
      if (!original_) original_ = old;
      current_ = strip;
    }
    return location ? location->y : 0;
  }
  HDC hdc() const { return dc_->hdc; }

 private:
  WindowsFontData* data_;
  DcRecord* dc_;
  HGDIOBJ original_ = nullptr;
  int current_ = -1;
};

bool GlyphHasInk(const GlyphRecord* g) {
  return g->metrics.rightSideBearing > g->metrics.leftSideBearing && g->metrics.ascent + g->metrics.descent > 0;
}

// Opaque glyph blits copy each glyph's whole ink box, clear bits included: they are right only while every
// ink box stays inside its own cell of the background box, apart from its neighbours'.
bool GlyphsInsideTheirCells(const FontRecord* font, GlyphRecord** glyphs, int count) {
  for (int i = 0; i < count; ++i) {
    const GlyphMetrics& m = glyphs[i]->metrics;
    if (!GlyphHasInk(glyphs[i])) continue;
    if (m.leftSideBearing < 0 || m.rightSideBearing > m.characterWidth || m.ascent > font->header.fontAscent ||
        m.descent > font->header.fontDescent)
      return false;
  }
  return true;
}

// ORs every glyph's cell into the scratch at the run's ink origin.
void OrGlyphsInto(HDC scratch, StripSelector& strips, int count, GlyphRecord** glyphs,
                  const GlyphLocation** locations, const InkBox& ink) {
  int pen = 0;
  for (int i = 0; i < count; ++i) {
    const GlyphMetrics& m = glyphs[i]->metrics;
    if (GlyphHasInk(glyphs[i])) {
      int row = strips.Select(locations[i]);
      if (row >= 0)
        BitBlt(scratch, pen - ink.left + m.leftSideBearing, ink.ascent - m.ascent, m.rightSideBearing - m.leftSideBearing,
               m.ascent + m.descent, strips.hdc(), 0, row, SRCPAINT);
    }
    pen += m.characterWidth;
  }
}

bool BrushColoursFixed(const SysBrush* brush) {
  return brush->node.type == kCacheSolidBrush || (brush->fillKind == 1 && brush->foreground == static_cast<COLORREF>(-1));
}

// The GC's fill through a mask in the scratch's upper half (1s where the fill lands): the lower half takes
// the fill over a copy of the destination, then the destination keeps its pixels outside the mask and takes
// the lower half's inside it.
void CompositeFillThroughMask(GCRecord* gc, GdiGcState* s, Scratch& scratch, int x, int y, int width, int height) {
  DcRecord* dest = s->dc;
  HDC work = scratch.dc()->hdc;
  bool plainCopy = (s->fillAlu == 3 || s->fillAlu == 12) && !PartialPlaneMask(s) && s->fillKind != 2;
  if (!plainCopy) BitBlt(work, 0, height, width, height, dest->hdc, x, y, SRCCOPY);
  sysSetTextColor(scratch.dc(), s->fgColour);
  sysSetBkColor(scratch.dc(), s->bgColour);
  // The lower half's (0, height) stands for the drawable's (x, y): the pattern origin moves with it.
  int16_t savedX = gc->patOrgX, savedY = gc->patOrgY;
  gc->patOrgX = static_cast<int16_t>(savedX - x);
  gc->patOrgY = static_cast<int16_t>(savedY - y + height);
  WireRectangle lower{0, static_cast<int16_t>(height), static_cast<uint16_t>(width), static_cast<uint16_t>(height)};
  // Every fill path draws on the GC's record, so the scratch stands in for the destination meanwhile.
  s->dc = scratch.dc();
  sysFillRectanglesOpaque(&scratch.pixmap()->drawable, gc, &lower, 1, scratch.dc());
  s->dc = dest;
  gc->patOrgX = savedX;
  gc->patOrgY = savedY;
  sysSetTextColor(dest, kBlack);
  sysSetBkColor(dest, kWhite);
  BitBlt(dest->hdc, x, y, width, height, work, 0, 0, kDestinationAndNotSource);
  BitBlt(work, 0, height, width, height, work, 0, 0, SRCAND);
  BitBlt(dest->hdc, x, y, width, height, work, 0, height, SRCPAINT);
}

void SetDrawableOrigin(DcRecord* dc, DrawableHeader* drawable) {
  sysSetViewportOrg(dc, DrawableOriginX(drawable), DrawableOriginY(drawable));
}

// Where the GC's drawable is drawn, with the font selected; null when there is nothing to draw on.
DcRecord* TextDc(GCRecord* gc, DrawableHeader* drawable) {
  GdiGcState* s = GcState(gc);
  DcRecord* dc = s ? s->dc : nullptr;
  if (!dc) return nullptr;
  SetDrawableOrigin(dc, drawable);
  HFONT font = WindowsFontOfGc(gc);
  if (font) sysSelectFont(dc, font, gc->font);
  return dc;
}

int PolyText(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const uint8_t* chars, int encoding) {
  GdiGcState* s = GcState(gc);
  if (count <= 0 || !gc->font) return x;
  switch (PolyTextMethod(s)) {
    case 0: {
      DcRecord* dc = TextDc(gc, drawable);
      if (!dc) return x;
      sysSetTextColor(dc, s->fgColour);
      return sysText(dc, x, y, count, chars, encoding, true, TRANSPARENT);
    }
    case 3:
      return sysPolyGlyphRun(drawable, gc, x, y, count, chars, encoding);
    default:
      return sysFastPolyText(drawable, gc, x, y, count, chars, encoding);
  }
}

void ImageText(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const uint8_t* chars, int encoding) {
  GdiGcState* s = GcState(gc);
  if (count <= 0 || !gc->font) return;
  switch (ImageTextMethod(s)) {
    case 0: {
      DcRecord* dc = TextDc(gc, drawable);
      if (!dc) return;
      sysSetTextColor(dc, s->fgColour);
      sysSetBkColor(dc, s->bgColour);
      sysText(dc, x, y, count, chars, encoding, false, OPAQUE);
      return;
    }
    case 3:
      sysImageGlyphRun(drawable, gc, x, y, count, chars, encoding);
      return;
    default:
      sysFastImageTextPM(drawable, gc, x, y, count, chars, encoding);
      return;
  }
}

}  // namespace

int sysPolyText8(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const uint8_t* chars) {
  return PolyText(drawable, gc, x, y, count, chars, OneByteLinear);
}

int sysPolyText16(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const uint8_t* chars) {
  if (!gc->font) return x;
  return PolyText(drawable, gc, x, y, count, chars, SixteenBitEncoding(gc->font));
}

void sysImageText8(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const uint8_t* chars) {
  ImageText(drawable, gc, x, y, count, chars, OneByteLinear);
}

void sysImageText16(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const uint8_t* chars) {
  if (gc->font) ImageText(drawable, gc, x, y, count, chars, SixteenBitEncoding(gc->font));
}

int sysText(DcRecord* dc, int x, int y, int count, const uint8_t* chars, int encoding, bool measure, int bkMode) {
  if (encoding < 0 || count <= 0) return x;
  if (encoding == TwoD16Bit) {
    WriteLog(" sysText with a TwoD16Bit font encoding\n");
    return x;
  }
  sysSetBkMode(dc, bkMode);
  if (encoding == OneByteLinear || encoding == OneByteMatrix)
    return TextOutAtBaseline(dc, x, y, reinterpret_cast<const char*>(chars), count, measure);
  char chunk[kChunk];
  for (int done = 0; done < count;) {
    int n = count - done < kChunk ? count - done : kChunk;
    for (int i = 0; i < n; ++i) chunk[i] = static_cast<char>(chars[2 * (done + i) + 1]);
    // Each chunk is measured so that the next one starts where it ended.
    x = TextOutAtBaseline(dc, x, y, chunk, n, true);
    done += n;
  }
  return x;
}

int sysFastPolyText(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const uint8_t* chars,
                    int encoding) {
  GdiGcState* s = GcState(gc);
  DcRecord* dest = TextDc(gc, drawable);
  HFONT font = WindowsFontOfGc(gc);
  InkBox ink{};
  if (count <= 0 || !dest || !font || !MeasureCharacters(gc->font, count, chars, encoding, &ink)) return x;
  if (ink.Width() <= 0 || ink.Height() <= 0) return x + ink.width;
  bool brush = s->brush != nullptr;
  bool mono = brush && BrushColoursFixed(s->brush);
  int height = brush ? ink.Height() : 2 * ink.Height();
  Scratch scratch(drawable->screen, ink.Width(), height, mono ? 1 : drawable->depth);
  if (!scratch.ok()) {
    WriteLog("sysFastPolyText: Fail to create bitmap %d x %d\n", ink.Width(), 2 * ink.Height());
    return x;
  }
  DcRecord* work = scratch.dc();
  PatBlt(work->hdc, 0, 0, ink.Width(), height, BLACKNESS);
  sysSelectFont(work, font, gc->font);
  // The scratch gets 1s (or the plane mask) in the glyph pixels and 0 elsewhere.
  sysSetBkColor(work, kBlack);
  sysSetTextColor(work, mono ? kWhite : (brush ? s->planeMaskColour : kWhite));
  sysText(work, -ink.left, ink.ascent, count, chars, encoding, false, OPAQUE);
  sysSelectFont(work, nullptr, nullptr);
  int left = x + ink.left, top = y - ink.ascent;
  if (brush) {
    sysSelectBrush(dest, s->brush, gc, drawable);
    if (mono) {
      sysSetTextColor(dest, kBlack);
      sysSetBkColor(dest, s->planeMaskColour);
    }
    BitBlt(dest->hdc, left, top, ink.Width(), ink.Height(), work->hdc, 0, 0, RopTables.maskedPattern[s->fillAlu & 15]);
  } else {
    CompositeFillThroughMask(gc, s, scratch, left, top, ink.Width(), ink.Height());
  }
  return x + ink.width;
}

void sysFastImageTextPM(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const uint8_t* chars,
                        int encoding) {
  GdiGcState* s = GcState(gc);
  DcRecord* dest = TextDc(gc, drawable);
  HFONT font = WindowsFontOfGc(gc);
  InkBox ink{};
  if (count <= 0 || !dest || !font || !MeasureCharacters(gc->font, count, chars, encoding, &ink)) return;
  RECT box = ImageBackground(gc->font, x, y, ink.width);
  // The scratch covers the ink and the background box alike.
  int left = box.left < x + ink.left ? box.left : x + ink.left;
  int right = box.right > x + ink.right ? box.right : x + ink.right;
  int width = right - left, height = box.bottom - box.top;
  if (width <= 0 || height <= 0) return;
  bool sticksOut = InkSticksOut(ink, x, box);
  Scratch scratch(drawable->screen, width, height, sticksOut ? drawable->depth : 1);
  if (!scratch.ok()) {
    WriteLog("sysFastImageTextPM: Fail to create bitmap %d x %d\n", width, height);
    return;
  }
  DcRecord* work = scratch.dc();
  sysSelectFont(work, font, gc->font);
  if (sticksOut) {
    // Ink outside the background box keeps the destination around it.
    BitBlt(work->hdc, 0, 0, width, height, dest->hdc, left, box.top, SRCCOPY);
    sysSetTextColor(work, s->fgColour);
    sysSetBkColor(work, s->bgColour);
  } else {
    sysSetTextColor(work, kBlack);
    sysSetBkColor(work, kWhite);
    sysSetTextColor(dest, s->fgColour);
    sysSetBkColor(dest, s->bgColour);
  }
  sysText(work, x - left, y - box.top, count, chars, encoding, false, OPAQUE);
  sysSelectFont(work, nullptr, nullptr);
  SysBrush* mask = sysGetSolidBrush(s->planeMaskColour);
  if (!mask) return;
  sysSelectBrush(dest, mask, nullptr, drawable);
  BitBlt(dest->hdc, left, box.top, width, height, work->hdc, 0, 0, kSourceOrDestinationOutsidePattern);
  sysSelectBrush(dest, nullptr, nullptr, drawable);
  sysReleaseBrush(mask);
}

namespace {

// The glyphs and strip places of a run; count 0 when the font gives none.
struct GlyphRun {
  GlyphRecord** glyphs = nullptr;
  const GlyphLocation** locations = nullptr;
  uint32_t count = 0;
  GlyphRun(FontRecord* font, int n, const uint8_t* chars, int encoding) {
    if (n <= 0 || encoding < 0) return;
    glyphs = static_cast<GlyphRecord**>(Xalloc(static_cast<uint32_t>(n) * sizeof(void*)));
    locations = static_cast<const GlyphLocation**>(Xalloc(static_cast<uint32_t>(n) * sizeof(void*)));
    if (!glyphs || !locations) return;
    GetGlyphBitmaps(font, static_cast<uint32_t>(n), chars, static_cast<GlyphEncoding>(encoding), &count, glyphs,
                    locations);
  }
  ~GlyphRun() {
    Xdealloc(glyphs);
    Xdealloc(locations);
  }
  GlyphRun(const GlyphRun&) = delete;
  GlyphRun& operator=(const GlyphRun&) = delete;
};

}  // namespace

int sysPolyGlyphRun(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const uint8_t* chars,
                    int encoding) {
  if (!gc->font) return x;
  GlyphRun run(gc->font, count, chars, encoding);
  if (run.count == 0) return x;
  return sysPolyGlyphBlt(drawable, gc, x, y, static_cast<int>(run.count), run.glyphs, run.locations);
}

void sysImageGlyphRun(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const uint8_t* chars,
                      int encoding) {
  if (!gc->font) return;
  GlyphRun run(gc->font, count, chars, encoding);
  if (run.count == 0) return;
  sysOpaqueGlyphBlt(drawable, gc, x, y, static_cast<int>(run.count), run.glyphs, run.locations);
}

int sysPolyGlyphBlt(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, GlyphRecord** glyphs,
                    const GlyphLocation** locations) {
  GdiGcState* s = GcState(gc);
  DcRecord* dest = s ? s->dc : nullptr;
  if (count <= 0 || !dest || !gc->font) return x;
  InkBox ink = MeasureGlyphRecords(gc->font, glyphs, count);
  if (ink.Width() <= 0 || ink.Height() <= 0) return x + ink.width;
  SetDrawableOrigin(dest, drawable);
  bool brush = s->brush != nullptr;
  int left = x + ink.left, top = y - ink.ascent;
  // Brushes whose colours come from the context keep them: those take the scratch bitmap below.
  if (brush && BrushColoursFixed(s->brush) && drawable->depth == 24 && !GdiState.MonochromeMode) {
    // The glyphs composed in memory take one blit, with the colours the scratch bitmap would give them.
    GlyphMask mask;
    if (ComposeGlyphMask(FontWindowsData(gc->font), count, glyphs, locations, ink.Width(), ink.Height(), -ink.left,
                         ink.ascent, &mask) &&
        LoadGlyphMask(mask)) {
      int w = ink.Width(), h = ink.Height();
      if (s->brush->node.type == kCacheSolidBrush && s->fillAlu == 3 && !PartialPlaneMask(s)) {
        // A solid copy through every plane: clearing the glyph pixels, then ORing the colour into them, gives
        // the masked pattern's pixels with two simple operations in place of one three-operand one.
        BlitGlyphMask(dest, left, top, w, h, kWhite, kBlack, SRCAND);
        BlitGlyphMask(dest, left, top, w, h, kBlack, s->brush->foreground, SRCPAINT);
      } else {
        sysSelectBrush(dest, s->brush, gc, drawable);
        BlitGlyphMask(dest, left, top, w, h, kBlack, s->planeMaskColour, RopTables.maskedPattern[s->fillAlu & 15]);
      }
      return x + ink.width;
    }
  }
  bool mono = brush && (BrushColoursFixed(s->brush) || drawable->depth == 1);
  int height = brush ? ink.Height() : 2 * ink.Height();
  Scratch scratch(drawable->screen, ink.Width(), height, mono ? 1 : drawable->depth);
  if (!scratch.ok()) {
    WriteLog("sysPolyGlyphBlt: Fail to create bitmap %d x %d\n", ink.Width(), 2 * ink.Height());
    return x;
  }
  DcRecord* work = scratch.dc();
  PatBlt(work->hdc, 0, 0, ink.Width(), height, BLACKNESS);
  // Strip 1 bits become white (or the plane mask) in the scratch, 0 bits black.
  sysSetTextColor(work, kBlack);
  sysSetBkColor(work, brush && !mono ? s->planeMaskColour : kWhite);
  {
    StripSelector strips(FontWindowsData(gc->font));
    OrGlyphsInto(work->hdc, strips, count, glyphs, locations, ink);
  }
  if (brush) {
    sysSelectBrush(dest, s->brush, gc, drawable);
    if (mono) {
      sysSetTextColor(dest, kBlack);
      sysSetBkColor(dest, s->planeMaskColour);
    }
    BitBlt(dest->hdc, left, top, ink.Width(), ink.Height(), work->hdc, 0, 0, RopTables.maskedPattern[s->fillAlu & 15]);
  } else {
    CompositeFillThroughMask(gc, s, scratch, left, top, ink.Width(), ink.Height());
  }
  return x + ink.width;
}

namespace {

void BlitCellsOneByOne(DcRecord* dest, FontRecord* font, int count, GlyphRecord** glyphs,
                       const GlyphLocation** locations, int x, int y, DWORD rop) {
  StripSelector strips(FontWindowsData(font));
  int pen = x;
  for (int i = 0; i < count; ++i) {
    const GlyphMetrics& m = glyphs[i]->metrics;
    if (GlyphHasInk(glyphs[i])) {
      int row = strips.Select(locations[i]);
      if (row >= 0)
        BitBlt(dest->hdc, pen + m.leftSideBearing, y - m.ascent, m.rightSideBearing - m.leftSideBearing,
               m.ascent + m.descent, strips.hdc(), 0, row, rop);
    }
    pen += m.characterWidth;
  }
}

// The box of a run's inked cells when they follow one another from left to right without overlapping and
// lie inside the background box: then one mask of them all, copied once, gives what copying them one by one
// (a later cell over an earlier one) gives.
bool InkedCellsApart(GlyphRecord** glyphs, int count, int x, int y, const RECT& background, RECT* cells) {
  RECT r{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  int64_t pen = x;
  for (int i = 0; i < count; ++i) {
    const GlyphMetrics& m = glyphs[i]->metrics;
    if (GlyphHasInk(glyphs[i])) {
      int64_t left = pen + m.leftSideBearing, right = pen + m.rightSideBearing;
      if (r.right != INT32_MIN && left < r.right) return false;
      if (left < background.left || right > background.right) return false;
      if (r.left == INT32_MAX) r.left = static_cast<LONG>(left);
      r.right = static_cast<LONG>(right);
      if (y - m.ascent < r.top) r.top = y - m.ascent;
      if (y + m.descent > r.bottom) r.bottom = y + m.descent;
    }
    pen += m.characterWidth;
  }
  if (r.left == INT32_MAX) return false;
  *cells = r;
  return true;
}

// The inked cells composed in memory and copied with one blit; false when they cannot be.
bool BlitComposedCells(DcRecord* dest, FontRecord* font, int count, GlyphRecord** glyphs,
                       const GlyphLocation** locations, int x, int y, const RECT& background, COLORREF clear,
                       COLORREF set, DWORD rop) {
  RECT cells;
  if (!InkedCellsApart(glyphs, count, x, y, background, &cells)) return false;
  int w = cells.right - cells.left, h = cells.bottom - cells.top;
  GlyphMask mask;
  if (!ComposeGlyphMask(FontWindowsData(font), count, glyphs, locations, w, h, x - cells.left, y - cells.top, &mask) ||
      !LoadGlyphMask(mask))
    return false;
  BlitGlyphMask(dest, cells.left, cells.top, w, h, clear, set, rop);
  return true;
}

}  // namespace

void sysOpaqueGlyphBlt(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, GlyphRecord** glyphs,
                       const GlyphLocation** locations) {
  GdiGcState* s = GcState(gc);
  DcRecord* dest = s ? s->dc : nullptr;
  if (count <= 0 || !dest || !gc->font) return;
  InkBox ink = MeasureGlyphRecords(gc->font, glyphs, count);
  RECT box = ImageBackground(gc->font, x, y, ink.width);
  SetDrawableOrigin(dest, drawable);
  bool partial = PartialPlaneMask(s);
  SysBrush* background = sysGetSolidBrush(s->bgColour);
  if (!background) return;
  if (partial) {
    SysBrush* mask = sysGetSolidBrush(s->planeMaskColour);
    if (mask) {
      sysSelectBrush(dest, mask, nullptr, drawable);
      PatBlt(dest->hdc, box.left, box.top, box.right - box.left, box.bottom - box.top, kDestinationAndNotPattern);
    }
    sysSelectBrush(dest, background, nullptr, drawable);
    PatBlt(dest->hdc, box.left, box.top, box.right - box.left, box.bottom - box.top, kDestinationOrPattern);
    sysReleaseBrush(mask);
  } else {
    sysSelectBrush(dest, background, nullptr, drawable);
    PatBlt(dest->hdc, box.left, box.top, box.right - box.left, box.bottom - box.top, PATCOPY);
  }
  sysSelectBrush(dest, nullptr, nullptr, drawable);
  sysReleaseBrush(background);

  if (InkSticksOut(ink, x, box) || !GlyphsInsideTheirCells(gc->font, glyphs, count)) {
    // The glyphs go over the painted box as solid poly text with function copy.
    uint32_t savedAlu = gc->alu, savedFill = gc->fillStyle;
    gc->alu = 3;
    gc->fillStyle = 0;
    gc->stateChanges |= kGCFunction | kGCFillStyle;
    ValidateGCForDrawable(drawable, gc);
    sysPolyGlyphBlt(drawable, gc, x, y, count, glyphs, locations);
    gc->alu = savedAlu;
    gc->fillStyle = savedFill;
    gc->stateChanges |= kGCFunction | kGCFillStyle;
    ValidateGCForDrawable(drawable, gc);
    return;
  }

  DWORD rop = SRCCOPY;
  SysBrush* mask = nullptr;
  if (drawable->depth == 1) {
    int fg = s->fgColour != kBlack, bg = s->bgColour != kBlack;
    rop = fg == bg ? RopTables.bitBlt[ApplyGCRop(3, fg != 0)] : (fg ? SRCCOPY : SRCINVERT);
  } else {
    sysSetTextColor(dest, s->bgColour);
    sysSetBkColor(dest, s->fgColour);
    if (partial && (mask = sysGetSolidBrush(s->planeMaskColour))) {
      sysSelectBrush(dest, mask, nullptr, drawable);
      rop = kSourceOrDestinationOutsidePattern;
    }
  }
  if (drawable->depth != 24 || GdiState.MonochromeMode ||
      !BlitComposedCells(dest, gc->font, count, glyphs, locations, x, y, box, s->bgColour, s->fgColour, rop))
    BlitCellsOneByOne(dest, gc->font, count, glyphs, locations, x, y, rop);
  if (mask) {
    sysSelectBrush(dest, nullptr, nullptr, drawable);
    sysReleaseBrush(mask);
  }
}
