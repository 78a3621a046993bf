// A software framebuffer for the drawing algorithms: a drawable whose GC operations paint into a pixel
// array with the 16 X raster functions and the plane mask, counting how often each pixel is drawn and
// recording each call, so that tests can check which pixels a piece of geometry hits and how often.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gc.h"
#include "screen.h"

// The X raster function applied to one source and destination pixel.
uint32_t ApplyRasterFunction(int alu, uint32_t source, uint32_t destination);

struct FramebufferCall {
  std::string op;  // "FillSpans", "PolyFillRectangle", "PolyPoint", "PolyLine", "ValidateGC"
  int count;
  uint32_t foreground;
};

class Framebuffer {
 public:
  // A drawable of the given size whose inside lies at (x, y) on the screen (what the translate flag adds).
  Framebuffer(int width, int height, int x = 0, int y = 0);
  ~Framebuffer();
  Framebuffer(const Framebuffer&) = delete;
  Framebuffer& operator=(const Framebuffer&) = delete;

  DrawableHeader* drawable() { return &holder_.header; }
  GCRecord* gc() { return &gc_; }
  GCOpVector* ops() { return &ops_; }

  void SetTranslate(bool on) { gc_.translate = on ? 1 : 0; }
  void Fill(uint32_t value);
  void ResetCounts();

  uint32_t Pixel(int x, int y) const { return pixels_[Index(x, y)]; }
  int Hits(int x, int y) const { return hits_[Index(x, y)]; }
  bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
  // Pixels drawn at least once, and the largest hit count of any pixel.
  std::set<std::pair<int, int>> Touched() const;
  int MostHits() const;
  // Drawing outside the array is counted rather than written.
  int64_t outside = 0;
  std::vector<FramebufferCall> calls;
  int Calls(const std::string& op) const;
  // A picture of the hit counts ('.' none, digits), for failure messages.
  std::string Picture() const;

  // Paints one pixel through the GC's function, plane mask and foreground.
  void Paint(int x, int y);
  // Paints a run of width pixels from (x, y).
  void PaintRow(int x, int y, int64_t width);

 private:
  struct Holder {
    DrawableHeader header;
    Framebuffer* owner;
  };
  size_t Index(int x, int y) const { return static_cast<size_t>(y) * width_ + x; }

  int width_, height_;
  Holder holder_;
  GCRecord gc_;
  GCOpVector ops_;
  GCFuncVector funcs_;
  std::vector<uint32_t> pixels_;
  std::vector<int> hits_;
  static uint8_t defaultDashes_[2];

  friend Framebuffer* FramebufferOf(DrawableHeader* d);
};

Framebuffer* FramebufferOf(DrawableHeader* d);

// The set of pixels (x, y) with x1 <= x < x2 and y1 <= y < y2.
std::set<std::pair<int, int>> PixelBox(int x1, int y1, int x2, int y2);

// A one-bit pixmap whose screen's GetImage hands out its rows in XYBitmap form (16-bit words, leftmost pixel
// in the most significant bit of the first byte), recording each call. The bits of a row's last word beyond
// the width come out set, so that a reader that looks at them is caught.
class FramebufferBitmap {
 public:
  struct GetImageCall {
    int x, y, width, height, format;
  };
  FramebufferBitmap(int width, int height);
  FramebufferBitmap(const FramebufferBitmap&) = delete;
  FramebufferBitmap& operator=(const FramebufferBitmap&) = delete;

  PixmapRecord* pixmap() { return &holder_.pixmap; }
  void Set(int x, int y, bool on = true) { bits_[static_cast<size_t>(y) * width_ + x] = on; }
  bool Get(int x, int y) const { return bits_[static_cast<size_t>(y) * width_ + x]; }
  std::vector<GetImageCall> getImageCalls;

 private:
  struct Holder {
    PixmapRecord pixmap;
    FramebufferBitmap* owner;
  };
  static void GetImage(DrawableHeader* drawable, int x, int y, int width, int height, int format,
                       uint32_t planeMask, uint8_t* destination);

  int width_, height_;
  Holder holder_;
  ScreenRecord screen_;
  std::vector<bool> bits_;
};
