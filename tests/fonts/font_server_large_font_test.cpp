// A font of 65536 cells through the font-server element, in both builds and with the pool heap: an
// in-process font server behind a comms layer of its own answers what the client writes at once, serving
// 6x13.pcf as the font code reads it. The glyph and ink records, the extents and the bitmap reply of such a
// font exceed any one block of the 16-bit configuration.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bitmap_format.h"
#include "comms_binding.h"
#include "fake_platform.h"
#include "font_engine_fake.h"
#include "font_open.h"
#include "font_record.h"
#include "font_server.h"
#include "font_system.h"
#include "font_test_support.h"
#include "heap.h"
#include "pcf_reader.h"

namespace {

// Select tests this number as a bit of a 32-bit mask, so it has to stay below 32.
constexpr int kSocket = 3;

// Low byte first: 0x1234 goes out as 34 12. Take and Get32 read the client's requests in the same
// order.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
// Twelve bytes a record, in the field order that Cell's initializer uses; negative bearings go out
// as two's complement.
void PutMetrics(std::vector<uint8_t>& out, const GlyphMetrics& m) {
  for (int16_t v : {m.leftSideBearing, m.rightSideBearing, m.characterWidth, m.ascent, m.descent})
    Put16(out, static_cast<uint16_t>(v));
  Put16(out, m.attributes);
}
// The top byte is widened before the shift, because a byte of 0x80 or more shifted by 24 as an int
// would reach the sign bit.
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Whether a glyph inks the pixel at (x, y) relative to its origin (y downwards, 0 the baseline).
bool Inks(const GlyphRecord* g, int padding, int x, int y) {
  const GlyphMetrics& m = g->metrics;
  // The bitmap starts at the left bearing and at the ascent above the baseline, so a glyph with
  // ascent 11 has y = -11 in row 0.
  int column = x - m.leftSideBearing, row = y + m.ascent;
  int width = m.rightSideBearing - m.leftSideBearing, height = m.ascent + m.descent;
  if (!g->bits || column < 0 || column >= width || row < 0 || row >= height) return false;
  int rowBytes = static_cast<int>(RepaddedRowBytes(padding, width));
  // The leftmost pixel is the high bit of its byte: column 9 is bit 6 of the row's second byte.
  return (g->bits[row * rowBytes + column / 8] >> (7 - column % 8)) & 1;
}

// A version 2 font server with one font, 6x13.pcf, under every name. `proportional` announces a maximum
// width one more than the minimum, so that the client does not take it for a terminal font.
struct MemoryFontServer {
  // Must be set before the client opens a font, since Info, Extents and Bitmaps all read it. The
  // fixture's destructor frees it.
  FontRecord* font = nullptr;
  bool proportional = false;
  bool lastImageFirst = false;  // the last glyph's image placed over the first one's
  // Take removes requests from `in` as it serves them; `out` only grows, and outAt marks how much
  // of it the client has read.
  std::vector<uint8_t> in, out;
  size_t outAt = 0;
  uint16_t sequence = 0;
  bool setUp = false;

  const FontHeader& H() const { return font->header; }
  // The file font's glyph of a cell, null when the cell has none.
  GlyphRecord* Glyph(uint32_t cell) const { return static_cast<BitmapFontData*>(font->fontData)->encoding[cell]; }
  // A cell without a glyph yields all zeros. A font without separate ink records has its ordinary
  // metrics served instead.
  GlyphMetrics InkOf(uint32_t cell) const {
    GlyphRecord* g = Glyph(cell);
    if (!g) return {};
    const auto* data = static_cast<BitmapFontData*>(font->fontData);
    return data->inkMetrics.Empty() ? g->metrics : *data->inkMetrics.At(data->glyphs.IndexOf(g));
  }
  GlyphMetrics MaxBounds() const {
    // Works on a copy, so the served font's header, which the test also compares against, keeps
    // its real width.
    GlyphMetrics m = H().inkMaxBounds;
    if (proportional) ++m.characterWidth;
    return m;
  }
  // The font's cell, the image rectangle "max".
  GlyphMetrics Cell() const {
    // The box takes in the origin, the character width, the font's ascent and descent and any ink
    // beyond them. With width 6, ascent 11, descent 2 and no ink outside, it is {0, 6, 6, 11, 2,
    // 0}.
    const GlyphMetrics& mn = H().inkMinBounds;
    GlyphMetrics mx = MaxBounds();
    int16_t left = mn.leftSideBearing < 0 ? mn.leftSideBearing : int16_t{0};
    int16_t right = mx.rightSideBearing > mx.characterWidth ? mx.rightSideBearing : mx.characterWidth;
    int16_t ascent = mx.ascent > H().fontAscent ? mx.ascent : H().fontAscent;
    int16_t descent = mx.descent > H().fontDescent ? mx.descent : H().fontDescent;
    return {left, right, static_cast<int16_t>(right - left), ascent, descent, 0};
  }

