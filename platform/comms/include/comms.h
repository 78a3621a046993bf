// The comms layer: socket-style calls over every transport, and the configuration and message calls that
// transport plug-ins use. Sockets are small numbers (0..63) so that callers can keep them in bit masks; the
// lowest free number is taken, so a caller with fewer than 33 sockets sees numbers below 32 only.
// On failure a call returns a negative number (or null) and sets the caller's comms error word, passed last;
// 11 and 35 in it mean that the call would block. Every call but nl_initialise, nl_terminate,
// nl_GetConfiguration, nl_sethostentbyproto and nl_endhostentbyproto takes that word. A null error word is
// allowed and simply not written.
//
// No platform header is included here: the portable layers include this file too.
#pragma once
#include <stdint.h>

#if defined(_WIN32)
#define COMMSAPI __stdcall
#else
#define COMMSAPI
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Protocol ids. The debug transport wraps another one: its sockets are made with subtype = protocol * 256.
enum {
  kCommsTcpIp = 2,
  kCommsDecnet = 12,
  kCommsSpx = 244,
  kCommsDebug = 247,
  kCommsXRemote = 248,
};

// nl_initialise failure kinds (-2 is a second "not loaded" kind that this layer never answers).
enum {
  kCommsInitNotLoaded = -1,
  kCommsInitNotCapable = -3,
  kCommsInitBadId = -4,
};

enum { kCommsMaxSockets = 64 };
enum { kCommsStream = 1, kCommsDatagram = 2 };

// Comms error words relied on by callers (the Winsock error less 10000 where there is one).
enum {
  kCommsErrNotFound = 2,
  kCommsErrInterrupted = 4,
  kCommsErrBadSocket = 9,
  kCommsErrTryAgain = 11,
  kCommsErrFault = 14,
  kCommsErrInvalid = 22,
  kCommsErrTooManySockets = 24,
  kCommsErrWouldBlock = 35,
  kCommsErrMessageTooLong = 40,
  kCommsErrNoProtocolOption = 42,
  kCommsErrProtocolNotSupported = 43,
  kCommsErrNotSupported = 45,
  kCommsErrFamilyNotSupported = 47,
  kCommsErrNotInitialised = 93,
};

// nl_setsockopt: level and options.
enum { kCommsSocketLevel = 0xffff, kCommsReuseAddress = 4, kCommsBroadcast = 0x20, kCommsLinger = 0x80 };
// nl_socketioctl codes.
enum { kCommsNonBlocking = 1, kCommsBytesReadable = 2, kCommsAdvertiseSpx = 527 };

// Addresses begin with a 16-bit family; for TCP/IP (family 2) a 16-byte record follows the BSD layout:
// port (network order), 4-byte address, 8 zero bytes.
typedef struct nl_inet_address {
  uint16_t family;
  uint16_t port;
  uint8_t address[4];
  uint8_t zero[8];
} nl_inet_address;

typedef struct nl_timeval {
  int32_t seconds;
  int32_t microseconds;
} nl_timeval;

// One piece of a gather write.
typedef struct nl_piece {
  const void* address;
  int32_t length;
} nl_piece;

typedef struct nl_configuration {
  uint16_t count;
  uint16_t protocols[8];
} nl_configuration;

typedef struct nl_hostent {
  char* name;
  char** aliases;
  int16_t family;
  int16_t length;
  char** addresses;
} nl_hostent;

// Linger record of nl_setsockopt option 0x80: two 32-bit values.
typedef struct nl_linger {
  int32_t onoff;
  int32_t seconds;
} nl_linger;

// Transports.
int COMMSAPI nl_initialise(int protocol);
int COMMSAPI nl_terminate(int protocol);
const nl_configuration* COMMSAPI nl_GetConfiguration(void);

// Sockets.
int COMMSAPI nl_socket(int protocol, int type, int subtype, int* error);
int COMMSAPI nl_setsockopt(int socket, int level, int option, const void* value, int length, int* error);
int COMMSAPI nl_bind(int socket, const void* address, int length, int* error);
int COMMSAPI nl_listen(int socket, int backlog, int* error);
int COMMSAPI nl_connect(int socket, const void* address, int length, int* error);
// address and length may be null (the peer's address is not wanted).
int COMMSAPI nl_accept(int socket, void* address, int* length, int* error);
// value points at one 32-bit value (two for code 527); code 2 stores the readable byte count there.
int COMMSAPI nl_socketioctl(int socket, int code, void* value, int* error);
// Each mask is an array of 32-bit words, socket n being bit n % 32 of word n / 32: one word when count is
// at most 32, two words above. Sockets at or above count are ignored; a null time-out waits without limit.
int COMMSAPI nl_select(int count, uint32_t* readMask, uint32_t* writeMask, uint32_t* exceptMask,
                       const nl_timeval* timeout, int* error);
int COMMSAPI nl_readsocket(int socket, void* buffer, int length, int* error);
int COMMSAPI nl_writesocket(int socket, const void* buffer, int length, int* error);
int COMMSAPI nl_writesocketv(int socket, const nl_piece* pieces, int count, int* error);
int COMMSAPI nl_closesocket(int socket, int* error);
int COMMSAPI nl_recvfrom(int socket, void* buffer, int length, int flags, void* from, int* fromLength,
                         int* error);
int COMMSAPI nl_sendto(int socket, const void* buffer, int length, int flags, const void* to, int toLength,
                       int* error);
int COMMSAPI nl_getpeername(int socket, void* address, int* length, int* error);

// Hosts. A record stays valid until the next host call.
nl_hostent* COMMSAPI nl_gethostbyname(const char* name, int* error);
nl_hostent* COMMSAPI nl_gethostbynameandproto(int protocol, const char* name, int* error);
nl_hostent* COMMSAPI nl_gethostbyaddr(const void* address, int length, int protocol, int* error);
int COMMSAPI nl_gethostnamebyproto(int protocol, char* buffer, int length, int* error);
int COMMSAPI nl_sethostentbyproto(int protocol, int stayOpen);
nl_hostent* COMMSAPI nl_gethostentbyproto(int protocol, int* error);
int COMMSAPI nl_endhostentbyproto(int protocol);

uint16_t COMMSAPI nl_htons(uint16_t value, int* error);
uint32_t COMMSAPI nl_htonl(uint32_t value, int* error);

// Configuration tree for plug-ins: nodes named by paths ("Connections/Serial/Shared/HostInfo"), each with
// a text value. A node handle is a small positive number, 0 when there is none; every handle returned must
// be given back with ConfigRelease.
typedef int32_t CommsNode;
CommsNode COMMSAPI ConfigPath(const char* relativePath, int* error);
CommsNode COMMSAPI ConfigChild(CommsNode node, const char* name, int create, int* error);
// The text stays valid until the node is released or read again.
const char* COMMSAPI ConfigString(CommsNode node, int* error);
int32_t COMMSAPI ConfigInteger(CommsNode node, int* error);
CommsNode COMMSAPI ConfigSetString(CommsNode node, const char* name, const char* text, int* error);
CommsNode COMMSAPI ConfigSetInteger(CommsNode node, const char* name, int32_t value, int* error);
int COMMSAPI ConfigRelease(CommsNode node, int* error);

// length -1: text ends with a zero byte. Returns the message box's answer.
int COMMSAPI CommsMessage(void* owner, int kind, int flags, const char* text, int length, int* error);
// context -1 closes the help window.
int COMMSAPI CommsHelp(void* window, int context, int* error);

#ifdef __cplusplus
}
#endif
