// Palettes: X colormaps carried by Windows palettes made from templates of the system palette, the default
// identity palette, the palette owner window and the realisation of the installed palette with or without
// the static system colours, and the delayed palette update after StoreColors.
#include "palettes.h"

#include <cstring>

#include "colormap.h"
#include "dc_record.h"
#include "display_setup.h"
#include "gdi_state.h"
#include "heap.h"
#include "host_window.h"
#include "log.h"
#include "os_platform.h"
#include "resource.h"
#include "window.h"

// Gives X colormaps a Windows palette each and decides which palette the display shows. Start-up
// detects the display and builds templates; each new colormap gets a holder whose palette is cut
// from one of them. Installing a colormap records its palette, but it is realised only while one
// of the server's windows owns the palette focus. Stored colours go into the palette at once and
// reach the screen by animation or by a delayed realisation. The shared state is in one static
// record, and sysInitPalettes must come first.
PaletteShellHooks PaletteHooks = {
    [](HostWindow*) { return false; },
    [] {},
};

namespace {

// Identifies the delayed realisation, so that a pending one can be cancelled.
constexpr int kPaletteUpdateCall = 0x4108;
constexpr int kMaxEntries = 256;

// Has the memory layout of a LOGPALETTE with room for 256 entries and is cast to one, so the order
// and types of the members must stay.
struct PaletteTemplate {
  WORD version;
  WORD count;
  PALETTEENTRY entries[kMaxEntries];
};

// Keeps the wanted state apart from the realised one: installed and installedUse say what the
// focus window should show, currentUse what the system was last set to. The installed handle is
// borrowed from a colormap's holder.
struct PaletteState {
  PaletteTemplate templates[3];  // by kind; 0 unused
  bool haveTemplates;
  HPALETTE hardwarePalette;
  HPALETTE installed;
  int installedUse;
  ColormapRecord* installedColormap;
  HWND owner;
  HostWindow* ownerHost;
  int currentUse;
  bool broadcastingColours;
};
PaletteState palettes = {};

bool PseudoColorDisplay() { return GdiState.DeviceVisualClass == kPseudoColor; }
bool EgaOrVga() { return GdiState.colorMode == 2 || GdiState.colorMode == 3; }
bool FastColorChanges() { return (ColourSettings.colorOptions & kFastColorChanges) != 0; }
// Bounds the colour count to 2 to 256: a true-colour display still gets 256 entries, and the first
// and last entry are always distinct.
int TemplateSize() {
  int n = static_cast<int>(GdiState.colours);
  return n > kMaxEntries ? kMaxEntries : (n < 2 ? 2 : n);
}

// The system palette's reserved colours (mode 1: half of NUMRESERVED from each end; mode 2: the first and
// the last entry) into the template, the rest black and reserved.
void SystemPaletteEntries(HDC dc, PaletteTemplate* t, int mode) {
  int size = t->count;
  PALETTEENTRY system[kMaxEntries] = {};
  int systemSize = GetDeviceCaps(dc, SIZEPALETTE);
  // An unusable size from the driver is replaced by the template's own, which keeps the reads
  // inside the array.
  if (systemSize <= 0 || systemSize > kMaxEntries) systemSize = size;
  GetSystemPaletteEntries(dc, 0, static_cast<UINT>(systemSize), system);
  int half = mode == 1 ? GetDeviceCaps(dc, NUMRESERVED) / 2 : 1;
  // Keeps the two ends from overlapping: 16 entries with half at 10 are cut to 8 from each end.
  if (half * 2 > size) half = size / 2;
  for (int i = 0; i < half; ++i) {
    t->entries[i] = system[i];
    // Counted from the end of both tables, since the system palette and the template can differ in
    // size.
    t->entries[size - 1 - i] = system[systemSize - 1 - i];
  }
}

// Colours of a device without a system palette: the DAC registers in VGA mode, else each index of an
// explicit palette resolved to the colour GDI gives it.
void ExplicitPalette(HDC dc, PaletteTemplate* t) {
  int size = t->count;
  if (GdiState.colorMode == 3) {
    for (int i = 0; i < size && i < 16; ++i) {
      COLORREF c = sysVgaGetColorRegister(i);
      t->entries[i] = PALETTEENTRY{GetRValue(c), GetGValue(c), GetBValue(c), 0};
    }
    return;
  }
  PaletteTemplate probe{0x300, static_cast<WORD>(size), {}};
  // With PC_EXPLICIT the first two bytes hold a hardware palette index, low byte first, instead of
  // a colour.
  for (int i = 0; i < size; ++i) probe.entries[i] = PALETTEENTRY{static_cast<BYTE>(i), static_cast<BYTE>(i >> 8), 0, PC_EXPLICIT};
  HPALETTE explicitPalette = CreatePalette(reinterpret_cast<LOGPALETTE*>(&probe));
  HPALETTE previous = explicitPalette ? SelectPalette(dc, explicitPalette, FALSE) : nullptr;
  if (explicitPalette) RealizePalette(dc);
  for (int i = 0; i < size; ++i) {
    COLORREF c = GetNearestColor(dc, PALETTEINDEX(i));
    t->entries[i] = PALETTEENTRY{GetRValue(c), GetGValue(c), GetBValue(c), 0};
  }
  // The palette is selected out of the device context before it is deleted.
  if (previous) SelectPalette(dc, previous, FALSE);
  if (explicitPalette) DeleteObject(explicitPalette);
  if (GdiState.colorMode == 2 && size > 8) {
    // In EGA mode entries 7 and 8 change places, unless both read as the same colour; then 8
    // becomes a dark grey so that the two can be told apart.
    PALETTEENTRY& a = t->entries[7];
    PALETTEENTRY& b = t->entries[8];
    if (a.peRed == b.peRed && a.peGreen == b.peGreen && a.peBlue == b.peBlue) {
      b = PALETTEENTRY{0x40, 0x40, 0x40, 0};
    } else {
      PALETTEENTRY swap = a;
      a = b;
      b = swap;
    }
  }
}

// Mode 1 keeps the system's colours, mode 2 only the first and last. The other entries stay black
// with PC_RESERVED, which sysPaletteEntryColour reports as having no colour and
// sysStorePaletteEntry accepts for writing.
void BuildPaletteTemplate(HDC dc, PaletteTemplate* t, int mode) {
  int size = TemplateSize();
  t->version = 0x300;
  t->count = static_cast<WORD>(size);
  for (int i = 0; i < size; ++i) t->entries[i] = PALETTEENTRY{0, 0, 0, PC_RESERVED};
  if (GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE) {
    SystemPaletteEntries(dc, t, mode);
  } else {
    PaletteTemplate all{};
    // ExplicitPalette takes its number of entries from here.
    all.count = static_cast<WORD>(size);
    ExplicitPalette(dc, &all);
    // Without a system palette mode 1 copies every entry, not just the two ends.
    int keep = mode == 1 ? size : 1;
    for (int i = 0; i < size; ++i) {
      bool reservedColour = mode == 1 || i == 0 || i == size - 1;
      if (reservedColour && (i < keep || i == size - 1)) t->entries[i] = all.entries[i];
    }
  }
  // sysStorePaletteEntry takes PC_NOCOLLAPSE as writable. The two end entries get it only when
  // private colormaps are to start empty.
  if (mode == 2 && EgaOrVga()) {
    bool all = (ColourSettings.colorOptions & kEmptyPrivateColormaps) != 0;
    for (int i = 0; i < size; ++i)
      if (all || (i != 0 && i != size - 1)) t->entries[i].peFlags |= PC_NOCOLLAPSE;
  }
}

// Maps each logical index to the same hardware index, except that 7 and 8 are exchanged on a
// 16-colour VGA display. The result is null when GDI refuses.
HPALETTE IdentityPalette() {
  int size = TemplateSize();
  PaletteTemplate t{0x300, static_cast<WORD>(size), {}};
  for (int i = 0; i < size; ++i) t.entries[i] = PALETTEENTRY{static_cast<BYTE>(i), static_cast<BYTE>(i >> 8), 0, PC_EXPLICIT};
  if (size == 16 && GdiState.colorMode == 3 && PseudoColorDisplay()) {
    PALETTEENTRY swap = t.entries[7];
    t.entries[7] = t.entries[8];
    t.entries[8] = swap;
  }
  return CreatePalette(reinterpret_cast<LOGPALETTE*>(&t));
}

// Not every colormap has a holder; the monochrome kind is created without one, so callers test for
// null.
PaletteHolder* HolderOf(ColormapRecord* colormap) { return static_cast<PaletteHolder*>(colormap->devPrivate); }

// The focus window's device context if there is one, else that of the root, so realisation also
// works before any window has the focus.
HDC OwnerDc() {
  HostWindow* host = palettes.owner ? palettes.ownerHost : nullptr;
  return host && host->dc ? host->dc->hdc : RootDeviceContext();
}

// A cell the server keeps read-only at its own index, its colour cut to the visual's bits per value.
void TakeStaticCell(ColormapRecord* colormap, uint32_t index, COLORREF colour) {
  if (index >= colormap->visual->colormapEntries) return;
  ColormapEntry& cell = colormap->red[index];
  // Cells already taken keep their colour and count, so the free count drops once per cell at
  // most.
  if (cell.references != kCellFree) return;
  int bits = colormap->visual->bitsPerRGBValue;
  auto reduce = [bits](int channel) {
    // With 6 bits per value the mask is 0xfc, so a channel of 0xab becomes 0xa8 and is stored as
    // 0xa800. Eight bits or more keep the whole byte.
    uint32_t mask = (0xffu << (8 - (bits < 8 ? bits : 8))) & 0xff;
    return static_cast<uint16_t>((static_cast<uint32_t>(channel) & mask) << 8);
  };
  cell.color.local.red = reduce(GetRValue(colour));
  cell.color.local.green = reduce(GetGValue(colour));
  cell.color.local.blue = reduce(GetBValue(colour));
  cell.references = 1;
  // The free count has to follow the references, or the allocator would work with a wrong number
  // of cells.
  --colormap->freeRed;
}

void TakePaletteCells(ColormapRecord* colormap, HPALETTE palette) {
  int n = colormap->visual->colormapEntries;
  for (int i = 0; i < n; ++i) {
    COLORREF c = sysPaletteEntryColour(palette, i);
    // Reserved entries come back as -1 and their cells stay free for clients to allocate.
    if (c != static_cast<COLORREF>(-1)) TakeStaticCell(colormap, static_cast<uint32_t>(i), c);
  }
}

// The holder owns its palette; sysFreeColormap releases both. It is attached to the colormap only
// when complete, so a failure leaves nothing behind.
PaletteHolder* NewHolder(ColormapRecord* colormap, int kind) {
  auto* holder = static_cast<PaletteHolder*>(Xalloc(sizeof(PaletteHolder)));
  if (!holder) return nullptr;
  holder->kind = kind;
  holder->palette = sysNewPalette(kind, static_cast<int>(GdiState.colours));
  if (!holder->palette) {
    Xdealloc(holder);
    return nullptr;
  }
  colormap->devPrivate = holder;
  return holder;
}

// Cuts a value to its top bits and spreads these over the full range: 32768 with 6 bits gives 32,
// then 32 * 65535 / 63 = 33287. bits must be 1 to 16; zero would divide by zero, and at 16 the
// product still fits in 32 bits.
uint16_t ScaledRamp(uint32_t value, int bits) {
  uint32_t top = (1u << bits) - 1;
  return static_cast<uint16_t>(((value >> (16 - bits)) * 65535u) / top);
}

uint32_t MaskBits(uint32_t mask) {
  uint32_t n = 0;
  for (; mask; mask >>= 1) n += mask & 1;
  return n;
}

// Runs later, when another palette may have been installed or the focus lost, so it checks both
// again. The holder must still exist.
void UpdateInstalledPalette(void* argument) {
  auto* holder = static_cast<PaletteHolder*>(argument);
  if (palettes.installed && holder->palette == palettes.installed && palettes.owner)
    sysRealizePalette(palettes.installed, palettes.installedUse);
}

// Accepts null, so the first installation needs no special case for a missing predecessor.
void NotifyColormap(ColormapRecord* colormap, bool installed) {
  if (!colormap || !colormap->screen) return;
  XID id = colormap->id;
  VisitScreenWindows(colormap->screen, installed ? NotifyColormapInstalled : NotifyColormapUninstalled, &id);
}

// A minimised window counts only if its frame shows an icon window, whose colours then matter; the
// root host never counts while minimised.
bool CountsAsFocus(HWND window, HostWindow* host) {
  if (!window) return false;
  if (!IsIconic(window)) return true;
  return host && host != RootHostWindow && PaletteHooks.frameShowsIconWindow(host);
}

void SetSystemColoursFor(int use) {
  // The flag covers the broadcast, during which GdiOwnsSystemColours answers true. SendMessage
  // returns only after the windows have handled the message; a posted message would arrive with
  // the flag already down.
  palettes.broadcastingColours = true;
  if (use == SYSPAL_NOSTATIC) {
    sysTakeSystemColours();
  } else {
    sysRestoreSystemColours();
  }
  SendMessageA(HWND_BROADCAST, WM_SYSCOLORCHANGE, 0, 0);
  palettes.broadcastingColours = false;
}

}  // namespace

