// Host records, the local host's name and the host enumeration.
#include <gtest/gtest.h>

#include <cstring>

#include "comms_fixture.h"

using CommsHosts = CommsTest;

TEST_F(CommsHosts, LocalHostNameResolvesToAnInternetRecord) {
  char name[64] = {};
  ASSERT_EQ(0, nl_gethostnamebyproto(kCommsTcpIp, name, sizeof name, &error)) << error;
  EXPECT_GT(std::strlen(name), 0u);
  // Feeding the reported name back into the lookup proves that the two calls agree, without
  // knowing what the machine is called.
  nl_hostent* host = nl_gethostbynameandproto(kCommsTcpIp, name, &error);
  ASSERT_NE(nullptr, host) << "error " << error;
  EXPECT_EQ(kCommsTcpIp, host->family);
  EXPECT_EQ(4, host->length);
  ASSERT_NE(nullptr, host->addresses);
  EXPECT_NE(nullptr, host->addresses[0]);
  ASSERT_NE(nullptr, host->aliases);
}

TEST_F(CommsHosts, AddressLooksUpByItsFourBytes) {
  const unsigned char loopback[4] = {127, 0, 0, 1};
  nl_hostent* host = nl_gethostbyaddr(loopback, 4, kCommsTcpIp, &error);
  ASSERT_NE(nullptr, host) << "error " << error;
  EXPECT_EQ(kCommsTcpIp, host->family);
  EXPECT_GT(std::strlen(host->name), 0u);

  // Each call from here on spoils one argument and leaves the others good, so the error code can
  // be traced to that argument: the length, the protocol, then the pointer.
  EXPECT_EQ(nullptr, nl_gethostbyaddr(loopback, 3, kCommsTcpIp, &error));
  EXPECT_EQ(kCommsErrInvalid, error);
  EXPECT_EQ(nullptr, nl_gethostbyaddr(loopback, 4, kCommsDecnet, &error));
  EXPECT_EQ(kCommsErrProtocolNotSupported, error);
  EXPECT_EQ(nullptr, nl_gethostbyaddr(nullptr, 4, kCommsTcpIp, &error));
  EXPECT_EQ(kCommsErrFault, error);
}

TEST_F(CommsHosts, BadNamesAndBuffersAreRefused) {
  // A name of 300 characters is refused as invalid, which is a different error from a host that is
  // not found.
  std::string tooLong(300, 'a');
  EXPECT_EQ(nullptr, nl_gethostbyname(tooLong.c_str(), &error));
  EXPECT_EQ(kCommsErrInvalid, error);
  EXPECT_EQ(nullptr, nl_gethostbyname(nullptr, &error));
  EXPECT_EQ(kCommsErrFault, error);
  EXPECT_EQ(nullptr, nl_gethostbynameandproto(kCommsSpx, "localhost", &error));
  EXPECT_EQ(kCommsErrProtocolNotSupported, error);
  char name[4];
  // A buffer of size 0 has no room even for the closing null character.
  EXPECT_EQ(-1, nl_gethostnamebyproto(kCommsTcpIp, name, 0, &error));
  EXPECT_EQ(-1, nl_gethostnamebyproto(kCommsTcpIp, nullptr, 64, &error));
  EXPECT_EQ(kCommsErrFault, error);
}

TEST_F(CommsHosts, EnumerationGivesTheLocalHostOnceForEachPass) {
  // The second pass shows that ending and setting the enumeration starts it over; without that,
  // the one record would already be used up.
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_EQ(0, nl_sethostentbyproto(kCommsTcpIp, 1));
    nl_hostent* host = nl_gethostentbyproto(kCommsTcpIp, &error);
    ASSERT_NE(nullptr, host) << "pass " << pass << " error " << error;
    EXPECT_EQ(kCommsTcpIp, host->family);
    // The local host is the whole list, so the second call of a pass gives null.
    EXPECT_EQ(nullptr, nl_gethostentbyproto(kCommsTcpIp, &error));
    EXPECT_EQ(0, nl_endhostentbyproto(kCommsTcpIp));
  }
  EXPECT_EQ(-1, nl_sethostentbyproto(kCommsDecnet, 1));
  EXPECT_EQ(nullptr, nl_gethostentbyproto(kCommsDecnet, &error));
}

// Comparing bytes in memory makes the check independent of the machine's own order. On a
// little-endian machine the converted port, read as a number, is 0x3412. No transport has been
// started, so the conversions must work without one.
TEST(CommsByteOrder, NetworkOrderIsMostSignificantFirst) {
  uint16_t port = nl_htons(0x1234, nullptr);
  uint32_t address = nl_htonl(0x7f000001, nullptr);
  EXPECT_EQ(0, std::memcmp(&port, "\x12\x34", 2));
  EXPECT_EQ(0, std::memcmp(&address, "\x7f\x00\x00\x01", 4));
}
