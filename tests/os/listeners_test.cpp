// Listeners, acceptance, refusal, the stale-connection sweep, the authorization audit and closing,
// against the scripted comms layer.
#include <cstring>

#include "os_fixture.h"
#include "server_main.h"
#include "utilities.h"

namespace {

// Display number 3 shows up in the expected addresses as TCP port 6003, object name X$X3 and SPX
// socket 33001. It has to be set before CreateListeners runs.
class ListenersTest : public OsTest {
 protected:
  ListenersTest() { std::snprintf(DisplayName, sizeof DisplayName, "3"); }
  // Listeners are closed before the display number goes back to "0", so the next test starts with
  // no listening sockets.
  ~ListenersTest() override {
    CloseListeners(kAllTransports, 0);
    std::snprintf(DisplayName, sizeof DisplayName, "0");
  }
  std::vector<std::string> BoxTexts() {
    std::vector<std::string> texts;
    for (auto& b : platform.boxes) texts.push_back(b.first);
    return texts;
  }
  // Rows are 0 for TCP/IP, 1 for DECnet, 2 for XRemote and 3 for SPX. The value is a socket
  // number, or -1 once that transport is closed.
  int Listener(int transport) { return TransportTable[transport].listener; }
  // Accepts one connection queued on the TCP/IP listener; returns the new client or null.
  ClientRecord* AcceptOne() {
    int listener = Listener(0);
    comms.At(listener).pendingConnections = 1;
    int before = ClientTableEnd;
    // The ready mask is set by hand, in place of a wait on the sockets, to make AcceptConnections
    // look at this listener.
    ReadyListenerMask = SocketBit(listener);
    AcceptConnections(nullptr, nullptr);
    // Success is seen as growth of ClientTableEnd, so the helper suits tests in which the new
    // client takes the slot at the end of the table. A refused or failed accept leaves the end
    // where it was and gives null.
    return ClientTableEnd > before ? ClientTable[ClientTableEnd - 1] : nullptr;
  }
};

TEST_F(ListenersTest, EachTransportListensWithItsOptionsAndAddress) {
  CreateListeners(kAllTransports, 0);
  ASSERT_TRUE(platform.boxes.empty()) << platform.boxes[0].first;
  // The whole call sequence is compared, so order matters as well as content. Address bytes are
  // decimal: port 6003 is 23 * 256 + 115, and socket 33001 is 128 * 256 + 233.
  std::vector<std::string> expected = {
      "initialise 2", "socket 2 1 0", "setsockopt 0 65535 4 1 4",
      // family 2, port 6003 in network order, address 0, 8 zero bytes
      "bind 0 16: 2 0 23 115 0 0 0 0 0 0 0 0 0 0 0 0", "setsockopt 0 65535 128 0 8", "listen 0 64",
      "initialise 12", "socket 12 1 0",
      // family 12, object name length 4 at 4, "X$X3" at 6
      "bind 1 26: 12 0 0 0 4 0 88 36 88 51 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0", "listen 1 64",
      "initialise 248", "socket 248 1 0", "listen 2 64",
      "initialise 244", "socket 244 1 0",
      // family 244, network and node zero, socket 32998 + 3 = 33001 in network order at 12
      "bind 3 14: 244 0 0 0 0 0 0 0 0 0 0 0 128 233", "listen 3 64", "ioctl 3 527 996 32998"};
  EXPECT_EQ(expected, comms.calls);
  // The four listeners hold sockets 0 to 3, one bit each, which makes 0xF. Closing DECnet on
  // socket 1 and SPX on socket 3 leaves bits 0 and 2, or 0x5.
  EXPECT_EQ(0xFu, ListenerSocketMask);
  EXPECT_EQ(0xFu, WatchedSocketMask);
  CloseListeners(kTransportDecnet | kTransportSpx, 1);
  EXPECT_EQ(0x5u, ListenerSocketMask);
  EXPECT_TRUE(comms.Called("terminate 12"));
  EXPECT_TRUE(comms.Called("terminate 244"));
  EXPECT_FALSE(comms.At(1).open);
  EXPECT_EQ(-1, Listener(1));
}

TEST_F(ListenersTest, TcpBindIsTriedTwentyTimes) {
  // Nineteen failures leave the twentieth and last try to succeed, so no box is shown. With twenty
  // failures the transport is given up.
  comms.bindFailures = 19;
  CreateListeners(kTransportTcpIp, 0);
  EXPECT_EQ(20, comms.CountCalls("bind"));
  EXPECT_EQ(SocketBit(0), ListenerSocketMask);
  EXPECT_TRUE(platform.boxes.empty());
  CloseListeners(kTransportTcpIp, 0);

  // Earlier binds are dropped from the record so that the second count starts from zero.
  comms.calls.clear();
  comms.bindFailures = 20;
  CreateListeners(kTransportTcpIp, 0);
  EXPECT_EQ(20, comms.CountCalls("bind"));
  EXPECT_EQ(0u, ListenerSocketMask);
  // The first text is for the transport that failed. The second follows because no other transport
  // was requested, which leaves no listener at all.
  EXPECT_EQ((std::vector<std::string>{"Cannot create TCP/IP connection.",
                                      "No well known connections created. Clients cannot connect to Quillon."}),
            BoxTexts());
  EXPECT_EQ(kBoxIconWarning, platform.boxes[0].second);
  EXPECT_EQ("Binding TCP socket errno 48", LogLines().at(0));
  EXPECT_TRUE(comms.Called("close 0"));
}

TEST_F(ListenersTest, TransportInitialisationFailuresShowTheirTexts) {
  // Each code selects the reason shown in brackets. TCP/IP has no entry here and still starts, so
  // the box saying that no connections were created does not appear.
  comms.initialiseResult = {{kCommsDecnet, -3}, {kCommsXRemote, -1}, {kCommsSpx, -4}};
  CreateListeners(kAllTransports, 0);
  EXPECT_EQ((std::vector<std::string>{
                "Cannot create DECnet connection (Network not capable of required function).",
                "Cannot create XRemote connection (Network communications interface not loaded).",
                "Cannot create SPX connection (Communications ID invalid)."}),
            BoxTexts());
  EXPECT_EQ(SocketBit(0), ListenerSocketMask);
}

TEST_F(ListenersTest, DebugTransportCarriesEverySocket) {
  // With 4 set in DebugOptions, sockets are made in family 247 and the real family moves to the
  // high byte of the protocol: 2 * 256 is 512 for TCP/IP, and 248 * 256 is 63488 for XRemote.
  DebugOptions = 32 | 4;
  CreateListeners(kTransportTcpIp | kTransportXRemote, 0);
  EXPECT_EQ("initialise 247", comms.calls.at(0));
  EXPECT_TRUE(comms.Called("socket 247 1 512"));
  EXPECT_TRUE(comms.Called("socket 247 1 63488"));
  CloseListeners(kAllTransports, 0);
  EXPECT_TRUE(comms.Called("terminate 247"));
}

TEST_F(ListenersTest, AcceptedConnectionBecomesANonBlockingClient) {
  CreateListeners(kTransportTcpIp | kTransportXRemote, 0);
  ClientRecord* c = AcceptOne();
  ASSERT_NE(nullptr, c);
  int s = c->connection->socket;
  EXPECT_TRUE(comms.Called("ioctl " + std::to_string(s) + " 1 1"));
  // SocketClientTable leads from a socket back to its client slot, so it must agree with the index
  // in the record.
  EXPECT_EQ(c->index, SocketClientTable[s]);
  EXPECT_TRUE(ClientSocketMask & SocketBit(s));
  EXPECT_TRUE(WatchedSocketMask & SocketBit(s));
  EXPECT_FALSE(ClientIsXRemote(c));
  EXPECT_EQ(now, c->connection->acceptTime);

  // The same steps on the XRemote listener show that the kind of client follows from the listener
  // that accepted it.
  int xremote = Listener(2);
  comms.At(xremote).pendingConnections = 1;
  ReadyListenerMask = SocketBit(xremote);
  AcceptConnections(nullptr, nullptr);
  ClientRecord* x = ClientTable[ClientTableEnd - 1];
  ASSERT_NE(c, x);
  EXPECT_TRUE(ClientIsXRemote(x));
}

TEST_F(ListenersTest, NoFreeSlotRefusesWithTheSetupFailureInTheClientsByteOrder) {
  CreateListeners(kTransportTcpIp, 0);
  // Setting the next free slot to the limit makes the table look full without accepting that many
  // clients.
  NextFreeClientSlot = kMaxClients;  // every slot in use
  comms.acceptedReads = {{"B", 0}};
  EXPECT_EQ(nullptr, AcceptOne());
  // The reply is 0 for failure, the text length 33 (0x21), version 11.0 and the length of the rest
  // in 4-byte units. The text and 3 bytes of padding make 36 bytes, hence 9.
  std::string expected = Bytes({0, 0x21, 0, 0x0B, 0, 0, 0, 9}) + "Maximum number of clients reached" + Bytes({0, 0, 0});
  EXPECT_EQ(expected, Written(1));
  EXPECT_FALSE(comms.At(1).open);
  EXPECT_FALSE(ClientSocketMask & SocketBit(1));
  EXPECT_EQ("Maximum number of clients reached", LogLines().back());

  comms.acceptedReads = {{"l", 0}};
  AcceptOne();
  // After "l" the two-byte fields are sent low byte first, so 11 is 0B 00 and 9 is 09 00. The
  // one-byte text length stays as it was.
  EXPECT_EQ(Bytes({0, 0x21, 0x0B, 0, 0, 0, 9, 0}), Written(1).substr(0, 8));
  comms.acceptedReads = {{"x", 0}};
  AcceptOne();
  EXPECT_EQ("", Written(1)) << "no reply to a client that did not send a byte-order byte";
}

TEST_F(ListenersTest, RefusedPeerThatHasNotSpokenYetIsWatchedNotWaitedFor) {
  CreateListeners(kTransportTcpIp, 0);
  NextFreeClientSlot = kMaxClients;
  // Nothing is scripted for the peer to send, so its byte order is unknown and the reply cannot be
  // built yet.
  EXPECT_EQ(nullptr, AcceptOne());
  ASSERT_TRUE(comms.At(1).open) << "kept for its first byte";
  EXPECT_TRUE(WatchedSocketMask & SocketBit(1));
  EXPECT_FALSE(ClientSocketMask & SocketBit(1));
  EXPECT_FALSE(WatchedSocketMask & ListenerSocketMask) << "new connections wait until the refusal ends";
  // No socket is ready here, so only the time counts: 150 ms is still inside the 200 ms limit.
  ServiceRefusals(0, now + 150);
  EXPECT_TRUE(comms.At(1).open);

  comms.Feed(1, "l");
  // Once the byte-order byte is there, the reply goes out, the socket is closed and the listeners
  // are watched again.
  ServiceRefusals(SocketBit(1), now + 100);
  EXPECT_EQ(Bytes({0, 0x21, 0x0B, 0, 0, 0, 9, 0}), Written(1).substr(0, 8));
  EXPECT_FALSE(comms.At(1).open);
  EXPECT_FALSE(WatchedSocketMask & SocketBit(1));
  EXPECT_EQ(ListenerSocketMask, WatchedSocketMask & ListenerSocketMask);

  // The second peer stays silent. The limit is measured from its own accept, and since the test
  // clock has not moved, now + 250 is 250 ms later.
  EXPECT_EQ(nullptr, AcceptOne());
  ServiceRefusals(0, now + 250);
  EXPECT_FALSE(comms.At(1).open) << "a peer silent for 200 ms is closed";
  EXPECT_EQ("", Written(1));
  EXPECT_EQ(0u, RefusingSocketMask);
}

TEST_F(ListenersTest, AcceptFailureWarnsOrReopensTheTcpListener) {
  CreateListeners(kTransportTcpIp, 0);
  // The error stays set for both accepts in this test. What differs is NetOptions: without 1 a
  // warning is shown, and with 1 the TCP/IP listener is closed and opened again.
  comms.acceptError = kCommsErrWouldBlock;
  AcceptOne();
  EXPECT_EQ((std::vector<std::string>{"Quillon failed to accept a new client. Possibly out of network connections."}),
            BoxTexts());
  NetOptions = 1;
  comms.calls.clear();
  AcceptOne();
  EXPECT_EQ(1u, platform.boxes.size()) << "reopened silently";
  EXPECT_TRUE(comms.Called("close 0"));
  EXPECT_TRUE(comms.Called("listen 0 64"));
  EXPECT_EQ(SocketBit(0), ListenerSocketMask);
}

TEST_F(ListenersTest, ConnectionThatNeverFinishesSetupGoesAtTheNextAcceptAfterTheTimeOut) {
  CreateListeners(kTransportTcpIp, 0);
  ClientRecord* idle = AcceptOne();
  ASSERT_NE(nullptr, idle);
  // The text is built while the connection exists, because closing a client clears its connection
  // pointer.
  std::string closeIdle = "close " + std::to_string(idle->connection->socket);
  // The sweep runs as part of accepting. At 59999 ms the idle client stays, and one millisecond
  // later, at 60000, the next accept closes it.
  now += 59999;
  AcceptOne();
  EXPECT_FALSE(comms.Called(closeIdle)) << "not yet";
  now += 1;
  AcceptOne();
  EXPECT_TRUE(comms.Called(closeIdle));
}

TEST_F(ListenersTest, AuthorizationByHostIsAuditedAtLevelTwo) {
  CreateListeners(kTransportTcpIp, 0);
  ClientRecord* c = AcceptOne();
  ASSERT_NE(nullptr, c);
  // A null result means the client is admitted; otherwise the result is the refusal text.
  // Admission also sets acceptTime to 0, which ends the wait for setup.
  EXPECT_EQ(nullptr, CheckClientAuthorization(c, 18, "MIT-MAGIC-COOKIE-1", 0, ""));
  EXPECT_EQ(0, c->connection->authorizationId) << "admitted by host";
  EXPECT_EQ(0u, c->connection->acceptTime);
  EXPECT_TRUE(LogLines().empty()) << "level 1 logs no accepted connection";

  AuditLevel = 2;
  ClientRecord* d = AcceptOne();
  EXPECT_EQ(nullptr, CheckClientAuthorization(d, 18, "MIT-MAGIC-COOKIE-1", 0, ""));
  auto lines = LogLines();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("client " + std::to_string(d->index) + " connected from IP ?? port 8080", lines[0]);
  EXPECT_EQ("  Auth name: MIT-MAGIC-COOKIE-1", lines[1]);

  ClientRecord* e = AcceptOne();
  // With the peer lookup failing there is no host to admit the client by, and it brought no
  // authorization data either, so it is refused.
  comms.At(e->connection->socket).peerError = kCommsErrBadSocket;
  EXPECT_STREQ("Client is not authorized to connect to Server", CheckClientAuthorization(e, 0, "", 0, ""));
}

TEST_F(ListenersTest, ClosingAConnectionFlushesItAndForgetsItsSocket) {
  CreateListeners(kTransportTcpIp, 0);
  AuditLevel = 2;
  ClientRecord* c = AcceptOne();
  // Socket and slot are copied first, since c->connection is null after the close.
  int s = c->connection->socket, slot = c->index;
  WriteToClient(c, 4, "last");
  // The blocked state is set by hand so that the close has something to clear. As this was the one
  // blocked socket, AnyWriteBlocked must drop to false too.
  WriteBlockedMask = SocketBit(s);
  AnyWriteBlocked = true;
  CloseClientConnection(c);
  EXPECT_EQ("last", Written(s));
  EXPECT_FALSE(comms.At(s).open);
  EXPECT_EQ(nullptr, c->connection);
  EXPECT_EQ(0, SocketClientTable[s]);
  EXPECT_FALSE((ClientSocketMask | WatchedSocketMask | BufferedInputMask | WriteBlockedMask | PendingOutputMask) &
               SocketBit(s));
  EXPECT_FALSE(AnyWriteBlocked);
  EXPECT_EQ("client " + std::to_string(slot) + " disconnected", LogLines().back());
}

}  // namespace
