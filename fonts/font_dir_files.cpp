// Reading fonts.dir and fonts.ali into a font directory index. Both files are read whole and parsed with
// every length bounded: names of kMaxFontNameLength bytes or more never reach a fixed buffer.
#include <sys/stat.h>

#include <cctype>
#include <cstring>

#include "font_dir.h"
#include "heap.h"
#include "text_utils.h"
#include "xlfd_names.h"

namespace {

// Builds a FontDirIndex from a directory's two text files and tells later whether they have
// changed. ReadFontsDir drives the work: it loads fonts.dir into a new index, lets ReadFontsAli
// add aliases or create the index when there is none yet, and sorts once the last entry is in.
// Each file is scanned from a bounded heap copy, and its modification time is stored for
// FontDirChanged. The order matters, because the file name aliases are derived from the font files
// already in the index.
const char kFontsDirName[] = "fonts.dir";
const char kFontsAliName[] = "fonts.ali";
// Standing alone on a line of fonts.ali, this word asks for an alias for each font file. It is
// compared with case.
const char kFileNamesAliases[] = "FILE_NAMES_ALIASES";
// Starting size of an index that fonts.ali creates when fonts.dir is missing.
constexpr int kAliasIndexCapacity = 10;

bool FileTime(const char* name, int64_t* time) {
  struct stat st;
  if (stat(name, &st) != 0) return false;
  *time = static_cast<int64_t>(st.st_mtime);
  return true;
}

// The whole file in a heap block (NUL added); null when it cannot be read or is too large.
char* ReadTextFile(std::FILE* file, uint32_t* size) {
  if (std::fseek(file, 0, SEEK_END) != 0) return nullptr;
  long length = std::ftell(file);
  // The limit is checked before the length is narrowed to 32 bits for the allocation.
  if (length < 0 || static_cast<unsigned long>(length) > kMaxFontDirFileBytes || std::fseek(file, 0, SEEK_SET) != 0)
    return nullptr;
  auto* text = static_cast<char*>(Xalloc(static_cast<uint32_t>(length) + 1));
  if (!text) return nullptr;
  // A short read counts as failure, so a file that shrinks in between does not leave a partly
  // filled block in use.
  if (std::fread(text, 1, static_cast<size_t>(length), file) != static_cast<size_t>(length)) {
    Xdealloc(text);
    return nullptr;
  }
  text[length] = '\0';
  *size = static_cast<uint32_t>(length);
  return text;
}

char* LoweredCopy(const char* text, size_t length) {
  auto* copy = static_cast<char*>(Xalloc(static_cast<uint32_t>(length) + 1));
  if (copy) CopyLowercaseLatin1(copy, text, length);
  return copy;
}

char* PlainCopy(const char* text) {
  size_t length = std::strlen(text);
  auto* copy = static_cast<char*>(Xalloc(static_cast<uint32_t>(length) + 1));
  if (copy) std::memcpy(copy, text, length + 1);
  return copy;
}

// Compares directly, without isspace, so neither the locale nor bytes above 127 affect the result.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The scanner of fonts.dir: the count, then pairs of a file name and the rest of a line.
struct DirScanner {
  const char* text;
  uint32_t size;
  uint32_t pos;
};

void SkipSpace(DirScanner* s) {
  while (s->pos < s->size && IsSpace(s->text[s->pos])) ++s->pos;
}

// Reads an optional sign and digits, then moves to the next word: "12" and a line end give 12 with
// pos at the first file name. A negative count is passed on for the caller to refuse.
bool ScanCount(DirScanner* s, int64_t* count) {
  SkipSpace(s);
  bool negative = false;
  if (s->pos < s->size && (s->text[s->pos] == '-' || s->text[s->pos] == '+')) negative = s->text[s->pos++] == '-';
  int digits = 0;
  int64_t value = 0;
  while (s->pos < s->size && std::isdigit(static_cast<unsigned char>(s->text[s->pos]))) {
    value = value * 10 + (s->text[s->pos++] - '0');
    // Tested after each digit, so value stays far from overflowing 64 bits however long the number
    // is.
    if (value > INT32_MAX) return false;
    ++digits;
  }
  *count = negative ? -value : value;
  SkipSpace(s);
  return digits > 0;
}

// kEnd means that the text ran out between entries, kBad that it ran out or overflowed inside one.
enum class ScanResult { kPair, kEnd, kBad };

// One "%s %[^\n]\n" step: a file name word, then the font name up to the line end (cut to the limit).
ScanResult ScanEntry(DirScanner* s, char* file, char* font) {
  SkipSpace(s);
  if (s->pos >= s->size) return ScanResult::kEnd;
  int length = 0;
  while (s->pos < s->size && !IsSpace(s->text[s->pos])) {
    // Up to kMaxFontNameLength characters are accepted, so both buffers need one byte more for the
    // terminator.
    if (length >= kMaxFontNameLength) return ScanResult::kBad;
    file[length++] = s->text[s->pos++];
  }
  file[length] = '\0';
  // Crosses line ends too, as a blank in a scanf format does, so the font name may stand on the
  // line below.
  SkipSpace(s);
  if (s->pos >= s->size) return ScanResult::kBad;
  length = 0;
  while (s->pos < s->size && s->text[s->pos] != '\n') {
    // A name that is too long is cut, but pos goes on to the line end so that the next entry
    // starts in the right place.
    if (length < kMaxFontNameLength) font[length++] = s->text[s->pos];
    ++s->pos;
  }
  // Text-mode reading drops the CR of a CR LF line end.
  if (length > 0 && font[length - 1] == '\r') --length;
  font[length] = '\0';
  SkipSpace(s);
  return ScanResult::kPair;
}

enum AliasToken { kAliasWord, kAliasEndOfLine, kAliasEndOfFile, kAliasTooLong };

struct AliasReader {
  const char* text;
  uint32_t size;
  uint32_t pos;
  // True until the first word of a line is taken; after that a '!' is an ordinary character.
  bool lineStart;
  int length;
  // Holds the last word with its terminator, and the next word overwrites it.
  char word[kMaxFontNameLength];
};

// Words of the alias files: blanks separate, CR or LF ends a line, quotes keep blanks, a backslash takes the
// next character. A line whose first word begins with '!' is a comment.
AliasToken NextAliasToken(AliasReader* r) {
  while (r->pos < r->size && (r->text[r->pos] == ' ' || r->text[r->pos] == '\t')) ++r->pos;
  // Stops at the line end without consuming it, so a comment line still yields kAliasEndOfLine.
  if (r->lineStart && r->pos < r->size && r->text[r->pos] == '!')
    while (r->pos < r->size && r->text[r->pos] != '\r' && r->text[r->pos] != '\n') ++r->pos;
  if (r->pos >= r->size) return kAliasEndOfFile;
  char c = r->text[r->pos];
  // CR LF gives two end-of-line tokens, and ParseFontsAli skips the extra one.
  if (c == '\r' || c == '\n') {
    ++r->pos;
    r->lineStart = true;
    return kAliasEndOfLine;
  }
  r->lineStart = false;
  r->length = 0;
  bool quoted = false;
  while (r->pos < r->size) {
    c = r->text[r->pos];
    // A line end closes the word even inside quotes, so a missing quote cannot swallow the
    // following lines.
    if (c == '\r' || c == '\n' || (!quoted && (c == ' ' || c == '\t'))) break;
    ++r->pos;
    // Quotes may open in the middle of a word and are not stored: ab"c d"e becomes "abc de".
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    // The character after a backslash is stored whatever it is, so a quote, a blank or even a line
    // end can be part of a word.
    if (c == '\\') {
      if (r->pos >= r->size) break;
      c = r->text[r->pos++];
    }
    if (r->length >= kMaxFontNameLength - 1) return kAliasTooLong;
    r->word[r->length++] = c;
  }
  r->word[r->length] = '\0';
  return kAliasWord;
}

FontStatus ReadAliasFile(const char* name, FontDirIndex* index) {
  std::FILE* file = std::fopen(name, "rb");
  // fonts.ali is optional, so one that cannot be opened is no error.
  if (!file) return FontOk;
  int64_t time;
  uint32_t size = 0;
  char* text = nullptr;
  FontStatus status = FontPathBad;
  if (FileTime(name, &time) && (text = ReadTextFile(file, &size)) != nullptr) {
    index->aliasTime = time;
    status = ParseFontsAli(text, size, index);
  }
  Xdealloc(text);
  std::fclose(file);
  return status;
}

}  // namespace

