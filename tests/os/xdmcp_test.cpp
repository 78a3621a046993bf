// The XDMCP display side against a scripted manager on the scripted comms layer and a fake clock: the
// retransmission schedule, a whole session (Willing, Request, Accept, Manage, keepalives), the chooser after
// a broadcast, and the checks of sender, state and lengths that keep strangers from ending the server.
#include <cstring>

#include "access_control.h"
#include "authorization.h"
#include "fake_platform.h"
#include "input_device.h"
#include "os_fixture.h"
#include "server_main.h"
#include "xdmcp.h"
#include "xdmcp_library.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The manager and the stranger share a port and differ only in the last address byte, so telling
// them apart depends on the address.
const Bytes kManager = InetAddress(127, 0, 0, 1, 177);
const Bytes kStranger = InetAddress(127, 0, 0, 9, 177);

// Packet bodies as a manager writes them.
struct Body {
  std::string bytes;
  // Each writer returns the body itself, so the fields of a packet can be chained in wire order.
  Body& Card8(int v) { return bytes.push_back(static_cast<char>(v)), *this; }
  // Numbers go out high byte first: 200 becomes 0x00 0xC8.
  Body& Card16(int v) { return Card8(v >> 8).Card8(v & 0xFF); }
  Body& Card32(uint32_t v) { return Card16(static_cast<int>(v >> 16)).Card16(static_cast<int>(v & 0xFFFF)); }
  // A counted string: 16 bits of length, then the bytes with no terminator. "ok" becomes 00 02 6F
  // 6B, and an empty string is just 00 00.
  Body& Array8(const std::string& s) {
    Card16(static_cast<int>(s.size()));
    bytes += s;
    return *this;
  }
  // Puts the six-byte header in front: version 1, the opcode and the body length, 16 bits each. A
  // negative claimedLength means the true length. The opcode's low byte therefore sits at offset 3
  // of every packet.
  std::string Packet(int opcode, int claimedLength = -1) const {
    Body header;
    header.Card16(1).Card16(opcode).Card16(claimedLength < 0 ? static_cast<int>(bytes.size()) : claimedLength);
    return header.bytes + bytes;
  }
};

// Stands in for the time of the last user input. A test raises it to play a key press or mouse
// move.
uint32_t InputTime = 0;

class XdmcpTest : public OsTest {
 protected:
  // The XDMCP settings are process-wide, so each test sets all of these afresh and does not
  // inherit what an earlier one chose.
  XdmcpTest() {
    std::snprintf(DisplayName, sizeof DisplayName, "7");
    EnabledTransports = kTransportTcpIp;
    XdmcpPort = 177;
    XdmcpInputTime = [] { return InputTime; };
    ManagerChooserDialog = nullptr;
    // The first wait for an answer is 2 seconds, and the later waits in the schedule test grow
    // from it.
    SetXdmcpRetransmitBase(2);
    SetXdmcpSelectFirst(true);
    SetXdmcpOneSession(false);
    SetXdmcpKey("", 0);
    KeepaliveDormancy = 180;
    LastDeviceEventTime.milliseconds = now;
    // The fake clock need not start at zero, so test times are offsets from this point.
    start_ = now;
  }
  // An Accept adds the manager's cookie to the authorizations, so they are cleared here to keep
  // one test's cookie from admitting clients in the next.
  ~XdmcpTest() override {
    CloseXdmcp();
    DisableXdmcp();
    SetAuthorizationFile(nullptr);
    ResetAllAuthorizations();
  }
  // Queries one named host. The socket must be open afterwards, since Receive uses its number to
  // find the scripted socket.
  void StartQuery() {
    SetXdmcpQueryHost("127.0.0.1");
    InitXdmcp();
    ASSERT_GE(XdmcpSocket, 0);
  }
  // Lets the wait run at the given time (milliseconds after the start) with nothing ready.
  void IdleAt(uint32_t ms) {
    // The time is absolute from the start of the test, not a step from the previous call.
    now = start_ + ms;
    uint32_t mask = 0;
    // A result of 0 with an empty mask is a wait that timed out, which lets the retransmission and
    // keepalive timers be looked at.
    XdmcpAfterWait(nullptr, 0, &mask);
  }
  // A datagram from a sender, and the wait that sees it.
  void Receive(const Bytes& from, const std::string& packet) {
    // The datagram is queued before the wait is reported, because the handler reads it during the
    // call below.
    comms.At(XdmcpSocket).datagrams.push_back({from, packet});
    uint32_t mask = SocketBit(XdmcpSocket);
    XdmcpAfterWait(nullptr, 1, &mask);
    EXPECT_EQ(0u, mask & SocketBit(XdmcpSocket)) << "the socket's bit is taken out of the mask";
  }
  // Returns -1 when nothing has been sent yet.
  int LastOpcode() const { return comms.sent.empty() ? -1 : static_cast<uint8_t>(comms.sent.back().bytes[3]); }
  // Opcode 5, Willing: the authentication name, the manager's host name and its status text.
  std::string Willing(const std::string& authentication = "") const {
    return Body().Array8(authentication).Array8("manager").Array8("ready").Packet(5);
  }
  // Plays the manager up to the point where Manage has been sent. From a fresh start the sent list
  // then holds the Query, the Request and the Manage in that order.
  void ReachManage(uint32_t session) {
    StartQuery();
    Receive(kManager, Willing());
    ASSERT_EQ(kXdmAwaitRequestResponse, XdmcpState);
    std::string cookie(16, 'c');
    // Opcode 8, Accept: the session number, an empty authentication name and data, then the
    // authorization name and its 16-byte cookie.
    Receive(kManager, Body().Card32(session).Array8("").Array8("").Array8("MIT-MAGIC-COOKIE-1").Array8(cookie).Packet(8));
    ASSERT_EQ(kXdmAwaitManageResponse, XdmcpState);
  }
  uint32_t start_;
};

