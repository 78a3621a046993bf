// One script of every core request, run by an 'l' client and by a 'B' client in fresh servers: the 'B'
// client must get the same replies, events and errors, each field in its own byte order. Requests whose
// handler has not landed answer BadRequest to both and compare trivially, so the script covers each
// handler as it lands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "colormap.h"
#include "engine_fixture.h"
#include "screen.h"
#include "server_main.h"
#include "window.h"

namespace {

// Naming a variable at namespace scope lets snprintf run during static initialization, so
// DefaultFontPath is filled in before a test starts a server and the font requests have fonts to
// open. The value itself only says that something was written.
const bool kFontPathSet =
    std::snprintf(DefaultFontPath, sizeof DefaultFontPath, "%s", QUILLON_MISC_FONT_DIR) > 0;

// Request fields: "bN" byte, "sN" 16-bit, "lN" 32-bit (numbers in C notation, or a name from the id
// table), "t:TEXT" bytes. The first two tokens are the opcode and the data byte.
const char* const kScript[] = {
    "0 0",
    "1 0 lW lROOT s10 s20 s40 s30 s1 s1 l0 l0x802 l1 l0x428000",  // background pixel, event mask
    "1 0 lW2 lW s1 s2 s5 s5 s0 s1 l0 l0x800 l0x20000",
    "2 0 lW l0x2 l0",
    "3 0 lW",
    "6 0 lW",
    "7 0 lW2 lROOT s5 s6",
    "7 0 lW2 lW s1 s1",
    "8 0 lW",
    "9 0 lW",
    "10 0 lW2",
    "11 0 lW",
    "8 0 lW",
    "12 0 lW s0x7 s0 l11 l21 l41",
    "13 0 lW",
    "14 0 lW",
    "15 0 lROOT",
    "15 0 lW",
    "16 0 s12 s0 t:QUILLON_TEST",
    "17 0 l1",
    "18 0 lW l39 l31 b8 b0 b0 b0 l5 t:hello",
    "18 0 lW l34 l19 b16 b0 b0 b0 l3 s1 s0x102 s3",
    "18 0 lW l35 l6 b32 b0 b0 b0 l2 l0x11223344 l5",
    "20 0 lW l35 l0 l0 l100",
    "20 0 lW l34 l0 l0 l100",
    "20 0 lW l39 l0 l0 l100",
    "21 0 lW",
    "22 0 lW l1 l0",
    "23 0 l1",
    "24 0 lW l1 l31 l39 l0",
    "25 0 lW l0 b33 b32 s0 lW l39 l0x01020304 l5 l6 l7 l8",
    "25 0 lW l0 b33 b16 s0 lW l39 s1 s2 s3 s4 s5 s6 s7 s8 s9 s10",
    "25 0 lW l0 b33 b8 s0 lW l39 t:abcdefghijklmnopqrst",
    "25 0 lW l0 b40 b0 s0 lW l39",
    "26 0 lW s0x4 b1 b1 l0 l0 l0",
    "27 0 l0",
    "28 0 lW s0x4 b1 b1 l0 l0 b1 b0 s0x8000",
    "29 1 lW s0x8000 s0",
    "30 0 l0 l0 s4 s0",
    "31 0 lW l0 b1 b1 s0",
    "32 0 l0",
    "33 0 lW s0 b10 b1 b1 b0 b0 b0",
    "34 10 lW s0 s0",
    "35 3 l0",
    "36 0",
    "37 0",
    "38 0 lW",
    "39 0 lW l0 l0xFFFFFFFF",
    "40 0 lW lROOT s1 s2",
    "41 0 l0 lW s0 s0 s0 s0 s5 s5",
    "42 1 lW l0",
    "43 0",
    "44 0",
    "45 0 lF s5 s0 t:fixed",
    "47 0 lF",
    "48 0 lF b0 b0x61 b0 b0x62",
    "49 0 s5 s1 t:*",
    "50 0 s2 s5 t:fixed",
    "52 0",
    "53 8 lP lW s16 s8",
    "53 1 lP1 lW s16 s16",
    "55 0 lG lW l0xC l1 l0",
    "55 0 lG2 lW l0",
    "56 0 lG l0x14 l2 l3",
    "57 0 lG lG2 l0x4",
    "58 0 lG s0 s2 b3 b4",
    "59 0 lG s1 s2 s0 s0 s5 s5",
    "61 1 lW s0 s0 s10 s10",
    "62 0 lW lW lG s0 s0 s5 s5 s10 s10",
    "63 0 lP lW lG s0 s0 s1 s1 s4 s4 l1",
    "64 0 lW lG s1 s1 s2 s2",
    "65 0 lW lG s1 s1 s9 s9 s1 s9",
    "66 0 lW lG s1 s1 s9 s9",
    "67 0 lW lG s1 s1 s5 s5",
    "68 0 lW lG s1 s1 s9 s9 s0 s5760",
    "69 0 lW lG b0 b0 b0 b0 s1 s1 s9 s1 s5 s9",
    "70 0 lW lG s1 s1 s5 s5",
    "71 0 lW lG s1 s1 s9 s9 s0 s5760",
    "72 2 lW lG s2 s2 s0 s0 b0 b8 b0 b0 l0x01020304 l0x05060708",
    "73 2 lW s0 s0 s2 s2 l0xFFFFFFFF",
    "74 0 lW lG s5 s10 b2 b0 t:hi",
    "75 0 lW lG s5 s10 b1 b0 b0 b0x68",
    "76 2 lW lG s5 s10 t:hi",
    "77 1 lW lG s5 s10 b0 b0x68",
    "78 1 lC lW lVIS",
    "80 0 lC2 lC",
    "81 0 lC",
    "82 0 lC",
    "83 0 lW",
    "84 0 lCMAP s0xFFFF s0 s0 s0",
    "85 0 lCMAP s3 s0 t:red",
    "86 0 lC s2 s1",
    "87 0 lC s1 s1 s0 s0",
    "88 0 lC l0 l0 l1",
    "89 0 lC l0 s0x1000 s0x2000 s0x3000 b7 b0",
    "90 7 lC l1 s4 s0 t:blue",
    "91 0 lCMAP l0 l1",
    "92 0 lCMAP s3 s0 t:red",
    "93 0 lCU lP1 l0 s1 s2 s3 s4 s5 s6 s0 s0",
    "94 0 lCU2 lF lF s0 s1 s0xFFFF s0 s0 s0 s0 s0",
    "96 0 lCU2 s1 s2 s3 s4 s5 s6",
    "95 0 lCU2",
    "97 0 lW s16 s16",
    "98 0 s5 s0 t:SHAPE",
    "98 0 s4 s0 t:NONE",
    "99 0",
    "100 1 b8 b2 s0 l0x61 l0x41",
    "101 0 b8 b2 s0",
    "102 0 l0x2 l50",
    "103 0",
    "104 0",
    "105 0 s1 s1 s0xFFFF b0 b0",
    "106 0",
    "107 0 s0xFFFF s0xFFFF b2 b2 s0",
    "108 0",
    "110 0",
    "112 0",
    "113 0 l0",
    "114 0 lW s2 s1 l34 l35",
    "115 0",
    "116 3 b1 b2 b3",
    "117 0",
    "119 0",
    "120 0",
    "127 0",
    "127 0 l1 l2",
    "19 0 lW l34",
    "46 0 lF",
    "54 0 lP",
    "60 0 lG",
    "79 0 lC",
    "95 0 lCU",
    "5 0 lW",
    "4 0 lW",
};

// Maps the script's names to the ids of the current run. A token that is not in the map goes to
// strtoul with base 0, so 0x802 is read as hex and 34 as decimal. A name missing from the map
// therefore becomes 0 without any complaint.
struct Ids {
  std::map<std::string, uint32_t> values;
  uint32_t Resolve(const std::string& name) const {
    auto it = values.find(name);
    if (it != values.end()) return it->second;
    return static_cast<uint32_t>(std::strtoul(name.c_str(), nullptr, 0));
  }
};

// Turns one script line into request bytes in the order chosen by msb. The first letter of a token
// picks the width and the rest is the value: with W mapped to an id, "12 0 lW s0x7" gives opcode
// 12, data byte 0, that id in 32 bits and 7 in 16 bits.
std::vector<uint8_t> BuildRequest(const std::string& line, bool msb, const Ids& ids) {
  std::istringstream in(line);
  int opcode = 0, data = 0;
  in >> opcode >> data;
  RequestBuilder b(static_cast<uint8_t>(opcode), static_cast<uint8_t>(data), msb);
  std::string token;
  while (in >> token) {
    std::string value = token.substr(1);
    switch (token[0]) {
      case 'b': b.Card8(static_cast<uint8_t>(ids.Resolve(value))); break;
      case 's': b.Card16(static_cast<uint16_t>(ids.Resolve(value))); break;
      case 'l': b.Card32(ids.Resolve(value)); break;
      // Skips both characters of "t:". Tokens are split at white space, so the text of a script
      // line cannot contain a blank.
      case 't': b.Bytes(token.substr(2)); break;
      default: ADD_FAILURE() << "bad token " << token;
    }
  }
  return b.Build();
}

// Where the numbers of each answer lie, from the protocol's own layouts: "offset:size" fields, then
// what follows the 32 bytes: "*4" 32-bit words, "*2" 16-bit values, "*p" by the property format,
// "*c" colour items, "*m" time-coordinates, "*h" host entries, "*f" font properties (and char infos
// for QueryFont); anything else is bytes.
const std::map<int, std::string> kReplyLayouts = {
    {3, "8:4 12:2 16:4 20:4 28:4 32:4 36:4 40:2"},
    {14, "8:4 12:2 14:2 16:2 18:2 20:2"},
    {15, "8:4 12:4 16:2 *4"},
    {16, "8:4"},
    {17, "8:2"},
    {20, "8:4 12:4 16:4 *p"},
    {21, "8:2 *4"},
    {23, "8:4"},
    {26, ""},
    {31, ""},
    {38, "8:4 12:4 16:2 18:2 20:2 22:2 24:2"},
    {39, "8:4 *m"},
    {40, "8:4 12:2 14:2"},
    {43, "8:4"},
    {44, ""},
    {47, "*f"},
    {48, "8:2 10:2 12:2 14:2 16:4 20:4 24:4"},
    {49, "8:2"},
    {50, "*f"},
    {52, "8:2"},
    {73, "8:4"},
    {83, "8:2 *4"},
    {84, "8:2 10:2 12:2 16:4"},
    {85, "8:4 12:2 14:2 16:2 18:2 20:2 22:2"},
    {86, "8:2 10:2 *4"},
    {87, "8:2 12:4 16:4 20:4 *4"},
    {91, "8:2 *c"},
    {92, "8:2 10:2 12:2 14:2 16:2 18:2"},
    {97, "8:2 10:2"},
    {98, ""},
    {99, ""},
    {101, "*4"},
    {103, "8:4 14:2 16:2"},
    {106, "8:2 10:2 12:2"},
    {108, "8:2 10:2"},
    {110, "8:2 *h"},
    {116, ""},
    {117, ""},
    {118, ""},
    {119, ""},
};

// Shared by codes 2 to 8: four 32-bit fields, then five 16-bit ones. The last two bytes of the
// event are single-byte values and keep their place in either order.
const char* const kDevice = "4:4 8:4 12:4 16:4 20:2 22:2 24:2 26:2 28:2";
// Code 0 stands for errors. The sequence number at offset 2 is left out because Expected reverses
// it for every message, and code 11 has no entry because Expected returns before the lookup.
const std::map<int, std::string> kEventLayouts = {
    {0, "4:4 8:2"},
    {2, kDevice}, {3, kDevice}, {4, kDevice}, {5, kDevice}, {6, kDevice}, {7, kDevice}, {8, kDevice},
    {9, "4:4"}, {10, "4:4"},
    {12, "4:4 8:2 10:2 12:2 14:2 16:2"},
    {13, "4:4 8:2 10:2 12:2 14:2 16:2 18:2"},
    {14, "4:4 8:2"},
    {15, "4:4"},
    {16, "4:4 8:4 12:2 14:2 16:2 18:2 20:2"},
    {17, "4:4 8:4"}, {18, "4:4 8:4"}, {19, "4:4 8:4"}, {20, "4:4 8:4"},
    {21, "4:4 8:4 12:4 16:2 18:2"},
    {22, "4:4 8:4 12:4 16:2 18:2 20:2 22:2 24:2"},
    {23, "4:4 8:4 12:4 16:2 18:2 20:2 22:2 24:2 26:2"},
    {24, "4:4 8:4 12:2 14:2"},
    {25, "4:4 8:2 10:2"},
    {26, "4:4 8:4 12:4"}, {27, "4:4 8:4 12:4"},
    {28, "4:4 8:4 12:4"},
    {29, "4:4 8:4 12:4"},
    {30, "4:4 8:4 12:4 16:4 20:4 24:4"},
    {31, "4:4 8:4 12:4 16:4 20:4"},
    {32, "4:4 8:4"},
    {33, "4:4 8:4"},  // and the data by format
    {34, ""},
};

// A field that would reach past the end of the message is left alone, so a layout may name fields
// that a short answer does not have.
void Reverse(std::vector<uint8_t>& b, size_t at, size_t size) {
  if (at + size > b.size()) return;
  for (size_t i = 0; i < size / 2; ++i) std::swap(b[at + i], b[at + size - 1 - i]);
}
// Stops at whichever comes first, to or the end of the buffer, so an end computed from counts
// inside the message cannot run past it. A last item that is not whole stays as it is.
void ReverseEach(std::vector<uint8_t>& b, size_t from, size_t to, size_t size) {
  for (size_t at = from; at + size <= to && at + size <= b.size(); at += size) Reverse(b, at, size);
}
// Builds the value from the highest byte down, so 0x0C 0x00 reads as 12. Unlike Reverse it does
// not check bounds: the caller must keep at + size within b.
uint32_t Lsb(const std::vector<uint8_t>& b, size_t at, int size) {
  uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<size_t>(i)];
  return v;
}

