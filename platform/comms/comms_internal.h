// Shared inside VED32: the socket table, the error word and argument checks.
#pragma once
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>

#include "comms.h"

namespace comms {

// Sets the caller's error word (when there is one) and returns -1, the usual failure result.
int Fail(int* error, int code);
// The comms error for a Winsock error: the Winsock number less 10000; "not a socket" becomes bad socket.
int ErrorFromWinsock(int wsaError);
// Fail with the last Winsock error.
int FailWinsock(int* error);

// The socket table: comms socket numbers 0..31 mapped to Winsock sockets.
// Enters a Winsock socket in the lowest free slot; returns its number or -1 when all are in use (the
// Winsock socket is then closed).
int AddSocket(SOCKET handle);
// The Winsock socket of a comms socket number, or INVALID_SOCKET (error word set to bad socket).
SOCKET LookUpSocket(int socket, int* error);
// Removes the slot and gives back its Winsock socket (INVALID_SOCKET when the number was not in use).
SOCKET RemoveSocket(int socket);
// Closes every socket in the table (the last transport is going, and Winsock with it).
void CloseAllSockets();

// Read-ahead on stream sockets (other sockets pass straight through).
// A stream read: buffered bytes first, else one large receive of which the caller gets what it asked for.
int ReadStream(int socket, SOCKET handle, void* buffer, int length, int* error);
// Copies up to length buffered bytes, taking them out of the buffer when consume is set; 0 when none.
int PeekBuffered(int socket, SOCKET handle, void* buffer, int length, bool consume);
// Bytes received from the socket and not yet read by the caller.
uint32_t BufferedCount(int socket, SOCKET handle);
// Whether a poll that finds buffered bytes may answer from them without asking Winsock about the other
// sockets: the first poll after a buffer is filled asks, and then every eighth, so other sockets wait a few
// polls at most while one connection's bytes are being read from memory.
bool AnswerFromBuffers();
// Drops what is buffered for the socket (it is being closed).
void DiscardBuffered(int socket, SOCKET handle);

// Argument checks shared by the calls: a buffer of length bytes (length 0 may have no buffer).
bool IsValidBuffer(const void* buffer, int length);

// The largest address record a caller may hand over.
constexpr int kMaxAddressLength = 128;
// Checks a caller's address record and copies it into a Winsock one; false with the error word set.
bool ToWinsockAddress(const void* address, int length, sockaddr_in* out, int* error);

}  // namespace comms
