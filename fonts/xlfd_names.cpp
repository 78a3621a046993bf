// XLFD size fields: parsing, rewriting, completing and comparing, and the scaled-instance lists.
#include "xlfd_names.h"

#include <cstdio>
#include <cstring>

#include "font_record.h"
#include "heap.h"

namespace {

// Reads the size fields out of an XLFD font name, writes others in their place, derives missing
// ones and keeps an array of scaled instances looked up by them. A name is first cut at its 14
// dashes. The dash pointers aim into the name itself, so a rewrite builds the new text aside and
// copies it back in one go. A field of -1 stands for a wildcard.
constexpr int kXlfdDashes = 14;

// Positions of the 14 dashes of a well-formed name whose size fields are numbers; false otherwise.
bool FindXlfdDashes(const char* name, const char* dashes[kXlfdDashes], ScalableFields* parsed) {
  if (name[0] != '-') return false;
  const char* p = name;
  // Six text fields come first, so the loop leaves p on dash 6, the one before the pixel size.
  for (int i = 0; i < 6; ++i) {
    dashes[i] = p;
    p = std::strchr(p + 1, '-');
    if (!p) return false;
  }
  int32_t* values[4] = {&parsed->pixelSize, &parsed->pointSize, &parsed->xResolution, &parsed->yResolution};
  for (int i = 0; i < 4; ++i) {
    dashes[6 + i] = p;
    p = ParseXlfdNumber(p, values[i]);
    if (!p) return false;
  }
  dashes[10] = p;  // spacing
  p = std::strchr(p + 1, '-');
  if (!p) return false;
  dashes[11] = p;
  p = ParseXlfdNumber(p, &parsed->averageWidth);
  if (!p) return false;
  dashes[12] = p;  // registry
  p = std::strchr(p + 1, '-');
  if (!p) return false;
  dashes[13] = p;  // encoding
  return std::strchr(p + 1, '-') == nullptr;
}

void FormatSize(char* out, size_t size, int32_t value, const char* wild) {
  if (wild)
    std::snprintf(out, size, "%s", wild);
  else
    std::snprintf(out, size, "%d", static_cast<int>(value));
}

// Rebuilds name from its dashes with the five size texts; false when it would not fit.
bool WriteXlfdSizes(char* name, size_t capacity, const char* const dashes[kXlfdDashes], const char sizes[5][16]) {
  char out[2048];
  size_t prefix = static_cast<size_t>(dashes[6] - name);
  size_t spacing = static_cast<size_t>(dashes[11] - dashes[10]);
  size_t rest = std::strlen(dashes[12]);
  // The format adds a dash before each size text, hence the 5; the spacing and registry pieces
  // bring their own.
  size_t total = prefix + spacing + rest + 5;
  for (int i = 0; i < 5; ++i) total += std::strlen(sizes[i]);
  // Checked before name is touched, so a name that would not fit stays as it was.
  if (total + 1 > capacity || total + 1 > sizeof(out)) return false;
  int n = std::snprintf(out, sizeof(out), "%.*s-%s-%s-%s-%s%.*s-%s%s", static_cast<int>(prefix), name, sizes[0],
                        sizes[1], sizes[2], sizes[3], static_cast<int>(spacing), dashes[10], sizes[4], dashes[12]);
  if (n < 0 || static_cast<size_t>(n) != total) return false;
  std::memcpy(name, out, total + 1);
  return true;
}

int32_t Saturate(uint64_t value) { return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value); }

// Pixel size from decipoints and resolution, rounded: (t × y × 10 + 3613) / 7227.
int32_t PixelsFromPoints(int32_t points, int32_t resolution) {
  // 120 decipoints at 100 dpi give (120000 + 3613) / 7227 = 17 pixels.
  return Saturate((static_cast<uint64_t>(points) * static_cast<uint64_t>(resolution) * 10 + 3613) / 7227);
}

// Decipoints from pixels and resolution: (p × 7227 + y × 5) / (y × 10).
int32_t PointsFromPixels(int32_t pixels, int32_t resolution) {
  return Saturate((static_cast<uint64_t>(pixels) * 7227 + static_cast<uint64_t>(resolution) * 5) /
                  (static_cast<uint64_t>(resolution) * 10));
}

}  // namespace

int CountDashes(const char* text, size_t length) {
  int n = 0;
  for (size_t i = 0; i < length; ++i)
    if (text[i] == '-') ++n;
  return n;
}

// dash is the one before the field and the result is the one after it, which lets FindXlfdDashes
// chain the calls. An empty field reads as 0 and * as -1; other characters or a value above
// INT32_MAX give null.
const char* ParseXlfdNumber(const char* dash, int32_t* value) {
  const char* p = dash + 1;
  if (*p == '*') {
    *value = -1;
    ++p;
  } else {
    int64_t v = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + (*p - '0');
      if (v > INT32_MAX) return nullptr;
      ++p;
    }
    *value = static_cast<int32_t>(v);
  }
  return *p == '-' ? p : nullptr;
}

