// A real Windows window as the host of a small X window tree: the window records are laid out by hand
// (inside, border and clip regions from their geometry, children clipped out of their parent's clip list),
// and the host window's pixels are read back through BitBlt and GetDIBits.
#pragma once
#include <windows.h>

#include <cstdint>
#include <vector>

#include "gdi_fixture.h"
#include "host_window.h"
#include "window.h"

class HostWindowFixture {
 public:
  HostWindowFixture(ScreenRecord* screen, int width, int height);
  ~HostWindowFixture();
  HostWindowFixture(const HostWindowFixture&) = delete;
  HostWindowFixture& operator=(const HostWindowFixture&) = delete;

  HostWindow* host() { return &host_; }
  WindowRecord* root() { return root_; }
  // A mapped, viewable child at (x, y) of its parent's inside with a pixel background.
  WindowRecord* AddChild(WindowRecord* parent, int x, int y, int width, int height, int border, uint32_t background);
  // Recomputes every window's regions from the geometry.
  void Relayout();
  // Pixels of the host's client area as X pixels of a TrueColor screen (red in the low byte).
  std::vector<uint32_t> Read();
  uint32_t Pixel(int x, int y);
  void Fill(COLORREF colour);
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  void LayoutWindow(WindowRecord* window, const BoxRegion* parentClip);
  ScreenRecord* screen_;
  int width_, height_;
  HostWindow host_{};
  HostWindow* savedRoot_;
  WindowRecord* root_ = nullptr;
  std::vector<WindowRecord*> windows_;
};

// A region of boxes, freed at the end.
struct OwnedRegion {
  BoxRegion* region;
  explicit OwnedRegion(const std::vector<RegionBox>& boxes);
  ~OwnedRegion();
};
// Whether every pixel of the box has the colour.
bool BoxHas(const std::vector<uint32_t>& pixels, int stride, const RegionBox& box, uint32_t colour);