// Reverses the "offset:size" fields in place and hands a "*x" token back through tail without its
// star. If the layout has no such token, tail is not written, so the caller has to pass it in
// empty.
void SwapFields(std::vector<uint8_t>& m, const std::string& layout, std::string* tail) {
  std::istringstream in(layout);
  std::string token;
  while (in >> token) {
    if (token[0] == '*') {
      *tail = token.substr(1);
      continue;
    }
    // For "12:2" the part before the colon is offset 12 and the part after it is size 2.
    size_t colon = token.find(':');
    Reverse(m, std::stoul(token.substr(0, colon)), std::stoul(token.substr(colon + 1)));
  }
}

// Handles the font replies, whose tail has two parts with lengths given by counts inside the
// reply. The gaps between the ranges below are padding or single bytes, which must not be
// reversed.
void SwapFontReply(std::vector<uint8_t>& m, bool queryFont) {
  // Both counts are read while the message is still in 'l' order; after the reversals below they
  // would give wrong lengths.
  uint32_t properties = Lsb(m, 46, 2), charInfos = Lsb(m, 56, 4);
  ReverseEach(m, 8, 20, 2);
  ReverseEach(m, 24, 36, 2);
  ReverseEach(m, 40, 48, 2);
  ReverseEach(m, 52, 56, 2);
  Reverse(m, 56, 4);
  // A property is two 32-bit words, so 3 properties end at 60 + 24 = 84. In a QueryFont reply the
  // char infos start there, each made of six 16-bit values.
  size_t end = 60 + 8 * properties;
  ReverseEach(m, 60, end, 4);
  if (queryFont) ReverseEach(m, end, end + 12 * charInfos, 2);
}

