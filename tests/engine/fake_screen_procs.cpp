/*
 * Stands in for a display back end, so the engine can run without a real screen. Drawing goes into
 * plain pixel arrays, and GC, colormap, cursor and device calls leave counters and logs in the
 * shared FakeScreen record, where a few switches also make calls fail or round colours.
 * InstallFakeScreenProcs puts the functions into a screen record; DescribeFakeScreen fills in
 * size, depths and visual and then calls it. CreateFakeCoreDevices must have run before a cursor
 * move can come back as pointer motion.
 */
#include "fake_screen_procs.h"

#include <algorithm>
#include <cstring>

#include "font_record.h"
#include "heap.h"
#include "input_device.h"
#include "resource.h"
#include "window.h"

// Shared by all functions below, which add to its logs or change single fields; none of them
// clears it as a whole, so old counts stay until the user of the record resets it.
FakeScreenRecord FakeScreen;

namespace {

// Calls are logged as text in the order they arrive, so a test can compare the whole sequence;
// changing the wording of an entry changes what such a test sees.
void Record(const std::string& call) { FakeScreen.gcCalls.push_back(call); }

void FakeValidateGC(GCRecord*, uint32_t, DrawableHeader*) { Record("Validate"); }
void FakeNoteGCChange(GCRecord*, uint32_t mask) { Record("NoteChange " + std::to_string(mask)); }
void FakeNoteGCCopy(GCRecord*, uint32_t mask, GCRecord*) { Record("NoteCopy " + std::to_string(mask)); }
// Only counts and logs. A clip still attached to the GC is released through FakeDestroyGCClip, not
// here.
void FakeDestroyGC(GCRecord*) {
  --FakeScreen.liveGCs;
  Record("Destroy");
}

// Gives up one reference. Only the last one frees the pixmap, after which the pointer must not be
// used; the result is 1 in both cases.
int FakeDestroyPixmap(PixmapRecord* pixmap) {
  if (--pixmap->references > 0) return 1;
  --FakeScreen.livePixmaps;
  delete AsFakePixmap(pixmap);
  return 1;
}

// How the clip is released depends on the stored type: a pixmap loses one reference, while type 2
// is a heap block that is freed. Clearing both fields makes a second call harmless.
void FakeDestroyGCClip(GCRecord* gc) {
  if (gc->clientClipType == kGCClipPixmap) FakeDestroyPixmap(static_cast<PixmapRecord*>(gc->clientClip));
  if (gc->clientClipType == 2) Xdealloc(gc->clientClip);
  gc->clientClip = nullptr;
  gc->clientClipType = 0;
}

// Keeps a pixmap as it is and rectangles as type 2 (the back end's own form), as the back end takes them over.
void FakeChangeGCClip(GCRecord* gc, int type, void* value, int count) {
  Record("ChangeClip " + std::to_string(type) + " " + std::to_string(count));
  // The old clip goes first. If the new value is the same pixmap, the caller must hold a reference
  // of its own, or the pixmap could be freed just before it is stored.
  FakeDestroyGCClip(gc);
  gc->clientClip = value;
  // Any type other than none or pixmap is stored as 2, which later tells FakeDestroyGCClip to free
  // the value as a heap block.
  gc->clientClipType = type == kGCClipNone ? 0 : type == kGCClipPixmap ? 1 : 2;
}

// Works through FakeChangeGCClip, so one copy leaves two log entries, "CopyClip" and then a
// "ChangeClip".
void FakeCopyGCClip(GCRecord* destination, GCRecord* source) {
  Record("CopyClip");
  if (source->clientClipType == kGCClipPixmap) {
    auto* pixmap = static_cast<PixmapRecord*>(source->clientClip);
    // The destination becomes a second owner. Counting it before the change also keeps the pixmap
    // alive when both GCs already share it and the old clip is released.
    ++pixmap->references;
    FakeChangeGCClip(destination, kGCClipPixmap, pixmap, 0);
  } else {
    FakeChangeGCClip(destination, kGCClipNone, nullptr, 0);
  }
}

// Filled by position, so the order here must match the order of the fields in GCFuncVector.
GCFuncVector FakeFuncs = {FakeValidateGC, FakeNoteGCChange, FakeNoteGCCopy, FakeDestroyGC,
                          FakeChangeGCClip, FakeDestroyGCClip, FakeCopyGCClip};

// Fills the box from x1, y1 up to but not including x2, y2, cut to the drawable. With x1 = -2 and
// x2 = 3 it paints columns 0 to 2. Windows have no pixel array here, so painting on them does
// nothing.
void PaintBox(DrawableHeader* drawable, uint32_t pixel, int x1, int y1, int x2, int y2) {
  if (drawable->kind != kDrawablePixmap) return;
  // The cast relies on the drawable header being the first member of PixmapRecord, and the kind
  // check above ensures that this is a pixmap.
  FakePixmap* p = AsFakePixmap(reinterpret_cast<PixmapRecord*>(drawable));
  for (int y = y1 < 0 ? 0 : y1; y < y2 && y < drawable->height; ++y)
    for (int x = x1 < 0 ? 0 : x1; x < x2 && x < drawable->width; ++x)
      p->pixels[static_cast<size_t>(y) * drawable->width + x] = pixel;
}

// The far edges are added up as int, so a rectangle near the 16-bit limit does not wrap. The GC's
// clip and fill style are not applied, only its foreground pixel.
void FakePolyFillRectangle(DrawableHeader* drawable, GCRecord* gc, int count, WireRectangle* r) {
  for (int i = 0; i < count; ++i) PaintBox(drawable, gc->fgPixel, r[i].x, r[i].y, r[i].x + r[i].width, r[i].y + r[i].height);
}

// Paints the ink box of each glyph: enough to see where a glyph cursor's image comes from.
int FakePolyText16(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const uint8_t* chars) {
  FontRecord* font = gc->font;
  // Without a font the loop does not run, and x is returned unchanged.
  for (int i = 0; font && i < count; ++i) {
    uint32_t n = 0;
    GlyphRecord* glyph = nullptr;
    // Each character is two bytes, so character i starts at chars + 2 * i. Looking them up one at
    // a time lets a missing glyph be skipped without shifting the others.
    font->lookupGlyphs(font, 1, chars + 2 * i, TwoD16Bit, &n, &glyph);
    if (n != 1 || !glyph) continue;
    const GlyphMetrics& m = glyph->metrics;
    // y is the baseline: with y = 10, ascent 8 and descent 2 the rows 2 to 11 are painted.
    PaintBox(drawable, gc->fgPixel, x + m.leftSideBearing, y - m.ascent, x + m.rightSideBearing, y + m.descent);
    // The next glyph starts at the advanced position, and the final x is the return value, so text
    // calls can be chained.
    x += m.characterWidth;
  }
  return x;
}

// Starts from zeroed memory and then sets the entries, mostly to functions that do nothing, so the
// engine can call them without checking. The lambdas capture nothing, which is what lets them
// convert to plain function pointers.
GCOpVector MakeOps() {
  GCOpVector ops;
  std::memset(&ops, 0, sizeof ops);
  ops.FillSpans = [](DrawableHeader*, GCRecord*, int, WirePoint*, uint32_t*, int) {};
  ops.PutSpans = [](DrawableHeader*, GCRecord*, const uint8_t*, WirePoint*, uint32_t*, int, int) {};
  ops.PutImage = [](DrawableHeader*, GCRecord*, int, int, int, int, int, int, int, const uint8_t*) {};
  // A null region tells the caller that the copy left nothing to expose.
  ops.CopyArea = [](DrawableHeader*, DrawableHeader*, GCRecord*, int, int, int, int, int, int) -> BoxRegion* {
    return nullptr;
  };
  ops.CopyPlane = [](DrawableHeader*, DrawableHeader*, GCRecord*, int, int, int, int, int, int,
                     uint32_t) -> BoxRegion* { return nullptr; };
  ops.PolyPoint = [](DrawableHeader*, GCRecord*, int, int, WirePoint*) {};
  ops.PolyLine = [](DrawableHeader*, GCRecord*, int, int, WirePoint*) {};
  ops.PolySegment = [](DrawableHeader*, GCRecord*, int, WireSegment*) {};
  ops.PolyRectangle = [](DrawableHeader*, GCRecord*, int, WireRectangle*) {};
  ops.PolyArc = [](DrawableHeader*, GCRecord*, int, WireArc*) {};
  ops.FillPoly = [](DrawableHeader*, GCRecord*, int, int, int, WirePoint*) {};
  ops.PolyFillRectangle = FakePolyFillRectangle;
  ops.PolyFillArc = [](DrawableHeader*, GCRecord*, int, WireArc*) {};
  // Draws nothing and does not advance: the position handed in is the one returned.
  ops.PolyText8 = [](DrawableHeader*, GCRecord*, int x, int, int, const uint8_t*) { return x; };
  ops.PolyText16 = FakePolyText16;
  ops.ImageText8 = [](DrawableHeader*, GCRecord*, int, int, int, const uint8_t*) {};
  ops.ImageText16 = [](DrawableHeader*, GCRecord*, int, int, int, const uint8_t*) {};
  ops.OpaqueGlyphBlt = [](DrawableHeader*, GCRecord*, int, int, unsigned, const GlyphMetrics*, const void*) {};
  ops.PolyGlyphBlt = [](DrawableHeader*, GCRecord*, int, int, unsigned, const GlyphMetrics*, const void*) {};
  ops.PushPixels = [](GCRecord*, PixmapRecord*, DrawableHeader*, int, int, int, int) {};
  ops.LineHelper = [] {};
  return ops;
}

GCOpVector FakeOps = MakeOps();

// All GCs point at the same two static tables, so a change made through one GC's pointers would
// reach every other.
int FakeCreateGC(GCRecord* gc) {
  gc->funcs = &FakeFuncs;
  gc->ops = &FakeOps;
  ++FakeScreen.liveGCs;
  return 1;
}

// The record is embedded in a FakePixmap, and the caller gets a pointer to that inner record with
// one reference. It has to be released through FakeDestroyPixmap, which finds the outer object
// again and deletes it.
PixmapRecord* FakeCreatePixmap(ScreenRecord* screen, int width, int height, int depth) {
  auto* p = new FakePixmap();
  std::memset(&p->record, 0, sizeof p->record);
  p->record.drawable.kind = kDrawablePixmap;
  p->record.drawable.depth = static_cast<uint8_t>(depth);
  p->record.drawable.bitsPerPixel = static_cast<uint8_t>(depth == 1 ? 1 : 8);
  p->record.drawable.width = static_cast<uint16_t>(width);
  p->record.drawable.height = static_cast<uint16_t>(height);
  p->record.drawable.screen = screen;
  p->record.drawable.serialNumber = NewDrawableSerial();
  p->record.references = 1;
  // One element per pixel whatever the depth, so bitsPerPixel only describes the pixmap and plays
  // no part in how pixels are stored.
  p->pixels.assign(static_cast<size_t>(width) * height, 0);
  ++FakeScreen.livePixmaps;
  return &p->record;
}

// XYPixmap of one plane: rows padded to 16 bits, most significant bit first.
void FakeGetImage(DrawableHeader* drawable, int x, int y, int width, int height, int, uint32_t planeMask,
                  uint8_t* destination) {
  // For a window the destination is left untouched, not cleared.
  if (drawable->kind != kDrawablePixmap) return;
  FakePixmap* p = AsFakePixmap(reinterpret_cast<PixmapRecord*>(drawable));
  // Rows take whole 16-bit units: a width of 17 gives (32 / 16) * 2 = 4 bytes.
  int rowBytes = ((width + 15) / 16) * 2;
  std::memset(destination, 0, static_cast<size_t>(rowBytes) * height);
  // A destination bit is set when any bit of planeMask is set in the pixel. Column 10 lands in
  // byte 1 as 0x80 >> 2 = 0x20. The buffer was zeroed first, so only set bits need writing.
  for (int row = 0; row < height; ++row)
    for (int col = 0; col < width; ++col)
      if (p->Pixel(x + col, y + row) & planeMask) destination[row * rowBytes + col / 8] |= 0x80 >> (col % 8);
}

void FakeQueryBestSize(int cls, uint16_t* width, uint16_t* height, ScreenRecord*) {
  // Without a hook the requested size stays as it is and so counts as the best one.
  if (FakeScreen.bestSize) FakeScreen.bestSize(cls, width, height);
}

// Static maps are filled while being created, as the back end does: distinct colours, one per cell.
void FillStaticColormap(ColormapRecord* colormap) {
  VisualRecord* v = colormap->visual;
  if (IsDecomposedClass(v->visualClass)) {
    uint32_t n[3] = {ChannelEntries(colormap, kChannelRed), ChannelEntries(colormap, kChannelGreen),
                     ChannelEntries(colormap, kChannelBlue)};
    // The largest of the three channel sizes, so one pass reaches each entry of the longest
    // channel.
    uint32_t most = n[0] > n[1] ? (n[0] > n[2] ? n[0] : n[2]) : (n[1] > n[2] ? n[1] : n[2]);
    for (uint32_t i = 0; i < most; ++i) {
      uint32_t index[3];
      uint16_t value[3];
      for (int k = 0; k < 3; ++k) {
        // A shorter channel stays on its last entry once it runs out. With sizes 8, 8 and 4, step
        // 5 uses the indexes 5, 5 and 3.
        index[k] = i < n[k] ? i : n[k] - 1;
        // Spreads the entries evenly from 0 to 65535: index 5 of 8 gives 5 * 65535 / 7 = 46810. A
        // channel with one entry would divide by zero and gets 0 instead.
        value[k] = static_cast<uint16_t>(n[k] > 1 ? index[k] * 65535u / (n[k] - 1) : 0);
      }
      uint32_t pixel = (index[0] << v->offsetRed) | (index[1] << v->offsetGreen) | (index[2] << v->offsetBlue);
      AllocateColor(colormap, &value[0], &value[1], &value[2], &pixel, 0);
    }
    return;
  }
  for (uint32_t i = 0; i < v->colormapEntries; ++i) {
    uint16_t value = static_cast<uint16_t>(v->colormapEntries > 1 ? i * 65535u / (v->colormapEntries - 1) : 0);
    // Outside StaticGray, green runs the opposite way, so the entries are colours and not greys:
    // with 256 entries, entry 1 is 257, 65278, 257.
    uint16_t r = value, g = v->visualClass == kStaticGray ? value : static_cast<uint16_t>(65535 - value), b = value;
    uint32_t pixel = i;
    AllocateColor(colormap, &r, &g, &b, &pixel, 0);
  }
}

int FakeCreateColormap(ColormapRecord* colormap) {
  // Returning 0 reports failure. It comes before the log, so a refused map never appears in
  // created.
  if (FakeScreen.refuseColormap) return 0;
  FakeScreen.created.push_back(colormap->id);
  if (!IsDynamicClass(colormap->visualClass)) FillStaticColormap(colormap);
  return 1;
}

void FakeFreeColormap(ColormapRecord* colormap) {
  FakeScreen.freed.push_back(colormap->id);
  // Forgetting a freed map keeps a later install from announcing the uninstall of an id that no
  // longer exists.
  if (FakeScreen.installed == colormap->id) FakeScreen.installed = 0;
}

// As the back end does: ColormapNotify (uninstalled) for the map it replaces, then (installed) for the new one.
void FakeInstallColormap(ColormapRecord* colormap) {
  // Installing the map that is already in place sends no events.
  if (FakeScreen.installed == colormap->id) return;
  XID old = FakeScreen.installed;
  if (old) VisitScreenWindows(colormap->screen, NotifyColormapUninstalled, &old);
  FakeScreen.installed = colormap->id;
  XID id = colormap->id;
  VisitScreenWindows(colormap->screen, NotifyColormapInstalled, &id);
}

void FakeUninstallColormap(ColormapRecord* colormap) {
  // Only the installed map can be taken out. No other map takes its place, so the screen may then
  // have none.
  if (FakeScreen.installed != colormap->id) return;
  XID id = colormap->id;
  FakeScreen.installed = 0;
  VisitScreenWindows(colormap->screen, NotifyColormapUninstalled, &id);
}

// Writes at most one id, in line with the maxInstalledCmaps of 1 set in DescribeFakeScreen; with
// nothing installed the array is left alone.
int FakeListInstalledColormaps(ScreenRecord*, XID* colormaps) {
  if (!FakeScreen.installed) return 0;
  colormaps[0] = FakeScreen.installed;
  return 1;
}

void FakeStoreColors(ColormapRecord*, int count, ColorItem* items) {
  // Each call is kept as its own batch of copied items, so a test can see how the changes were
  // grouped as well as what they were.
  FakeScreen.stores.emplace_back(items, items + count);
}

void FakeQuantizeColor(uint16_t* red, uint16_t* green, uint16_t* blue, VisualRecord*) {
  if (!FakeScreen.quantizeToHighByte) return;
  // Repeats the high byte in the low one, since 257 is 0x101: 0x1234 becomes 0x1212, and 0xFFFF
  // stays as it is.
  for (uint16_t* c : {red, green, blue}) *c = static_cast<uint16_t>((*c >> 8) * 257);
}

int FakeMakeCursorImage(ScreenRecord*, CursorRecord*) {
  // A negative limit never refuses. A limit of 2 lets two images be made and refuses from the
  // third on; refused calls are not counted, so the refusal lasts until the limit or the count is
  // changed.
  if (FakeScreen.refuseCursorAfter >= 0 && FakeScreen.cursorImagesMade >= FakeScreen.refuseCursorAfter) return 0;
  ++FakeScreen.cursorImagesMade;
  return 1;
}

int FakeFreeCursorImage(ScreenRecord*, CursorRecord*) {
  ++FakeScreen.cursorImagesFreed;
  return 1;
}

void FakeRecolorCursor(ScreenRecord*, CursorRecord*, int displayed) { FakeScreen.recolors.push_back(displayed); }

// The result is the part of the limits that lies on the screen: -5, 0, 2000, 100 on a 1024 by 768
// screen becomes 0, 0, 1024, 100. The cursor's own size and hot spot play no part.
void FakeCursorBounds(ScreenRecord* screen, CursorRecord*, RegionBox* limits, RegionBox* result) {
  *result = RegionBox{std::max<int>(0, limits->x1), std::max<int>(0, limits->y1), std::min<int>(screen->width, limits->x2),
                      std::min<int>(screen->height, limits->y2)};
}
void FakeConfineCursor(ScreenRecord*, RegionBox* box) {
  FakeScreen.cursorCalls.push_back("Confine " + std::to_string(box->x1) + " " + std::to_string(box->y1) + " " +
                                   std::to_string(box->x2) + " " + std::to_string(box->y2));
}
int FakeShowCursorImage(ScreenRecord*, CursorRecord* cursor) {
  FakeScreen.cursorCalls.push_back("Show");
  FakeScreen.shownCursor = cursor;
  return 1;
}
// As the Windows pointer does: with an event, the move comes back as device motion.
int FakeMoveCursorTo(ScreenRecord*, int x, int y, int generate) {
  FakeScreen.cursorCalls.push_back("Move " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(generate));
  InputDevice* pointer = CorePointerDevice();
  // Without a core pointer, or before it has an input function, the move is only logged.
  if (generate && pointer && pointer->processInput) {
    WireEvent event = {};
    event.bytes[0] = kMotionNotify;
    // The position goes into the root coordinates low byte first: an x of 300 is stored as 0x2C,
    // 0x01.
    event.bytes[20] = static_cast<uint8_t>(x);
    event.bytes[21] = static_cast<uint8_t>(x >> 8);
    event.bytes[22] = static_cast<uint8_t>(y);
    event.bytes[23] = static_cast<uint8_t>(y >> 8);
    // Called directly, so the motion has been handed to the device before this function returns;
    // the caller's own state must be ready for that.
    pointer->processInput(&event, pointer, 1);
  }
  return 1;
}

void FakeBell(int volume, InputDevice*) { FakeScreen.bells.push_back(volume); }
void FakeKeyboardControl(InputDevice*, KeyboardControl*) { ++FakeScreen.keyboardControls; }
void FakePointerControl(InputDevice*, PointerControl*) { ++FakeScreen.pointerControls; }

// Handles everything except setup. True means the request is finished; false is returned for
// kDeviceInit alone, which tells the device procedure to go on and initialise itself.
bool SwitchFakeDevice(InputDevice* device, int request) {
  if (request == kDeviceOn || request == kDeviceOff) device->on = request == kDeviceOn;
  return request != kDeviceInit;
}

int FakeKeyboardProc(InputDevice* device, int request) {
  if (SwitchFakeDevice(device, request)) return 0;
  // Two symbols for each of the 248 key codes from 8 to 255; static, so the table outlives this
  // call.
  static uint32_t symbols[248 * 2];
  for (int k = 8; k < 256; ++k) {
    // The symbols are made up from the key code, so a test can tell which key and column one came
    // from: key 50 gives 0x1032 and 0x2032.
    symbols[(k - 8) * 2] = 0x1000 + k;
    symbols[(k - 8) * 2 + 1] = 0x2000 + k;
  }
  uint8_t modifiers[256] = {};
  // The array is indexed by key code and holds modifier bits; keys 50 and 62 share one, like the
  // two Shift keys of a keyboard.
  modifiers[50] = modifiers[62] = 0x1;
  modifiers[66] = 0x2;
  modifiers[37] = 0x4;
  modifiers[64] = 0x8;
  KeySymbols map = {symbols, 8, 255, 2};
  return InitKeyboardDevice(device, &map, modifiers, FakeBell, FakeKeyboardControl) ? 0 : -1;
}

int FakePointerProc(InputDevice* device, int request) {
  if (SwitchFakeDevice(device, request)) return 0;
  // Buttons count from 1, so entry 0 is only a filler and the three buttons map to themselves.
  static const uint8_t kMap[4] = {0, 1, 2, 3};
  return InitPointerDevice(device, kMap, 3, nullptr, FakePointerControl, 0) ? 0 : -1;
}

}  // namespace