// fields is input for kXlfdFillSizes and output for the other modes, which hand back the sizes the
// name had on entry.
int ParseXlfdName(char* name, size_t capacity, ScalableFields* fields, int mode) {
  const char* dashes[kXlfdDashes];
  ScalableFields parsed;
  if (!FindXlfdDashes(name, dashes, &parsed)) return 0;
  char sizes[5][16];
  switch (mode) {
    case kXlfdParseOnly:
      *fields = parsed;
      return 1;
    case kXlfdWildSizes:
      for (auto& s : sizes) FormatSize(s, sizeof(s), 0, "*");
      break;
    case kXlfdScalableForm:
      FormatSize(sizes[0], 16, 0, "0");
      FormatSize(sizes[1], 16, 0, "0");
      FormatSize(sizes[2], 16, 0, "*");
      FormatSize(sizes[3], 16, 0, "*");
      FormatSize(sizes[4], 16, 0, "0");
      break;
    case kXlfdFillSizes: {
      const int32_t given[5] = {fields->pixelSize, fields->pointSize, fields->xResolution, fields->yResolution,
                                fields->averageWidth};
      const int32_t old[5] = {parsed.pixelSize, parsed.pointSize, parsed.xResolution, parsed.yResolution,
                              parsed.averageWidth};
      // A negative field keeps the number in the name: 17 and -1 given over an old 12 and 120
      // write 17 and 120.
      for (int i = 0; i < 5; ++i) FormatSize(sizes[i], 16, given[i] >= 0 ? given[i] : old[i], nullptr);
      return WriteXlfdSizes(name, capacity, dashes, sizes) ? 1 : 0;
    }
    default:
      return 0;
  }
  // fields is set only after the rewrite succeeded, so a failure leaves both name and fields
  // untouched.
  if (!WriteXlfdSizes(name, capacity, dashes, sizes)) return 0;
  *fields = parsed;
  return 1;
}

int RewriteXlfdSizes(char* name, size_t capacity, const ScalableFields* fields) {
  const char* dashes[kXlfdDashes];
  ScalableFields parsed;
  if (!FindXlfdDashes(name, dashes, &parsed)) return 0;
  char sizes[5][16];
  const int32_t values[5] = {fields->pixelSize, fields->pointSize, fields->xResolution, fields->yResolution,
                             fields->averageWidth};
  for (int i = 0; i < 5; ++i) FormatSize(sizes[i], 16, values[i], nullptr);
  return WriteXlfdSizes(name, capacity, dashes, sizes) ? 1 : 0;
}

// Two of pixel size, point size and vertical resolution yield the third, written straight into f
// through the references. Returns 0 only when all three are given and disagree, and then f is
// unchanged.
int CompleteScalableFields(ScalableFields* f, const ScalableFields* defaults) {
  int32_t& p = f->pixelSize;
  int32_t& t = f->pointSize;
  int32_t& y = f->yResolution;
  if (t > 0 && y > 0) {
    // 120 decipoints at 100 dpi compute to 17: a given 16, 17 or 18 is kept as it is, 19 is
    // refused.
    int32_t computed = PixelsFromPoints(t, y);
    if (p <= 0)
      p = computed;
    else if (p > computed + 1 || p < computed - 1)
      return 0;
  } else if (p > 0 && y > 0) {
    t = PointsFromPixels(p, y);
  } else if (t > 0 && p > 0) {
    y = PointsFromPixels(p, t);
  } else {
    if (y <= 0) y = defaults->yResolution;
    if (p <= 0) {
      if (t <= 0) {
        t = defaults->pointSize;
        p = defaults->pixelSize;
      } else {
        p = y > 0 ? PixelsFromPoints(t, y) : 0;
      }
    } else {
      t = y > 0 ? PointsFromPixels(p, y) : 0;
    }
  }
  if (f->xResolution <= 0) f->xResolution = y;
  // A width of 0 matches any width in SameScalableFields.
  if (f->averageWidth < 0) f->averageWidth = 0;
  return 1;
}

// Pixel or point size alone may agree, so differing field sets can count as the same;
// FindWinScaledInstance then takes the first in list order.
bool SameScalableFields(const ScalableFields* a, const ScalableFields* b) {
  return a->xResolution == b->xResolution && a->yResolution == b->yResolution &&
         (a->averageWidth == b->averageWidth || a->averageWidth == 0 || b->averageWidth == 0) &&
         (a->pixelSize == b->pixelSize || a->pointSize == b->pointSize);
}

// The result points into the array. Adding may move the array and removing shifts its entries, so
// do not keep it across either.
ScaledInstance* FindWinScaledInstance(ScaledInstanceList* list, const ScalableFields* fields) {
  for (int32_t i = 0; i < list->count; ++i)
    if (SameScalableFields(&list->instances[i].fields, fields)) return &list->instances[i];
  return nullptr;
}

int AddWinScaledInstance(ScaledInstanceList* list, const ScalableFields* fields, FontRecord* font, uint32_t link) {
  if (list->count == list->capacity) {
    // Worked out in 64 bits because Xrealloc is given a 32-bit size. The capacity changes only
    // after the array grew, so a failure leaves the list usable.
    uint64_t bytes = (static_cast<uint64_t>(list->capacity) + 4) * sizeof(ScaledInstance);
    if (bytes > UINT32_MAX) return 0;
    auto* grown = static_cast<ScaledInstance*>(Xrealloc(list->instances, static_cast<uint32_t>(bytes)));
    if (!grown) return 0;
    list->instances = grown;
    list->capacity += 4;
  }
  list->instances[list->count++] = ScaledInstance{*fields, link, font};
  return 1;
}

// Drops the first entry with this font and closes the gap in order; a later entry with the same
// font stays.
void RemoveWinScaledInstance(ScaledInstanceList* list, FontRecord* font) {
  for (int32_t i = 0; i < list->count; ++i) {
    if (list->instances[i].font != font) continue;
    std::memmove(&list->instances[i], &list->instances[i + 1],
                 static_cast<size_t>(list->count - i - 1) * sizeof(ScaledInstance));
    --list->count;
    return;
  }
}

void FreeScaledInstances(ScaledInstanceList* list) {
  Xdealloc(list->instances);
  list->instances = nullptr;
  list->count = list->capacity = 0;
}
