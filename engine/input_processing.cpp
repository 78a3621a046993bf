// Input processing: device time, the held-event queue of frozen devices and its replay, key and button
// state, and delivery of key and pointer events; EnterNotify and LeaveNotify.
#include <cstddef>
#include <cstring>

#include "client.h"
#include "dispatch.h"
#include "event_selections.h"
#include "events.h"
#include "grabs.h"
#include "heap.h"
#include "input.h"
#include "input_device.h"
#include "log.h"
#include "protocol_bytes.h"
#include "resource.h"
#include "screen.h"
#include "sprite.h"
#include "window.h"

// Takes device events from arrival to delivery. Events of a frozen device are queued by
// QueueFrozenEvent and later handed back through the device's processInput by ReplayFrozenEvents;
// other events go straight to ProcessKeyInput or ProcessPointerInput. Those two update the key,
// button and modifier state, try passive grabs, then deliver through an active grab, to the focus
// or to the pointer's window. The held record carries the queue and the replay flag, which keeps
// replayed events from moving the server clock again. GenerateEnterLeave reports pointer
// crossings, and InitEventState must run before a new generation uses any of this.
ServerTime LastDeviceEventTime;

namespace {

// Five minutes in milliseconds: a device time this far behind the server clock or less counts as
// late, and a larger step back as a wrap of the clock.
constexpr uint32_t kDeviceTimeTolerance = 300000;
constexpr uint32_t kPointerMotionMask = 0x40;

// The events follow the header in the same allocation, so freeing the batch frees them too.
struct HeldBatch {
  HeldBatch* next;
  InputDevice* device;
  ScreenRecord* screen;
  uint32_t months;
  WireEvent* events;
  int count;
};

// The tail points at the link where the next batch goes: head when the queue is empty, otherwise
// the next field of the last batch. Since it can point into this very object, it must be reset
// after the struct is assigned.
struct ReplayState {
  HeldBatch* head = nullptr;
  HeldBatch** tail = &head;
  InputDevice* device = nullptr;
  WindowRecord* window = nullptr;
  bool replaying = false;
  ServerTime time = {0, 0};
} held;

uint32_t EventTime(const WireEvent* e) { return LoadCard32(e->bytes + 4); }

// Null when there is no client table, the slot is past its end, or the slot is empty.
ClientRecord* ClientOfId(XID id) {
  int slot = ClientSlotOfId(id);
  return ClientTable && slot < ClientTableEnd ? ClientTable[slot] : nullptr;
}

uint16_t ButtonState() {
  InputDevice* p = CorePointerDevice();
  return p && p->button ? p->button->state : 0;
}
uint16_t ModifierState() {
  InputDevice* k = CoreKeyboardDevice();
  return k && k->key ? k->key->state : 0;
}

// Uses the sprite's logical position, which may lag behind the physical pointer while events are
// held.
void StoreRootPosition(WireEvent* e) {
  int x, y;
  ScreenRecord* screen;
  SpriteLogicalPosition(&x, &y, &screen);
  StoreCard16(e->bytes + 20, static_cast<uint16_t>(x));
  StoreCard16(e->bytes + 22, static_cast<uint16_t>(y));
}

// Also true when no device is enabled.
bool AllDevicesFrozen() {
  for (InputDevice* d = EnabledInputDevices(); d; d = d->next)
    if (!d->sync.frozen) return false;
  return true;
}

bool AnyDeviceThawed() { return !AllDevicesFrozen(); }

// X gives the Button1 to Button5 state bits the same values as the matching ButtonMotion selection
// bits, so the state can be merged directly. With button 1 down, motion reaches clients that
// selected Button1Motion, ButtonMotion or PointerMotion.
void UpdateMotionFilter(ButtonClass* b) {
  EventFilters[kMotionNotify] = b->state | b->motionMask | kPointerMotionMask;
}

}  // namespace

WindowRecord* DeviceMotionHintWindow(InputDevice* device) {
  return device && device->valuator ? device->valuator->motionHintWindow : nullptr;
}
void ClearDeviceMotionHint(InputDevice* device) {
  if (device && device->valuator) device->valuator->motionHintWindow = nullptr;
}
WindowRecord* PointerMotionHintWindow() { return DeviceMotionHintWindow(CorePointerDevice()); }
void SetPointerMotionHintWindow(WindowRecord* window) {
  InputDevice* p = CorePointerDevice();
  if (p && p->valuator) p->valuator->motionHintWindow = window;
}