// Sets just these entries and leaves the rest of the screen record as it was, so it can also be
// applied to a screen described elsewhere.
void InstallFakeScreenProcs(ScreenRecord* s) {
  s->CreateGC = FakeCreateGC;
  s->CreatePixmap = FakeCreatePixmap;
  s->DestroyPixmap = FakeDestroyPixmap;
  s->GetImage = FakeGetImage;
  s->QueryBestSize = FakeQueryBestSize;
  s->CreateColormap = FakeCreateColormap;
  s->FreeColormap = FakeFreeColormap;
  s->InstallColormap = FakeInstallColormap;
  s->UninstallColormap = FakeUninstallColormap;
  s->ListInstalledColormaps = FakeListInstalledColormaps;
  s->StoreColors = FakeStoreColors;
  s->QuantizeColor = FakeQuantizeColor;
  s->MakeCursorImage = FakeMakeCursorImage;
  s->FreeCursorImage = FakeFreeCursorImage;
  s->RecolorCursor = FakeRecolorCursor;
  s->CursorBounds = FakeCursorBounds;
  s->ConfineCursor = FakeConfineCursor;
  s->ShowCursorImage = FakeShowCursorImage;
  s->MoveCursorTo = FakeMoveCursorTo;
}

// Only creates the devices and names them as the core pair; their procedures do the setup when the
// server later sends them kDeviceInit.
void CreateFakeCoreDevices() {
  InputDevice* pointer = CreateInputDevice(FakePointerProc, true);
  InputDevice* keyboard = CreateInputDevice(FakeKeyboardProc, true);
  SetCorePointer(pointer);
  SetCoreKeyboard(keyboard);
}

