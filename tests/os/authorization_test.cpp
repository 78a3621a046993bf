// Authorization: authority files in the X authority format, MIT-MAGIC-COOKIE-1 cookies, and
// XDM-AUTHORIZATION-1 blocks wrapped with the build's XDMCP library, against replays, clock skew, wrong
// random numbers and blocks captured from another host.
#include <cstdio>
#include <cstring>
#include <fstream>

#include "access_control.h"
#include "authorization.h"
#include "os_fixture.h"
#include "xdmcp_library.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The clock that validation reads. It outlives the fixture, so a test that moves it must set it
// back for the tests after it.
uint32_t FakeSeconds = 1700000000;

// One record of an authority file as a test states it; the address and number fields are filled in
// by WriteAuthority.
struct Entry {
  std::string name;
  Bytes data;
  uint16_t family = 0;
};

// Puts a 16-bit length, high byte first, before the bytes: an 18-byte name gets 00 12.
std::string Counted(const std::string& bytes) {
  std::string out;
  out.push_back(static_cast<char>(bytes.size() >> 8));
  out.push_back(static_cast<char>(bytes.size() & 0xFF));
  return out + bytes;
}

class AuthorizationTest : public OsTest {
 protected:
  AuthorizationTest() {
    // The function reads FakeSeconds on each call, so changing the variable moves the clock at
    // once.
    AuthorizationSeconds = [] { return FakeSeconds; };
    ClearAccessModes();
    LocalHostAllowed = 0;
    ClearAllowedHosts();
  }
  ~AuthorizationTest() override {
    // The loaded entries and the file name are global, so they are dropped here before the file
    // goes.
    SetAuthorizationFile(nullptr);
    ResetAllAuthorizations();
    std::remove(file_.c_str());
  }
  // Writes the records in file order, optionally keeping only the first cut bytes. The reset at
  // the end drops what an earlier file loaded, and the next Validate reads the new one.
  void WriteAuthority(const std::vector<Entry>& entries, size_t cut = std::string::npos) {
    std::string bytes;
    for (const Entry& e : entries) {
      bytes.push_back(static_cast<char>(e.family >> 8));
      bytes.push_back(static_cast<char>(e.family));
      bytes += Counted("\x7f\0\0\x01") + Counted("0") + Counted(e.name) + Counted(std::string(e.data.begin(), e.data.end()));
    }
    std::ofstream(file_, std::ios::binary) << bytes.substr(0, cut);
    SetAuthorizationFile(file_.c_str());
    ResetAllAuthorizations();
  }
  // Yields the id of the matching entry, or -1 for a refusal. Without a peer the address is null
  // with length 0, and the block's address is then not compared with a connection.
  int Validate(const std::string& name, const Bytes& data, const Bytes* peer = nullptr) {
    return ValidateAuthorizationFrom(static_cast<unsigned>(name.size()), name.data(),
                                     static_cast<unsigned>(data.size()), reinterpret_cast<const char*>(data.data()),
                                     peer ? peer->data() : nullptr, peer ? static_cast<int>(peer->size()) : 0);
  }
  // An XDM-AUTHORIZATION-1 block as a client makes it: random number, address and port, time; wrapped.
  static Bytes Block(const Bytes& key, const Bytes& random, uint32_t time, const Bytes& hostAndPort) {
    // Bytes 0-7 take the random number, 8-13 the address and port, 14-17 the time with its high
    // byte first; 18-23 stay zero. The time 1700000000 is stored as 65 53 F1 00.
    Bytes plain(24, 0);
    std::memcpy(plain.data(), random.data(), 8);
    std::memcpy(plain.data() + 8, hostAndPort.data(), 6);
    for (int i = 0; i < 4; ++i) plain[14 + i] = static_cast<uint8_t>(time >> (24 - 8 * i));
    Bytes wrapped(24);
    // The cast is there because XdmcpWrap takes the key as a non-const pointer; the result has the
    // same 24 bytes as the plain block.
    XdmcpWrap(plain.data(), const_cast<uint8_t*>(key.data()), wrapped.data(), 24);
    return wrapped;
  }
  std::string file_ = "authority" + std::to_string(reinterpret_cast<uintptr_t>(this) & 0xFFFF);
};

const Bytes kCookie = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
// Byte 0 must be zero: the key has 56 bits in its other seven bytes, and an entry with anything
// else there is refused.
const Bytes kKey = {0, 0x13, 0x57, 0x9b, 0xdf, 0x24, 0x68, 0xac};
const Bytes kRandom = {1, 2, 3, 4, 5, 6, 7, 8};
const Bytes kClient = {127, 0, 0, 1, 0x9c, 0x40};  // 127.0.0.1 port 40000

