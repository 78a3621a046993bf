// Font module files (".fon") of font directories: the module's resource table is walked with every offset
// and length checked against the file's size, and the X font is read from its "PCF" or "SNF" resource.
#include <cstdio>
#include <cstring>

#include "font_modules.h"
#include "font_resource_file.h"
#include "heap.h"
#include "pcf_reader.h"

namespace {

// Reads an X font out of a module file that is loaded whole into memory. The resource table is
// searched by type name, and the resource found goes to the PCF or the SNF loader. Opening and
// querying share that search; each handler owns the file buffer, and the resource pointers lead
// into it, so it is freed only after the loader has run.
constexpr uint32_t kNewHeaderAt = 1024;
constexpr uint32_t kNewHeaderBytes = 64;
constexpr int kTypesLooked = 5;
constexpr uint32_t kTypeEntryBytes = 8, kResourceEntryBytes = 12;

// Reads the low byte first, whatever the host's byte order or the pointer's alignment.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

// Returns null for a file that is missing, empty, over the size limit or not fully read, and sets
// size only on success. The caller frees the buffer with Xdealloc.
uint8_t* ReadFontModuleFile(const char* path, uint32_t* size) {
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return nullptr;
  uint8_t* data = nullptr;
  long length = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
  if (length > 0 && static_cast<uint64_t>(length) <= kMaxFontModuleBytes && std::fseek(file, 0, SEEK_SET) == 0) {
    data = static_cast<uint8_t*>(XallocBig(static_cast<uint32_t>(length)));
    // A short read is discarded, since later bounds checks trust that all size bytes were filled.
    if (data && std::fread(data, 1, static_cast<size_t>(length), file) != static_cast<size_t>(length)) {
      Xdealloc(data);
      data = nullptr;
    }
  }
  std::fclose(file);
  if (data) *size = static_cast<uint32_t>(length);
  return data;
}

namespace {

// The data points into the file buffer and is not owned.
struct FontResource {
  const uint8_t* data;
  uint32_t length;
  bool pcf;  // else SNF
};

// The module's X font: its "PCF" resource, else its "SNF" image; data null when it has neither.
FontResource FindFontResource(const uint8_t* file, uint32_t size) {
  FontResource r = {nullptr, 0, true};
  r.data = FindModuleResource(file, size, "PCF", &r.length);
  if (!r.data) {
    r.pcf = false;
    r.data = FindModuleResource(file, size, "SNF", &r.length);
  }
  return r;
}

}  // namespace

// Writes length only when it returns a resource. The first test requires 1024 + 64 bytes, which
// covers the header fields read below.
const uint8_t* FindModuleResource(const uint8_t* file, uint32_t size, const char* type, uint32_t* length) {
  if (!file || size < kNewHeaderAt + kNewHeaderBytes || file[kNewHeaderAt] != 'N' || file[kNewHeaderAt + 1] != 'E')
    return nullptr;
  // The table's offset counts from the new header, not from the start of the file. Sums are kept
  // in 64 bits so that they cannot wrap before being compared with size.
  uint64_t table = kNewHeaderAt + uint64_t{U16(file + kNewHeaderAt + 36)};
  if (table + 2 > size) return nullptr;
  // Offsets and lengths are stored divided by a power of two: with a shift of 4, a stored 0x60
  // means byte 1536. A shift of at most 15 keeps each result within 32 bits.
  unsigned shift = U16(file + table);
  if (shift > 15) return nullptr;
  size_t typeLength = std::strlen(type);
  uint64_t at = table + 2;
  // The step of 20 bytes takes each type entry as followed by a single resource entry.
  for (int i = 0; i < kTypesLooked; ++i, at += kTypeEntryBytes + kResourceEntryBytes) {
    if (at + kTypeEntryBytes + kResourceEntryBytes > size) return nullptr;
    uint16_t typeId = U16(file + at);
    if (typeId == 0) return nullptr;  // the end of the types
    if (typeId & 0x8000) continue;  // a numbered type
    uint64_t name = table + typeId;
    // The length byte must itself lie in the file before it is read, hence the two tests in this
    // order.
    if (name + 1 > size || name + 1 + file[name] > size) continue;
    if (file[name] != typeLength || std::memcmp(file + name + 1, type, typeLength) != 0) continue;
    const uint8_t* resource = file + at + kTypeEntryBytes;
    uint64_t offset = uint64_t{U16(resource)} << shift, bytes = uint64_t{U16(resource + 2)} << shift;
    // A matching type with an empty or out-of-range resource ends the search; later types are not
    // tried.
    if (offset + bytes > size || bytes == 0) return nullptr;
    *length = static_cast<uint32_t>(bytes);
    return file + offset;
  }
  return nullptr;
}

FontStatus FonHandlerOpen(FontPathElement*, FontRecord** out, uint32_t, FontDirEntry*, const char* path, uint32_t format,
                          uint32_t) {
  uint32_t size = 0;
  uint8_t* file = ReadFontModuleFile(path, &size);
  if (!file) return FontNotFound;
  auto* font = static_cast<FontRecord*>(Xalloc(sizeof(FontRecord)));
  if (!font) {
    Xdealloc(file);
    return FontAllocFailed;
  }
  FontResource r = FindFontResource(file, size);
  FontStatus status = !r.data ? FontNotFound
                      : r.pcf ? LoadPcfResourceFont(font, r.data, r.length)
                              : LoadSnfResourceFont(font, r.data, r.length);
  // The glyphs are the module's own Windows font: the file is added to Windows as it stands.
  if (status == FontOk && FontFiles) {
    // Needs the whole file, not just the resource, so the buffer has to live until this call
    // returns. Without FontFiles the font is handed out with nothing installed.
    status = FontFiles->installFontResourceFile(file, size, font, path);
    if (status != FontOk) {
      font->destroyFont(font);  // the record too
      Xdealloc(file);
      return status;
    }
  }
  Xdealloc(file);
  if (status != FontOk) {
    Xdealloc(font->privates);
    Xdealloc(font);
    return status;
  }
  if (WindowsFontData* windows = FontWindowsData(font)) windows->kind = kFontKindModule;
  font->format = format;
  *out = font;
  return FontOk;
}

// Fills in the header alone: no font record is made and nothing is added to Windows.
FontStatus FonHandlerInfo(FontHeader* header, const char* path) {
  uint32_t size = 0;
  uint8_t* file = ReadFontModuleFile(path, &size);
  if (!file) return FontNotFound;
  FontResource r = FindFontResource(file, size);
  FontStatus status = !r.data ? FontNotFound
                      : r.pcf ? PcfResourceFontInfo(header, r.data, r.length)
                              : SnfResourceFontInfo(header, r.data, r.length);
  Xdealloc(file);
  return status;
}