bool JoinFontPath(char* buffer, size_t size, const char* path, const char* file) {
  size_t pathLength = std::strlen(path), fileLength = std::strlen(file);
  // A path that already ends in either slash gets no separator, nor does an empty one.
  bool separator = pathLength && path[pathLength - 1] != '/' && path[pathLength - 1] != '\\';
  // Joining "fonts" and "a.pcf" needs 5 + 1 + 5 + 1 = 12 bytes. When they do not fit, buffer is
  // left untouched.
  if (pathLength + separator + fileLength + 1 > size) return false;
  std::memcpy(buffer, path, pathLength);
  if (separator) buffer[pathLength++] = kFontPathSeparator;
  std::memcpy(buffer + pathLength, file, fileLength + 1);
  return true;
}

// Returns 0 when no handler takes the file or memory runs out, and ParseFontsDir then gives up the
// whole directory.
int AddFontFileEntry(FontDirIndex* index, const char* fontName, const char* fileName) {
  FontFileHandler* handler = FindFontFileHandler(fileName);
  if (!handler) return 0;
  size_t length = std::strlen(fontName);
  if (length > kMaxFontNameLength) length = kMaxFontNameLength;
  FontDirEntry entry = {};
  entry.name = LoweredCopy(fontName, length);
  if (!entry.name) return 0;
  ScalableFields fields;
  char probe[kMaxFontNameLength + 1];
  // The parser gets a copy, so whatever it writes to its buffer leaves the entry's name intact.
  std::memcpy(probe, entry.name, length + 1);
  // An XLFD name with pixel size 0 is left out of the index, yet the result is 1, so reading goes
  // on.
  if (ParseXlfdName(probe, sizeof(probe), &fields, kXlfdParseOnly) && fields.pixelSize == 0) {
    Xdealloc(entry.name);
    return 1;
  }
  entry.length = static_cast<uint16_t>(length);
  entry.dashes = static_cast<uint16_t>(CountDashes(entry.name, length));
  entry.type = kBitmapFileEntry;
  entry.u.bitmap.handler = handler;
  // File names keep their spelling: the Windows file system ignores case, the host's does not.
  entry.u.bitmap.fileName = PlainCopy(fileName);
  // Once the entry has been added, its strings belong to the table; they are freed here when
  // adding fails.
  if (!entry.u.bitmap.fileName || !AddFontDirEntry(&index->nonScalable, &entry)) {
    Xdealloc(entry.u.bitmap.fileName);
    Xdealloc(entry.name);
    return 0;
  }
  return 1;
}

