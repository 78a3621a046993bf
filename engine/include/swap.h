// Replies, events and the setup block in the byte order of a client that sends most significant byte first.
#pragma once
#include <cstdint>

#include "client.h"
#include "x_types.h"

using ReplySwapProc = void (*)(ClientRecord* client, int size, void* reply);
using EventSwapProc = void (*)(const uint8_t* event, uint8_t* output);

extern ReplySwapProc ReplySwapTable[256];
extern EventSwapProc EventSwapTable[128];

// Stops the server: an entry no request or event should ever reach.
void FatalNotImplemented();
void FatalNotImplementedReply(ClientRecord* client, int size, void* reply);
void FatalNotImplementedEvent(const uint8_t* event, uint8_t* output);

void WriteSwappedSetupPrefix(ClientRecord* client, const uint8_t* prefix);
void WriteSwappedSetupBlock(ClientRecord* client, uint32_t size, const uint8_t* block);
// Swaps the four 16-bit fields at bytes 2-9 of a connection request.
void SwapConnectionRequest(uint8_t* request);
// Writes a reply in the client's byte order: as is, or through the reply swapper of the current request.
void WriteReplyToClient(ClientRecord* client, int size, void* reply);

inline uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
inline uint32_t Swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
void SwapBytes16(uint8_t* p);
void SwapBytes32(uint8_t* p);

// Byte-swapped requests: the swapped twin of every core entry, and in-place list swapping.
void InstallSwappedRequestHandlers(RequestHandler* swappedTable);
void SwapList32(uint8_t* data, uint32_t count);
void SwapList16(uint8_t* data, uint32_t count);

// Writers of the list that follows a reply, set as the client's listSwapProc. WriteSwapped32 swaps in
// place (lists built for the one reply); the Copy writers leave the server's own data as it is.
void WriteSwapped32(ClientRecord* client, int size, void* data);
void CopySwapped32(ClientRecord* client, int size, void* data);
void CopySwapped16(ClientRecord* client, int size, void* data);
void WriteSwappedTimeCoords(ClientRecord* client, int size, void* data);
void WriteSwappedColorItems(ClientRecord* client, int size, void* data);
void WriteSwappedHostEntries(ClientRecord* client, int size, void* data);
// QueryFont sent in pieces: the header goes through ReplySwapTable[47], then these two.
void WriteSwappedFontProperties(ClientRecord* client, int size, void* data);
void WriteSwappedCharInfos(ClientRecord* client, int size, void* data);
