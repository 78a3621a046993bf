// Test peers for the GDI back end: a platform table that captures the log, answers INI reads from a map and
// records deferred calls; a real screen set up from the Windows display; GCs and pixmaps of that screen,
// with the pixmaps' pixels read and written through GetDIBits / SetDIBits.
#pragma once
#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "gc.h"
#include "os_platform.h"
#include "screen.h"

class PlatformSpy {
 public:
  PlatformSpy();
  ~PlatformSpy();
  PlatformSpy(const PlatformSpy&) = delete;
  PlatformSpy& operator=(const PlatformSpy&) = delete;

  std::vector<std::string> log;  // lines without their CR LF
  std::map<std::string, std::string> ini;  // key -> value read from the server's section
  int deferredCalls = 0;
  DeferredFunction lastDeferred = nullptr;
  bool Logged(const std::string& line) const;

  static PlatformSpy* current;

 private:
  OsPlatformOps ops_;
  const OsPlatformOps* previous_;
};

// The screen as SetupOutput makes it, shut down and freed at the end.
class TestScreen {
 public:
  explicit TestScreen(int graphicsMode = 1);
  ~TestScreen();
  ScreenRecord* screen() const { return screen_; }

  PixmapRecord* NewPixmap(int width, int height, int depth = 0);
  GCRecord* NewGC(int depth = 0);
  void FreeGC(GCRecord* gc);
  void Validate(GCRecord* gc, DrawableHeader* drawable);

 private:
  ScreenRecord* screen_ = nullptr;
  std::vector<PixmapRecord*> pixmaps_;
  std::vector<GCRecord*> gcs_;
};

// Pixels of a screen-depth pixmap as X pixel values (red in the low byte, as TrueColor COLORREFs).
std::vector<uint32_t> ReadPixmap(PixmapRecord* pixmap);
void WritePixmap(PixmapRecord* pixmap, const std::vector<uint32_t>& pixels);
// The pixel an X raster function gives for source s over destination d, within mask m and plane mask p.
uint32_t XRop(int function, uint32_t s, uint32_t d, uint32_t p, uint32_t m);
// Applies the graphics settings as GraphicsMode and DrawingOperation0-11 values read from the INI file.
void ApplyModeFromIni(PlatformSpy& spy, int graphicsMode, const std::vector<int>& operations = {});