bool IsReplayingEvents() { return held.replaying; }
ServerTime ReplayTime() { return held.time; }
// Only records the request; ReplayFrozenEvents carries it out and clears the device.
void SetReplayDevice(InputDevice* device, WindowRecord* window) {
  held.device = device;
  held.window = window;
}

// Keeps the server clock from running backwards. With the clock at 1,000,000, an event at 900,000
// is 100,000 late and is restamped to 1,000,000. With the clock near 4,294,967,000, an event at
// 5,000 is too far behind to be late, so months goes up by one and the clock takes 5,000.
void NoteDeviceTime(WireEvent* event) {
  uint32_t t = EventTime(event);
  if (t < ServerClock.milliseconds) {
    if (ServerClock.milliseconds - t <= kDeviceTimeTolerance) {
      t = ServerClock.milliseconds;
      StoreCard32(event->bytes + 4, t);
    } else {
      ++ServerClock.months;
    }
  }
  ServerClock.milliseconds = t;
  LastDeviceEventTime = ServerClock;
}

// Stands in for the device's handler while it is frozen. Time and physical pointer position
// advance at once; key state, button state and delivery wait for the replay.
void QueueFrozenEvent(WireEvent* events, InputDevice* device, int count) {
  NoteDeviceTime(events);
  int px, py;
  ScreenRecord* screen;
  PhysicalPointerPosition(&px, &py, &screen);
  if (events[0].bytes[0] == kMotionNotify) {
    SetPhysicalPointerPosition(static_cast<int16_t>(events[0].bytes[20] | (events[0].bytes[21] << 8)),
                               static_cast<int16_t>(events[0].bytes[22] | (events[0].bytes[23] << 8)));
    // The queue has no pointer to its last batch, so it is worked out from the tail, which lies in
    // that batch's next field. With an empty queue the tail points at held.head, where this sum
    // would be wrong.
    HeldBatch* last = held.head ? reinterpret_cast<HeldBatch*>(
                                      reinterpret_cast<char*>(held.tail) - offsetof(HeldBatch, next))
                                : nullptr;
    // Successive motions on one screen merge into the last batch, which takes only the new
    // position and time. Moves to (10,10), (12,11) and (20,15) leave one event at (20,15), so a
    // long freeze doesn't grow the queue.
    if (last && last->events[0].bytes[0] == kMotionNotify && last->screen == screen) {
      std::memcpy(last->events[0].bytes + 20, events[0].bytes + 20, 4);
      std::memcpy(last->events[0].bytes + 4, events[0].bytes + 4, 4);
      last->months = ServerClock.months;
      return;
    }
  }
  if (count <= 0) return;
  size_t bytes = sizeof(HeldBatch) + sizeof(WireEvent) * static_cast<size_t>(count);
  auto* batch = static_cast<HeldBatch*>(Xalloc(bytes));
  if (!batch) return;  // the events are dropped; the queue stays whole
  batch->next = nullptr;
  batch->device = device;
  batch->screen = screen;
  batch->months = ServerClock.months;
  batch->events = reinterpret_cast<WireEvent*>(batch + 1);
  batch->count = count;
  std::memcpy(batch->events, events, sizeof(WireEvent) * static_cast<size_t>(count));
  *held.tail = batch;
  held.tail = &batch->next;
}

// Replays, oldest first, the batches whose device is no longer frozen and leaves the others in
// order. The device's processInput must be its real handler again by now, or the batch would go
// back into the queue.
void ReleaseHeldEvents() {
  HeldBatch** link = &held.head;
  while (*link) {
    HeldBatch* batch = *link;
    if (batch->device->sync.frozen) {
      link = &batch->next;
      continue;
    }
    *link = batch->next;
    // If the last batch is removed, the tail must move back to the link that pointed at it;
    // otherwise the next event would be written into freed memory.
    if (held.tail == &batch->next) held.tail = link;
    if (batch->events[0].bytes[0] == kMotionNotify) ClampReplayedMotion(batch->events, batch->screen, nullptr);
    // Gives ReplayTime the moment the event really happened, as the server clock is already later.
    held.time = ServerTime{batch->months, EventTime(batch->events)};
    batch->device->processInput(batch->events, batch->device, batch->count);
    Xdealloc(batch);
    // A replayed event can activate a grab that freezes devices again, and then the rest of the
    // queue must wait.
    if (AllDevicesFrozen()) return;
    link = &held.head;  // a replayed event may have thawed another device
  }
}

