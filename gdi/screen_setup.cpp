// Screen set-up: what the Windows display is (visual class, planes), the pixmap formats, visuals and depths
// announced to clients, the default colormap, the procedures in the screen's slots, and the device-layer
// hooks of the main routine.
#include "display_setup.h"

#include <cstring>

#include "backing_store_procs.h"
#include "clip_tree.h"
#include "colormap.h"
#include "dc_record.h"
#include "device_procs.h"
#include "diagnostics.h"
#include "exposures.h"
#include "font_system.h"
#include "gc_ops.h"
#include "gdi_objects.h"
#include "host_window.h"
#include "images.h"
#include "log.h"
#include "palettes.h"
#include "pixmaps.h"
#include "resource.h"
#include "resource_cache.h"
#include "screen_setup.h"
#include "server_main.h"
#include "server_settings.h"
#include "shape.h"
#include "shell_hooks.h"
#include "sundry.h"
#include "window_paint.h"

// Describes the Windows display to the X server and brings the screen up and down. SetupOutput
// detects the display, fills in the pixmap formats and hands sysScreenInit to CreateScreen;
// sysScreenInit then fills the screen record and its procedure slots, makes the default colormap
// and creates the shared memory DCs. The results live in GdiState, whose screen pointer also tells
// whether a screen is up: the visual class and forced plane count can be changed only while it is
// null. sysShutdownScreen undoes the set-up so that a later server generation can run it again.
int DefaultVisualClass = -1;
// Dots per inch; 0 leaves the choice to sysScreenInit, which falls back to the value in GdiState
// or the device's own.
int MonitorResolution = 0;
int BackingStoreSetting = 0;
// A bit mask, of which bit 0 switches the shape extension on.
int ExtensionsSetting = 1;
// Zero means that no size was set, and the Windows screen metrics are used instead.
int DisplayWidthSetting = 0, DisplayHeightSetting = 0;