// ---- Palette objects

HPALETTE sysNewPalette(int kind, int count) {
  // The kind indexes the templates and also serves as the mode when one is built on the spot, so
  // its values must agree with sysInitPalettes: 1 for system colours, 2 for plain.
  if (kind != kPaletteSystemColours && kind != kPalettePlain) return nullptr;
  if (count <= 0 || count > kMaxEntries) count = kMaxEntries;
  PaletteTemplate t{};
  if (palettes.haveTemplates) {
    t = palettes.templates[kind];
  } else {
    BuildPaletteTemplate(RootDeviceContext(), &t, kind);
  }
  // count can only shorten the template, keeping its first entries.
  if (t.count > count) t.count = static_cast<WORD>(count);
  return CreatePalette(reinterpret_cast<LOGPALETTE*>(&t));
}

void sysDeletePalette(HPALETTE palette) {
  if (!palette) return;
  // An installed palette is replaced first, so no later realisation uses a deleted handle.
  if (palette == palettes.installed) sysInstallPalette(nullptr, SYSPAL_STATIC);
  DeleteObject(palette);
}

// Answers the number of entries set, which may be below count when the source is shorter, or -1 on
// failure. Entry flags are copied along with the colours.
int sysCopyPalette(HPALETTE destination, HPALETTE source, int count) {
  if (!destination || !source || count <= 0 || count > kMaxEntries) return -1;
  PALETTEENTRY entries[kMaxEntries];
  UINT n = GetPaletteEntries(source, 0, static_cast<UINT>(count), entries);
  if (n == 0) return -1;
  return static_cast<int>(SetPaletteEntries(destination, 0, n, entries));
}

