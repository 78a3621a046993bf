// Socket numbers, the error word, and the checks made on callers' arguments.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <vector>

#include "comms_fixture.h"

using CommsSockets = CommsTest;

// Stream and datagram sockets take turns because both draw on one set of numbers: call i must
// answer i whichever type it asks for. This holds only if no socket is open when the test starts.
// Once kCommsMaxSockets are open the next call fails with -1, and the error word is zeroed first
// so that the code read afterwards comes from that call.
TEST_F(CommsSockets, NumbersAreTheLowestFreeAndRunOutAfterSixtyFour) {
  std::vector<int> sockets;
  for (int i = 0; i < kCommsMaxSockets; ++i) {
    int socket = Track(nl_socket(kCommsTcpIp, i % 2 ? kCommsDatagram : kCommsStream, 0, &error));
    ASSERT_EQ(i, socket) << "error " << error;
    sockets.push_back(socket);
  }
  error = 0;
  EXPECT_EQ(-1, nl_socket(kCommsTcpIp, kCommsStream, 0, &error));
  EXPECT_EQ(kCommsErrTooManySockets, error);

  // 7 is closed before 3, so handing numbers back in the order they were closed would give 7
  // first, while taking the lowest free one gives 3 and then 7. The two new sockets are not passed
  // to Track, since both numbers already went through it in the loop.
  EXPECT_EQ(0, nl_closesocket(7, &error));
  EXPECT_EQ(0, nl_closesocket(3, &error));
  EXPECT_EQ(3, nl_socket(kCommsTcpIp, kCommsStream, 0, &error));
  EXPECT_EQ(7, nl_socket(kCommsTcpIp, kCommsStream, 0, &error));
}

TEST_F(CommsSockets, ClosedAndUnknownNumbersAreBadSockets) {
  int socket = Track(nl_socket(kCommsTcpIp, kCommsStream, 0, &error));
  ASSERT_GE(socket, 0);
  ASSERT_EQ(0, nl_closesocket(socket, &error));
  char byte;
  // One number of each kind: just closed, negative, one past the highest valid number (63), and
  // far outside. The error word is zeroed before each call, or the code left by the call before
  // would satisfy the check.
  for (int number : {socket, -1, 64, 1000}) {
    error = 0;
    EXPECT_EQ(-1, nl_readsocket(number, &byte, 1, &error)) << number;
    EXPECT_EQ(kCommsErrBadSocket, error) << number;
    error = 0;
    EXPECT_EQ(-1, nl_closesocket(number, &error)) << number;
    EXPECT_EQ(kCommsErrBadSocket, error) << number;
  }
}

TEST_F(CommsSockets, WinsockErrorsArriveLessTenThousand) {
  uint16_t port;
  ASSERT_GE(OpenListener(&port), 0);

  // This socket does not set kCommsReuseAddress, so binding it to the port the listener holds has
  // to fail. Winsock's 10048 then arrives as 48, and the refused connection below turns 10061 into
  // 61.
  int second = Track(nl_socket(kCommsTcpIp, kCommsStream, 0, &error));
  nl_inet_address address = LoopbackAddress(port);
  EXPECT_EQ(-1, nl_bind(second, &address, sizeof address, &error));
  EXPECT_EQ(48, error) << "WSAEADDRINUSE less 10000";

  // Nothing listens on port 1 of the loopback address.
  int client = Track(nl_socket(kCommsTcpIp, kCommsStream, 0, &error));
  nl_inet_address nobody = LoopbackAddress(1);
  EXPECT_EQ(-1, nl_connect(client, &nobody, sizeof nobody, &error));
  EXPECT_EQ(61, error) << "WSAECONNREFUSED less 10000";
}

