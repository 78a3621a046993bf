// Our authority-file reader and XDMCP library (the Windows build's) against the system's libXau and
// libXdmcp on the same inputs: authority files written by xauth, DES-wrapped blocks, packets written and
// read field by field. Results are compared byte for byte.
#ifndef HASXDMAUTH
#define HASXDMAUTH 1
#endif
#include <X11/Xauth.h>
#include <X11/Xdmcp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "xau.h"
#include "xdmcp_library.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The seed is fixed and std::mt19937 gives the same sequence everywhere, so a failing round can be
// repeated. The tests share this one generator: an added draw, or running only some of the tests,
// changes the inputs of what follows.
std::mt19937 Random(20261227);

Bytes RandomBytes(size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(Random());
  return b;
}

// ---- DES wrapping

TEST(XdmcpWrapCompare, WrappedAndUnwrappedBlocksMatchTheSystemLibrary) {
  // Lengths run from 1 to 40, which covers whole 8-byte blocks as well as a last block that is
  // only partly filled.
  for (int round = 0; round < 200; ++round) {
    Bytes key = RandomBytes(8);
    // Every odd round forces the first key byte to zero, so keys of that form are tried as often
    // as arbitrary ones.
    if (round % 2) key[0] = 0;
    int length = 1 + static_cast<int>(Random() % 40);
    Bytes input = RandomBytes(static_cast<size_t>(length));
    // Rounds up to whole blocks: 13 bytes give (13 + 7) / 8 * 8 = 16, and 16 bytes stay 16.
    size_t rounded = (static_cast<size_t>(length) + 7) / 8 * 8;
    // Eight spare bytes of 0xEE follow the last block and are compared with the rest, so a library
    // that writes past its output where the other does not is caught.
    Bytes theirs(rounded + 8, 0xEE), ours(rounded + 8, 0xEE);
    XdmcpWrap(input.data(), key.data(), theirs.data(), length);
    OwnXdmcpWrap(input.data(), key.data(), ours.data(), length);
    ASSERT_EQ(theirs, ours) << "wrap of " << length << " bytes, round " << round;

    // Unwrapping gets random bytes instead of the output of the wrap above, so it is compared
    // independently of it. The length is the rounded one because only whole blocks can be
    // unwrapped.
    Bytes cipher = RandomBytes(rounded);
    Bytes theirPlain(rounded), ourPlain(rounded);
    XdmcpUnwrap(cipher.data(), key.data(), theirPlain.data(), static_cast<int>(rounded));
    OwnXdmcpUnwrap(cipher.data(), key.data(), ourPlain.data(), static_cast<int>(rounded));
    ASSERT_EQ(theirPlain, ourPlain) << "unwrap of " << rounded << " bytes, round " << round;
  }
}

TEST(XdmcpWrapCompare, UnwrapInPlaceUndoesWrap) {
  Bytes key = {0, 1, 2, 3, 4, 5, 6, 7}, plain = RandomBytes(24), cipher(24);
  OwnXdmcpWrap(plain.data(), key.data(), cipher.data(), 24);
  // Without this check, a wrap and an unwrap that both did nothing would pass the round trip.
  EXPECT_NE(cipher, plain);
  // Input and output are the same buffer. The blocks are chained, so the unwrap needs each cipher
  // block again for the one after it and must keep a copy before writing the plain text over it.
  OwnXdmcpUnwrap(cipher.data(), key.data(), cipher.data(), 24);
  EXPECT_EQ(cipher, plain);
}

// ---- Keys

