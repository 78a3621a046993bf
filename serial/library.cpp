// The library's start and end, its texts and its binding to the comms layer.
#include <cstdio>
#include <cstring>

#include "serlink_internal.h"

namespace serlink {

HINSTANCE OwnInstance = nullptr;
HINSTANCE ResourceInstance = nullptr;

namespace {

HMODULE LanguageLibrary = nullptr;
// Filled once at the start, so that a log line needs no resource lookup for its module name.
char ModuleNameText[32];

template <typename F>
void Bind(HMODULE module, int ordinal, F* slot) {
  *slot = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal))));
}

// The language library serves texts and dialogs only: it is mapped as data, so that no code of a file named
// in an INI file runs in the server.
void LoadLanguageLibrary() {
  char country[8];
  // The country code makes the default file name: "49" gives "49sertx.dll". The INI entry read
  // below replaces it.
  GetProfileStringA("intl", "icountry", "1", country, sizeof country);
  char fallback[32];
  std::snprintf(fallback, sizeof fallback, "%ssertx.dll", country);
  char file[MAX_PATH];
  GetPrivateProfileStringA("NetworkLibrary", "Language", fallback, file, sizeof file, "VEZUDUZ.INI");
  // A missing file ends the search here, and ResourceInstance stays the library's own.
  if (GetFileAttributesA(file) == INVALID_FILE_ATTRIBUTES) return;
  LanguageLibrary = LoadLibraryExA(file, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (LanguageLibrary) ResourceInstance = reinterpret_cast<HINSTANCE>(LanguageLibrary);
}

}  // namespace

// Binds on the first call and keeps the outcome, failure included: bound is set before the module
// is tested, so a comms layer that appears later is not picked up. An already loaded module is
// preferred to loading one.
const CommsCalls* Comms() {
  static CommsCalls calls;
  static bool bound = false;
  if (bound) return calls.ConfigChild ? &calls : nullptr;
  HMODULE module = GetModuleHandleA("VEZUDUZ.dll");
  if (!module) module = GetModuleHandleA("VED32.dll");
  if (!module) module = LoadLibraryA("VEZUDUZ.dll");
  bound = true;
  if (!module) return nullptr;
  Bind(module, 318, &calls.ConfigPath);
  Bind(module, 301, &calls.ConfigChild);
  Bind(module, 313, &calls.ConfigString);
  Bind(module, 312, &calls.ConfigInteger);
  Bind(module, 306, &calls.ConfigSetString);
  Bind(module, 308, &calls.ConfigSetInteger);
  Bind(module, 302, &calls.ConfigRelease);
  Bind(module, 215, &calls.CommsMessage);
  Bind(module, 222, &calls.CommsHelp);
  bool complete = calls.ConfigPath && calls.ConfigChild && calls.ConfigString && calls.ConfigInteger &&
                  calls.ConfigSetString && calls.ConfigSetInteger && calls.ConfigRelease && calls.CommsMessage &&
                  calls.CommsHelp;
  // Clearing a partial set makes ConfigChild stand for the whole: later calls test that one
  // pointer and return the table only if every ordinal was found.
  if (!complete) calls = CommsCalls();
  return complete ? &calls : nullptr;
}

void LoadText(unsigned id, char* buffer, int size) {
  if (size <= 0) return;
  // Set first, so that the caller gets an empty string when both lookups fail.
  buffer[0] = '\0';
  if (LoadStringA(ResourceInstance, id, buffer, size) <= 0 && ResourceInstance != OwnInstance)
    LoadStringA(OwnInstance, id, buffer, size);
}

void ShowText(unsigned id) {
  char text[128];
  LoadText(id, text, sizeof text);
  // Without the comms layer the text is dropped silently.
  if (const CommsCalls* comms = Comms()) comms->CommsMessage(nullptr, 4, 0, text, -1, nullptr);
}

const char* ModuleName() { return ModuleNameText; }

// The order matters: LoadText needs the instances, and the language library must be in place
// before the module name is read, or the name would come from the own resources.
void StartLibrary(HINSTANCE instance) {
  OwnInstance = ResourceInstance = instance;
  LoadLanguageLibrary();
  LoadText(kTextModuleName, ModuleNameText, sizeof ModuleNameText);
  CommsLogInit();
}

}  // namespace serlink

// DllMain calls this at process detach as well. Clearing the handle makes a second call harmless,
// and resetting ResourceInstance keeps LoadText away from the unmapped library.
extern "C" int SERLINKAPI WEP(int) {
  if (serlink::LanguageLibrary) FreeLibrary(serlink::LanguageLibrary);
  serlink::LanguageLibrary = nullptr;
  serlink::ResourceInstance = serlink::OwnInstance;
  return 1;
}

