// The element type registry, the font path elements and the installed path.
#include "font_path.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "font_name_cache.h"
#include "font_server.h"
#include "global_aliases.h"
#include "windows_fonts.h"
#include "font_system.h"
#include "font_wakeup.h"
#include "heap.h"
#include "ini.h"
#include "os_platform.h"

// Turns lists of path names into reference-counted elements and installs them as the current font
// path. Each element carries an index into a table of types, whose functions do the real work of
// opening, listing and freeing. InitFontSystem must register the types before a path is installed,
// because a name gets its type when its element is made. InstallFontPath is the one place that
// replaces the path during use; the string, client and removal entry points convert their input to
// counted strings and end there. Other code takes a snapshot or a hold, so elements survive a path
// change.
FontPathTypeTable FontPathTypes = {nullptr, 0};
InstalledFontPath CurrentFontPath = {nullptr, 0};

namespace {

constexpr unsigned kFailedToSetElementText = 1604;
constexpr unsigned kGlobalAliasFileKey = 11312, kGlobalAliasFileDefault = 11317;
constexpr uint32_t kGlobalAliasFileNameBytes = 256;

// X error codes (the engine's names are not visible here).
enum : int { kSuccess = 0, kBadValue = 2, kBadName = 15, kBadAlloc = 11 };

// Backs the result of GetFontPathData and is reused from call to call, so an earlier result is
// valid only until the next call.
uint8_t* PathDataBuffer = nullptr;

void FreeElementRecord(FontPathElement* element) {
  Xdealloc(element->name);
  Xdealloc(element);
}

// Returns an element with one reference, owned by the caller, and type -1 when no registered type
// claims the name. Its initElement has not run yet, so until that succeeds it must be dropped with
// FreeElementRecord, not ReleaseFontPathElement, which would call freeElement.
FontPathElement* NewElement(const uint8_t* name, int length) {
  auto* element = static_cast<FontPathElement*>(Xalloc(sizeof(FontPathElement)));
  if (!element) return nullptr;
  std::memset(element, 0, sizeof(*element));
  element->name = static_cast<char*>(Xalloc(static_cast<uint32_t>(length) + 1));
  if (!element->name) {
    Xdealloc(element);
    return nullptr;
  }
  std::memcpy(element->name, name, static_cast<size_t>(length));
  element->name[length] = '\0';
  element->nameLength = length;
  element->referenceCount = 1;
  element->type = FindFontPathType(element->name);
  return element;
}

void WarnElementFailed(const char* name) {
  char format[128];
  // The fallback text is copied through a plain string format so that its own placeholder survives
  // for the second snprintf, which puts in the name.
  if (MyLoadString(kFailedToSetElementText, format, sizeof format) <= 0)
    std::snprintf(format, sizeof format, "%s", "Failed to set font path element '%s'.");
  char text[1200];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(text, sizeof text, format, name);
#pragma GCC diagnostic pop
  OsPlatform->ShowMessageBox(text, kBoxOk | kBoxIconWarning);
}

// The element of the current path with exactly this name that its type keeps as it is, or null.
FontPathElement* KeptElement(const uint8_t* name, int length) {
  FontPathElement* old =
      FindFontPathElement(CurrentFontPath.elements, CurrentFontPath.count, reinterpret_cast<const char*>(name), length);
  // The type decides through resetElement whether the element may stay; any answer but FontOk
  // makes the caller build a new one.
  if (!old || TypeOfElement(old)->resetElement(old) != FontOk) return nullptr;
  // The new path needs its own reference beside that of the old one. A count of 1 becomes 2 here
  // and falls back to 1 when the old list is released.
  HoldFontPathElement(old);
  return old;
}

// Gives back the references gathered so far. Kept elements stay alive through the current path,
// which has not been touched yet.
void AbortInstall(FontPathElement** fresh, int taken) {
  while (taken > 0) ReleaseFontPathElement(fresh[--taken], false);
  Xdealloc(fresh);
}

}  // namespace

int RegisterFontPathType(int (*claimsName)(const char*), FontStatus (*initElement)(FontPathElement*, uint32_t),
                         FontStatus (*freeElement)(FontPathElement*), FontStatus (*resetElement)(FontPathElement*),
                         decltype(FontPathType::openFont) openFont, decltype(FontPathType::closeFont) closeFont,
                         decltype(FontPathType::listFonts) listFonts,
                         decltype(FontPathType::startListWithInfo) startListWithInfo,
                         decltype(FontPathType::nextListWithInfo) nextListWithInfo,
                         decltype(FontPathType::onWakeup) onWakeup, decltype(FontPathType::clientGone) clientGone) {
  uint64_t bytes = (static_cast<uint64_t>(FontPathTypes.count) + 1) * sizeof(FontPathType);
  auto* grown = static_cast<FontPathType*>(Xrealloc(FontPathTypes.types, static_cast<uint32_t>(bytes)));
  if (!grown) return -1;
  FontPathTypes.types = grown;
  // The entry stores resetElement before freeElement, while the parameters come the other way
  // round; both have the same signature, so the compiler would not notice a swap.
  grown[FontPathTypes.count] = {claimsName, initElement, resetElement, freeElement, openFont, closeFont,
                                listFonts, startListWithInfo, nextListWithInfo, onWakeup, clientGone};
  return FontPathTypes.count++;
}

