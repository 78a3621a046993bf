// The font-server element against the scripted font server (tests/peers/font_server.py) over real
// sockets on 127.0.0.1: connecting with catalogues, opening, glyphs equal to the PCF files, listing, a
// version 1 server, lying replies that lose the connection cleanly, a silent server and reconnection on a
// fake clock. Under Wine the server is started through its controller (tests/peers/with-font-server).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "comms_binding.h"
#include "fake_platform.h"
#include "font_atoms.h"
#include "font_engine_fake.h"
#include "font_list.h"
#include "font_open.h"
#include "font_path.h"
#include "font_server.h"
#include "font_server_peer.h"
#include "font_substitution.h"
#include "font_system.h"
#include "heap.h"

namespace {

class FontServerTest : public ::testing::Test {
 protected:
  FontServerTest() {
    platform.tick = [this] { return now; };
    InitFontSystem(&engine.services);
  }
  ~FontServerTest() override {
    while (!engine.fonts.empty()) engine.CloseFontResource(engine.fonts.begin()->first);
    ShutdownFontSystem();
  }

  bool StartPeer(const std::vector<std::string>& options = {}, int port = 0) {
    bool started = peer.Start(options, port);
    EXPECT_TRUE(started) << peer.Log();
    return started;
  }
  // One wait for work: the block handler, a short poll, the wakeup handler, then the woken clients.
  void Pump() {
    uint32_t mask = 0;
    FontWaitTimeout timeout = {0, 20000};
    if (engine.blockHandler) engine.blockHandler(nullptr, &timeout, &mask);
    const nl_timeval wait = {0, 20000};
    int error = 0;
    int ready = mask ? Comms().nl_select(32, &mask, nullptr, nullptr, &wait, &error) : 0;
    if (engine.wakeupHandler) engine.wakeupHandler(nullptr, ready, &mask);
    engine.RunSignalled();
  }
  bool PumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) Pump();
    return done();
  }
  int Open(ClientRecord* who, uint32_t id, const std::string& name) {
    return OpenFontForClient(who, id, 0, static_cast<int>(name.size()), name.data());
  }
  FontRecord* OpenAndWait(ClientRecord* who, uint32_t id, const std::string& name) {
    EXPECT_EQ(Open(who, id, name), 0);
    PumpUntil([&] { return engine.fonts.count(id) || !who->errors.empty(); });
    return engine.fonts.count(id) ? engine.fonts[id] : nullptr;
  }
  // The peer logs each request once it has read it.
  bool LogShows(const std::string& text) {
    for (int i = 0; i < 100 && peer.Log().find(text) == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return peer.Log().find(text) != std::string::npos;
  }
  void RunDeferred() {
    std::vector<FakeDeferredCall> calls;
    calls.swap(platform.deferred);
    for (const FakeDeferredCall& call : calls) call.function(call.argument);
  }
  bool BoxShown(const std::string& part) const {
    for (const auto& box : platform.boxes)
      if (box.first.find(part) != std::string::npos) return true;
    return false;
  }

  uint32_t now = 1000000;
  ScopedFakePlatform platform;
  HostSocketComms comms;
  FakeFontEngine engine;
  FontServerPeer peer;
  ClientRecord client, other;
};

// Whether a glyph inks the pixel at (x, y) relative to its origin (y downwards, 0 the baseline).
bool Inks(const GlyphRecord* g, int padding, int x, int y) {
  const GlyphMetrics& m = g->metrics;
  int column = x - m.leftSideBearing, row = y + m.ascent;
  int width = m.rightSideBearing - m.leftSideBearing, height = m.ascent + m.descent;
  if (!g->bits || column < 0 || column >= width || row < 0 || row >= height) return false;
  int rowBytes = (width + 8 * padding - 1) / (8 * padding) * padding;
  return (g->bits[row * rowBytes + column / 8] >> (7 - column % 8)) & 1;
}