// Runs after a thaw or a replay request. First the event kept in the device's sync record is
// processed again, then the queue, and last the pointer's confinement and cursor are brought up to
// date.
void ReplayFrozenEvents() {
  // Replayed events can lead back here. The flag turns such nested calls into no-ops, and the
  // outer loop picks up any device they thawed.
  if (held.replaying || (!held.device && !held.head)) return;
  held.replaying = true;
  if (InputDevice* device = held.device) {
    WireEvent* events = device->sync.events;
    int count = device->sync.eventCount;
    WindowRecord* replayWindow = held.window;
    // Cleared before delivery, so a replay requested while the event is being processed isn't
    // lost.
    held.device = nullptr;
    if (events && count > 0) {
      auto x = static_cast<int16_t>(events[0].bytes[20] | (events[0].bytes[21] << 8));
      auto y = static_cast<int16_t>(events[0].bytes[22] | (events[0].bytes[23] << 8));
      WindowRecord* w = FindWindowAtPoint(x, y);
      int traceCount;
      WindowRecord** trace = SpriteTrace(&traceCount);
      int found = -1;
      for (int i = 0; i < traceCount; ++i)
        if (trace[i] == replayWindow) found = i;
      // The search for passive grabs resumes below the window whose grab was replayed, so the same
      // grab can't catch the event again. If that window is at index 2 of the trace, the search
      // starts at 3; if it is no longer in the trace, no grab is tried.
      if (found < 0 || !TryPassiveGrabs(device, events, found + 1, count)) {
        if (device->focus)
          DeliverToFocus(device, events, w, count);
        else
          PropagateDeviceEvent(w, events, nullptr, nullptr, device, count);
      }
    }
    device->sync.eventCount = 0;
  }
  if (AnyDeviceThawed()) ReleaseHeldEvents();
  held.replaying = false;
  GrabRecord* grab = CorePointerGrab();
  // An active grab's confine window limits the pointer again; without one the limit is the root of
  // the screen the pointer is on.
  if (grab && grab->confineTo) {
    int x, y;
    ScreenRecord* screen;
    PhysicalPointerPosition(&x, &y, &screen);
    if (grab->confineTo->drawable.screen != screen) SetPointerScreen(grab->confineTo->drawable.screen, 0, 0);
    ConfinePointerTo(grab->confineTo, true, false);
  } else {
    int x, y;
    ScreenRecord* screen;
    PhysicalPointerPosition(&x, &y, &screen);
    if (screen && RootWindowTable) ConfinePointerTo(RootWindowTable[screen->index], true, false);
  }
  ChooseCursor();
}

// With a focus window, the event first climbs from the pointer's window, but only if that lies
// inside the focus window, and no higher than the focus. If nobody there takes it, it is reported
// to the focus window itself.
void DeliverToFocus(InputDevice* device, WireEvent* event, WindowRecord* pointerWindow, int count) {
  WindowRecord* focus = nullptr;
  XID kind = DeviceFocus(device, &focus);
  if (kind == kFocusNone) return;
  if (kind == kFocusPointerRoot) {
    if (pointerWindow) PropagateDeviceEvent(pointerWindow, event, nullptr, nullptr, device, count);
    return;
  }
  if (!focus) return;
  if (pointerWindow && IsInclusiveAncestorWindow(focus, pointerWindow)) {
    if (PropagateDeviceEvent(pointerWindow, event, nullptr, focus, device, count) > 0) return;
  }
  FillEventWindowFields(event, focus, 0, true);
  // The mask removes the top bit, which marks events sent by clients, and leaves the event code as
  // the index.
  DeliverToWindowClients(focus, event, count, EventFilters[event->bytes[0] & 0x7F], nullptr, 0);
}