// Answers -1 for a missing entry and for a reserved one, whose colour means nothing yet.
COLORREF sysPaletteEntryColour(HPALETTE palette, int index) {
  PALETTEENTRY entry;
  if (!palette || index < 0 || GetPaletteEntries(palette, static_cast<UINT>(index), 1, &entry) != 1)
    return static_cast<COLORREF>(-1);
  if (entry.peFlags & PC_RESERVED) return static_cast<COLORREF>(-1);
  return RGB(entry.peRed, entry.peGreen, entry.peBlue);
}

void sysStorePaletteEntry(HPALETTE palette, int, int index, uint16_t red, uint16_t green, uint16_t blue,
                          PaletteHolder* holder) {
  PALETTEENTRY current;
  if (!palette || index < 0 || GetPaletteEntries(palette, static_cast<UINT>(index), 1, &current) != 1) return;
  // Cells the palette keeps static (system colours) are read-only.
  if (!(current.peFlags & (PC_RESERVED | PC_EXPLICIT | PC_NOCOLLAPSE))) return;
  // Palettes hold 8 bits per channel, so only the high byte of each 16-bit value is used.
  PALETTEENTRY entry{static_cast<BYTE>(red >> 8), static_cast<BYTE>(green >> 8), static_cast<BYTE>(blue >> 8), 0};
  bool installed = palette == palettes.installed;
  if (FastColorChanges()) {
    bool wasReserved = (current.peFlags & PC_RESERVED) != 0;
    entry.peFlags = PC_RESERVED;
    if (wasReserved) {
      // Animation changes a reserved entry on the screen at once, without a realisation. The EGA
      // and VGA registers are written separately, and only while this palette is the one on show.
      AnimatePalette(palette, static_cast<UINT>(index), 1, &entry);
      if (installed && palettes.owner && EgaOrVga()) {
        COLORREF c = RGB(entry.peRed, entry.peGreen, entry.peBlue);
        if (GdiState.colorMode == 2) sysEgaSetPaletteRegister(index, c);
        if (GdiState.colorMode == 3) sysVgaSetColorRegister(index, c);
      }
      return;
    }
  } else {
    // Without fast changes the entry gets PC_NOCOLLAPSE, which keeps it apart from equal colours
    // and writable for the next store.
    entry.peFlags = PC_NOCOLLAPSE;
  }
  SetPaletteEntries(palette, static_cast<UINT>(index), 1, &entry);
  if (installed && holder) {
    // Each store restarts the delay, so a run of 256 stores ends in one realisation after the
    // last.
    OsPlatform->CancelDeferredCalls(kPaletteUpdateCall);
    OsPlatform->ScheduleDeferredCall(static_cast<uint32_t>(ColourSettings.storeColorsDelay), kPaletteUpdateCall,
                                     UpdateInstalledPalette, holder);
  }
}