TEST_F(FontServerTest, GlyphsFromTheServerEqualThePcfFileAndTwoClientsShareTheFont) {
  ASSERT_TRUE(StartPeer());
  ASSERT_EQ(SetFontPathFromString(peer.Address().c_str()), 0) << peer.Log();
  EXPECT_TRUE(LogShows("RESOLUTION 100,100,120")) << peer.Log();
  FontRecord* served = OpenAndWait(&client, 1, "fixed");
  ASSERT_NE(served, nullptr) << peer.Log();
  FontRecord* shared = OpenAndWait(&other, 2, "fixed");
  EXPECT_EQ(shared, served);
  EXPECT_EQ(served->referenceCount, 2);
  EXPECT_TRUE(LogShows("other 0"));

  ASSERT_EQ(SetFontPathFromString(MiscFontDir().c_str()), 0);
  ASSERT_EQ(Open(&client, 3, "fixed"), 0);
  FontRecord* file = engine.fonts[3];
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(served->header.fontAscent, file->header.fontAscent);
  EXPECT_EQ(served->header.fontDescent, file->header.fontDescent);
  EXPECT_EQ(served->header.defaultChar, file->header.defaultChar);
  EXPECT_EQ(served->header.propertyCount, file->header.propertyCount);
  int compared = 0;
  for (int code = 0x20; code < 0x7F; ++code) {
    uint8_t ch = static_cast<uint8_t>(code);
    GlyphRecord *a = nullptr, *b = nullptr;
    const GlyphMetrics *ma = nullptr, *mb = nullptr;
    uint32_t na = 0, nb = 0;
    served->lookupGlyphs(served, 1, &ch, OneByteLinear, &na, &a);
    file->lookupGlyphs(file, 1, &ch, OneByteLinear, &nb, &b);
    ASSERT_EQ(na, 1u);
    ASSERT_EQ(nb, 1u);
    served->lookupMetrics(served, 1, &ch, OneByteLinear, &na, &ma);
    file->lookupMetrics(file, 1, &ch, OneByteLinear, &nb, &mb);
    EXPECT_EQ(std::memcmp(ma, mb, 10), 0) << "metrics of " << code;
    for (int y = -file->header.fontAscent; y < file->header.fontDescent; ++y)
      for (int x = -2; x < 8; ++x) {
        ASSERT_EQ(Inks(a, served->glyphPadding, x, y), Inks(b, file->glyphPadding, x, y))
            << "character " << code << " at " << x << "," << y;
        ++compared;
      }
  }
  EXPECT_GT(compared, 0);
  engine.CloseFontResource(1);
  engine.CloseFontResource(2);
  EXPECT_TRUE(LogShows("CLOSE"));
}

// 3000 properties more than the file has: 60 KB of records and 150 KB of property data, each more than one
// block of the 16-bit configuration holds.
TEST_F(FontServerTest, AFontOfThousandsOfPropertiesOpensWithEveryOne) {
  constexpr uint32_t kExtra = 3000;
  ASSERT_TRUE(StartPeer({"--extra-properties", std::to_string(kExtra)}));
  ASSERT_EQ(SetFontPathFromString(peer.Address().c_str()), 0);
  FontRecord* font = OpenAndWait(&client, 1, "fixed");
  ASSERT_NE(font, nullptr) << peer.Log();
  ASSERT_GT(font->header.propertyCount, kExtra);
  uint32_t first = font->header.propertyCount - kExtra;
  for (uint32_t i = 0; i < kExtra; ++i) {  // in the 16-bit configuration some cross a chunk of the data
    char name[40], value[40];
    std::snprintf(name, sizeof name, "QUILLON_TEST_PROPERTY_%05u", i);
    std::snprintf(value, sizeof value, "value of property %05u", i);
    const FontProperty& p = font->header.properties[first + i];
    ASSERT_TRUE(font->header.propertyIsString[first + i]) << i;
    ASSERT_STREQ(NameOfAtom(p.name), name);
    ASSERT_STREQ(NameOfAtom(p.value), value);
  }
  // ListFontsWithInfo reads the same property part.
  const std::string fixed = "fixed";
  ASSERT_EQ(BeginListFontsWithInfo(&other, static_cast<int>(fixed.size()), fixed.data(), 1), 0);
  ASSERT_TRUE(PumpUntil([&] {
    auto r = SplitReplies(other.output);
    return !r.empty() && r.back().size() == 60 && r.back()[1] == 0;
  })) << peer.Log();
  auto replies = SplitReplies(other.output);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(Card16At(replies[0], 46), font->header.propertyCount);

  ASSERT_EQ(SetFontPathFromString(MiscFontDir().c_str()), 0);
  ASSERT_EQ(Open(&client, 2, "fixed"), 0);
  ASSERT_TRUE(engine.fonts.count(2));
  EXPECT_EQ(first, engine.fonts[2]->header.propertyCount);
}

