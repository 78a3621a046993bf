#include "backing_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <map>
#include <vector>

#include "exposures.h"
#include "heap.h"
#include "window_tree_fixture.h"

// The engine's private-index and GC-copy services as the backing store uses them, for these tests.
namespace {
int ScreenPrivates = 0, GCPrivates = 0;
}
int NewScreenPrivateIndex() { return ScreenPrivates++; }
int NewGCPrivateIndex() { return GCPrivates++; }
int ReserveGCPrivateSpace(ScreenRecord*, int, uint32_t) { return 1; }
int CopyGCValues(GCRecord* source, GCRecord* destination, uint32_t mask) {
  if (mask & kGCForeground) destination->fgPixel = source->fgPixel;
  if (mask & kGCFunction) destination->alu = source->alu;
  return Success;
}
BoxRegion* VisibleInteriorRegion(WindowRecord* window) {
  BoxRegion* r = NewRegion(nullptr, 1);
  CopyRegion(r, &window->clipList);
  return r;
}

namespace {

constexpr int kScreenSize = 100;

// The screen's pixels and pixmaps as plain arrays; the device copies between them the way the back end's
// blits would.
struct TestPixmap {
  PixmapRecord pixmap;
  std::vector<uint32_t> pixels;
  uint32_t& At(int x, int y) { return pixels[static_cast<size_t>(y) * pixmap.drawable.width + x]; }
};

struct BackingFixture {
  ScreenRecord screen{};
  void* screenPrivates[8] = {};
  std::vector<uint32_t> shown = std::vector<uint32_t>(kScreenSize * kScreenSize, 0);
  WindowRecord root{}, window{};
  GCOpVector pixmapOps{};
  int pixmapsMade = 0, pixmapsLive = 0, saves = 0, restores = 0, binds = 0;
  bool covered = false;
  BackingStoreDeviceProcs device{};

  uint32_t& Shown(int x, int y) { return shown[static_cast<size_t>(y) * kScreenSize + x]; }
};
BackingFixture* F = nullptr;

TestPixmap* PixmapOf(DrawableHeader* d) { return reinterpret_cast<TestPixmap*>(d); }

PixmapRecord* MakePixmap(ScreenRecord* screen, int width, int height, int depth) {
  ++F->pixmapsMade;
  ++F->pixmapsLive;
  auto* p = new TestPixmap();
  p->pixmap.drawable.kind = kDrawablePixmap;
  p->pixmap.drawable.depth = static_cast<uint8_t>(depth);
  p->pixmap.drawable.width = static_cast<uint16_t>(width);
  p->pixmap.drawable.height = static_cast<uint16_t>(height);
  p->pixmap.drawable.screen = screen;
  p->pixmap.references = 1;
  p->pixels.assign(static_cast<size_t>(width) * height, 0xEEEE);
  return &p->pixmap;
}

int DropPixmap(PixmapRecord* pixmap) {
  if (--pixmap->references > 0) return 1;
  --F->pixmapsLive;
  delete reinterpret_cast<TestPixmap*>(pixmap);
  return 1;
}

void ForEachPixel(BoxRegion* region, void (*f)(TestPixmap*, int, int, int, int), TestPixmap* p, int x, int y) {
  const RegionBox* b = RegionBoxes(region);
  for (int32_t i = 0; i < RegionBoxCount(region); ++i)
    for (int py = b[i].y1; py < b[i].y2; ++py)
      for (int px = b[i].x1; px < b[i].x2; ++px) f(p, px, py, x, y);
}

void SaveAreas(PixmapRecord* pixmap, BoxRegion* region, int x, int y, WindowRecord*) {
  ++F->saves;
  ForEachPixel(region, [](TestPixmap* p, int px, int py, int ox, int oy) { p->At(px, py) = F->Shown(px + ox, py + oy); },
               reinterpret_cast<TestPixmap*>(pixmap), x, y);
}

void RestoreAreas(PixmapRecord* pixmap, BoxRegion* region, int x, int y, WindowRecord*) {
  ++F->restores;
  ForEachPixel(region, [](TestPixmap* p, int px, int py, int ox, int oy) { F->Shown(px + ox, py + oy) = p->At(px, py); },
               reinterpret_cast<TestPixmap*>(pixmap), x, y);
}

void Bind(PixmapRecord*) { ++F->binds; }
bool IsCovered(WindowRecord*) { return F->covered; }

void PixmapFill(DrawableHeader* d, GCRecord* gc, int n, WireRectangle* r) {
  Services.fills.push_back({d, gc, std::vector<WireRectangle>(r, r + n), gc->fgPixel, static_cast<int>(gc->fillStyle),
                            gc->patOrgX, gc->patOrgY});
  TestPixmap* p = PixmapOf(d);
  for (int i = 0; i < n; ++i)
    for (int y = r[i].y; y < r[i].y + r[i].height; ++y)
      for (int x = r[i].x; x < r[i].x + r[i].width; ++x)
        if (x >= 0 && y >= 0 && x < d->width && y < d->height) p->At(x, y) = gc->fgPixel;
}

// A window source reads what the screen shows of it.
uint32_t SourcePixel(DrawableHeader* s, const std::vector<uint32_t>& pixmapCopy, int x, int y) {
  if (s->kind == kDrawableWindow) return F->Shown(x + s->x, y + s->y);
  return pixmapCopy[static_cast<size_t>(y) * s->width + x];
}

BoxRegion* PixmapCopy(DrawableHeader* s, DrawableHeader* d, GCRecord*, int sx, int sy, int w, int h, int dx, int dy) {
  TestPixmap* to = PixmapOf(d);
  std::vector<uint32_t> copy = s->kind == kDrawableWindow ? std::vector<uint32_t>() : PixmapOf(s)->pixels;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int fx = sx + x, fy = sy + y, tx = dx + x, ty = dy + y;
      if (fx < 0 || fy < 0 || fx >= s->width || fy >= s->height) continue;
      if (tx < 0 || ty < 0 || tx >= d->width || ty >= d->height) continue;
      to->At(tx, ty) = SourcePixel(s, copy, fx, fy);
    }
  return nullptr;
}

