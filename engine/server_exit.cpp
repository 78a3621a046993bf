// Ending the server from the shell (root or control window closed, restart asked for): the dispatch loop
// stops at its next turn and the last generation tears down.
#include "connection.h"
#include "server_main.h"

void RequestServerExit() {
  DispatchException |= kDispatchTerminate;
  YieldToOtherClients = 1;
}