namespace {


// Only the class is given here; SetupVisuals fills in planes, masks and entries once the display
// is known, and ScreenDefaults assigns the id.
constexpr VisualRecord Visual(uint16_t visualClass) { return VisualRecord{0, visualClass, 0, 0, 0, 0, 0, 0, 0, 0, 0}; }
// Complete as written, because ScreenDefaults does not call SetupVisuals for class 0.
VisualRecord StaticGrayVisuals[1] = {{0, kStaticGray, 1, 2, 1, 0, 0, 0, 0, 0, 0}};
VisualRecord StaticColorVisuals[1] = {Visual(kStaticColor)};
// PseudoColor stands first because the first visual of a list becomes the root visual when no
// preference matches.
VisualRecord PseudoColorVisuals[6] = {Visual(kPseudoColor), Visual(kDirectColor), Visual(kGrayScale),
                                      Visual(kStaticGray),  Visual(kStaticColor), Visual(kTrueColor)};
VisualRecord TrueColorVisuals[1] = {Visual(kTrueColor)};
// Sized for the longest list. The entries run parallel to the visual list in use, and Depths
// points into this array, so it has to outlive the screen.
XID VisualIds[6];
DepthRecord Depths[2];
// The server generation in which VisualIds was last filled.
uint32_t VisualIdsGeneration = 0;

// A view of one of the static arrays above; it owns nothing.
struct VisualList {
  VisualRecord* visuals;
  int count;
};

// The argument is the class from sysDetectDisplay: 0 monochrome, 3 palette, 4 true colour, and 2,
// which takes the default branch.
VisualList ListForClass(int deviceClass) {
  switch (deviceClass) {
    case 0: return {StaticGrayVisuals, 1};
    case 3: return {PseudoColorVisuals, 6};
    case 4: return {TrueColorVisuals, 1};
    default: return {StaticColorVisuals, 1};
  }
}

// The defaults of ScreenDefaults: traps that say which procedure was reached when nothing better is set.
void TrapQueryBestSize(int, uint16_t*, uint16_t*, ScreenRecord*) { WriteLog("mfbQueryBestSize\n"); }
void TrapGetImage(DrawableHeader*, int, int, int, int, int, uint32_t, uint8_t*) { WriteLog("cfbGetImage\n"); }
void TrapGetSpans(DrawableHeader*, int, WirePoint*, uint32_t*, int, uint8_t*) { WriteLog("cfbGetSpans\n"); }
// The window traps return 1, so a caller that tests the result carries on, while the pixmap and
// font traps below return 0 or a null pixmap.
int TrapCreateWindow(WindowRecord*) { WriteLog("cfbCreateWindow\n"); return 1; }
int TrapDestroyWindow(WindowRecord*) { WriteLog("cfbDestroyWindow\n"); return 1; }
int TrapPositionWindow(WindowRecord*, int, int) { WriteLog("cfbPositionWindow\n"); return 1; }
int TrapChangeWindowAttributes(WindowRecord*, uint32_t) { WriteLog("cfbChangeWindowAttributes\n"); return 1; }
int TrapMapWindow(WindowRecord*) { WriteLog("cfbMapWindow\n"); return 1; }
int TrapUnmapWindow(WindowRecord*) { WriteLog("cfbUnmapWindow\n"); return 1; }
void TrapPaintWindow(WindowRecord*, BoxRegion*, int) { WriteLog("cfbPaintWindow\n"); }
void TrapCopyWindow(WindowRecord*, int, int, BoxRegion*) { WriteLog("cfbCopyWindow\n"); }
PixmapRecord* TrapCreatePixmap(ScreenRecord*, int, int, int) { WriteLog("cfbCreatePixmap\n"); return nullptr; }
int TrapDestroyPixmap(PixmapRecord*) { WriteLog("cfbDestroyPixmap\n"); return 0; }
int TrapRealizeFont(ScreenRecord*, FontRecord*) { WriteLog("mfbRealizeFont\n"); return 0; }
int TrapUnrealizeFont(ScreenRecord*, FontRecord*) { WriteLog("mfbUnrealizeFont\n"); return 0; }
// Gives sysGCClipInit the int result that the CreateGC slot needs; SetBackEndSlots later puts
// sysCreateGC in its place.
int GCClipInitProc(GCRecord* gc) {
  sysGCClipInit(gc);
  return 1;
}

// Serves both the map and unmap slots, where the back end has no work but must still report
// success.
int DoNothingWindow(WindowRecord*) { return 1; }
int DoNothingPosition(WindowRecord*, int, int) { return 1; }
int DestroyWindowDone(WindowRecord*) { return 1; }
int FontDone(ScreenRecord*, FontRecord*) { return 1; }
void DoNothingStoreColors(ColormapRecord*, int, ColorItem*) {}
void DoNothingBlockHook(int, void*, WaitTimeout*, uint32_t*) {}
void DoNothingWakeupHook(int, void*, int, uint32_t*) {}
void NoIdleBox(ScreenRecord*, RegionBox*) {}
void NoConfine(ScreenRecord*, RegionBox*) {}
BoxRegion* ClipMaskSlot(PixmapRecord* bitmap) { return ClipMaskToRegion(bitmap); }
// Of the wakeup arguments only the result is passed on to the shell.
void ServerWakeupSlot(int, void*, int result, uint32_t*) { ShellHooks.wakeup(result); }

// Every class frees through sysFreeColormap: a map without a palette has nothing else to free, but the
// installed-colormap record must not outlive it (the next generation's default map is installed over it).
void SetColormapSlots(ScreenRecord* s, int deviceClass) {
  // Only class 3 has cells whose colours can be stored later, so the other classes get a
  // StoreColors that does nothing.
  switch (deviceClass) {
    case 0:
      s->CreateColormap = sysCreateMonoColormap;
      s->FreeColormap = sysFreeColormap;
      s->StoreColors = DoNothingStoreColors;
      s->QuantizeColor = sysQuantizeMono;
      break;
    case 3:
      s->CreateColormap = sysCreatePaletteColormap;
      s->FreeColormap = sysFreeColormap;
      s->StoreColors = sysStoreColors;
      s->QuantizeColor = sysQuantizeColor;
      break;
    case 4:
      s->CreateColormap = InitStaticColormap;
      s->FreeColormap = sysFreeColormap;
      s->StoreColors = DoNothingStoreColors;
      s->QuantizeColor = sysQuantizeColor;
      break;
    default:
      s->CreateColormap = sysCreateFixedColormap;
      s->FreeColormap = sysFreeColormap;
      s->StoreColors = DoNothingStoreColors;
      s->QuantizeColor = sysQuantizeColor;
      break;
  }
}

// Gives these slots a starting value, either a trap, a shared routine or null. It must run before
// SetBackEndSlots, which replaces many of them; run afterwards, it would put the traps back over
// the working procedures.
void SetDefaultSlots(ScreenRecord* s) {
  s->ShutdownScreen = DefaultShutdownScreen;
  s->QueryBestSize = TrapQueryBestSize;
  s->GetImage = TrapGetImage;
  s->GetSpans = TrapGetSpans;
  s->PrepareSourceArea = nullptr;
  s->CreateWindow = TrapCreateWindow;
  s->DestroyWindow = TrapDestroyWindow;
  s->PositionWindow = TrapPositionWindow;
  s->ChangeWindowAttributes = TrapChangeWindowAttributes;
  s->MapWindow = TrapMapWindow;
  s->UnmapWindow = TrapUnmapWindow;
  s->RecomputeClipTree = miRecomputeClipTree;
  s->ClipTreeDone = nullptr;
  s->ExposeWindowRegion = miExposeWindowRegion;
  s->PaintBackground = TrapPaintWindow;
  s->PaintBorder = TrapPaintWindow;
  s->CopyWindow = TrapCopyWindow;
  s->ClearArea = miClearArea;
  s->ClipChanged = nullptr;
  s->CreatePixmap = TrapCreatePixmap;
  s->DestroyPixmap = TrapDestroyPixmap;
  s->RealizeFont = TrapRealizeFont;
  s->UnrealizeFont = TrapUnrealizeFont;
  s->CreateGC = GCClipInitProc;
  s->InstallColormap = sysInstallColormap;
  s->UninstallColormap = sysUninstallColormap;
  s->ListInstalledColormaps = sysListInstalledColormaps;
  s->NewRegion = NewRegion;
  s->InitRegion = InitRegion;
  s->CopyRegion = CopyRegion;
  s->DisposeRegion = DisposeRegion;
  s->UninitRegion = UninitRegion;
  s->IntersectRegions = IntersectRegions;
  s->UnionRegions = UnionRegions;
  s->SubtractRegions = SubtractRegions;
  s->ComplementRegion = ComplementRegion;
  s->ResetRegion = ResetRegion;
  s->ShiftRegion = ShiftRegion;
  s->RegionCoversRect = RegionCoversRect;
  s->RegionContainsPoint = RegionContainsPoint;
  s->RegionHasBoxes = RegionHasBoxes;
  s->MakeRegionEmpty = MakeRegionEmpty;
  s->RegionBounds = RegionBounds;
  s->AppendRegion = AppendRegion;
  s->NormalizeRegion = NormalizeRegion;
  s->ClipMaskToRegion = ClipMaskSlot;
  s->RectanglesToRegion = RectanglesToRegion;
  s->SendGraphicsExposures = miSendGraphicsExposures;
  s->ScreenBlockHook = DoNothingBlockHook;
  s->ScreenWakeupHook = DoNothingWakeupHook;
}

// Overrides the defaults and also fills slots that SetDefaultSlots leaves alone, such as the
// cursor procedures and ScreenSaverControl. GetSpans is not replaced and keeps its trap.
void SetBackEndSlots(ScreenRecord* s) {
  s->ShutdownScreen = sysShutdownScreen;
  s->QueryBestSize = sysQueryBestSize;
  s->ScreenSaverControl = sysScreenSaverControl;
  ScreenSaverLastActivity = MillisecondClock();  // the saver's idle time counts from the screen's start
  s->GetImage = sysGetImage;
  s->PointerIdleBox = NoIdleBox;
  s->CreateWindow = sysCreateWindow;
  s->DestroyWindow = DestroyWindowDone;
  s->PositionWindow = DoNothingPosition;
  s->ChangeWindowAttributes = sysChangeWindowAttributes;
  s->MapWindow = DoNothingWindow;
  s->UnmapWindow = DoNothingWindow;
  s->PaintBackground = sysPaintWindow;
  s->PaintBorder = sysPaintWindow;
  s->CopyWindow = sysCopyWindow;
  s->CreatePixmap = sysCreatePixmap;
  s->DestroyPixmap = sysDestroyPixmap;
  s->RealizeFont = FontDone;
  s->UnrealizeFont = FontDone;
  s->ConfineCursor = NoConfine;
  s->CursorBounds = sysCursorBounds;
  s->ShowCursorImage = sysShowCursorImage;
  s->MakeCursorImage = sysMakeCursorImage;
  s->FreeCursorImage = sysFreeCursorImage;
  s->RecolorCursor = sysRecolorCursor;
  s->MoveCursorTo = sysMoveCursorTo;
  s->CreateGC = sysCreateGC;
  s->ScreenWakeupHook = ServerWakeupSlot;
}

// Picks the smallest listed size that holds the planes: 4 gives 4, 5 gives 8 and 24 gives 24.
// Anything above 32 is answered with 32.
int BitsPerPixelFor(int planes) {
  static const int sizes[] = {1, 4, 8, 16, 24, 32};
  for (int bpp : sizes) {
    if (bpp >= planes) return bpp;
  }
  return 32;
}

// Drops the brush, pen and region selections but not the font, which sysShutdownScreen handles
// separately for the root DC.
void ReleaseDcSelections(DcRecord* dc) {
  if (!dc) return;
  sysSelectBrush(dc, nullptr, nullptr, nullptr);
  sysSelectPen(dc, nullptr);
  sysSelectRgn(dc, nullptr);
}

void FreeMemoryDcs() {
  // Holds the addresses of the GdiState fields, so that each can be set to null after its record
  // is freed and no stale pointer stays behind for the next generation.
  DcRecord** records[4] = {&GdiState.PrimaryMemoryDc, &GdiState.SecondaryMemoryDc, &GdiState.GlyphMemoryDc,
                           &GdiState.BackingMemoryDc};
  for (DcRecord** r : records) {
    FreeMemoryDcRecord(*r);
    *r = nullptr;
  }
}

}  // namespace

