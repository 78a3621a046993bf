// Palettes and colour modes: the system colours a plain palette takes and gives back, stores into palette
// entries by their flags, the video BIOS registers of the VGA and EGA modes, quantisation and the colour
// ramps of static colormaps.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "bios_video.h"
#include "colormap.h"
#include "gdi_fixture.h"
#include "gdi_state.h"
#include "heap.h"
#include "palettes.h"

namespace {

// COLOR_SCROLLBAR is 0 and COLOR_BTNTEXT is 18, so the result has 19 entries and each index equals
// its COLOR_ constant.
std::vector<COLORREF> SystemColours() {
  std::vector<COLORREF> c;
  for (int i = COLOR_SCROLLBAR; i <= COLOR_BTNTEXT; ++i) c.push_back(GetSysColor(i));
  return c;
}

TEST(SystemColours, APlainPaletteTakesThemAndTheServerEndGivesThemBack) {
  PlatformSpy spy;
  std::vector<COLORREF> before = SystemColours();
  ColourSettings.colorOptions = 0;
  sysRealizePalette(nullptr, SYSPAL_NOSTATIC);
  std::vector<COLORREF> taken = SystemColours();
  // Indices that turn white; the others turn black. Text stays readable because the pairs differ:
  // COLOR_WINDOW (5) is white and COLOR_WINDOWTEXT (8) is black.
  const int white[] = {0, 1, 3, 4, 5, 9, 10, 11, 12, 14};
  for (int i = 0; i < 19; ++i) {
    bool isWhite = std::find(std::begin(white), std::end(white), i) != std::end(white);
    EXPECT_EQ(taken[i], isWhite ? RGB(255, 255, 255) : RGB(0, 0, 0)) << i;
  }
  // Back to the static colours puts them back; so does the end of the server while they are taken.
  sysRealizePalette(nullptr, SYSPAL_STATIC);
  EXPECT_EQ(SystemColours(), before);
  // Taken a second time so that sysFreePalettes has something to restore by itself.
  sysRealizePalette(nullptr, SYSPAL_NOSTATIC);
  sysFreePalettes();
  EXPECT_EQ(SystemColours(), before);
  // The fatal-error path restores them directly; twice is harmless.
  sysTakeSystemColours();
  sysRestoreSystemColours();
  sysRestoreSystemColours();
  EXPECT_EQ(SystemColours(), before);
  // The settings are global, so the value is set again for the tests that follow.
  ColourSettings.colorOptions = kWindowsSystemColors;
}

TEST(SystemColours, InstallingAPlainColormapTakesThemAndTheDefaultKindGivesThemBack) {
  PlatformSpy spy;
  int savedClass = GdiState.DeviceVisualClass;
  GdiState.DeviceVisualClass = kPseudoColor;  // the palette owner exists on palette displays only
  ColourSettings.colorOptions = 0;
  std::vector<COLORREF> before = SystemColours();
  // The colormaps' holders, freed with them.
  auto* plain = static_cast<PaletteHolder*>(Xalloc(sizeof(PaletteHolder)));
  auto* system = static_cast<PaletteHolder*>(Xalloc(sizeof(PaletteHolder)));
  *plain = PaletteHolder{sysNewPalette(kPalettePlain, 16), kPalettePlain};
  *system = PaletteHolder{sysNewPalette(kPaletteSystemColours, 16), kPaletteSystemColours};
  ASSERT_NE(plain->palette, nullptr);
  ASSERT_NE(system->palette, nullptr);
  ColormapRecord privateMap{}, defaultMap{};
  privateMap.id = 0x200001;
  privateMap.devPrivate = plain;
  defaultMap.id = 0x20;
  defaultMap.devPrivate = system;
  sysPaletteFocus(GetDesktopWindow(), nullptr);
  sysInstallColormap(&privateMap);
  // One colour from the white group and one from the black group show that the whole set was
  // switched.
  EXPECT_EQ(GetSysColor(COLOR_SCROLLBAR), RGB(255, 255, 255));
  EXPECT_EQ(GetSysColor(COLOR_ACTIVECAPTION), RGB(0, 0, 0));
  XID installed[1] = {0};
  // The array has room for one id, which matches the single installed colormap expected here.
  EXPECT_EQ(sysListInstalledColormaps(nullptr, installed), 1);
  EXPECT_EQ(installed[0], privateMap.id);
  // Installing the system-colours map replaces the plain one, and that switch alone must return
  // the colours.
  sysInstallColormap(&defaultMap);
  EXPECT_EQ(SystemColours(), before);
  sysPaletteFocus(nullptr, nullptr);
  sysFreeColormap(&privateMap);
  sysFreeColormap(&defaultMap);
  EXPECT_EQ(privateMap.devPrivate, nullptr);
  // Nothing is taken any more at this point, so this checks that the cleanup leaves restored
  // colours alone.
  sysFreePalettes();
  EXPECT_EQ(SystemColours(), before);
  GdiState.DeviceVisualClass = savedClass;
  ColourSettings.colorOptions = kWindowsSystemColors;
}

// Builds one entry for each flag case: none, PC_NOCOLLAPSE and PC_RESERVED. LOGPALETTE declares a
// single entry, so a struct with the same leading layout supplies room for three. The caller
// deletes the palette.
HPALETTE ThreeEntryPalette() {
  struct {
    WORD version, count;
    PALETTEENTRY entries[3];
  } logical = {0x300, 3, {{10, 10, 10, 0}, {20, 20, 20, PC_NOCOLLAPSE}, {30, 30, 30, PC_RESERVED}}};
  return CreatePalette(reinterpret_cast<LOGPALETTE*>(&logical));
}

PALETTEENTRY Entry(HPALETTE p, int i) {
  // Zeroed first, so a failed lookup reads as black with no flags.
  PALETTEENTRY e{};
  GetPaletteEntries(p, static_cast<UINT>(i), 1, &e);
  return e;
}

TEST(PaletteEntries, StoresFollowTheEntryFlags) {
  PlatformSpy spy;
  HPALETTE palette = ThreeEntryPalette();
  PaletteHolder holder{palette, kPalettePlain};
  EXPECT_EQ(sysPaletteEntryColour(palette, 1), RGB(20, 20, 20));
  // A reserved entry can change at any time, so it has no fixed colour to report and yields -1.
  EXPECT_EQ(sysPaletteEntryColour(palette, 2), static_cast<COLORREF>(-1));
  ColourSettings.colorOptions = 0;
  // A static entry stays as it is.
  sysStorePaletteEntry(palette, 1, 0, 0xff00, 0, 0, &holder);
  EXPECT_EQ(Entry(palette, 0).peRed, 10);
  // The third argument is the entry index, followed by 16-bit channels whose high bytes are kept:
  // 0x8000 is stored as 0x80.
  sysStorePaletteEntry(palette, 1, 1, 0xff00, 0x8000, 0x4000, &holder);
  PALETTEENTRY e = Entry(palette, 1);
  EXPECT_EQ(e.peRed, 0xff);
  EXPECT_EQ(e.peGreen, 0x80);
  EXPECT_EQ(e.peBlue, 0x40);
  EXPECT_EQ(e.peFlags, PC_NOCOLLAPSE);
  EXPECT_EQ(spy.deferredCalls, 0);  // not installed: nothing to realise later

  // Installed, the store schedules the delayed realisation.
  sysInstallPalette(palette, SYSPAL_STATIC);
  sysStorePaletteEntry(palette, 1, 1, 0x1000, 0x1000, 0x1000, &holder);
  EXPECT_EQ(spy.deferredCalls, 1);
  // With Fast Color Changes a reserved entry is animated at once and nothing is scheduled.
  ColourSettings.colorOptions = kFastColorChanges;
  sysStorePaletteEntry(palette, 1, 2, 0x7700, 0x6600, 0x5500, &holder);
  // The counter is cumulative, so staying at 1 means this store scheduled nothing. GDI animates
  // only entries marked PC_RESERVED, which is why entry 2 is used.
  EXPECT_EQ(spy.deferredCalls, 1);
  e = Entry(palette, 2);
  EXPECT_EQ(e.peRed, 0x77);
  EXPECT_EQ(e.peFlags, PC_RESERVED);
  sysDeletePalette(palette);
  ColourSettings.colorOptions = kWindowsSystemColors;
}

TEST(VideoBios, VgaColourRegistersGoThroughTheAttributeMap) {
  ResetVideoBios();
  // Function 0x1000 takes the attribute register in the low byte of BX and its new value in the
  // high byte.
  VideoBiosRegisters map{0x1000, static_cast<uint16_t>((33 << 8) | 6), 0, 0};
  VideoBiosInterrupt(&map);  // attribute 6 now selects DAC register 33
  // The map must be read again after the BIOS call changes it, or attribute 6 would not lead to
  // register 33.
  sysVgaReadAttributeMap();
  sysVgaSetColorRegister(6, RGB(0xff, 0x80, 0x04));
  // Function 0x1015 reads a DAC register: red comes back in DH, green in CH and blue in CL, six
  // bits each. So 0xff, 0x80 and 0x04 shifted right by two give 0x3f, 0x20 and 0x01.
  VideoBiosRegisters read{0x1015, 33, 0, 0};
  VideoBiosInterrupt(&read);
  EXPECT_EQ(HighByte(read.dx), 0x3f);
  EXPECT_EQ(HighByte(read.cx), 0x20);
  EXPECT_EQ(LowByte(read.cx), 0x01);
  // Reading widens six bits to eight by setting the low two bits of a nonzero value: 0x20 becomes
  // 0x83 and 0x01 becomes 0x07.
  EXPECT_EQ(sysVgaGetColorRegister(6), RGB(0xff, 0x83, 0x07));
  VideoBiosRegisters black{0x1010, 33, 0, 0};
  VideoBiosInterrupt(&black);
  EXPECT_EQ(sysVgaGetColorRegister(6), RGB(0, 0, 0));  // 0 stays 0
  // The attribute registers for colours run from 0 to 15, so 16 is out of range and reads as
  // black.
  EXPECT_EQ(sysVgaGetColorRegister(16), RGB(0, 0, 0));
  ResetVideoBios();
  // Reads the map once more so that later tests do not see the remapped attribute 6.
  sysVgaReadAttributeMap();
}

TEST(VideoBios, EgaPaletteRegistersTakeTheRgbRGBByte) {
  ResetVideoBios();
  // The top two bits of each channel pick its two bits in the byte. For red, the upper one sets
  // 0x04 and the lower one 0x20, so 0x80 gives 0x04, 0x40 gives 0x20 and 0xff gives 0x24. Green
  // uses 0x02 and 0x10, blue 0x01 and 0x08.
  struct Case {
    COLORREF colour;
    int ega;
  } cases[] = {{RGB(0xff, 0, 0), 0x24}, {RGB(0x80, 0, 0), 0x04}, {RGB(0x40, 0, 0), 0x20},
               {RGB(0, 0xff, 0), 0x12}, {RGB(0, 0, 0xc0), 0x09}, {RGB(0xff, 0xff, 0xff), 0x3f}};
  for (const Case& c : cases) {
    sysEgaSetPaletteRegister(3, c.colour);
    // Function 0x1007 reads back the palette register named in BL and returns its value in BH.
    VideoBiosRegisters r{0x1007, 3, 0, 0};
    VideoBiosInterrupt(&r);
    EXPECT_EQ(HighByte(r.bx), c.ega) << std::hex << c.colour;
  }
  sysEgaSetPaletteRegister(16, RGB(0, 0, 0));  // out of range: nothing happens
  ResetVideoBios();
}

TEST(VideoBios, StoredColoursReachTheDacInVgaMode) {
  ResetVideoBios();
  sysVgaReadAttributeMap();
  int savedMode = GdiState.colorMode;
  uint32_t savedColours = GdiState.colours;
  GdiState.colorMode = 3;
  GdiState.colours = 16;
  struct {
    WORD version, count;
    PALETTEENTRY entries[16];
  } logical = {0x300, 16, {}};
  // Red climbs while green falls, so swapped channels or shifted indices would show up.
  for (int i = 0; i < 16; ++i) logical.entries[i] = {static_cast<BYTE>(i * 16), static_cast<BYTE>(255 - i * 16), 0x80, 0};
  HPALETTE palette = CreatePalette(reinterpret_cast<LOGPALETTE*>(&logical));
  EXPECT_EQ(sysLoadHardwarePalette(palette), 0);
  for (int i = 0; i < 16; ++i) {
    COLORREF c = sysVgaGetColorRegister(i);
    // Compares the six bits the DAC can hold. For i = 1, red 16 is stored as 4 and reads back as
    // 19; both give 4 after the shift.
    EXPECT_EQ(GetRValue(c) >> 2, (i * 16) >> 2) << i;
    EXPECT_EQ(GetGValue(c) >> 2, (255 - i * 16) >> 2) << i;
  }
  DeleteObject(palette);
  GdiState.colorMode = savedMode;
  GdiState.colours = savedColours;
  ResetVideoBios();
  sysVgaReadAttributeMap();
}

VisualRecord Visual(int cls, int bits, uint32_t red = 0, uint32_t green = 0, uint32_t blue = 0) {
  VisualRecord v{};
  v.visualClass = static_cast<uint16_t>(cls);
  v.bitsPerRGBValue = static_cast<uint16_t>(bits);
  v.redMask = red;
  v.greenMask = green;
  v.blueMask = blue;
  // __builtin_ctz is undefined for zero, hence the guard for visuals without masks. The red offset
  // stays 0, so a red mask has to start at bit 0, as those used here do.
  v.offsetGreen = green ? __builtin_ctz(green) : 0;
  v.offsetBlue = blue ? __builtin_ctz(blue) : 0;
  v.colormapEntries = 256;
  return v;
}

TEST(Quantize, ChannelsAreCutToTheVisualsBits) {
  // Each channel is cut to the available levels and stretched back to 16 bits. At 8 bits 0x1234
  // keeps 0x12 and becomes 0x1212; at 6 bits 0x8000 is level 32 of 63, giving 0x8207. Gray weighs
  // pure red at 30 percent, about 0x4c. The three-bit TrueColor mask makes 0x8000 level 4 of 7, or
  // 0x92 in eight bits.
  struct Case {
    VisualRecord visual;
    uint16_t in[3];
    uint16_t out[3];
  } cases[] = {
      {Visual(kPseudoColor, 8), {0x1234, 0xffff, 0x00ff}, {0x1212, 0xffff, 0x0000}},
      {Visual(kPseudoColor, 6), {0x8000, 0x0400, 0xfc00}, {0x8207, 0x0410, 0xffff}},
      {Visual(kGrayScale, 8), {0xffff, 0, 0}, {0x4c4c, 0x4c4c, 0x4c4c}},
      {Visual(kTrueColor, 8, 0x7, 0x38, 0xc0), {0x8000, 0x8000, 0xffff}, {0x9292, 0x9292, 0xffff}},
  };
  for (Case& c : cases) {
    uint16_t r = c.in[0], g = c.in[1], b = c.in[2];
    sysQuantizeColor(&r, &g, &b, &c.visual);
    EXPECT_EQ(r, c.out[0]) << c.visual.visualClass;
    EXPECT_EQ(g, c.out[1]) << c.visual.visualClass;
    EXPECT_EQ(b, c.out[2]) << c.visual.visualClass;
  }
  VisualRecord mono = Visual(kStaticGray, 1);
  uint16_t r = 0x9000, g = 0x9000, b = 0x9000;
  // The channels are changed in place, so they are loaded again before the dark case; the two
  // inputs lie on either side of the middle.
  sysQuantizeMono(&r, &g, &b, &mono);
  EXPECT_EQ(r, 0xffff);
  r = g = b = 0x6000;
  sysQuantizeMono(&r, &g, &b, &mono);
  EXPECT_EQ(r, 0);
}

TEST(StaticColormaps, TrueColorSubMapsHoldEvenRamps) {
  VisualRecord v = Visual(kTrueColor, 8, 0xff, 0xff00, 0xff0000);
  std::vector<ColormapEntry> red(256), green(256), blue(256);
  ColormapRecord map{};
  map.visual = &v;
  map.visualClass = kTrueColor;
  map.red = red.data();
  map.green = green.data();
  map.blue = blue.data();
  EXPECT_EQ(InitStaticColormap(&map), 1);
  for (int j : {0, 1, 127, 200, 255}) {
    // Multiplying by 257 repeats the byte in both halves, so 255 reaches exactly 0xffff.
    EXPECT_EQ(red[j].color.local.red, j * 257) << j;
    EXPECT_EQ(green[j].color.local.green, j * 257) << j;
    EXPECT_EQ(blue[j].color.local.blue, j * 257) << j;
  }
  // Red has three mask bits and blue two, so their ramps must reach full intensity at index 7 and
  // index 3 respectively.
  VisualRecord narrow = Visual(kTrueColor, 6, 0x7, 0x38, 0xc0);
  map.visual = &narrow;
  EXPECT_EQ(InitStaticColormap(&map), 1);
  EXPECT_EQ(red[7].color.local.red, 0xffff);
  EXPECT_EQ(blue[3].color.local.blue, 0xffff);
  EXPECT_EQ(red[0].color.local.red, 0);
}

}  // namespace
