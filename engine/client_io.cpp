// The server's own table of connection and Windows-side calls.
#include "client_io.h"

#include "connection.h"
#include "message_pump.h"

// The entries are matched by position, so their order must follow the members of ClientIoOps.
const ClientIoOps kServerClientIo = {
    WaitForSomething,   ReadNextRequest,  InsertClientRequest,      RequeueCurrentRequest,
    WriteToClient,      FlushPendingOutput, FlushIfUrgent,          CloseClientConnection,
    CheckClientAuthorization, ClientIsXRemote, ProcessWindowsInput, PumpWindowsMessages,
};

const ClientIoOps* ClientIo = &kServerClientIo;

// Null puts the server's own table back. The caller can keep the returned table and pass it in
// later to undo the change.
const ClientIoOps* SetClientIo(const ClientIoOps* ops) {
  const ClientIoOps* previous = ClientIo;
  ClientIo = ops ? ops : &kServerClientIo;
  return previous;
}