  // Takes the body by value because it pads it to a multiple of four. The length field counts
  // 4-byte units including the 8-byte header, so an 8-byte body gives 4.
  void Reply(uint8_t data1, std::vector<uint8_t> body) {
    while (body.size() % 4) body.push_back(0);
    out.insert(out.end(), {0, data1});
    Put16(out, sequence);
    Put32(out, static_cast<uint32_t>(8 + body.size()) / 4);
    out.insert(out.end(), body.begin(), body.end());
  }
  void Info() {
    std::vector<uint8_t> b;
    Put32(b, H().flags & kFontAllExist ? 1 : 0);
    // Row comes before column for both the first and the last character, as version 2 has it; the
    // two zeros are the draw direction and a pad byte.
    for (int v : {int{H().firstRow}, int{H().firstCol}, int{H().lastRow}, int{H().lastCol}, 0, 0}) b.push_back(static_cast<uint8_t>(v));
    // A two-byte character, not a number: the row byte goes first whatever the byte order of the
    // connection.
    b.insert(b.end(), {static_cast<uint8_t>(H().defaultChar >> 8), static_cast<uint8_t>(H().defaultChar)});
    PutMetrics(b, H().inkMinBounds);
    PutMetrics(b, MaxBounds());
    Put16(b, static_cast<uint16_t>(H().fontAscent));
    Put16(b, static_cast<uint16_t>(H().fontDescent));
    Put32(b, 0);  // no properties
    Put32(b, 0);
    Reply(0, b);
  }
  // Sends a record for every cell, missing ones included, so that a record's position is its cell
  // number. For 65536 cells that is 786432 bytes of metrics.
  void Extents() {
    std::vector<uint8_t> b;
    uint32_t cells = FontCellCount(&H());
    Put32(b, cells);
    for (uint32_t i = 0; i < cells; ++i) PutMetrics(b, InkOf(i));
    Reply(0, b);
  }
  void Bitmaps(uint32_t format) {
    // Bits 8 and 9 hold the power of two of the row padding, bits 2 and 3 the image rectangle. A
    // format of 0x208 gives a padding of 4 bytes and images in the cell.
    int padding = 1 << ((format >> 8) & 3);
    bool cellImages = ((format >> 2) & 3) == 2;
    uint32_t cells = FontCellCount(&H());
    std::vector<uint8_t> offsets, data;
    for (uint32_t i = 0; i < cells; ++i) {
      GlyphRecord* g = Glyph(i);
      size_t start = data.size();
      if (g) {
        GlyphMetrics box = cellImages ? Cell() : InkOf(i);
        int width = box.rightSideBearing - box.leftSideBearing;
        // A glyph without width gets rows of no bytes, so its image length is 0, like that of a
        // missing cell.
        uint32_t rowBytes = width > 0 ? RepaddedRowBytes(padding, width) : 0;
        for (int y = -box.ascent; y < box.descent; ++y) {
          size_t row = data.size();
          // The added bytes are zero, so the loop below only has to set the inked pixels.
          data.resize(row + rowBytes);
          for (int x = 0; x < width; ++x)
            if (Inks(g, font->glyphPadding, box.leftSideBearing + x, y)) data[row + x / 8] |= 0x80 >> (x % 8);
        }
      }
      // Each cell has eight bytes here, offset then length, relative to the start of the image
      // data. A missing cell has the current end as its offset and a length of 0.
      Put32(offsets, static_cast<uint32_t>(start));
      Put32(offsets, static_cast<uint32_t>(data.size() - start));
    }
    if (lastImageFirst) {
      // The last cells may have no image, so this steps back to the last entry whose length is not
      // zero; the font must have at least one. Only the offset is cleared, and the length still
      // claims a full image.
      size_t last = offsets.size() - 8;
      while (Get32(&offsets[last + 4]) == 0) last -= 8;
      std::memset(&offsets[last], 0, 4);
    }
    std::vector<uint8_t> b;
    // No further replies follow; then come the number of offset entries and the size of the image
    // data.
    Put32(b, 0);
    Put32(b, cells);
    Put32(b, static_cast<uint32_t>(data.size()));
    b.insert(b.end(), offsets.begin(), offsets.end());
    b.insert(b.end(), data.begin(), data.end());
    Reply(0, b);
  }
  // The body starts after the 4-byte request header. In a bitmap request the font id comes first,
  // so the format is at byte 4.
  void Answer(uint8_t opcode, const uint8_t* body) {
    switch (opcode) {
      case 3: Reply(0, {0, 0, 0, 0, 0, 0, 0, 0}); break;  // ListCatalogues: none
      case 15: Reply(0, {0, 0, 0, 0, 1, 0, 0, 0}); break;  // OpenBitmapFont: new, cachable
      case 16: Info(); break;
      case 17: Extents(); break;
      case 19: Bitmaps(Get32(body + 4)); break;
      default: break;  // the rest wants no reply here
    }
  }
  // Runs on each write and serves whatever is complete; a request cut short stays in `in` until
  // the rest arrives. The first 8 bytes are the connection setup and do not count as a request.
  void Take() {
    if (!setUp) {
      if (in.size() < 8) return;
      in.erase(in.begin(), in.begin() + 8);
      out.insert(out.end(), {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // accepted, version 2, nothing more
      // The second part of the setup: its length of 3 units, a request limit of 0x4000 units, an
      // empty vendor name and release 1.
      out.insert(out.end(), {3, 0, 0, 0, 0, 0x40, 0, 0, 1, 0, 0, 0});
      setUp = true;
    }
    while (in.size() >= 4) {
      size_t length = 4u * (in[2] | in[3] << 8);
      // The length counts 4-byte units with the header. A length of 0 stops here, as erasing
      // nothing would repeat the loop for ever.
      if (length < 4 || in.size() < length) return;
      // Requests without a reply are counted too, and the count goes up before Answer so that a
      // reply carries its own request's number.
      ++sequence;
      Answer(in[0], in.data() + 4);
      // Erased only after Answer, whose body pointer points into this buffer.
      in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(length));
    }
  }
};

// The comms entry points are plain functions without a context argument, so they find the current
// test's server here.
MemoryFontServer* Server;

nl_hostent* COMMSAPI GetHost(const char*, int*) {
  // Static because the caller gets a pointer to the entry and follows it after the return. Every
  // name resolves to this one IPv4 address.
  static uint8_t address[4] = {127, 0, 0, 1};
  static char* addresses[2] = {reinterpret_cast<char*>(address), nullptr};
  static nl_hostent entry = {nullptr, nullptr, 2, 4, addresses};
  return &entry;
}
int COMMSAPI Socket(int, int, int, int*) { return kSocket; }
int COMMSAPI Connect(int, const void*, int, int*) { return 0; }
int COMMSAPI Ioctl(int, int, void*, int*) { return 0; }
// Never waits. The socket counts as readable while the server has unread output, and is never
// reported writable.
int COMMSAPI Select(int, uint32_t* readMask, uint32_t* writeMask, uint32_t*, const nl_timeval*, int*) {
  if (writeMask) *writeMask = 0;
  if (!readMask) return 0;
  *readMask &= Server->outAt < Server->out.size() ? 1u << kSocket : 0u;
  return *readMask ? 1 : 0;
}
int COMMSAPI Read(int, void* buffer, int length, int* error) {
  size_t left = Server->out.size() - Server->outAt;
  if (left == 0) {
    *error = kCommsErrWouldBlock;
    // An empty buffer is reported as would-block; a plain 0 would read as the server having closed
    // the connection.
    return -1;
  }
  size_t n = left < static_cast<size_t>(length) ? left : static_cast<size_t>(length);
  std::memcpy(buffer, Server->out.data() + Server->outAt, n);
  Server->outAt += n;
  return static_cast<int>(n);
}
// The server answers inside the write, so the reply is ready to read before the client's call
// returns.
int COMMSAPI Write(int, const void* buffer, int length, int*) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  Server->in.insert(Server->in.end(), bytes, bytes + length);
  Server->Take();
  return length;
}
int COMMSAPI Close(int, int*) { return 0; }
// Swaps unconditionally, as for a little-endian machine: 7100, 0x1BBC, becomes 0xBC1B.
uint16_t COMMSAPI Htons(uint16_t value, int*) { return static_cast<uint16_t>(value << 8 | value >> 8); }

CommsEntryPoints MemoryComms() {
  // Entry points not replaced below keep what the absent layer has.
  CommsEntryPoints table = kAbsentCommsLayer;
  table.nl_gethostbyname = GetHost;
  table.nl_socket = Socket;
  table.nl_connect = Connect;
  table.nl_socketioctl = Ioctl;
  table.nl_select = Select;
  table.nl_readsocket = Read;
  table.nl_writesocket = Write;
  table.nl_closesocket = Close;
  table.nl_htons = Htons;
  return table;
}
// At namespace scope because the fixture installs its address, which must outlive every test.
const CommsEntryPoints kMemoryComms = MemoryComms();

// The parameter is the server's `proportional`: false for the terminal font, true for the other.
class FontServerLargeFont : public ::testing::TestWithParam<bool> {
 protected:
  FontServerLargeFont() {
    // The server and the comms table are in place before the font system starts, so anything it
    // sends reaches this fake.
    Server = &server;
    previous = SetCommsEntryPoints(&kMemoryComms);
    InitFontSystem(&engine.services);
  }
  // The client's fonts and the font system go first, while the comms table and Server still work,
  // since closing may write to the server. The file font goes last; destroyFont is followed by a
  // separate release of the record.
  ~FontServerLargeFont() override {
    while (!engine.fonts.empty()) engine.CloseFontResource(engine.fonts.begin()->first);
    ShutdownFontSystem();
    SetCommsEntryPoints(previous);
    if (server.font) server.font->destroyFont(server.font);
    Xdealloc(server.font);
    Server = nullptr;
  }
  // One turn of the server's wait loop without any waiting: the block handler fills the mask,
  // select narrows it to the ready socket, the wakeup handler reads, and the woken clients run.
  void Pump() {
    uint32_t mask = 0;
    FontWaitTimeout timeout = {0, 0};
    if (engine.blockHandler) engine.blockHandler(nullptr, &timeout, &mask);
    int error = 0;
    const nl_timeval wait = {0, 0};
    int ready = mask ? Comms().nl_select(32, &mask, nullptr, nullptr, &wait, &error) : 0;
    if (engine.wakeupHandler) engine.wakeupHandler(nullptr, ready, &mask);
    engine.RunSignalled();
  }