// The answer as a 'B' client must see it, from what the 'l' client got.
std::vector<uint8_t> Expected(std::vector<uint8_t> m, int opcode) {
  // Replies, events and errors all carry the sequence number at offset 2. KeymapNotify is the
  // exception and is put right further down.
  Reverse(m, 2, 2);
  std::string tail;
  if (m[0] == 1) {
    Reverse(m, 4, 4);
    auto layout = kReplyLayouts.find(opcode);
    if (layout == kReplyLayouts.end()) {
      ADD_FAILURE() << "no reply layout for request " << opcode;
      return m;
    }
    if (opcode == 47 || opcode == 50) {
      SwapFontReply(m, opcode == 47);
      return m;
    }
    SwapFields(m, layout->second, &tail);
    size_t end = m.size();
    if (tail == "4") ReverseEach(m, 32, end, 4);
    if (tail == "2") ReverseEach(m, 32, end, 2);
    // Byte 1 of this reply is the property format, which gives the item size: 16 / 8 = 2 or 32 / 8
    // = 4 bytes. Format 8, and the 0 of a missing property, leave nothing to reverse.
    if (tail == "p" && (m[1] == 16 || m[1] == 32)) ReverseEach(m, 32, end, m[1] / 8u);
    if (tail == "m")
      for (size_t at = 32; at + 8 <= end; at += 8) Reverse(m, at, 4), Reverse(m, at + 4, 2), Reverse(m, at + 6, 2);
    // A colour item is 8 bytes, but only the first 6 are numbers; the last two are padding.
    if (tail == "c") for (size_t at = 32; at + 8 <= end; at += 8) ReverseEach(m, at, at + 6, 2);
    // Host entries vary in size, so the loop moves on by a 4-byte header plus the address padded
    // to a multiple of 4: a length of 5 advances 4 + 8 = 12.
    for (size_t at = 32; tail == "h" && at + 4 <= end;) {
      // The length has to be read before it is reversed, since the step to the next entry depends
      // on it.
      size_t length = Lsb(m, at + 2, 2);
      Reverse(m, at + 2, 2);
      at += 4 + ((length + 3) & ~size_t{3});
    }
    return m;
  }
  // Drops the top bit, which marks an event sent by SendEvent: 161 becomes 33 and finds the
  // ClientMessage layout.
  int code = m[0] & 0x7F;
  if (code == 11) {
    // A second reversal of the same two bytes undoes the one at the top, because here they are key
    // bits.
    Reverse(m, 2, 2);  // KeymapNotify has no sequence number
    return m;
  }
  auto layout = kEventLayouts.find(code);
  if (layout == kEventLayouts.end()) {
    ADD_FAILURE() << "no event layout for code " << code;
    return m;
  }
  SwapFields(m, layout->second, &tail);
  // The 20 data bytes of a ClientMessage start at offset 12 and hold ten 16-bit or five 32-bit
  // values, depending on the format in byte 1.
  if (code == 33 && (m[1] == 16 || m[1] == 32)) ReverseEach(m, 12, 32, m[1] / 8u);
  return m;
}

