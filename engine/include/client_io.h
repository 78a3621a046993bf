// The calls with which the engine drives client connections and the Windows side. They are reached
// through this table so that tests can serve the scheduler a scripted clock, wait and request stream;
// the server's own table holds the operating-system layer's and the desktop shell's functions.
#pragma once
#include <cstdint>

#include "x_types.h"

struct ClientIoOps {
  int (*WaitForSomething)(int* readyClients, int mode);
  int (*ReadNextRequest)(ClientRecord* client);
  bool (*InsertClientRequest)(ClientRecord* client, const uint8_t* bytes, int n);
  void (*RequeueCurrentRequest)(ClientRecord* client);
  int (*WriteToClient)(ClientRecord* client, int count, const void* bytes);
  void (*FlushPendingOutput)();
  void (*FlushIfUrgent)();
  void (*CloseClientConnection)(ClientRecord* client);
  const char* (*CheckClientAuthorization)(ClientRecord* client, unsigned nameLength, const char* name,
                                          unsigned dataLength, const char* data);
  bool (*ClientIsXRemote)(ClientRecord* client);
  void (*ProcessWindowsInput)();
  int (*PumpWindowsMessages)();
};

extern const ClientIoOps* ClientIo;
// Installs a table (null: the server's own) and returns the previous one.
const ClientIoOps* SetClientIo(const ClientIoOps* ops);
extern const ClientIoOps kServerClientIo;
