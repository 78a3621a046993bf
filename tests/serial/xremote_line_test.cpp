// The comms layer's XRemote transport over the serial line: bytes written on COM2 (the farEnd end of the
// line) arrive on a connection accepted from the XRemote listener, whose port is COM1, and the other way.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include "comm16.h"
#include "comms.h"
#include "line_far_end.h"

namespace {

// VEZUDUZ's calls by ordinal.
struct Comms {
  // A failed load leaves null here, so both tests assert on module before their first call through
  // At. NameThePort runs before a Comms is built, which puts the port's settings on disk before
  // the DLL is loaded.
  HMODULE module = LoadLibraryA("VEZUDUZ.dll");
  template <typename F>
  F At(int ordinal) const {
    // MAKEINTRESOURCEA puts the ordinal where GetProcAddress would take a name pointer. F is only
    // a cast and nothing checks it against the export, so an ordinal and its decltype must be
    // changed together.
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal))));
  }
};

// The VED32.INI lines that name the line's port for the XRemote connection, beside the comms DLL.
void NameThePort(const char* port) {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, sizeof path);
  std::string ini(path);
  // Keeping everything up to the last backslash turns C:\t\a.exe into C:\t\VED32.INI. The full
  // path matters: given a bare file name, the profile calls would write to the Windows directory
  // instead.
  ini = ini.substr(0, ini.rfind('\\') + 1) + "VED32.INI";
  // A null port makes this call delete the Value key, which is how both tests undo the setting at
  // their end. The baud rate and protocol are written again even then.
  WritePrivateProfileStringA("XRemote/Shared/HostInfo/Hostname", "Value", port, ini.c_str());
  WritePrivateProfileStringA("XRemote/Shared/HostInfo/BaudRate", "Value", "9600", ini.c_str());
  WritePrivateProfileStringA("XRemote/Shared/HostInfo/Protocol", "Value", "0", ini.c_str());
}

