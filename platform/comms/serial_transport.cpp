// XRemote over a serial line: serlink.dll (beside this DLL) opens the port named by the "XRemote"
// connection of the configuration tree (Shared/HostInfo: Hostname, BaudRate, Protocol), and plain X
// protocol bytes pass on the line. The XRemote listener is a loopback stream socket; when the first bytes
// arrive on the line, a bridge thread connects to it and copies bytes between the line and that
// connection, so that the caller's select, accept, read and write work on it as on any socket. The
// listener accepts only the bridge's own connection.
#include <cstring>

#include "comms_internal.h"
#include "module_files.h"
#include "serial_transport.h"

using comms::Fail;

namespace {

constexpr char kConnectionPath[] = "XRemote";
constexpr char kHostnamePath[] = "XRemote/Shared/HostInfo/Hostname";
constexpr int kOpenType = 0x5445;
constexpr int kRawBinary = 0x200;
constexpr int kRestore = 0x202;
constexpr int kWouldBlock = 35;
constexpr DWORD kIdleMs = 10;
constexpr int kChunk = 4048;

struct Serlink {
  HMODULE module = nullptr;
  int(COMMSAPI* Open)(CommsNode, int, int, int*) = nullptr;
  int(COMMSAPI* Read)(int, void*, int, int*) = nullptr;
  int(COMMSAPI* Write)(int, const void*, int, int*) = nullptr;
  int(COMMSAPI* Ioctl)(int, int, void*, int*) = nullptr;
  int(COMMSAPI* Close)(int, int) = nullptr;
};
Serlink Plugin;
int InitCount = 0;

struct Bridge {
  int listener = -1;     // comms socket number of the listener
  sockaddr_in address{};  // where it listens
  int port = -1;          // serlink's comm id
  HANDLE thread = nullptr;
  volatile LONG stop = 0;
  volatile LONG ownPort = 0;  // local port of the bridge's connection, 0 while there is none
};
Bridge Line;

template <typename F>
bool Bind(HMODULE module, int ordinal, F* slot) {
  *slot = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal))));
  return *slot != nullptr;
}

bool LoadSerlink() {
  if (Plugin.module) return true;
  char path[MAX_PATH];
  if (!comms::ModuleFilePath("serlink.dll", path, sizeof path)) return false;
  HMODULE module = LoadLibraryA(path);
  if (!module) return false;
  Serlink bound;
  bound.module = module;
  if (!Bind(module, 83, &bound.Open) || !Bind(module, 6, &bound.Read) || !Bind(module, 7, &bound.Write) ||
      !Bind(module, 11, &bound.Ioctl) || !Bind(module, 10, &bound.Close)) {
    FreeLibrary(module);
    return false;
  }
  Plugin = bound;
  return true;
}

// Writes all of the bytes to the line; false when the line takes none for a while.
bool WriteToLine(const char* bytes, int length) {
  int stalled = 0;
  while (length > 0) {
    int error = 0;
    int sent = Plugin.Write(Line.port, bytes, length, &error);
    if (sent > 0) {
      bytes += sent;
      length -= sent;
      stalled = 0;
    } else if (++stalled > 500 || Line.stop) {
      return false;
    } else {
      Sleep(kIdleMs);
    }
  }
  return true;
}

bool SendAll(SOCKET s, const char* bytes, int length) {
  while (length > 0) {
    int sent = send(s, bytes, length, 0);
    if (sent <= 0) return false;
    bytes += sent;
    length -= sent;
  }
  return true;
}