// The state field is filled in before the key is applied, so an event shows the modifiers and
// buttons as they were just before it.
void ProcessKeyInput(WireEvent* events, InputDevice* keyboard, int count) {
  KeyClass* keys = keyboard->key;
  if (!keys) return;
  WireEvent* e = events;
  // A replayed event was timed when it was queued. Its old time would now be restamped, or after
  // more than five minutes taken for a clock wrap.
  if (!held.replaying) NoteDeviceTime(e);
  StoreCard16(e->bytes + 28, static_cast<uint16_t>(ButtonState() | keys->state));
  StoreRootPosition(e);
  uint8_t key = e->bytes[1];
  uint8_t bit = static_cast<uint8_t>(1u << (key & 7));
  uint8_t modifiers = keys->modifierMap[key];
  bool ending = false;
  GrabRecord* grab = keyboard->grab;
  switch (e->bytes[0]) {
    case kKeyPress:
      // A second press without a release is auto-repeat. It is delivered as a release followed by
      // a press, and the inner release clears the down bit, so the second call takes the normal
      // path. Modifiers don't repeat, as that would briefly drop their state.
      if (keys->down[key >> 3] & bit) {
        if (modifiers) return;
        WireEvent release = *e;
        release.bytes[0] = kKeyRelease;
        ProcessKeyInput(&release, keyboard, 1);
        ProcessKeyInput(events, keyboard, count);
        return;
      }
      ClearDeviceMotionHint(CorePointerDevice());
      keys->down[key >> 3] |= bit;
      for (int m = 0; m < 8; ++m) {
        if (!(modifiers & (1 << m))) continue;
        // Several keys can share a modifier, so each is counted. With both Shift keys down the
        // count is 2; releasing one leaves 1 and Shift stays set until the second goes up.
        ++keys->modifierKeyCount[m];
        keys->state |= static_cast<uint16_t>(1u << m);
      }
      if (!grab && TryPassiveGrabs(keyboard, e, 0, count)) {
        // The grab has taken the press. The key is remembered because its release, and no other
        // key's, ends the grab.
        keyboard->activatingKey = key;
        return;
      }
      break;
    case kKeyRelease:
      // A release for a key that isn't down is ignored, which keeps the modifier counts balanced.
      if (!(keys->down[key >> 3] & bit)) return;
      ClearDeviceMotionHint(CorePointerDevice());
      keys->down[key >> 3] &= static_cast<uint8_t>(~bit);
      for (int m = 0; m < 8; ++m) {
        if (!(modifiers & (1 << m))) continue;
        if (--keys->modifierKeyCount[m] <= 0) {
          keys->state &= static_cast<uint16_t>(~(1u << m));
          keys->modifierKeyCount[m] = 0;
        }
      }
      ending = keyboard->fromPassiveGrab && keyboard->activatingKey == key;
      break;
    default:
      FatalServerError("Impossible keyboard event");
  }
  grab = keyboard->grab;
  if (grab)
    DeliverThroughGrab(events, keyboard, ending, count);
  else
    DeliverToFocus(keyboard, events, SpriteWindow(), count);
  // The grab ends only after the release has gone through it, so the grabbing client sees both
  // halves of the key stroke.
  if (ending && keyboard->grab) keyboard->deactivateGrab(keyboard);
}