// Window drawing: the window GC's own operations paint the screen within the window's clip list.
void WindowFill(DrawableHeader* d, GCRecord* gc, int n, WireRectangle* r) {
  auto* w = reinterpret_cast<WindowRecord*>(d);
  for (int i = 0; i < n; ++i)
    for (int y = r[i].y; y < r[i].y + r[i].height; ++y)
      for (int x = r[i].x; x < r[i].x + r[i].width; ++x)
        if (RegionContainsPoint(&w->clipList, x + d->x, y + d->y, nullptr)) F->Shown(x + d->x, y + d->y) = gc->fgPixel;
}
// A blit onto the window reads the whole source first and writes within the clip list.
BoxRegion* WindowCopy(DrawableHeader* s, DrawableHeader* d, GCRecord*, int sx, int sy, int w, int h, int dx, int dy) {
  auto* window = reinterpret_cast<WindowRecord*>(d);
  std::vector<uint32_t> copy = s->kind == kDrawableWindow ? F->shown : PixmapOf(s)->pixels;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int fx = sx + x, fy = sy + y, tx = dx + x + d->x, ty = dy + y + d->y;
      if (fx < 0 || fy < 0 || fx >= s->width || fy >= s->height) continue;
      if (!RegionContainsPoint(&window->clipList, tx, ty, nullptr)) continue;
      F->Shown(tx, ty) = s->kind == kDrawableWindow ? copy[static_cast<size_t>(fy + s->y) * kScreenSize + fx + s->x]
                                                     : copy[static_cast<size_t>(fy) * s->width + fx];
    }
  return nullptr;
}
void WindowValidate(GCRecord*, uint32_t, DrawableHeader*) {}

// A client's GC on the window, with window operations of the test's own, made through the screen so that
// backing store wraps it.
struct ClientGc {
  GCOpVector windowOps{};
  GCFuncVector windowFuncs{};
  void* privates[4] = {};
  GCRecord gc{};
  explicit ClientGc(ScreenRecord* screen) {
    windowFuncs.ValidateGC = WindowValidate;
    gc.screen = screen;
    gc.depth = 8;
    gc.alu = 3;
    gc.planemask = ~0u;
    gc.ops = &windowOps;
    gc.funcs = &windowFuncs;
    gc.devPrivates = privates;
  }
  ClientGc(const ClientGc&) = delete;
  ClientGc& operator=(const ClientGc&) = delete;
};

int SavedShutdownCalls = 0;
int SavedShutdown(int, ScreenRecord*) { return ++SavedShutdownCalls; }
int SavedDestroyWindow(WindowRecord*) { return 1; }
int SavedChangeAttributes(WindowRecord*, uint32_t) { return 1; }
int SavedCreateGC(GCRecord*) { return 1; }
// Images come out as one 32-bit word per pixel.
void SavedGetImage(DrawableHeader* d, int x, int y, int width, int height, int, uint32_t, uint8_t* out) {
  auto* words = reinterpret_cast<uint32_t*>(out);
  std::vector<uint32_t> copy = d->kind == kDrawableWindow ? std::vector<uint32_t>() : PixmapOf(d)->pixels;
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) words[r * width + c] = SourcePixel(d, copy, x + c, y + r);
}
void SavedGetSpans(DrawableHeader*, int, WirePoint*, uint32_t*, int, uint8_t*) {}

