// Event delivery: which clients of a window take an event, propagation of device events up the tree,
// redirection, writing events in the client's byte order, and the SendEvent request.
#include <cstring>

#include "client.h"
#include "client_io.h"
#include "connection.h"
#include "dispatch.h"
#include "event_selections.h"
#include "events.h"
#include "extension.h"
#include "grabs.h"
#include "input.h"
#include "protocol_bytes.h"
#include "resource.h"
#include "sprite.h"
#include "sundry.h"
#include "swap.h"
#include "window.h"
#include "window_manager_hooks.h"

namespace {

constexpr int kEventWindowField = 4;  // structure events: the window the event is reported on
constexpr int kDestinationPointerWindow = 0;
constexpr int kDestinationInputFocus = 1;

// The slot is coded in the id itself. The result can be null, and OfferEventsToClient counts a
// null client as no delivery.
ClientRecord* ClientOfId(XID id) {
  int slot = ClientSlotOfId(id);
  return ClientTable && slot < ClientTableEnd ? ClientTable[slot] : nullptr;
}

// RecomputeOne keeps this union current, so callers can rule a window out without walking its
// list.
uint32_t OtherClientsMask(const WindowRecord* window) {
  return window->optional ? window->optional->otherEventMasks : 0;
}

void StoreEventWindow(WireEvent* event, const WindowRecord* window) {
  StoreCard32(event->bytes + kEventWindowField, window->drawable.id);
}

// A window counts as its own ancestor, so a pointer directly in the focus window passes too.
bool IsInclusiveAncestor(const WindowRecord* ancestor, const WindowRecord* window) {
  for (const WindowRecord* w = window; w; w = w->parent)
    if (w == ancestor) return true;
  return false;
}

// The pointer grab a button press implies for the client that took it.
void StartImplicitGrab(ClientRecord* client, WindowRecord* window, uint32_t mask) {
  GrabRecord grab = {};
  // OfferEventsToClient compares the slot of this id with the client's index, so the id base is
  // enough to name the holder of the grab.
  grab.resource = client->idBase;
  grab.window = window;
  grab.flags = kGrabKeyboardAsync | kGrabPointerAsync | kGrabCoreDevice | kGrabCoreModifierDevice;
  if (mask & kOwnerGrabButtonMask) grab.flags |= kGrabOwnerEvents;
  grab.type = kButtonPress;
  grab.eventMask = mask;
  StartCorePointerGrab(&grab, ServerClock, true);
}

// eventLast is one past an extension's last code, so the result is an exclusive bound. With no
// extension events it equals the first extension code, which leaves the range in
// IsSendableEventCode empty.
int NextFreeExtensionEvent() {
  int next = kFirstExtensionEvent;
  for (int i = 0; i < ExtensionCount(); ++i) {
    ExtensionEntry* e = ExtensionAt(i);
    if (e && e->eventLast > next) next = e->eventLast;
  }
  return next;
}

bool IsSendableEventCode(uint8_t code) {
  return (code >= kKeyPress && code <= kLastCoreEvent) || (code >= kFirstExtensionEvent && code < NextFreeExtensionEvent());
}

// The window SendEvent starts at; null with Success when there is nothing to send to.
int SendEventDestination(ClientRecord* client, XID destination, WindowRecord** window, WindowRecord** focusWindow) {
  *window = nullptr;
  *focusWindow = nullptr;
  if (destination == kDestinationPointerWindow) {
    *window = SpriteWindow();
    return Success;
  }
  if (destination == kDestinationInputFocus) {
    WindowRecord* focus = nullptr;
    XID kind = CoreKeyboardFocus(&focus);
    // Having no focus is not an error: HandleSendEvent sees the null window and finishes without
    // sending.
    if (kind == kFocusNone) return Success;
    if (kind == kFocusPointerRoot) focus = SpriteRootWindow();
    if (!focus) return Success;
    // With the pointer inside the focus window's subtree, delivery starts at the pointer's window
    // and may climb as far as the focus window. Otherwise it starts and ends at the focus window.
    WindowRecord* pointerWindow = SpriteWindow();
    *window = pointerWindow && IsInclusiveAncestor(focus, pointerWindow) ? pointerWindow : focus;
    *focusWindow = focus;
    return Success;
  }
  *window = LookupClientWindow(destination, client);
  if (*window) return Success;
  client->errorValue = destination;
  return BadWindow;
}

}  // namespace

