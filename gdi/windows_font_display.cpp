// The display's Windows fonts for the "Microsoft Windows Fonts" element: faces, weights, slants and sizes
// enumerated from the display as X font names, and X fonts made from Windows fonts measured with GDI, so
// that their text is drawn by GDI with the font handle.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bitmap_font.h"
#include "font_atoms.h"
#include "font_dir.h"
#include "font_path.h"
#include "font_record.h"
#include "font_resource_install.h"
#include "heap.h"
#include "pcf_reader.h"
#include "server_settings.h"
#include "settings_receivers.h"
#include "text_utils.h"
#include "windows_fonts.h"
#include "xlfd_names.h"

namespace {

// The type-dependent part of a Windows font's directory entry.
struct WinFontEntry {
  // Zero marks the scalable entry, whose real size arrives with each request; see ScaledEntry.
  int32_t size;  // points
  int32_t xResolution;
  int32_t yResolution;
  // The request handed to CreateFontIndirectA. Its lfHeight is kept positive, which GDI reads as
  // the full cell height including internal leading.
  LOGFONTA logfont;
  void* link;
};

// Indexed by WeightIndex, so 400 gives "Normal" and 700 gives "Bold"; weights below 200 share
// "Thin".
const char* const kWeightNames[10] = {"Thin",   "Thin",     "Extralight", "Light",     "Normal",
                                      "Medium", "Semibold", "Bold",       "Extrabold", "Heavy"};
// In points. It sizes the slot array in Enumeration, so the options are capped to it before any
// slot is indexed.
constexpr int kLargestSize = 256;
constexpr int kPropertyCount = 6;
constexpr int kRasterMultipleLimit = 8;

// Cell width and height in pixels for one point size. Because width 0 means empty, every real size
// is stored with a width of at least 1.
struct SizeSlot {
  int width;  // 0: empty; -1: the mark of a scalable face
  int height;
};

// One typeface as GDI reported it, kept so that its weights and slants can be enumerated after the
// face enumeration has ended.
struct Face {
  LOGFONTA logfont;
  TEXTMETRICA metrics;
  DWORD type;
};

// The state shared with the GDI callbacks, which receive its address through their LPARAM. The
// faces are collected once; the size fields are reset for each weight and slant.
struct Enumeration {
  HDC dc;
  FontDirIndex* index;
  WindowsFontOptions options;
  int logPixelsX, logPixelsY, textCaps;
  std::vector<Face> faces;
  bool failed;
  // The size search of one face, weight and slant.
  int weight, italic;
  // Indexed by point size, with slot 0 reserved for the scalable mark. The contents last only
  // until the next BuildWinFontSizes call.
  SizeSlot sizes[kLargestSize + 1];
  // The number of slots in use, raised only when an empty slot is filled, so that zero means the
  // face has nothing at this weight and slant.
  int found;
};

// Maps a GDI weight to 0 through 9 by dropping the remainder and clamping: 450 gives 4, and 1000
// gives 9.
int WeightIndex(LONG weight) {
  int w = static_cast<int>(weight / 100);
  return w < 0 ? 0 : w > 9 ? 9 : w;
}

// Heights are pixels, while point size and width are written in tenths: a 10-point font 6 pixels
// wide gives 100 and 60. The width is a separate argument because an entry is named by its
// requested width, but a measured font by its actual average.
void FormatXlfd(char* out, size_t n, const LOGFONTA& lf, const TEXTMETRICA& tm, int size, int xRes, int yRes,
                LONG width) {
  std::snprintf(out, n, "-Microsoft Windows-%s-%s-%c-Normal--%d-%d-%d-%d-%c-%d-%s", lf.lfFaceName,
                kWeightNames[WeightIndex(lf.lfWeight)], lf.lfItalic ? 'I' : 'R', static_cast<int>(lf.lfHeight), size * 10,
                xRes, yRes, (tm.tmPitchAndFamily & 1) ? 'P' : 'M', static_cast<int>(width) * 10,
                tm.tmCharSet != 0 ? "MICROSOFT WINDOWS-FONTSPECIFIC" : "ISO8859-1");
}

// Keeps the faces that pass the filter. A font can be both raster and device, and must then pass
// both tests; a face that is not raster counts as vector. Returning 1 makes GDI continue even
// after a rejected face.
int CALLBACK CollectFace(const LOGFONTA* lf, const TEXTMETRICA* tm, DWORD type, LPARAM data) {
  auto* e = reinterpret_cast<Enumeration*>(data);
  uint32_t filter = e->options.filter;
  bool raster = (type & RASTER_FONTTYPE) != 0, device = (type & DEVICE_FONTTYPE) != 0;
  if (!(filter & kWinFontsNonAnsi) && lf->lfCharSet != 0) return 1;
  if (!(filter & kWinFontsRaster) && raster) return 1;
  if (!(filter & kWinFontsVector) && !raster) return 1;
  if (!(filter & kWinFontsDevice) && device) return 1;
  Face face = {*lf, *tm, type};
  // A face that is not raster has no bitmap resolution of its own to report, so it takes the
  // display's. These fields later become the resolutions in the entry and in the X name.
  if (!raster) {
    face.metrics.tmDigitizedAspectX = e->logPixelsX;
    face.metrics.tmDigitizedAspectY = e->logPixelsY;
  }
  e->faces.push_back(face);
  return 1;
}

// Receives every style of one face and fills slots for the weight and slant now sought. Raster
// fonts supply one real size per call; other fonts supply a single slot at the maximum size, from
// which BuildWinFontSizes can scale down.
int CALLBACK CollectSize(const LOGFONTA* lf, const TEXTMETRICA* tm, DWORD type, LPARAM data) {
  auto* e = reinterpret_cast<Enumeration*>(data);
  if (WeightIndex(lf->lfWeight) != e->weight || (lf->lfItalic != 0) != (e->italic != 0)) return 1;
  int max = e->options.maximumSize;
  if (type & RASTER_FONTTYPE) {
    int aspectY = tm->tmDigitizedAspectY > 0 ? tm->tmDigitizedAspectY : e->logPixelsY;
    // Points come from the height without internal leading, rounded to nearest: 13 pixels at 96
    // per inch gives (936 + 48) / 96 = 10.
    int size = ((tm->tmHeight - tm->tmInternalLeading) * 72 + aspectY / 2) / aspectY;
    // The range test also guards the array index. When two bitmaps round to the same point size,
    // the first one reported keeps the slot.
    if (size >= e->options.minimumSize && size <= max && e->sizes[size].width == 0) {
      e->sizes[size] = {tm->tmAveCharWidth > 0 ? static_cast<int>(tm->tmAveCharWidth) : 1, static_cast<int>(tm->tmHeight)};
      ++e->found;
    }
    return 1;
  }
  // The maximum size in pixels, with the average width scaled in proportion: at 36 points and 96
  // per inch the height is 48, and a face 7 wide and 16 high becomes 21 wide.
  int height = max * e->logPixelsY / 72;
  int width = tm->tmHeight > 0 ? static_cast<int>(tm->tmAveCharWidth * height / tm->tmHeight) : 1;
  if (e->sizes[max].width == 0) ++e->found;
  e->sizes[max] = {width > 0 ? width : 1, height};
  return 1;
}

// The sizes of one face, weight and slant, scaled as the options and the face allow; their number.
int BuildWinFontSizes(Enumeration* e, const Face& face, int weight, int italic) {
  // Every slot must be emptied first, since the callback and the scaling below take a nonzero
  // width as a size already present.
  std::memset(e->sizes, 0, sizeof e->sizes);
  e->found = 0;
  e->weight = weight;
  e->italic = italic;
  EnumFontsA(e->dc, face.logfont.lfFaceName, CollectSize, reinterpret_cast<LPARAM>(e));
  // Without scaling, only what GDI reported is offered. An empty result also stops here, so that
  // no scalable mark is made for a style the face lacks.
  if (!(e->options.filter & kWinFontsScaled) || e->found == 0) return e->found;
  int min = e->options.minimumSize, max = e->options.maximumSize;
  bool raster = (face.type & RASTER_FONTTYPE) != 0, device = (face.type & DEVICE_FONTTYPE) != 0;
  // Device fonts scale only as the display's text capabilities say. Otherwise vector fonts scale
  // to any size and raster fonts to whole multiples, up to eight times.
  bool continuous = device ? (e->textCaps & TC_SA_CONTIN) != 0 : !raster;
  int multiples = device ? ((e->textCaps & TC_SA_INTEGER) ? max : 0) : raster ? kRasterMultipleLimit : 0;
  bool doubling = device && (e->textCaps & TC_SA_DOUBLE);
  if (continuous) {
    // The mark makes AddWinFontSizes emit a name with zero sizes, which AddWinFontEntry then files
    // as scalable.
    e->sizes[0] = {-1, 0};
    ++e->found;
  }
  // Going downwards matters: a multiple is always larger than its source, so its slot has already
  // been passed and a scaled size is never scaled again.
  for (int i = max; i >= min; --i) {
    SizeSlot slot = e->sizes[i];
    if (slot.width <= 0) continue;
    if (continuous) {
      // The largest size present is the source for every second size from the minimum. From 36
      // points at 21 by 48 pixels, 10 points becomes 5 by 13. Scaling from the largest loses least
      // to integer division, and the loop then ends, as one source is enough.
      for (int k = min; k <= max; k += 2) {
        if (e->sizes[k].width == 0) ++e->found;
        e->sizes[k] = {slot.width * k / i > 0 ? slot.width * k / i : 1, slot.height * k / i};
      }
      break;
    }
    // Real sizes win over multiples, because only empty slots are filled. With a maximum of 36, a
    // 10-point font of 6 by 16 pixels adds 20 points at 12 by 32 and 30 points at 18 by 48.
    for (int k = 2; multiples && k * i <= max && k <= multiples; ++k)
      if (e->sizes[k * i].width == 0) {
        e->sizes[k * i] = {slot.width * k, slot.height * k};
        ++e->found;
      }
    for (int k = 2; doubling && k * i <= max; k *= 4)
      if (e->sizes[k * i].width == 0) {
        e->sizes[k * i] = {slot.width * k, slot.height * k};
        ++e->found;
      }
  }
  return e->found;
}

// A scalable face's entry: the portable record first, as the element expects, then the face.
struct WinScalableEntry {
  WinScalableRecord record;
  WinFontEntry font;
};

// The entry type decides the layout behind the untyped pointer: a scalable record has the portable
// part in front, so reading it as a plain WinFontEntry would yield the wrong bytes.
const WinFontEntry* WinFontOf(const FontDirEntry* entry) {
  if (entry->type == kWinScalableEntry) return &static_cast<const WinScalableEntry*>(entry->u.winFont)->font;
  return static_cast<const WinFontEntry*>(entry->u.winFont);
}

// The sizes that stand in for a scalable name's zeros: its own when it is a 12-point name, else 12 points
// at the name's resolutions (or the screen's, or 75 x 75).
ScalableFields ScalableDefaults(const ScalableFields& parsed) {
  ScalableFields d = parsed;
  if (d.pointSize != 120) {
    d = {-1, 120, parsed.xResolution, parsed.yResolution, -1};
    if (d.xResolution <= 0 || d.yResolution <= 0) {
      int count = 0;
      const ScreenResolution* resolutions = GetScreenResolutions(&count);
      d.xResolution = count > 0 ? resolutions[0].xResolution : 75;
      d.yResolution = count > 0 ? resolutions[0].yResolution : 75;
    }
  }
  CompleteScalableFields(&d, &d);
  return d;
}

// Stores a lowercased name and a copy of the font in the index. Both are heap blocks that belong
// to the index once AddFontDirEntry succeeds; on any failure they are released here.
bool AddWinFontEntry(FontDirIndex* index, const char* xlfd, const WinFontEntry& font) {
  size_t length = std::strlen(xlfd);
  auto* name = static_cast<char*>(Xalloc(static_cast<uint32_t>(length) + 1));
  if (!name) return false;
  CopyLowercaseLatin1(name, xlfd, length);
  name[length] = '\0';
  // Parsing works on a copy, so that nothing the parser does to its buffer can alter the name
  // being stored.
  char parsedName[kMaxFontNameLength];
  std::snprintf(parsedName, sizeof parsedName, "%s", name);
  ScalableFields parsed;
  // A pixel size of 0 in a well-formed name is what makes an entry scalable. It selects the record
  // layout, the entry type and the table, and these three must agree for WinFontOf to read the
  // record.
  bool scalable = ParseXlfdName(parsedName, sizeof parsedName, &parsed, kXlfdParseOnly) && parsed.pixelSize == 0;
  void* record = nullptr;
  if (scalable) {
    auto* both = static_cast<WinScalableEntry*>(Xalloc(sizeof(WinScalableEntry)));
    if (both) *both = {{ScalableDefaults(parsed), {0, 0, nullptr}}, font};
    record = both;
  } else {
    auto* fixed = static_cast<WinFontEntry*>(Xalloc(sizeof(WinFontEntry)));
    if (fixed) *fixed = font;
    record = fixed;
  }
  if (!record) {
    Xdealloc(name);
    return false;
  }
  FontDirEntry entry = {};
  entry.name = name;
  entry.length = static_cast<uint16_t>(length);
  entry.dashes = static_cast<uint16_t>(CountDashes(name, length));
  entry.type = scalable ? kWinScalableEntry : kWinFixedEntry;
  entry.u.winFont = record;
  if (AddFontDirEntry(scalable ? &index->scalable : &index->nonScalable, &entry)) return true;
  Xdealloc(name);
  Xdealloc(record);
  return false;
}

// Adds one entry per filled slot, using the sizes left by the latest BuildWinFontSizes call. The
// weight and slant given here may differ from those enumerated, which is how AddFace offers
// synthesised styles.
void AddWinFontSizes(Enumeration* e, const Face& face, int italic, int w) {
  // Size 0 is the mark of a scalable face: its name has pixel, point and width 0.
  for (int s = 0; s <= e->options.maximumSize; ++s) {
    const SizeSlot& slot = e->sizes[s];
    if (slot.width == 0) continue;
    WinFontEntry font = {};
    font.size = s;
    font.xResolution = face.metrics.tmDigitizedAspectX;
    font.yResolution = face.metrics.tmDigitizedAspectY;
    font.logfont = face.logfont;
    font.logfont.lfHeight = slot.height;
    // The scalable mark has width -1, which must not reach GDI or the name; width 0 lets GDI
    // choose one from the height.
    font.logfont.lfWidth = slot.width < 0 ? 0 : slot.width;
    // This and the slant below go into the request itself, so GDI is asked for the style and makes
    // it up when the face has no real one.
    font.logfont.lfWeight = 100 * w;
    font.logfont.lfItalic = static_cast<BYTE>(italic);
    char xlfd[kMaxFontNameLength];
    FormatXlfd(xlfd, sizeof xlfd, font.logfont, face.metrics, s, font.xResolution, font.yResolution,
               font.logfont.lfWidth);
    if (!AddWinFontEntry(e->index, xlfd, font)) e->failed = true;
  }
}

// Every weight and slant of a face, with synthesised bold (twice the weight) and italic where the face has
// no real one and the display can make it.
void AddFace(Enumeration* e, const Face& face) {
  bool synthesis = (e->options.filter & kWinFontsBoldItalic) != 0;
  bool device = (face.type & DEVICE_FONTTYPE) != 0;
  bool canItalic = synthesis && (!device || (e->textCaps & TC_IA_ABLE));
  bool canBold = synthesis && (!device || (e->textCaps & TC_EA_DOUBLE));
  int italic[19] = {}, roman[19] = {};
  // Heavier weights come first, so by the time a weight w would be doubled, it is known whether 2w
  // exists. Normal, 4, can become Extrabold, 8; weights from 5 up have no double within the range.
  for (int w = 9; w >= 1; --w) {
    int d = 2 * w;
    italic[w] = BuildWinFontSizes(e, face, w, 1);
    if (italic[w]) {
      // Must run before the next BuildWinFontSizes call, which overwrites the slots. The same
      // holds for the roman calls below, whose slots also serve the synthesised italic and bold.
      AddWinFontSizes(e, face, 1, w);
      if (d <= 9 && !italic[d] && canBold) {
        AddWinFontSizes(e, face, 1, d);
        italic[d] = italic[w];
      }
    }
    roman[w] = BuildWinFontSizes(e, face, w, 0);
    if (!roman[w]) continue;
    AddWinFontSizes(e, face, 0, w);
    if (!italic[w] && canItalic) {
      AddWinFontSizes(e, face, 1, w);
      // Recording the synthesised style keeps a lighter weight from adding the same names again
      // when it is doubled.
      italic[w] = roman[w];
    }
    if (d <= 9 && !roman[d] && canBold) {
      AddWinFontSizes(e, face, 0, d);
      roman[d] = roman[w];
      // Bold and italic together are made from the plain roman only if neither a real nor a
      // synthesised italic has filled that weight.
      if (!italic[d] && canItalic) {
        AddWinFontSizes(e, face, 1, d);
        italic[d] = roman[w];
      }
    }
  }
}

// On success the caller receives the index; each failure path frees what was made so far and
// leaves the output untouched.
FontStatus BuildWindowsFontIndex(const WindowsFontOptions& options, FontDirIndex** out) {
  FontDirIndex* index = NewFontDirIndex("Microsoft Windows Fonts", 1);
  if (!index) return FontPathBad;
  HDC dc = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  if (!dc) {
    FreeFontDirIndex(index);
    return FontPathBad;
  }
  auto* e = new (std::nothrow) Enumeration{};
  if (!e) {
    DeleteDC(dc);
    FreeFontDirIndex(index);
    return FontPathBad;
  }
  e->dc = dc;
  e->index = index;
  e->options = options;
  // A minimum of at least 1 keeps ordinary sizes out of slot 0, which holds the scalable mark. The
  // caps at 256 keep sizes from passing the last slot.
  if (e->options.minimumSize < 1) e->options.minimumSize = 1;
  if (e->options.minimumSize > kLargestSize) e->options.minimumSize = kLargestSize;
  if (e->options.maximumSize > kLargestSize) e->options.maximumSize = kLargestSize;
  e->logPixelsX = GetDeviceCaps(dc, LOGPIXELSX);
  e->logPixelsY = GetDeviceCaps(dc, LOGPIXELSY);
  e->textCaps = GetDeviceCaps(dc, TEXTCAPS);
  // Faces are gathered completely before any is expanded, because AddFace runs further
  // enumerations on the same DC.
  EnumFontsA(dc, nullptr, CollectFace, reinterpret_cast<LPARAM>(e));
  for (const Face& face : e->faces) AddFace(e, face);
  DeleteDC(dc);
  delete e;
  *out = index;
  return FontOk;
}

// The Windows font of an entry with its text metrics and the widths of its characters; false without a DC
// or a font.
bool MeasureWinFont(const WinFontEntry* entry, HFONT* handle, TEXTMETRICA* tm, int* widths) {
  HDC dc = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  if (!dc) return false;
  HFONT font = CreateFontIndirectA(&entry->logfont);
  if (!font) {
    DeleteDC(dc);
    return false;
  }
  HGDIOBJ previous = SelectObject(dc, font);
  bool ok = GetTextMetricsA(dc, tm) != 0;
  if (ok) {
    // A reversed range is reduced to one character, so that the count computed by callers is at
    // least 1.
    if (tm->tmLastChar < tm->tmFirstChar) tm->tmLastChar = tm->tmFirstChar;
    ok = GetCharWidthA(dc, tm->tmFirstChar, tm->tmLastChar, widths) != 0;
  }
  // The font must leave the DC before it can be deleted, whether here or later by the caller.
  SelectObject(dc, previous);
  DeleteDC(dc);
  if (!ok) {
    DeleteObject(font);
    return false;
  }
  *handle = font;
  return true;
}

// Finds the extremes over characters that have a width; zero width means the character does not
// exist. The right bearing is the full width and the advance is the width less the overhang: 9
// with an overhang of 1 advances by 8.
void ComputeWinFontBounds(FontHeader* h, const TEXTMETRICA& tm, const int* widths) {
  int n = tm.tmLastChar - tm.tmFirstChar + 1;
  int overhang = tm.tmOverhang;
  GlyphMetrics mn = {0, 32767, static_cast<int16_t>(widths[0]), static_cast<int16_t>(tm.tmAscent),
                     static_cast<int16_t>(tm.tmDescent), 0};
  GlyphMetrics mx = {0, -32767, static_cast<int16_t>(widths[0]), mn.ascent, mn.descent, 0};
  bool all = true;
  for (int c = 0; c < n; ++c) {
    int width = widths[c];
    if (width == 0) {
      all = false;
      continue;
    }
    if (width < mn.rightSideBearing) mn.rightSideBearing = static_cast<int16_t>(width);
    if (width > mx.rightSideBearing) mx.rightSideBearing = static_cast<int16_t>(width);
    if (width - overhang < mn.characterWidth) mn.characterWidth = static_cast<int16_t>(width - overhang);
    if (width - overhang > mx.characterWidth) mx.characterWidth = static_cast<int16_t>(width - overhang);
  }
  h->minBounds = h->inkMinBounds = mn;
  h->maxBounds = h->inkMaxBounds = mx;
  if (all) h->flags |= kFontAllExist;
  if (overhang <= 0) {
    h->flags = (h->flags | kFontNoOverlap) & ~uint32_t{kFontInkInside};
  } else {
    h->flags = (h->flags & ~uint32_t{kFontNoOverlap}) | kFontInkInside;
  }
  // The remaining metrics need no comparison: the left bearing is 0 throughout, and ascent and
  // descent come from the font as a whole.
  bool constant = mn.rightSideBearing == mx.rightSideBearing && mn.characterWidth == mx.characterWidth &&
                  mn.attributes == mx.attributes;
  // Cleared first, so that the tests below alone decide these flags, whatever the header held
  // before.
  h->flags &= ~uint32_t{kFontConstantMetrics | kFontTerminal | kFontConstantWidth};
  if (constant) h->flags |= kFontConstantMetrics;
  if (constant && mx.characterWidth == mx.rightSideBearing) h->flags |= kFontTerminal;
  if (mn.characterWidth == mx.characterWidth) h->flags |= kFontConstantWidth;
}

// The header of a Windows font: cells, bounds, flags and the six properties; false when memory is short.
bool FillWinFontHeader(FontHeader* h, const WinFontEntry* entry, const TEXTMETRICA& tm, const int* widths) {
  h->firstCol = tm.tmFirstChar;
  h->lastCol = tm.tmLastChar;
  h->firstRow = h->lastRow = 0;
  h->defaultChar = tm.tmDefaultChar;
  h->fontAscent = static_cast<int16_t>(tm.tmAscent);
  h->fontDescent = static_cast<int16_t>(tm.tmDescent);
  ComputeWinFontBounds(h, tm, widths);
  auto* properties = static_cast<FontProperty*>(Xalloc(kPropertyCount * sizeof(FontProperty)));
  auto* strings = static_cast<uint8_t*>(Xalloc(kPropertyCount));
  // The header receives these arrays only at the very end, so after a failure it does not point at
  // freed memory and the caller has no properties to release.
  if (!properties || !strings) {
    Xdealloc(properties);
    Xdealloc(strings);
    return false;
  }
  char xlfd[kMaxFontNameLength];
  LOGFONTA measured = entry->logfont;
  // The measured average width goes into the name, since the requested width may be 0 when GDI was
  // left to choose.
  FormatXlfd(xlfd, sizeof xlfd, measured, tm, entry->size, entry->xResolution, entry->yResolution, tm.tmAveCharWidth);
  const char* names[kPropertyCount] = {"FONT", "POINT_SIZE", "WEIGHT", "RESOLUTION", "X_HEIGHT", "QUAD_WIDTH"};
  uint32_t values[kPropertyCount] = {AtomForName(xlfd, static_cast<uint32_t>(std::strlen(xlfd)), true),
                                     static_cast<uint32_t>(entry->size * 10), static_cast<uint32_t>(tm.tmWeight),
                                     static_cast<uint32_t>(entry->xResolution * 100 * 0.013837),
                                     static_cast<uint32_t>(tm.tmHeight), static_cast<uint32_t>(tm.tmAveCharWidth)};
  for (int i = 0; i < kPropertyCount; ++i) {
    uint32_t atom = AtomForName(names[i], static_cast<uint32_t>(std::strlen(names[i])), true);
    if (atom == kAtomAllocFailed || values[0] == kAtomAllocFailed) {
      Xdealloc(properties);
      Xdealloc(strings);
      return false;
    }
    properties[i] = {atom, values[i]};
    // Only FONT has an atom as its value; the other five are plain numbers.
    strings[i] = i == 0 ? 1 : 0;
  }
  h->properties = properties;
  h->propertyIsString = strings;
  h->propertyCount = kPropertyCount;
  return true;
}

// Answers a query about a font without creating one. The handle can go at once, as the metrics and
// widths already hold all that the header needs.
FontStatus MeasureWinFontHeader(const WinFontEntry* font, FontHeader* header) {
  HFONT handle = nullptr;
  TEXTMETRICA tm{};
  int widths[256];
  if (!MeasureWinFont(font, &handle, &tm, widths)) return FontAllocFailed;
  DeleteObject(handle);
  return FillWinFontHeader(header, font, tm, widths) ? FontOk : FontAllocFailed;
}

// Builds a bitmap font whose glyphs have metrics but no bits, and attaches the GDI handle that
// draws them. The handle stays with the font until DeleteWinFontHandle releases it.
FontStatus CreateWinFontFrom(const WinFontEntry* source, FontRecord** out) {
  HFONT handle = nullptr;
  TEXTMETRICA tm{};
  int widths[256];
  if (!MeasureWinFont(source, &handle, &tm, widths)) return FontAllocFailed;
  uint32_t n = static_cast<uint32_t>(tm.tmLastChar - tm.tmFirstChar + 1);
  auto* font = static_cast<FontRecord*>(Xalloc(sizeof(FontRecord)));
  auto* data = static_cast<BitmapFontData*>(Xalloc(sizeof(BitmapFontData)));
  // Zeroed so that the cleanup can free the tables even when only some of them were allocated.
  if (data) std::memset(data, 0, sizeof *data);
  bool tables = data && NewFontTable(&data->glyphs, n) && NewFontTable(&data->inkMetrics, n) &&
                NewFontTable(&data->encoding, n);
  // Initialised before anything can fail, because the cleanup below reads the privates field.
  if (font) InitFontRecord(font);
  WindowsFontData* windows = font && tables ? NewWindowsFontData(font, kFontKindWindows) : nullptr;
  if (!windows || !FillWinFontHeader(&font->header, source, tm, widths)) {
    if (font && font->privates) FreeWindowsFontData(font);
    if (font) Xdealloc(font->privates);
    Xdealloc(font);
    if (data) FreeBitmapFontTables(data);
    Xdealloc(data);
    DeleteObject(handle);
    return FontAllocFailed;
  }
  for (uint32_t c = 0; c < n; ++c) {
    int width = widths[c];
    GlyphMetrics m = {0, static_cast<int16_t>(width), static_cast<int16_t>(width - tm.tmOverhang),
                      static_cast<int16_t>(tm.tmAscent), static_cast<int16_t>(tm.tmDescent), 0};
    data->glyphs[c] = {m, nullptr};
    data->inkMetrics[c] = m;
    // A null encoding marks a missing character. The tables count from the first character, so
    // with a first character of 32, code 65 is at index 33.
    data->encoding[c] = width ? data->glyphs.At(c) : nullptr;
  }
  data->glyphCount = n;
  // The default character may lie outside the font's range or have no width; either way there is
  // no default glyph. With a first character of 32, a default of 31 gives -1 and is rejected.
  int defaultIndex = static_cast<int>(tm.tmDefaultChar) - tm.tmFirstChar;
  data->defaultGlyph =
      defaultIndex >= 0 && defaultIndex < static_cast<int>(n) ? data->encoding[static_cast<uint32_t>(defaultIndex)] : nullptr;
  font->fontData = data;
  font->lookupGlyphs = GetBitmapGlyphs;
  font->lookupMetrics = GetBitmapMetrics;
  font->destroyFont = UnloadBitmapFont;
  font->bitOrder = font->byteOrder = 1;
  font->glyphPadding = 2;
  font->scanUnit = 1;
  windows->windowsFont = handle;
  windows->glyphTable = data->encoding;
  windows->defaultGlyph = data->defaultGlyph;
  *out = font;
  return FontOk;
}

// Clearing the pointer makes a second call harmless, and fonts without Windows data or a handle
// are passed over.
void DeleteWinFontHandle(FontRecord* font) {
  WindowsFontData* windows = FontWindowsData(font);
  if (windows && windows->windowsFont) {
    DeleteObject(static_cast<HFONT>(windows->windowsFont));
    windows->windowsFont = nullptr;
  }
}

FontStatus CreateWinFont(FontDirEntry* entry, FontRecord** out) { return CreateWinFontFrom(WinFontOf(entry), out); }
FontStatus WinFontInfo(FontDirEntry* entry, FontHeader* header) { return MeasureWinFontHeader(WinFontOf(entry), header); }

// The scalable face's entry at the given sizes: size in points, height the pixel size, width the average.
WinFontEntry ScaledEntry(FontDirEntry* entry, const ScalableFields& fields) {
  // Works on a copy, so the directory entry stays unchanged for later requests at other sizes.
  WinFontEntry scaled = *WinFontOf(entry);
  // Point size and average width arrive in tenths and are cut to whole units: 125 becomes 12
  // points, and 65 becomes 6 pixels. A width that is not positive becomes 0, leaving the choice to
  // GDI.
  scaled.size = fields.pointSize / 10;
  scaled.logfont.lfHeight = fields.pixelSize;
  scaled.logfont.lfWidth = fields.averageWidth > 0 ? fields.averageWidth / 10 : 0;
  return scaled;
}

FontStatus CreateScaledWinFont(FontDirEntry* entry, const ScalableFields& fields, FontRecord** out) {
  WinFontEntry scaled = ScaledEntry(entry, fields);
  return CreateWinFontFrom(&scaled, out);
}

FontStatus ScaledWinFontInfo(FontDirEntry* entry, const ScalableFields& fields, FontHeader* header) {
  WinFontEntry scaled = ScaledEntry(entry, fields);
  return MeasureWinFontHeader(&scaled, header);
}

const WindowsFontServices kDisplayFonts = {BuildWindowsFontIndex, CreateWinFont,       WinFontInfo,
                                           DeleteWinFontHandle,   CreateScaledWinFont, ScaledWinFontInfo};

// Has static lifetime because its address is handed to SetSettingsReceivers and is used after the
// install has returned.
SettingsReceiverTable windowsFontReceivers;
void (*previousApply)(const ServerSettings&) = nullptr;

// The receiver that was installed before runs first, so taking over this slot does not cut it off
// from the settings.
void ApplyWindowsFontSettings(const ServerSettings& s) {
  if (previousApply) previousApply(s);
  SetWindowsFontOptions({static_cast<uint32_t>(s.FontsOptions), s.MinFontSize, s.MaxFontSize});
}

}  // namespace

void InstallWindowsFonts() {
  WindowsFonts = &kDisplayFonts;
  InstallFontResourceFiles();
  // A second install must stop here: otherwise previousApply would become this file's own
  // function, which would then call itself without end.
  if (SettingsReceivers->ApplyWindowsFontSettings == ApplyWindowsFontSettings) return;
  // The whole table is copied and one slot replaced, so the other receivers stay as they were. The
  // previous function must be saved before the new table is set.
  windowsFontReceivers = *SettingsReceivers;
  previousApply = SettingsReceivers->ApplyWindowsFontSettings;
  windowsFontReceivers.ApplyWindowsFontSettings = ApplyWindowsFontSettings;
  SetSettingsReceivers(&windowsFontReceivers);
}