// Each row spoils one call and names the error word it must give. The socket is a real open one,
// so that in the socket calls a bad-socket answer cannot hide the check on the other arguments.
TEST_F(CommsSockets, BadArgumentsAreRefusedBeforeUse) {
  int socket = Track(nl_socket(kCommsTcpIp, kCommsStream, 0, &error));
  ASSERT_GE(socket, 0);
  char buffer[8] = {};
  int32_t one = 1;
  // All 65 pieces are zeroed, so none has a bad length and the count alone earns kCommsErrInvalid.
  nl_piece pieces[65] = {};
  // The bad piece comes second, so a check of the first piece alone would let it through.
  nl_piece negative[2] = {{buffer, 4}, {buffer, -1}};
  nl_piece missing[1] = {{nullptr, 4}};
  // Each length fits an int, but together they make 4294967294, which as a signed 32-bit sum would
  // wrap to -2. The buffer has only 8 bytes, so the refusal must come before any of them is sent.
  nl_piece huge[2] = {{buffer, 0x7fffffff}, {buffer, 0x7fffffff}};
  nl_inet_address decnet{};
  decnet.family = kCommsDecnet;
  nl_inet_address inet = LoopbackAddress(1);
  // Bit n of a mask stands for socket n. This test has only one socket open and numbers are given
  // out from the lowest, so number 30 is free.
  uint32_t freeSocket = 1u << 30;
  // The microseconds part has to stay below one second: 999999 is the last valid value and 1000000
  // the first refused.
  nl_timeval tooManyMicroseconds{0, 1000000};
  nl_timeval negativeSeconds{-1, 0};
  // With no time to wait, a select that wrongly accepted its arguments returns at once and fails
  // the test instead of hanging it.
  nl_timeval zero{0, 0};
  struct Case {
    const char* what;
    // The error word is a parameter so that the same call can be made with one and without.
    std::function<int(int*)> call;
    int expected;
  } cases[] = {
      {"read of negative length", [&](int* e) { return nl_readsocket(socket, buffer, -1, e); }, kCommsErrInvalid},
      {"read into no buffer", [&](int* e) { return nl_readsocket(socket, nullptr, 4, e); }, kCommsErrFault},
      {"write of negative length", [&](int* e) { return nl_writesocket(socket, buffer, -5, e); }, kCommsErrInvalid},
      {"write from no buffer", [&](int* e) { return nl_writesocket(socket, nullptr, 4, e); }, kCommsErrFault},
      {"gather of too many pieces", [&](int* e) { return nl_writesocketv(socket, pieces, 65, e); },
       kCommsErrInvalid},
      {"gather of negative count", [&](int* e) { return nl_writesocketv(socket, pieces, -1, e); },
       kCommsErrInvalid},
      {"gather of a negative piece", [&](int* e) { return nl_writesocketv(socket, negative, 2, e); },
       kCommsErrInvalid},
      {"gather of a missing piece", [&](int* e) { return nl_writesocketv(socket, missing, 1, e); }, kCommsErrFault},
      {"gather without pieces", [&](int* e) { return nl_writesocketv(socket, nullptr, 1, e); }, kCommsErrFault},
      {"gather over 2 GB", [&](int* e) { return nl_writesocketv(socket, huge, 2, e); }, kCommsErrMessageTooLong},
      {"option of another level", [&](int* e) { return nl_setsockopt(socket, 6, 1, &one, 4, e); },
       kCommsErrNoProtocolOption},
      {"unknown option", [&](int* e) { return nl_setsockopt(socket, 0xffff, 0x1234, &one, 4, e); },
       kCommsErrNoProtocolOption},
      {"option without value", [&](int* e) { return nl_setsockopt(socket, 0xffff, 4, nullptr, 4, e); },
       kCommsErrFault},
      {"linger record too short", [&](int* e) { return nl_setsockopt(socket, 0xffff, 0x80, &one, 4, e); },
       kCommsErrInvalid},
      {"SPX advertisement", [&](int* e) { return nl_socketioctl(socket, 527, &one, e); }, kCommsErrNotSupported},
      {"unknown ioctl", [&](int* e) { return nl_socketioctl(socket, 99, &one, e); }, kCommsErrInvalid},
      {"ioctl without value", [&](int* e) { return nl_socketioctl(socket, 1, nullptr, e); }, kCommsErrFault},
      {"bind of a DECnet address", [&](int* e) { return nl_bind(socket, &decnet, sizeof decnet, e); },
       kCommsErrFamilyNotSupported},
      {"bind of a short address", [&](int* e) { return nl_bind(socket, &inet, 8, e); }, kCommsErrInvalid},
      {"bind of a huge address", [&](int* e) { return nl_bind(socket, &inet, 1 << 20, e); }, kCommsErrInvalid},
      {"bind of no address", [&](int* e) { return nl_bind(socket, nullptr, 16, e); }, kCommsErrFault},
      {"select of a free socket",
       [&](int* e) { return nl_select(32, &freeSocket, nullptr, nullptr, &zero, e); }, kCommsErrBadSocket},
      {"select of negative count", [&](int* e) { return nl_select(-1, nullptr, nullptr, nullptr, &zero, e); },
       kCommsErrInvalid},
      {"select of 10^6 microseconds",
       [&](int* e) { return nl_select(1, nullptr, nullptr, nullptr, &tooManyMicroseconds, e); }, kCommsErrInvalid},
      {"select of negative seconds",
       [&](int* e) { return nl_select(1, nullptr, nullptr, nullptr, &negativeSeconds, e); }, kCommsErrInvalid},
      {"socket of unknown type", [&](int* e) { return nl_socket(kCommsTcpIp, 3, 0, e); },
       44 /* WSAESOCKTNOSUPPORT */},
      {"socket on DECnet", [&](int* e) { return nl_socket(kCommsDecnet, kCommsStream, 0, e); },
       kCommsErrProtocolNotSupported},
      {"socket on SPX", [&](int* e) { return nl_socket(kCommsSpx, kCommsStream, 0, e); },
       kCommsErrProtocolNotSupported},
  };
  for (const Case& c : cases) {
    int word = 0;
    EXPECT_EQ(-1, c.call(&word)) << c.what;
    EXPECT_EQ(c.expected, word) << c.what;
    // A null error word must change nothing but the report: the call still fails with -1 and must
    // not write through the pointer. Running the row a second time also needs the first refusal to
    // have left the socket as it was.
    EXPECT_EQ(-1, c.call(nullptr)) << c.what << " without an error word";
  }
}

