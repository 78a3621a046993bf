// The settings record's load over arbitrary INI values: the input is a list of entries, each two bytes that
// pick a string id in the range of the INI key names and a value ended by a zero, stored in the profile
// before every key is read back into a settings record.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ini.h"
#include "server_settings.h"

namespace {

constexpr unsigned kFirstKeyId = 9400, kKeyIdRange = 2100;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 14) return 0;
  LoadIniNames();
  std::vector<unsigned> written;
  size_t at = 0;
  while (at + 2 <= size) {
    unsigned id = kFirstKeyId + (data[at] | data[at + 1] << 8) % kKeyIdRange;
    at += 2;
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data + at, 0, size - at));
    size_t length = end ? static_cast<size_t>(end - (data + at)) : size - at;
    std::string value(reinterpret_cast<const char*>(data + at), length);
    at += length + 1;
    SetIniString(id, value.c_str());
    written.push_back(id);
  }
  ServerSettings settings;
  std::memset(&settings, 0, sizeof settings);
  LoadServerSettings(&settings);
  for (unsigned id : written) {
    GetIniColor(id, id + 5);
    GetIniLong(id, id + 5);
    SetIniString(id, "");
  }
  return 0;
}
