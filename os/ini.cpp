// INI values and string-table texts by id. Nothing is cached: every read goes to the profile functions, so
// a value written by the control panel is seen by the next read.
#include "ini.h"

#include <cstdio>
#include <cstring>

#include "os_platform.h"

char IniFileName[32];
char IniSectionName[32];

namespace {

constexpr int kKeyNameSize = 32;
constexpr int kDefaultSize = 256;

struct DefaultException {
  unsigned key;
  unsigned fallback;
};

// Keys whose default is not at key + 5 (0: empty default).
const DefaultException kDefaultExceptions[] = {
    {9583, 9584},   // VkEnterKeycode
    {9585, 9586},   // VkAltGrKeycode
    {9589, 9590},   // LocalNumLockMode
    {10428, 10429}, // XdmcpTimeout
    {10372, 0},     // Hosts
    {11202, 0},     // QuillonPrivateDir
};
constexpr unsigned kFirstDrawingOperation = 10762, kDrawingOperationDefaults = 10802, kDrawingOperations = 12;

// Copies a text argument that may be a string-table id into buffer; null gives the empty text.
void ResolveText(const char* text, char* buffer, int size) {
  buffer[0] = '\0';
  if (!text) return;
  if (IsTextId(text)) {
    unsigned id = static_cast<unsigned>(reinterpret_cast<uintptr_t>(text));
    if (id != 0) MyLoadString(id, buffer, size);
    return;
  }
  std::snprintf(buffer, static_cast<size_t>(size), "%s", text);
}

const char* SectionName() { return IniSectionName[0] ? IniSectionName : "Quillon"; }

// Decimal conversion as the profile readers use it: leading blanks, an optional sign, digits up to the first
// other character; 0 when there are none. Overflow wraps as a 32-bit value would rather than being undefined.
int32_t ParseDecimal(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '-' || *text == '+') negative = *text++ == '-';
  uint32_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10u + static_cast<uint32_t>(*text - '0');
  return static_cast<int32_t>(negative ? 0u - value : value);
}

// One colour component: blanks skipped, then at most 9 characters up to the next blank or comma.
const char* ParseColorComponent(const char* text, int* value) {
  while (*text == ' ') ++text;
  char digits[10];
  int n = 0;
  while (n < 9 && *text && *text != ' ' && *text != ',') digits[n++] = *text++;
  digits[n] = '\0';
  while (*text && *text != ' ' && *text != ',') ++text;  // the rest of an over-long number
  if (*text == ',') ++text;
  *value = ParseDecimal(digits);
  return text;
}

}  // namespace

void LoadIniNames() {
  MyLoadString(8534, IniFileName, sizeof IniFileName);
  MyLoadString(8292, IniSectionName, sizeof IniSectionName);
}

int MyLoadString(unsigned id, char* buffer, int size) { return OsPlatform->LoadText(id, buffer, size); }

unsigned IniDefaultId(unsigned keyId) {
  for (const auto& e : kDefaultExceptions)
    if (e.key == keyId) return e.fallback;
  if (keyId >= kFirstDrawingOperation && keyId < kFirstDrawingOperation + kDrawingOperations)
    return kDrawingOperationDefaults + (keyId - kFirstDrawingOperation);
  return keyId + 5;
}

int GetIniString(unsigned keyId, unsigned defaultId, char* buffer, int size) {
  return GetIniStringIn(nullptr, TextById(keyId), TextById(defaultId), buffer, size);
}

int GetIniStringIn(const char* section, const char* key, const char* fallback, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  char sectionText[kKeyNameSize], keyText[kKeyNameSize], defaultText[kDefaultSize];
  if (section)
    ResolveText(section, sectionText, sizeof sectionText);
  else
    std::snprintf(sectionText, sizeof sectionText, "%s", SectionName());
  ResolveText(fallback, defaultText, sizeof defaultText);
  const char* keyName = nullptr;
  if (key) {
    ResolveText(key, keyText, sizeof keyText);
    keyName = keyText;
  }
  return OsPlatform->ReadProfileString(IniFileName, sectionText, keyName, defaultText, buffer, size);
}

int GetIniInt(unsigned keyId, unsigned defaultId) {
  char text[32];
  GetIniString(keyId, defaultId, text, sizeof text);
  return ParseDecimal(text);
}

int32_t GetIniLong(unsigned keyId, unsigned defaultId) { return GetIniInt(keyId, defaultId); }

int32_t GetIniColor(unsigned keyId, unsigned defaultId) {
  char text[64];
  GetIniStringIn(nullptr, TextById(keyId), TextById(defaultId), text, sizeof text);
  const char* p = text;
  while (*p == ' ') ++p;
  if (!*p) return -1;
  int red = 0, green = 0, blue = 0;
  p = ParseColorComponent(p, &red);
  p = ParseColorComponent(p, &green);
  ParseColorComponent(p, &blue);
  return static_cast<int32_t>((red & 0xFF) | (green & 0xFF) << 8 | (blue & 0xFF) << 16);
}

void SetIniString(unsigned keyId, const char* text) {
  char keyText[kKeyNameSize];
  if (MyLoadString(keyId, keyText, sizeof keyText) == 0) return;
  OsPlatform->WriteProfileString(IniFileName, SectionName(), keyText, text ? text : "");
}

void SetIniInt(unsigned keyId, int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  SetIniString(keyId, text);
}

void SetIniColor(unsigned keyId, uint32_t colour) {
  char text[16];
  std::snprintf(text, sizeof text, "%u %u %u", colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
  SetIniString(keyId, text);
}