// The shell raises the X screen to at least the display before the screen is set up.
void SetXScreenSize(int width, int height) {
  DisplayWidthSetting = width;
  DisplayHeightSetting = height;
}

int VirtualScreenWidth() { return DisplayWidthSetting > 0 ? DisplayWidthSetting : GetSystemMetrics(SM_CXSCREEN); }
int VirtualScreenHeight() { return DisplayHeightSetting > 0 ? DisplayHeightSetting : GetSystemMetrics(SM_CYSCREEN); }

// Settles planes, colours and visual class in GdiState. A 32-bit display ends as 24 planes, class
// 4; an 8-bit palette display as 8 planes, class 3; a 4-plane display without a palette as class 2
// with 16 colours.
int sysDetectDisplay(HDC hdc) {
  GdiBackEndState& g = GdiState;
  int planes = g.planes;
  bool palette = false;
  if (g.colorMode == 1) g.MonochromeMode = 1;
  if (!g.MonochromeMode) {
    // A forced plane count skips the device query and leaves palette false, so 8 forced planes
    // give class 2 and not 3.
    if (g.hardPlanes != 0) {
      planes = g.hardPlanes;
    } else {
      planes = GetDeviceCaps(hdc, BITSPIXEL) * GetDeviceCaps(hdc, PLANES);
      palette = (GetDeviceCaps(hdc, RASTERCAPS) & RC_PALETTE) != 0;
      // Colour modes 2 and 3 hold only on a 4-plane display, which they turn into a palette one.
      // On other displays the mode falls back to 0.
      if (g.colorMode == 2 || g.colorMode == 3) {
        if (planes == 4) {
          palette = true;
        } else {
          g.colorMode = 0;
        }
      }
    }
  }
  // Monochrome can come from the settings or from a one-plane display; all three fields are set so
  // that they agree either way.
  if (g.MonochromeMode || planes == 1) {
    planes = 1;
    g.MonochromeMode = 1;
    g.colorMode = 1;
  }
  // Every deeper display is treated as 24 planes, which lets sysPixelColor use a pixel directly as
  // a COLORREF.
  if (planes > 8) {
    planes = 24;
    palette = false;
    g.MonochromeMode = 0;
  }
  g.planes = planes;
  g.colours = 1u << planes;
  g.hasPalette = palette;
  g.DeviceVisualClass = g.MonochromeMode ? 0 : (palette ? 3 : (planes > 8 ? 4 : 2));
  return g.DeviceVisualClass;
}