// ---- Colormap slots

int sysCreateMonoColormap(ColormapRecord* colormap) {
  uint16_t r = 0, g = 0, b = 0;
  uint32_t pixel;
  if (AllocateColor(colormap, &r, &g, &b, &pixel, 0) != Success) return 0;
  r = g = b = 65535;
  return AllocateColor(colormap, &r, &g, &b, &pixel, 0) == Success ? 1 : 0;
}

int sysCreateFixedColormap(ColormapRecord* colormap) {
  PaletteHolder* holder = NewHolder(colormap, kPaletteSystemColours);
  if (!holder) return 0;
  // The palette's colours must be taken first, as InitStaticColormap fills only cells that are
  // still free.
  TakePaletteCells(colormap, holder->palette);
  return InitStaticColormap(colormap);
}

int sysCreatePaletteColormap(ColormapRecord* colormap) {
  bool isDefault = (colormap->flags & kColormapIsDefault) != 0;
  int kind = isDefault && (ColourSettings.colorOptions & kWindowsSystemColors) ? kPaletteSystemColours : kPalettePlain;
  PaletteHolder* holder = NewHolder(colormap, kind);
  if (!holder) return 0;
  bool allocAll = (colormap->flags & kColormapAllAllocated) != 0;
  bool empty = (ColourSettings.colorOptions & kEmptyPrivateColormaps) && kind == kPalettePlain;
  // A colormap allocated as a whole belongs to its creator and an empty one should offer every
  // cell, so neither gives cells to the palette's colours.
  if (!allocAll && !empty) TakePaletteCells(colormap, holder->palette);
  return InitStaticColormap(colormap);
}