// As with keys, the state field shows the buttons before this event. A device without buttons can
// still report motion.
void ProcessPointerInput(WireEvent* events, InputDevice* mouse, int count) {
  ButtonClass* b = mouse->button;
  WireEvent* e = events;
  if (!held.replaying) NoteDeviceTime(e);
  StoreCard16(e->bytes + 28, static_cast<uint16_t>(ModifierState() | (b ? b->state : 0)));
  bool ending = false;
  switch (e->bytes[0]) {
    case kMotionNotify:
      // A motion into another window still reaches its clients after the crossing events: a grabbing
      // client (a window manager's move) would otherwise never see the pointer leave the first window.
      TrackPointerMotion(e);
      break;
    case kButtonPress:
    case kButtonRelease: {
      if (!b) return;
      StoreRootPosition(e);
      uint8_t physical = e->bytes[1];
      auto bit = static_cast<uint8_t>(1u << (physical & 7));
      ClearDeviceMotionHint(mouse);
      if (e->bytes[0] == kButtonPress) {
        ++b->buttonsDown;
        b->motionMask = kButtonMotionMask;
        b->down[physical >> 3] |= bit;
        uint8_t logical = b->map[physical];
        // From here on, grabs and clients see the mapped number. If physical button 1 is mapped to
        // 3, the event says 3 and the state gains 0x80 << 3 = 0x400.
        e->bytes[1] = logical;
        // A button mapped to 0 is disabled: its bit in down is kept so that the release matches,
        // but no event is sent.
        if (logical == 0) return;
        // The state field has bits for buttons 1 to 5 only, 0x100 to 0x1000; higher buttons work
        // without one.
        if (logical <= 5) b->state |= static_cast<uint16_t>(0x80u << logical);
        UpdateMotionFilter(b);
        if (!mouse->grab && TryPassiveGrabs(mouse, e, 0, count)) return;
      } else {
        if (b->buttonsDown > 0 && --b->buttonsDown == 0) b->motionMask = 0;
        b->down[physical >> 3] &= static_cast<uint8_t>(~bit);
        uint8_t logical = b->map[physical];
        e->bytes[1] = logical;
        if (logical == 0) return;
        if (logical <= 5) b->state &= static_cast<uint16_t>(~(0x80u << logical));
        UpdateMotionFilter(b);
        // Looks at the physical buttons and not at the state, so a held button above 5 also keeps
        // the automatic grab alive. Disabled buttons don't count.
        bool mappedDown = false;
        for (int i = 1; i <= b->numButtons; ++i)
          if ((b->down[i >> 3] & (1u << (i & 7))) && b->map[i]) mappedDown = true;
        ending = !mappedDown && mouse->fromPassiveGrab;
      }
      break;
    }
    default:
      FatalServerError("bogus pointer event from ddx");
  }
  if (mouse->grab)
    DeliverThroughGrab(events, mouse, ending, count);
  else if (WindowRecord* w = SpriteWindow())
    PropagateDeviceEvent(w, events, nullptr, nullptr, mouse, count);
  if (ending && mouse->grab) mouse->deactivateGrab(mouse);
}

// ---- Enter and leave

namespace {

// Without a grab, the events any client selected on the window. With one, only the grabbing client
// counts: the grab's own mask on the grab window, plus that client's selections when owner events
// are on.
uint32_t CrossingMask(WindowRecord* window, GrabRecord* grab) {
  if (!grab) return window->eventMask | (window->optional ? window->optional->otherEventMasks : 0);
  uint32_t mask = window == grab->window ? grab->eventMask : 0;
  ClientRecord* client = ClientOfId(grab->resource);
  if ((grab->flags & kGrabOwnerEvents) && client) mask |= ClientEventMaskOnWindow(window, client);
  return mask;
}

// A PointerRoot focus counts as containing the window, because keys then follow the pointer.
bool FocusIsAtOrAbove(WindowRecord* window) {
  WindowRecord* focus = nullptr;
  XID kind = DeviceFocus(CoreKeyboardDevice(), &focus);
  if (kind == kFocusNone) return false;
  if (kind == kFocusPointerRoot) return true;
  return focus && IsInclusiveAncestorWindow(focus, window);
}

void SendToWindowOrGrab(WindowRecord* window, WireEvent* event, uint32_t filter, GrabRecord* grab, uint32_t mask) {
  if (grab)
    OfferEventsToClient(ClientOfId(grab->resource), event, 1, mask, filter, grab);
  else
    DeliverToWindowClients(window, event, 1, filter, nullptr, 0);
}

void SendKeymapState(WindowRecord* window, GrabRecord* grab, uint32_t mask) {
  InputDevice* k = CoreKeyboardDevice();
  WireEvent keymap = {};
  keymap.bytes[0] = kKeymapNotify;
  // The event has room for 31 bytes after its code, so the bitmap starts at its second byte; the
  // first covers keycodes 0 to 7, which X doesn't use.
  if (k && k->key) std::memcpy(keymap.bytes + 1, k->key->down + 1, 31);
  SendToWindowOrGrab(window, &keymap, kKeymapStateMask, grab, mask);
}

void SendCrossingEvent(uint8_t code, int mode, int detail, WindowRecord* window, XID child) {
  InputDevice* pointer = CorePointerDevice();
  // Done before the selection check, so the motion hint is reset even if nobody asked for crossing
  // events. Moving to or from an inferior keeps it.
  if (DeviceMotionHintWindow(pointer) == window && detail != kNotifyInferior) ClearDeviceMotionHint(pointer);
  GrabRecord* grab = CorePointerGrab();
  uint32_t mask = CrossingMask(window, grab);
  uint32_t filter = EventFilters[code];
  if (!(mask & filter)) return;
  WireEvent e = {};
  e.bytes[0] = code;
  e.bytes[1] = static_cast<uint8_t>(detail);
  StoreCard32(e.bytes + 4, ServerClock.milliseconds);
  StoreRootPosition(&e);
  FillEventWindowFields(&e, window, child, false);
  StoreCard16(e.bytes + 28, static_cast<uint16_t>(ButtonState() | ModifierState()));
  e.bytes[30] = static_cast<uint8_t>(mode);
  int x, y;
  ScreenRecord* screen;
  SpriteLogicalPosition(&x, &y, &screen);
  // Bit 0x2 says the window is on the pointer's screen, bit 0x1 that it is the focus or lies
  // inside it.
  uint8_t flags = window->drawable.screen == screen ? 0x2 : 0;
  if (FocusIsAtOrAbove(window)) flags |= 0x1;
  e.bytes[31] = flags;
  SendToWindowOrGrab(window, &e, filter, grab, mask);
  // Must come directly after the EnterNotify, which is where clients expect the keymap.
  if (code == kEnterNotify && (mask & kKeymapStateMask)) SendKeymapState(window, grab, mask);
}

// Crossing events on the windows strictly between ancestor and the child's parent, top down (enter) or
// bottom up (leave), each carrying the next window toward the child.
void CrossBetween(uint8_t code, int mode, int detail, WindowRecord* ancestor, WindowRecord* child, bool topDown) {
  if (!child || child->parent == ancestor || !child->parent) return;
  WindowRecord* parent = child->parent;
  // The recursion sets the order. From root to C in root > A > B > C, entering reports A with
  // child B, then B with child C; leaving reports B first, then A.
  if (topDown) {
    CrossBetween(code, mode, detail, ancestor, parent, true);
    SendCrossingEvent(code, mode, detail, parent, child->drawable.id);
  } else {
    SendCrossingEvent(code, mode, detail, parent, child->drawable.id);
    CrossBetween(code, mode, detail, ancestor, parent, false);
  }
}

}  // namespace

