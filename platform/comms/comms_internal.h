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

// The socket table: comms socket numbers 0..63 mapped to Winsock sockets.
// Enters a Winsock socket in the lowest free slot; returns its number or -1 when all are in use (the
// Winsock socket is then closed).
int AddSocket(SOCKET handle);
// The Winsock socket of a comms socket number, or INVALID_SOCKET (error word set to bad socket).
SOCKET LookUpSocket(int socket, int* error);
// Removes the slot and gives back its Winsock socket (INVALID_SOCKET when the number was not in use).
SOCKET RemoveSocket(int socket);
// Closes every socket in the table (the last transport is going, and Winsock with it).
void CloseAllSockets();

// Read-ahead (read_ahead.cpp): connected streams that are read or polled are handed to the reader thread,
// which receives into a ring per socket; listening and datagram sockets are watched for readiness.
// Hands the socket to the reader thread if it can be (a connected stream, a listener or a datagram socket);
// true when it is watched.
bool Watch(int socket, SOCKET handle);
// A stream read from the ring (peek leaves the bytes); false when Winsock is to be asked instead.
bool ReadFromRing(int socket, SOCKET handle, void* buffer, int length, bool peek, int* result, int* error);
// A stream read: the ring when the socket is watched, else Winsock.
int ReadStream(int socket, SOCKET handle, void* buffer, int length, int* error);
// After the caller received or accepted on the socket itself: a listener or datagram socket is watched again.
void NoteDirectRead(int socket, SOCKET handle, int received);
// After a connect or listen: the socket is asked about again before it is next watched.
void ForgetKind(int socket, SOCKET handle);
// The caller's blocking mode, which reads from the ring follow; an accepted socket has its listener's.
void SetNonBlocking(int socket, SOCKET handle, bool on);
void InheritMode(int accepted, SOCKET handle, int listener, SOCKET listenerHandle);
// Bytes received and not yet read, in the ring and in Winsock; false with the error word set.
bool ReadableCount(int socket, SOCKET handle, uint32_t* count, int* error);
// Of the wanted sockets (bits by number, all watched), those readable from memory; the second waits up to
// the time-out (none: for ever) for one to become so.
uint64_t ReadyInMemory(uint64_t wanted, const SOCKET* handles);
uint64_t WaitUntilReady(uint64_t wanted, const SOCKET* handles, const nl_timeval* timeout);
// Before the socket is closed: the reader thread lets go of it, and waits no more for it.
void LetGo(int socket, SOCKET handle);
// After it is closed: drops what was received for it.
void DiscardBuffered(int socket, SOCKET handle);
// Closes a socket taken out of the table: the thread lets go first, the ring goes after.
int CloseWatched(int socket, SOCKET handle);
// Ends the reader thread (the last transport is going).
void StopReaderThread();

// Argument checks shared by the calls: a buffer of length bytes (length 0 may have no buffer).
bool IsValidBuffer(const void* buffer, int length);

// 127.0.0.1, any port: the comms layer's own loopback sockets bind there.
sockaddr_in LoopbackAnyPort();

// The largest address record a caller may hand over.
constexpr int kMaxAddressLength = 128;
// Checks a caller's address record and copies it into a Winsock one; false with the error word set.
bool ToWinsockAddress(const void* address, int length, sockaddr_in* out, int* error);

}  // namespace comms