TEST(XRemoteLine, AConnectionArrivesFromTheLineAndCarriesBytesBothWays) {
  NameThePort("com1");
  Comms comms;
  ASSERT_NE(nullptr, comms.module);
  auto configuration = comms.At<decltype(&nl_GetConfiguration)>(41)();
  bool listed = false;
  for (int i = 0; i < configuration->count; ++i) listed |= configuration->protocols[i] == kCommsXRemote;
  EXPECT_TRUE(listed) << "a configured line lists XRemote";
  ASSERT_GT(comms.At<decltype(&nl_initialise)>(35)(kCommsXRemote), 0);
  int error = 0;
  int listener = comms.At<decltype(&nl_socket)>(2)(kCommsXRemote, kCommsStream, 0, &error);
  ASSERT_GE(listener, 0) << "error " << error;
  ASSERT_EQ(0, comms.At<decltype(&nl_listen)>(4)(listener, 5, &error));
  // Win16 numbers its ports from zero, so COM2 opens as 1 and a failure would be negative.
  int farEnd = comm16::OpenComm("COM2", 4096, 4096);
  ASSERT_EQ(1, farEnd);

  const std::string hello = "l\0\x0b\0\0\0\0\0\0\0\0\0";
  ASSERT_EQ(static_cast<int>(hello.size()), comm16::WriteComm(farEnd, hello.data(), static_cast<int>(hello.size())));
  uint32_t ready = 0;
  for (int tries = 0; tries < 100 && !ready; ++tries) {
    // The set is both input and output of the select call, so it is rebuilt on each try. One bit
    // per descriptor in 32 bits means a descriptor must lie in 0 to 31.
    ready = 1u << listener;
    nl_timeval wait = {0, 20000};
    // Each wait lasts at most 20 ms, so 100 tries give the connection about two seconds to appear.
    comms.At<decltype(&nl_select)>(9)(32, &ready, nullptr, nullptr, &wait, &error);
  }
  ASSERT_NE(0u, ready) << "the listener shows a connection";
  int connection = comms.At<decltype(&nl_accept)>(3)(listener, nullptr, nullptr, &error);
  ASSERT_GE(connection, 0) << "error " << error;
  std::string got;
  // A serial line may deliver the bytes in pieces, so reads are appended until the expected length
  // is reached. An idle or failed try just uses up one of the 100.
  for (int tries = 0; tries < 100 && got.size() < hello.size(); ++tries) {
    char buffer[64];
    uint32_t readable = 1u << connection;
    nl_timeval wait = {0, 20000};
    if (comms.At<decltype(&nl_select)>(9)(32, &readable, nullptr, nullptr, &wait, &error) > 0) {
      int n = comms.At<decltype(&nl_readsocket)>(6)(connection, buffer, sizeof buffer, &error);
      if (n > 0) got.append(buffer, static_cast<size_t>(n));
    }
  }
  EXPECT_EQ(hello, got);
  const std::string answer = "\x01\0\x0b\0 answer";
  EXPECT_EQ(static_cast<int>(answer.size()),
            comms.At<decltype(&nl_writesocket)>(7)(connection, answer.data(), static_cast<int>(answer.size()), &error));
  std::string back;
  // ReadComm returns at once when nothing has arrived, hence the 10 ms sleep. With 200 tries the
  // answer has about two seconds to cross the line.
  for (int tries = 0; tries < 200 && back.size() < answer.size(); ++tries) {
    char buffer[64];
    int n = comm16::ReadComm(farEnd, buffer, sizeof buffer);
    if (n > 0) back.append(buffer, static_cast<size_t>(n));
    else std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(answer, back);
  comms.At<decltype(&nl_closesocket)>(10)(connection, &error);
  comms.At<decltype(&nl_closesocket)>(10)(listener, &error);
  comms.At<decltype(&nl_terminate)>(36)(kCommsXRemote);
  comm16::CloseComm(farEnd);
  NameThePort(nullptr);
}

// The connection from a line ends when the line drops: the far end of COM3 hangs up and the accepted
// connection then reads as closed by its peer.
TEST(XRemoteLine, TheConnectionClosesWhenTheLineDrops) {
  NameThePort("com3");
  Comms comms;
  ASSERT_NE(nullptr, comms.module);
  ASSERT_GT(comms.At<decltype(&nl_initialise)>(35)(kCommsXRemote), 0);
  int error = 0;
  int listener = comms.At<decltype(&nl_socket)>(2)(kCommsXRemote, kCommsStream, 0, &error);
  ASSERT_GE(listener, 0) << "error " << error;
  ASSERT_EQ(0, comms.At<decltype(&nl_listen)>(4)(listener, 5, &error));
  // The far end is a TCP socket here, not a second COM port, so closing it can stand for the line
  // dropping.
  SOCKET farEnd = ConnectFarEnd("QUILLON_COM3_TCP");
  ASSERT_NE(INVALID_SOCKET, farEnd);
  // The length is given explicitly because the data contains zero bytes.
  ASSERT_EQ(4, send(farEnd, "l\0\x0b\0", 4, 0));

  // Readable with nothing to read: the peer has closed. Seen within three seconds of the hang-up.
  auto waitReadable = [&](int socket) {
    for (int tries = 0; tries < 150; ++tries) {
      uint32_t ready = 1u << socket;
      nl_timeval wait = {0, 20000};
      // Both the result and the bit must show readiness; a timeout goes on to the next try.
      if (comms.At<decltype(&nl_select)>(9)(32, &ready, nullptr, nullptr, &wait, &error) > 0 && ready) return true;
    }
    return false;
  };
  ASSERT_TRUE(waitReadable(listener));
  int connection = comms.At<decltype(&nl_accept)>(3)(listener, nullptr, nullptr, &error);
  ASSERT_GE(connection, 0) << "error " << error;
  char buffer[64];
  int got = 0;
  while (got < 4 && waitReadable(connection)) {
    int n = comms.At<decltype(&nl_readsocket)>(6)(connection, buffer, sizeof buffer, &error);
    // Leaving on zero or an error stops the loop from spinning on a connection that has closed
    // early, since that stays readable.
    if (n <= 0) break;
    got += n;
  }
  EXPECT_EQ(4, got) << "the line's bytes came before the hang-up";

  // All four bytes must have been read by now. Leftover data would also make the connection
  // readable, and the read below would return it instead of the zero that marks the close.
  closesocket(farEnd);
  ASSERT_TRUE(waitReadable(connection)) << "the hang-up reaches the connection";
  EXPECT_EQ(0, comms.At<decltype(&nl_readsocket)>(6)(connection, buffer, sizeof buffer, &error));
  comms.At<decltype(&nl_closesocket)>(10)(connection, &error);
  comms.At<decltype(&nl_closesocket)>(10)(listener, &error);
  comms.At<decltype(&nl_terminate)>(36)(kCommsXRemote);
  NameThePort(nullptr);
}

}  // namespace
