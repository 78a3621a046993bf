// Host access control on the scripted comms layer: address conversion, admission by host, the hosts file,
// and the ChangeHosts, ListHosts and SetAccessControl answers for local and remote clients.
#include <cstdio>
#include <fstream>

#include "access_control.h"
#include "authorization.h"
#include "os_fixture.h"
#include "heap.h"
#include "server_main.h"

namespace {

const std::vector<uint8_t> kRemote = InetAddress(192, 0, 2, 5, 6001);
const std::vector<uint8_t> kLoopback = InetAddress(127, 0, 0, 1, 40000);

// Puts the access-control globals into a known state for each test: TCP/IP only, an empty host
// list, the local host not yet allowed and checking switched on. Tests then loosen one rule at a
// time.
class AccessControlTest : public OsTest {
 protected:
  AccessControlTest() {
    EnabledTransports = kTransportTcpIp;
    comms.protocols = {kCommsTcpIp};
    SetAuthorizationFile(nullptr);
    ResetAllAuthorizations();
    ClearAccessModes();
    RebuildSelfAddresses();
    ClearAllowedHosts();
    LocalHostAllowed = 0;
    HostAccessControl = 1;
    AllClientsLocal = 0;
    HostsFileName[0] = '\0';
  }
  ~AccessControlTest() override {
    ClearAllowedHosts();
    HostsFileName[0] = '\0';
    // Removing a file that a test never wrote just fails, and the result is ignored.
    std::remove(hostsFile_.c_str());
  }
  bool Refused(const std::vector<uint8_t>& address) {
    return IsHostRefused(address.data(), static_cast<int>(address.size()));
  }
  // The scripted peer address is what later decides whether requests from this client count as
  // local.
  ClientRecord* ClientFrom(int socket, const std::vector<uint8_t>& address) {
    ClientRecord* client = AddClient(socket);
    comms.At(socket).peer = address;
    return client;
  }
  void WriteHostsFile(const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // anything reads it. Binary mode keeps the line endings as the test wrote them.
    std::ofstream(hostsFile_, std::ios::binary) << text;
    std::snprintf(HostsFileName, sizeof HostsFileName, "%s", hostsFile_.c_str());
  }
  // The ListHosts body as {family, address bytes} entries, and its padded length.
  std::vector<std::pair<int, std::vector<uint8_t>>> Listed(int* enabled, int* bytes) {
    // GetAllowedHostList hands over an allocated buffer, which must be released with Xdealloc once
    // the entries are copied out.
    uint8_t* data = nullptr;
    int count = 0;
    EXPECT_EQ(0, GetAllowedHostList(&data, &count, bytes, enabled));
    std::vector<std::pair<int, std::vector<uint8_t>>> out;
    const uint8_t* p = data;
    for (int i = 0; i < count; ++i) {
      // An entry has a 4-byte head, with the family in byte 0 and the unpadded length in bytes 2
      // and 3, low byte first.
      int length = p[2] | p[3] << 8;
      out.push_back({p[0], std::vector<uint8_t>(p + 4, p + 4 + length)});
      // The address is padded to a multiple of 4: length 10 gives 13 / 4 * 4 = 12, so the entry
      // takes 16 bytes.
      p += 4 + (length + 3) / 4 * 4;
    }
    // The walk over the entries must end exactly at the reported length, or the head or padding
    // was read wrongly.
    EXPECT_EQ(*bytes, static_cast<int>(p - data));
    Xdealloc(data);
    return out;
  }
  std::string hostsFile_ = "hosts" + std::to_string(reinterpret_cast<uintptr_t>(this) & 0xFFFF) + ".txt";
};

TEST_F(AccessControlTest, CommsAddressesConvertToHostFamilies) {
  struct Case {
    std::vector<uint8_t> comms;
    int family, length;
    size_t offset;
  };
  // The first two bytes hold the comms family, low byte first. The DECnet address has its length
  // word at offset 22 and the node address at 24.
  std::vector<uint8_t> decnet(28, 0), spx(12, 7), xremote = {248, 0, 1, 2};
  decnet[0] = 12, decnet[22] = 2, decnet[23] = 0, decnet[24] = 0x11, decnet[25] = 0x22;
  spx[0] = 244, spx[1] = 0;
  // Offset and length describe the host part inside the comms address. For DECnet the part begins
  // at the length word, so its length is 2 + 2 = 4. The last case ends at offset 5, while a TCP/IP
  // host needs offsets 4 to 7.
  const Case cases[] = {
      {kRemote, kFamilyInternet, 4, 4}, {decnet, kFamilyDecnet, 4, 22}, {spx, kFamilySpx, 10, 2},
      {{0, 0, 1, 2}, kFamilyLocal, 0, 0}, {{}, kFamilyLocal, 0, 0},     {xremote, -1, 4, 0},
      {{2, 0, 0, 0, 127}, -1, 5, 0},  // a TCP/IP address too short to hold its host
  };
  for (const Case& c : cases) {
    // The length goes in as the size of the whole address and comes back as the size of the host
    // part.
    int length = static_cast<int>(c.comms.size());
    const uint8_t* address = nullptr;
    EXPECT_EQ(c.family, ConvertPeerAddress(c.comms.data(), &length, &address)) << c.comms.size();
    if (c.family < 0) continue;
    EXPECT_EQ(c.length, length);
    // Pointers are compared, not bytes: the result points into the caller's address and is valid
    // only as long as that is.
    EXPECT_EQ(c.comms.data() + c.offset, address);
  }
}

TEST_F(AccessControlTest, AdmissionByHostFollowsTheListTheLocalRulesAndTheSwitch) {
  EXPECT_TRUE(Refused(kRemote));
  EXPECT_TRUE(Refused(kLoopback)) << "no authorization loaded has not yet allowed the local host";
  EXPECT_FALSE(Refused({248, 0, 1, 2})) << "XRemote is never refused by host";

  // With no authorization at all the local host (the loopback network included) is allowed; remote is not.
  ResetAllAuthorizations();
  // Validation with an empty name still loads the authorizations; finding none is what sets
  // LocalHostAllowed.
  ValidateAuthorization(0, nullptr, 0, nullptr);
  EXPECT_EQ(1, LocalHostAllowed);
  EXPECT_FALSE(Refused(kLoopback));
  EXPECT_FALSE(Refused({0, 0}));
  EXPECT_TRUE(Refused(kRemote));

  // XDMCP deciding access keeps the local host out.
  LocalHostAllowed = 0;
  LetXdmcpDecideAccess();
  // Once XDMCP decides access this call has no effect, so the flag stays 0 and loopback is refused
  // again.
  AllowLocalHost();
  EXPECT_EQ(0, LocalHostAllowed);
  EXPECT_TRUE(Refused(kLoopback));

  const uint8_t remoteHost[4] = {192, 0, 2, 5};
  ASSERT_TRUE(AddAllowedHost(kFamilyInternet, remoteHost, 4));
  EXPECT_FALSE(Refused(kRemote));
  // With the switch off a host that is not on the list gets in too.
  SetHostAccessControl(0);
  EXPECT_FALSE(Refused(InetAddress(198, 51, 100, 1)));
}

TEST_F(AccessControlTest, ASelfAddressOnTheListAdmitsLocalClients) {
  comms.hosts.push_back({"quillonpc", kCommsTcpIp, 2, {{192, 0, 2, 77}}});
  AddSelfAddress(kCommsTcpIp, nullptr);
  // Knowing the machine's own address admits nobody; it has to be on the allowed list as well.
  EXPECT_TRUE(Refused({0, 0}));
  const uint8_t self[4] = {192, 0, 2, 77};
  AddAllowedHost(kFamilyInternet, self, 4);
  // One listed self address admits the local transport and loopback, not only connections that
  // come from that very address.
  EXPECT_FALSE(Refused({0, 0}));
  EXPECT_FALSE(Refused(kLoopback));
  EXPECT_FALSE(Refused(InetAddress(192, 0, 2, 77, 5000)));
}

TEST_F(AccessControlTest, ChangeHostsFromALocalClientEditsTheListAndListHostsShowsItNewestFirst) {
  ClientRecord* local = ClientFrom(4, kLoopback);
  const uint8_t first[4] = {127, 0, 0, 1}, second[4] = {192, 0, 2, 9};
  const uint8_t spx[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(0, InsertHostForClient(local, kFamilyInternet, 4, first));
  EXPECT_EQ(0, InsertHostForClient(local, kFamilySpx, 10, spx));
  EXPECT_EQ(0, InsertHostForClient(local, kFamilyInternet, 4, second));
  // The repeated insert neither adds an entry nor moves the old one: the host stays last in the
  // list below.
  EXPECT_EQ(0, InsertHostForClient(local, kFamilyInternet, 4, first)) << "a second insert is no error";
  int enabled = 0, bytes = 0;
  auto listed = Listed(&enabled, &bytes);
  EXPECT_EQ(1, enabled);
  ASSERT_EQ(3u, listed.size());
  EXPECT_EQ(std::vector<uint8_t>(second, second + 4), listed[0].second);
  EXPECT_EQ(kFamilySpx, listed[1].first);
  EXPECT_EQ(std::vector<uint8_t>(first, first + 4), listed[2].second);
  // Each entry is 4 bytes of head plus the padded address: 4 + 4, 4 + 12 and 4 + 4 make 32.
  EXPECT_EQ(8 + 16 + 8, bytes) << "the SPX address is padded to 12";

  EXPECT_EQ(0, DeleteHostForClient(local, kFamilyInternet, 4, second));
  EXPECT_EQ(0, DeleteHostForClient(local, kFamilyInternet, 4, second)) << "deleting a missing host is no error";
  EXPECT_EQ(2u, Listed(&enabled, &bytes).size());
  EXPECT_EQ(0, ApplyAccessControlRequest(local, 0));
  Listed(&enabled, &bytes);
  EXPECT_EQ(0, enabled);
}

// Error 2 comes with the value at fault: the family itself when it is unknown, as with 7, and the
// length when that does not fit the family, as with 5 for an Internet address.
TEST_F(AccessControlTest, BadFamiliesAndLengthsGetBadValueWithTheOffendingValue) {
  ClientRecord* local = ClientFrom(4, kLoopback);
  const uint8_t bytes[8] = {2, 0, 0x11, 0x22, 0, 0, 0, 0};
  struct Case {
    int family, length, error;
    uint32_t value;
  };
  const Case cases[] = {
      {kFamilyInternet, 5, 2, 5}, {kFamilyInternet, 3, 2, 3}, {kFamilySpx, 4, 2, 4}, {7, 4, 2, 7},
      {kFamilyChaos, 2, 2, 2},    {kFamilyDecnet, 1, 2, 1},  {kFamilyDecnet, 3, 2, 3},
      {kFamilyDecnet, 4, 0, 0},  // length word 2 + 2: the whole node address
  };
  for (const Case& c : cases) {
    // Cleared for each case, so the accepted one shows that success leaves it at 0 and no value
    // carries over.
    local->errorValue = 0;
    EXPECT_EQ(c.error, InsertHostForClient(local, c.family, c.length, bytes)) << c.family << "/" << c.length;
    EXPECT_EQ(c.value, local->errorValue) << c.family << "/" << c.length;
  }
}

TEST_F(AccessControlTest, RemoteClientsMayNotChangeTheListOrTheSwitch) {
  ClientRecord* remote = ClientFrom(5, kRemote);
  const uint8_t host[4] = {192, 0, 2, 5};
  EXPECT_EQ(10, InsertHostForClient(remote, kFamilyInternet, 4, host));
  // A length of 5 alone would give error 2; getting 10 shows that the right to change the list is
  // tested first.
  EXPECT_EQ(10, DeleteHostForClient(remote, kFamilyInternet, 5, host)) << "access is checked before the length";
  EXPECT_EQ(10, ApplyAccessControlRequest(remote, 0));
  EXPECT_EQ(1, HostAccessControl);
  comms.At(5).peerError = 57;
  EXPECT_FALSE(IsLocalConnection(remote)) << "a peer whose address cannot be had is not local";
  // The override wins even though the peer's address still cannot be had.
  AllClientsLocal = 1;
  EXPECT_EQ(0, InsertHostForClient(remote, kFamilyInternet, 4, host));
  EXPECT_TRUE(IsLocalConnection(ServerClient));
}

// Hosts go to the front of the list as they are read, so the listing runs backwards through the
// file, and through the two addresses of one name as well. Names that do not resolve and blank
// lines add nothing.
TEST_F(AccessControlTest, TheHostsFileIsResolvedPerTransportAndAMissingFileIsAnEmptyList) {
  comms.protocols = {kCommsTcpIp, kCommsDecnet};
  EnabledTransports = kTransportTcpIp | kTransportDecnet;
  comms.hosts.push_back({"twohomed", kCommsTcpIp, 2, {{192, 0, 2, 1}, {198, 51, 100, 1}}});
  comms.hosts.push_back({"vaxen", kCommsDecnet, 12, {{2, 0, 0x34, 0x12}}});
  std::string line(130, 'x');
  // Covers a carriage return before the line feed, an empty line, a DECnet name with its two
  // colons, an unknown name, an overlong line and a last line without a line end.
  WriteHostsFile("twohomed\r\n\nvaxen::\nnowhere\n" + line + "\n127.0.0.1");
  ReadHostsFile();
  int enabled = 0, bytes = 0;
  auto listed = Listed(&enabled, &bytes);
  ASSERT_EQ(4u, listed.size());
  EXPECT_EQ((std::vector<uint8_t>{127, 0, 0, 1}), listed[0].second);
  EXPECT_EQ(kFamilyDecnet, listed[1].first);
  EXPECT_EQ((std::vector<uint8_t>{2, 0, 0x34, 0x12}), listed[1].second);
  EXPECT_EQ((std::vector<uint8_t>{198, 51, 100, 1}), listed[2].second);
  EXPECT_EQ((std::vector<uint8_t>{192, 0, 2, 1}), listed[3].second);
  bool askedWithoutColons = false;
  // The log puts the protocol number before the name, so this is the DECnet lookup with the colons
  // stripped.
  for (const std::string& name : comms.lookedUp) askedWithoutColons |= name == "12 vaxen";
  EXPECT_TRUE(askedWithoutColons);
  for (const std::string& name : comms.lookedUp) EXPECT_LE(name.size(), 124u) << "a long line is cut";

  // Every reading starts afresh; a file that is gone leaves the list empty.
  std::remove(hostsFile_.c_str());
  ReadHostsFile();
  EXPECT_TRUE(Listed(&enabled, &bytes).empty());
}

TEST_F(AccessControlTest, HostPageNamesTheAllowedHostsAndWritesTheFile) {
  comms.hosts.push_back({"named", kCommsTcpIp, 2, {{192, 0, 2, 3}}});
  const uint8_t named[4] = {192, 0, 2, 3}, unnamed[4] = {192, 0, 2, 4};
  AddAllowedHost(kFamilyInternet, unnamed, 4);
  AddAllowedHost(kFamilyInternet, named, 4);
  std::vector<std::string> names;
  // The count includes the host that has no name, while the callback runs only for the one that
  // resolves. The vector travels through the data pointer because a plain function pointer cannot
  // capture it.
  int count = EnumerateAllowedHostNames(
      [](const char* name, void* data) { static_cast<std::vector<std::string>*>(data)->push_back(name); }, &names);
  EXPECT_EQ(2, count);
  EXPECT_EQ(std::vector<std::string>{"named"}, names);
  void* file = OpenHostsFileForWrite(hostsFile_.c_str());
  ASSERT_TRUE(file);
  for (const std::string& name : names) WriteHostsFileLine(name.c_str(), file);
  // Closing comes before the reading below, so that buffered lines have reached the file.
  CloseHostsFile(file);
  std::snprintf(HostsFileName, sizeof HostsFileName, "%s", hostsFile_.c_str());
  ReadHostsFile();
  int enabled = 0, bytes = 0;
  // Reading replaces the list, so the unnamed host, which was never written to the file, is gone.
  EXPECT_EQ(1u, Listed(&enabled, &bytes).size());
}

}  // namespace