TEST_F(XdmcpTest, UnansweredQueriesFollowTheRetransmissionScheduleThenWaitForInput) {
  StartQuery();
  std::vector<uint32_t> sentAt;
  size_t seen = 0;
  // Steps of 100 ms are fine enough to place each query in its exact second.
  for (uint32_t ms = 0; ms <= 130000; ms += 100) {
    IdleAt(ms);
    for (; seen < comms.sent.size(); ++seen) sentAt.push_back(ms / 1000);
    if (XdmcpState == kXdmAwaitUserInput) {
      EXPECT_EQ(126u, ms / 1000) << "gave up 32 seconds after the last query";
      break;
    }
  }
  // The first query went at the start, before the loop saw it.
  sentAt.insert(sentAt.begin(), 0);
  // The loop noted the first query at its own first step, so that entry is removed and the one
  // inserted above stands for it.
  sentAt.erase(sentAt.begin() + 1);
  // The gaps are 2, 4, 8, 16 and 32 seconds, then 32 again, so the doubling stops at 32. One more
  // wait of 32 after second 94 gives the 126 checked in the loop.
  EXPECT_EQ((std::vector<uint32_t>{0, 2, 6, 14, 30, 62, 94}), sentAt);
  EXPECT_EQ(kXdmAwaitUserInput, XdmcpState);
  bool logged = false;
  for (const std::string& line : LogLines()) logged |= line.find("XDM: too many retransmissions") != std::string::npos;
  EXPECT_TRUE(logged);
  for (const FakeDatagram& d : comms.sent) {
    EXPECT_EQ(Bytes(kManager.begin(), kManager.begin() + 8), Bytes(d.address.begin(), d.address.begin() + 8));
    // The single zero byte is a count of no authentication names.
    EXPECT_EQ(Body().Card8(0).Packet(2), d.bytes) << "Query with no authentication names";
  }

  // Nothing more goes out until the user gives input; then the display starts over.
  IdleAt(200000);
  EXPECT_EQ(7u, comms.sent.size());
  // Only a change in the input time matters. The display sends its eighth packet and starts a new
  // round of queries.
  InputTime += 1;
  IdleAt(201000);
  EXPECT_EQ(kXdmCollectQuery, XdmcpState);
  EXPECT_EQ(8u, comms.sent.size());
}

