/*
 * Runs the GDI back end on a real display inside a test, without its log file or INI file. A
 * PlatformSpy installs its own platform table for its lifetime, and a TestScreen sets up the
 * screen and owns the GCs and pixmaps made from it; both work on process-wide state, so one of
 * each may live at a time. A test writes pixels, validates the GC, draws and reads the pixels
 * back, and XRop computes what it should find. Reading or writing takes the bitmap out of its
 * device context, so Validate must run again before the next drawing.
 */
#include "gdi_fixture.h"

#include <algorithm>
#include <cstring>

#include "client.h"
#include "dc_record.h"
#include "display_setup.h"
#include "gc_ops.h"
#include "heap.h"
#include "log.h"
#include "pixmaps.h"
#include "resource.h"
#include "resource_cache.h"

PlatformSpy* PlatformSpy::current = nullptr;

// Starts from a copy of the installed table and replaces four entries; the rest keep working as
// before. The lambdas capture nothing and find the spy through current, which is therefore set
// before the table goes live.
PlatformSpy::PlatformSpy() : ops_(*OsPlatform), previous_(OsPlatform) {
  current = this;
  ops_.CreateTextFile = [](const char*) { return true; };
  ops_.AppendToFile = [](const char*, const char* bytes, size_t length) {
    std::string line(bytes, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    current->log.push_back(line);
    return true;
  };
  ops_.ReadProfileString = [](const char* file, const char* section, const char* key, const char* fallback,
                              char* buffer, int size) -> int {
    std::string value = fallback ? fallback : "";
    if (key) {
      auto it = current->ini.find(key);
      if (it != current->ini.end()) value = it->second;
    }
    std::snprintf(buffer, static_cast<size_t>(size), "%s", value.c_str());
    return static_cast<int>(std::strlen(buffer));
  };
  ops_.ScheduleDeferredCall = [](uint32_t, int, DeferredFunction function, void*) {
    ++current->deferredCalls;
    current->lastDeferred = function;
  };
  SetOsPlatform(&ops_);
  ResetLogForTests();
}

PlatformSpy::~PlatformSpy() {
  // The table in ops_ dies with the spy, so the previous one must be back in place first.
  SetOsPlatform(previous_);
  ResetLogForTests();
  current = nullptr;
}

bool PlatformSpy::Logged(const std::string& line) const {
  return std::find(log.begin(), log.end(), line) != log.end();
}

void ApplyModeFromIni(PlatformSpy& spy, int graphicsMode, const std::vector<int>& operations) {
  spy.ini["GraphicsMode"] = std::to_string(graphicsMode);
  for (size_t i = 0; i < operations.size(); ++i) spy.ini["DrawingOperation" + std::to_string(i)] = std::to_string(operations[i]);
  GraphicsModeRecord record;
  ReadGraphicsModeRecord(&record);
  ApplyGraphicsMode(&record);
}

namespace {

// The server's own client holds the screen's default colormap as a resource, as in a running server.
void StartServerClientResources() {
  if (!ServerClient) {
    ServerClient = static_cast<ClientRecord*>(Xalloc(sizeof(ClientRecord)));
    InitClientRecord(ServerClient, 0, nullptr);
  }
  ReleaseClientResources(ServerClient);
  InitClientResourceTable(ServerClient);
}

}  // namespace

TestScreen::TestScreen(int graphicsMode) {
  if (!SharedMemoryDc) SharedMemoryDc = NewMemoryDcRecord();
  StartServerClientResources();
  GraphicsModeRecord record{};
  record.graphicsMode = graphicsMode;
  record.resourceUsage = 1;
  ApplyGraphicsMode(&record);
  int index = SetupOutput(&OutputInfo, 0, nullptr);
  if (index >= 0) screen_ = OutputInfo.screens[index];
}

// GCs and pixmaps go while the screen they came from still exists. FreeGC takes its GC out of
// gcs_, which is what ends the first loop.
TestScreen::~TestScreen() {
  while (!gcs_.empty()) FreeGC(gcs_.back());
  for (PixmapRecord* p : pixmaps_) {
    // Forces the count down to the fixture's single reference, so that one call is enough whatever
    // references a test left on the pixmap.
    p->references = 1;
    sysDestroyPixmap(p);
  }
  if (!screen_) return;
  ReleaseClientResources(ServerClient);
  screen_->ShutdownScreen(screen_->index, screen_);
  FreeScreenRecord(screen_);
  OutputInfo.screens[0] = nullptr;
  OutputInfo.numScreens = 0;
}

PixmapRecord* TestScreen::NewPixmap(int width, int height, int depth) {
  PixmapRecord* p = screen_->CreatePixmap(screen_, width, height, depth ? depth : screen_->rootDepth);
  if (p) {
    ++p->references;  // the fixture's own reference, dropped at the end
    pixmaps_.push_back(p);
    sysDestroyPixmap(p);
  }
  return p;
}

GCRecord* TestScreen::NewGC(int depth) {
  auto* gc = static_cast<GCRecord*>(Xalloc(screen_->totalGCSize));
  // Must come before LayOutGCPrivates, whose work it would wipe out.
  std::memset(gc, 0, screen_->totalGCSize);
  LayOutGCPrivates(gc, screen_);
  gc->screen = screen_;
  gc->depth = static_cast<uint8_t>(depth ? depth : screen_->rootDepth);
  gc->alu = 3;
  gc->planemask = 0xFFFFFFFFu;
  gc->fgPixel = 0;
  gc->bgPixel = 1;
  gc->capStyle = 1;
  static uint8_t dashes[2] = {4, 4};
  gc->dash = dashes;
  gc->numInDashList = 2;
  gc->graphicsExposures = 1;
  gc->stateChanges = kGCAllComponents;
  if (!screen_->CreateGC(gc)) {
    Xdealloc(gc);
    return nullptr;
  }
  gcs_.push_back(gc);
  return gc;
}

void TestScreen::FreeGC(GCRecord* gc) {
  gc->funcs->DestroyGC(gc);
  Xdealloc(gc);
  gcs_.erase(std::remove(gcs_.begin(), gcs_.end(), gc), gcs_.end());
}

void TestScreen::Validate(GCRecord* gc, DrawableHeader* drawable) {
  // The flags are cleared before the call, so any that ValidateGC itself raises stay set for the
  // next validation.
  uint32_t changes = gc->stateChanges;
  gc->stateChanges = 0;
  gc->funcs->ValidateGC(gc, changes, drawable);
  gc->serialNumber = drawable->serialNumber;
}

namespace {

uint32_t ToDib(uint32_t pixel) { return ((pixel & 0xff) << 16) | (pixel & 0xff00) | ((pixel >> 16) & 0xff); }

BITMAPINFO TopDownInfo(int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // A negative height asks for rows from the top down, so pixel (x, y) is at y * width + x.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

// A bitmap must not be selected while its bits are read or written.
void Deselect(PixmapRecord* pixmap) {
  PixmapNode* node = PixmapNodeOf(pixmap);
  if (node->boundDc && node->boundDc->pixmap == pixmap) {
    sysSelectPixmap(node->boundDc, nullptr);
    // This GC was set up for the context that just lost its pixmap. The bit makes its serial
    // number differ from the drawable's, so it no longer counts as validated.
    if (node->boundDc->gc) node->boundDc->gc->serialNumber |= kGCChangedSerialBit;
  }
}

}  // namespace

std::vector<uint32_t> ReadPixmap(PixmapRecord* pixmap) {
  // GDI batches drawing calls, and pending ones have to reach the bitmap before its bits are read.
  GdiFlush();
  Deselect(pixmap);
  int w = pixmap->drawable.width, h = pixmap->drawable.height;
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
  BITMAPINFO info = TopDownInfo(w, h);
  HDC dc = CreateCompatibleDC(nullptr);
  GetDIBits(dc, static_cast<HBITMAP>(PixmapNodeOf(pixmap)->node.handle), 0, h, pixels.data(), &info, DIB_RGB_COLORS);
  DeleteDC(dc);
  for (uint32_t& p : pixels) p = ToDib(p & 0xffffff);  // the same swap turns DIB order back into X pixels
  return pixels;
}

void WritePixmap(PixmapRecord* pixmap, const std::vector<uint32_t>& pixels) {
  Deselect(pixmap);
  int w = pixmap->drawable.width, h = pixmap->drawable.height;
  std::vector<uint32_t> dib(pixels.size());
  for (size_t i = 0; i < pixels.size(); ++i) dib[i] = ToDib(pixels[i]);
  BITMAPINFO info = TopDownInfo(w, h);
  HDC dc = CreateCompatibleDC(nullptr);
  SetDIBits(dc, static_cast<HBITMAP>(PixmapNodeOf(pixmap)->node.handle), 0, h, dib.data(), &info, DIB_RGB_COLORS);
  DeleteDC(dc);
}

uint32_t XRop(int function, uint32_t s, uint32_t d, uint32_t p, uint32_t m) {
  // The function's truth table: bit (2 * s + d) of the function number, per bit position.
  uint32_t out = 0;
  for (int i = 0; i < 32; ++i) {
    uint32_t sb = (s >> i) & 1, db = (d >> i) & 1;
    // The table is read from its top bit: s = 1, d = 0 picks bit 1. Copy is 3, binary 0011, so s =
    // 1 gives 1 and s = 0 gives 0 whatever d is; xor is 6, binary 0110, and gives 1 only where s
    // and d differ.
    out |= static_cast<uint32_t>((function >> (3 - (2 * sb + db))) & 1) << i;
  }
  return ((out & p) | (d & ~p)) & m;
}