class BackingStore : public ::testing::Test {
 protected:
  BackingFixture f;
  void SetUp() override {
    Services.Clear();
    F = &f;
    ScreenPrivates = GCPrivates = 0;
    f.screen.backingStoreSupport = 2;
    f.screen.devPrivates = f.screenPrivates;
    f.screen.CreatePixmap = MakePixmap;
    f.screen.DestroyPixmap = DropPixmap;
    f.screen.ShutdownScreen = SavedShutdown;
    f.screen.DestroyWindow = SavedDestroyWindow;
    f.screen.ChangeWindowAttributes = SavedChangeAttributes;
    f.screen.CreateGC = SavedCreateGC;
    f.screen.GetImage = SavedGetImage;
    f.screen.GetSpans = SavedGetSpans;
    f.pixmapOps.PolyFillRectangle = PixmapFill;
    f.pixmapOps.CopyArea = PixmapCopy;
    Services.scratchOps = &f.pixmapOps;
    f.device = {SaveAreas, RestoreAreas, nullptr, Bind, nullptr, IsCovered, nullptr};
    ASSERT_TRUE(miBSInitScreen(&f.screen, &f.device));
    RegionBox all = {0, 0, kScreenSize, kScreenSize};
    f.root.drawable.kind = kDrawableWindow;
    f.root.drawable.screen = &f.screen;
    f.root.drawable.width = f.root.drawable.height = kScreenSize;
    InitRegion(&f.root.clipList, &all, 1);
    WindowRecord& w = f.window;
    w.drawable.kind = kDrawableWindow;
    w.drawable.depth = 8;
    w.drawable.screen = &f.screen;
    w.drawable.x = 10;
    w.drawable.y = 10;
    w.drawable.width = 40;
    w.drawable.height = 30;
    w.parent = &f.root;
    w.originX = 10;
    w.originY = 10;
    w.flags = kWindowMapped | kWindowRealized | kWindowViewable | kBackingPixel;
    w.background.pixel = 7;
    RegionBox box = {10, 10, 50, 40};
    InitRegion(&w.clipList, &box, 1);
    InitRegion(&w.borderClip, &box, 1);
    InitRegion(&w.winSize, &box, 1);
    InitRegion(&w.borderSize, &box, 1);
  }
  void TearDown() override {
    ReleaseTestResources();
    RootWindowTable[0] = nullptr;
    miBSFreeWindow(&f.window);
    UninitRegion(&f.window.clipList);
    UninitRegion(&f.window.borderClip);
    UninitRegion(&f.window.winSize);
    UninitRegion(&f.window.borderSize);
    UninitRegion(&f.root.clipList);
    miBSShutdownScreen(0, &f.screen);
    Services.scratchOps = nullptr;
    EXPECT_EQ(f.pixmapsLive, 0);
    F = nullptr;
  }
  void SetAttribute(int attribute) {
    f.window.flags = (f.window.flags & ~kWindowBackingStoreMask) | (static_cast<uint32_t>(attribute) << kWindowBackingStoreShift);
    f.screen.ChangeWindowAttributes(&f.window, kCWBackingStore);
  }
  void Paint(uint32_t value, const RegionBox& b) {
    for (int y = b.y1; y < b.y2; ++y)
      for (int x = b.x1; x < b.x2; ++x) f.Shown(x, y) = value;
  }
  // Covers the part of the window inside box (screen coordinates): saved first, as the clip-tree code does.
  void Cover(const RegionBox& box, WindowRecord* w = nullptr) {
    if (!w) w = &f.window;
    TestRegion covered({box});
    IntersectRegions(&covered, &covered, &w->clipList);
    f.screen.SaveCoveredAreas(w, &covered, 0, 0);
    SubtractRegions(&w->clipList, &w->clipList, &covered);
    TestRegion hidden({box});
    SubtractRegions(&w->borderClip, &w->borderClip, &hidden);
    w->drawable.serialNumber = NewDrawableSerial();
  }
  // A mapped child of the window, 15 x 15 at box's corner (screen coordinates), with its regions set to box
  // and cut out of the window's clip list.
  void MakeChild(WindowRecord* c, const RegionBox& box) {
    c->drawable = f.window.drawable;
    c->drawable.x = static_cast<int16_t>(box.x1);
    c->drawable.y = static_cast<int16_t>(box.y1);
    c->drawable.width = c->drawable.height = 15;
    c->parent = &f.window;
    c->originX = static_cast<int16_t>(box.x1 - f.window.drawable.x);
    c->originY = static_cast<int16_t>(box.y1 - f.window.drawable.y);
    c->flags = kWindowMapped | kWindowRealized | kWindowViewable | kBackingPixel;
    for (BoxRegion* r : {&c->clipList, &c->borderClip, &c->winSize, &c->borderSize}) InitRegion(r, &box, 1);
    TestRegion inChild({box});
    SubtractRegions(&f.window.clipList, &f.window.clipList, &inChild);
  }
  void FreeChildren(std::initializer_list<WindowRecord*> children) {
    for (WindowRecord* c : children) {
      miBSFreeWindow(c);
      for (BoxRegion* r : {&c->clipList, &c->borderClip, &c->winSize, &c->borderSize}) UninitRegion(r);
    }
    f.window.firstChild = f.window.lastChild = nullptr;
  }
  // The window's whole image, read while it is partly obscured, against what the screen showed at each
  // point before the covers came.
  template <typename Original>
  void ExpectImageIsOriginal(Original original) {
    f.window.flags |= 1u << kWindowVisibilityShift;
    std::vector<uint32_t> image(40 * 30);
    f.screen.GetImage(&f.window.drawable, 0, 0, 40, 30, 2, ~0u, reinterpret_cast<uint8_t*>(image.data()));
    int wrong = 0;
    for (int y = 10; y < 40; ++y)
      for (int x = 10; x < 50; ++x) {
        uint32_t got = image[(y - 10) * 40 + x - 10];
        if (got != original(x, y) && ++wrong < 5)
          ADD_FAILURE() << x << "," << y << ": " << got << ", expected " << original(x, y);
      }
    EXPECT_EQ(wrong, 0);
  }
  // Uncovers: the clip list grows back and the exposed part goes through RestoreSavedAreas. Answers what
  // is left to expose.
  // Gives the window a new box with the part under cover hidden, as the window tree and the clip
  // recomputation would (the screen still shows the old pixels); oldClip receives the clip list before.
  void Reshape(const RegionBox& box, const RegionBox& cover, BoxRegion* oldClip) {
    WindowRecord& w = f.window;
    CopyRegion(oldClip, &w.clipList);
    w.drawable.x = static_cast<int16_t>(box.x1);
    w.drawable.y = static_cast<int16_t>(box.y1);
    w.drawable.width = static_cast<uint16_t>(box.x2 - box.x1);
    w.drawable.height = static_cast<uint16_t>(box.y2 - box.y1);
    TestRegion hidden({cover});
    for (BoxRegion* r : {&w.clipList, &w.borderClip, &w.winSize, &w.borderSize}) ResetRegion(r, &box);
    SubtractRegions(&w.clipList, &w.clipList, &hidden);
    SubtractRegions(&w.borderClip, &w.borderClip, &hidden);
    w.drawable.serialNumber = NewDrawableSerial();
  }
  PixelSet Uncover(const RegionBox& box) {
    TestRegion exposed({box});
    UnionRegions(&f.window.clipList, &f.window.clipList, &exposed);
    f.window.drawable.serialNumber = NewDrawableSerial();
    BoxRegion* left = f.screen.RestoreSavedAreas(&f.window, &exposed);
    PixelSet s = PixelsOf(left);
    if (left != &exposed) DisposeRegion(left);
    return s;
  }
};

