/*
 * Gives tests a small window tree hosted by one on-screen popup that they can paint into and read
 * back. The constructor fills a host record, points the global RootHostWindow at it and builds the
 * root; adding a child links it on top of its siblings and lays the whole tree out again, so clip
 * lists are current on return. Filling and reading share the host DC and set aside whatever clip
 * painting code left selected there. The popup and the global are shared by successive fixtures,
 * so nested ones must be destroyed in reverse order.
 */
#include "paint_fixture.h"

#include <cstring>

#include "dc_record.h"
#include "heap.h"
#include "region.h"
#include "window_paint.h"

namespace {

const char* kClassName = "QuillonPaintTest";

void RegisterTestClass() {
  static bool done = false;
  if (done) return;
  WNDCLASSA wc{};
  // CS_OWNDC gives the window one private DC, so clip, viewport origin and selected objects
  // persist between GetDC calls.
  wc.style = CS_OWNDC;
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = kClassName;
  RegisterClassA(&wc);
  done = true;
}

void PumpMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

// One Windows window for the whole program: making and destroying one costs Wine seconds.
HWND SharedTestWindow(int width, int height) {
  static HWND window = nullptr;
  if (!window) {
    RegisterTestClass();
    window = CreateWindowExA(WS_EX_TOPMOST, kClassName, "paint", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr,
                             nullptr, GetModuleHandleA(nullptr), nullptr);
  } else {
    // The window keeps the size of an earlier fixture until it is resized here.
    SetWindowPos(window, HWND_TOPMOST, 0, 0, width, height, SWP_NOACTIVATE | SWP_SHOWWINDOW);
  }
  PumpMessages();
  // Drops any update region still pending after the pump, so no paint message arrives in the
  // middle of a test.
  ValidateRect(window, nullptr);
  return window;
}

void FreeWindow(WindowRecord* w) {
  UninitRegion(&w->clipList);
  UninitRegion(&w->borderClip);
  UninitRegion(&w->winSize);
  UninitRegion(&w->borderSize);
  Xdealloc(w);
}

}  // namespace

HostWindowFixture::HostWindowFixture(ScreenRecord* screen, int width, int height)
    : screen_(screen), width_(width), height_(height), savedRoot_(RootHostWindow) {
  host_.window = SharedTestWindow(width, height);
  host_.clientWidth = width;
  host_.clientHeight = height;
  host_.dc = NewHostDcRecord(&host_, GetDC(host_.window));
  // savedRoot_ took the old value in the initializer list, before this overwrites it.
  RootHostWindow = &host_;
  root_ = AllocateWindowRecord(screen);
  root_->drawable.kind = kDrawableWindow;
  root_->drawable.depth = screen->rootDepth;
  root_->drawable.screen = screen;
  root_->drawable.width = static_cast<uint16_t>(width);
  root_->drawable.height = static_cast<uint16_t>(height);
  root_->flags = kWindowMapped | kWindowRealized | kWindowViewable | kWindowBorderIsPixel | kBackgroundPixel;
  // LayoutWindow resets and intersects existing regions, so all four must be initialised before
  // Relayout.
  InitRegion(&root_->clipList, nullptr, 1);
  InitRegion(&root_->borderClip, nullptr, 1);
  InitRegion(&root_->winSize, nullptr, 1);
  InitRegion(&root_->borderSize, nullptr, 1);
  windows_.push_back(root_);
  sysCreateWindow(root_);
  Relayout();
  // Clears pixels that an earlier fixture left in the shared window.
  Fill(RGB(0, 0, 0));
}

HostWindowFixture::~HostWindowFixture() {
  for (WindowRecord* w : windows_) FreeWindow(w);
  // Copied out first, because the record holding it is freed before ReleaseDC needs it.
  HDC hdc = host_.dc->hdc;
  FreeHostDcRecord(host_.dc);
  ReleaseDC(host_.window, hdc);
  RootHostWindow = savedRoot_;
}

WindowRecord* HostWindowFixture::AddChild(WindowRecord* parent, int x, int y, int width, int height, int border,
                                          uint32_t background) {
  WindowRecord* w = AllocateWindowRecord(screen_);
  w->drawable.kind = kDrawableWindow;
  w->drawable.drawableClass = kInputOutput;
  w->drawable.depth = screen_->rootDepth;
  w->drawable.screen = screen_;
  w->drawable.width = static_cast<uint16_t>(width);
  w->drawable.height = static_cast<uint16_t>(height);
  w->originX = static_cast<int16_t>(x);
  w->originY = static_cast<int16_t>(y);
  w->borderWidth = static_cast<uint16_t>(border);
  w->background.pixel = background;
  w->flags = kWindowMapped | kWindowRealized | kWindowViewable | kWindowBorderIsPixel | kBackgroundPixel;
  w->parent = parent;
  // New children go on top of the stack.
  w->nextSib = parent->firstChild;
  // Both links read the old firstChild, so they must be set before it is replaced; lastChild is
  // set by the first child, which stays at the bottom.
  if (parent->firstChild) parent->firstChild->prevSib = w;
  parent->firstChild = w;
  if (!parent->lastChild) parent->lastChild = w;
  InitRegion(&w->clipList, nullptr, 1);
  InitRegion(&w->borderClip, nullptr, 1);
  InitRegion(&w->winSize, nullptr, 1);
  InitRegion(&w->borderSize, nullptr, 1);
  windows_.push_back(w);
  sysCreateWindow(w);
  sysChangeWindowAttributes(w, kCWBackPixel | kCWBorderPixel);
  Relayout();
  return w;
}