TEST(XdmcpKeyCompare, IncrementDecrementAndCompareMatchAtEveryCarry) {
  // The last byte is the lowest. Incrementing {0,...,0,0xFF} carries into byte 6, and eight 0xFF
  // bytes wrap to zero; decrementing {1,0,...,0} borrows through all the bytes to
  // {0,0xFF,...,0xFF}, and all zeros wrap the other way. The last start has its carries and
  // borrows stop in the middle.
  const Bytes starts[] = {{0, 0, 0, 0, 0, 0, 0, 0},         {0, 0, 0, 0, 0, 0, 0, 0xFF},
                          {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {1, 0, 0, 0, 0, 0, 0, 0},
                          {0x12, 0x34, 0, 0xFF, 0xFF, 0, 0, 0}};
  for (const Bytes& start : starts) {
    XdmAuthKeyRec theirs;
    OwnXdmAuthKeyRec ours;
    // Both steps begin again from the start value; otherwise the decrement would merely undo the
    // increment and never meet the borrows.
    for (auto step : {0, 1}) {
      std::memcpy(theirs.data, start.data(), 8);
      std::memcpy(ours.data, start.data(), 8);
      if (step) {
        XdmcpDecrementKey(&theirs);
        OwnXdmcpDecrementKey(&ours);
      } else {
        XdmcpIncrementKey(&theirs);
        OwnXdmcpIncrementKey(&ours);
      }
      EXPECT_EQ(0, std::memcmp(theirs.data, ours.data, 8));
    }
    XdmAuthKeyRec a, b;
    OwnXdmAuthKeyRec c, d;
    std::memcpy(a.data, start.data(), 8), std::memcpy(b.data, start.data(), 8);
    std::memcpy(c.data, start.data(), 8), std::memcpy(d.data, start.data(), 8);
    EXPECT_EQ(XdmcpCompareKeys(&a, &b), OwnXdmcpCompareKeys(&c, &d));
    // First equal keys are compared, then keys that differ in the lowest bit of the last byte,
    // which a comparison that ends early would miss. The results are compared as integers, so
    // another non-zero value for true would count as a difference.
    b.data[7] ^= 1, d.data[7] ^= 1;
    EXPECT_EQ(XdmcpCompareKeys(&a, &b), OwnXdmcpCompareKeys(&c, &d));
  }
  // Generated keys are random and cannot be checked against the system's, so two of our own are
  // compared with each other.
  OwnXdmAuthKeyRec one, two;
  OwnXdmcpGenerateKey(&one);
  OwnXdmcpGenerateKey(&two);
  EXPECT_FALSE(OwnXdmcpCompareKeys(&one, &two)) << "two generated keys are the same";
}

// ---- Packets: the same fields written by both, and the same datagrams read by both.

// Writes one packet of every field kind with the given library's calls into a buffer of the given size.
template <typename Buffer, typename Header, typename A8, typename A16, typename AA8, typename Lib>
Bytes WritePacket(int size, int headerLength, const Lib& lib, int* result) {
  // The data must come from the malloc family, because writing a header may free it and put a
  // larger block in its place. For size 0 one byte is allocated, which gives a real pointer while
  // the recorded size stays 0.
  Buffer buffer = {static_cast<BYTE*>(std::calloc(1, static_cast<size_t>(size ? size : 1))), size, 0, 0};
  uint8_t name[] = {'X', 'D', 'M'}, host[] = {127, 0, 0, 1};
  // The empty array has a null pointer and sits between two filled ones in the list, so the
  // writers must put out its zero length without touching the data.
  A8 first = {3, name}, second = {4, host}, empty = {0, nullptr};
  A8 members[] = {first, empty, second};
  CARD16 types[] = {0, 0x1234};
  A16 typeArray = {2, types};
  AA8 list = {3, members};
  Header header = {1, 7, static_cast<CARD16>(headerLength)};
  // The chain stops at the first field that does not fit, and the result keeps both the outcome
  // and the position reached. A complete packet takes 6 bytes of header, 7 of cards, 5 for the
  // ARRAY8, 5 for the ARRAY16 and 14 for the list, which is 37, so the result is 1037.
  int ok = lib.header(&buffer, &header) && lib.card8(&buffer, 0xAB) && lib.card16(&buffer, 0xBEEF) &&
           lib.card32(&buffer, 0xDEADBEEF) && lib.array8(&buffer, &first) && lib.array16(&buffer, &typeArray) &&
           lib.arrays(&buffer, &list);
  *result = ok * 1000 + buffer.pointer;
  // What was written, and the size the buffer grew to (bytes beyond the pointer are not written).
  Bytes out(buffer.data, buffer.data + buffer.pointer);
  // The final size is added as two bytes, so comparing the returned vectors also compares how far
  // each library grew its buffer.
  out.push_back(static_cast<uint8_t>(buffer.size >> 8));
  out.push_back(static_cast<uint8_t>(buffer.size));
  // Frees what the buffer points to now, which need not be the block allocated above.
  std::free(buffer.data);
  return out;
}

// Both tables use the same member names, which lets one template drive either library. Each
// library has struct types of its own, so those are passed as template arguments next to the
// table.
struct TheirWriters {
  int (*header)(XdmcpBufferPtr, const XdmcpHeaderPtr) = XdmcpWriteHeader;
  int (*card8)(XdmcpBufferPtr, unsigned) = XdmcpWriteCARD8;
  int (*card16)(XdmcpBufferPtr, unsigned) = XdmcpWriteCARD16;
  int (*card32)(XdmcpBufferPtr, unsigned) = XdmcpWriteCARD32;
  int (*array8)(XdmcpBufferPtr, const ARRAY8Ptr) = XdmcpWriteARRAY8;
  int (*array16)(XdmcpBufferPtr, const ARRAY16Ptr) = XdmcpWriteARRAY16;
  int (*arrays)(XdmcpBufferPtr, const ARRAYofARRAY8Ptr) = XdmcpWriteARRAYofARRAY8;
};
struct OurWriters {
  int (*header)(OwnXdmcpBufferPtr, const OwnXdmcpHeaderPtr) = OwnXdmcpWriteHeader;
  int (*card8)(OwnXdmcpBufferPtr, unsigned) = OwnXdmcpWriteCARD8;
  int (*card16)(OwnXdmcpBufferPtr, unsigned) = OwnXdmcpWriteCARD16;
  int (*card32)(OwnXdmcpBufferPtr, unsigned) = OwnXdmcpWriteCARD32;
  int (*array8)(OwnXdmcpBufferPtr, const OwnARRAY8Ptr) = OwnXdmcpWriteARRAY8;
  int (*array16)(OwnXdmcpBufferPtr, const OwnARRAY16Ptr) = OwnXdmcpWriteARRAY16;
  int (*arrays)(OwnXdmcpBufferPtr, const OwnARRAYofARRAY8Ptr) = OwnXdmcpWriteARRAYofARRAY8;
};

TEST(XdmcpPacketCompare, WrittenPacketsMatchWhateverTheBufferSize) {
  // Buffers below the header's 46 bytes grow; 38 bytes of fields fit in any of these. A header that asks
  // for less keeps the buffer, and the fields then run out of room at its end.
  struct Case {
    int size, headerLength;
  };
  // With a header length of 40 the packet asks for 46 bytes, so 45 is the largest size that grows
  // and 46 the smallest that does not. The last four sizes are exactly the header length plus 6.
  // Size 12, for example, holds the header, card8 and card16 up to byte 8, and then card32 would
  // need bytes 9 to 12 where 11 is the last.
  for (Case c : {Case{0, 40}, Case{3, 40}, Case{20, 40}, Case{45, 40}, Case{46, 40}, Case{64, 40}, Case{8, 2},
                 Case{12, 6}, Case{17, 11}, Case{30, 24}}) {
    int theirResult = 0, ourResult = 0;
    Bytes theirs = WritePacket<XdmcpBuffer, XdmcpHeader, ARRAY8, ARRAY16, ARRAYofARRAY8>(c.size, c.headerLength,
                                                                                       TheirWriters(), &theirResult);
    Bytes ours = WritePacket<OwnXdmcpBuffer, OwnXdmcpHeader, OwnARRAY8, OwnARRAY16, OwnARRAYofARRAY8>(
        c.size, c.headerLength, OurWriters(), &ourResult);
    EXPECT_EQ(theirResult, ourResult) << "buffer of " << c.size;
    EXPECT_EQ(theirs, ours) << "buffer of " << c.size;
  }
}

// Everything a reader can take from a datagram, as text: each field's result and value, and where it stopped.
template <typename Buffer, typename Header, typename A8, typename A16, typename AA8, typename Lib>
std::string ReadPacket(const Bytes& datagram, const Lib& lib) {
  // The spare byte gives even an empty datagram a valid data pointer. It is counted in the
  // buffer's size but not in its last field, the number of bytes received, so a reader that goes
  // by the wrong one of the two takes a byte too many and shows up.
  Bytes copy = datagram;
  copy.resize(copy.size() + 1);
  Buffer buffer = {copy.data(), static_cast<int>(copy.size()), 0, static_cast<int>(datagram.size())};
  std::string out;
  auto note = [&](const char* what, int ok, const std::string& value) {
    // The position is taken after the read, so readers that agree on the result but consume
    // different numbers of bytes still differ.
    out += std::string(what) + "=" + std::to_string(ok) + ":" + value + "@" + std::to_string(buffer.pointer) + " ";
  };
  auto text = [](const uint8_t* data, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += std::to_string(data[i]) + ",";
    return s;
  };
  // Reading goes on after a failed field, unlike writing above, so the text also shows where each
  // library continues after a failure.
  Header header = {0, 0, 0};
  note("header", lib.header(&buffer, &header),
       std::to_string(header.version) + "/" + std::to_string(header.opcode) + "/" + std::to_string(header.length));
  CARD8 c8 = 0;
  note("card8", lib.card8(&buffer, &c8), std::to_string(c8));
  CARD16 c16 = 0;
  note("card16", lib.card16(&buffer, &c16), std::to_string(c16));
  CARD32 c32 = 0;
  note("card32", lib.card32(&buffer, &c32), std::to_string(c32));
  A8 a8 = {0, nullptr};
  int ok = lib.array8(&buffer, &a8);
  // The contents are looked at only after a successful read, since a failed one promises no data;
  // the length is compared in both cases.
  note("array8", ok, std::to_string(a8.length) + ":" + (ok ? text(a8.data, a8.length) : ""));
  // The array is disposed of after a failed read too, so a reader that fails must leave a pointer
  // that can still be freed.
  lib.dispose8(&a8);
  A16 a16 = {0, nullptr};
  ok = lib.array16(&buffer, &a16);
  std::string values = std::to_string(a16.length) + ":";
  for (int i = 0; ok && i < a16.length; ++i) values += std::to_string(a16.data[i]) + ",";
  note("array16", ok, values);
  lib.dispose16(&a16);
  AA8 list = {0, nullptr};
  ok = lib.arrays(&buffer, &list);
  values = std::to_string(list.length) + ":";
  // Each member ends in a semicolon, which keeps empty ones visible: the list in the full packet
  // below gives "3:97,98,99,;;9,;".
  for (int i = 0; ok && i < list.length; ++i) values += text(list.data[i].data, list.data[i].length) + ";";
  note("arrays", ok, values);
  lib.disposeArrays(&list);
  note("remaining", lib.remaining(&buffer), "");
  return out;
}

struct TheirReaders {
  int (*header)(XdmcpBufferPtr, XdmcpHeaderPtr) = XdmcpReadHeader;
  int (*card8)(XdmcpBufferPtr, CARD8*) = XdmcpReadCARD8;
  int (*card16)(XdmcpBufferPtr, CARD16*) = XdmcpReadCARD16;
  int (*card32)(XdmcpBufferPtr, CARD32*) = XdmcpReadCARD32;
  int (*array8)(XdmcpBufferPtr, ARRAY8Ptr) = XdmcpReadARRAY8;
  int (*array16)(XdmcpBufferPtr, ARRAY16Ptr) = XdmcpReadARRAY16;
  int (*arrays)(XdmcpBufferPtr, ARRAYofARRAY8Ptr) = XdmcpReadARRAYofARRAY8;
  int (*remaining)(const XdmcpBufferPtr) = XdmcpReadRemaining;
  void (*dispose8)(ARRAY8Ptr) = XdmcpDisposeARRAY8;
  void (*dispose16)(ARRAY16Ptr) = XdmcpDisposeARRAY16;
  void (*disposeArrays)(ARRAYofARRAY8Ptr) = XdmcpDisposeARRAYofARRAY8;
};
struct OurReaders {
  int (*header)(OwnXdmcpBufferPtr, OwnXdmcpHeaderPtr) = OwnXdmcpReadHeader;
  int (*card8)(OwnXdmcpBufferPtr, CARD8*) = OwnXdmcpReadCARD8;
  int (*card16)(OwnXdmcpBufferPtr, CARD16*) = OwnXdmcpReadCARD16;
  int (*card32)(OwnXdmcpBufferPtr, CARD32*) = OwnXdmcpReadCARD32;
  int (*array8)(OwnXdmcpBufferPtr, OwnARRAY8Ptr) = OwnXdmcpReadARRAY8;
  int (*array16)(OwnXdmcpBufferPtr, OwnARRAY16Ptr) = OwnXdmcpReadARRAY16;
  int (*arrays)(OwnXdmcpBufferPtr, OwnARRAYofARRAY8Ptr) = OwnXdmcpReadARRAYofARRAY8;
  int (*remaining)(const OwnXdmcpBufferPtr) = OwnXdmcpReadRemaining;
  void (*dispose8)(OwnARRAY8Ptr) = OwnXdmcpDisposeARRAY8;
  void (*dispose16)(OwnARRAY16Ptr) = OwnXdmcpDisposeARRAY16;
  void (*disposeArrays)(OwnARRAYofARRAY8Ptr) = OwnXdmcpDisposeARRAYofARRAY8;
};

TEST(XdmcpPacketCompare, ReadPacketsMatchIncludingEveryTruncation) {
  Bytes whole = {0, 1, 0, 7, 0, 30,                 // header
                 0xAB, 0xBE, 0xEF, 0xDE, 0xAD, 0xBE, 0xEF,  // cards
                 0, 3, 'X', 'D', 'M',               // ARRAY8
                 2, 0, 0, 0x12, 0x34,               // ARRAY16
                 3, 0, 3, 'a', 'b', 'c', 0, 0, 0, 1, 9};  // ARRAYofARRAY8
  // Runs from an empty datagram up to and including the whole one. A cut at 8, for example, leaves
  // card8 complete and only the first byte of card16.
  for (size_t cut = 0; cut <= whole.size(); ++cut) {
    Bytes datagram(whole.begin(), whole.begin() + static_cast<long>(cut));
    EXPECT_EQ((ReadPacket<XdmcpBuffer, XdmcpHeader, ARRAY8, ARRAY16, ARRAYofARRAY8>(datagram, TheirReaders())),
              (ReadPacket<OwnXdmcpBuffer, OwnXdmcpHeader, OwnARRAY8, OwnARRAY16, OwnARRAYofARRAY8>(datagram, OurReaders())))
        << "datagram cut at " << cut;
  }
  // Lengths that claim more than the datagram holds.
  Bytes claims = {0, 1, 0, 7, 0, 0, 1, 0, 2, 0, 0, 0, 0xFF, 0xFF, 1, 2, 3};
  // After the header and the cards, the ARRAY8 length is read from 0xFF and 1 as 65281 while two
  // bytes are left. Both readers must refuse it and agree on everything after it.
  EXPECT_EQ((ReadPacket<XdmcpBuffer, XdmcpHeader, ARRAY8, ARRAY16, ARRAYofARRAY8>(claims, TheirReaders())),
            (ReadPacket<OwnXdmcpBuffer, OwnXdmcpHeader, OwnARRAY8, OwnARRAY16, OwnARRAYofARRAY8>(claims, OurReaders())));
}

TEST(XdmcpArrayCompare, AllocCopyEqualAndReallocAgree) {
  uint8_t bytes[] = {1, 2, 3, 4, 5};
  ARRAY8 theirSource = {5, bytes}, theirCopy = {0, nullptr};
  OwnARRAY8 ourSource = {5, bytes}, ourCopy = {0, nullptr};
  EXPECT_EQ(XdmcpCopyARRAY8(&theirSource, &theirCopy), OwnXdmcpCopyARRAY8(&ourSource, &ourCopy));
  ASSERT_EQ(theirCopy.length, ourCopy.length);
  EXPECT_EQ(0, std::memcmp(theirCopy.data, ourCopy.data, 5));
  EXPECT_EQ(XdmcpARRAY8Equal(&theirSource, &theirCopy), OwnXdmcpARRAY8Equal(&ourSource, &ourCopy));
  // The last byte is changed, so an equality check that stops short of the end would still call
  // the arrays equal.
  theirCopy.data[4] = ourCopy.data[4] = 9;
  EXPECT_EQ(XdmcpARRAY8Equal(&theirSource, &theirCopy), OwnXdmcpARRAY8Equal(&ourSource, &ourCopy));
  // Growing from 5 to 9 leaves the four new bytes undefined, so only the result and the length are
  // compared.
  EXPECT_EQ(XdmcpReallocARRAY8(&theirCopy, 9), OwnXdmcpReallocARRAY8(&ourCopy, 9));
  EXPECT_EQ(theirCopy.length, ourCopy.length);
  XdmcpDisposeARRAY8(&theirCopy);
  OwnXdmcpDisposeARRAY8(&ourCopy);
  // What disposing leaves in the record matters as well as the freeing: the lengths must agree,
  // and so must whether the pointer is null. The addresses themselves had no reason to match.
  EXPECT_EQ(theirCopy.length, ourCopy.length);
  EXPECT_EQ(theirCopy.data == nullptr, ourCopy.data == nullptr);

  // Both lists start uninitialised, so the allocation has to set every member itself. Disposing
  // then goes through all three arrays and frees each, which needs them to be in a valid state
  // even though nothing was put in them.
  ARRAYofARRAY8 theirList;
  OwnARRAYofARRAY8 ourList;
  EXPECT_EQ(XdmcpAllocARRAYofARRAY8(&theirList, 3), OwnXdmcpAllocARRAYofARRAY8(&ourList, 3));
  EXPECT_EQ(theirList.length, ourList.length);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(theirList.data[i].length, ourList.data[i].length);
  XdmcpDisposeARRAYofARRAY8(&theirList);
  OwnXdmcpDisposeARRAYofARRAY8(&ourList);
}

// ---- Authority files made by xauth

class AuthorityFileCompare : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/xauthXXXXXX";
    // mkstemp writes the unique name into pattern and creates the file. The file is removed again
    // so that xauth starts without one and makes its own.
    int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    file_ = pattern;
    std::remove(file_.c_str());
  }
  void TearDown() override { std::remove(file_.c_str()); }

  void Xauth(const std::string& command) {
    // The -f option keeps the user's own authority file out of the test. Output is discarded, so
    // the assertion prints the command line instead; a failure there returns from this helper
    // only, and the test goes on.
    std::string line = "xauth -q -f " + file_ + " " + command + " >/dev/null 2>&1";
    ASSERT_EQ(0, std::system(line.c_str())) << line;
  }

  template <typename Entry, typename Read, typename Dispose>
  std::string Entries(const std::string& path, Read read, Dispose dispose) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "no file";
    std::string out;
    // A null pointer is marked apart from an empty field, "0(null):" against "0:", because the
    // libraries could differ in just that. Bytes are printed as unsigned numbers, so 0xFF appears
    // as 255 and not -1.
    auto field = [](const char* p, int n) {
      std::string s = std::to_string(n) + (p ? ":" : "(null):");
      for (int i = 0; p && i < n; ++i) s += std::to_string(static_cast<uint8_t>(p[i])) + ",";
      return s + " ";
    };
    // The reader returns null both at the end of the file and for an entry that is cut off, so the
    // text up to here cannot tell the two apart.
    while (Entry* e = read(f)) {
      out += std::to_string(e->family) + " " + field(e->address, e->address_length) +
             field(e->number, e->number_length) + field(e->name, e->name_length) +
             field(e->data, e->data_length) + "\n";
      dispose(e);
    }
    // The end position shows how much of a broken entry was consumed, which must match as well.
    out += "end at " + std::to_string(std::ftell(f));
    std::fclose(f);
    return out;
  }

  void ExpectSameEntries(const std::string& path) {
    // The leading :: is needed because the fixture's own method Xauth hides the library's type of
    // that name. Each pass opens the file anew, so both readers start at its first byte.
    std::string theirs = Entries<::Xauth>(path, XauReadAuth, XauDisposeAuth);
    std::string ours = Entries<OwnXauth>(path, OwnXauReadAuth, OwnXauDisposeAuth);
    EXPECT_EQ(theirs, ours);
  }

  std::string file_;
};

