/*
 * Turns the drawing calls that reach a GC or the screen into lines of text, so a test can compare
 * what was asked, and in which order, with plain strings. RecordingGC creates a GC through a real
 * request and then points it at RecordingOps, while RecordScreenProcedures replaces three
 * procedures of the first screen. Both kinds of replacement write through Note into the static
 * calls list. The copies take their answer from notCopied, which a test sets before its request.
 * The constructor resets this shared state for each test.
 */
#include "drawing_fixture.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "fake_screen_procs.h"
#include "resource.h"
#include "screen.h"

// Static because the recording functions are plain function pointers whose arguments give no way
// to reach the fixture object.
std::vector<std::string> DrawingRequestTest::calls;
RegionBox DrawingRequestTest::notCopied;
FontRecord* DrawingRequestTest::markedFont = nullptr;

namespace {

// Declared apart from its definition because GCC does not accept the attribute on a definition.
// With it the compiler checks the arguments against the format.
void Note(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Note(const char* format, ...) {
  // Longer lines are cut to 255 characters, so an expected string for a long list would not match.
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  DrawingRequestTest::calls.push_back(text);
}

// Reads the items as a run of signed 16-bit words, which suits only wire structs built of such
// fields without padding. Two points give four numbers and one 12-byte arc gives six; an unsigned
// width above 32767 would print as negative.
template <typename Item>
std::string Numbers(const Item* items, int count) {
  std::string out;
  const auto* words = reinterpret_cast<const int16_t*>(items);
  for (size_t i = 0; i < count * sizeof(Item) / 2; ++i) out += (i ? "," : "") + std::to_string(words[i]);
  return out;
}

// Builds a new region on each call. An empty box such as {0, 0, 0, 0} gives null, which stands for
// everything having been copied.
BoxRegion* NotCopiedRegion() {
  const RegionBox& b = DrawingRequestTest::notCopied;
  return b.x1 < b.x2 && b.y1 < b.y2 ? NewRegion(&b, 1) : nullptr;
}

GCOpVector MakeRecordingOps() {
  GCOpVector ops;
  // Operations not assigned below stay null, so a test that reaches one crashes rather than
  // passing unnoticed.
  std::memset(&ops, 0, sizeof ops);
  ops.PutImage = [](DrawableHeader* d, GCRecord*, int depth, int x, int y, int w, int h, int leftPad, int format,
                    const uint8_t* data) {
    // Only the first data byte is noted, so the image must hold at least one.
    Note("PutImage %x depth=%d %d,%d %dx%d pad=%d format=%d first=%d", d->id, depth, x, y, w, h, leftPad, format,
         data[0]);
  };
  ops.CopyArea = [](DrawableHeader* s, DrawableHeader* d, GCRecord*, int sx, int sy, int w, int h, int dx,
                    int dy) -> BoxRegion* {
    Note("CopyArea %x->%x %d,%d %dx%d to %d,%d", s->id, d->id, sx, sy, w, h, dx, dy);
    return NotCopiedRegion();
  };
  ops.CopyPlane = [](DrawableHeader* s, DrawableHeader* d, GCRecord*, int sx, int sy, int w, int h, int dx, int dy,
                     uint32_t plane) -> BoxRegion* {
    Note("CopyPlane %x->%x %d,%d %dx%d to %d,%d plane=%u", s->id, d->id, sx, sy, w, h, dx, dy, plane);
    return NotCopiedRegion();
  };
  ops.PolyPoint = [](DrawableHeader*, GCRecord*, int mode, int n, WirePoint* p) {
    Note("PolyPoint mode=%d %s", mode, Numbers(p, n).c_str());
  };
  ops.PolyLine = [](DrawableHeader*, GCRecord*, int mode, int n, WirePoint* p) {
    Note("PolyLine mode=%d %s", mode, Numbers(p, n).c_str());
  };
  ops.PolySegment = [](DrawableHeader*, GCRecord*, int n, WireSegment* s) {
    Note("PolySegment %s", Numbers(s, n).c_str());
  };
  ops.PolyRectangle = [](DrawableHeader*, GCRecord*, int n, WireRectangle* r) {
    Note("PolyRectangle %s", Numbers(r, n).c_str());
  };
  ops.PolyArc = [](DrawableHeader*, GCRecord*, int n, WireArc* a) { Note("PolyArc %s", Numbers(a, n).c_str()); };
  ops.FillPoly = [](DrawableHeader*, GCRecord*, int shape, int mode, int n, WirePoint* p) {
    Note("FillPoly shape=%d mode=%d %s", shape, mode, Numbers(p, n).c_str());
  };
  ops.PolyFillRectangle = [](DrawableHeader*, GCRecord*, int n, WireRectangle* r) {
    Note("PolyFillRectangle %s", Numbers(r, n).c_str());
  };
  ops.PolyFillArc = [](DrawableHeader*, GCRecord*, int n, WireArc* a) {
    Note("PolyFillArc %s", Numbers(a, n).c_str());
  };
  // Poly text answers x moved by ten per character.
  ops.PolyText8 = [](DrawableHeader*, GCRecord* gc, int x, int y, int n, const uint8_t* c) {
    // The precision n bounds the read, as text in a request has no terminating zero. The null
    // check makes a GC without a font count as "other" even while markedFont is null.
    Note("PolyText8 %s %d,%d \"%.*s\"", gc->font && gc->font == DrawingRequestTest::markedFont ? "marked" : "other",
         x, y, n, reinterpret_cast<const char*>(c));
    // Three characters at x 5 answer 35, so the next noted x shows whether the caller carried the
    // answer on.
    return x + 10 * n;
  };
  ops.PolyText16 = [](DrawableHeader*, GCRecord*, int x, int y, int n, const uint8_t* c) {
    std::string chars;
    // Two-byte characters come high byte first: bytes 1 and 2 are noted as 258.
    for (int i = 0; i < n; ++i) chars += (i ? "," : "") + std::to_string((c[2 * i] << 8) | c[2 * i + 1]);
    Note("PolyText16 %d,%d %s", x, y, chars.c_str());
    return x + 10 * n;
  };
  ops.ImageText8 = [](DrawableHeader*, GCRecord*, int x, int y, int n, const uint8_t* c) {
    Note("ImageText8 %d,%d \"%.*s\"", x, y, n, reinterpret_cast<const char*>(c));
  };
  ops.ImageText16 = [](DrawableHeader*, GCRecord*, int x, int y, int n, const uint8_t* c) {
    std::string chars;
    for (int i = 0; i < n; ++i) chars += (i ? "," : "") + std::to_string((c[2 * i] << 8) | c[2 * i + 1]);
    Note("ImageText16 %d,%d %s", x, y, chars.c_str());
  };
  return ops;
}

// Shared by the recording GCs, which keep a pointer to it, so it must outlive them.
GCOpVector RecordingOps = MakeRecordingOps();

// Writes exactly the bytes the strip holds: rows of the format's padding (16 bits for one plane).
void RecordingGetImage(DrawableHeader* d, int x, int y, int w, int h, int format, uint32_t plane, uint8_t* out) {
  Note("GetImage %x %d,%d %dx%d format=%d plane=%x", d->id, x, y, w, h, format, plane);
  // Format 2 is ZPixmap. Otherwise a row is one bit per pixel rounded up to 16 bits: width 8 takes
  // 2 bytes and width 17 takes 4.
  uint32_t rowBytes = format == 2 ? PaddedScanlineBytes(w, d->depth) : static_cast<uint32_t>((w + 15) / 16 * 2);
  for (int row = 0; row < h; ++row)
    std::memset(out + static_cast<size_t>(row) * rowBytes, (y + row) & 0xFF, rowBytes);
}

void RecordingClearArea(WindowRecord* w, int x, int y, int width, int height, int exposures) {
  Note("ClearArea %x %d,%d %dx%d exposures=%d", w->drawable.id, x, y, width, height, exposures);
}

// Notes only the region's extents, so a region of several boxes appears as their bounding box.
void RecordingGraphicsExposures(ClientRecord*, BoxRegion* region, XID drawable, int major, int minor) {
  if (region)
    Note("Exposures %x %d %d box=%d,%d,%d,%d", drawable, major, minor, int{region->extents.x1},
         int{region->extents.y1}, int{region->extents.x2}, int{region->extents.y2});
  else
    Note("Exposures %x %d %d none", drawable, major, minor);
}

}  // namespace

DrawingRequestTest::DrawingRequestTest() {
  // FakeScreen is global and would otherwise carry counts and recorded calls over from the test
  // before.
  FakeScreen = FakeScreenRecord();
  calls.clear();
  notCopied = {0, 0, 0, 0};
  markedFont = nullptr;
}

DrawingRequestTest::~DrawingRequestTest() { calls.clear(); }

void DrawingRequestTest::RecordScreenProcedures() {
  ScreenRecord* s = OutputInfo.screens[0];
  s->ClearArea = RecordingClearArea;
  s->GetImage = RecordingGetImage;
  s->SendGraphicsExposures = RecordingGraphicsExposures;
}

XID DrawingRequestTest::RecordingGC(FakeConnection* c, uint32_t n, XID drawable, uint32_t mask,
                                    const std::vector<uint32_t>& values) {
  XID id = Id(c, n);
  RequestBuilder b(55, 0, false);
  b.Card32(id).Card32(drawable).Card32(mask);
  for (uint32_t v : values) b.Card32(v);
  Reply r = Request(c, b.Build());
  // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and this
  // function must return the id.
  EXPECT_TRUE(r.bytes.empty()) << "CreateGC failed";
  auto* gc = static_cast<GCRecord*>(LookupResourceByType(id, kResourceGC));
  // Only the operations are swapped; the rest of the GC stays as the server made it. Tests count
  // on later validation leaving this pointer alone.
  if (gc) gc->ops = &RecordingOps;
  return id;
}

XID DrawingRequestTest::Pixmap(FakeConnection* c, uint32_t n, int width, int height, int depth) {
  XID id = Id(c, n);
  // The depth travels in the header's data byte, and the root only tells the server which screen
  // is meant.
  Reply r = Request(c, RequestBuilder(53, static_cast<uint8_t>(depth), false)
                           .Card32(id).Card32(Root()).Card16(static_cast<uint16_t>(width))
                           .Card16(static_cast<uint16_t>(height)).Build());
  EXPECT_TRUE(r.bytes.empty()) << "CreatePixmap failed";
  return id;
}

std::vector<uint8_t> DrawingRequestTest::OnDrawable(uint8_t major, uint8_t data, XID drawable, XID gc,
                                                    const std::vector<uint16_t>& words) {
  RequestBuilder b(major, data, false);
  b.Card32(drawable).Card32(gc);
  for (uint16_t w : words) b.Card16(w);
  return b.Build();
}
