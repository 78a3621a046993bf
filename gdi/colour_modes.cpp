// Colour modes: the colour settings of the back end, the video BIOS palette services of the 16-colour
// EGA and VGA modes, colour quantisation for the visuals, and the system colours a plain palette takes.
#include <cstring>

#include "bios_video.h"
#include "colormap.h"
#include "gdi_state.h"
#include "palettes.h"
#include "screen_setup.h"
#include "server_settings.h"
#include "settings_receivers.h"
#include "window_paint.h"
#include "windows_font_display.h"

// Settings reach this code through a chained receiver: once InstallBackEndSettingsReceivers has
// run, ApplyColourSettings copies them into ColourSettings, GdiState and the back-end option
// words. GdiState.colorMode then decides how a palette goes to the hardware, as EGA colour bytes
// or as 6-bit DAC values whose registers are looked up in attributeMap; sysVgaReadAttributeMap
// replaces that map with the adapter's own. The quantisers work on the caller's channels and share
// no state. Taking and restoring the system colours form a pair held together by one flag.
ColourModeSettings ColourSettings = {kWindowsSystemColors, 0};

namespace {

// The receiver this one was installed over (other back-end settings), never this one itself.
void (*previousApply)(const ServerSettings& settings) = nullptr;
SettingsReceiverTable backEndReceivers;

// The receiver installed earlier runs first, so where both write the same setting the value
// written here stands.
void ApplyColourSettings(const ServerSettings& s) {
  if (previousApply) previousApply(s);
  ColourSettings.colorOptions = static_cast<uint32_t>(s.ColorOptions);
  ColourSettings.storeColorsDelay = s.StoreColorsDelay > 0 ? s.StoreColorsDelay : 0;
  // The colour mode decides the display's visuals, so it only counts before the screen is made.
  if (!GdiState.screen) GdiState.colorMode = s.ColorMode >= 0 && s.ColorMode <= 3 ? s.ColorMode : 0;
  BackEndServerOptions = static_cast<uint32_t>(s.ServerOptions);
  BackEndWindowManagementOptions = static_cast<uint32_t>(s.WindowManagementOptions);
  ApplyScreenSettings(s);
}

// The attribute register → DAC register map read at start in VGA mode.
uint8_t attributeMap[16] = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};

// The high bit of red, green and blue goes to bits 2, 1 and 0, the next bit to bits 5, 4 and 3.
// RGB(0xAA, 0x55, 0) gives 4 for red and 16 for green, together 0x14.
uint8_t EgaColourByte(COLORREF c) {
  int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
  return static_cast<uint8_t>(((r >> 7) & 1) << 2 | ((r >> 6) & 1) << 5 | ((g >> 7) & 1) << 1 | ((g >> 6) & 1) << 4 |
                              ((b >> 7) & 1) | ((b >> 6) & 1) << 3);
}

// Widens a 6-bit DAC value so that 63 reaches 255; zero is kept apart, since black would otherwise
// come back as 3.
uint8_t DacToByte(int v) { return static_cast<uint8_t>(v == 0 ? 0 : v * 4 + 3); }

// The 19 system colours from COLOR_SCROLLBAR to COLOR_BTNTEXT; the plain palette needs the whole palette
// but black and white, so these become black and white meanwhile.
constexpr int kSystemColourCount = 19;
// Entry i belongs to system colour COLOR_SCROLLBAR + i, so Windows fixes the order. Entry 2, the
// active caption, turns black and entry 9, its text, white.
constexpr bool kTurnsWhite[kSystemColourCount] = {true,  true,  false, true,  true,  true,  false,
                                                   false, false, true,  true,  true,  true,  false,
                                                   true,  false, false, false, false};
COLORREF savedSystemColours[kSystemColourCount];
bool systemColoursTaken = false;

void SetAllSystemColours(const COLORREF* colours) {
  int elements[kSystemColourCount];
  for (int i = 0; i < kSystemColourCount; ++i) elements[i] = COLOR_SCROLLBAR + i;
  SetSysColors(kSystemColourCount, elements, colours);
}

// Keeps the top bits of a 16-bit value and stretches them over the full range again: 0x8000 at 5
// bits is step 16 of 31, so 33824. Needs 1 to 16 bits, which BitsOf ensures.
uint32_t Ramp(uint32_t value, int bits) {
  uint32_t top = (1u << bits) - 1;
  return ((value >> (16 - bits)) * 65535u) / top;
}

int BitsOf(const VisualRecord* visual) {
  int b = visual ? visual->bitsPerRGBValue : 8;
  return b < 1 ? 1 : (b > 16 ? 16 : b);
}

// The largest value a channel's mask can hold, 31 for mask 0xF800 at offset 11. Shifting a 32-bit
// value by 32 or more is undefined in C++, hence the 0.
uint32_t MaskRange(uint32_t mask, uint32_t offset) { return offset < 32 ? mask >> offset : 0; }

uint16_t ToMaskRange(uint32_t c, uint32_t range) {
  if (range == 0) return 0;
  return static_cast<uint16_t>((((c * (range + 1)) >> 16) * 65535u) / range);
}

}  // namespace

void InstallBackEndSettingsReceivers() {
  // A second installation finds this receiver already in the table; saving it as previousApply
  // would make ApplyColourSettings call itself without end.
  if (SettingsReceivers->ApplyBackEndSettings != ApplyColourSettings) previousApply = SettingsReceivers->ApplyBackEndSettings;
  backEndReceivers = *SettingsReceivers;
  backEndReceivers.ApplyBackEndSettings = ApplyColourSettings;
  backEndReceivers.ApplyHardPlanes = SetHardPlanes;
  backEndReceivers.ApplyDefaultVisualClass = SetDefaultVisualClass;
  backEndReceivers.ApplyMonitorResolution = SetMonitorResolution;
  SetSettingsReceivers(&backEndReceivers);
  InstallWindowsFonts();
}