// Fills the cells of static visuals with computed ramps; other classes return at once with
// success.
int InitStaticColormap(ColormapRecord* colormap) {
  VisualRecord* v = colormap->visual;
  // ScaledRamp needs 1 to 16 bits.
  int bits = v->bitsPerRGBValue < 1 ? 1 : (v->bitsPerRGBValue > 16 ? 16 : v->bitsPerRGBValue);
  switch (colormap->visualClass) {
    case kTrueColor: {
      ColormapEntry* maps[3] = {colormap->red, colormap->green, colormap->blue};
      ColorChannel channels[3] = {kChannelRed, kChannelGreen, kChannelBlue};
      for (int k = 0; k < 3; ++k) {
        uint32_t entries = ChannelEntries(colormap, channels[k]);
        uint32_t top = entries > 1 ? entries - 1 : 1;
        for (uint32_t j = 0; maps[k] && j < entries; ++j) {
          // Entry 16 of 32 with 8 bits: 16 * 65535 / 31 = 33824, whose top byte 132 is spread to
          // 33924.
          uint16_t value = ScaledRamp(j * 65535u / top, bits);
          maps[k][j].color.local.red = maps[k][j].color.local.green = maps[k][j].color.local.blue = value;
        }
      }
      break;
    }
    case kStaticColor: {
      uint32_t masks[3] = {v->redMask, v->greenMask, v->blueMask};
      uint32_t offsets[3] = {v->offsetRed, v->offsetGreen, v->offsetBlue};
      for (uint32_t j = 0; j < v->colormapEntries; ++j) {
        ColormapEntry& cell = colormap->red[j];
        if (cell.references != kCellFree) continue;
        uint16_t c[3];
        for (int k = 0; k < 3; ++k) {
          // A channel with an empty mask gets a top of 1, which avoids a division by zero and
          // leaves its value 0.
          uint32_t top = MaskBits(masks[k]) ? (1u << MaskBits(masks[k])) - 1 : 1;
          c[k] = ScaledRamp(((j & masks[k]) >> offsets[k]) * 65535u / top, bits);
        }
        cell.color.local.red = c[0];
        cell.color.local.green = c[1];
        cell.color.local.blue = c[2];
      }
      break;
    }
    case kStaticGray: {
      // The minimum of 2 keeps n - 1 from being zero; a single cell comes out black.
      uint32_t n = v->colormapEntries > 1 ? v->colormapEntries : 2;
      for (uint32_t j = 0; j < v->colormapEntries; ++j) {
        ColormapEntry& cell = colormap->red[j];
        if (cell.references != kCellFree) continue;
        uint16_t grey = ScaledRamp(j * 65535u / (n - 1), bits);
        cell.color.local.red = cell.color.local.green = cell.color.local.blue = grey;
      }
      break;
    }
    default:
      return 1;
  }
  // A static visual on a palette display shows its cells through its own palette.
  if (PseudoColorDisplay() && HolderOf(colormap) && colormap->visualClass != kTrueColor) {
    uint32_t n = v->colormapEntries;
    auto* items = static_cast<ColorItem*>(Xalloc(n * sizeof(ColorItem)));
    // The cells are already set, so a refused allocation still counts as success; only their copy
    // into the palette is left out.
    if (!items) return 1;
    for (uint32_t j = 0; j < n; ++j) {
      const ColormapEntry& cell = colormap->red[j];
      items[j] = ColorItem{j, cell.color.local.red, cell.color.local.green, cell.color.local.blue,
                           static_cast<uint8_t>(kDoRed | kDoGreen | kDoBlue), 0};
    }
    sysStoreColors(colormap, static_cast<int>(n), items);
    Xdealloc(items);
  }
  return 1;
}