TEST_F(BackingStore, InitFillsTheSlotsAndShutdownPutsEveryWrappedSlotBack) {
  EXPECT_EQ(f.screen.DestroyWindow, miBSDropWindow);
  EXPECT_EQ(f.screen.CreateGC, miBSWrapNewGC);
  EXPECT_EQ(f.screen.GetImage, miBSReadImage);
  EXPECT_EQ(f.screen.SaveCoveredAreas, miBSSaveCoveredAreas);
  EXPECT_EQ(f.screen.ClearSavedArea, miBSClearSavedArea);
  EXPECT_EQ(f.screen.SetDrawGuarantee, miBSSetDrawGuarantee);
  SavedShutdownCalls = 0;
  EXPECT_EQ(f.screen.ShutdownScreen(0, &f.screen), 1);
  EXPECT_EQ(SavedShutdownCalls, 1);
  EXPECT_EQ(f.screen.ShutdownScreen, SavedShutdown);
  EXPECT_EQ(f.screen.DestroyWindow, SavedDestroyWindow);
  EXPECT_EQ(f.screen.ChangeWindowAttributes, SavedChangeAttributes);
  EXPECT_EQ(f.screen.CreateGC, SavedCreateGC);
  EXPECT_EQ(f.screen.GetImage, SavedGetImage);
  EXPECT_EQ(f.screen.GetSpans, SavedGetSpans);
  ASSERT_TRUE(miBSInitScreen(&f.screen, &f.device));
}

TEST_F(BackingStore, WhenMappedWindowThatIsNotViewableHasNoSavedRegion) {
  f.window.flags &= ~(kWindowViewable | kWindowRealized | kWindowMapped);
  SetAttribute(1);
  ASSERT_TRUE(f.window.backStorage);
  EXPECT_EQ(f.window.backStorage->status, BackingNoPixmap);
  EXPECT_FALSE(RegionHasBoxes(&f.window.backStorage->saved));
  SetAttribute(0);
  EXPECT_FALSE(f.window.backStorage);
}

TEST_F(BackingStore, CoveredContentsComeBackWithoutExposures) {
  SetAttribute(2);
  ASSERT_TRUE(f.window.backStorage);
  for (int y = 10; y < 40; ++y)
    for (int x = 10; x < 50; ++x) f.Shown(x, y) = static_cast<uint32_t>(x * 100 + y);
  Cover({20, 20, 40, 35});
  EXPECT_EQ(f.window.backStorage->status, BackingSaved);
  EXPECT_EQ(f.saves, 1);
  EXPECT_GE(f.binds, 1);
  Paint(0xBAD, {20, 20, 40, 35});  // whatever covered it drew there
  EXPECT_TRUE(Uncover({20, 20, 40, 35}).empty());
  EXPECT_EQ(f.restores, 1);
  for (int y = 20; y < 35; ++y)
    for (int x = 20; x < 40; ++x) ASSERT_EQ(f.Shown(x, y), static_cast<uint32_t>(x * 100 + y)) << x << "," << y;
  // Nothing is left saved: the pixmap went.
  EXPECT_EQ(f.pixmapsLive, 0);
}

