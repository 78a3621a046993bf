// Test peers for the batch drawing operations: a 32-bit memory bitmap with its pixels in reach, and an
// enhanced metafile that records which GDI drawing calls were made, with their arguments.
#pragma once
#include <windows.h>

#include <cstdint>
#include <vector>

// Pixels are 0x00RRGGBB; the unused top byte is masked off on reading.
class Canvas {
 public:
  Canvas(int width, int height, uint32_t background = 0x00808080);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  HDC dc() const { return dc_; }
  int width() const { return width_; }
  int height() const { return height_; }
  uint32_t At(int x, int y) const;
  void Set(int x, int y, uint32_t pixel);
  void Fill(uint32_t pixel);
  std::vector<uint32_t> Pixels() const;

  // A solid brush and a one-pixel solid pen of the colour, selected until the canvas goes.
  void UseBrush(uint32_t pixel);
  void UsePen(uint32_t pixel);

 private:
  int width_, height_;
  HDC dc_;
  HBITMAP bitmap_, oldBitmap_;
  uint32_t* bits_;
  HBRUSH brush_ = nullptr;
  HPEN pen_ = nullptr;
  HGDIOBJ oldBrush_, oldPen_;
};

// COLORREF of a 0x00RRGGBB pixel.
COLORREF ToColorRef(uint32_t pixel);

// A GDI drawing call as an enhanced metafile recorded it.
struct RecordedCall {
  enum Kind { kBlit, kPolyline, kSetPixel } kind;
  // Blits: destination rectangle, raster operation, source point (-1 when the blit has no source).
  int x, y, width, height;
  DWORD rop;
  int sourceX, sourceY;
  std::vector<POINT> points;  // Polyline points; SetPixel's one point
};

// Records what is drawn into dc() between construction and Calls().
class CallRecorder {
 public:
  CallRecorder();
  ~CallRecorder();
  CallRecorder(const CallRecorder&) = delete;
  CallRecorder& operator=(const CallRecorder&) = delete;

  HDC dc() const { return dc_; }
  // Ends the recording (once) and answers the drawing calls in order.
  std::vector<RecordedCall> Calls();

 private:
  HDC dc_;
  HBRUSH brush_;
  std::vector<RecordedCall> calls_;
  bool ended_ = false;
};