void WriteClientEvents(ClientRecord* client, int count, WireEvent* events) {
  if (!client || client->gone || count <= 0) return;
  if (client == ServerClient) {
    qwmEvents(count, events, 1);
    return;
  }
  if (!client->swapped) {
    ClientIo->WriteToClient(client, count * static_cast<int>(sizeof(WireEvent)), events);
    return;
  }
  for (int i = 0; i < count; ++i) {
    // Swapping goes into a separate zeroed buffer, so the caller's events keep the server's order
    // and can be offered to the next client. The 0x7F drops the send-event bit, so a sent event
    // finds the swapper of its plain code.
    WireEvent out = {};
    EventSwapTable[events[i].bytes[0] & 0x7F](events[i].bytes, out.bytes);
    ClientIo->WriteToClient(client, sizeof out.bytes, out.bytes);
  }
}

// Returns 1 when the client took the events, 0 when it is gone or did not select them, and -1 when
// it selected them but another client holds the grab. The mask is tested before the grab, so -1
// always means that an interested client was held back.
int OfferEventsToClient(ClientRecord* client, WireEvent* events, int count, uint32_t mask, uint32_t filter,
                        GrabRecord* grab) {
  if (!client || client->gone) return 0;
  if (filter && !(mask & filter)) return 0;
  if (grab && ClientSlotOfId(grab->resource) != client->index) return -1;
  if (events[0].bytes[0] == kMotionNotify) {
    if (mask & kPointerMotionHintMask) {
      WindowRecord* hint = PointerMotionHintWindow();
      // A hint for this window is already outstanding. Nothing is written, but the answer is still
      // 1, so PropagateDeviceEvent stops here instead of offering the motion to the parent.
      if (hint && hint->drawable.id == LoadCard32(events[0].bytes + 12)) return 1;
      events[0].bytes[1] = 1;
    } else {
      // The same buffer is offered to one client after another, so a hint mark set for an earlier
      // client has to be cleared.
      events[0].bytes[1] = 0;
    }
  }
  for (int i = 0; i < count; ++i) {
    if ((events[i].bytes[0] & 0x7F) == kKeymapNotify) continue;  // carries key bits where others have the sequence
    StoreCard16(events[i].bytes + 2, client->sequence);
  }
  if (client == ServerClient) {
    qwmEvents(count, events, 1);
    return 1;
  }
  if (IsCriticalEvent(events[0].bytes[0])) MarkOutputUrgent();
  WriteClientEvents(client, count, events);
  return 1;
}

// Offers the events to the owner, then to the other clients in list order. The result is the
// number of clients that took them or, if none did, minus the number blocked by a grab; 0 means
// nobody was interested. A filter of 0 reaches the owner alone, whatever its mask. Extension
// events with a nonzero filter are not delivered here at all.
int DeliverToWindowClients(WindowRecord* window, WireEvent* events, int count, uint32_t filter, GrabRecord* grab,
                           int) {
  uint8_t code = events[0].bytes[0];
  int deliveries = 0, blocked = 0;
  ClientRecord* lastClient = nullptr;
  uint32_t lastMask = 0;
  auto tally = [&](ClientRecord* client, uint32_t mask) {
    int answer = OfferEventsToClient(client, events, count, mask, filter, grab);
    if (answer > 0) {
      ++deliveries;
      lastClient = client;
      lastMask = mask;
    } else if (answer < 0) {
      ++blocked;
    }
  };
  if (filter == 0 || !(code & kExtensionEventBit)) {
    if (filter && !((window->eventMask | OtherClientsMask(window)) & filter)) return 0;
    tally(ClientOfId(window->drawable.id), window->eventMask);
  }
  if (filter) {
    if (code & kExtensionEventBit) return 0;
    OtherClientSelection* entry = window->optional ? window->optional->otherClients : nullptr;
    while (entry) {
      // The window manager may change selections while it handles the events.
      OtherClientSelection* next = entry->next;
      tally(ClientOfId(entry->resource), entry->mask);
      entry = next;
    }
  }
  // The code is compared with its send-event bit still in place, so a ButtonPress that came
  // through SendEvent starts no grab.
  if (code == kButtonPress && deliveries && !grab) StartImplicitGrab(lastClient, window, lastMask);
  // This waits until every client has been offered the motion. Set earlier, it would make
  // OfferEventsToClient hold back the hint from a second client on the same window.
  if (code == kMotionNotify && deliveries) SetPointerMotionHintWindow(window);
  return deliveries ? deliveries : -blocked;
}

