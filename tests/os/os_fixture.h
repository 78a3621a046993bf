// The operating-system layer's connection tests: a scripted comms layer, a fake clock and message boxes,
// an empty client table, and clients made on scripted sockets.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client.h"
#include "connection.h"
#include "fake_comms.h"
#include "fake_platform.h"
#include "private_ini.h"

class OsTest : public ::testing::Test {
 protected:
  OsTest();
  ~OsTest() override;

  // A client in the next table slot on socket n, in the masks and the socket table (setup not finished).
  ClientRecord* AddClient(int socket, bool swapped = false);
  // Requests as a client of the server's byte order sends them: major, data byte, length in words.
  static std::string Request(int major, int words, char fill = 0);
  static std::string SwappedRequest(int major, int words);
  std::string Written(int socket) { return comms.At(socket).written; }
  std::vector<std::string> LogLines();

  PrivateIniFile ini;
  ScopedFakePlatform platform;
  FakeComms comms;
  uint32_t now = 1000000;
  std::string logFile;
};