// The answers of one request, cut into whole replies, events and errors.
std::vector<std::vector<uint8_t>> Messages(const std::vector<uint8_t>& out, bool msb) {
  std::vector<std::vector<uint8_t>> messages;
  for (size_t at = 0; at + 32 <= out.size();) {
    uint32_t units = Lsb(out, at + 4, 4);
    // Lsb reads in 'l' order, so the length in a 'B' client's answer is turned round by hand
    // before use.
    if (msb) units = (units >> 24) | ((units >> 8) & 0xFF00u) | ((units << 8) & 0xFF0000u) | (units << 24);
    // Only a reply can be longer than 32 bytes. With 3 extra units it is 32 + 12 = 44; events and
    // errors have other data at offset 4, and units is ignored for them.
    size_t size = out[at] == 1 ? 32 + 4 * size_t{units} : 32;
    if (at + size > out.size()) size = out.size() - at;
    messages.emplace_back(out.begin() + static_cast<long>(at), out.begin() + static_cast<long>(at + size));
    at += size;
  }
  return messages;
}

// Where an event carries the server's time: the two runs start at different server times, so the
// 'B' client's time only has to be close to the 'l' client's, read in its own order.
int EventTimeOffset(int code) {
  // Gives -1 for codes without a time, errors included. PropertyNotify, code 28, has its window
  // and atom before the time, hence offset 12.
  if (code >= 2 && code <= 8) return 4;
  if (code == 28) return 12;
  if (code >= 29 && code <= 31) return 4;
  return -1;
}