int DeliverWindowEvents(WindowRecord* window, WireEvent* events, int count, WindowRecord* otherParent) {
  if (count == 0) return 0;
  uint8_t code = events[0].bytes[0] & 0x7F;
  uint32_t filter = EventFilters[code];
  // CreateNotify is left out because its field at byte 4 already names the parent, not the window
  // it is delivered on.
  if ((filter & kSubstructureNotifyMask) && code != kCreateNotify) StoreEventWindow(events, window);
  if (filter != (kStructureNotifyMask | kSubstructureNotifyMask))
    return DeliverToWindowClients(window, events, count, filter, nullptr, 0);
  // Events that match both masks go out once per window, each time with one of the two bits. The
  // event window field is rewritten in place between rounds, so each round must finish before the
  // next store.
  int deliveries = DeliverToWindowClients(window, events, count, kStructureNotifyMask, nullptr, 0);
  if (window->parent) {
    StoreEventWindow(events, window->parent);
    deliveries += DeliverToWindowClients(window->parent, events, count, kSubstructureNotifyMask, nullptr, 0);
  }
  if (code == kReparentNotify && otherParent) {
    StoreEventWindow(events, otherParent);
    deliveries += DeliverToWindowClients(otherParent, events, count, kSubstructureNotifyMask, nullptr, 0);
  }
  return deliveries;
}

// Returns 2 when no client selects the filter, 0 when the selecting client is the requester itself
// or cannot take the events, and 1 when it took them. Callers can thus tell an absent redirector
// from one that is acting on its own behalf.
int OfferToRedirectingClient(WindowRecord* window, WireEvent* events, int count, uint32_t filter,
                             ClientRecord* requester) {
  ClientRecord* selector = nullptr;
  uint32_t mask = 0;
  if (window->eventMask & filter) {
    selector = ClientOfId(window->drawable.id);
    mask = window->eventMask;
  } else {
    OtherClientSelection* entry = window->optional ? window->optional->otherClients : nullptr;
    while (entry && !(entry->mask & filter)) entry = entry->next;
    if (!entry) return 2;
    selector = ClientOfId(entry->resource);
    mask = entry->mask;
  }
  if (selector == requester) return 0;
  return OfferEventsToClient(selector, events, count, mask, filter, nullptr);
}

void FillEventWindowFields(WireEvent* event, WindowRecord* window, XID child, bool computeChild) {
  if (computeChild) {
    // Climbs from the pointer's window to find the direct child of this window that holds the
    // pointer. If the pointer is in the window itself the child is 0; if it is outside, the child
    // passed in stays.
    for (WindowRecord* w = SpriteWindow(); w; w = w->parent) {
      if (w == window) {
        child = 0;
        break;
      }
      if (w->parent == window) {
        child = w->drawable.id;
        break;
      }
    }
  }
  WindowRecord* root = SpriteRootWindow();
  StoreCard32(event->bytes + 8, root ? root->drawable.id : 0);
  StoreCard32(event->bytes + 12, window->drawable.id);
  int x = 0, y = 0;
  ScreenRecord* screen = nullptr;
  SpriteLogicalPosition(&x, &y, &screen);
  if (window->drawable.screen == screen) {
    // The root position is read back as signed 16-bit values and made relative to the window: root
    // x 300 in a window at x 250 gives 50. Positions left of or above the window come out
    // negative.
    auto rootX = static_cast<int16_t>(event->bytes[20] | (event->bytes[21] << 8));
    auto rootY = static_cast<int16_t>(event->bytes[22] | (event->bytes[23] << 8));
    StoreCard32(event->bytes + 16, child);
    StoreCard16(event->bytes + 24, static_cast<uint16_t>(rootX - window->drawable.x));
    StoreCard16(event->bytes + 26, static_cast<uint16_t>(rootY - window->drawable.y));
    event->bytes[30] = 1;
  } else {
    StoreCard32(event->bytes + 16, 0);
    StoreCard16(event->bytes + 24, 0);
    StoreCard16(event->bytes + 26, 0);
    event->bytes[30] = 0;
  }
}