TEST_F(XdmcpTest, ASessionRunsFromWillingToKeepalivesAndItsEndResetsTheServer) {
  // Both addresses are registered, but the preferred one must be the only address in the Request.
  AddXdmcpConnectionAddress(kFamilyInternet, Bytes{10, 9, 8, 7}.data(), 4);
  AddXdmcpConnectionAddress(kFamilyInternet, Bytes{127, 0, 0, 1}.data(), 4, true);
  ReachManage(42);
  // The Request: display 7, connection addresses with the preferred one first, no authentication, the two
  // authorization names.
  const std::string& request = comms.sent[1].bytes;
  ASSERT_EQ(7, static_cast<uint8_t>(request[3]));
  // The read position starts at 6, just past the header, so the readers begin with the display
  // number.
  XdmcpBuffer buffer = {reinterpret_cast<BYTE*>(const_cast<char*>(request.data())), static_cast<int>(request.size()), 6,
                        static_cast<int>(request.size())};
  CARD16 display = 0;
  ARRAY16 types;
  ARRAYofARRAY8 addresses, authorizations;
  ARRAY8 authenticationName, authenticationData, displayId;
  // The reads follow the order on the wire, and the chain stops at the first one that fails, so no
  // field is taken from the wrong place.
  ASSERT_TRUE(XdmcpReadCARD16(&buffer, &display) && XdmcpReadARRAY16(&buffer, &types) &&
              XdmcpReadARRAYofARRAY8(&buffer, &addresses) && XdmcpReadARRAY8(&buffer, &authenticationName) &&
              XdmcpReadARRAY8(&buffer, &authenticationData) && XdmcpReadARRAYofARRAY8(&buffer, &authorizations) &&
              XdmcpReadARRAY8(&buffer, &displayId));
  // Nothing left over means the Request has exactly these fields.
  EXPECT_EQ(0, XdmcpReadRemaining(&buffer));
  EXPECT_EQ(7, display);
  ASSERT_EQ(1, addresses.length) << "only the special host's address";
  ASSERT_EQ(types.length, addresses.length);
  EXPECT_EQ(Bytes({127, 0, 0, 1}), Bytes(addresses.data[0].data, addresses.data[0].data + addresses.data[0].length));
  EXPECT_EQ(0, types.data[0]);
  EXPECT_EQ(0, authenticationName.length);
  EXPECT_EQ(0, authenticationData.length);
  ASSERT_EQ(2, authorizations.length);
  EXPECT_EQ("MIT-MAGIC-COOKIE-1", std::string(reinterpret_cast<char*>(authorizations.data[0].data), 18));
  EXPECT_EQ("XDM-AUTHORIZATION-1", std::string(reinterpret_cast<char*>(authorizations.data[1].data), 19));
  // The library's readers allocate the arrays they fill, so the test has to release them.
  XdmcpDisposeARRAY16(&types);
  XdmcpDisposeARRAYofARRAY8(&addresses);
  XdmcpDisposeARRAYofARRAY8(&authorizations);
  XdmcpDisposeARRAY8(&authenticationName);
  XdmcpDisposeARRAY8(&authenticationData);
  XdmcpDisposeARRAY8(&displayId);
  // Manage names the session and the display class.
  ASSERT_EQ(10, LastOpcode());
  // Past the header come the session number 42 as four bytes, 0x2A last, and then display 7 as two
  // bytes.
  EXPECT_EQ(std::string("\0\0\0\x2a\0\x07", 6), comms.sent.back().bytes.substr(6, 6));
  std::string cookie(16, 'c');
  EXPECT_GT(ValidateAuthorization(18, "MIT-MAGIC-COOKIE-1", 16, cookie.data()), 0) << "the manager's cookie admits";

  // This ties the session to client 5, so its closing later ends the session.
  NoteXdmcpSessionClient(5);
  ASSERT_EQ(kXdmRunSession, XdmcpState);
  // No input: each Alive doubles the keepalive interval, 180, 360, 720 seconds.
  uint32_t at = 0;
  for (uint32_t dormancy : {180u, 360u, 720u}) {
    // One second early nothing may be sent yet; just after the interval the KeepAlive, opcode 13,
    // must go out.
    IdleAt(at + dormancy * 1000 - 1000);
    EXPECT_EQ(kXdmRunSession, XdmcpState);
    IdleAt(at + dormancy * 1000 + 10);
    ASSERT_EQ(kXdmAwaitAliveResponse, XdmcpState) << dormancy;
    EXPECT_EQ(13, LastOpcode());
    // Alive with session running 1 and the right session number, which brings the display back to
    // the running state.
    Receive(kManager, Body().Card8(1).Card32(42).Packet(14));
    EXPECT_EQ(kXdmRunSession, XdmcpState);
    at += dormancy * 1000 + 10;
  }
  // Three Alives double the interval three times: 180, 360, 720, 1440.
  EXPECT_EQ(1440u, KeepaliveDormancy);
  InputTime += 1;
  uint32_t mask = 0;
  // No socket is marked, so this call only gives the code a chance to notice the new input time.
  XdmcpAfterWait(nullptr, 1, &mask);
  EXPECT_EQ(180u, KeepaliveDormancy) << "user input brings the interval back";

  XdmcpClientClosed(6);
  EXPECT_EQ(0u, DispatchException) << "another client leaving ends nothing";
  // The end of the session's own client asks for a server reset and puts the state back to the
  // start of a query.
  XdmcpClientClosed(5);
  EXPECT_EQ(static_cast<uint32_t>(kDispatchReset), DispatchException);
  EXPECT_EQ(kXdmQuery, XdmcpState);
}

