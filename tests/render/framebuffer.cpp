/*
 * A drawing target in memory that lets tests see what the rendering algorithms draw. An algorithm
 * gets the drawable and GC of a Framebuffer; the GC's operations lead to the fakes here, which
 * find the Framebuffer through the drawable, log the call and paint pixel by pixel with the GC's
 * function and plane mask. Besides the pixel values it counts hits per pixel and pixels that fell
 * outside. FramebufferBitmap is the counterpart for reading, a one-bit image served through the
 * screen's GetImage.
 */
#include "framebuffer.h"

#include <cstring>

uint8_t Framebuffer::defaultDashes_[2] = {4, 4};

uint32_t ApplyRasterFunction(int alu, uint32_t source, uint32_t destination) {
  // Bit (3 - (2s + d)) of the function says what a source bit s and destination bit d give.
  uint32_t result = 0;
  for (int s = 0; s < 2; ++s) {
    for (int d = 0; d < 2; ++d) {
      // Each set bit adds one combination of source and destination, for all 32 bits at once.
      // Function 6 (0110) selects s=0,d=1 and s=1,d=0, which is xor; 3 (0011) selects both cases
      // with s=1, which copies the source.
      if (alu & (1 << (3 - (2 * s + d)))) result |= (s ? source : ~source) & (d ? destination : ~destination);
    }
  }
  return result;
}

namespace {

void RecordCall(DrawableHeader* d, GCRecord* gc, const char* op, int count) {
  // The foreground is stored by value, since the caller may change the GC after the call.
  FramebufferOf(d)->calls.push_back({op, count, gc->fgPixel});
}

void FakeFillSpans(DrawableHeader* d, GCRecord* gc, int count, WirePoint* starts, uint32_t* widths, int) {
  Framebuffer* fb = FramebufferOf(d);
  RecordCall(d, gc, "FillSpans", count);
  // With the translate flag the algorithms hand over screen coordinates.
  int dx = gc->translate ? d->x : 0, dy = gc->translate ? d->y : 0;
  // With the drawable at (100, 200) and the flag set, a start of (103, 204) is painted at (3, 4).
  for (int i = 0; i < count; ++i) fb->PaintRow(starts[i].x - dx, starts[i].y - dy, widths[i]);
}

void FakePolyFillRectangle(DrawableHeader* d, GCRecord* gc, int count, WireRectangle* r) {
  Framebuffer* fb = FramebufferOf(d);
  RecordCall(d, gc, "PolyFillRectangle", count);
  // Rectangles are taken as relative to the drawable whatever the translate flag says, unlike
  // spans.
  for (int i = 0; i < count; ++i)
    for (int y = r[i].y; y < r[i].y + r[i].height; ++y) fb->PaintRow(r[i].x, y, r[i].width);
}

void FakePolyPoint(DrawableHeader* d, GCRecord* gc, int mode, int count, WirePoint* p) {
  Framebuffer* fb = FramebufferOf(d);
  RecordCall(d, gc, "PolyPoint", count);
  int x = 0, y = 0;
  for (int i = 0; i < count; ++i) {
    // In mode 1 each point after the first is an offset from the one before: (5, 5), (1, 0) paints
    // (5, 5) and (6, 5).
    x = mode == 1 && i ? x + p[i].x : p[i].x;
    y = mode == 1 && i ? y + p[i].y : p[i].y;
    fb->Paint(x, y);
  }
}

// Lines are logged only; no pixel changes.
void RecordPolyLine(DrawableHeader* d, GCRecord* gc, int, int count, WirePoint*) {
  RecordCall(d, gc, "PolyLine", count);
}

void RecordValidate(GCRecord* gc, uint32_t, DrawableHeader* d) { RecordCall(d, gc, "ValidateGC", 0); }

}  // namespace

// Works only for a header embedded in a Framebuffer's Holder; the cast relies on the header's
// place in it.
Framebuffer* FramebufferOf(DrawableHeader* d) { return reinterpret_cast<Framebuffer::Holder*>(d)->owner; }

Framebuffer::Framebuffer(int width, int height, int x, int y)
    : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height, 0),
      hits_(static_cast<size_t>(width) * height, 0) {
  std::memset(&holder_, 0, sizeof holder_);
  // This pointer and the GC's pointers to funcs_ and ops_ lead into this very object, so a
  // bytewise copy would still refer to the first one.
  holder_.owner = this;
  holder_.header.kind = kDrawablePixmap;
  holder_.header.depth = 8;
  holder_.header.bitsPerPixel = 8;
  holder_.header.x = static_cast<int16_t>(x);
  holder_.header.y = static_cast<int16_t>(y);
  holder_.header.width = static_cast<uint16_t>(width);
  holder_.header.height = static_cast<uint16_t>(height);
  // The GC below gets the same number, which marks it as already validated for this drawable.
  holder_.header.serialNumber = 7;

  // Operations not set below stay null.
  std::memset(&ops_, 0, sizeof ops_);
  ops_.FillSpans = FakeFillSpans;
  ops_.PolyFillRectangle = FakePolyFillRectangle;
  ops_.PolyPoint = FakePolyPoint;
  ops_.PolyLine = RecordPolyLine;
  std::memset(&funcs_, 0, sizeof funcs_);
  funcs_.ValidateGC = RecordValidate;

  std::memset(&gc_, 0, sizeof gc_);
  gc_.depth = 8;
  gc_.alu = 3;
  gc_.lineWidth = 0;
  gc_.numInDashList = 2;
  gc_.dash = defaultDashes_;
  gc_.capStyle = 1;
  gc_.planemask = 0xFFFFFFFF;
  gc_.fgPixel = 1;
  gc_.bgPixel = 0;
  gc_.graphicsExposures = 1;
  gc_.serialNumber = 7;
  gc_.funcs = &funcs_;
  gc_.ops = &ops_;
}

