// Selections: the owner table and SetSelectionOwner, GetSelectionOwner and ConvertSelection. Owners that go
// away leave their records ownerless, and the bridged selection goes back to the server.
#include "selections.h"

#include <cstring>

#include "client.h"
#include "dispatch.h"
#include "events.h"
#include "heap.h"
#include "protocol_bytes.h"
#include "resource.h"
#include "swap.h"
#include "utilities.h"
#include "window.h"
#include "window_manager_hooks.h"

// Keeps one record per selection atom in an array that grows as selections are first claimed.
// Setting an owner updates the record and tells the previous owner, and a conversion is passed to
// the owner or, without one, refused to the asking client. When a window or client goes, its
// records lose their owner but stay in the array. Adding a record may move the array, so a record
// pointer is good only until the next addition.
SelectionRecord* SelectionTable = nullptr;
int SelectionCount = 0;

namespace {

// The atom and lastTimeChanged are kept, so a claim with an older time is still refused after the
// owner has gone.
void ClearOwner(SelectionRecord* record) {
  record->ownerWindowId = 0;
  record->ownerWindow = nullptr;
  record->ownerClient = nullptr;
}

// The atom is looked up on each call, because a stored one could go stale when a new generation
// sets up the atom table.
bool IsBridgedSelection(Atom selection) {
  const char* name = ClipboardSelectionName;
  return selection == AtomForName(name, static_cast<uint32_t>(std::strlen(name)), false);
}

// Only the loss of the bridged selection hands it back: taking it on any other owner's loss would take it
// away from a live X owner.
template <typename Predicate>
void ForgetOwners(Predicate ownedBy) {
  bool bridgedLost = false;
  for (int i = 0; i < SelectionCount; ++i) {
    SelectionRecord* record = &SelectionTable[i];
    if (!ownedBy(record)) continue;
    ClearOwner(record);
    if (IsBridgedSelection(record->selection)) bridgedLost = true;
  }
  // Called after the loop, when the records concerned are already ownerless, so the hook does not
  // run in the middle of the change.
  if (bridgedLost) qwmSetSelectionOwner(ClipboardSelectionName);
}

}  // namespace

// Reads the old owner's window and client from the record, so it has to run before the new owner
// is written there, and the record must have an owner client.
void SendSelectionClear(SelectionRecord* record, ServerTime time) {
  WireEvent event = {};
  event.bytes[0] = kSelectionClear;
  StoreCard32(event.bytes + 4, time.milliseconds);
  StoreCard32(event.bytes + 8, record->ownerWindowId);
  StoreCard32(event.bytes + 12, record->selection);
  OfferEventsToClient(record->ownerClient, &event, 1, 0, 0, nullptr);
}

void ClearSelectionTable() {
  Xdealloc(SelectionTable);
  SelectionTable = nullptr;
  SelectionCount = 0;
}

SelectionRecord* FindSelectionRecord(Atom selection) {
  for (int i = 0; i < SelectionCount; ++i)
    if (SelectionTable[i].selection == selection) return &SelectionTable[i];
  return nullptr;
}

// Does not check for an existing record; the caller searches first. A new record starts without an
// owner and with time zero. When memory runs out, null is returned and the table is unchanged.
SelectionRecord* AddSelectionRecord(Atom selection) {
  auto* grown = static_cast<SelectionRecord*>(
      Xrealloc(SelectionTable, static_cast<uint32_t>((SelectionCount + 1) * sizeof(SelectionRecord))));
  if (!grown) return nullptr;
  SelectionTable = grown;
  SelectionRecord* record = &SelectionTable[SelectionCount++];
  std::memset(record, 0, sizeof *record);
  record->selection = selection;
  return record;
}

// Compares the window pointer without reading through it. The window's client gets no
// SelectionClear event from here.
void ForgetWindowSelections(WindowRecord* window) {
  ForgetOwners([window](const SelectionRecord* r) { return r->ownerWindow == window; });
}

void ForgetClientSelections(ClientRecord* client) {
  ForgetOwners([client](const SelectionRecord* r) { return r->ownerClient == client; });
}