TEST_F(BackingStore, ExposingMoreThanWasSavedLeavesTheRestToExpose) {
  SetAttribute(2);
  Cover({20, 20, 30, 30});
  PixelSet left = Uncover({15, 20, 30, 30});
  EXPECT_EQ(left, Rect(15, 20, 20, 30));
}

TEST_F(BackingStore, DrawingOnACoveredWindowReachesThePixmap) {
  SetAttribute(2);
  for (int y = 10; y < 40; ++y)
    for (int x = 10; x < 50; ++x) f.Shown(x, y) = 1;
  Cover({30, 10, 50, 40});  // the right half
  ClientGc client(&f.screen);
  client.windowOps.PolyFillRectangle = WindowFill;
  GCRecord& gc = client.gc;
  gc.fgPixel = 5;
  ASSERT_TRUE(f.screen.CreateGC(&gc));
  EXPECT_NE(gc.funcs, &client.windowFuncs);
  ValidateGCForDrawable(&f.window.drawable, &gc);
  EXPECT_NE(gc.ops, &client.windowOps);
  // A bar across the whole window: the left half shows, the right half is drawn into backing store.
  WireRectangle bar = {0, 10, 40, 5};
  Services.fills.clear();
  gc.ops->PolyFillRectangle(&f.window.drawable, &gc, 1, &bar);
  EXPECT_EQ(f.Shown(15, 22), 5u);
  EXPECT_EQ(f.Shown(35, 22), 1u);
  // The backing GC (made by NewGC on the pixmap) repeats the bar moved by the pixmap's offset: the saved
  // right half starts at window x 20.
  BackingStoreWindow* bs = f.window.backStorage;
  ASSERT_TRUE(bs && bs->pixmap);
  EXPECT_EQ(bs->x, 20);
  EXPECT_EQ(bs->y, 0);
  ASSERT_EQ(Services.fills.size(), 1u);
  EXPECT_EQ(Services.fills[0].drawable, &bs->pixmap->drawable);
  ASSERT_EQ(Services.fills[0].rectangles.size(), 1u);
  EXPECT_EQ(Services.fills[0].rectangles[0].x, -20);
  EXPECT_EQ(Services.fills[0].rectangles[0].y, 10);
  EXPECT_EQ(Services.fills[0].rectangles[0].width, 40);
  EXPECT_EQ(Services.fills[0].foreground, 5u);
  // Painted there as the back end would, the uncovered half shows the bar.
  PixmapFill(&bs->pixmap->drawable, Services.fills[0].gc, 1, &Services.fills[0].rectangles[0]);
  EXPECT_TRUE(Uncover({30, 10, 50, 40}).empty());
  EXPECT_EQ(f.Shown(35, 22), 5u);
  EXPECT_EQ(f.Shown(45, 24), 5u);
  EXPECT_EQ(f.Shown(45, 26), 1u);
  // Against a pixmap the context goes back to its own operations.
  PixmapRecord* p = MakePixmap(&f.screen, 4, 4, 8);
  ValidateGCForDrawable(&p->drawable, &gc);
  EXPECT_EQ(gc.ops, &client.windowOps);
  DropPixmap(p);
  gc.funcs->DestroyGC(&gc);
  EXPECT_EQ(gc.funcs, &client.windowFuncs);
}

TEST_F(BackingStore, BackgroundPaintingIsNotRepeatedIntoThePixmap) {
  SetAttribute(2);
  Cover({30, 10, 50, 40});
  ClientGc client(&f.screen);
  client.windowOps.PolyFillRectangle = WindowFill;
  GCRecord& gc = client.gc;
  ASSERT_TRUE(f.screen.CreateGC(&gc));
  Services.fills.clear();
  TestRegion area({{0, 0, 40, 30}});
  miBSPaintBoxes(&f.window.drawable, &gc, &area, 0, 0, kBackingPixel, 3, nullptr, ~0u);
  EXPECT_EQ(f.Shown(15, 15), 3u);
  EXPECT_TRUE(Services.fills.empty());
  EXPECT_EQ(gc.ops, &client.windowOps);
  gc.funcs->DestroyGC(&gc);
}

// The server's own background painting, through its cached paint GC, shows on the window only: the
// covered part keeps the contents saved for it.
TEST_F(BackingStore, WindowBackgroundPaintingLeavesTheSavedContentsAlone) {
  SetAttribute(2);
  Paint(1, {10, 10, 50, 40});
  Cover({30, 10, 50, 40});
  GCOpVector windowOps{};
  windowOps.PolyFillRectangle = WindowFill;
  Services.windowOps = &windowOps;
  Services.wrapNewGCs = true;
  f.root.drawable.depth = f.window.drawable.depth;
  RootWindowTable[0] = &f.root;
  Services.fills.clear();
  TestRegion whole({{10, 10, 50, 40}});
  miPaintWindowArea(&f.window, &whole, 0);
  EXPECT_EQ(f.Shown(15, 15), 7u);
  EXPECT_TRUE(Services.fills.empty()) << "painted into the pixmap too";
  EXPECT_TRUE(Uncover({30, 10, 50, 40}).empty());
  EXPECT_EQ(f.Shown(40, 20), 1u);
}