// The bridge's end is bound before it connects, so that the listener knows its port by the time the
// connection can be accepted.
SOCKET ConnectToListener() {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return s;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof local;
  if (bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  InterlockedExchange(&Line.ownPort, ntohs(local.sin_port));
  if (connect(s, reinterpret_cast<const sockaddr*>(&Line.address), sizeof Line.address) != 0) {
    InterlockedExchange(&Line.ownPort, 0);
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

// A read of 0 bytes with an error other than "would block": the line has dropped (its other end hung up).
bool LineDropped(int read, int error) { return read == 0 && error != 0 && error != kWouldBlock; }

// Copies bytes both ways until the caller closes its end or the line drops; closing the bridge's end then
// shows the caller a peer that has closed.
void Relay(SOCKET s, const char* first, int firstLength) {
  char buffer[kChunk];
  if (!SendAll(s, first, firstLength)) return;
  while (!Line.stop) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval wait = {0, static_cast<long>(kIdleMs) * 1000};
    if (select(0, &readable, nullptr, nullptr, &wait) > 0) {
      int got = recv(s, buffer, sizeof buffer, 0);
      if (got <= 0 || !WriteToLine(buffer, got)) return;
    }
    int error = 0;
    int read = Plugin.Read(Line.port, buffer, sizeof buffer, &error);
    if (LineDropped(read, error) || (read > 0 && !SendAll(s, buffer, read))) return;
  }
}

DWORD WINAPI RunBridge(void*) {
  char buffer[kChunk];
  while (!Line.stop) {
    int error = 0;
    int read = Plugin.Read(Line.port, buffer, sizeof buffer, &error);
    if (read <= 0) {
      Sleep(kIdleMs);
      continue;
    }
    SOCKET s = ConnectToListener();
    if (s == INVALID_SOCKET) continue;  // the bytes had no one to go to
    Relay(s, buffer, read);
    InterlockedExchange(&Line.ownPort, 0);
    shutdown(s, SD_BOTH);
    closesocket(s);
  }
  return 0;
}

void StopBridge() {
  if (Line.thread) {
    InterlockedExchange(&Line.stop, 1);
    WaitForSingleObject(Line.thread, INFINITE);
    CloseHandle(Line.thread);
  }
  if (Line.port >= 0) {
    Plugin.Ioctl(Line.port, kRestore, nullptr, nullptr);
    Plugin.Close(Line.port, 0);
  }
  Line = Bridge();
}

// The XRemote connection node, or 0 (its handle must be released).
CommsNode ConnectionNode() {
  CommsNode root = ConfigPath("", nullptr);
  CommsNode node = root ? ConfigChild(root, kConnectionPath, 1, nullptr) : 0;
  if (root) ConfigRelease(root, nullptr);
  return node;
}

}  // namespace

namespace comms {

bool IsSerialLineConfigured() {
  char path[MAX_PATH];
  if (!ModuleFilePath("serlink.dll", path, sizeof path) || GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES)
    return false;
  CommsNode hostname = ConfigPath(kHostnamePath, nullptr);
  if (!hostname) return false;
  const char* text = ConfigString(hostname, nullptr);
  bool named = text && *text;
  ConfigRelease(hostname, nullptr);
  return named;
}

int StartSerialTransport() {
  if (!LoadSerlink()) return kCommsInitNotLoaded;
  return ++InitCount;
}

int EndSerialTransport() {
  if (InitCount == 0) return -1;
  if (--InitCount == 0) {
    if (Line.listener >= 0) {
      int listener = Line.listener;
      StopBridge();
      SOCKET handle = RemoveSocket(listener);
      if (handle != INVALID_SOCKET) CloseWatched(listener, handle);
    }
    FreeLibrary(Plugin.module);
    Plugin = Serlink();
  }
  return 0;
}

int OpenSerialListener(int type, int* error) {
  if (InitCount == 0) return Fail(error, kCommsErrNotInitialised);
  if (type != kCommsStream) return Fail(error, kCommsErrProtocolNotSupported);
  if (Line.listener >= 0) return Fail(error, kCommsErrTooManySockets);
  CommsNode node = ConnectionNode();
  if (!node) return Fail(error, kCommsErrNotFound);
  int openError = 0;
  int port = Plugin.Open(node, kOpenType, 0, &openError);
  ConfigRelease(node, nullptr);
  if (port < 0) return Fail(error, openError ? openError : kCommsErrInvalid);
  Plugin.Ioctl(port, kRawBinary, nullptr, nullptr);

  SOCKET handle = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = LoopbackAnyPort();
  int size = sizeof address;
  u_long nonBlocking = 1;
  if (handle == INVALID_SOCKET || bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(handle, reinterpret_cast<sockaddr*>(&address), &size) != 0 || listen(handle, 1) != 0 ||
      ioctlsocket(handle, FIONBIO, &nonBlocking) != 0) {
    int code = FailWinsock(error);
    if (handle != INVALID_SOCKET) closesocket(handle);
    Plugin.Close(port, 0);
    return code;
  }
  int number = AddSocket(handle);
  if (number < 0) {
    Plugin.Close(port, 0);
    return Fail(error, kCommsErrTooManySockets);
  }
  Line.listener = number;
  Line.address = address;
  Line.port = port;
  Line.stop = 0;
  Line.thread = CreateThread(nullptr, 0, RunBridge, nullptr, 0, nullptr);
  if (!Line.thread) {
    closesocket(RemoveSocket(number));
    StopBridge();
    return Fail(error, kCommsErrInvalid);
  }
  return number;
}

bool IsSerialListener(int socket) { return socket >= 0 && socket == Line.listener; }

int AcceptSerialConnection(SOCKET listener, void* address, int* length, int* error) {
  for (;;) {
    sockaddr_in peer{};
    int peerLength = sizeof peer;
    SOCKET handle = accept(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    if (handle == INVALID_SOCKET) return FailWinsock(error);
    LONG own = Line.ownPort;
    if (own == 0 || ntohs(peer.sin_port) != own) {
      closesocket(handle);  // not the line's: some other program on this machine
      continue;
    }
    u_long blocking = 0;
    ioctlsocket(handle, FIONBIO, &blocking);
    int number = AddSocket(handle);
    if (number < 0) return Fail(error, kCommsErrTooManySockets);
    // The line has no address of its own: the peer is the local host (family 0).
    if (address && length && *length >= 2) {
      std::memset(address, 0, static_cast<size_t>(*length));
      *length = 2;
    }
    return number;
  }
}

void CloseSerialListener(int socket) {
  if (!IsSerialListener(socket)) return;
  StopBridge();
}

}  // namespace comms