void sysFreeColormap(ColormapRecord* colormap) {
  PaletteHolder* holder = HolderOf(colormap);
  // Forgotten without a notification, and before any return, so no later call compares or notifies
  // a freed colormap.
  if (colormap == palettes.installedColormap) palettes.installedColormap = nullptr;
  if (!holder) return;
  // A delayed update must not outlive the holder it names.
  if (holder->palette == palettes.installed) OsPlatform->CancelDeferredCalls(kPaletteUpdateCall);
  sysDeletePalette(holder->palette);
  Xdealloc(holder);
  colormap->devPrivate = nullptr;
}

// Does nothing for a colormap without a palette. For the decomposed classes the items only signal
// a change: the palette is rebuilt from the colormap's channel tables, which must already hold the
// new values.
void sysStoreColors(ColormapRecord* colormap, int count, ColorItem* items) {
  PaletteHolder* holder = HolderOf(colormap);
  if (!holder || !holder->palette || count <= 0) return;
  VisualRecord* v = colormap->visual;
  if (!IsDecomposedClass(colormap->visualClass)) {
    for (int i = 0; i < count; ++i)
      sysStorePaletteEntry(holder->palette, 1, static_cast<int>(items[i].pixel), items[i].red, items[i].green,
                           items[i].blue, holder);
    return;
  }
  uint32_t n = GdiState.colours > kMaxEntries ? kMaxEntries : GdiState.colours;
  for (uint32_t i = 0; i < n; ++i) {
    // Splits the palette index into channels. With masks 0x07, 0x38 and 0xc0 at offsets 0, 3 and
    // 6, index 93 gives red 5, green 3 and blue 1; combinations past a channel's table are
    // skipped.
    uint32_t r = (i & v->redMask) >> v->offsetRed, g = (i & v->greenMask) >> v->offsetGreen,
             b = (i & v->blueMask) >> v->offsetBlue;
    if (r >= ChannelEntries(colormap, kChannelRed) || g >= ChannelEntries(colormap, kChannelGreen) ||
        b >= ChannelEntries(colormap, kChannelBlue))
      continue;
    sysStorePaletteEntry(holder->palette, 1, static_cast<int>(i), colormap->red[r].color.local.red,
                         colormap->green[g].color.local.green, colormap->blue[b].color.local.blue, holder);
  }
}