// Exposed while another Windows window lies over the host: the exposed part goes into backing store, so
// that what the client draws there on the Expose events is kept too.
TEST_F(BackingStore, ExposuresUnderAnotherWindowsWindowAreSaved) {
  SetAttribute(2);
  Cover({20, 20, 30, 30});
  f.covered = true;
  Paint(4, {30, 10, 50, 40});
  TestRegion exposed({{30, 10, 50, 40}});
  Services.delivered.clear();
  miExposeWindowRegion(&f.window, &exposed, nullptr);
  ASSERT_EQ(Services.delivered.size(), 1u);
  EXPECT_EQ(Services.delivered[0].events.size(), 1u);
  BackingStoreWindow* bs = f.window.backStorage;
  EXPECT_EQ(PixelsOf(&bs->saved), Rect(10, 10, 20, 20) + Rect(20, 0, 40, 30));
  ASSERT_TRUE(bs->pixmap);
  TestPixmap* p = PixmapOf(&bs->pixmap->drawable);
  EXPECT_EQ(p->At(25 - bs->x, 5 - bs->y), 4u);
  EXPECT_EQ(p->At(39 - bs->x, 29 - bs->y), 4u);
}

TEST_F(BackingStore, BackgroundChangeWhileOnlyTheBackgroundWasSavedReexposesIt) {
  // Unmapped with Always: the hidden parts are background only until something is drawn.
  f.window.flags &= ~kWindowViewable;
  MakeRegionEmpty(&f.window.clipList);
  SetAttribute(2);
  ASSERT_TRUE(f.window.backStorage);
  EXPECT_EQ(f.window.backStorage->status, BackingBackgroundOnly);
  f.window.background.pixel = 9;
  PixelSet left = Uncover({10, 10, 20, 20});
  EXPECT_EQ(left, Rect(10, 10, 50, 40));
}

// Shown for the first time, an Always window whose hidden parts only ever held the background: the
// exposed area stays whole for the caller to paint the background over, and nothing is reported.
TEST_F(BackingStore, BackgroundOnlyPartsArePaintedButNotReported) {
  f.window.flags &= ~kWindowViewable;
  MakeRegionEmpty(&f.window.clipList);
  SetAttribute(2);
  ASSERT_EQ(f.window.backStorage->status, BackingBackgroundOnly);
  f.window.flags |= kWindowViewable;
  TestRegion exposed({{10, 10, 50, 40}});
  UnionRegions(&f.window.clipList, &f.window.clipList, &exposed);
  BoxRegion* report = f.screen.RestoreSavedAreas(&f.window, &exposed);
  EXPECT_EQ(PixelsOf(&exposed), Rect(10, 10, 50, 40));
  EXPECT_TRUE(PixelsOf(report).empty());
  if (report != &exposed) DisposeRegion(report);
}

TEST_F(BackingStore, UnmappingAWhenMappedWindowDropsItsContentsAndAlwaysKeepsThem) {
  SetAttribute(1);
  Cover({20, 20, 30, 30});
  EXPECT_EQ(f.pixmapsLive, 1);
  f.window.flags &= ~(kWindowRealized | kWindowViewable);
  TestRegion all({{10, 10, 50, 40}});
  f.screen.SaveCoveredAreas(&f.window, &all, 0, 0);
  EXPECT_EQ(f.pixmapsLive, 0);
  EXPECT_FALSE(RegionHasBoxes(&f.window.backStorage->saved));
  f.window.flags |= kWindowRealized | kWindowViewable;
  SetAttribute(2);
  Cover({20, 20, 30, 30});
  f.window.flags &= ~(kWindowRealized | kWindowViewable);
  f.screen.SaveCoveredAreas(&f.window, &all, 0, 0);
  EXPECT_EQ(f.pixmapsLive, 1);
  EXPECT_TRUE(RegionHasBoxes(&f.window.backStorage->saved));
}

TEST_F(BackingStore, WhileCoveredByAnotherWindowRestoringKeepsTheSavedRegion) {
  SetAttribute(2);
  Cover({20, 20, 30, 30});
  f.covered = true;
  EXPECT_TRUE(Uncover({20, 20, 30, 30}).empty());
  EXPECT_EQ(PixelsOf(&f.window.backStorage->saved), Rect(10, 10, 20, 20));
  EXPECT_EQ(f.pixmapsLive, 1);
}

TEST_F(BackingStore, ImagesOfPartlyCoveredWindowsShowTheSavedContents) {
  SetAttribute(2);
  for (int y = 10; y < 40; ++y)
    for (int x = 10; x < 50; ++x) f.Shown(x, y) = static_cast<uint32_t>(x * 100 + y);
  Cover({30, 20, 50, 40});
  Paint(0xBAD, {30, 20, 50, 40});
  f.window.flags |= 1u << kWindowVisibilityShift;
  std::vector<uint32_t> image(40 * 30);
  f.screen.GetImage(&f.window.drawable, 0, 0, 40, 30, 2, ~0u, reinterpret_cast<uint8_t*>(image.data()));
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      ASSERT_EQ(image[y * 40 + x], static_cast<uint32_t>((x + 10) * 100 + y + 10)) << x << "," << y;
  EXPECT_EQ(f.pixmapsLive, 1);
}

