// The font-server client against a server whose every byte comes from the input: connection setup, the
// catalogue exchange, an open, a listing and a listing with info, read until the input runs out (which
// loses the connection). Lying counts, lengths and positions must never read or write past a buffer. Every
// font that opens is also written as a Windows font file (into memory), as the display back end would.
#include <cstdint>
#include <cstring>
#include <vector>

#include "comms_binding.h"
#include "font_list.h"
#include "font_open.h"
#include "font_path.h"
#include "font_resource_file.h"
#include "font_server.h"
#include "font_system.h"
#include "font_wakeup.h"
#include "heap.h"

// A local definition, so that Client and Server can be objects with distinct addresses; the code
// here passes and compares clients by pointer only.
struct ClientRecord {
  int unused;
};

namespace {

// The unread rest of the current input, borrowed from the fuzzer for one run. Read advances both,
// and Pump keeps going while InputLeft is above 0.
const uint8_t* Input = nullptr;
size_t InputLeft = 0;

// The entry and its address list are static because the caller keeps using the returned pointer
// after the call.
nl_hostent* Host(const char*, int*) {
  static uint8_t address[4] = {127, 0, 0, 1};
  static char* addresses[2] = {reinterpret_cast<char*>(address), nullptr};
  static nl_hostent entry = {nullptr, nullptr, 2, 4, addresses};
  return &entry;
}
int Socket(int, int, int, int*) { return 3; }
int Connect(int, const void*, int, int*) { return 0; }
int Ioctl(int, int, void*, int*) { return 0; }
// Reports one ready descriptor without touching the sets, so whatever the caller asked about stays
// marked and no wait ever blocks.
int Select(int, uint32_t*, uint32_t*, uint32_t*, const nl_timeval*, int*) { return 1; }
// Hands out at most what is left: with 10 bytes left, reads of 8 give 8, then 2, then 0.
int Read(int, void* buffer, int length, int*) {
  size_t n = static_cast<size_t>(length) < InputLeft ? static_cast<size_t>(length) : InputLeft;
  std::memcpy(buffer, Input, n);
  Input += n;
  InputLeft -= n;
  return static_cast<int>(n);  // 0 at the end: the server went away
}
int Write(int, const void*, int length, int*) { return length; }
int Close(int, int*) { return 0; }
// Swaps the two bytes; the cast drops the bits shifted past 16, so port 7000 (0x1B58) becomes
// 0x581B.
uint16_t Htons(uint16_t v, int*) { return static_cast<uint16_t>(v << 8 | v >> 8); }

CommsEntryPoints MakeTable() {
  // Starting from the absent layer's table gives every entry that is not replaced below a defined
  // value.
  CommsEntryPoints t = kAbsentCommsLayer;
  t.nl_gethostbyname = Host;
  t.nl_socket = Socket;
  t.nl_connect = Connect;
  t.nl_socketioctl = Ioctl;
  t.nl_select = Select;
  t.nl_readsocket = Read;
  t.nl_writesocket = Write;
  t.nl_closesocket = Close;
  t.nl_htons = Htons;
  return t;
}
const CommsEntryPoints Table = MakeTable();

ClientRecord Client, Server;
struct Sleeper {
  ClientRecord* client;
  FontWakeFunction wake;
  void* closure;
};
std::vector<Sleeper> Sleepers;
std::vector<ClientRecord*> Woken;
FontBlockHandler Block = nullptr;
FontWakeupHandlerFunction Wakeup = nullptr;
// Not reset between inputs, so ids go on rising from one run to the next.
uint32_t NextId = 0x20000000;
std::vector<std::pair<uint32_t, FontRecord*>> Fonts;

// Filled by position, so the entries must stay in the order in which FontEngineServices declares
// its members. Fonts, sleepers, wake-ups and handlers are recorded in the variables above for Pump
// and the cleanup; the other entries give simple fixed answers.
const FontEngineServices Services = {
    [] { return &Server; },
    [](const ClientRecord*) { return false; },
    [](const ClientRecord*) { return false; },
    [] { return NextId++; },
    [](uint32_t id, FontRecord* font) {
      Fonts.push_back({id, font});
      return true;
    },
    [](uint32_t id) -> FontRecord* {
      for (auto& f : Fonts)
        if (f.first == id) return f.second;
      return nullptr;
    },
    [](ClientRecord* c, FontWakeFunction wake, void* closure) {
      Sleepers.push_back({c, wake, closure});
      return true;
    },
    [](ClientRecord* c) {
      // Removes the client's first entry only and returns at once, since the erase shifts the
      // entries behind it.
      for (size_t i = 0; i < Sleepers.size(); ++i)
        if (Sleepers[i].client == c) {
          Sleepers.erase(Sleepers.begin() + static_cast<long>(i));
          return;
        }
    },
    [](ClientRecord*) {},
    [](ClientRecord*) {},
    [](ClientRecord*, int, int, uint32_t, int) {},
    [](ClientRecord*, int count, const void*) { return count; },
    [](ClientRecord*, int, void*) {},
    [](FontRecord*) { return true; },
    [](FontRecord*) {},
    [](int* w, int* h, int* mw, int* mh) { *w = 1024, *h = 768, *mw = 270, *mh = 203; },
    "",
    [](FontBlockHandler b, FontWakeupHandlerFunction w, void*) {
      // One pair of handlers is held; a later registration replaces the earlier one.
      Block = b, Wakeup = w;
      return 1;
    },
    [](FontBlockHandler, FontWakeupHandlerFunction, void*) { Block = nullptr, Wakeup = nullptr; },
    [](ClientRecord* c) {
      // Only queues the client. Pump calls its wake function later, after the block and wakeup
      // handlers have returned.
      Woken.push_back(c);
      return 1;
    },
    [] { return 1u; },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The template is built once and is zero apart from the MZ signature and the byte at 0x3D. That
// byte is the high half of the low word at 0x3C, the header's offset to the new executable header,
// which thus reads 0x400.
int WriteFontFileToMemory(FontRecord* font) {
  static const std::vector<uint8_t> templ = [] {
    std::vector<uint8_t> t(kFontTemplateBytes, 0);
    t[0] = 'M', t[1] = 'Z', t[0x3D] = 0x04;
    return t;
  }();
  uint8_t* image = nullptr;
  uint32_t size = 0;
  if (BuildFontResourceImage(font, "XFUZZ", 1, templ.data(), kFontTemplateBytes, &image, &size)) Xdealloc(image);
  return 0;  // not installed: the font takes glyph strips
}
const FontFileServices Files = {WriteFontFileToMemory, nullptr};

void Pump() {
  // The 64 rounds bound the loop when unread input remains but nobody reads it, or when clients
  // keep being woken again.
  for (int round = 0; round < 64 && (InputLeft > 0 || !Woken.empty()); ++round) {
    uint32_t mask = 0;
    FontWaitTimeout timeout = {0, 0};
    if (Block) Block(nullptr, &timeout, &mask);
    if (Wakeup) Wakeup(nullptr, 1, &mask);
    std::vector<ClientRecord*> due;
    // Taking the queue over first lets a wake function signal clients again: they land in the
    // emptied Woken and are served in the next round, without disturbing the loop over due.
    due.swap(Woken);
    for (ClientRecord* c : due)
      for (const Sleeper& s : Sleepers)
        if (s.client == c) {
          // The wake function may remove its own entry from Sleepers through the services, which
          // invalidates the iterator and s. Nothing may touch either after this call, hence the
          // break.
          s.wake(c, s.closure);
          break;
        }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input = data;
  InputLeft = size;
  const CommsEntryPoints* previous = SetCommsEntryPoints(&Table);
  InitFontSystem(&Services);
  FontFiles = &Files;
  if (SetFontPathFromString("tcp/127.0.0.1:7000/all") == 0 && CurrentFontPath.count == 1) {
    OpenFontForClient(&Client, 1, 0, 5, "fixed");
    Pump();
    BeginListFonts(&Client, "*", 1, 100);
    Pump();
    BeginListFontsWithInfo(&Client, 1, "*", 10);
    Pump();
  }
  // Fonts are released while the font system is still up, and the list is cleared afterwards so
  // that no later run finds a stale pointer by its id.
  for (auto& f : Fonts) ReleaseFont(f.second, f.first);
  Fonts.clear();
  Sleepers.clear();
  Woken.clear();
  ShutdownFontSystem();
  SetCommsEntryPoints(previous);
  return 0;
}