namespace {
// These have static storage because the screen record keeps pointers to them. There is one set, so
// describing a second screen would rewrite what the first points to.
VisualRecord FakeVisuals[1];
XID FakeVisualIds[1];
DepthRecord FakeDepths[2];
}  // namespace

void DescribeFakeScreen(ScreenRecord* s) {
  XID visual = FakeClientID(0);
  // An 8-plane PseudoColor visual with 256 cells. Its class is dynamic, so its maps start
  // unfilled, and it has no separate channels, so the masks and offsets are 0.
  FakeVisuals[0] = {visual, 3, 8, 256, 8, 0, 0, 0, 0, 0, 0};
  FakeVisualIds[0] = visual;
  // Depth 1 is there for bitmaps and has no visual, so windows can only use depth 8.
  FakeDepths[0] = {1, 0, nullptr};
  FakeDepths[1] = {8, 1, FakeVisualIds};
  s->width = 1024;
  s->height = 768;
  s->mmWidth = 270;
  s->mmHeight = 203;
  s->numDepths = 2;
  s->rootDepth = 8;
  s->allowedDepths = FakeDepths;
  s->rootVisual = visual;
  s->defColormap = FakeClientID(0);
  s->minInstalledCmaps = s->maxInstalledCmaps = 1;
  s->saveUnderSupport = 0;
  s->whitePixel = 255;
  s->blackPixel = 0;
  s->numVisuals = 1;
  s->visuals = FakeVisuals;
  InstallFakeScreenProcs(s);
}