void sysInstallColormap(ColormapRecord* colormap) {
  if (!colormap || colormap == palettes.installedColormap) return;
  // Windows hear that the old colormap is gone before the new one is announced.
  NotifyColormap(palettes.installedColormap, false);
  PaletteHolder* holder = HolderOf(colormap);
  // A plain palette claims the static colours too, so it asks for SYSPAL_NOSTATIC; one built on
  // the system colours leaves them alone.
  if (GdiState.DeviceVisualClass != kTrueColor && holder)
    sysInstallPalette(holder->palette, holder->kind == kPalettePlain ? SYSPAL_NOSTATIC : SYSPAL_STATIC);
  palettes.installedColormap = colormap;
  NotifyColormap(colormap, true);
}

// Uninstalling means installing the screen's default colormap instead, so the default itself can't
// be uninstalled this way.
void sysUninstallColormap(ColormapRecord* colormap) {
  if (!colormap || colormap != palettes.installedColormap) return;
  auto* fallback = static_cast<ColormapRecord*>(LookupResourceByType(colormap->screen->defColormap, kResourceColormap));
  if (fallback && fallback != colormap) sysInstallColormap(fallback);
}

// At most one colormap is installed at a time, so the caller needs room for one id.
int sysListInstalledColormaps(ScreenRecord*, XID* colormaps) {
  if (!palettes.installedColormap) return 0;
  colormaps[0] = palettes.installedColormap->id;
  return 1;
}

// ---- Start and end

void sysInitPalettes(HDC rootDc) {
  // Detection comes first, since the visual class and colour mode tested below depend on it.
  sysDetectDisplay(rootDc);
  if (GdiState.colorMode == 3 && PseudoColorDisplay()) sysVgaReadAttributeMap();
  palettes.currentUse = SYSPAL_STATIC;
  if (GdiState.DeviceVisualClass != kStaticColor && !PseudoColorDisplay()) return;
  // The templates are taken before any colormap has its palette realised, so they hold the
  // system's own colours.
  BuildPaletteTemplate(rootDc, &palettes.templates[kPalettePlain], 2);
  BuildPaletteTemplate(rootDc, &palettes.templates[kPaletteSystemColours], 1);
  palettes.haveTemplates = true;
  if (!GdiState.defaultIdentityPalette) GdiState.defaultIdentityPalette = IdentityPalette();
  // Made after the templates because sysNewPalette copies from them.
  if (EgaOrVga() && !palettes.hardwarePalette) palettes.hardwarePalette = sysNewPalette(kPaletteSystemColours, 16);
}

void sysFreePalettes() {
  // Whatever ended the server, the user's colours come back.
  sysRestoreSystemColours();
  if (palettes.currentUse == SYSPAL_NOSTATIC && !EgaOrVga()) SetSystemPaletteUse(RootDeviceContext(), SYSPAL_STATIC);
  if (palettes.hardwarePalette) DeleteObject(palettes.hardwarePalette);
  palettes.hardwarePalette = nullptr;
  // Only forgotten, not deleted: the palette belongs to its colormap's holder.
  palettes.installed = nullptr;
  palettes.installedColormap = nullptr;
  palettes.owner = nullptr;
  palettes.ownerHost = nullptr;
  palettes.haveTemplates = false;
  palettes.currentUse = SYSPAL_STATIC;
}

// ---- Owner and realisation

