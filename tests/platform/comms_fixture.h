// A started TCP/IP transport and loopback connections made through the comms layer.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "comms.h"

struct LoopbackPair {
  int listener = -1;
  int client = -1;
  int server = -1;
  uint16_t port = 0;
};

class CommsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A socket that TearDown closes.
  int Track(int socket);
  // A listener on 127.0.0.1 at a free port; -1 on failure.
  int OpenListener(uint16_t* port);
  // A connected pair: client side blocking, server side as accepted.
  LoopbackPair Connect();
  void MakeNonBlocking(int socket);
  // Waits until the socket is readable, at most timeoutMs.
  bool WaitReadable(int socket, int timeoutMs);

  int error = 0;
  std::vector<int> opened;
};

nl_inet_address LoopbackAddress(uint16_t port);