TEST_F(FontServerTest, CataloguesAreSetAndAnUnknownOneOrAMissingPortLeavesTheElementOut) {
  ASSERT_TRUE(StartPeer());
  ASSERT_EQ(SetFontPathFromString((peer.Address() + "/all+misc").c_str()), 0);
  EXPECT_TRUE(LogShows("CATALOGUES all+misc")) << peer.Log();
  EXPECT_EQ(SetFontPathFromString((peer.Address() + "/nosuch").c_str()), 2);
  EXPECT_TRUE(BoxShown("Failed to set font path element 'tcp/127.0.0.1:"));
  EXPECT_EQ(SetFontPathFromString("tcp/127.0.0.1"), 2);
  EXPECT_EQ(CurrentFontPath.count, 0);
}

TEST_F(FontServerTest, AVersionOneServerIsReadInItsOwnOrder) {
  ASSERT_TRUE(StartPeer({"--version", "1"}));
  ASSERT_EQ(SetFontPathFromString(peer.Address().c_str()), 0);
  FontRecord* font = OpenAndWait(&client, 1, "-misc-fixed-medium-r-normal--20-200-75-75-c-100-iso10646-1");
  ASSERT_NE(font, nullptr) << peer.Log();
  EXPECT_EQ(font->header.firstRow, 0);
  EXPECT_GT(font->header.lastRow, 0x20);  // a two-byte font: rows and columns were not swapped
  EXPECT_EQ(font->header.maxBounds.characterWidth, 10);
  uint8_t a[2] = {0, 'A'};
  GlyphRecord* glyph = nullptr;
  uint32_t n = 0;
  font->lookupGlyphs(font, 1, a, TwoD16Bit, &n, &glyph);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(glyph->metrics.characterWidth, 10);
}

TEST_F(FontServerTest, ListFontsDeliversTwoThousandNamesAndListFontsWithInfoItsFonts) {
  ASSERT_TRUE(StartPeer({"--extra-names", "2000"}));
  ASSERT_EQ(SetFontPathFromString(peer.Address().c_str()), 0);
  const std::string pattern = "-quillon-test-*";
  ASSERT_EQ(BeginListFonts(&client, pattern.data(), static_cast<int>(pattern.size()), 5000), 0);
  ASSERT_TRUE(PumpUntil([&] { return !client.output.empty(); })) << peer.Log();
  auto replies = SplitReplies(client.output);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(Card16At(replies[0], 8), 2000);
  auto names = CountedStrings(replies[0], 32, 2000);
  ASSERT_EQ(names.size(), 2000u);
  EXPECT_EQ(names[1999], "-quillon-test-medium-r-normal--0-0-0-0-c-0-name1999");

  client.output.clear();
  const std::string fixed = "fixed";
  ASSERT_EQ(BeginListFontsWithInfo(&client, static_cast<int>(fixed.size()), fixed.data(), 10), 0);
  ASSERT_TRUE(PumpUntil([&] {
    auto r = SplitReplies(client.output);
    return !r.empty() && r.back().size() == 60 && r.back()[1] == 0;
  }));
  replies = SplitReplies(client.output);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0][1], 5);  // the name's length
  EXPECT_EQ(Card16At(replies[0], 52), 11);  // font ascent
  EXPECT_EQ(Card16At(replies[0], 54), 2);
}