// Stores lowered copies of both names, so the caller keeps its own strings and may reuse their
// buffers.
int AddAliasEntry(FontDirIndex* index, const char* alias, const char* target) {
  size_t aliasLength = std::strlen(alias), targetLength = std::strlen(target);
  FontDirEntry entry = {};
  entry.name = LoweredCopy(alias, aliasLength);
  entry.u.alias.target = LoweredCopy(target, targetLength);
  entry.length = static_cast<uint16_t>(aliasLength);
  entry.dashes = entry.name ? static_cast<uint16_t>(CountDashes(entry.name, aliasLength)) : 0;
  entry.type = kAliasEntry;
  if (!entry.name || !entry.u.alias.target || !AddFontDirEntry(&index->nonScalable, &entry)) {
    Xdealloc(entry.name);
    Xdealloc(entry.u.alias.target);
    return 0;
  }
  return 1;
}

int AddFileNameAliases(FontDirIndex* index) {
  FontDirTable* table = &index->nonScalable;
  // Fixed before the loop, which appends to the same table, so the new aliases are not visited
  // themselves.
  int32_t files = table->used;
  for (int32_t i = 0; i < files; ++i) {
    if (table->entries[i].type != kBitmapFileEntry) continue;
    const char* fileName = table->entries[i].u.bitmap.fileName;
    // Drops the suffix: "7X14.pcf" with a suffixLength of 4 gives the alias "7x14".
    size_t length = std::strlen(fileName) - static_cast<size_t>(table->entries[i].u.bitmap.handler->suffixLength);
    char alias[kMaxFontNameLength + 1];
    if (length > kMaxFontNameLength) continue;
    CopyLowercaseLatin1(alias, fileName, length);
    bool exists = false;
    // Runs to the current used, which includes aliases added by this loop, so two files with the
    // same stem yield one alias and names already present win. The scan is linear because sorting
    // comes later.
    for (int32_t j = 0; j < table->used && !exists; ++j) exists = std::strcmp(table->entries[j].name, alias) == 0;
    if (exists) continue;
    char* target = table->entries[i].name;
    // target points into the table that is about to grow; AddAliasEntry copies it before it adds
    // the entry.
    if (!AddAliasEntry(index, alias, target)) return 0;
  }
  return 1;
}

// Takes words in pairs, an alias and then its target. On failure the aliases added so far stay in
// the index, which remains the caller's to free.
FontStatus ParseFontsAli(const char* text, uint32_t size, FontDirIndex* index) {
  auto* r = static_cast<AliasReader*>(Xalloc(sizeof(AliasReader)));
  char* first = static_cast<char*>(Xalloc(kMaxFontNameLength));
  if (!r || !first) {
    Xdealloc(r);
    Xdealloc(first);
    return FontAllocFailed;
  }
  r->text = text;
  r->size = size;
  r->pos = 0;
  r->lineStart = true;
  FontStatus status = FontOk;
  for (;;) {
    AliasToken token = NextAliasToken(r);
    if (token == kAliasEndOfFile) break;
    // Blank lines, comment lines and the line end after a finished pair all arrive here.
    if (token == kAliasEndOfLine) continue;
    if (token == kAliasTooLong) {
      status = FontPathBad;
      break;
    }
    // Reading the second word overwrites r->word, so the first is saved, terminator included.
    std::memcpy(first, r->word, static_cast<size_t>(r->length) + 1);
    token = NextAliasToken(r);
    if (token == kAliasWord) {
      if (!AddAliasEntry(index, first, r->word)) {
        status = FontAllocFailed;
        break;
      }
    } else if (token == kAliasEndOfLine && std::strcmp(first, kFileNamesAliases) == 0) {
      if (!AddFileNameAliases(index)) {
        status = FontAllocFailed;
        break;
      }
    } else {
      // Reached when a first word has no usable partner, for instance a lone word that is not the
      // keyword or a target that is too long.
      status = FontPathBad;
      break;
    }
  }
  Xdealloc(first);
  Xdealloc(r);
  return status;
}

