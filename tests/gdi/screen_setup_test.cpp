// Screen set-up from the Windows display under Wine, the visual lists and their masks, the drawing-mode
// settings that rewrite the operation vectors, and the diagnostics dump in the log.
#include <gtest/gtest.h>

#include <cstring>

#include "backing_store.h"
#include "clip_tree.h"
#include "colormap.h"
#include "errors.h"
#include "resource.h"
#include "diagnostics.h"
#include "display_setup.h"
#include "drawing_ops.h"
#include "exposures.h"
#include "gc_ops.h"
#include "gdi_fixture.h"
#include "gdi_objects.h"
#include "images.h"
#include "polygon_fill.h"
#include "window_paint.h"

namespace {

// Checks screen set-up from display detection through the visuals and defaults to the installed
// procedures, and also the device options and the modes that rewrite the operation vectors. Much
// of this works on globals, so tests that write GdiState directly hold a SavedDetection, which
// copies it on construction and puts it back when the test ends, even after a failed assertion.
// The set-up tests build a TestScreen and then read its procedure slots or the log caught by
// PlatformSpy. Settings must be in place before that screen is built, because its constructor runs
// the whole set-up.
struct SavedDetection {
  GdiBackEndState saved = GdiState;
  ~SavedDetection() { GdiState = saved; }
};

int Detect(int colorMode, int hardPlanes) {
  GdiState.colorMode = colorMode;
  GdiState.hardPlanes = hardPlanes;
  GdiState.MonochromeMode = 0;
  HDC screen = GetDC(nullptr);
  int result = sysDetectDisplay(screen);
  ReleaseDC(nullptr, screen);
  return result;
}

TEST(DisplayDetection, ClassesFromTheDeviceAndTheSettings) {
  SavedDetection keep;
  EXPECT_EQ(Detect(0, 0), 4);  // Wine's display has more than 8 bits per pixel
  EXPECT_EQ(GdiState.planes, 24);
  EXPECT_EQ(GdiState.colours, 16777216u);
  EXPECT_EQ(Detect(2, 0), 4);
  EXPECT_EQ(GdiState.colorMode, 0);  // EGA needs 4 planes
  EXPECT_EQ(Detect(0, 8), 2);  // forced planes never give a palette
  EXPECT_EQ(GdiState.planes, 8);
  EXPECT_EQ(Detect(0, 4), 2);
  // Mode 1 wins over the forced 8 planes and gives class 0, StaticGray, with a single plane.
  EXPECT_EQ(Detect(1, 8), 0);
  EXPECT_EQ(GdiState.planes, 1);
}

TEST(Visuals, MasksAndEntriesByPlaneCount) {
  SavedDetection keep;
  GdiState.colorMode = 0;
  VisualRecord v[2] = {};
  v[0].visualClass = 2;
  v[1].visualClass = 4;
  // Four planes split into 2 red, 1 green and 1 blue bit. The StaticColor visual has one entry per
  // pixel value, 16, while TrueColor counts the values of its widest component, 4.
  SetupVisuals(v, 2, 4);
  EXPECT_EQ(v[0].redMask, 0x3u);
  EXPECT_EQ(v[0].greenMask, 0x4u);
  EXPECT_EQ(v[0].blueMask, 0x8u);
  EXPECT_EQ(v[0].colormapEntries, 16);
  EXPECT_EQ(v[1].colormapEntries, 4);
  SetupVisuals(v, 2, 8);
  EXPECT_EQ(v[0].redMask, 0x07u);
  EXPECT_EQ(v[0].greenMask, 0x38u);
  EXPECT_EQ(v[0].blueMask, 0xc0u);
  SetupVisuals(v, 2, 24);
  EXPECT_EQ(v[1].redMask, 0xffu);
  EXPECT_EQ(v[1].greenMask, 0xff00u);
  EXPECT_EQ(v[1].blueMask, 0xff0000u);
  EXPECT_EQ(v[1].offsetGreen, 8u);
  EXPECT_EQ(v[1].offsetBlue, 16u);
  EXPECT_EQ(v[1].bitsPerRGBValue, 8);
  GdiState.colorMode = 3;
  SetupVisuals(v, 1, 4);
  EXPECT_EQ(v[0].bitsPerRGBValue, 6);
}

TEST(ScreenDefaultsTest, MillimetresAndTheRootVisual) {
  SavedDetection keep;
  // SavedDetection covers GdiState only, so this global is kept by hand and put back on the last
  // line.
  int savedClass = DefaultVisualClass;
  ScreenRecord screen{};
  GdiState.DeviceVisualClass = 3;
  GdiState.planes = 8;
  GdiState.colours = 256;
  DefaultVisualClass = 4;
  ScreenDefaults(&screen, 0, 1024, 768, 96, 96, 1024);
  // 1024 pixels at 96 per inch are 270.9 mm, cut down to 270.
  EXPECT_EQ(screen.mmWidth, 270);
  EXPECT_EQ(screen.numVisuals, 6);
  // The palette display offers six visuals, and the wanted class 4 picks the last of them as root.
  EXPECT_EQ(screen.rootVisual, screen.visuals[5].vid);
  EXPECT_EQ(screen.rootDepth, 8);
  EXPECT_EQ(screen.allowedDepths[1].numVids, 6);
  GdiState.DeviceVisualClass = 4;
  GdiState.planes = 24;
  // One TrueColor visual is all this display offers, so the wish for class 1 cannot be met and
  // set-up overwrites it with 4.
  DefaultVisualClass = 1;
  ScreenDefaults(&screen, 0, 1000, 500, 100, 100, 1000);
  EXPECT_EQ(screen.mmWidth, 254);
  EXPECT_EQ(screen.numVisuals, 1);
  EXPECT_EQ(DefaultVisualClass, 4);
  EXPECT_EQ(screen.rootDepth, 24);
  DefaultVisualClass = savedClass;
}

TEST(ScreenSetup, OutputFormatsAndTheScreenFromTheDisplay) {
  PlatformSpy spy;
  // Must come before the TestScreen: the full dump is written once per run, at the first set-up,
  // and the constructor already logs it.
  ResetDiagnosticsForTests();
  TestScreen screen;
  ASSERT_NE(screen.screen(), nullptr);
  EXPECT_EQ(OutputInfo.numPixmapFormats, 2);
  EXPECT_EQ(OutputInfo.formats[0].depth, 1);
  EXPECT_EQ(OutputInfo.formats[0].scanlinePad, 16);
  EXPECT_EQ(OutputInfo.formats[1].depth, 24);
  EXPECT_EQ(OutputInfo.formats[1].bitsPerPixel, 24);
  EXPECT_EQ(OutputInfo.formats[1].scanlinePad, 32);
  ScreenRecord* s = screen.screen();
  EXPECT_EQ(s->rootDepth, 24);
  EXPECT_EQ(s->whitePixel, 0xffffffu);
  EXPECT_EQ(s->blackPixel, 0u);
  EXPECT_EQ(s->numDepths, 2);
  EXPECT_EQ(s->backingStoreSupport, 2);
  // Backing store wraps the GC creation and fills its slots.
  EXPECT_EQ(s->CreateGC, miBSWrapNewGC);
  EXPECT_EQ(s->SaveCoveredAreas, miBSSaveCoveredAreas);
  EXPECT_EQ(s->RestoreSavedAreas, miBSRestoreSavedAreas);
  EXPECT_NE(GdiState.PrimaryMemoryDc, nullptr);
  EXPECT_NE(GdiState.BackingMemoryDc, nullptr);
  // The diagnostics dump of the first screen set-up of a run.
  EXPECT_TRUE(spy.Logged("Release: Quillon 32-Bit Server Version 5.11"));
  EXPECT_TRUE(spy.Logged("Planes: 24"));
  EXPECT_TRUE(spy.Logged("Colors: 16777216"));
  EXPECT_TRUE(spy.Logged("Display class: 4"));
  EXPECT_TRUE(spy.Logged("DefaultVisualClass: TrueColor"));
  EXPECT_TRUE(spy.Logged("BackingStore: Yes"));
  EXPECT_TRUE(spy.Logged("Display mode: Single window"));
  for (const std::string& line : spy.log) EXPECT_EQ(line.find("Virtual screen size"), std::string::npos);
}

// "-bs" or BackingStore 0: the screen keeps the back end's own procedures and no backing-store slot.
TEST(ScreenSetup, BackingStoreStaysOffWhenDisabled) {
  PlatformSpy spy;
  ResetDiagnosticsForTests();
  // Set before the screen is built, because set-up picks the procedures then; the inner scope ends
  // that screen before the flag is cleared.
  BackingStoreDisabled = 1;
  {
    TestScreen screen;
    EXPECT_TRUE(spy.Logged("BackingStore: No"));
    ASSERT_NE(screen.screen(), nullptr);
    ScreenRecord* s = screen.screen();
    EXPECT_EQ(s->CreateGC, sysCreateGC);
    EXPECT_EQ(s->GetImage, sysGetImage);
    EXPECT_EQ(s->SaveCoveredAreas, nullptr);
    EXPECT_EQ(s->RestoreSavedAreas, nullptr);
  }
  BackingStoreDisabled = 0;
  TestScreen screen;
  ASSERT_NE(screen.screen(), nullptr);
  EXPECT_EQ(screen.screen()->GetImage, miBSReadImage);
  // The wrappers call on the back end's own procedures.
  BackingStoreScreen* bs = BackingStoreOf(screen.screen());
  ASSERT_NE(bs, nullptr);
  EXPECT_EQ(bs->GetImage, sysGetImage);
  EXPECT_EQ(bs->CreateGC, sysCreateGC);
}

TEST(ScreenSetup, ClipTreeAndExposureSlotsAreTheRenderingAlgorithms) {
  PlatformSpy spy;
  TestScreen screen;
  ASSERT_NE(screen.screen(), nullptr);
  ScreenRecord* s = screen.screen();
  EXPECT_EQ(s->RecomputeClipTree, miRecomputeClipTree);
  EXPECT_EQ(s->ExposeWindowRegion, miExposeWindowRegion);
  EXPECT_EQ(s->ClearArea, miClearArea);
  EXPECT_EQ(s->SendGraphicsExposures, miSendGraphicsExposures);
  EXPECT_EQ(s->ClipTreeDone, nullptr);
  EXPECT_EQ(s->ClipChanged, nullptr);
  EXPECT_EQ(s->PaintBackground, sysPaintWindow);
  EXPECT_EQ(s->PaintBorder, sysPaintWindow);
}

TEST(ScreenSetup, LaterGenerationsLogOnlyTheReset) {
  PlatformSpy spy;
  { TestScreen first; }
  // Drops what the first screen logged, which is the full dump when this test runs alone.
  spy.log.clear();
  TestScreen second;
  EXPECT_TRUE(spy.Logged("Server Reset"));
  for (const std::string& line : spy.log) EXPECT_EQ(line.find("Planes:"), std::string::npos);
}

// The default colormap is a real colormap resource of the server, installed, holding black and white; each
// generation makes a fresh one over the freed map of the last (which must not be notified any more).
TEST(ScreenSetup, EachGenerationMakesAndInstallsTheDefaultColormap) {
  PlatformSpy spy;
  for (int generation = 0; generation < 2; ++generation) {
    TestScreen screen;
    ScreenRecord* s = screen.screen();
    ASSERT_NE(s, nullptr);
    // Looked up by id and type, which finds the map only if it was entered as a resource.
    auto* colormap = static_cast<ColormapRecord*>(LookupResourceByType(s->defColormap, kResourceColormap));
    ASSERT_NE(colormap, nullptr);
    EXPECT_TRUE(colormap->flags & kColormapIsDefault);
    XID installed[4] = {};
    ASSERT_EQ(s->ListInstalledColormaps(s, installed), 1);
    EXPECT_EQ(installed[0], s->defColormap);
    // Full intensity in each component asks for white, which the map must give at whitePixel.
    uint16_t r = 0xFFFF, g = 0xFFFF, b = 0xFFFF;
    uint32_t pixel = 0;
    ASSERT_EQ(AllocateColor(colormap, &r, &g, &b, &pixel, 0), Success);
    EXPECT_EQ(pixel, s->whitePixel);
    EXPECT_NE(s->whitePixel, s->blackPixel);
  }
}

TEST(ScreenSetup, DeviceOptions) {
  const char* words[] = {"-optimize", "-desktop", "-config", "3", "-config", "-x", "-configx"};
  char* argv[7];
  for (int i = 0; i < 7; ++i) argv[i] = const_cast<char*>(words[i]);
  EXPECT_EQ(sysProcessArgument(7, argv, 0), 1);
  EXPECT_EQ(sysProcessArgument(7, argv, 1), 1);
  // The result is the number of words used: -config takes a value, here 3, and so counts two.
  EXPECT_EQ(sysProcessArgument(7, argv, 2), 2);
  // The next word starts with a dash and is left as an option of its own.
  EXPECT_EQ(sysProcessArgument(7, argv, 4), 1);
  EXPECT_EQ(sysProcessArgument(7, argv, 6), 0);
  // With a count of 5 this -config is the last word, so no value can follow it.
  EXPECT_EQ(sysProcessArgument(5, argv, 4), 1);
}

TEST(GraphicsModes, SettingsRewriteTheVectors) {
  PlatformSpy spy;
  ApplyModeFromIni(spy, kModeWindows, {0, 0, 2, 0, 2, 0, 2, 0, 0, 0, 0, 0});
  for (int op : GdiState.graphics.drawingOperation) EXPECT_EQ(op, kModeWindows);
  EXPECT_EQ(OperationVectorTable[0].PolyArc, sysPolyArc);
  // Entry 5 serves drawing that needs two passes, as the GC test below shows, and has its own arc
  // procedure.
  EXPECT_EQ(OperationVectorTable[5].PolyArc, sysPolyArcTwoPass);
  EXPECT_EQ(OperationVectorTable[0].FillPoly, sysFillPoly);
  EXPECT_EQ(OperationVectorTable[1].PolyLine, sysPolyLine);
  EXPECT_EQ(GdiState.graphics.wideLineThreshold, 0);

  ApplyModeFromIni(spy, kModeCustom, {2, 1, 2, 2, 2, 1, 2, 0, 1, 2, 2, 1});
  EXPECT_EQ(OperationVectorTable[0].PolyArc, sysPolyArcCustom);
  // The custom arc procedure of entry 0 does not reach the two-pass entry 6.
  EXPECT_EQ(OperationVectorTable[6].PolyArc, sysPolyArcTwoPass);
  EXPECT_EQ(OperationVectorTable[1].PolyLine, sysWideLinesCustom);
  EXPECT_EQ(OperationVectorTable[1].PolyRectangle, sysWideRectanglesCustom);
  EXPECT_EQ(OperationVectorTable[3].FillPoly, sysFillPolyCustom);
  EXPECT_EQ(OperationVectorTable[2].PolyLine, sysDashLinesNative);
  EXPECT_EQ(OperationVectorTable[7].PolyLine, sysDashLinesNativeTwoPass);
  EXPECT_EQ(GdiState.graphics.wideLineThreshold, 0);

  ApplyModeFromIni(spy, kModeCorrect);
  EXPECT_EQ(OperationVectorTable[0].FillPoly, miFillPoly);
  EXPECT_EQ(OperationVectorTable[2].PolyLine, sysDashLinesStepped);
  EXPECT_EQ(OperationVectorTable[7].PolyLine, sysDashLinesSoftware);
  // A threshold this high turns even a width of 1 into a wide line, where 0 leaves it to entry 0.
  EXPECT_EQ(GdiState.graphics.wideLineThreshold, 32767);
  EXPECT_EQ(GdiState.graphics.flags & kGraphicsPatternBrushes, 0u);
  // The null arguments show that these two entries draw no text and do not touch what they are
  // given.
  for (int v : {4, 9}) EXPECT_EQ(OperationVectorTable[v].PolyText8(nullptr, nullptr, 0, 0, 0, nullptr), 0);
}

TEST(GraphicsModes, VectorChoiceAndPens) {
  PlatformSpy spy;
  TestScreen screen(kModeWindows);
  PixmapRecord* pixmap = screen.NewPixmap(8, 8);
  GCRecord* gc = screen.NewGC();
  gc->lineWidth = 1;
  // Validate goes by these flags, so a changed field must be flagged with it.
  gc->stateChanges |= kGCLineWidth;
  screen.Validate(gc, &pixmap->drawable);
  EXPECT_EQ(gc->ops, &OperationVectorTable[0]);
  gc->alu = 11;  // orReverse with a partial plane mask needs two passes
  gc->fgPixel = 1;
  gc->planemask = 0x0f;
  // With foreground 1 on planes 0x0f the function reduces to an xor with 0x0f and then an or with
  // 0x01: destination 0x03 becomes 0x0c, then 0x0d.
  gc->stateChanges |= kGCFunction | kGCForeground | kGCPlaneMask;
  screen.Validate(gc, &pixmap->drawable);
  EXPECT_EQ(gc->ops, &OperationVectorTable[5]);
  EXPECT_NE(GcState(gc)->pen2, nullptr);
  gc->alu = 3;
  gc->planemask = 0xffffffff;
  gc->lineStyle = 2;  // double dashes, all planes
  gc->stateChanges |= kGCFunction | kGCPlaneMask | kGCLineStyle;
  screen.Validate(gc, &pixmap->drawable);
  EXPECT_EQ(gc->ops, &OperationVectorTable[2]);
  EXPECT_EQ(GcState(gc)->pen->style, PS_SOLID);
  // Width 0 is GDI's one-pixel pen. The dashes are not left to the pen in this mode: it is solid
  // although the line style is 2.
  EXPECT_EQ(GcState(gc)->pen->width, 0);
  ApplyModeFromIni(spy, kModeCustom, {2});
  // The style is unchanged, but flagging it makes Validate rebuild the pen under the new mode.
  gc->stateChanges |= kGCLineStyle;
  screen.Validate(gc, &pixmap->drawable);
  EXPECT_EQ(GcState(gc)->pen->style, PS_DOT);
  ApplyModeFromIni(spy, kModeCorrect);
  gc->lineStyle = 0;
  gc->stateChanges |= kGCLineStyle | kGCLineWidth;
  screen.Validate(gc, &pixmap->drawable);
  EXPECT_EQ(gc->ops, &OperationVectorTable[1]);  // width 1 is wide in Correct mode
}

}  // namespace