// Leaves vid untouched, so ids given earlier in the same generation survive a second call.
void SetupVisuals(VisualRecord* visuals, int count, int planes) {
  int colorMode = GdiState.colorMode;
  for (int i = 0; i < count; ++i) {
    VisualRecord& v = visuals[i];
    v.bitsPerRGBValue = colorMode == 2 ? 4 : (colorMode == 3 ? 6 : 8);
    v.nplanes = static_cast<uint16_t>(planes);
    v.redMask = v.greenMask = v.blueMask = 0;
    v.offsetRed = v.offsetGreen = v.offsetBlue = 0;
    if (v.visualClass == kStaticColor || v.visualClass == kTrueColor || v.visualClass == kDirectColor) {
      // Red gets a third of the planes rounded up, green half of the rest rounded up, blue what
      // remains. 8 planes split 3, 3, 2 with masks 0x07, 0x38 and 0xc0; 24 split 8, 8, 8 with red
      // in the low byte, as in a COLORREF.
      int r = (planes + 2) / 3, g = (planes - r + 1) / 2, b = planes - r - g;
      v.redMask = (1u << r) - 1;
      v.greenMask = ((1u << g) - 1) << r;
      v.blueMask = ((1u << b) - 1) << (r + g);
      v.offsetGreen = static_cast<uint32_t>(r);
      v.offsetBlue = static_cast<uint32_t>(r + g);
      // StaticColor has one entry per pixel value, but the other two are indexed per channel. Red
      // is never narrower than green or blue, so its size covers all three: 256 entries at 24
      // planes.
      uint32_t entries = v.visualClass == kStaticColor ? (1u << planes) : (1u << r);
      // The field has 16 bits, and 65536 would wrap to 0 without the limit.
      v.colormapEntries = static_cast<uint16_t>(entries > 0xffff ? 0xffff : entries);
    } else {
      uint32_t entries = 1u << planes;
      v.colormapEntries = static_cast<uint16_t>(entries > 0xffff ? 0xffff : entries);
    }
  }
}

