// The far end of COM3 or COM4: with-serial-pair links each to a pseudo-terminal whose other side is a TCP
// listener on 127.0.0.1; connecting there plays the far end, and closing the connection hangs the line up.
#pragma once
#include <winsock2.h>

#include <cstdlib>

inline SOCKET ConnectFarEnd(const char* portVariable) {
  static WSADATA started;
  static int ready = WSAStartup(MAKEWORD(2, 2), &started);
  const char* port = std::getenv(portVariable);
  if (ready != 0 || !port) return INVALID_SOCKET;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(std::atoi(port)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s != INVALID_SOCKET && connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}
