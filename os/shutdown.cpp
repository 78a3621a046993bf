// Closing every connection and listener when the server ends.
#include "client.h"
#include "connection.h"

void CloseAllClients() {
  // GrabConnections cuts ClientSocketMask down to the grabbing client; the sockets it set aside
  // are in SavedClientSockets.
  SocketMask mask = ClientSocketMask | SavedClientSockets;
  while (mask) {
    // LowestBitIndex counts from 1: mask 0x8 gives 4, so socket 3.
    int socket = LowestBitIndex(mask) - 1;
    mask &= ~SocketBit(socket);
    int index = SocketClientTable[socket];
    if (ClientTable && index > 0 && index < ClientTableEnd && ClientTable[index])
      CloseClientConnection(ClientTable[index]);
  }
}

void ShutdownConnections() {
  CloseAllClients();
  CloseListeners(kAllTransports, 0);
}