// Checks the time separately, then copies the 'B' bytes into expected so that the full comparison
// afterwards judges all the other bytes. Replies and events without a time pass through unchanged.
void AcceptCloseTime(const std::vector<uint8_t>& fromL, std::vector<uint8_t>* expected, const std::vector<uint8_t>& fromB) {
  int at = fromL[0] == 1 ? -1 : EventTimeOffset(fromL[0] & 0x7F);
  if (at < 0 || fromB.size() < 32 || expected->size() < 32) return;
  uint32_t l = Lsb(fromL, static_cast<size_t>(at), 4);
  uint32_t b = 0;
  for (int i = 0; i < 4; ++i) b = b << 8 | fromB[static_cast<size_t>(at + i)];
  // Subtracts the smaller from the larger, as an unsigned difference would wrap if 'B' ran at the
  // later time.
  EXPECT_LT(l > b ? l - b : b - l, 100000u) << "event times of the two runs";
  std::copy(fromB.begin() + at, fromB.begin() + at + 4, expected->begin() + at);
}

// The engine tests' fake screen leaves the procedures no test of its own reaches.
void NoClearArea(WindowRecord*, int, int, int, int, int) {}

class ByteOrderTest : public EngineTest {
 public:
  // Runs the script in a fresh server for a client of the given order; the output of each request.
  std::vector<std::vector<uint8_t>> RunScript(char order) {
    std::vector<std::vector<uint8_t>> answers;
    now = 100000;  // the same clock for both runs: event times must agree
    RunScenario([&] {
      FakeConnection* c = ConnectAndSetUp(order);
      ASSERT_NE(c->client, nullptr);
      Ids ids;
      XID base = c->client->idBase;
      const char* names[] = {"W", "W2", "P", "P1", "G", "G2", "F", "C", "C2", "CU", "CU2"};
      // Gives W base | 1, W2 base | 2 and so on up to CU2 at base | 11. Ids come back inside
      // answers, so the two runs can only match if they number their resources alike.
      for (uint32_t i = 0; i < sizeof names / sizeof names[0]; ++i) ids.values[names[i]] = base | (i + 1);
      WindowRecord* root = RootWindowTable[0];
      if (!root->drawable.screen->ClearArea) root->drawable.screen->ClearArea = NoClearArea;
      ids.values["ROOT"] = root->drawable.id;
      ids.values["CMAP"] = root->drawable.screen->defColormap;
      ids.values["VIS"] = root->drawable.screen->rootVisual;
      for (const char* line : kScript) {
        // Without this the set-up bytes or an earlier answer would be counted with this request. A
        // request without an answer still adds an empty entry, which keeps index i of the result
        // at line i of the script.
        c->output.clear();
        Send(c, BuildRequest(line, order == 'B', ids));
        Serve(c);
        // ASSERT leaves only the lambda, so RunScript still returns, with fewer answers than
        // script lines; the size checks in the test catch that.
        ASSERT_NE(c->client, nullptr) << "disconnected at " << line;
        answers.push_back(c->output);
      }
    });
    return answers;
  }
};