TEST_F(AuthorizationTest, CookiesAdmitOnlyTheExactBytesAndNamesAreCompared) {
  // The entry with the unknown name takes no number, so the two cookies are 1 and 2 although they
  // are second and third in the file.
  WriteAuthority({{"OTHER-NAME", {1, 2}}, {"MIT-MAGIC-COOKIE-1", kCookie}, {"MIT-MAGIC-COOKIE-1", {9, 9, 9}}});
  EXPECT_EQ(1, Validate("MIT-MAGIC-COOKIE-1", kCookie)) << "ids count the protocols' entries from 1";
  EXPECT_EQ(2, Validate("MIT-MAGIC-COOKIE-1", {9, 9, 9}));
  // A cookie that is a true prefix and one that differs in a single bit must both fail, so neither
  // a comparison over the shorter length nor a partial one would pass.
  Bytes shorter(kCookie.begin(), kCookie.end() - 1), changed = kCookie;
  changed[7] ^= 1;
  EXPECT_EQ(-1, Validate("MIT-MAGIC-COOKIE-1", shorter));
  EXPECT_EQ(-1, Validate("MIT-MAGIC-COOKIE-1", changed));
  EXPECT_EQ(-1, Validate("MIT-MAGIC-COOKIE-", kCookie));
  // Knowing the data of an entry is no use when its protocol is not supported.
  EXPECT_EQ(-1, Validate("OTHER-NAME", {1, 2}));
  EXPECT_EQ(-1, Validate("", kCookie));
  EXPECT_EQ(0, LocalHostAllowed) << "a file with authorizations does not allow the local host";
}

TEST_F(AuthorizationTest, AFileWithoutKnownNamesOrCutShortAllowsWhatItHolds) {
  WriteAuthority({{"SOME-OTHER", kCookie}});
  EXPECT_EQ(-1, Validate("MIT-MAGIC-COOKIE-1", kCookie));
  EXPECT_EQ(1, LocalHostAllowed) << "no authorization loaded: the local host is allowed";

  // Put back to 0, because the file without known names has just set it to 1.
  LocalHostAllowed = 0;
  std::vector<Entry> two = {{"MIT-MAGIC-COOKIE-1", kCookie}, {"MIT-MAGIC-COOKIE-1", {5, 5, 5, 5}}};
  WriteAuthority(two, 2 + 6 + 3 + 20 + 18 + 5);  // the second entry cut inside its name
  // A damaged record at the end does not cost the complete ones before it.
  EXPECT_EQ(1, Validate("MIT-MAGIC-COOKIE-1", kCookie));
  EXPECT_EQ(-1, Validate("MIT-MAGIC-COOKIE-1", {5, 5, 5, 5}));
}

TEST_F(AuthorizationTest, AfterAResetTheFileIsReadAgainAndIdsStartAtOne) {
  WriteAuthority({{"MIT-MAGIC-COOKIE-1", {1}}, {"MIT-MAGIC-COOKIE-1", kCookie}});
  EXPECT_EQ(2, Validate("MIT-MAGIC-COOKIE-1", kCookie));
  // The second file lacks the first entry, so the cookie moves from id 2 to 1 and the old data no
  // longer admits anyone.
  WriteAuthority({{"MIT-MAGIC-COOKIE-1", kCookie}});
  EXPECT_EQ(1, Validate("MIT-MAGIC-COOKIE-1", kCookie));
  EXPECT_EQ(-1, Validate("MIT-MAGIC-COOKIE-1", {1}));
}

TEST_F(AuthorizationTest, XdmBlocksAreAcceptedOnceWithinTheWindowOfTheLearnedClock) {
  Bytes entry = kRandom;
  // The entry is 16 bytes: the 8-byte random number the block must contain, then the 8-byte key it
  // is wrapped with.
  entry.insert(entry.end(), kKey.begin(), kKey.end());
  WriteAuthority({{"XDM-AUTHORIZATION-1", entry}, {"XDM-AUTHORIZATION-1", {1, 2, 3, 4, 5, 6, 7, 8}}});
  EXPECT_EQ(-1, Validate("XDM-AUTHORIZATION-1", {})) << "an empty block";

  // A wrong random number under the right key proves nothing and must not teach the clock.
  uint32_t now = FakeSeconds;
  Bytes stranger = {8, 7, 6, 5, 4, 3, 2, 1};
  // Had this refused block set the offset to 100000, the next one at 30 seconds would lie far
  // outside the 1200-second window and fail.
  EXPECT_EQ(-1, Validate("XDM-AUTHORIZATION-1", Block(kKey, stranger, now + 100000, kClient)));
  // The first block that proves the key and random number sets the clock offset, here 30 seconds,
  // and later times are measured against it.
  Bytes first = Block(kKey, kRandom, now + 30, kClient);
  EXPECT_EQ(1, Validate("XDM-AUTHORIZATION-1", first));
  EXPECT_EQ(-1, Validate("XDM-AUTHORIZATION-1", first)) << "the same block again";
  // The clock learned an offset of 30 seconds: 1200 seconds either side passes, 1201 does not.
  EXPECT_EQ(1, Validate("XDM-AUTHORIZATION-1", Block(kKey, kRandom, now + 30 + 1200, kClient)));
  EXPECT_EQ(1, Validate("XDM-AUTHORIZATION-1", Block(kKey, kRandom, now + 30 - 1200, kClient)));
  EXPECT_EQ(-1, Validate("XDM-AUTHORIZATION-1", Block(kKey, kRandom, now + 30 + 1201, kClient)));
  EXPECT_EQ(-1, Validate("XDM-AUTHORIZATION-1", Block(kKey, kRandom, now + 30 - 1201, kClient)));
  Bytes otherKey = kKey;
  otherKey[3] ^= 0x10;
  EXPECT_EQ(-1, Validate("XDM-AUTHORIZATION-1", Block(otherKey, kRandom, now + 31, kClient)));
  // Only a whole block of 24 bytes is taken; 20 bytes fail even under the right key.
  Bytes cut = Block(kKey, kRandom, now + 32, kClient);
  cut.resize(20);
  EXPECT_EQ(-1, Validate("XDM-AUTHORIZATION-1", cut));

  // Once the replay has aged out of the window the block is new again.
  FakeSeconds += 1300;
  // Its time is 1330 seconds past the old clock, which is 1300 from the learned time and would
  // have been refused before the clock moved. Measured from the new clock it is right on the
  // offset.
  EXPECT_EQ(1, Validate("XDM-AUTHORIZATION-1", Block(kKey, kRandom, FakeSeconds + 30, kClient)));
  // The clock is shared with the tests that follow.
  FakeSeconds = now;
}