// The first type that claims the name wins, so the order of registration sets the precedence.
int FindFontPathType(const char* name) {
  for (int i = 0; i < FontPathTypes.count; ++i)
    if (FontPathTypes.types[i].claimsName(name)) return i;
  return -1;
}

// The index must not be -1. The pointer should not be kept across a registration, since growing
// the table can move it.
const FontPathType* TypeOfElement(const FontPathElement* element) { return &FontPathTypes.types[element->type]; }

// Reads counted strings, one length byte followed by that many characters, so "ab" is the bytes 2,
// 'a', 'b'. The result can be kBadValue although a path was installed: elements that fail to
// initialise are warned about and left out, and the index of the first one is reported. That index
// counts the incoming strings, empty ones included.
int InstallFontPath(int count, const uint8_t* strings, int* failingIndex, ClientRecord* client) {
  if (count < 0) count = 0;
  auto* fresh = static_cast<FontPathElement**>(Xalloc(static_cast<uint32_t>(count ? count : 1) * sizeof(void*)));
  if (!fresh) {
    *failingIndex = 0;
    return kBadAlloc;
  }
  int taken = 0;
  int result = kSuccess;
  const uint8_t* at = strings;
  for (int i = 0; i < count; ++i) {
    int length = *at;
    const uint8_t* name = at + 1;
    at += 1 + length;
    if (length == 0) continue;
    if (FontPathElement* kept = KeptElement(name, length)) {
      fresh[taken++] = kept;
      continue;
    }
    FontPathElement* element = NewElement(name, length);
    if (!element) {
      *failingIndex = i;
      AbortInstall(fresh, taken);
      return kBadAlloc;
    }
    // For a client, a name that no type claims rejects the whole request and leaves the old path
    // in force. With a null client the same name is merely warned about and skipped below.
    if (element->type < 0 && client) {
      FreeElementRecord(element);
      *failingIndex = i;
      AbortInstall(fresh, taken);
      return kBadValue;
    }
    if (element->type >= 0 && TypeOfElement(element)->initElement(element, kServerBitmapFormat) == FontOk) {
      fresh[taken++] = element;
      continue;
    }
    WarnElementFailed(element->name);
    FreeElementRecord(element);
    if (result == kSuccess) {
      result = kBadValue;
      *failingIndex = i;
    }
  }
  // Released only now that the new list is complete, so the early returns above leave the old path
  // whole. Elements with open fonts live on through the fonts' own holds.
  ReleaseFontPathList(CurrentFontPath.elements, CurrentFontPath.count, false);
  CurrentFontPath.elements = fresh;
  CurrentFontPath.count = taken;
  // Cached names were resolved against the old path and might now lead to a different font.
  if (OpenFontNames) ClearFontNameCache(OpenFontNames);
  return result;
}

// An empty list asks for the default path, and any problem with that path comes back as kBadName
// whatever the cause.
int SetClientFontPath(ClientRecord* client, int count, const uint8_t* strings, int* failingIndex) {
  if (count != 0) return InstallFontPath(count, strings, failingIndex, client);
  const char* fallback = FontEngine && FontEngine->defaultFontPath ? FontEngine->defaultFontPath : "";
  return SetFontPathFromString(fallback) != kSuccess ? kBadName : kSuccess;
}

