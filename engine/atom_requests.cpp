// InternAtom and GetAtomName.
#include <cstring>

#include "atoms.h"
#include "client.h"
#include "client_io.h"
#include "protocol_bytes.h"
#include "swap.h"

int HandleInternAtom(ClientRecord* client) {
  if (client->requestLength < 2) return BadLength;
  uint32_t length = RequestCard16(client, 4);
  // Lengths count 4-byte units and the name is padded: 5 bytes take (5 + 3) / 4 = 2 units, so the
  // request must be 4 long. The length came from 16 bits, so the sum cannot overflow.
  if (client->requestLength != 2 + (length + 3) / 4) return BadLength;
  uint8_t onlyIfExists = RequestByte(client, 1);
  if (onlyIfExists > 1) {
    client->errorValue = onlyIfExists;
    return BadValue;
  }
  // With onlyIfExists set, an unknown name yields kAtomNone, which goes out as an ordinary reply
  // and not as an error.
  Atom atom = AtomForName(reinterpret_cast<const char*>(client->request + 8), length, onlyIfExists == 0);
  if (atom == kAtomAllocFailure) return BadAlloc;
  uint8_t reply[32];
  StartReply(reply, client, 0);
  StoreCard32(reply + 8, atom);
  WriteReplyToClient(client, sizeof reply, reply);
  return client->status;
}

int HandleGetAtomName(ClientRecord* client) {
  if (client->requestLength != 2) return BadLength;
  Atom atom = RequestCard32(client, 4);
  const char* name = NameOfAtom(atom);
  if (!name) {
    client->errorValue = atom;
    return BadAtom;
  }
  auto length = static_cast<uint32_t>(std::strlen(name));
  uint8_t reply[32];
  // The header announces the name in padded units, while the field at offset 8 carries its exact
  // byte count.
  StartReply(reply, client, (length + 3) / 4);
  StoreCard16(reply + 8, length);
  WriteReplyToClient(client, sizeof reply, reply);
  ClientIo->WriteToClient(client, static_cast<int>(length), name);
  return client->status;
}