TEST_F(CommsSockets, OptionsTheServerSetsAreAccepted) {
  int socket = Track(nl_socket(kCommsTcpIp, kCommsStream, 0, &error));
  int32_t one = 1;
  // Linger takes a record of two fields instead of a single integer, which is why the 4 bytes of a
  // plain int32_t are refused as too short in the test above.
  nl_linger off{0, 0};
  EXPECT_EQ(0, nl_setsockopt(socket, 0xffff, kCommsReuseAddress, &one, 4, &error));
  EXPECT_EQ(0, nl_setsockopt(socket, 0xffff, kCommsLinger, &off, sizeof off, &error));
  // Broadcasting exists for datagrams only, so this option gets a socket of that type.
  int datagram = Track(nl_socket(kCommsTcpIp, kCommsDatagram, 0, &error));
  EXPECT_EQ(0, nl_setsockopt(datagram, 0xffff, kCommsBroadcast, &one, 4, &error));
}

TEST_F(CommsSockets, ListenerRebindsAtOnceAfterItsConnectionsClosed) {
  LoopbackPair pair = Connect();
  ASSERT_GE(pair.server, 0);
  char byte = 'x';
  ASSERT_EQ(1, nl_writesocket(pair.server, &byte, 1, &error));
  // The server side closes first, so its end of the connection lingers.
  for (int socket : {pair.server, pair.client, pair.listener}) nl_closesocket(socket, &error);
  // The numbers closed by hand must leave the list before the next nl_socket call, which can hand
  // one of them out again.
  opened.clear();
  int again = Track(nl_socket(kCommsTcpIp, kCommsStream, 0, &error));
  int32_t one = 1;
  // The option has to be set before the bind, because the address is checked at that moment; set
  // later it could not help.
  nl_setsockopt(again, 0xffff, kCommsReuseAddress, &one, 4, &error);
  nl_inet_address address = LoopbackAddress(pair.port);
  EXPECT_EQ(0, nl_bind(again, &address, sizeof address, &error)) << "error " << error;
}

// A program started with inherited handles while the server has sockets open (Wine starts its desktop and
// service processes so) must not keep them: closed here, the listener refuses and the peer sees the end.
TEST_F(CommsSockets, SocketsClosedHereAreNotKeptOpenByAChildProcess) {
  LoopbackPair pair = Connect();
  ASSERT_GE(pair.server, 0);
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  HANDLE childInput = nullptr, feed = nullptr;
  ASSERT_TRUE(CreatePipe(&childInput, &feed, &inheritable, 0));
  // Only the read end may be inherited. If the child also held a write end of its own input,
  // closing feed here would not end that input and the child would never exit.
  SetHandleInformation(feed, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = childInput;
  PROCESS_INFORMATION child = {};
  char command[] = "cmd.exe /q";  // waits on its input until the pipe closes
  // Inheritance has to be on for the child to get its input pipe, and it passes on every other
  // inheritable handle of this process too. The sockets must therefore exist before this call for
  // the test to mean anything.
  ASSERT_TRUE(CreateProcessA(nullptr, command, nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                             &child));
  CloseHandle(childInput);

  // The child still runs, as feed is open. Had it received copies of the socket handles, these
  // closes would not end the connection or free the listener. The client end stays open here to
  // watch for the end of the stream.
  for (int socket : {pair.server, pair.listener}) EXPECT_EQ(0, nl_closesocket(socket, &error));
  char byte = 0;
  EXPECT_TRUE(WaitReadable(pair.client, 2000));
  EXPECT_EQ(0, nl_readsocket(pair.client, &byte, 1, &error)) << "the connection stayed open, error " << error;
  int again = Track(nl_socket(kCommsTcpIp, kCommsStream, 0, &error));
  nl_inet_address address = LoopbackAddress(pair.port);
  EXPECT_EQ(-1, nl_connect(again, &address, sizeof address, &error)) << "the listener stayed open";

  // This was the last write end of the pipe, so cmd.exe reads the end of its input and exits. The
  // wait keeps the process from outliving the test.
  CloseHandle(feed);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(child.hProcess, 10000));
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
}