void sysEgaSetPaletteRegister(int index, COLORREF colour) {
  if (index < 0 || index > 15) return;
  VideoBiosRegisters r{0x1000, static_cast<uint16_t>((EgaColourByte(colour) << 8) | index), 0, 0};
  VideoBiosInterrupt(&r);
}

void sysVgaSetColorRegister(int index, COLORREF colour) {
  if (index < 0 || index > 15) return;
  // The colour number is not the DAC register: with the starting map, colour 6 is written to
  // register 20. Channels lose their low two bits, so 200 goes out as 50 and
  // sysVgaGetColorRegister reads it back as 203.
  VideoBiosRegisters r{0x1010, attributeMap[index], static_cast<uint16_t>(((GetGValue(colour) >> 2) << 8) | (GetBValue(colour) >> 2)),
                       static_cast<uint16_t>((GetRValue(colour) >> 2) << 8)};
  VideoBiosInterrupt(&r);
}

COLORREF sysVgaGetColorRegister(int index) {
  if (index < 0 || index > 15) return 0;
  VideoBiosRegisters r{0x1015, attributeMap[index], 0, 0};
  VideoBiosInterrupt(&r);
  return RGB(DacToByte(HighByte(r.dx) & 0x3f), DacToByte(HighByte(r.cx) & 0x3f), DacToByte(LowByte(r.cx) & 0x3f));
}

void sysVgaReadAttributeMap() {
  for (int i = 0; i < 16; ++i) {
    VideoBiosRegisters r{0x1007, static_cast<uint16_t>(i), 0, 0};
    VideoBiosInterrupt(&r);
    attributeMap[i] = HighByte(r.bx);
  }
}

int sysLoadHardwarePalette(HPALETTE palette) {
  if (!palette) return 0;
  PALETTEENTRY entries[16];
  UINT n = GetPaletteEntries(palette, 0, 16, entries);
  UINT limit = GdiState.colours < 16 ? GdiState.colours : 16;
  for (UINT i = 0; i < n && i < limit; ++i) {
    COLORREF c = RGB(entries[i].peRed, entries[i].peGreen, entries[i].peBlue);
    if (GdiState.colorMode == 2) sysEgaSetPaletteRegister(static_cast<int>(i), c);
    if (GdiState.colorMode == 3) sysVgaSetColorRegister(static_cast<int>(i), c);
  }
  return 0;
}

void sysQuantizeColor(uint16_t* red, uint16_t* green, uint16_t* blue, VisualRecord* visual) {
  int bits = BitsOf(visual);
  int cls = visual ? static_cast<int>(visual->visualClass) : static_cast<int>(kPseudoColor);
  switch (cls) {
    case kGrayScale: {
      uint32_t l = (30u * *red + 59u * *green + 11u * *blue) / 100u;
      *red = *green = *blue = static_cast<uint16_t>(Ramp(l, bits));
      return;
    }
    case kStaticGray: {
      uint32_t l = (30u * *red + 59u * *green + 11u * *blue) / 100u;
      // At least two grey levels, or n - 1 would be a zero divisor. With 4 entries a luminance of
      // 0x8000 falls on step 2, which becomes 43690.
      uint32_t n = visual && visual->colormapEntries > 1 ? visual->colormapEntries : 2;
      uint32_t step = (l * n) >> 16;
      if (step > n - 1) step = n - 1;
      *red = *green = *blue = static_cast<uint16_t>(Ramp(step * 65535u / (n - 1), bits));
      return;
    }
    // The visual is not null here: without one the class is kPseudoColor, which takes the default
    // branch at 8 bits.
    case kTrueColor:
      *red = static_cast<uint16_t>(Ramp(ToMaskRange(*red, MaskRange(visual->redMask, visual->offsetRed)), bits));
      *green = static_cast<uint16_t>(Ramp(ToMaskRange(*green, MaskRange(visual->greenMask, visual->offsetGreen)), bits));
      *blue = static_cast<uint16_t>(Ramp(ToMaskRange(*blue, MaskRange(visual->blueMask, visual->offsetBlue)), bits));
      return;
    default:
      *red = static_cast<uint16_t>(Ramp(*red, bits));
      *green = static_cast<uint16_t>(Ramp(*green, bits));
      *blue = static_cast<uint16_t>(Ramp(*blue, bits));
      return;
  }
}

void sysQuantizeMono(uint16_t* red, uint16_t* green, uint16_t* blue, VisualRecord*) {
  // The weighted sum of the 16-bit channels against the midpoint of the 16-bit range: a threshold taken
  // from 8-bit channels would turn all but the darkest greys white.
  uint32_t luminance = 39u * *red + 50u * *green + 11u * *blue;
  // The weights add up to 100, so the midpoint is scaled by 100 instead of dividing the sum; a
  // grey of 32768 turns white, 32767 black.
  uint16_t v = luminance >= 100u * 32768u ? 65535 : 0;
  *red = *green = *blue = v;
}

void sysTakeSystemColours() {
  // A second call before the restore would save the black and white set here as the user's
  // colours.
  if (systemColoursTaken) return;
  COLORREF plain[kSystemColourCount];
  for (int i = 0; i < kSystemColourCount; ++i) {
    savedSystemColours[i] = GetSysColor(COLOR_SCROLLBAR + i);
    plain[i] = kTurnsWhite[i] ? RGB(255, 255, 255) : RGB(0, 0, 0);
  }
  systemColoursTaken = true;
  SetAllSystemColours(plain);
}

void sysRestoreSystemColours() {
  if (!systemColoursTaken) return;
  systemColoursTaken = false;
  SetAllSystemColours(savedSystemColours);
}