// Splits the text at tabs, commas and semicolons and writes the counted strings in one pass,
// leaving a gap for each length byte. For "ab,cd" the comma sets byte 0 to 2 and moves the gap to
// byte 3; the end sets byte 3 to 2, giving two strings.
int SetFontPathFromString(const char* text) {
  size_t length = std::strlen(text);
  // Each piece takes one length byte more than its characters, plus the last (perhaps empty) one.
  auto* strings = static_cast<uint8_t*>(Xalloc(static_cast<uint32_t>(2 * length + 2)));
  if (!strings) return kBadAlloc;
  int count = 0;
  bool dropped = false;
  size_t lengthAt = 0, out = 1;
  size_t pieceStart = 0;
  auto closePiece = [&](size_t end) {
    size_t pieceLength = out - lengthAt - 1;
    // A counted string holds at most 255 bytes; a longer piece cannot name an element.
    if (pieceLength > 255) {
      std::string_view name(text + pieceStart, end - pieceStart);
      char shown[300];
      std::snprintf(shown, sizeof shown, "%.*s", static_cast<int>(name.size() > 280 ? 280 : name.size()), name.data());
      WarnElementFailed(shown);
      dropped = true;
      // Rewinds to just after the pending length byte, so the next piece overwrites the one that
      // was too long.
      out = lengthAt + 1;
      return;
    }
    strings[lengthAt] = static_cast<uint8_t>(pieceLength);
    ++count;
    lengthAt = out++;
  };
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c == '\t' || c == ',' || c == ';') {
      // Separators in a row add no empty strings, because a piece is closed only if it has
      // characters.
      if (out > lengthAt + 1) closePiece(i);
      pieceStart = i + 1;
      continue;
    }
    strings[out++] = static_cast<uint8_t>(c);
  }
  // The last piece is closed even when empty, as in "ab,"; InstallFontPath skips the zero-length
  // string.
  closePiece(length);
  int failing = -1;
  int result = InstallFontPath(count, strings, &failing, nullptr);
  Xdealloc(strings);
  // The pieces that fit have been installed, but the caller still learns that one was dropped.
  return result == kSuccess && dropped ? kBadValue : result;
}

void RemoveFontPathElement(const char* name) {
  int at = -1;
  // The loop runs on after a match, so of several equal names the last one is removed.
  for (int i = 0; i < CurrentFontPath.count; ++i)
    if (std::strcmp(CurrentFontPath.elements[i]->name, name) == 0) at = i;
  if (at < 0) return;
  uint64_t bytes = 1;
  // The element to be removed is counted too, so the buffer is larger than the strings need and is
  // never of size 0.
  for (int i = 0; i < CurrentFontPath.count; ++i) bytes += 1 + static_cast<uint64_t>(CurrentFontPath.elements[i]->nameLength);
  if (bytes > UINT32_MAX) return;
  auto* strings = static_cast<uint8_t*>(Xalloc(static_cast<uint32_t>(bytes)));
  if (!strings) return;
  uint8_t* out = strings;
  for (int i = 0; i < CurrentFontPath.count; ++i) {
    if (i == at) continue;
    const FontPathElement* e = CurrentFontPath.elements[i];
    *out++ = static_cast<uint8_t>(e->nameLength);
    std::memcpy(out, e->name, static_cast<size_t>(e->nameLength));
    out += e->nameLength;
  }
  int failing = -1;
  // The rest of the path goes through a normal install, where each element may be kept or built
  // anew.
  InstallFontPath(CurrentFontPath.count - 1, strings, &failing, nullptr);
  Xdealloc(strings);
}

// Returns the path as counted strings in a buffer the caller must not free. The total leaves out
// the length bytes: "ab" and "cde" fill 7 bytes but report 5. On a failed allocation the result is
// null and the outputs are not set.
const uint8_t* GetFontPathData(int* count, int* totalLength) {
  uint32_t bytes = 0;
  int total = 0;
  for (int i = 0; i < CurrentFontPath.count; ++i) {
    bytes += 1 + static_cast<uint32_t>(CurrentFontPath.elements[i]->nameLength);
    total += CurrentFontPath.elements[i]->nameLength;
  }
  auto* buffer = static_cast<uint8_t*>(Xrealloc(PathDataBuffer, bytes ? bytes : 1));
  if (!buffer) return nullptr;
  PathDataBuffer = buffer;
  uint8_t* out = buffer;
  for (int i = 0; i < CurrentFontPath.count; ++i) {
    const FontPathElement* e = CurrentFontPath.elements[i];
    *out++ = static_cast<uint8_t>(e->nameLength);
    std::memcpy(out, e->name, static_cast<size_t>(e->nameLength));
    out += e->nameLength;
  }
  *count = CurrentFontPath.count;
  *totalLength = total;
  return buffer;
}

void HoldFontPathElement(FontPathElement* element) { ++element->referenceCount; }

// With force the element is freed whatever its count, so no other holder may use it afterwards.
void ReleaseFontPathElement(FontPathElement* element, bool force) {
  if (--element->referenceCount > 0 && !force) return;
  if (element->type >= 0 && element->type < FontPathTypes.count) TypeOfElement(element)->freeElement(element);
  FreeElementRecord(element);
}

FontPathElement* FindFontPathElement(FontPathElement** elements, int count, const char* name, int nameLength) {
  for (int i = 0; i < count; ++i)
    if (elements[i]->nameLength == nameLength && std::memcmp(elements[i]->name, name, static_cast<size_t>(nameLength)) == 0)
      return elements[i];
  return nullptr;
}

