/*
 * Stands in for the engine behind the font system's service table and records every request that
 * tests later inspect. Constructing a FakeFontEngine sets the shared current pointer and fills
 * services with the functions below; they take no engine argument and reach its state through that
 * pointer, so they may run only while an engine exists. A waiting client goes from Suspend to
 * Signal, and its continuation runs when the test calls RunSignalled. The free functions at the
 * end take recorded client output apart again.
 */
#include "font_engine_fake.h"

#include <cstring>

FakeFontEngine* FakeFontEngine::current = nullptr;

namespace {

FakeFontEngine& E() { return *FakeFontEngine::current; }

ClientRecord* ServerClientOf() { return &E().server; }
bool Gone(const ClientRecord* c) { return c->gone; }
bool Marked(const ClientRecord* c) { return c->marked; }
uint32_t NewId() { return E().nextServerId++; }
bool AddFont(uint32_t id, FontRecord* font) {
  if (E().refuseResources) {
    // A refused font is released here with its id before false is returned, the same call
    // CloseFontResource makes for a stored one.
    ReleaseFont(font, id);
    return false;
  }
  E().fonts[id] = font;
  return true;
}
FontRecord* LookupFont(uint32_t id) {
  auto it = E().fonts.find(id);
  return it == E().fonts.end() ? nullptr : it->second;
}
bool Suspend(ClientRecord* c, FontWakeFunction wake, void* closure) {
  ++E().suspends;
  E().sleepers[c] = {wake, closure};
  return true;
}
void Resume(ClientRecord* c) {
  ++E().resumes;
  E().sleepers.erase(c);
}
int AddHandlers(FontBlockHandler block, FontWakeupHandlerFunction wakeup, void*) {
  E().blockHandler = block;
  E().wakeupHandler = wakeup;
  return 1;
}
void RemoveHandlers(FontBlockHandler, FontWakeupHandlerFunction, void*) {
  E().blockHandler = nullptr;
  E().wakeupHandler = nullptr;
}
int Signal(ClientRecord* c) {
  if (!E().sleepers.count(c)) return 0;
  // Only queues the client; its wake function runs later, in RunSignalled. A client that is not
  // asleep gives 0 and is not queued.
  E().signalled.push_back(c);
  return 1;
}
uint32_t Generation() { return E().generation; }
void SetLastError(ClientRecord* c, int32_t error, uint32_t) { c->lastError = error; }
int32_t LastError(const ClientRecord* c) { return c->lastError; }
bool AutoSubstitution(const ClientRecord* c) { return c->autoSubstitution; }
void SetAutoSubstitution(ClientRecord* c, bool on) { c->autoSubstitution = on; }
void Close(ClientRecord* c) { c->gone = true; }
void Disconnect(ClientRecord* c) { c->gone = true; }
void SendError(ClientRecord* c, int major, int minor, uint32_t value, int error) {
  c->errors.push_back({major, minor, value, error});
}
int Write(ClientRecord* c, int count, const void* bytes) {
  auto* p = static_cast<const uint8_t*>(bytes);
  // Appending joins a reply written in several pieces into one run of bytes, which SplitReplies
  // depends on.
  c->output.insert(c->output.end(), p, p + count);
  return count;
}
void WriteReply(ClientRecord* c, int size, void* reply) { Write(c, size, reply); }
bool Realize(FontRecord*) {
  ++E().realized;
  return !E().refuseRealize;
}
void Unrealize(FontRecord*) { ++E().unrealized; }
void ScreenSize(int* w, int* h, int* mw, int* mh) {
  *w = E().width;
  *h = E().height;
  *mw = E().mmWidth;
  *mh = E().mmHeight;
}

}  // namespace

FakeFontEngine::FakeFontEngine() {
  current = this;
  // Filled by position, so the order must follow FontEngineServices. Swapping Gone and Marked,
  // which share a signature, would still compile.
  services = {ServerClientOf, Gone,  Marked,     NewId,   AddFont, LookupFont, Suspend, Resume,  Close,
              Disconnect,     SendError, Write, WriteReply, Realize, Unrealize,  ScreenSize, nullptr,
              AddHandlers, RemoveHandlers, Signal, Generation, SetLastError, LastError, AutoSubstitution,
              SetAutoSubstitution};
}

FakeFontEngine::~FakeFontEngine() { current = nullptr; }

void FakeFontEngine::RunSignalled() {
  std::vector<ClientRecord*> due;
  // Clients signalled by a wake function land in the emptied list and wait for the next call,
  // leaving this loop's list unchanged.
  due.swap(signalled);
  for (ClientRecord* c : due) {
    // Looked up again because an earlier wake may have resumed this client, which removes its
    // entry.
    auto it = sleepers.find(c);
    if (it != sleepers.end()) it->second.wake(c, it->second.closure);
  }
}

void FakeFontEngine::CloseFontResource(uint32_t id) {
  auto it = fonts.find(id);
  if (it == fonts.end()) return;
  FontRecord* font = it->second;
  // Erased before the release, so the id no longer resolves while ReleaseFont runs.
  fonts.erase(it);
  ReleaseFont(font, id);
}

uint16_t Card16At(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
uint32_t Card32At(const std::vector<uint8_t>& b, size_t at) {
  return Card16At(b, at) | (static_cast<uint32_t>(Card16At(b, at + 2)) << 16);
}

std::vector<std::vector<uint8_t>> SplitReplies(const std::vector<uint8_t>& output) {
  std::vector<std::vector<uint8_t>> replies;
  size_t at = 0;
  while (at + 32 <= output.size()) {
    // The length word counts 4-byte units after the first 32 bytes: 7 gives 32 + 28 = 60.
    size_t size = 32 + 4 * static_cast<size_t>(Card32At(output, at + 4));
    if (at + size > output.size()) break;
    replies.emplace_back(output.begin() + static_cast<long>(at), output.begin() + static_cast<long>(at + size));
    at += size;
  }
  if (at != output.size()) replies.push_back({});  // an empty entry marks bytes left over
  return replies;
}

std::vector<std::string> CountedStrings(const std::vector<uint8_t>& bytes, size_t at, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count && at < bytes.size(); ++i) {
    // A length byte precedes each string: length 4 at offset 32 puts the next one at 37.
    size_t n = bytes[at];
    out.emplace_back(reinterpret_cast<const char*>(bytes.data() + at + 1), n);
    at += 1 + n;
  }
  return out;
}

std::string MiscFontDir() { return QUILLON_MISC_FONT_DIR; }