FontStatus ParseFontsDir(const char* path, const char* text, uint32_t size, FontDirIndex** out) {
  DirScanner s{text, size, 0};
  int64_t count;
  if (!ScanCount(&s, &count) || count < 0) return FontPathBad;
  // The count only sizes the table; a file cannot hold more entries than it has 4-byte lines.
  int64_t capacity = count < static_cast<int64_t>(size / 4 + 1) ? count : static_cast<int64_t>(size / 4 + 1);
  FontDirIndex* index = NewFontDirIndex(path, static_cast<int>(capacity));
  // One block serves both names: the file name in the first half, the font name in the second.
  auto* file = static_cast<char*>(Xalloc(2 * (kMaxFontNameLength + 1)));
  if (!index || !file) {
    FreeFontDirIndex(index);
    Xdealloc(file);
    return FontAllocFailed;
  }
  char* font = file + kMaxFontNameLength + 1;
  FontStatus status = FontOk;
  for (;;) {
    ScanResult r = ScanEntry(&s, file, font);
    if (r == ScanResult::kEnd) break;
    if (r == ScanResult::kBad || !AddFontFileEntry(index, font, file)) {
      status = FontPathBad;
      break;
    }
  }
  Xdealloc(file);
  if (status != FontOk) {
    // The index is released here on failure, so ReadFontsDir can return without freeing it.
    FreeFontDirIndex(index);
    return status;
  }
  *out = index;
  return FontOk;
}

FontStatus ReadFontsDir(const char* path, FontDirIndex** out) {
  char name[kMaxFontNameLength + 16];
  if (!JoinFontPath(name, sizeof(name), path, kFontsDirName)) return FontPathBad;
  FontDirIndex* index = nullptr;
  std::FILE* file = std::fopen(name, "rb");
  if (file) {
    int64_t time;
    uint32_t size = 0;
    char* text = nullptr;
    FontStatus status = FontPathBad;
    // The time is taken before the contents are read, so a later write to the file shows up as a
    // difference.
    if (FileTime(name, &time) && (text = ReadTextFile(file, &size)) != nullptr)
      status = ParseFontsDir(path, text, size, &index);
    Xdealloc(text);
    std::fclose(file);
    if (status != FontOk) return status;
    index->dirTime = time;
  }
  FontStatus status = ReadFontsAli(path, 0, &index);
  // Neither file produced an index, so the path is no font directory.
  if (status == FontOk && !index) return FontPathBad;
  if (status != FontOk) {
    FreeFontDirIndex(index);
    return status;
  }
  SortFontDirIndex(index);
  *out = index;
  return FontOk;
}

// With isAliasFile set, path names the alias file itself; otherwise it is the directory holding
// fonts.ali.
FontStatus ReadFontsAli(const char* path, int isAliasFile, FontDirIndex** index) {
  char name[kMaxFontNameLength + 16];
  if (isAliasFile) {
    if (std::strlen(path) + 1 > sizeof(name)) return FontPathBad;
    std::strcpy(name, path);
  } else if (!JoinFontPath(name, sizeof(name), path, kFontsAliName)) {
    return FontPathBad;
  }
  // Tried before an index is created, so a missing file leaves *index null and ReadFontsDir can
  // tell that nothing was found.
  std::FILE* probe = std::fopen(name, "rb");
  if (!probe) return FontOk;
  std::fclose(probe);
  if (!*index) {
    *index = NewFontDirIndex(path, kAliasIndexCapacity);
    // An index created here stays in *index if reading then fails, and the caller frees it.
    if (!*index) return FontAllocFailed;
  }
  return ReadAliasFile(name, *index);
}

// Tests the times for inequality, not for being newer, so putting back an older file also counts
// as a change.
int FontDirChanged(const FontDirIndex* index) {
  char name[kMaxFontNameLength + 16];
  int64_t time;
  if (!JoinFontPath(name, sizeof(name), index->path, kFontsDirName) || !FileTime(name, &time) ||
      time != index->dirTime)
    return 1;
  if (!JoinFontPath(name, sizeof(name), index->path, kFontsAliName) || !FileTime(name, &time) ||
      time != index->aliasTime)
    return 1;
  return 0;
}