TEST_F(ByteOrderTest, EveryRequestAnswersAnMsbClientWithTheSameBytesSwapped) {
  std::vector<std::vector<uint8_t>> lsb = RunScript('l');
  std::vector<std::vector<uint8_t>> msb = RunScript('B');
  ASSERT_EQ(lsb.size(), sizeof kScript / sizeof kScript[0]);
  ASSERT_EQ(msb.size(), lsb.size());
  int answered = 0;
  for (size_t i = 0; i < lsb.size(); ++i) {
    int opcode = std::atoi(kScript[i]);
    std::vector<std::vector<uint8_t>> fromL = Messages(lsb[i], false), fromB = Messages(msb[i], true);
    // Has to stop the test on a mismatch, because the loop below indexes fromB by the positions of
    // fromL.
    ASSERT_EQ(fromL.size(), fromB.size()) << kScript[i];
    for (size_t m = 0; m < fromL.size(); ++m) {
      std::vector<uint8_t> expected = Expected(fromL[m], opcode);
      AcceptCloseTime(fromL[m], &expected, fromB[m]);
      EXPECT_EQ(expected, fromB[m]) << "request \"" << kScript[i] << "\", answer " << m;
      // An error with code 1 is BadRequest. Anything else counts as answered, other errors too, so
      // the total below shows that the comparison did not pass on BadRequest alone.
      bool badRequest = fromL[m][0] == 0 && fromL[m][1] == 1;
      if (!badRequest) ++answered;
    }
  }
  EXPECT_GT(answered, 40) << "the script reaches the handlers";
}

}  // namespace