void ReleaseFontPathList(FontPathElement** elements, int count, bool force) {
  for (int i = 0; i < count; ++i) ReleaseFontPathElement(elements[i], force);
  Xdealloc(elements);
}

// Each element in the copy is held, so a walk can go on while the installed path is replaced. The
// caller gives the holds and the array back through ReleaseFontPathList.
FontPathElement** SnapshotFontPath(int* count) {
  int n = CurrentFontPath.count;
  auto* copy = static_cast<FontPathElement**>(Xalloc(static_cast<uint32_t>(n ? n : 1) * sizeof(void*)));
  if (!copy) return nullptr;
  for (int i = 0; i < n; ++i) {
    copy[i] = CurrentFontPath.elements[i];
    HoldFontPathElement(copy[i]);
  }
  *count = n;
  return copy;
}

void ForgetClientFonts(ClientRecord* client) {
  for (int i = 0; i < CurrentFontPath.count; ++i) {
    FontPathElement* e = CurrentFontPath.elements[i];
    if (TypeOfElement(e)->clientGone) TypeOfElement(e)->clientGone(client, e);
  }
}

int FontStatusToXError(int status) {
  switch (status) {
    case FontAllocFailed:
      return kBadAlloc;
    case FontNotFound:
    case FontPathBad:
      return kBadName;
    case FontOk:
      return kSuccess;
    case FontCharRangeBad:
    case FontFormatBad:
      return kBadValue;
    default:
      // A status without a case of its own is passed through unchanged.
      return status;
  }
}

const ScreenResolution* GetScreenResolutions(int* count) {
  static ScreenResolution resolution;
  int width = 0, height = 0, mmWidth = 0, mmHeight = 0;
  if (FontEngine && FontEngine->firstScreenSize) FontEngine->firstScreenSize(&width, &height, &mmWidth, &mmHeight);
  // An unknown size gives 0 and so selects 75. A width of 1920 pixels over 508 mm gives 96, which
  // is above 87 and selects 100.
  auto dpi = [](int pixels, int mm) { return mm > 0 ? static_cast<int>(pixels * 25.4 / mm) : 0; };
  resolution.xResolution = dpi(width, mmWidth) > 87 ? 100 : 75;
  resolution.yResolution = dpi(height, mmHeight) > 87 ? 100 : 75;
  resolution.pointSize = kDefaultFontPointSize;
  *count = 1;
  return &resolution;
}

int DefaultFontPointSize() { return kDefaultFontPointSize; }

const FontEngineServices* FontEngine = nullptr;

int InitFontSystem(const FontEngineServices* services) {
  FontEngine = services;
  // ShutdownFontSystem does not free this name, so a later generation finds it set and does not
  // read the setting again.
  if (!GlobalAliasFileName) {
    GlobalAliasFileName = static_cast<char*>(Xalloc(kGlobalAliasFileNameBytes));
    if (GlobalAliasFileName && GetIniString(kGlobalAliasFileKey, kGlobalAliasFileDefault, GlobalAliasFileName,
                                            kGlobalAliasFileNameBytes) <= 0)
      std::snprintf(GlobalAliasFileName, kGlobalAliasFileNameBytes, "%s", "GLOBALS.ALI");
  }
  ClearSessionAliases();
  OpenFontNames = NewFontNameCache();
  // The types take their indices in this order at every generation.
  RegisterFontDirType();
  RegisterFontServerType();
  RegisterWindowsFontsType();
  RegisterGlobalAliasesType(GlobalAliasFileName);
  return 0;
}

void ShutdownFontSystem() {
  FreeFontNameCache(OpenFontNames);
  OpenFontNames = nullptr;
  // Every element goes whatever holds it; one that stands twice in the path is freed at its last place.
  FontPathElement** path = CurrentFontPath.elements;
  for (int i = 0; i < CurrentFontPath.count; ++i) {
    bool later = false;
    for (int j = i + 1; j < CurrentFontPath.count && !later; ++j) later = path[j] == path[i];
    // For a path A, B, A with two references on A, the first place lowers the count to 1 and the
    // last place forces the free, so the record is still valid when it is reached again.
    ReleaseFontPathElement(path[i], !later);
  }
  Xdealloc(path);
  CurrentFontPath = {nullptr, 0};
  // The table goes after the elements, because releasing them calls freeElement through it.
  Xdealloc(FontPathTypes.types);
  FontPathTypes = {nullptr, 0};
  Xdealloc(PathDataBuffer);
  PathDataBuffer = nullptr;
  ResetFontWakeupElements();
}