// Climbs from the window towards the root until a client takes the event. Returns the number of
// deliveries, or 0 if it was blocked, stopped or wanted by nobody.
int PropagateDeviceEvent(WindowRecord* window, WireEvent* event, GrabRecord* grab, WindowRecord* stopWindow,
                         InputDevice*, int count) {
  uint8_t code = event->bytes[0];
  if (code & kExtensionEventBit) return 0;
  uint32_t filter = EventFilters[code & 0x7F];
  // deliverableEvents already includes what ancestors can receive through propagation, so one test
  // saves a fruitless climb.
  if (!(window->deliverableEvents & filter)) return 0;
  XID child = 0;
  for (WindowRecord* w = window; w; w = w->parent) {
    if ((w->eventMask | OtherClientsMask(w)) & filter) {
      FillEventWindowFields(event, w, child, false);
      int answer = DeliverToWindowClients(w, event, count, filter, grab, 0);
      if (answer > 0) return answer;
      // A client here selected the event but the grab belongs to another, so ancestors must not
      // get it in its place.
      if (answer < 0) return 0;
    }
    if (w == stopWindow || (filter & EffectiveDoNotPropagateMask(w))) return 0;
    // The window just passed becomes the child reported to its parent, which is why
    // FillEventWindowFields need not compute it.
    child = w->drawable.id;
  }
  return 0;
}

int HandleSendEvent(ClientRecord* client) {
  // Lengths count 4-byte units: 11 units are 44 bytes, 12 of header and 32 of event.
  if (client->requestLength != 11) return BadLength;
  const uint8_t* request = client->request;
  bool propagate = request[1] != 0;
  XID destination = RequestCard32(client, 4);
  uint32_t mask = RequestCard32(client, 8);
  WireEvent event;
  std::memcpy(event.bytes, request + 12, sizeof event.bytes);
  uint8_t code = event.bytes[0];
  if (!IsSendableEventCode(code)) {
    client->errorValue = code;
    return BadValue;
  }
  uint8_t format = event.bytes[1];
  // SwapClientMessageEvent carries the data across only for these three formats.
  if (code == kClientMessage && format != 8 && format != 16 && format != 32 && !BugCompatibilityMode) {
    client->errorValue = format;
    return BadValue;
  }
  if (!IsValidEventMask(mask) && !BugCompatibilityMode) {
    client->errorValue = mask;
    return BadValue;
  }
  WindowRecord* window = nullptr;
  WindowRecord* focusWindow = nullptr;
  if (int error = SendEventDestination(client, destination, &window, &focusWindow)) return error;
  // This check follows the destination lookup, so a request with both a bad window and a bad
  // propagate byte gets BadWindow.
  if (request[1] > 1) {
    client->errorValue = request[1];
    return BadValue;
  }
  if (!window) return client->status;
  // Set only after the code checks, which need the plain code.
  event.bytes[0] = static_cast<uint8_t>(code | kSendEventBit);
  if (!propagate) {
    DeliverToWindowClients(window, &event, 1, mask, nullptr, 0);
    return client->status;
  }
  // Each window passed removes its do-not-propagate bits from the mask for those above it. The
  // climb ends at the first delivery, at the focus window or when no bits are left. An empty mask
  // still gets one round, which reaches the owner of the first window.
  for (WindowRecord* w = window; w; w = w->parent) {
    if (DeliverToWindowClients(w, &event, 1, mask, nullptr, 0) > 0) break;
    if (w == focusWindow) break;
    mask &= ~EffectiveDoNotPropagateMask(w);
    if (!mask) break;
  }
  return client->status;
}
