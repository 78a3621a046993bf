// The entries this library adds to the comms layer's configuration tool: the new-connection step, the
// "RS232 Options" page with its icon, template and title, and the defaults procedure.
#include <cstring>

#include "serlink_internal.h"

namespace {

constexpr int kOptionsIcon = 501;
constexpr int kOptionsDialog = 500;

ConfigPageEntry* Append(ConfigPageTable* table, void* procedure) {
  if (table->count >= kMaxConfigPages) return nullptr;
  ConfigPageEntry* entry = &table->entries[table->count++];
  std::memset(entry, 0, sizeof *entry);
  entry->procedure = procedure;
  entry->instance = serlink::OwnInstance;
  return entry;
}

// From the resource instance, else from the library's own (a language library may lack the resource).
template <typename T, typename Load>
T FromResources(Load load) {
  const HINSTANCE instances[] = {serlink::ResourceInstance, serlink::OwnInstance};
  for (HINSTANCE instance : instances)
    if (instance)
      if (T found = load(instance)) return found;
  return nullptr;
}

// Its own copy (not a shared icon), so that releasing the entry may destroy it.
HICON LoadOptionsIcon() {
  return FromResources<HICON>([](HINSTANCE instance) {
    return static_cast<HICON>(LoadImageA(instance, MAKEINTRESOURCEA(kOptionsIcon), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
  });
}

HGLOBAL LoadOptionsTemplate() {
  return FromResources<HGLOBAL>([](HINSTANCE instance) -> HGLOBAL {
    HRSRC found = FindResourceA(instance, MAKEINTRESOURCEA(kOptionsDialog), MAKEINTRESOURCEA(5));
    return found ? LoadResource(instance, found) : nullptr;
  });
}

template <typename F>
void* Procedure(F* function) {
  return reinterpret_cast<void*>(function);
}

}  // namespace

extern "C" int SERLINKAPI NCGETCONFIGINFO(int type, ConfigPageTable* table) {
  if (!table) return 0;
  switch (type) {
    case kConfigNewConnection: return Append(table, Procedure(ASYNCNEWCONFIGPROC)) ? 1 : 0;
    case kConfigOptionsPage: {
      ConfigPageEntry* entry = Append(table, Procedure(ASYNCOPTSCONFIGPROC));
      if (!entry) return 0;
      entry->icon = LoadOptionsIcon();
      entry->dialogTemplate = LoadOptionsTemplate();
      serlink::LoadText(serlink::kTextOptionsTitle, entry->title, sizeof entry->title);
      return 1;
    }
    case kConfigRelease: {
      int count = table->count < kMaxConfigPages ? table->count : kMaxConfigPages;
      for (int i = 0; i < count; ++i)
        if (table->entries[i].instance == serlink::OwnInstance)
          table->entries[i].procedure = Procedure(DELETECONFRESOURCESPROC);
      return 1;
    }
    case kConfigDefaults: return Append(table, Procedure(ASYNCOPTSDEFAULTPROC)) ? 1 : 0;
    default: return 1;
  }
}

extern "C" int SERLINKAPI DELETECONFRESOURCESPROC(ConfigPageEntry* entry) {
  if (!entry) return 0;
  if (entry->dialogTemplate) FreeResource(entry->dialogTemplate);
  if (entry->icon) DestroyIcon(entry->icon);
  entry->dialogTemplate = nullptr;
  entry->icon = nullptr;
  return 1;
}
