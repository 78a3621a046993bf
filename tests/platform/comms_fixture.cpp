/*
 * Starts the TCP/IP transport before each test, builds loopback connections for it, and closes
 * them again afterwards. Sockets made here pass through Track, which fills the list that TearDown
 * empties into nl_closesocket before it stops the transport. Connect builds on OpenListener and
 * reports failure through members left at -1, so callers check the server side.
 */
#include "comms_fixture.h"

#include <windows.h>

void CommsTest::SetUp() { ASSERT_GT(nl_initialise(kCommsTcpIp), 0); }

void CommsTest::TearDown() {
  for (int socket : opened) nl_closesocket(socket, nullptr);
  nl_terminate(kCommsTcpIp);
}

int CommsTest::Track(int socket) {
  if (socket >= 0) opened.push_back(socket);
  return socket;
}

nl_inet_address LoopbackAddress(uint16_t port) {
  nl_inet_address address{};
  address.family = kCommsTcpIp;
  // The port is stored in network order, while the address bytes are set singly and need no
  // swapping.
  address.port = nl_htons(port, nullptr);
  address.address[0] = 127;
  address.address[3] = 1;
  return address;
}

int CommsTest::OpenListener(uint16_t* port) {
  int listener = Track(nl_socket(kCommsTcpIp, kCommsStream, 0, &error));
  if (listener < 0) return -1;
  // Ports spread by process so that test runs side by side rarely meet.
  uint16_t first = static_cast<uint16_t>(20000 + (GetCurrentProcessId() * 7) % 20000);
  // A taken port moves the search to the next one. Process 4000 gives 28000 % 20000 = 8000 and
  // tries 28000 to 28199; the highest possible port, 40198, still fits 16 bits.
  for (int i = 0; i < 200; ++i) {
    uint16_t candidate = static_cast<uint16_t>(first + i);
    nl_inet_address address = LoopbackAddress(candidate);
    if (nl_bind(listener, &address, sizeof address, &error) == 0 && nl_listen(listener, 5, &error) == 0) {
      *port = candidate;
      return listener;
    }
  }
  return -1;
}

LoopbackPair CommsTest::Connect() {
  LoopbackPair pair;
  pair.listener = OpenListener(&pair.port);
  if (pair.listener < 0) return pair;
  pair.client = Track(nl_socket(kCommsTcpIp, kCommsStream, 0, &error));
  nl_inet_address address = LoopbackAddress(pair.port);
  // The server member is still -1 here, which tells the caller that the connection failed.
  if (pair.client < 0 || nl_connect(pair.client, &address, sizeof address, &error) != 0) return pair;
  pair.server = Track(nl_accept(pair.listener, nullptr, nullptr, &error));
  return pair;
}

void CommsTest::MakeNonBlocking(int socket) {
  uint32_t on = 1;
  ASSERT_EQ(0, nl_socketioctl(socket, kCommsNonBlocking, &on, &error)) << error;
}

bool CommsTest::WaitReadable(int socket, int timeoutMs) {
  uint32_t mask[2] = {0, 0};  // a second word for sockets 32 and up
  // Socket 35 is bit 3 of word 1: 35 % 32 = 3 and 35 / 32 = 1.
  uint32_t bit = 1u << (socket % 32);
  mask[socket / 32 & 1] = bit;
  // Milliseconds are split into seconds and microseconds: 2500 becomes 2 and 500000.
  nl_timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  return nl_select(socket + 1, mask, nullptr, nullptr, &timeout, &error) == 1 && mask[socket / 32 & 1] == bit;
}