// Turns parent-relative origins into absolute positions, parent before child. A 30x40 child at
// (10, 20) with border 2, under a root at (0, 0), gets the inside box 10,20,40,60 and the outside
// box 8,18,42,62.
void HostWindowFixture::LayoutWindow(WindowRecord* w, const BoxRegion* parentClip) {
  if (w->parent) {
    w->drawable.x = static_cast<int16_t>(w->parent->drawable.x + w->originX);
    w->drawable.y = static_cast<int16_t>(w->parent->drawable.y + w->originY);
  }
  int x = w->drawable.x, y = w->drawable.y, b = w->borderWidth;
  RegionBox inside{x, y, x + w->drawable.width, y + w->drawable.height};
  RegionBox outside{x - b, y - b, inside.x2 + b, inside.y2 + b};
  ResetRegion(&w->winSize, &inside);
  ResetRegion(&w->borderSize, &outside);
  // The root passes null and stays unclipped. A child gets what is left of its parent's clip list,
  // so its winSize and borderSize already lack the areas under higher siblings.
  if (parentClip) {
    IntersectRegions(&w->winSize, &w->winSize, parentClip);
    IntersectRegions(&w->borderSize, &w->borderSize, parentClip);
  }
  CopyRegion(&w->borderClip, &w->borderSize);
  CopyRegion(&w->clipList, &w->winSize);
  // Children from the top of the stack down: each is clipped by those above it and clips its parent.
  for (WindowRecord* c = w->firstChild; c; c = c->nextSib) {
    if (!WindowIsViewable(c)) continue;
    LayoutWindow(c, &w->clipList);
    // Subtracted after the child is laid out, since its borderClip is computed there; the border
    // is included, so the parent's clip list excludes it too.
    SubtractRegions(&w->clipList, &w->clipList, &c->borderClip);
  }
}

void HostWindowFixture::Relayout() { LayoutWindow(root_, nullptr); }

std::vector<uint32_t> HostWindowFixture::Read() {
  GdiFlush();
  HDC window = host_.dc->hdc;
  // BitBlt takes logical source coordinates, so an offset origin would shift the picture. The
  // record's copy is reset along with the DC, and the origin stays at zero afterwards.
  SetViewportOrgEx(window, 0, 0, nullptr);
  host_.dc->viewportX = host_.dc->viewportY = 0;
  HDC memory = CreateCompatibleDC(window);
  // Made from the window DC because a new memory DC holds a 1x1 monochrome bitmap.
  HBITMAP bitmap = CreateCompatibleBitmap(window, width_, height_);
  HGDIOBJ old = SelectObject(memory, bitmap);
  HRGN clip = CreateRectRgn(0, 0, 0, 0);
  int hadClip = GetClipRgn(window, clip);
  SelectClipRgn(window, nullptr);
  BitBlt(memory, 0, 0, width_, height_, window, 0, 0, SRCCOPY);
  // Selecting a clip region copies it, so the handle can be deleted straight away.
  SelectClipRgn(window, hadClip == 1 ? clip : nullptr);
  DeleteObject(clip);
  // GetDIBits requires that the bitmap is not selected into a DC.
  SelectObject(memory, old);
  std::vector<uint32_t> pixels(static_cast<size_t>(width_) * height_);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width_;
  // A negative height asks for top-down rows, which makes pixel (x, y) land at y * width_ + x.
  info.bmiHeader.biHeight = -height_;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  GetDIBits(memory, bitmap, 0, height_, pixels.data(), &info, DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  // DIB order to X pixels of the TrueColor visual (red in the low byte).
  for (uint32_t& p : pixels) p = ((p & 0xff) << 16) | (p & 0xff00) | ((p >> 16) & 0xff);
  return pixels;
}

// Copies the whole window on each call, so call Read once when checking many pixels. The
// coordinates must lie inside the window.
uint32_t HostWindowFixture::Pixel(int x, int y) { return Read()[static_cast<size_t>(y) * width_ + x]; }

void HostWindowFixture::Fill(COLORREF colour) {
  HDC hdc = host_.dc->hdc;
  HBRUSH brush = CreateSolidBrush(colour);
  HRGN previous = sysSelectClipRgn(host_.dc, nullptr);
  RECT r{0, 0, width_, height_};
  FillRect(hdc, &r, brush);
  // FillRect obeys the clip, which is why it was lifted; a null result means there was none to put
  // back.
  if (previous) sysSelectClipRgn(host_.dc, previous);
  DeleteObject(brush);
  GdiFlush();
}

OwnedRegion::OwnedRegion(const std::vector<RegionBox>& boxes) {
  region = NewRegion(nullptr, 1);
  // Boxes may overlap or come in any order, since each is merged by union.
  for (const RegionBox& b : boxes) {
    BoxRegion one{b, nullptr};
    UnionRegions(region, region, &one);
  }
}

OwnedRegion::~OwnedRegion() { DisposeRegion(region); }

// The box is half-open: x2 and y2 are excluded, and an empty box yields true. The stride is in
// pixels, and the box must lie inside the image.
bool BoxHas(const std::vector<uint32_t>& pixels, int stride, const RegionBox& box, uint32_t colour) {
  for (int y = box.y1; y < box.y2; ++y)
    for (int x = box.x1; x < box.x2; ++x)
      if (pixels[static_cast<size_t>(y) * stride + x] != colour) return false;
  return true;
}