TEST_F(AuthorizationTest, AnXdmBlockMustNameTheConnectingTcpClient) {
  Bytes entry = kRandom;
  entry.insert(entry.end(), kKey.begin(), kKey.end());
  WriteAuthority({{"XDM-AUTHORIZATION-1", entry}});
  Bytes peer = InetAddress(127, 0, 0, 1, 40000), other = InetAddress(127, 0, 0, 2, 40000);
  Bytes otherPort = InetAddress(127, 0, 0, 1, 40001);
  uint32_t time = FakeSeconds + 30;
  // The address and the port inside the block must each match the connection; one wrong part is
  // enough for a refusal.
  EXPECT_EQ(-1, Validate("XDM-AUTHORIZATION-1", Block(kKey, kRandom, time, kClient), &other));
  EXPECT_EQ(-1, Validate("XDM-AUTHORIZATION-1", Block(kKey, kRandom, time, kClient), &otherPort));
  // These are the same bytes that were refused twice above, so a refusal for the wrong peer does
  // not enter the block among the replays.
  EXPECT_EQ(1, Validate("XDM-AUTHORIZATION-1", Block(kKey, kRandom, time, kClient), &peer));
}

TEST_F(AuthorizationTest, XdmKeysMustBeFiftySixBitsAndManagerKeysAreUnwrappedWithTheSessionKey) {
  Bytes longKey = kRandom;
  Bytes badKey = kKey;
  badKey[0] = 1;
  longKey.insert(longKey.end(), badKey.begin(), badKey.end());
  WriteAuthority({{"XDM-AUTHORIZATION-1", longKey}, {"XDM-AUTHORIZATION-1", {1, 2, 3}}});
  // The block is wrapped with the same key as the entry and holds the right random number, so the
  // refusal comes from the key's nonzero first byte.
  EXPECT_EQ(-1, Validate("XDM-AUTHORIZATION-1", Block(badKey, kRandom, FakeSeconds + 30, kClient)));

  // An Accept's 16 bytes wrapped with the session key: bytes 0-7 are the key (byte 0 forced to 0), the
  // random number is the session's own.
  Bytes sessionKey = {0, 9, 8, 7, 6, 5, 4, 3};
  // Both session values have to be in place before the manager's data is added, since they supply
  // the unwrapping key and the random number of the new entry.
  std::memcpy(XdmAuthenticationKey, sessionKey.data(), 8);
  std::memcpy(XdmAuthenticationRandom, kRandom.data(), 8);
  // After unwrapping, byte 0 changes from 0x55 to 0 and the first eight bytes equal kKey, which is
  // why a block made with kKey passes below.
  Bytes plain = {0x55, 0x13, 0x57, 0x9b, 0xdf, 0x24, 0x68, 0xac, 0, 0, 0, 0, 0, 0, 0, 0}, wrapped(16);
  XdmcpWrap(plain.data(), sessionKey.data(), wrapped.data(), 16);
  EXPECT_EQ(1, AddManagerAuthorization(19, "XDM-AUTHORIZATION-1", 16, reinterpret_cast<char*>(wrapped.data())));
  EXPECT_GT(Validate("XDM-AUTHORIZATION-1", Block(kKey, kRandom, FakeSeconds + 30, kClient)), 0);
  // Storing under a protocol name that is not known returns 0 in place of an id.
  EXPECT_EQ(0, StoreAuthorization(4, "NONE", 3, "abc"));
}

}  // namespace