// The server heap with every page commit refused and its committed free space cut into holes of one size
// (between small held blocks, so that they cannot merge): no block larger than a hole (or than the rest of
// the last page) can be had. The pool heap of the 16-bit configuration (whose test programs hold the
// global heap to a budget) is filled with holes until no pool can be added.
class HeapOfHoles {
 public:
  HeapOfHoles(ScopedFakePlatform& platform, uint32_t holeBytes) : platform_(platform) {
    CompactServerHeap();
    for (int i = 0; i < kHoles || IsSixteenBitBuild(); ++i) {
      void* hole = Xalloc(holeBytes);
      if (!hole) break;
      holes_.push_back(hole);
      held_.push_back(Xalloc(16));
    }
    for (void* hole : holes_) Xdealloc(hole);
    platform_.allowCommit = [](void*, uint32_t) { return false; };
  }
  ~HeapOfHoles() {
    platform_.allowCommit = nullptr;
    for (void* block : held_) Xdealloc(block);
  }

 private:
  static constexpr int kHoles = 96;
  ScopedFakePlatform& platform_;
  std::vector<void*> holes_, held_;
};

// A reply of 2000 names (about 110 KB) is read through whatever buffer can be had, halving down to 1024
// bytes. With 32 KB blocks (the largest the pool heap's Xalloc gives) the names all arrive; with 2 KB blocks
// the reply is read through a 64th of its size but the list of names cannot grow, the client gets BadAlloc,
// and the reply was still read to its end: the next listing finds every name.
TEST_F(FontServerTest, TwoThousandNamesAreReadInPiecesWhenLittleMemoryIsLeft) {
  ASSERT_TRUE(StartPeer({"--extra-names", "2000"}));
  ASSERT_EQ(SetFontPathFromString(peer.Address().c_str()), 0);
  const std::string pattern = "-quillon-test-*";
  auto list = [&](ClientRecord* who) {
    who->output.clear();
    who->errors.clear();
    EXPECT_EQ(BeginListFonts(who, pattern.data(), static_cast<int>(pattern.size()), 5000), 0);
    EXPECT_TRUE(PumpUntil([&] { return !who->output.empty() || !who->errors.empty(); })) << peer.Log();
    auto replies = SplitReplies(who->output);
    return replies.size() == 1 ? CountedStrings(replies[0], 32, Card16At(replies[0], 8)).size() : 0u;
  };
  struct Case {
    uint32_t holeBytes;
    size_t namesListed;
    bool badAlloc;
  } cases[] = {{32752, 2000, false}, {2048, 0, true}};
  for (const Case& c : cases) {
    {
      HeapOfHoles heap(platform, c.holeBytes);
      EXPECT_EQ(list(&client), c.namesListed) << c.holeBytes;
    }
    ASSERT_EQ(client.errors.size(), c.badAlloc ? 1u : 0u) << c.holeBytes;
    if (c.badAlloc) {
      EXPECT_EQ(client.errors[0].error, 11);
    }
    EXPECT_EQ(list(&other), 2000u) << "after " << c.holeBytes;
  }
}

// Substitution over a font server: each level's listing waits for the server's answer with the client
// asleep, and the chosen candidate is opened from the server after the request has gone.
TEST_F(FontServerTest, AutomaticSubstitutionListsAndOpensThroughTheServer) {
  ASSERT_TRUE(StartPeer());
  ASSERT_EQ(SetFontPathFromString(peer.Address().c_str()), 0);
  FontSubstitutionMode = 2;
  const std::string missing = "-nobody-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-1";
  ASSERT_EQ(Open(&client, 9, missing), 0);
  EXPECT_TRUE(engine.sleepers.count(&client));
  EXPECT_TRUE(PumpUntil([&] { return engine.fonts.count(9) || !client.errors.empty(); })) << peer.Log();
  FontSubstitutionMode = 0;
  EXPECT_TRUE(client.errors.empty());
  ASSERT_TRUE(engine.fonts.count(9));
  EXPECT_EQ(engine.fonts[9]->header.maxBounds.characterWidth, 6);
  EXPECT_FALSE(engine.sleepers.count(&client));
}