// Leave events are all sent before enter events, and the details depend on how the windows are
// related. Moving from a window to its grandchild gives Leave Inferior, Enter Virtual on the
// window between, then Enter Ancestor. Equal or null windows produce nothing.
void GenerateEnterLeave(WindowRecord* from, WindowRecord* to, int mode) {
  if (from == to || !from || !to) return;
  if (IsAncestorWindow(from, to)) {
    SendCrossingEvent(kLeaveNotify, mode, kNotifyInferior, from, 0);
    CrossBetween(kEnterNotify, mode, kNotifyVirtual, from, to, true);
    SendCrossingEvent(kEnterNotify, mode, kNotifyAncestor, to, 0);
  } else if (IsAncestorWindow(to, from)) {
    SendCrossingEvent(kLeaveNotify, mode, kNotifyAncestor, from, 0);
    CrossBetween(kLeaveNotify, mode, kNotifyVirtual, to, from, false);
    SendCrossingEvent(kEnterNotify, mode, kNotifyInferior, to, 0);
  } else {
    // If this is null, both walks go on up to the roots and include them.
    WindowRecord* common = NearestSharedAncestor(from, to);
    SendCrossingEvent(kLeaveNotify, mode, kNotifyNonlinear, from, 0);
    CrossBetween(kLeaveNotify, mode, kNotifyNonlinearVirtual, common, from, false);
    CrossBetween(kEnterNotify, mode, kNotifyNonlinearVirtual, common, to, true);
    SendCrossingEvent(kEnterNotify, mode, kNotifyNonlinear, to, 0);
  }
}

// ---- Generation state

void InitEventState() {
  ResetEventMaskState();
  ForgetInputDevices();
  ResetSprite();
  // No button is down at the start, so only plain pointer motion is selected.
  EventFilters[kMotionNotify] = kPointerMotionMask;
  for (HeldBatch* b = held.head; b;) {
    HeldBatch* next = b->next;
    Xdealloc(b);
    b = next;
  }
  held = ReplayState{};
  // The assignment copied a tail that points into the temporary, so it must be aimed at this
  // queue's own head before anything is queued.
  held.tail = &held.head;
  ServerClock = ServerTime{0, MillisecondClock()};
  LastDeviceEventTime = ServerClock;
  std::memset(NoPropagateMaskTable, 0, sizeof NoPropagateMaskTable);
}
