// XRemote over a serial line through serlink.dll (serial_transport.cpp).
#pragma once
#include "comms_internal.h"

namespace comms {

// serlink.dll lies beside this DLL and the "XRemote" connection names a port.
bool IsSerialLineConfigured();
// nl_initialise and nl_terminate of XRemote: load and free serlink.
int StartSerialTransport();
int EndSerialTransport();
// The XRemote listener: the port opened, a loopback listener for the bridge, the bridge started.
int OpenSerialListener(int type, int* error);
bool IsSerialListener(int socket);
// Accepts the bridge's connection (others are closed); would-block when there is none.
int AcceptSerialConnection(SOCKET listener, void* address, int* length, int* error);
// Stops the bridge and closes the port (the socket itself is the caller's to close).
void CloseSerialListener(int socket);

}  // namespace comms