void sysPaletteFocus(HWND window, HostWindow* host) {
  if (!PseudoColorDisplay()) return;
  if (CountsAsFocus(window, host)) {
    HWND previous = palettes.owner;
    palettes.owner = window;
    palettes.ownerHost = host;
    if (previous && previous != window) {
      HDC dc = GetDC(previous);
      if (dc && GdiState.defaultIdentityPalette) {
        // TRUE makes it a background palette, so the former owner does not compete with the new
        // one for hardware entries.
        SelectPalette(dc, GdiState.defaultIdentityPalette, TRUE);
        RealizePalette(dc);
      }
      if (dc) ReleaseDC(previous, dc);
    } else if (!previous) {
      sysRealizePalette(palettes.installed, palettes.installedUse);
    }
    return;
  }
  if (palettes.owner) {
    // Realised while the owner is still recorded, so that OwnerDc yields its device context.
    sysRealizePalette(EgaOrVga() ? palettes.hardwarePalette : nullptr, SYSPAL_STATIC);
    palettes.owner = nullptr;
    palettes.ownerHost = nullptr;
  }
}

void sysRealizeOwnerPalette(HWND window) {
  if (PseudoColorDisplay() && window && window == palettes.owner) sysRealizePalette(palettes.installed, palettes.installedUse);
}

// Left out with fast colour changes, where the realised palette stays selected.
void sysRealizeDefaultPalette() {
  if (!PseudoColorDisplay() || FastColorChanges() || !GdiState.defaultIdentityPalette || !RootHostWindow) return;
  HDC dc = RootDeviceContext();
  SelectPalette(dc, GdiState.defaultIdentityPalette, TRUE);
  RealizePalette(dc);
}

// Without an owner the palette is just remembered; sysPaletteFocus realises it when a window gains
// the focus.
void sysInstallPalette(HPALETTE palette, int use) {
  palettes.installed = palette;
  palettes.installedUse = use;
  if (palettes.owner) sysRealizePalette(palette, use);
}

// Puts a palette on the display, or the identity palette for null. A change of use affects the
// static colours of the whole system, so the order matters: use first, then realisation, then
// system colours.
void sysRealizePalette(HPALETTE palette, int use) {
  HDC dc = OwnerDc();
  bool changed = use != palettes.currentUse;
  if (changed) {
    PaletteHooks.updateHostWindows();
    if (!EgaOrVga()) SetSystemPaletteUse(dc, static_cast<UINT>(use));
  }
  if (palette) {
    if (EgaOrVga()) {
      sysLoadHardwarePalette(palette);
    } else {
      // Makes GDI map the palette afresh; otherwise changed entries or a changed use could meet
      // the old mapping.
      UnrealizeObject(palette);
      HPALETTE previous = SelectPalette(dc, palette, FALSE);
      RealizePalette(dc);
      // With fast changes the palette stays selected, since AnimatePalette shows its changes
      // through a realised palette.
      if (!FastColorChanges() && previous) SelectPalette(dc, previous, FALSE);
    }
  } else if (GdiState.defaultIdentityPalette) {
    SelectPalette(dc, GdiState.defaultIdentityPalette, FALSE);
    RealizePalette(dc);
  }
  if (changed && !FastColorChanges()) SetSystemColoursFor(use);
  palettes.currentUse = use;
}

bool GdiOwnsSystemColours() { return palettes.broadcastingColours; }

void sysPaintSplash(HDC dc) {
  if (!dc) return;
  // NUMCOLORS is -1 on devices deeper than 8 bits, which also passes the first test; the depth
  // test then sends these to the colour picture.
  const char* name = GetDeviceCaps(dc, NUMCOLORS) < 16 && GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES) < 4
                         ? "qlmono"
                         : "qlcolor";
  HBITMAP picture = LoadBitmapA(GetModuleHandleA(nullptr), name);
  if (!picture) return;
  BITMAP info;
  GetObjectA(picture, sizeof info, &info);
  HDC memory = CreateCompatibleDC(dc);
  if (memory) {
    HGDIOBJ old = SelectObject(memory, picture);
    // A monochrome bitmap takes its colours from the target: 1 bits become the background colour,
    // 0 bits the text colour.
    COLORREF bk = SetBkColor(dc, RGB(255, 255, 255));
    COLORREF text = SetTextColor(dc, RGB(0, 0, 0));
    BitBlt(dc, 0, 0, info.bmWidth, info.bmHeight, memory, 0, 0, SRCCOPY);
    SetBkColor(dc, bk);
    SetTextColor(dc, text);
    // A bitmap can't be deleted while selected, so the old one goes back first.
    SelectObject(memory, old);
    DeleteDC(memory);
  }
  DeleteObject(picture);
}