// Expects sysDetectDisplay to have run. The visuals are completed first, since the depths, the ids
// and the root depth are all taken from them.
int ScreenDefaults(ScreenRecord* screen, int index, int width, int height, int dpiX, int dpiY, int) {
  int deviceClass = GdiState.DeviceVisualClass;
  int planes = GdiState.planes;
  VisualList list = ListForClass(deviceClass);
  if (deviceClass != 0) SetupVisuals(list.visuals, list.count, planes);
  if (deviceClass == 0) {
    Depths[0] = {1, 1, VisualIds};
  } else {
    // Depth 1 stays available for bitmaps but has no visuals, so windows with a visual use the
    // second depth.
    Depths[0] = {1, 0, nullptr};
    Depths[1] = {static_cast<uint8_t>(planes), static_cast<uint16_t>(list.count), VisualIds};
  }
  SetColormapSlots(screen, deviceClass);
  // Fresh ids are needed in each server generation, and also when the list now chosen has never
  // had any.
  if (VisualIdsGeneration != ServerGeneration || list.visuals[0].vid == 0) {
    // The same id goes into the visual and into the table that Depths points to; the two must
    // agree.
    for (int i = 0; i < list.count; ++i) VisualIds[i] = list.visuals[i].vid = FakeClientID(0);
    VisualIdsGeneration = ServerGeneration;
  }
  screen->index = index;
  screen->width = static_cast<uint16_t>(width);
  screen->height = static_cast<uint16_t>(height);
  // An inch is 25.4 mm, kept in whole numbers by scaling both sides by ten: 1920 pixels at 96 dpi
  // give 487680 / 960 = 508 mm. An unknown dpi gives 0 and avoids dividing by zero.
  screen->mmWidth = static_cast<uint16_t>(dpiX > 0 ? width * 254 / (dpiX * 10) : 0);
  screen->mmHeight = static_cast<uint16_t>(dpiY > 0 ? height * 254 / (dpiY * 10) : 0);
  screen->numDepths = deviceClass == 0 ? 1 : 2;
  screen->allowedDepths = Depths;
  screen->minInstalledCmaps = screen->maxInstalledCmaps = 1;
  screen->backingStoreSupport = 2;
  screen->saveUnderSupport = 0;
  // Placeholders until CreateDefaultColormap finds the real pixels.
  screen->whitePixel = screen->blackPixel = 0;
  screen->numVisuals = static_cast<uint16_t>(list.count);
  screen->visuals = list.visuals;
  SetDefaultSlots(screen);
  // Only the id is reserved here; CreateDefaultColormap makes the map under it.
  screen->defColormap = FakeClientID(0);
  const VisualRecord* root = &list.visuals[0];
  // A preferred class that this display does not offer is passed over, and the first visual
  // remains the root.
  if (DefaultVisualClass >= 0) {
    for (int i = 0; i < list.count; ++i) {
      if (list.visuals[i].visualClass == DefaultVisualClass) {
        root = &list.visuals[i];
        break;
      }
    }
  }
  // Records the class really in use, which also becomes the preference for the next generation
  // unless it is set again in between.
  DefaultVisualClass = root->visualClass;
  screen->rootVisual = root->vid;
  screen->rootDepth = static_cast<uint8_t>(root->nplanes);
  return 1;
}