TEST_F(BackingStore, ClearingTheWholeWindowKeepsThePixmap) {
  SetAttribute(2);
  Cover({20, 20, 30, 30});
  DisposeRegion(f.screen.ClearSavedArea(&f.window, 0, 0, 0, 0, 0));
  EXPECT_EQ(f.pixmapsLive, 1);
  EXPECT_EQ(f.window.backStorage->status, BackingSaved);
}

// A partly covered window resized while its contents move within it by the bit gravity: the saved part
// moves along, the part the change takes under the cover is saved from the screen at its old place, and the
// hidden part nobody holds contents for is cleared and answered for reporting. Dropped contents (Forget)
// leave the whole hidden part answered: cleared in a pixmap that keeps its size, else with no pixmap left
// (exposed again when it shows).
TEST_F(BackingStore, ShiftedSavedAreasFollowTheContentsOrStartAgain) {
  struct Case {
    const char* name;
    int dx, dy;
    bool keep;
    RegionBox box;  // the window's new box (screen coordinates)
    PixelSet answered;
    bool pixmapKept;
  };
  const RegionBox cover = {30, 0, 100, 100};  // everything right of x 30
  const Case cases[] = {
      // Grown by 10 x 10 in place, the contents moved by the growth (SouthEast).
      {"moved by the gravity", 10, 10, true, {10, 10, 60, 50}, Rect(30, 10, 60, 20), true},
      // Moved 5 left and grown, the contents kept where they were on the screen (Static).
      {"kept on the screen", 5, 0, true, {5, 10, 55, 40}, Rect(50, 10, 55, 40), true},
      // Shrunk by 10 x 10 about the centre: the contents move by -5, -5 and the cut parts go.
      {"shrunk about the centre", -5, -5, true, {10, 10, 40, 30}, {}, true},
      {"dropped, same hidden box", 0, 0, false, {10, 10, 50, 40}, Rect(30, 10, 50, 40), true},
      {"dropped, grown", 0, 0, false, {10, 10, 60, 50}, Rect(30, 10, 60, 50), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    if (&k != cases) {
      TearDown();
      f = BackingFixture();
      SetUp();
    }
    SetAttribute(2);
    auto original = [](int x, int y) { return static_cast<uint32_t>(x * 100 + y); };
    for (int y = 10; y < 40; ++y)
      for (int x = 10; x < 50; ++x) f.Shown(x, y) = original(x, y);
    Cover(cover);
    Paint(0xBAD, cover);
    int oldX = f.window.drawable.x, oldY = f.window.drawable.y;
    TestRegion oldClip;
    Reshape(k.box, cover, &oldClip);
    BoxRegion* answered = f.screen.ShiftSavedAreas(&f.window, k.dx, k.dy, k.keep ? &oldClip : nullptr, oldX, oldY);
    EXPECT_EQ(answered ? PixelsOf(answered) : PixelSet(), k.answered);
    DisposeRegion(answered);
    EXPECT_EQ(f.pixmapsLive, k.pixmapKept ? 1 : 0);
    // Uncovered, the hidden part shows what the contents were at their old place, else the background.
    PixelSet left = Uncover({cover.x1, k.box.y1, k.box.x2, k.box.y2});
    if (!k.pixmapKept) {
      EXPECT_EQ(left, Rect(cover.x1, k.box.y1, k.box.x2, k.box.y2));
      continue;
    }
    EXPECT_TRUE(left.empty());
    int wrong = 0;
    for (int y = k.box.y1; y < k.box.y2; ++y)
      for (int x = cover.x1; x < k.box.x2; ++x) {
        int oldWindowX = x - k.box.x1 - k.dx, oldWindowY = y - k.box.y1 - k.dy;
        bool known = k.keep && !k.answered.count({x, y});
        uint32_t expected = known ? original(oldWindowX + oldX, oldWindowY + oldY) : 7u;
        if (f.Shown(x, y) != expected && ++wrong <= 3)
          ADD_FAILURE() << x << "," << y << ": " << f.Shown(x, y) << ", expected " << expected;
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(BackingStore, ShiftingWithoutAPixmapOrSavedPartDoesNothing) {
  f.window.flags &= ~(kWindowViewable | kWindowRealized | kWindowMapped);
  SetAttribute(1);  // WhenMapped, not viewable: no pixmap, nothing saved
  TestRegion oldClip({{10, 10, 50, 40}});
  EXPECT_EQ(f.screen.ShiftSavedAreas(&f.window, 5, 5, &oldClip, 10, 10), nullptr);
  EXPECT_EQ(f.screen.ShiftSavedAreas(&f.window, 0, 0, nullptr, 10, 10), nullptr);
  EXPECT_EQ(f.saves, 0);
  EXPECT_EQ(f.pixmapsMade, 0);
}


// Scrolling up by 10 rows while the lower half is covered: the rows that come from the covered part are
// copied out of the pixmap (not from what the screen shows there), the rows that move under the cover go
// into the pixmap, and nothing is reported as exposed.
TEST_F(BackingStore, CopyInsideACoveredWindowTakesTheSavedPartsFromThePixmap) {
  SetAttribute(2);
  auto original = [](int x, int y) { return static_cast<uint32_t>(x * 100 + y); };
  for (int y = 10; y < 40; ++y)
    for (int x = 10; x < 50; ++x) f.Shown(x, y) = original(x, y);
  Cover({10, 25, 50, 40});
  Paint(0xBAD, {10, 25, 50, 40});
  ClientGc client(&f.screen);
  client.windowOps.CopyArea = WindowCopy;
  GCRecord& gc = client.gc;
  gc.graphicsExposures = 1;
  ASSERT_TRUE(f.screen.CreateGC(&gc));
  ValidateGCForDrawable(&f.window.drawable, &gc);
  BoxRegion* exposed = gc.ops->CopyArea(&f.window.drawable, &f.window.drawable, &gc, 0, 10, 40, 20, 0, 0);
  EXPECT_TRUE(!exposed || !RegionHasBoxes(exposed));
  DisposeRegion(exposed);
  EXPECT_EQ(gc.graphicsExposures, 1);
  for (int y = 10; y < 25; ++y)
    for (int x = 10; x < 50; ++x) ASSERT_EQ(f.Shown(x, y), original(x, y + 10)) << x << "," << y;
  // Uncovered, the rows moved under the cover show, and the saved rows below them are as they were.
  EXPECT_TRUE(Uncover({10, 25, 50, 40}).empty());
  for (int y = 25; y < 40; ++y)
    for (int x = 10; x < 50; ++x) ASSERT_EQ(f.Shown(x, y), original(x, y < 30 ? y + 10 : y)) << x << "," << y;
  gc.funcs->DestroyGC(&gc);
}

// A covered window with a child of its own backing store: the image of the window takes the covered part
// of each from its own pixmap.
TEST_F(BackingStore, ImagesTakeTheCoveredPartsOfInferiorsFromTheirOwnBackingStore) {
  WindowRecord child{};
  MakeChild(&child, {25, 15, 40, 30});
  f.window.firstChild = f.window.lastChild = &child;
  auto original = [](int x, int y) { return static_cast<uint32_t>(x * 100 + y + (x >= 25 && x < 40 && y >= 15 && y < 30 ? 5000 : 0)); };
  for (int y = 10; y < 40; ++y)
    for (int x = 10; x < 50; ++x) f.Shown(x, y) = original(x, y);
  SetAttribute(2);
  child.flags |= 2u << kWindowBackingStoreShift;
  f.screen.ChangeWindowAttributes(&child, kCWBackingStore);
  ASSERT_TRUE(child.backStorage);
  // A sibling covers the right half of both.
  Cover({30, 10, 50, 40});
  Cover({30, 10, 50, 40}, &child);
  Paint(0xBAD, {30, 10, 50, 40});
  ExpectImageIsOriginal(original);
  FreeChildren({&child});
}

// Two overlapping children, both with backing store and both covered where they overlap: the image shows
// the upper one there, though the lower one's pixmap holds its own background for that part.
TEST_F(BackingStore, ImagesOfOverlappingInferiorsShowTheUpperOne) {
  WindowRecord upper{}, lower{};
  const RegionBox upperBox = {20, 15, 35, 30}, lowerBox = {28, 20, 43, 35};
  MakeChild(&upper, upperBox);
  MakeChild(&lower, lowerBox);
  upper.background.pixel = 11;
  lower.background.pixel = 13;
  f.window.firstChild = &upper;
  f.window.lastChild = &lower;
  upper.nextSib = &lower;
  lower.prevSib = &upper;
  TestRegion upperRegion({upperBox});
  SubtractRegions(&lower.clipList, &lower.clipList, &upperRegion);
  SubtractRegions(&lower.borderClip, &lower.borderClip, &upperRegion);
  auto in = [](const RegionBox& b, int x, int y) { return x >= b.x1 && x < b.x2 && y >= b.y1 && y < b.y2; };
  auto original = [&](int x, int y) {
    return static_cast<uint32_t>(x * 100 + y + (in(upperBox, x, y) ? 5000 : in(lowerBox, x, y) ? 7000 : 0));
  };
  for (int y = 10; y < 40; ++y)
    for (int x = 10; x < 50; ++x) f.Shown(x, y) = original(x, y);
  SetAttribute(2);
  for (WindowRecord* c : {&upper, &lower}) {
    c->flags |= 2u << kWindowBackingStoreShift;
    f.screen.ChangeWindowAttributes(c, kCWBackingStore);
    ASSERT_TRUE(c->backStorage);
  }
  for (WindowRecord* w : {&f.window, &upper, &lower}) Cover({25, 10, 50, 40}, w);
  Paint(0xBAD, {25, 10, 50, 40});
  ExpectImageIsOriginal(original);
  FreeChildren({&upper, &lower});
}

}  // namespace
