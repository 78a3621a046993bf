// The "Global Aliases" element type: the global alias file and the session aliases, as an index of alias
// entries that opens and lists through the font directory operations.
#include "global_aliases.h"

#include <cstdio>
#include <cstring>

#include "font_path.h"
#include "heap.h"

// Provides a font path element whose index merges the aliases of a file with those added during
// the session. Only claiming the name, building the index and resetting are done here; opening,
// listing and freeing go to the font directory functions. Session aliases live in a linked list
// that is read when an index is built, so a change to the list or the file shows only in an index
// built afterwards.
int GlobalAliasesTypeIndex = -1;
char* GlobalAliasFileName = nullptr;

namespace {

constexpr char kElementName[] = "Global Aliases";
constexpr int kAliasCapacity = 10;

struct SessionAlias {
  SessionAlias* next;
  char* alias;
  char* fontName;
};
SessionAlias* SessionAliases = nullptr;
// Holds the caller's pointer and no copy, so the string given at registration must stay valid
// while elements are built or aliases appended.
const char* AliasFile = "";

char* CopyText(const char* text) {
  size_t length = std::strlen(text);
  auto* copy = static_cast<char*>(Xalloc(static_cast<uint32_t>(length) + 1));
  if (copy) std::memcpy(copy, text, length + 1);
  return copy;
}

// A name as one quoted word of the alias file: quotes and backslashes taken literally.
bool WriteQuoted(std::FILE* file, const char* text) {
  if (std::fputc('"', file) == EOF) return false;
  for (const char* at = text; *at; ++at) {
    // The backslash goes out before the character it protects: a"b is written as "a\"b".
    if ((*at == '"' || *at == '\\') && std::fputc('\\', file) == EOF) return false;
    if (std::fputc(*at, file) == EOF) return false;
  }
  return std::fputc('"', file) != EOF;
}

}  // namespace

FontStatus RegisterGlobalAliasesType(const char* fileName) {
  AliasFile = fileName ? fileName : "";
  GlobalAliasesTypeIndex = RegisterFontPathType(
      GlobalAliasesClaimsName, GlobalAliasesInitElement, FontDirFreeElement, GlobalAliasesResetElement,
      FontDirOpenFont, FontDirCloseFont, FontDirListFonts, FontDirStartListWithInfo, FontDirNextListWithInfo,
      nullptr, nullptr);
  return FontOk;
}

int GlobalAliasesClaimsName(const char* name) { return std::strcmp(name, kElementName) == 0; }

FontStatus GlobalAliasesInitElement(FontPathElement* element, uint32_t) {
  FontDirIndex* index = nullptr;
  FontStatus status = ReadGlobalAliases(AliasFile, &index);
  // The element takes over the index only on success; FontDirFreeElement is the registered
  // function that frees the element.
  if (status == FontOk) element->privateData = index;
  return status;
}

// Rebuilt at every installation, so that new session aliases and new lines of the file take effect.
FontStatus GlobalAliasesResetElement(FontPathElement*) { return FontElementStale; }

FontStatus ReadGlobalAliases(const char* fileName, FontDirIndex** out) {
  FontDirIndex* index = NewFontDirIndex(fileName, kAliasCapacity);
  if (!index) return FontPathBad;
  // Passes the address of the index, so the steps below, freeing included, use whatever pointer
  // the call leaves there.
  FontStatus status = ReadFontsAli(fileName, 1, &index);
  if (status != FontOk) {
    FreeFontDirIndex(index);
    return status;
  }
  for (SessionAlias* a = SessionAliases; a; a = a->next)
    if (!AddAliasEntry(index, a->alias, a->fontName)) {
      FreeFontDirIndex(index);
      return FontAllocFailed;
    }
  SortFontDirIndex(index);
  *out = index;
  return FontOk;
}

FontStatus AddSessionAlias(const char* alias, const char* fontName) {
  auto* record = static_cast<SessionAlias*>(Xalloc(sizeof(SessionAlias)));
  char* aliasCopy = CopyText(alias);
  char* fontCopy = CopyText(fontName);
  // One check after all three allocations lets a single failure path give back whichever of them
  // succeeded.
  if (!record || !aliasCopy || !fontCopy) {
    Xdealloc(record);
    Xdealloc(aliasCopy);
    Xdealloc(fontCopy);
    return FontAllocFailed;
  }
  *record = {SessionAliases, aliasCopy, fontCopy};
  SessionAliases = record;
  return FontOk;
}

FontStatus ClearSessionAliases() {
  while (SessionAlias* a = SessionAliases) {
    // The head moves on before the record is freed, since its next pointer can't be read
    // afterwards.
    SessionAliases = a->next;
    Xdealloc(a->alias);
    Xdealloc(a->fontName);
    Xdealloc(a);
  }
  return FontOk;
}

FontStatus AppendGlobalAlias(const char* alias, const char* fontName) {
  std::FILE* file = std::fopen(AliasFile, "a");
  if (!file) return FontPathBad;
  bool written = WriteQuoted(file, alias) && std::fputc(' ', file) != EOF && WriteQuoted(file, fontName) &&
                 std::fputc('\n', file) != EOF;
  // Closes the file even after a failed write, and counts a failed close as failure because
  // buffered text may reach the file only then.
  bool closed = std::fclose(file) == 0;
  return written && closed ? FontOk : FontPathBad;
}