// Returns null when the root id matches none of the screen's visuals; CreateDefaultColormap treats
// that as failure.
const VisualRecord* RootVisualRecord(const ScreenRecord* screen) {
  for (int i = 0; i < screen->numVisuals; ++i) {
    if (screen->visuals[i].vid == screen->rootVisual) return &screen->visuals[i];
  }
  return nullptr;
}

namespace {

// A read-only cell for one grey level; false when it cannot be had.
bool AllocateGrey(ColormapRecord* colormap, uint16_t level, uint32_t* pixel) {
  // AllocateColor takes the three levels by pointer, so it is given local copies.
  uint16_t r = level, g = level, b = level;
  return AllocateColor(colormap, &r, &g, &b, pixel, 0) == Success;
}

// The range test comes first because it guards the index into the red cells.
bool CellInUse(const ColormapRecord* colormap, uint32_t pixel) {
  return pixel < colormap->visual->colormapEntries && colormap->red[pixel].references != kCellFree;
}

}  // namespace

// Needs the visuals, the reserved id and the colormap slots from ScreenDefaults. Returns 0 if the
// map or its black or white pixel cannot be had.
int CreateDefaultColormap(ScreenRecord* screen) {
  auto* visual = const_cast<VisualRecord*>(RootVisualRecord(screen));
  if (!visual) return 0;
  bool trueColor = GdiState.DeviceVisualClass == kTrueColor;
  ColormapRecord* colormap = nullptr;
  if (NewColormap(screen->defColormap, screen, visual, &colormap, trueColor ? kAllocAll : kAllocNone, 0) != Success)
    return 0;
  // The highest pixel value, for instance 255 with 8 planes.
  uint32_t last = GdiState.colours - 1;
  if (visual->visualClass == kPseudoColor) {
    // Pixel 0 is taken for black if the new map already holds that cell. Otherwise black is
    // allocated like any other colour and may land on another pixel; white is treated the same way
    // at the last cell.
    if (CellInUse(colormap, 0)) screen->blackPixel = 0;
    else if (!AllocateGrey(colormap, 0, &screen->blackPixel)) return 0;
    if (CellInUse(colormap, last)) screen->whitePixel = last;
    else if (!AllocateGrey(colormap, 0xFFFF, &screen->whitePixel)) return 0;
  } else if (trueColor) {
    // With true colour the pixels follow from the visual's masks, so they are asked for rather
    // than assumed.
    if (!AllocateGrey(colormap, 0xFFFF, &screen->whitePixel) || !AllocateGrey(colormap, 0, &screen->blackPixel))
      return 0;
  } else {
    // Also reached on a palette display whose root visual is not PseudoColor.
    screen->blackPixel = 0;
    screen->whitePixel = last;
  }
  // Installed last, when the black and white pixels that sysPixelColor compares against are known.
  if (screen->InstallColormap) screen->InstallColormap(colormap);
  return 1;
}

