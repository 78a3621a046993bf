/*
 * Puts the os layer's global state into a known condition before each test and takes it down again
 * afterwards. The constructor resets the masks and flags, points the log at a file of its own and
 * builds a client table holding just the server client in slot 0; AddClient then appends connected
 * clients to it. The destructor disconnects those clients through the engine before it frees the
 * server client and the table. Request and SwappedRequest make the bytes a test feeds to a socket,
 * and LogLines reads back what was logged.
 */
#include "os_fixture.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "client_io.h"
#include "dispatch.h"
#include "heap.h"
#include "ini.h"
#include "log.h"
#include "resource.h"
#include "server_main.h"
#include "utilities.h"

namespace {
int LogCounter = 0;
void ResetOsState() {
  WatchedSocketMask = ClientSocketMask = ListenerSocketMask = ReadySocketMask = BufferedInputMask = 0;
  SavedClientSockets = SavedWatchedSockets = SavedBufferedInput = SuspendedInputMask = 0;
  WriteBlockedMask = PendingOutputMask = 0;
  AnyWriteBlocked = OutputPendingFlag = UrgentOutput = false;
  PadOutput = true;
  GrabClient = 0;
  YieldToOtherClients = 0;
  RequestsThisTurn = 0;
  ConsumedInputConnection = nullptr;
  WindowsInputPending = 0;
  DispatchException = 0;
  AuditLevel = 1;
  ConnectionTimeout = 60000;
  NetOptions = 0;
  DebugOptions = 32;
  WriteTimeout = 2;
  std::memset(SocketClientTable, 0, sizeof SocketClientTable);
  for (auto& t : TransportTable) t.listener = -1, t.handle = 0;
}
}  // namespace

OsTest::OsTest() {
  SetClientIo(nullptr);
  // A fresh tick per test: the clock counts calls within one tick.
  static uint32_t start = 1000000;
  // The static start survives from test to test, so the first one begins at 11000000 and the next
  // at 21000000.
  now = start += 10000000;
  platform.tick = [this] { return now; };
  ResetOsState();
  FreeSpareBuffers();
  ResetLogForTests();
  logFile = "oslog" + std::to_string(LogCounter++) + ".txt";
  std::remove(logFile.c_str());
  SetIniString(11302, logFile.c_str());
  ClientTable = static_cast<ClientRecord**>(Xalloc(kMaxClients * sizeof(ClientRecord*)));
  for (int i = 0; i < kMaxClients; ++i) ClientTable[i] = nullptr;
  ServerClient = static_cast<ClientRecord*>(Xalloc(sizeof(ClientRecord)));
  InitClientRecord(ServerClient, 0, nullptr);
  ClientTable[0] = ServerClient;
  ClientTableEnd = 1;
  NextFreeClientSlot = 1;
  InitClientResourceTable(ServerClient);
}

OsTest::~OsTest() {
  RunWorkQueue();
  for (int i = 1; i < ClientTableEnd; ++i)
    if (ClientTable[i]) DisconnectClient(ClientTable[i]);
  // The queue runs again while the table and the server client still exist, since both are freed
  // just below.
  RunWorkQueue();
  ReleaseAllResources();
  Xdealloc(ServerClient);
  ServerClient = nullptr;
  Xdealloc(ClientTable);
  ClientTable = nullptr;
  ClientTableEnd = 1;
  FreeSpareBuffers();
  ResetOsState();
  std::remove(logFile.c_str());
}

ClientRecord* OsTest::AddClient(int socket, bool swapped) {
  comms.Connected(socket);
  auto* c = static_cast<ConnectionRecord*>(Xalloc(sizeof(ConnectionRecord)));
  *c = ConnectionRecord{socket, false, nullptr, nullptr, -1, 0, 0, nullptr, 0, false};
  auto* client = static_cast<ClientRecord*>(Xalloc(sizeof(ClientRecord)));
  // Slots are handed out in order from the end of the table and not reused, so the first client
  // gets slot 1.
  int slot = ClientTableEnd++;
  InitClientRecord(client, slot, c);
  InitClientResourceTable(client);
  client->swapped = swapped;
  ClientTable[slot] = client;
  NextFreeClientSlot = ClientTableEnd;
  SocketClientTable[socket] = slot;
  ClientSocketMask |= SocketBit(socket);
  WatchedSocketMask |= SocketBit(socket);
  return client;
}

std::string OsTest::Request(int major, int words, char fill) {
  // A length of 0 still takes a 4-byte header; 258 words give 1032 bytes with 2 and 1 in the
  // length bytes.
  std::string r(static_cast<size_t>(words < 1 ? 4 : words * 4), fill);
  r[0] = static_cast<char>(major);
  r[1] = 0;
  r[2] = static_cast<char>(words & 0xFF);
  r[3] = static_cast<char>(words >> 8);
  return r;
}

std::string OsTest::SwappedRequest(int major, int words) {
  std::string r = Request(major, words);
  std::swap(r[2], r[3]);
  return r;
}

std::vector<std::string> OsTest::LogLines() {
  std::ifstream in(logFile, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}
