// Authority file entries: a 16-bit family, then address, display number, name and data, each a 16-bit
// length (most significant byte first) followed by that many bytes.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "xau.h"

namespace {

bool ReadLength(FILE* file, unsigned short* value) {
  unsigned char bytes[2];
  if (std::fread(bytes, 1, 2, file) != 2) return false;
  *value = static_cast<unsigned short>(bytes[0] << 8 | bytes[1]);
  return true;
}

bool ReadCounted(FILE* file, unsigned short* length, char** text) {
  *text = nullptr;
  if (!ReadLength(file, length)) return false;
  if (*length == 0) return true;
  char* bytes = static_cast<char*>(std::malloc(*length));
  if (!bytes) return false;
  if (std::fread(bytes, 1, *length, file) != *length) {
    std::free(bytes);
    return false;
  }
  *text = bytes;
  return true;
}

// The secret is wiped before its memory goes back.
void FreeSecret(char* bytes, unsigned short length) {
  if (!bytes) return;
  volatile char* p = bytes;
  for (unsigned short i = 0; i < length; ++i) p[i] = 0;
  std::free(bytes);
}

}  // namespace

extern "C" {

QUILLON_XAU(Xauth) * QUILLON_XAU(XauReadAuth)(FILE* file) {
  QUILLON_XAU(Xauth) entry;
  std::memset(&entry, 0, sizeof entry);
  if (!file || !ReadLength(file, &entry.family)) return nullptr;
  bool read = ReadCounted(file, &entry.address_length, &entry.address) &&
              ReadCounted(file, &entry.number_length, &entry.number) &&
              ReadCounted(file, &entry.name_length, &entry.name) &&
              ReadCounted(file, &entry.data_length, &entry.data);
  auto* copy = read ? static_cast<QUILLON_XAU(Xauth)*>(std::malloc(sizeof entry)) : nullptr;
  if (!copy) {
    std::free(entry.address);
    std::free(entry.number);
    std::free(entry.name);
    FreeSecret(entry.data, entry.data_length);
    return nullptr;
  }
  *copy = entry;
  return copy;
}

void QUILLON_XAU(XauDisposeAuth)(QUILLON_XAU(Xauth) * entry) {
  if (!entry) return;
  std::free(entry->address);
  std::free(entry->number);
  std::free(entry->name);
  FreeSecret(entry->data, entry->data_length);
  std::free(entry);
}

}  // extern "C"