// The order matters: display facts and dpi first, then private space, the screen record, the
// colormap and the memory DCs. Returns 0 on failure.
int sysScreenInit(int index, ScreenRecord* screen, int argc, char** argv) {
  // SetupOutput has normally done this already; zero planes means that no detection has run yet.
  if (GdiState.planes == 0) sysDetectDisplay(RootDeviceContext());
  if (!GdiState.graphicsApplied) {
    // The settings record applies these at start-up once it exists; until then they come from the INI file.
    GraphicsModeRecord record;
    ReadGraphicsModeRecord(&record);
    ApplyGraphicsMode(&record);
  }
  // An explicit resolution wins, then a dpi already in GdiState, and the device is asked last.
  if (MonitorResolution > 0) {
    GdiState.dpi = MonitorResolution;
  } else if (GdiState.dpi == 0) {
    GdiState.dpi = GetDeviceCaps(RootDeviceContext(), LOGPIXELSX);
  }
  // The private indexes belong to one server generation and are requested again when it changes; 0
  // marks that none has been requested.
  if (GdiState.privatesGeneration != ServerGeneration || GdiState.privatesGeneration == 0) {
    GdiState.windowPrivateIndex = NewWindowPrivateIndex();
    GdiState.gcPrivateIndex = NewGCPrivateIndex();
    GdiState.privatesGeneration = ServerGeneration ? ServerGeneration : 1;
  }
  if (!ReserveWindowPrivateSpace(screen, GdiState.windowPrivateIndex, sizeof(WindowGdiPrivate))) return 0;
  if (!ReserveGCPrivateSpace(screen, GdiState.gcPrivateIndex, sizeof(GdiGcState))) return 0;
  int width = VirtualScreenWidth(), height = VirtualScreenHeight();
  ScreenDefaults(screen, 0, width, height, GdiState.dpi, GdiState.dpi, width);
  SetBackEndSlots(screen);
  // Comes after both slot functions, so that backing store starts from the back end's procedures
  // and not from the traps.
  if (!BackingStoreDisabled) miBSInitScreen(screen, sysBackingStoreDeviceProcs());
  // Set before the colormap is made, and taken back if that fails, so that the settings are not
  // left locked by a screen that never came up.
  GdiState.screen = screen;
  if (!CreateDefaultColormap(screen)) {
    GdiState.screen = nullptr;
    return 0;
  }
  InitResourceCache(GdiState.colours);
  // Created after the last step that can fail, so the early returns have no memory DCs to free.
  GdiState.PrimaryMemoryDc = NewMemoryDcRecord();
  GdiState.SecondaryMemoryDc = NewMemoryDcRecord();
  GdiState.GlyphMemoryDc = NewMemoryDcRecord();
  GdiState.BackingMemoryDc = NewMemoryDcRecord();
  LogServerDiagnostics();
  return 1;
}

// Detection has to come first, since the second pixmap format depends on the plane count. A
// monochrome display announces the 1-bit format alone.
int SetupOutput(OutputInfoRecord* info, int argc, char** argv) {
  if (GdiState.planes == 0) sysDetectDisplay(RootDeviceContext());
  info->imageByteOrder = 1;
  info->bitmapScanlineUnit = 8;
  info->bitmapScanlinePad = 16;
  info->bitmapBitOrder = 1;
  // The fields are depth, bits per pixel and row padding in bits. A 1-bit row of 20 pixels
  // therefore takes 32 bits, while rows of the deeper format are padded to 32.
  info->formats[0] = {1, 1, 16};
  info->numPixmapFormats = 1;
  GdiState.bitsPerPixel = 1;
  if (!GdiState.MonochromeMode) {
    int bpp = BitsPerPixelFor(GdiState.planes);
    info->formats[1] = {static_cast<uint8_t>(GdiState.planes), static_cast<uint8_t>(bpp), 32};
    info->numPixmapFormats = 2;
    GdiState.bitsPerPixel = bpp;
  }
  // CreateScreen receives sysScreenInit as its callback, and its result is passed back unchanged.
  return CreateScreen(sysScreenInit, argc, argv);
}

