// comms_echo PORT: a peer for the integration tests, speaking through the comms layer only.
//
// It listens on 127.0.0.1:PORT, accepts one connection and makes it non-blocking. It first reads before
// the client has sent anything and reports that read as "READ <result> <error word>". Then it serves lines:
//   "ECHO <text>"  answers "<text>";
//   "FLOOD <n>"    writes n pattern bytes (byte i is i % 251) with gather writes, waiting whenever a write
//                  would block, then "FLOOD first=<bytes of the first write> total=<n> wouldblock=<count>";
//   "BYE"          answers "BYE" and ends.
// Everything it does goes to ECHOLOG.TXT in its working folder. It ends by itself after 30 seconds.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "comms.h"

namespace {

constexpr DWORD kLifetimeMs = 30000;
constexpr int kMaxLine = 256;
constexpr int kMaxFlood = 64 << 20;

DWORD Deadline;
FILE* Log;

void Note(const char* format, ...) {
  if (!Log) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(Log, format, args);
  va_end(args);
  std::fputc('\n', Log);
  std::fflush(Log);
}

[[noreturn]] void Quit(int code, const char* why, int error) {
  Note("exit %d: %s (error word %d)", code, why, error);
  std::exit(code);
}

bool TimeLeft() { return static_cast<int32_t>(Deadline - GetTickCount()) > 0; }

// Waits at most 100 ms for the socket to become readable (or writable).
bool Wait(int socket, bool forWrite) {
  uint32_t mask = 1u << socket;
  nl_timeval slice{0, 100000};
  int error = 0;
  int ready = forWrite ? nl_select(socket + 1, nullptr, &mask, nullptr, &slice, &error)
                       : nl_select(socket + 1, &mask, nullptr, nullptr, &slice, &error);
  if (ready < 0) Quit(3, "select failed", error);
  return ready > 0;
}

void WriteAll(int socket, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    if (!TimeLeft()) Quit(2, "timed out writing", 0);
    int error = 0;
    int n = nl_writesocket(socket, text.data() + done, static_cast<int>(text.size() - done), &error);
    if (n > 0) {
      done += n;
    } else if (error == kCommsErrWouldBlock || error == kCommsErrTryAgain) {
      Wait(socket, true);
    } else {
      Quit(3, "write failed", error);
    }
  }
}

std::string ReadLine(int socket) {
  std::string line;
  for (;;) {
    if (!TimeLeft()) Quit(2, "timed out reading", 0);
    char c;
    int error = 0;
    int n = nl_readsocket(socket, &c, 1, &error);
    if (n == 1) {
      if (c == '\n') return line;
      if (line.size() >= kMaxLine) Quit(4, "line too long", 0);
      line += c;
    } else if (n == 0) {
      Quit(3, "peer closed", 0);
    } else if (error == kCommsErrWouldBlock || error == kCommsErrTryAgain) {
      Wait(socket, false);
    } else {
      Quit(3, "read failed", error);
    }
  }
}

int Listen(uint16_t port) {
  int error = 0;
  if (nl_initialise(kCommsTcpIp) <= 0) Quit(3, "TCP/IP not available", 0);
  int listener = nl_socket(kCommsTcpIp, kCommsStream, 0, &error);
  if (listener < 0) Quit(3, "socket failed", error);
  int32_t one = 1;
  nl_setsockopt(listener, kCommsSocketLevel, kCommsReuseAddress, &one, 4, &error);
  nl_inet_address address{};
  address.family = kCommsTcpIp;
  address.port = nl_htons(port, &error);
  uint32_t loopback = nl_htonl(0x7f000001, &error);
  std::memcpy(address.address, &loopback, 4);
  if (nl_bind(listener, &address, sizeof address, &error) != 0) Quit(3, "bind failed", error);
  if (nl_listen(listener, 1, &error) != 0) Quit(3, "listen failed", error);
  uint32_t on = 1;
  if (nl_socketioctl(listener, kCommsNonBlocking, &on, &error) != 0) Quit(3, "non-blocking failed", error);
  Note("listening on %u", port);
  return listener;
}

int AcceptOne(int listener) {
  for (;;) {
    if (!TimeLeft()) Quit(2, "nobody connected", 0);
    if (!Wait(listener, false)) continue;
    int error = 0;
    int connection = nl_accept(listener, nullptr, nullptr, &error);
    if (connection >= 0) {
      uint32_t on = 1;
      if (nl_socketioctl(connection, kCommsNonBlocking, &on, &error) != 0) Quit(3, "non-blocking failed", error);
      Note("accepted socket %d", connection);
      return connection;
    }
    if (error != kCommsErrWouldBlock) Quit(3, "accept failed", error);
  }
}

void ReportEmptyRead(int socket) {
  char buffer[16];
  int error = 0;
  int result = nl_readsocket(socket, buffer, sizeof buffer, &error);
  Note("read before the client sent: %d, error word %d", result, error);
  WriteAll(socket, "READ " + std::to_string(result) + " " + std::to_string(error) + "\n");
}

// Offers the rest in up to three pieces, as the server's flush does, until all of it is written.
void Flood(int socket, int total) {
  std::vector<char> data(total);
  for (int i = 0; i < total; ++i) data[i] = static_cast<char>(i % 251);
  int written = 0, first = -1, wouldBlock = 0;
  while (written < total) {
    if (!TimeLeft()) Quit(2, "timed out flooding", 0);
    int rest = total - written;
    int third = rest / 3;
    nl_piece pieces[3] = {{data.data() + written, third},
                          {data.data() + written + third, third},
                          {data.data() + written + 2 * third, rest - 2 * third}};
    int error = 0;
    int n = nl_writesocketv(socket, pieces, 3, &error);
    if (first < 0) first = n;
    if (n >= 0) {
      written += n;
    } else if (error == kCommsErrWouldBlock || error == kCommsErrTryAgain) {
      ++wouldBlock;
      Wait(socket, true);
    } else {
      Quit(3, "gather write failed", error);
    }
  }
  Note("flood of %d: first write %d, %d would-block", total, first, wouldBlock);
  WriteAll(socket, "FLOOD first=" + std::to_string(first) + " total=" + std::to_string(total) +
                       " wouldblock=" + std::to_string(wouldBlock) + "\n");
}

void Serve(int socket) {
  for (;;) {
    std::string line = ReadLine(socket);
    Note("got \"%s\"", line.c_str());
    if (line.rfind("ECHO ", 0) == 0) {
      WriteAll(socket, line.substr(5) + "\n");
    } else if (line.rfind("FLOOD ", 0) == 0) {
      long n = std::strtol(line.c_str() + 6, nullptr, 10);
      if (n <= 0 || n > kMaxFlood) Quit(4, "bad flood size", 0);
      Flood(socket, static_cast<int>(n));
    } else if (line == "BYE") {
      WriteAll(socket, "BYE\n");
      return;
    } else {
      Quit(4, "unknown command", 0);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Deadline = GetTickCount() + kLifetimeMs;
  Log = std::fopen("ECHOLOG.TXT", "w");
  long port = argc == 2 ? std::strtol(argv[1], nullptr, 10) : 0;
  if (port <= 0 || port > 65535) Quit(4, "usage: comms_echo PORT", 0);
  int listener = Listen(static_cast<uint16_t>(port));
  int connection = AcceptOne(listener);
  ReportEmptyRead(connection);
  Serve(connection);
  int error = 0;
  nl_closesocket(connection, &error);
  nl_closesocket(listener, &error);
  nl_terminate(kCommsTcpIp);
  Note("done");
  return 0;
}