TEST_F(XdmcpTest, UnansweredKeepalivesAndADeadAliveEndTheSession) {
  ReachManage(42);
  NoteXdmcpSessionClient(5);
  IdleAt(180500);
  ASSERT_EQ(kXdmAwaitAliveResponse, XdmcpState);
  // Alive with session running 0 says the manager no longer has the session.
  Receive(kManager, Body().Card8(0).Card32(42).Packet(14));
  EXPECT_EQ(static_cast<uint32_t>(kDispatchReset), DispatchException) << "session running 0 resets the server";
  EXPECT_EQ(kXdmCollectQuery, XdmcpState) << "and queries again";

  // No dispatch loop runs here to take the reset, so the flag is cleared by hand. Otherwise the
  // loop below would stop before its first step.
  DispatchException = 0;
  ReachManage(43);
  NoteXdmcpSessionClient(5);
  // The clock stands at 180500 ms, so starting from 400000 puts the next steps well past the
  // keepalive interval of the new session.
  uint32_t at = 400000;
  IdleAt(at += 180000);
  // Each step of 33 seconds is longer than the 32-second limit on a retransmission wait, so every
  // one lets a KeepAlive expire. The loop ends early once the reset is asked for.
  for (int expiry = 0; expiry < 4 && !DispatchException; ++expiry) IdleAt(at += 33000);
  EXPECT_EQ(static_cast<uint32_t>(kDispatchReset), DispatchException) << "four unanswered keepalives";
}