// Clearing the pointer also lets SetDefaultVisualClass and SetHardPlanes take effect again.
int DefaultShutdownScreen(int, ScreenRecord*) {
  GdiState.screen = nullptr;
  return 1;
}

int sysShutdownScreen(int index, ScreenRecord* screen) {
  // Painting stops first, before the DCs it might use lose their selections.
  ShellHooks.stopServerPainting();
  DefaultShutdownScreen(index, screen);
  // Selections are dropped while the records still exist; FreeMemoryDcs below frees them.
  ReleaseDcSelections(GdiState.PrimaryMemoryDc);
  ReleaseDcSelections(GdiState.SecondaryMemoryDc);
  ReleaseDcSelections(GdiState.GlyphMemoryDc);
  ReleaseDcSelections(GdiState.BackingMemoryDc);
  // The root window's DC is only borrowed here: its selections are cleared, but the record is not
  // freed.
  DcRecord* root = RootHostWindow ? RootHostWindow->dc : nullptr;
  ReleaseDcSelections(root);
  DumpResourceCacheStatistics();
  FreeMemoryDcs();
  // The window manager's display font and desktop display context belong to the window manager, which
  // releases them itself until its own shutdown lands.
  if (root) sysSelectFont(root, nullptr, nullptr);
  return 1;
}

// The short way out: it frees the memory DCs without clearing their selections first and hands
// over to the shell last.
void sysAbort() {
  DumpResourceCacheStatistics();
  FreeMemoryDcs();
  ShellHooks.abortShell();
}

// Returns how many words it takes, 0 when the option is not known here. "-config" followed by a
// value takes 2, but 1 when it ends the line or the next word starts with a dash. Nothing is
// stored.
int sysProcessArgument(int count, char** words, int i) {
  if (i < 0 || i >= count || !words[i]) return 0;
  if (std::strcmp(words[i], "-optimize") == 0 || std::strcmp(words[i], "-desktop") == 0) return 1;
  if (std::strcmp(words[i], "-config") == 0) {
    return (i + 1 < count && words[i + 1] && words[i + 1][0] != '-') ? 2 : 1;
  }
  return 0;
}

void sysServerExitHook() {}
// The font dialogs need the alias handling; the engine's services table is whatever the last generation set.
void sysConfigModeInit() { InitFontSystem(FontEngine); }
void sysConfigModeExit() {}

// Can be called while a screen is up, but the visual class is then ignored, and a new resolution
// waits for the next sysScreenInit.
void ApplyScreenSettings(const ServerSettings& s) {
  ExtensionsSetting = s.Extensions;
  SetDefaultVisualClass(s.DefaultVisualClass);
  SetMonitorResolution(s.MonitorResolution);
}

// Values outside 0 to 5 become -1, meaning no preference.
void SetDefaultVisualClass(int visualClass) {
  if (!GdiState.screen) DefaultVisualClass = visualClass >= 0 && visualClass <= 5 ? visualClass : -1;
}

void SetMonitorResolution(int dotsPerInch) { MonitorResolution = dotsPerInch > 0 ? dotsPerInch : 0; }

// Out-of-range counts become 0, which returns the choice to the device. The value is read by
// sysDetectDisplay, where any count above 8 ends as 24.
void SetHardPlanes(int planes) {
  if (!GdiState.screen) GdiState.hardPlanes = planes > 0 && planes <= 32 ? planes : 0;
}

void RegisterBuiltinExtensions(int, char**) {
  // Only the shape extension depends on the setting; the sundry one is set up regardless.
  if (ExtensionsSetting & 1) InitShapeExtension();
  InitSundryExtension();
}