Framebuffer::~Framebuffer() = default;

void Framebuffer::Fill(uint32_t value) {
  for (auto& p : pixels_) p = value;
}

// Pixel values stay; only hits, outside count and call log start afresh.
void Framebuffer::ResetCounts() {
  for (auto& h : hits_) h = 0;
  outside = 0;
  calls.clear();
}

void Framebuffer::Paint(int x, int y) {
  if (!Inside(x, y)) {
    ++outside;
    return;
  }
  uint32_t& dst = pixels_[Index(x, y)];
  uint32_t result = ApplyRasterFunction(gc_.alu, gc_.fgPixel, dst);
  // Bits outside the plane mask keep their old value.
  dst = (dst & ~gc_.planemask) | (result & gc_.planemask);
  // Counted even if the value did not change, so Touched and MostHits report drawing rather than
  // colour.
  ++hits_[Index(x, y)];
}

void Framebuffer::PaintRow(int x, int y, int64_t width) {
  // Only the part inside is painted one by one; the rest is counted at once (huge spans stay cheap).
  int64_t x1 = x < 0 ? 0 : x, x2 = static_cast<int64_t>(x) + width;
  if (x2 > width_) x2 = width_;
  if (y < 0 || y >= height_ || x2 <= x1) {
    outside += width > 0 ? width : 0;
    return;
  }
  // A row of width 10 at x -3 on a framebuffer 5 wide paints 0-5 and counts 10 - 5 = 5 outside.
  outside += width - (x2 - x1);
  for (int64_t k = x1; k < x2; ++k) Paint(static_cast<int>(k), y);
}

std::set<std::pair<int, int>> Framebuffer::Touched() const {
  std::set<std::pair<int, int>> s;
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x)
      if (hits_[Index(x, y)]) s.insert({x, y});
  return s;
}

int Framebuffer::MostHits() const {
  int most = 0;
  for (int h : hits_) most = h > most ? h : most;
  return most;
}

int Framebuffer::Calls(const std::string& op) const {
  int n = 0;
  for (const auto& c : calls) n += c.op == op;
  return n;
}

std::string Framebuffer::Picture() const {
  std::string s = "\n";
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      int h = hits_[Index(x, y)];
      // Ten or more hits show as a plus sign, keeping one character per pixel.
      s += h == 0 ? '.' : h < 10 ? static_cast<char>('0' + h) : '+';
    }
    s += '\n';
  }
  return s;
}

std::set<std::pair<int, int>> PixelBox(int x1, int y1, int x2, int y2) {
  std::set<std::pair<int, int>> s;
  for (int y = y1; y < y2; ++y)
    for (int x = x1; x < x2; ++x) s.insert({x, y});
  return s;
}

FramebufferBitmap::FramebufferBitmap(int width, int height)
    : width_(width), height_(height), bits_(static_cast<size_t>(width) * height, false) {
  std::memset(&holder_, 0, sizeof holder_);
  std::memset(&screen_, 0, sizeof screen_);
  screen_.GetImage = GetImage;
  holder_.owner = this;
  DrawableHeader& d = holder_.pixmap.drawable;
  d.kind = kDrawablePixmap;
  d.depth = 1;
  d.bitsPerPixel = 1;
  d.width = static_cast<uint16_t>(width);
  d.height = static_cast<uint16_t>(height);
  d.screen = &screen_;
}

void FramebufferBitmap::GetImage(DrawableHeader* drawable, int x, int y, int width, int height, int format,
                                 uint32_t, uint8_t* destination) {
  FramebufferBitmap* b = reinterpret_cast<Holder*>(drawable)->owner;
  b->getImageCalls.push_back({x, y, width, height, format});
  // Rows are padded to whole 16-bit units: 17 pixels take 4 bytes.
  size_t stride = 2 * ((static_cast<size_t>(width) + 15) / 16);
  for (int r = 0; r < height; ++r) {
    uint8_t* row = destination + r * stride;
    // Starting from ones and clearing the zero pixels leaves the padding bits set, so code that
    // mistakes padding for pixels shows up.
    std::memset(row, 0xFF, stride);
    for (int c = 0; c < width; ++c) {
      bool inside = x + c < b->width_ && y + r < b->height_;
      // The leftmost pixel is the highest bit: column 10 is mask 0x20 of byte 1. Positions past
      // the right or bottom edge read as 0.
      if (!inside || !b->Get(x + c, y + r)) row[c >> 3] &= static_cast<uint8_t>(~(0x80 >> (c & 7)));
    }
  }
}