// Each lie makes the client give the connection up; answering No removes the element and the waiting
// client gets its error instead of sleeping for ever.
TEST_F(FontServerTest, LyingRepliesLoseTheConnectionCleanly) {
  for (const char* mode : {"short-bitmaps", "lying-extents", "lying-props", "lying-names"}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(StartPeer({"--mode", mode}));
    ASSERT_EQ(SetFontPathFromString(peer.Address().c_str()), 0);
    ClientRecord victim;
    if (std::string(mode) == "lying-names") {
      ASSERT_EQ(BeginListFonts(&victim, "*", 1, 100), 0);
    } else {
      ASSERT_EQ(Open(&victim, 9, "fixed"), 0);
    }
    ASSERT_TRUE(PumpUntil([&] { return !platform.deferred.empty(); })) << peer.Log();
    platform.boxAnswer = [](const std::string&, unsigned) { return kAnswerNo; };
    RunDeferred();
    EXPECT_TRUE(BoxShown("has been lost"));
    EXPECT_EQ(CurrentFontPath.count, 0);
    PumpUntil([&] { return !engine.sleepers.count(&victim); });
    EXPECT_FALSE(engine.sleepers.count(&victim));
    EXPECT_FALSE(engine.fonts.count(9));
    peer.Stop();
    platform.boxes.clear();
  }
}

TEST_F(FontServerTest, ASilentServerAsksToRetryEveryTenSeconds) {
  ASSERT_TRUE(StartPeer({"--mode", "silent"}));
  platform.tick = [this] { return now += 500; };
  int asked = 0;
  platform.boxAnswer = [&](const std::string& text, unsigned) {
    if (text.find("Read error on font server") == std::string::npos) return kAnswerOk;
    return ++asked < 2 ? kAnswerRetry : kAnswerCancel;
  };
  EXPECT_EQ(SetFontPathFromString((peer.Address() + "/all").c_str()), 2);
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(BoxShown("Failed to set font path element"));
}

TEST_F(FontServerTest, ALostServerIsRetriedFiveTenTwentyFortyAndEightySecondsApart) {
  ASSERT_TRUE(StartPeer());
  int port = peer.port();
  ASSERT_EQ(SetFontPathFromString(peer.Address().c_str()), 0);
  ASSERT_NE(OpenAndWait(&client, 1, "fixed"), nullptr);
  peer.Stop();
  ASSERT_TRUE(PumpUntil([&] { return LostFontServers != nullptr; }));
  ASSERT_EQ(platform.deferred.size(), 1u);  // the question waits for the deferred-call queue
  std::vector<uint32_t> attempts;
  uint32_t lostAt = now;
  for (uint32_t second = 0; second <= 160; ++second) {
    now = lostAt + second * 1000;
    int before = HostSocketComms::connects;
    Pump();
    if (HostSocketComms::connects != before) attempts.push_back(second);
  }
  EXPECT_EQ(attempts, (std::vector<uint32_t>{5, 15, 35, 75, 155}));
  ASSERT_TRUE(StartPeer({}, port));
  now = lostAt + 235 * 1000;
  Pump();
  EXPECT_EQ(LostFontServers, nullptr);
  RunDeferred();
  EXPECT_FALSE(BoxShown("has been lost"));  // back before the question came up
  EXPECT_NE(OpenAndWait(&other, 2, "6x13"), nullptr) << peer.Log();
}

TEST_F(FontServerTest, TheServerClientOpensSynchronously) {
  ASSERT_TRUE(StartPeer());
  ASSERT_EQ(SetFontPathFromString(peer.Address().c_str()), 0);
  EXPECT_TRUE(OpenServerDefaultFont("fixed"));
  EXPECT_NE(DefaultTextFont, nullptr);
  EXPECT_TRUE(engine.sleepers.empty());
}

}  // namespace