// The entries mix network and local addresses, several authorisation names, and data of 16, 10 and
// 1 bytes, so the cuts below fall into fields of many lengths.
TEST_F(AuthorityFileCompare, EntriesOfSeveralNamesAndEveryTruncationReadTheSame) {
  Xauth("add 127.0.0.1:7 MIT-MAGIC-COOKIE-1 00112233445566778899aabbccddeeff");
  Xauth("add quillon/unix:3 XDM-AUTHORIZATION-1 00010203040506070809");
  Xauth("add 127.0.0.1:9 SOME-OTHER-NAME 7f");
  Xauth("add 10.1.2.3:0 MIT-MAGIC-COOKIE-1 ff");
  ExpectSameEntries(file_);
  std::string whole;
  {
    FILE* f = std::fopen(file_.c_str(), "rb");
    ASSERT_TRUE(f);
    // The character is kept as an int so that a data byte of 0xFF, as in the last entry added, is
    // not taken for EOF.
    for (int c; (c = std::fgetc(f)) != EOF;) whole += static_cast<char>(c);
    std::fclose(f);
  }
  // Had xauth written nothing, the loop below would compare next to nothing and still pass.
  ASSERT_GT(whole.size(), 40u);
  std::string cut = file_ + ".cut";
  // Stops before the full length, which was compared above. A cut of 0 gives an empty file, and a
  // cut between two entries a shorter but valid one.
  for (size_t n = 0; n < whole.size(); ++n) {
    FILE* f = std::fopen(cut.c_str(), "wb");
    std::fwrite(whole.data(), 1, n, f);
    std::fclose(f);
    ExpectSameEntries(cut);
  }
  // TearDown removes only file_, so the second file has to be deleted here.
  std::remove(cut.c_str());
}

}  // namespace
