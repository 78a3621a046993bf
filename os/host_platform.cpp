// The platform services of the host build: POSIX memory and files, the compiled-in string table and an
// in-memory profile store with the Windows profile semantics that the INI readers rely on.
#include <sys/mman.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "os_platform.h"
#include "pending.h"
#include "string_texts.h"

namespace {

void* ReserveHost(uint32_t bytes) {
  // PROT_NONE only claims the addresses: touching them faults until CommitHost opens the pages.
  // mmap signals failure with MAP_FAILED, which is turned into the null that SetUpHeap tests for.
  void* p = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// The address must be page-aligned. Committing a page that is already open keeps its contents,
// which the heap relies on when a range starts in the page of a live header.
bool CommitHost(void* address, uint32_t bytes) { return mprotect(address, bytes, PROT_READ | PROT_WRITE) == 0; }

void DecommitHost(void* address, uint32_t bytes) {
  // Gives up the contents first, then closes the pages, so that a stray access faults until the
  // next commit.
  madvise(address, bytes, MADV_DONTNEED);
  mprotect(address, bytes, PROT_NONE);
}

uint32_t TickHost() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The cast keeps the low 32 bits, so the count wraps after about 49.7 days; intervals need
  // unsigned subtraction.
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

// Cuts the text to fit and always ends it when size is positive: "hello" into 4 bytes stores "hel"
// and returns 3, the length without the zero.
int CopyText(const char* text, char* buffer, int size) {
  if (size <= 0) return 0;
  size_t n = std::strlen(text);
  if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

int LoadTextHost(unsigned id, char* buffer, int size) {
  const char* text = FindStringText(id);
  if (!text) {
    if (size > 0) buffer[0] = '\0';
    return 0;
  }
  return CopyText(text, buffer, size);
}

// file -> section -> key -> value; section and key names compare without case, as Windows does.
struct NoCase {
  bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};
using Section = std::map<std::string, std::string, NoCase>;
std::map<std::string, std::map<std::string, Section, NoCase>, NoCase>& Profiles() {
  static std::map<std::string, std::map<std::string, Section, NoCase>, NoCase> profiles;
  return profiles;
}

int ReadProfileHost(const char* file, const char* section, const char* key, const char* fallback, char* buffer,
                    int size) {
  if (size <= 0) return 0;
  const Section* found = nullptr;
  auto f = Profiles().find(file);
  if (f != Profiles().end()) {
    auto s = f->second.find(section);
    if (s != f->second.end()) found = &s->second;
  }
  if (!key) {  // the key names, each ended by a zero, the list by a second zero
    int used = 0;
    if (found) {
      for (const auto& kv : *found) {
        int n = static_cast<int>(kv.first.size());
        // Needs room for the name, its zero and the list's final zero. With size 10, "abc" needs 5
        // and leaves used at 4; "defg" then needs exactly 10 and fits. The first name that does
        // not fit ends the list, so none is cut.
        if (used + n + 2 > size) break;
        std::memcpy(buffer + used, kv.first.c_str(), static_cast<size_t>(n) + 1);
        used += n + 1;
      }
    }
    buffer[used] = '\0';
    // Matters for an empty list, which has no name's zero before the final one and so needs two of
    // its own.
    if (used + 1 < size) buffer[used + 1] = '\0';
    return used;
  }
  if (found) {
    auto k = found->find(key);
    if (k != found->end()) return CopyText(k->second.c_str(), buffer, size);
  }
  return CopyText(fallback ? fallback : "", buffer, size);
}

// A null key drops the whole section and a null value drops one key; neither is stored as empty
// text.
bool WriteProfileHost(const char* file, const char* section, const char* key, const char* value) {
  auto& sections = Profiles()[file];
  if (!key) {
    sections.erase(section);
    return true;
  }
  if (!value) {
    sections[section].erase(key);
    return true;
  }
  // Overwriting a key under different case replaces the value but keeps the spelling first stored,
  // which the key list then reports.
  sections[section][key] = value;
  return true;
}

bool CreateTextFileHost(const char* name) {
  FILE* f = std::fopen(name, "wb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

bool AppendHost(const char* name, const char* bytes, size_t length) {
  FILE* f = std::fopen(name, "ab");
  if (!f) return false;
  bool ok = std::fwrite(bytes, 1, length, f) == length;
  // fclose runs even after a short write, and its result counts because buffered bytes may fail
  // only when flushed there.
  return std::fclose(f) == 0 && ok;
}

int MessageBoxHost(const char* text, unsigned style) {
  std::fprintf(stderr, "[message box %#x] %s\n", style, text);
  // The low four bits of the style select the buttons. Nobody is asked: a retry/cancel box gets
  // cancel, every other one OK.
  return (style & 0xF) == kBoxRetryCancel ? kAnswerCancel : kAnswerOk;
}

void ExitHost(int code) { std::exit(code); }

// The host build asks in place: the answer is there as soon as the question is.
void* AskQuestionHost(const char* text, unsigned style) {
  // The handle is the answer itself stored in a pointer, not an address, so it must not be
  // dereferenced and closing has nothing to free.
  return reinterpret_cast<void*>(static_cast<intptr_t>(MessageBoxHost(text, style)));
}
int QuestionAnswerHost(void* question) { return static_cast<int>(reinterpret_cast<intptr_t>(question)); }
void CloseQuestionHost(void*) {}

}  // namespace

// The entries are positional and must follow the member order of OsPlatformOps. Without extern, a
// const object at namespace scope would be local to its source file.
extern const OsPlatformOps kDefaultOsPlatform = {
    ReserveHost,
    CommitHost,
    DecommitHost,
    TickHost,
    LoadTextHost,
    ReadProfileHost,
    WriteProfileHost,
    CreateTextFileHost,
    AppendHost,
    MessageBoxHost,
    PendingScheduleDeferredCall,
    PendingCancelDeferredCalls,
    PendingPeriodicCacheTrim,
    PendingEmergencyTeardown,
    ExitHost,
    AskQuestionHost,
    QuestionAnswerHost,
    CloseQuestionHost,
    nullptr,
};