TEST_F(XdmcpTest, PacketsFromStrangersOrInTheWrongStateAreDropped) {
  ReachManage(42);
  // The number of packets is noted so that a reply to any of the dropped ones would show.
  size_t sent = comms.sent.size();
  // Each of these would end the server or change the session if it were believed.
  Receive(kStranger, Body().Card32(42).Array8("dead").Packet(12));
  Receive(kStranger, Body().Card32(42).Packet(11));
  Receive(kStranger, Body().Packet(6));
  Receive(kManager, Body().Packet(6)) ;  // Unwilling after the query was answered
  Receive(kManager, Body().Card8(0).Card32(42).Packet(14));  // Alive before any KeepAlive
  Receive(kManager, Body().Array8("no").Array8("").Array8("").Packet(9));  // Decline after the Accept
  EXPECT_EQ(kXdmAwaitManageResponse, XdmcpState);
  EXPECT_EQ(0u, DispatchException);
  EXPECT_EQ(sent, comms.sent.size());
  // A Refuse for another session is ignored; for this one the display requests again.
  Receive(kManager, Body().Card32(41).Packet(11));
  EXPECT_EQ(kXdmAwaitManageResponse, XdmcpState);
  Receive(kManager, Body().Card32(42).Packet(11));
  EXPECT_EQ(7, LastOpcode());
  EXPECT_EQ(kXdmAwaitRequestResponse, XdmcpState);

  // The manager's own Failed ends the server with its status in the message.
  comms.sent.clear();
  // The Refuse left the display waiting for a Request's answer, so another Accept is needed before
  // a Failed, opcode 12, is in its proper state.
  Receive(kManager, Body().Card32(42).Array8("").Array8("").Array8("").Array8("").Packet(8));
  // The fake platform throws where the server would exit. The control byte in the status text must
  // appear in the log as a question mark.
  EXPECT_THROW(Receive(kManager, Body().Card32(42).Array8("no\x01room").Packet(12)), FakeExit);
  bool logged = false;
  for (const std::string& line : LogLines()) logged |= line.find("XDMCP fatal error: Session failed no?room") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(XdmcpTest, LengthsAreCheckedAgainstTheDatagramBeforeAnyFieldIsRead) {
  StartQuery();
  // A header that claims more than arrived; arrays that claim more than the body; a body longer than its
  // fields; a count of arrays that runs off the end.
  Receive(kManager, Willing().substr(0, 12));
  Receive(kManager, Body().Card16(200).Packet(5));
  Receive(kManager, Body().Array8("").Array8("m").Array8("s").Card8(0).Packet(5));
  Receive(kManager, Body().Array8("").Array8("manager").Packet(5));
  // A bare header that claims 0x7FFF bytes of body, followed by a datagram too short to hold a
  // header.
  Receive(kManager, std::string("\0\x01\0\x05\x7f\xff", 6));
  Receive(kManager, std::string("\0\x01", 2));
  EXPECT_EQ(kXdmCollectQuery, XdmcpState);
  EXPECT_EQ(1u, comms.sent.size());
  Receive(kStranger, Willing());
  EXPECT_EQ(kXdmCollectQuery, XdmcpState) << "a Willing from a host that was not queried";
  // The same answer from the queried host is taken, so the dropped packets left the query in
  // working order.
  Receive(kManager, Willing());
  EXPECT_EQ(kXdmAwaitRequestResponse, XdmcpState);
}

// The same packet is ignored once the query has been answered; here it arrives while the query is
// still open, and ends the server.
TEST_F(XdmcpTest, AnUnwillingQueriedManagerEndsTheServer) {
  StartQuery();
  EXPECT_THROW(Receive(kManager, Body().Array8("x").Array8("busy").Packet(6)), FakeExit);
}

TEST_F(XdmcpTest, BroadcastAnswersAreCollectedAndTheChooserConnectsToThePickedManager) {
  // With this off, a Willing is only collected and the state stays put until the chooser has run.
  SetXdmcpSelectFirst(false);
  const uint8_t loopbackNet[4] = {127, 0, 0, 255};
  AddBroadcastAddress(loopbackNet);
  SetXdmcpBroadcast();
  InitXdmcp();
  ASSERT_EQ(kXdmCollectBroadcast, XdmcpState);
  ASSERT_FALSE(comms.sent.empty());
  // Opcode 1 is the broadcast form of the query.
  EXPECT_EQ(1, static_cast<uint8_t>(comms.sent.back().bytes[3]));
  Bytes second = InetAddress(127, 0, 0, 3, 177);
  Receive(kStranger, Body().Array8("").Array8("first").Array8("idle").Packet(5));
  Receive(second, Body().Array8("").Array8("").Array8("busy").Packet(5));
  EXPECT_EQ(kXdmCollectBroadcast, XdmcpState);
  // This host entry is added only after both answers came in, so the second manager has already
  // been listed without a name.
  comms.hosts.push_back({"named-by-address", kCommsTcpIp, 2, {{127, 0, 0, 3}}});

  // Static, because the chooser is a lambda without captures. It is cleared so that a repeated run
  // starts empty.
  static std::vector<std::string> shown;
  shown.clear();
  ManagerChooserDialog = [] {
    char host[64], status[64];
    int hostLength = sizeof host, statusLength = sizeof status;
    while (NextWillingManager(host, &hostLength, status, &statusLength)) {
      shown.push_back(std::string(host) + "/" + status);
      // The lengths carry the buffer sizes in and are changed by the call, so they are set again
      // before every round.
      hostLength = sizeof host, statusLength = sizeof status;
    }
    // Managers are numbered from 0 in the order listed, so 1 picks the second answer.
    return ChooseWillingManager(1);
  };
  // 2.5 seconds is past the 2-second wait, so the collecting ends and the chooser is called.
  IdleAt(2500);
  EXPECT_EQ((std::vector<std::string>{"first/idle", "/busy"}), shown) << "the second had no name to look up yet";
  EXPECT_EQ(kXdmAwaitRequestResponse, XdmcpState);
  EXPECT_EQ(Bytes(second.begin(), second.begin() + 8), Bytes(comms.sent.back().address.begin(), comms.sent.back().address.begin() + 8));
}

TEST_F(XdmcpTest, AnIndirectQueryGoesToItsHostAndTakesTheFirstWillingManagerWhenAskedTo) {
  // An indirect query, opcode 3, asks this host to pass the request on, so the manager that
  // answers may be another one.
  SetXdmcpIndirectHost("127.0.0.1");
  InitXdmcp();
  ASSERT_EQ(kXdmCollectIndirect, XdmcpState);
  EXPECT_EQ(3, LastOpcode());
  EXPECT_EQ(Bytes(kManager.begin(), kManager.begin() + 8),
            Bytes(comms.sent.back().address.begin(), comms.sent.back().address.begin() + 8));
  // The chosen manager answers from its own address, not the indirect host's.
  Bytes chosen = InetAddress(127, 0, 0, 4, 177);
  Receive(chosen, Body().Array8("").Array8("chosen").Array8("ok").Packet(5));
  EXPECT_EQ(kXdmAwaitRequestResponse, XdmcpState);
  EXPECT_EQ(7, LastOpcode());
  EXPECT_EQ(Bytes(chosen.begin(), chosen.begin() + 8),
            Bytes(comms.sent.back().address.begin(), comms.sent.back().address.begin() + 8));
  // Once a manager is chosen only its address counts, even against the host that was first
  // queried.
  Receive(kManager, Body().Card32(1).Array8("").Array8("").Array8("").Array8("").Packet(8));
  EXPECT_EQ(kXdmAwaitRequestResponse, XdmcpState) << "an Accept from the indirect host, not the chosen manager";
}

TEST_F(XdmcpTest, AKeyOffersXdmAuthenticationAndItsKeyTextIsReadAsHexOrRaw) {
  // The 18 characters are "0x" and 16 hex digits, each pair giving one key byte.
  SetXdmcpKey("0x0102030405060708", 18);
  StartQuery();
  EXPECT_EQ(Bytes({1, 2, 3, 4, 5, 6, 7, 8}), Bytes(XdmAuthenticationKey, XdmAuthenticationKey + 8));
  EXPECT_EQ(Body().Card8(1).Array8("XDM-AUTHENTICATION-1").Packet(2), comms.sent.back().bytes);
  // The first query is closed so that StartQuery can begin again with the second key.
  CloseXdmcp();
  SetXdmcpKey("secret", 6);
  StartQuery();
  // Text without the prefix is taken as it stands from byte 1 on. Byte 0 is zero, and the unused
  // byte at the end is zero too.
  EXPECT_EQ(Bytes({0, 's', 'e', 'c', 'r', 'e', 't', 0}), Bytes(XdmAuthenticationKey, XdmAuthenticationKey + 8));

  // The Request carries the random number wrapped with the key; an Accept must prove the key with the
  // random number plus one, else the server ends.
  Receive(kManager, Willing("XDM-AUTHENTICATION-1"));
  ASSERT_EQ(kXdmAwaitRequestResponse, XdmcpState);
  Bytes wrapped(8);
  // The test wraps the random number itself with the shared key and looks for that name and data
  // pair as one run inside the Request.
  XdmcpWrap(XdmAuthenticationRandom, XdmAuthenticationKey, wrapped.data(), 8);
  EXPECT_NE(std::string::npos, comms.sent.back().bytes.find(Body().Array8("XDM-AUTHENTICATION-1").Array8(std::string(wrapped.begin(), wrapped.end())).bytes));
  XdmAuthKeyRec answer;
  std::memcpy(answer.data, XdmAuthenticationRandom, 8);
  // The proof is the random number plus one, wrapped with the same key, which only a holder of the
  // key can produce.
  XdmcpIncrementKey(&answer);
  Bytes proof(8);
  XdmcpWrap(answer.data, XdmAuthenticationKey, proof.data(), 8);
  std::string good(proof.begin(), proof.end()), bad = good;
  // One flipped bit is enough to make the proof wrong.
  bad[0] ^= 1;
  Body accept;
  accept.Card32(7).Array8("XDM-AUTHENTICATION-1").Array8(good).Array8("").Array8("");
  Receive(kManager, accept.Packet(8));
  EXPECT_EQ(kXdmAwaitManageResponse, XdmcpState);
  // The Refuse brings the display back to waiting for an Accept, the only state in which the
  // forged one would be examined.
  Receive(kManager, Body().Card32(7).Packet(11));
  ASSERT_EQ(kXdmAwaitRequestResponse, XdmcpState);
  Body forged;
  forged.Card32(7).Array8("XDM-AUTHENTICATION-1").Array8(bad).Array8("").Array8("");
  EXPECT_THROW(Receive(kManager, forged.Packet(8)), FakeExit);
  // Neither form of the key may reach the log, even after the fatal error.
  for (const std::string& line : LogLines()) {
    EXPECT_EQ(std::string::npos, line.find("secret"));
    EXPECT_EQ(std::string::npos, line.find("0102030405060708"));
  }
}

}  // namespace
