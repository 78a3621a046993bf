// Which transports this machine has, and how the others fail.
#include <gtest/gtest.h>

#include "comms.h"

// Initialising is counted: each further call returns a larger value and needs a nl_terminate of
// its own. After two of each the count is used up, so the third terminate gets -1.
TEST(CommsTransport, TcpIpStartsAndStops) {
  int first = nl_initialise(kCommsTcpIp);
  int second = nl_initialise(kCommsTcpIp);
  EXPECT_GT(first, 0);
  EXPECT_GT(second, first);
  EXPECT_EQ(0, nl_terminate(kCommsTcpIp));
  EXPECT_EQ(0, nl_terminate(kCommsTcpIp));
  EXPECT_EQ(-1, nl_terminate(kCommsTcpIp)) << "terminating more often than initialised";
}

TEST(CommsTransport, AbsentTransportsAnswerTheirFailureKind) {
  struct Case {
    int protocol;
    int expected;
  } cases[] = {
      {kCommsDecnet, kCommsInitNotLoaded},
      {kCommsXRemote, kCommsInitNotLoaded},
      {kCommsSpx, kCommsInitNotLoaded},
      {99, kCommsInitBadId},
      {0, kCommsInitBadId},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, nl_initialise(c.protocol)) << "protocol " << c.protocol;
    // A failed initialise must not be counted, so there is nothing here to terminate.
    EXPECT_EQ(-1, nl_terminate(c.protocol)) << "protocol " << c.protocol;
  }
}

TEST(CommsTransport, ConfigurationListsTcpIpOnly) {
  const nl_configuration* configuration = nl_GetConfiguration();
  ASSERT_NE(nullptr, configuration);
  ASSERT_EQ(1, configuration->count);
  EXPECT_EQ(kCommsTcpIp, configuration->protocols[0]);
}

TEST(CommsTransport, DebugTransportMakesSocketsOfTheProtocolItWraps) {
  ASSERT_GT(nl_initialise(kCommsDebug), 0);
  int error = 0;
  // The third argument carries the wrapped protocol in its second byte, hence the factor 256. An
  // absent protocol wrapped this way fails as it would when asked for directly.
  int socket = nl_socket(kCommsDebug, kCommsStream, kCommsTcpIp * 256, &error);
  EXPECT_GE(socket, 0);
  EXPECT_EQ(0, nl_closesocket(socket, &error));
  EXPECT_EQ(-1, nl_socket(kCommsDebug, kCommsStream, kCommsDecnet * 256, &error));
  EXPECT_EQ(kCommsErrProtocolNotSupported, error);
  EXPECT_EQ(0, nl_terminate(kCommsDebug));
}

// Neither socket is closed by hand: the terminate that brings the count to zero has to do it.
// After a new initialise the old number 1 must not work again, and numbering restarts at 0.
TEST(CommsTransport, LastTerminateFreesEverySocketNumber) {
  ASSERT_GT(nl_initialise(kCommsTcpIp), 0);
  int error = 0;
  int first = nl_socket(kCommsTcpIp, kCommsStream, 0, &error);
  int second = nl_socket(kCommsTcpIp, kCommsDatagram, 0, &error);
  ASSERT_EQ(0, first);
  ASSERT_EQ(1, second);
  ASSERT_EQ(0, nl_terminate(kCommsTcpIp));
  ASSERT_GT(nl_initialise(kCommsTcpIp), 0);
  char byte;
  EXPECT_EQ(-1, nl_readsocket(second, &byte, 1, &error));
  EXPECT_EQ(kCommsErrBadSocket, error);
  EXPECT_EQ(0, nl_socket(kCommsTcpIp, kCommsStream, 0, &error));
  EXPECT_EQ(0, nl_terminate(kCommsTcpIp));
}

// This holds only while no initialise is outstanding in the process, so every other test here has
// to pair its calls.
TEST(CommsTransport, CallsBeforeInitialiseReportNotInitialised) {
  int error = 0;
  EXPECT_EQ(-1, nl_socket(kCommsTcpIp, kCommsStream, 0, &error));
  EXPECT_EQ(kCommsErrNotInitialised, error);
}
