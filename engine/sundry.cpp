// MIT-SUNDRY-NONSTANDARD: lets clients switch the server-wide bug-compatibility mode.
#include "sundry.h"

#include "client.h"
#include "client_io.h"
#include "extension.h"
#include "swap.h"

// Holds 0 or 1: HandleSetBugMode refuses greater values before it stores one.
int BugCompatibilityMode = 0;

namespace {

constexpr int kSetBugMode = 0, kGetBugMode = 1;

void ResetSundryExtension(ExtensionEntry*) {}

// Stores the low 16 bits of v with the low byte first, so 0x1234 becomes 34 12 in memory.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

void InitSundryExtension() {
  RegisterExtension("MIT-SUNDRY-NONSTANDARD", 0, 0, HandleSundryRequest, HandleSwappedSundryRequest,
                    ResetSundryExtension, MinorOpcodeFromRequest);
}

int HandleSundryRequest(ClientRecord* client) {
  switch (client->request[1]) {
    case kSetBugMode: return HandleSetBugMode(client);
    case kGetBugMode: return HandleGetBugMode(client);
    default: return BadRequest;
  }
}

int HandleSwappedSundryRequest(ClientRecord* client) {
  int minor = client->request[1];
  // The minor is a single byte, so it reads the same in either byte order and can be checked
  // before the swap.
  if (minor != kSetBugMode && minor != kGetBugMode) return BadRequest;
  // Only the length field is swapped; the mode at byte 4 is a single byte.
  SwapBytes16(client->request + 2);
  return HandleSundryRequest(client);
}

int HandleSetBugMode(ClientRecord* client) {
  // Lengths count 4-byte units, so 2 means 8 bytes and the read of byte 4 stays inside the
  // request.
  if (client->requestLength != 2) return BadLength;
  uint8_t mode = client->request[4];
  if (mode > 1) {
    client->errorValue = mode;
    return BadValue;
  }
  BugCompatibilityMode = mode;
  return client->status;
}

int HandleGetBugMode(ClientRecord* client) {
  if (client->requestLength != 1) return BadLength;
  uint8_t reply[32] = {0};
  reply[0] = 1;
  reply[1] = static_cast<uint8_t>(BugCompatibilityMode);
  Put16(reply + 2, client->sequence & 0xFFFF);
  // This handler swaps its own reply.
  if (client->swapped) SwapBytes16(reply + 2);
  ClientIo->WriteToClient(client, sizeof reply, reply);
  return client->status;
}
