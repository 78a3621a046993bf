// Server-wide requests: the server grab, the screen saver, host access and NoOperation.
#include <cstdint>

#include "access_control.h"
#include "client.h"
#include "client_io.h"
#include "connection.h"
#include "core_requests.h"
#include "dispatch.h"
#include "heap.h"
#include "protocol_bytes.h"
#include "screen.h"
#include "server_main.h"
#include "swap.h"

namespace {

// Validates the requests that act on the server as a whole and turns them into changes of shared
// server state or calls into the access control and screen code. Each handler checks the request
// length first and then any field values it judges itself, so a refused request has changed
// nothing. Errors come back as the return value, with the offending value stored on the client
// where Fail is used. On success the client's own status is returned, so a failure recorded there
// in the meantime still reaches the caller.
enum : uint8_t { kSaverDefault = 2 };
enum : uint8_t { kHostInsert = 0, kHostDelete = 1 };
enum : uint8_t { kForceActivate = 1 };
// The kinds of the screen's saver slot.
enum : int { kSaverControlOn = 0, kSaverControlReset = 2 };

int Fail(ClientRecord* client, int error, XID value) {
  client->errorValue = value;
  return error;
}

// A status already set on the client wins over the helper's result when both are nonzero.
int Answer(ClientRecord* client, int result) { return client->status != 0 ? client->status : result; }

// Saver times come in seconds, -1 for the default, and are kept in milliseconds.
uint32_t SaverMilliseconds(int16_t seconds, uint32_t defaultValue) {
  // Only -1 picks the default, which is already in milliseconds and is not scaled; 600 gives
  // 600000 and 0 stays 0. The caller must refuse values below -1 first, since the unsigned cast
  // would make a huge time of them.
  return seconds == -1 ? defaultValue : static_cast<uint32_t>(seconds) * 1000u;
}

uint32_t SaverChoice(uint8_t value, uint32_t defaultValue) { return value == kSaverDefault ? defaultValue : value; }

}  // namespace

int HandleGrabServer(ClientRecord* client) {
  if (client->requestLength != 1) return BadLength;
  GrabConnections(client);
  ServerGrabActive = 1;
  GrabClient = client->index;
  return client->status;
}

int HandleUngrabServer(ClientRecord* client) {
  if (client->requestLength != 1) return BadLength;
  // GrabClient is not reset here, so its index means something only while this flag is set.
  ServerGrabActive = 0;
  UngrabConnections();
  return client->status;
}

int HandleSetScreenSaver(ClientRecord* client) {
  if (client->requestLength != 3) return BadLength;
  uint8_t blanking = RequestByte(client, 8), exposures = RequestByte(client, 9);
  if (blanking > kSaverDefault) return Fail(client, BadValue, blanking);
  if (exposures > kSaverDefault) return Fail(client, BadValue, exposures);
  // The times are signed; without the casts -1 would be read as 65535 and never match the default.
  auto timeout = static_cast<int16_t>(RequestCard16(client, 4)), interval = static_cast<int16_t>(RequestCard16(client, 6));
  // Widening through int32_t keeps the sign: -2 is reported as 0xFFFFFFFE.
  if (timeout < -1) return Fail(client, BadValue, static_cast<XID>(static_cast<int32_t>(timeout)));
  if (interval < -1) return Fail(client, BadValue, static_cast<XID>(static_cast<int32_t>(interval)));
  // All four fields have passed their checks by now, so a bad request cannot leave the settings
  // half changed.
  SaverBlanking = SaverChoice(blanking, DefaultSaverValues.blanking);
  SaverExposures = SaverChoice(exposures, DefaultSaverValues.exposures);
  SaverTimeout = SaverMilliseconds(timeout, DefaultSaverValues.timeout);
  SaverInterval = SaverMilliseconds(interval, DefaultSaverValues.interval);
  return client->status;
}

int HandleGetScreenSaver(ClientRecord* client) {
  if (client->requestLength != 1) return BadLength;
  uint8_t reply[32];
  StartReply(reply, client, 0);
  StoreCard16(reply + 8, SaverTimeout / 1000);
  StoreCard16(reply + 10, SaverInterval / 1000);
  reply[12] = static_cast<uint8_t>(SaverBlanking);
  reply[13] = static_cast<uint8_t>(SaverExposures);
  WriteReplyToClient(client, sizeof reply, reply);
  return client->status;
}

// Activate blanks every screen now, even with the saver switched off; Reset shows them again and counts as
// user activity. The device layer's activity poll starts the saver otherwise.
int HandleForceScreenSaver(ClientRecord* client) {
  if (client->requestLength != 1) return BadLength;
  uint8_t mode = RequestByte(client, 1);
  if (mode > 1) return Fail(client, BadValue, mode);
  const int kind = mode == kForceActivate ? kSaverControlOn : kSaverControlReset;
  for (int i = 0; i < OutputInfo.numScreens; ++i) {
    ScreenRecord* screen = OutputInfo.screens[i];
    if (screen && screen->ScreenSaverControl) screen->ScreenSaverControl(screen, kind);
  }
  return client->status;
}

int HandleChangeHosts(ClientRecord* client) {
  if (client->requestLength < 2) return BadLength;
  uint16_t length = RequestCard16(client, 6);
  // The 8 fixed bytes plus the address, rounded up to 4-byte units: a 4-byte address needs (4 +
  // 11) / 4 = 3 units, a 5-byte one 4. The exact match keeps the address bytes inside the request.
  if (client->requestLength != (static_cast<uint32_t>(length) + 11) / 4) return BadLength;
  uint8_t mode = RequestByte(client, 1), family = RequestByte(client, 4);
  const uint8_t* address = client->request + 8;
  switch (mode) {
    case kHostInsert: return Answer(client, InsertHostForClient(client, family, length, address));
    case kHostDelete: return Answer(client, DeleteHostForClient(client, family, length, address));
    default: return Fail(client, BadValue, mode);
  }
}

int HandleListHosts(ClientRecord* client) {
  if (client->requestLength != 1) return BadLength;
  uint8_t* data = nullptr;
  int count = 0, length = 0, enabled = 0;
  if (int error = GetAllowedHostList(&data, &count, &length, &enabled)) return error;
  uint8_t reply[32];
  // The reply length counts the 4-byte units that follow the 32-byte head.
  StartReply(reply, client, static_cast<uint32_t>(length) / 4);
  reply[1] = static_cast<uint8_t>(enabled != 0);
  StoreCard16(reply + 8, static_cast<uint32_t>(count));
  WriteReplyToClient(client, sizeof reply, reply);
  if (data && length > 0) {
    // Head and list go out separately. WriteReplyToClient deals with the head alone, so the
    // entries need a swapping writer of their own.
    if (client->swapped) {
      client->listSwapProc = WriteSwappedHostEntries;
      client->listSwapProc(client, length, data);
    } else {
      ClientIo->WriteToClient(client, length, data);
    }
  }
  Xdealloc(data);
  return client->status;
}

int HandleSetAccessControl(ClientRecord* client) {
  if (client->requestLength != 1) return BadLength;
  uint8_t mode = RequestByte(client, 1);
  if (mode > 1) return Fail(client, BadValue, mode);
  return Answer(client, ApplyAccessControlRequest(client, mode));
}

// Any nonzero length passes, which lets a client use the request as filler.
int HandleNoOperation(ClientRecord* client) { return client->requestLength == 0 ? BadLength : client->status; }