// Window 0 gives the selection up. A claim whose time does not fit is dropped without an error, so
// a client learns whether it succeeded by asking for the owner.
int HandleSetSelectionOwner(ClientRecord* client) {
  if (client->requestLength != 4) return BadLength;
  // The clock is brought up to date first; otherwise a time the client has just received could
  // look later than the server's and the claim would be dropped.
  AdvanceServerClock();
  XID ownerId = RequestCard32(client, 4);
  Atom selection = RequestCard32(client, 8);
  ServerTime time = ClientTimeToServerTime(RequestCard32(client, 12));
  if (CompareTimeStamps(time, ServerClock) > 0) return client->status;
  WindowRecord* owner = nullptr;
  if (ownerId != 0) {
    owner = LookupClientWindow(ownerId, client);
    if (!owner) return BadWindow;
  }
  if (!IsValidAtom(selection)) {
    // LookupClientWindow left the window id as the error value, so the atom has to replace it.
    client->errorValue = selection;
    return BadAtom;
  }
  SelectionRecord* record = FindSelectionRecord(selection);
  if (record) {
    // Equal times pass. If the last change was at 5000, a request for 4999 is ignored and one for
    // 5000 is accepted.
    if (CompareTimeStamps(time, record->lastTimeChanged) < 0) return client->status;
    // The old owner hears of every loss, also when it gives the selection up itself.
    if (record->ownerClient && (!owner || record->ownerClient != client)) SendSelectionClear(record, time);
  } else {
    record = AddSelectionRecord(selection);
    if (!record) return BadAlloc;
  }
  // The request's own time is stored rather than the time of arrival, and later claims are
  // measured against it.
  record->lastTimeChanged = time;
  record->ownerWindowId = ownerId;
  record->ownerWindow = owner;
  // The owner is the client that made the request, even if another client created the window.
  // ForgetClientSelections goes by this field, and it is null exactly when no window owns the
  // selection.
  record->ownerClient = owner ? client : nullptr;
  return client->status;
}

int HandleGetSelectionOwner(ClientRecord* client) {
  if (client->requestLength != 2) return BadLength;
  Atom selection = RequestCard32(client, 4);
  if (!IsValidAtom(selection)) {
    client->errorValue = selection;
    return BadAtom;
  }
  SelectionRecord* record = FindSelectionRecord(selection);
  uint8_t reply[32];
  StartReply(reply, client, 0);
  // A selection that was never claimed and one whose owner has gone both answer with window 0.
  StoreCard32(reply + 8, record ? record->ownerWindowId : 0);
  WriteReplyToClient(client, sizeof reply, reply);
  return client->status;
}

// The owner is asked to do the conversion, and the server itself moves no data. If there is no
// owner, or the event could not be delivered to it, the asking client gets a SelectionNotify
// instead.
int HandleConvertSelection(ClientRecord* client) {
  if (client->requestLength != 6) return BadLength;
  WindowRecord* requestor = LookupClientWindow(RequestCard32(client, 4), client);
  if (!requestor) return BadWindow;
  Atom selection = RequestCard32(client, 8);
  Atom target = RequestCard32(client, 12);
  Atom property = RequestCard32(client, 16);
  // Passed on exactly as the client sent it, without conversion to server time.
  uint32_t time = RequestCard32(client, 20);
  if (!IsValidAtom(selection) || !IsValidAtom(target) || (property != kAtomNone && !IsValidAtom(property))) {
    client->errorValue = property;
    return BadAtom;
  }
  WireEvent event = {};
  StoreCard32(event.bytes + 4, time);
  SelectionRecord* record = FindSelectionRecord(selection);
  if (record && record->ownerWindowId != 0) {
    event.bytes[0] = kSelectionRequest;
    StoreCard32(event.bytes + 8, record->ownerWindowId);
    StoreCard32(event.bytes + 12, requestor->drawable.id);
    StoreCard32(event.bytes + 16, selection);
    StoreCard32(event.bytes + 20, target);
    StoreCard32(event.bytes + 24, property);
    if (OfferEventsToClient(record->ownerClient, &event, 1, 0, 0, nullptr) > 0) return client->status;
    // SelectionNotify has its property where SelectionRequest had the target, at byte 20. Clearing
    // the leftovers leaves that field 0, meaning no property, which tells the client that the
    // conversion failed. The time at byte 4 is the same in both events and is kept.
    std::memset(event.bytes + 8, 0, 24);
  }
  event.bytes[0] = kSelectionNotify;
  StoreCard32(event.bytes + 8, requestor->drawable.id);
  StoreCard32(event.bytes + 12, selection);
  StoreCard32(event.bytes + 16, target);
  // Goes to the client that sent the request, whoever created the requestor window.
  OfferEventsToClient(client, &event, 1, 0, 0, nullptr);
  return client->status;
}