  ScopedFakePlatform platform;
  FakeFontEngine engine;
  MemoryFontServer server;
  const CommsEntryPoints* previous = nullptr;
  ClientRecord client;
};

// The caller owns the record. Null means the file was missing or could not be read, which the
// tests assert against first.
FontRecord* ReadServedFont() {
  std::FILE* file = std::fopen(FixturePath("6x13.pcf").c_str(), "rb");
  if (!file) return nullptr;
  auto* font = static_cast<FontRecord*>(Xalloc(sizeof(FontRecord)));
  InitFontRecord(font);
  FontStatus status = ReadPcfFont(font, file, 1, 1, 2, 1);
  std::fclose(file);
  if (status == FontOk) return font;
  Xdealloc(font);
  return nullptr;
}

// Opened through the server, every cell of the font has the file's metrics and pixels, as a terminal font
// (separate ink records, images in the cell) and as a proportional one.
TEST_P(FontServerLargeFont, OpensAndEveryCellEqualsThePcfFile) {
  server.font = ReadServedFont();
  ASSERT_NE(server.font, nullptr);
  server.proportional = GetParam();
  FontRecord* expected = server.font;
  ASSERT_EQ(FontCellCount(&expected->header), 65536u);

  ASSERT_EQ(SetFontPathFromString("tcp/127.0.0.1:7100"), 0);
  ASSERT_EQ(OpenFontForClient(&client, 1, 0, 5, "fixed"), 0);
  // Bounded, so that an open which neither succeeds nor fails ends in the assertion below and not
  // in a hang.
  for (int i = 0; i < 20 && !engine.fonts.count(1) && client.errors.empty(); ++i) Pump();
  ASSERT_EQ(engine.fonts.count(1), 1u) << "errors: " << client.errors.size();
  FontRecord* served = engine.fonts[1];
  const auto* g = static_cast<const FontServerGlyphs*>(served->fontData);
  // Only the 16-bit build splits the glyph records into chunks, as 65536 of them exceed one block
  // there.
  EXPECT_EQ(g->glyphs.chunks != nullptr, IsSixteenBitBuild());
  // A terminal font keeps ink metrics apart from the cell-sized glyphs; a proportional one uses a
  // single set for both.
  EXPECT_EQ(g->ink != g->glyphs, !GetParam());

  const FontHeader& h = expected->header;
  int compared = 0;
  for (int row = h.firstRow; row <= h.lastRow; ++row)
    for (int col = h.firstCol; col <= h.lastCol; ++col) {
      uint8_t ch[2] = {static_cast<uint8_t>(row), static_cast<uint8_t>(col)};
      GlyphRecord *a = nullptr, *b = nullptr;
      const GlyphMetrics *ma = nullptr, *mb = nullptr;
      uint32_t na = 0, nb = 0;
      served->lookupGlyphs(served, 1, ch, TwoD16Bit, &na, &a);
      expected->lookupGlyphs(expected, 1, ch, TwoD16Bit, &nb, &b);
      ASSERT_EQ(na, nb) << row << "," << col;
      served->lookupMetrics(served, 1, ch, TwoD16Bit, &na, &ma);
      expected->lookupMetrics(expected, 1, ch, TwoD16Bit, &nb, &mb);
      ASSERT_EQ(na, nb) << row << "," << col;
      if (nb == 0) continue;
      // Ten bytes are the five 16-bit measurements; the attributes after them are left out.
      ASSERT_EQ(std::memcmp(ma, mb, 10), 0) << "metrics of " << row << "," << col;
      // Goes beyond the cell on every side, so stray ink outside it is caught as well: a 6-wide
      // cell covers x from 0 to 5, and the loop runs from -1 to 7.
      for (int y = -h.fontAscent - 1; y <= h.fontDescent; ++y)
        for (int x = -1; x <= 7; ++x)
          ASSERT_EQ(Inks(a, served->glyphPadding, x, y), Inks(b, expected->glyphPadding, x, y))
              << row << "," << col << " at " << x << "," << y;
      ++compared;
    }
  // Keeps the test from passing on a font whose cells were nearly all skipped as empty.
  EXPECT_GT(compared, 4000);
}

// Images are read front to back as the reply arrives: one placed before the image of the glyph ahead of
// it is refused, the connection is dropped and the open fails.
TEST_P(FontServerLargeFont, AnImageBeforeTheOneAheadOfItIsRefused) {
  server.font = ReadServedFont();
  ASSERT_NE(server.font, nullptr);
  server.proportional = GetParam();
  server.lastImageFirst = true;
  ASSERT_EQ(SetFontPathFromString("tcp/127.0.0.1:7100"), 0);
  ASSERT_EQ(OpenFontForClient(&client, 1, 0, 5, "fixed"), 0);
  // The question about the lost connection is queued as a deferred call, so a filled queue shows
  // that the client refused the reply.
  for (int i = 0; i < 20 && platform.deferred.empty(); ++i) Pump();
  ASSERT_FALSE(platform.deferred.empty());
  platform.boxAnswer = [](const std::string&, unsigned) { return kAnswerNo; };
  std::vector<FakeDeferredCall> calls;
  // The queue is emptied into a local list first, so a call that queues another cannot disturb the
  // loop.
  calls.swap(platform.deferred);
  for (const FakeDeferredCall& call : calls) call.function(call.argument);
  bool lostShown = false;
  for (const auto& box : platform.boxes) lostShown = lostShown || box.first.find("has been lost") != std::string::npos;
  EXPECT_TRUE(lostShown);
  // After the answer No the sleeping client still has to be woken and its open ended, which takes
  // further turns.
  for (int i = 0; i < 20 && engine.sleepers.count(&client); ++i) Pump();
  EXPECT_FALSE(engine.sleepers.count(&client));
  EXPECT_EQ(engine.fonts.count(1), 0u);
}

INSTANTIATE_TEST_SUITE_P(TerminalAndProportional, FontServerLargeFont, ::testing::Bool());

}  // namespace
