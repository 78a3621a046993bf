// Active and passive grabs of the core devices: activation and deactivation, the freeze states and
// AllowEvents, delivery through a grab, and the passive grab lists with their matching rules.
#include <cstring>

#include "client.h"
#include "cursor.h"
#include "dispatch.h"
#include "event_selections.h"
#include "events.h"
#include "grabs.h"
#include "heap.h"
#include "input.h"
#include "input_device.h"
#include "resource.h"
#include "sprite.h"
#include "utilities.h"
#include "window.h"

namespace {

// Wildcard values for the exact field of a GrabDetail. Modifiers and details use different ones,
// which is why the matching helpers below take the wildcard as a parameter.
constexpr uint16_t kAnyModifier = 0x8000;
constexpr uint16_t kAnyDetail = 0;

uint32_t FlagIf(bool on, uint32_t flag) { return on ? flag : 0; }

// Gives null when there is no client table or the slot lies at or past its end. An empty slot may
// also yield null.
ClientRecord* ClientOfId(XID id) {
  int slot = ClientSlotOfId(id);
  return ClientTable && slot < ClientTableEnd ? ClientTable[slot] : nullptr;
}

// Compares client slots, so a grab made from a client's idBase and one with a FakeClientID count
// as the same owner. A null on either side is never a match.
bool SameClient(const GrabRecord* a, const GrabRecord* b) {
  return a && b && ClientSlotOfId(a->resource) == ClientSlotOfId(b->resource);
}

// A device is held either by another device's grab or by its own state. The comparison relies on
// the enum placing the frozen states at or above kFrozenNoEvent and the waiting states below it.
bool IsFrozen(InputDevice* d) { return d->sync.other || d->sync.state >= kFrozenNoEvent; }

// Replaces the saved events with the latest delivery and does not append to them. The buffer only
// grows, so repeated freezes reuse it.
void SaveEvents(InputDevice* device, WireEvent* events, int count) {
  if (count > device->sync.eventCapacity) {
    auto* grown = static_cast<WireEvent*>(Xrealloc(device->sync.events, sizeof(WireEvent) * static_cast<size_t>(count)));
    if (!grown) {
      device->sync.eventCount = 0;  // nothing to replay rather than a short buffer
      return;
    }
    device->sync.events = grown;
    device->sync.eventCapacity = count;
  }
  std::memcpy(device->sync.events, events, sizeof(WireEvent) * static_cast<size_t>(count));
  device->sync.eventCount = count;
}

// The pointer comparison works because an active grab is identified by the address of its device's
// activeGrab slot. That slot is reused by the next grab, so a hold left behind would silently pass
// to an unrelated grab.
void ReleaseDevicesFrozenBy(GrabRecord* grab) {
  for (InputDevice* d = EnabledInputDevices(); d; d = d->next)
    if (d->sync.other == grab) d->sync.other = nullptr;
}

XID ResolvedFocus(InputDevice* device, WindowRecord** window) { return DeviceFocus(device, window); }

}  // namespace

// Null on either side gives false, so callers can pass device->grab without checking that a grab
// exists.
bool GrabIsOfClient(const GrabRecord* grab, const ClientRecord* client) {
  return grab && client && ClientSlotOfId(grab->resource) == client->index;
}

GrabRecord* CorePointerGrab() {
  InputDevice* p = CorePointerDevice();
  return p ? p->grab : nullptr;
}

// Fills in the device on the caller's record and starts the grab directly, not through the
// activateGrab hook. Without a core pointer nothing happens.
void StartCorePointerGrab(GrabRecord* grab, ServerTime time, bool automatic) {
  InputDevice* p = CorePointerDevice();
  if (!p) return;
  grab->device = p;
  StartPointerGrab(p, grab, time, automatic);
}

// Freezing works by swapping the input procedure: a frozen device's events go to the enqueue
// procedure and wait there until a replay.
void SetFrozen(InputDevice* device, bool frozen) {
  device->sync.frozen = frozen;
  device->processInput = frozen ? device->enqueueInputProc : device->realInputProc;
}

// Must follow any change to sync.state or sync.other. Every enabled device gets its procedure
// first and only then is the queue replayed, so that events of a thawed device reach its real
// handler.
void UpdateFreezeStates() {
  for (InputDevice* d = EnabledInputDevices(); d; d = d->next) SetFrozen(d, IsFrozen(d));
  ReplayFrozenEvents();
}

// Mode 0 is synchronous and any other value asynchronous. The first mode applies to the grabbed
// device, the second to every other enabled device. For a pointer grab with modes 0 and 1, the
// pointer becomes kFrozenNoEvent while the keyboard loses only a hold by the same client. The
// device's grab must already be set, because it becomes the owner of new holds.
void ApplySyncModes(InputDevice* device, int thisMode, int otherMode) {
  GrabRecord* grab = device->grab;
  if (thisMode == 0) {
    device->sync.state = kFrozenNoEvent;
  } else {
    device->sync.state = kThawed;
    // Only a hold by the same client is lifted. A freeze imposed by another client outlasts this
    // grab's asynchronous mode.
    if (device->sync.other && SameClient(device->sync.other, grab)) device->sync.other = nullptr;
  }
  for (InputDevice* d = EnabledInputDevices(); d; d = d->next) {
    if (d == device) continue;
    if (otherMode == 0)
      d->sync.other = grab;
    else if (d->sync.other && SameClient(d->sync.other, grab))
      d->sync.other = nullptr;
  }
  UpdateFreezeStates();
}

// Makes a copy of the given record the pointer's active grab, so the caller keeps its own record.
// Crossing events start from the old grab's window if there is one, otherwise from the window
// under the pointer.
void StartPointerGrab(InputDevice* mouse, GrabRecord* grab, ServerTime time, bool automatic) {
  WindowRecord* oldWindow = mouse->grab ? mouse->grab->window : SpriteWindow();
  if (grab->confineTo) {
    int x, y;
    ScreenRecord* screen;
    PhysicalPointerPosition(&x, &y, &screen);
    // The pointer is first moved to the screen of the confine-to window, as confinement to a
    // window on another screen could not hold.
    if (grab->confineTo->drawable.screen != screen) SetPointerScreen(grab->confineTo->drawable.screen, 0, 0);
    ConfinePointerTo(grab->confineTo, false, true);
  }
  GenerateEnterLeave(oldWindow, grab->window, kNotifyGrab);
  ClearDeviceMotionHint(mouse);
  // During a replay the event's own time is used. Otherwise the grab would seem newer than the
  // event that caused it, and a client answering with that event's time would be turned away as
  // too early.
  mouse->grabTime = IsReplayingEvents() ? ReplayTime() : time;
  // This reference belongs to the active copy and is given back when the grab ends, apart from any
  // reference held by a passive record.
  if (grab->cursor) ++grab->cursor->references;
  mouse->activeGrab = *grab;
  // The copy may come from a window's passive list, and it must not carry a link into that list.
  mouse->activeGrab.next = nullptr;
  mouse->grab = &mouse->activeGrab;
  mouse->fromPassiveGrab = automatic;
  ChooseCursor();
  ApplySyncModes(mouse, (grab->flags & kGrabPointerAsync) ? 1 : 0, (grab->flags & kGrabKeyboardAsync) ? 1 : 0);
  InputHooks.grabHost(grab->window);
}

// Local grab still points at the device's activeGrab slot after mouse->grab is cleared, so its
// window and cursor stay readable. Clearing mouse->grab first lets ChooseCursor and the crossing
// events see an ungrabbed pointer.
void EndPointerGrab(InputDevice* mouse) {
  GrabRecord* grab = mouse->grab;
  if (!grab) return;
  InputHooks.ungrabHost(grab->window);
  ClearDeviceMotionHint(mouse);
  mouse->grab = nullptr;
  mouse->sync.state = kNotGrabbed;
  mouse->fromPassiveGrab = false;
  ReleaseDevicesFrozenBy(grab);
  GenerateEnterLeave(grab->window, SpriteWindow(), kNotifyUngrab);
  if (grab->confineTo && SpriteRootWindow()) ConfinePointerTo(SpriteRootWindow(), false, false);
  ChooseCursor();
  if (grab->cursor) ReleaseCursor(grab->cursor, 0);
  // The slot outlives the grab, so the cursor is cleared to keep a released pointer from lingering
  // there.
  grab->cursor = nullptr;
  // Comes last, because replayed events can start a new grab that overwrites the slot this
  // function has been reading.
  UpdateFreezeStates();
}

// Focus events start from wherever keyboard input went before: the window of an active grab, else
// the focus, else the window under the pointer. With neither window nor focus, the old side is
// kFocusPointerRoot.
void StartKeyboardGrab(InputDevice* keyboard, GrabRecord* grab, ServerTime time, bool passive) {
  WindowRecord* oldWindow = nullptr;
  XID oldKind;
  if (keyboard->grab) {
    oldWindow = keyboard->grab->window;
    oldKind = oldWindow->drawable.id;
  } else if (keyboard->focus) {
    oldKind = ResolvedFocus(keyboard, &oldWindow);
  } else {
    oldWindow = SpriteWindow();
    oldKind = oldWindow ? oldWindow->drawable.id : kFocusPointerRoot;
  }
  if (keyboard->valuator) ClearDeviceMotionHint(keyboard);
  GenerateFocusChange(keyboard, oldKind, oldWindow, grab->window->drawable.id, grab->window, kNotifyGrab);
  keyboard->grabTime = IsReplayingEvents() ? ReplayTime() : time;
  keyboard->activeGrab = *grab;
  keyboard->activeGrab.next = nullptr;
  keyboard->grab = &keyboard->activeGrab;
  keyboard->fromPassiveGrab = passive;
  // The flags are in the opposite order to StartPointerGrab, because the first argument is always
  // the mode of the device being grabbed.
  ApplySyncModes(keyboard, (grab->flags & kGrabKeyboardAsync) ? 1 : 0, (grab->flags & kGrabPointerAsync) ? 1 : 0);
}

// The focus is resolved after the grab is cleared, and focus events lead from the grab window back
// to it. As with the pointer, the replay comes last because it may reuse the activeGrab slot.
void EndKeyboardGrab(InputDevice* keyboard) {
  GrabRecord* grab = keyboard->grab;
  if (!grab) return;
  if (keyboard->valuator) ClearDeviceMotionHint(keyboard);
  keyboard->grab = nullptr;
  keyboard->sync.state = kNotGrabbed;
  keyboard->fromPassiveGrab = false;
  ReleaseDevicesFrozenBy(grab);
  WindowRecord* focus = nullptr;
  XID kind = ResolvedFocus(keyboard, &focus);
  GenerateFocusChange(keyboard, grab->window->drawable.id, grab->window, kind, focus, kNotifyUngrab);
  UpdateFreezeStates();
}

// Needs an active grab on the device. With owner-events the events first take their normal route
// to the client, and the grab window gets them only if that delivered nothing. A delivery may then
// freeze devices that wait for their next event.
void DeliverThroughGrab(WireEvent* events, InputDevice* device, bool ending, int count) {
  GrabRecord* grab = device->grab;
  int delivered = 0;
  if (grab->flags & kGrabOwnerEvents) {
    WindowRecord* focus = nullptr;
    XID kind = device->focus ? ResolvedFocus(device, &focus) : kFocusPointerRoot;
    WindowRecord* pointer = SpriteWindow();
    if (kind == kFocusPointerRoot) {
      if (pointer) delivered = PropagateDeviceEvent(pointer, events, grab, nullptr, device, count);
    } else if (focus && pointer && IsInclusiveAncestorWindow(focus, pointer)) {
      delivered = PropagateDeviceEvent(pointer, events, grab, focus, device, count);
    } else if (focus) {
      delivered = PropagateDeviceEvent(focus, events, grab, focus, device, count);
    }
  }
  if (delivered <= 0) {
    FillEventWindowFields(events, grab->window, 0, true);
    // The top bit marks events sent by clients and is masked off to get the plain type as an
    // index.
    uint8_t code = events[0].bytes[0] & 0x7F;
    delivered = OfferEventsToClient(ClientOfId(grab->resource), events, count, grab->eventMask, EventFilters[code], grab);
    if (delivered > 0 && code == kMotionNotify) SetPointerMotionHintWindow(grab->window);
  }
  // Undelivered events, motion, and the event that ends a grab do not use up a pending freeze, so
  // the client is never left waiting on an event it did not receive.
  if (delivered <= 0 || ending || (events[0].bytes[0] & 0x7F) == kMotionNotify) return;
  switch (device->sync.state) {
    case kFreezeBothNextEvent:
      for (InputDevice* d = EnabledInputDevices(); d; d = d->next) {
        if (d == device) continue;
        // A device waiting under the same client's grab becomes frozen in its own right. Any other
        // device is held through sync.other and is freed when this grab lets go.
        if (d->sync.state == kFreezeBothNextEvent && SameClient(d->grab, grab))
          d->sync.state = kFrozenNoEvent;
        else
          d->sync.other = grab;
        SetFrozen(d, true);
      }
      [[fallthrough]];
    // The delivered event is saved so that AllowEvents can replay it later. State kFrozenWithEvent
    // records that there is something to replay.
    case kFreezeNextEvent:
      device->sync.state = kFrozenWithEvent;
      SetFrozen(device, true);
      SaveEvents(device, events, count);
      break;
    default:
      break;
  }
}

// Acts only if the client is really holding this device frozen, through its own grab or through
// its grab of another device, and otherwise does nothing. The first loop gathers that, the latest
// of the client's grab times, and whether the client holds all other devices frozen.
void ApplyAllowEvents(ClientRecord* client, ServerTime time, InputDevice* device, int newState) {
  bool thisGrabbed = GrabIsOfClient(device->grab, client);
  ServerTime grabTime = device->grabTime;
  // Starts true, so with no other enabled device the modes for both devices can still proceed.
  bool othersFrozen = true;
  bool thisSynced = false;
  for (InputDevice* d = EnabledInputDevices(); d; d = d->next) {
    if (d == device) continue;
    if (GrabIsOfClient(d->grab, client)) {
      if (CompareTimeStamps(d->grabTime, grabTime) > 0) grabTime = d->grabTime;
      if (device->sync.other == d->grab) thisSynced = true;
      if (d->sync.state < kFrozenNoEvent) othersFrozen = false;
    } else if (!d->sync.other || !GrabIsOfClient(d->sync.other, client)) {
      othersFrozen = false;
    }
  }
  if (!((thisGrabbed && device->sync.state >= kFrozenNoEvent) || thisSynced)) return;
  // The time must not precede the newest grab involved. With this device grabbed at 1000 and
  // another of the client's at 1200, a request at 1100 is ignored even though this device's own
  // grab is older.
  if (CompareTimeStamps(time, ServerClock) > 0 || CompareTimeStamps(time, grabTime) < 0) return;
  auto releaseIfSynced = [&] {
    if (thisSynced) device->sync.other = nullptr;
  };
  switch (newState) {
    case kThawed:
      if (thisGrabbed) device->sync.state = kThawed;
      releaseIfSynced();
      UpdateFreezeStates();
      break;
    case kFreezeNextEvent:
      // Freezing after the next event makes sense only on a device that the client itself has
      // grabbed, since events must go through that grab to trigger it.
      if (!thisGrabbed) break;
      device->sync.state = kFreezeNextEvent;
      releaseIfSynced();
      UpdateFreezeStates();
      break;
    case kThawedBoth:
    case kFreezeBothNextEvent:
    case kThawOthers:
      if (!othersFrozen) break;
      for (InputDevice* d = EnabledInputDevices(); d; d = d->next) {
        if (newState == kThawOthers && d == device) continue;
        // Both thaw variants are stored as plain kThawed, while kFreezeBothNextEvent is kept as it
        // is, because DeliverThroughGrab looks for that value on every device.
        if (GrabIsOfClient(d->grab, client)) d->sync.state = newState == kThawedBoth || newState == kThawOthers ? kThawed : newState;
        if (d->sync.other && GrabIsOfClient(d->sync.other, client)) d->sync.other = nullptr;
      }
      UpdateFreezeStates();
      break;
    case kNotGrabbed:  // replay
      // A replay needs an event saved by this grab. With kFrozenNoEvent there is none, and the
      // request has no effect.
      if (!thisGrabbed || device->sync.state != kFrozenWithEvent) break;
      releaseIfSynced();
      // The replay device and window are set before the grab ends, as EndPointerGrab and
      // EndKeyboardGrab replay queued input from within. They are cleared straight afterwards so
      // that later input is treated normally.
      SetReplayDevice(device, device->grab->window);
      device->deactivateGrab(device);
      SetReplayDevice(nullptr, nullptr);
      break;
    default:
      break;
  }
}

void ReleaseClientGrabs(ClientRecord* client) {
  // Each deactivation restarts the walk, because it can replay queued events and thereby change
  // grabs on devices already passed. The loop ends after a full pass finds no grab of the client.
  for (bool again = true; again;) {
    again = false;
    for (InputDevice* d = EnabledInputDevices(); d; d = d->next) {
      if (GrabIsOfClient(d->grab, client)) {
        d->deactivateGrab(d);
        again = true;
        break;
      }
    }
  }
}

// ---- Passive grabs

GrabRecord* CreateGrabRecord(int clientIndex, InputDevice* device, WindowRecord* window, uint32_t eventMask,
                             bool ownerEvents, int keyboardMode, int pointerMode, InputDevice* modifierDevice,
                             uint16_t modifiers, uint8_t type, uint16_t detail, WindowRecord* confineTo,
                             CursorRecord* cursor) {
  // Zeroing leaves both allowedMask pointers null, meaning no exclusions. The record gets a fresh
  // id in the client's range and its own cursor reference, but is neither linked nor registered. A
  // null return means that nothing was allocated.
  auto* grab = static_cast<GrabRecord*>(Xalloc(sizeof(GrabRecord)));
  if (!grab) return nullptr;
  std::memset(grab, 0, sizeof *grab);
  grab->resource = FakeClientID(clientIndex);
  grab->device = device;
  grab->window = window;
  grab->eventMask = eventMask;
  grab->flags = FlagIf(ownerEvents, kGrabOwnerEvents) | FlagIf(keyboardMode, kGrabKeyboardAsync) |
                FlagIf(pointerMode, kGrabPointerAsync) | kGrabCoreDevice | kGrabCoreModifierDevice;
  grab->modifierDevice = modifierDevice;
  grab->modifiers.exact = modifiers;
  grab->type = type;
  grab->detail.exact = detail;
  grab->confineTo = confineTo;
  grab->cursor = cursor;
  if (cursor) ++cursor->references;
  return grab;
}

// Frees the masks, the cursor reference and the record. It does not unlink, so the record must
// already be out of any list.
void FreeGrabRecord(GrabRecord* grab) {
  Xdealloc(grab->modifiers.allowedMask);
  Xdealloc(grab->detail.allowedMask);
  if (grab->cursor) ReleaseCursor(grab->cursor, 0);
  Xdealloc(grab);
}

namespace {

// Masks cover details 0-255; a state with button bits lies outside every mask.
bool MaskHas(const uint32_t* mask, unsigned n) { return n < 256 && ((mask[n >> 5] >> (n & 31)) & 1); }

// True only if a is the wildcard. Without a mask it includes everything, even another wildcard.
// With a mask it includes only specific values whose bit is set: if 3 was excluded, 4 is included
// but 3 and the wildcard are not.
bool Includes(const GrabDetail& a, const GrabDetail& b, uint16_t any) {
  if (a.exact != any) return false;
  if (!a.allowedMask) return true;
  return b.exact != any && MaskHas(a.allowedMask, b.exact);
}
bool Identical(const GrabDetail& a, const GrabDetail& b, uint16_t any) {
  return a.exact != any && b.exact != any && a.exact == b.exact;
}
bool Supersedes(const GrabDetail& a, const GrabDetail& b, uint16_t any) {
  return Includes(a, b, any) || Identical(a, b, any);
}
bool ModifiersSupersede(const GrabRecord* a, const GrabRecord* b) {
  return Supersedes(a->modifiers, b->modifiers, kAnyModifier);
}
bool DetailSupersedes(const GrabRecord* a, const GrabRecord* b) { return Supersedes(a->detail, b->detail, kAnyDetail); }

GrabRecord** PassiveList(WindowRecord* window) {
  return window->optional ? &window->optional->passiveGrabs : nullptr;
}

}  // namespace

// True when every event matching b also matches a, in both detail and modifiers. It is not
// symmetric.
bool GrabCovers(const GrabRecord* a, const GrabRecord* b) { return ModifiersSupersede(a, b) && DetailSupersedes(a, b); }

// Tests for overlap, not equality. A grab of button 1 with any modifier and one of any button with
// modifier 1 cover neither each other, yet both claim button 1 with modifier 1. The last two tests
// catch such crossed pairs.
bool PassiveGrabsMatch(const GrabRecord* a, const GrabRecord* b) {
  if (a->device != b->device || a->modifierDevice != b->modifierDevice || a->type != b->type) return false;
  return GrabCovers(a, b) || GrabCovers(b, a) || (DetailSupersedes(b, a) && ModifiersSupersede(a, b)) ||
         (DetailSupersedes(a, b) && ModifiersSupersede(b, a));
}

// Returns a newly allocated mask that the caller owns, leaving the input untouched. A null mask
// counts as all 256 values allowed. Detail 37, for example, clears bit 5 of word 1, and values of
// 256 or more change nothing.
uint32_t* ExcludeDetailFromMask(const uint32_t* mask, unsigned detail) {
  auto* copy = static_cast<uint32_t*>(Xalloc(8 * sizeof(uint32_t)));
  if (!copy) return nullptr;
  for (int i = 0; i < 8; ++i) copy[i] = mask ? mask[i] : 0xFFFFFFFFu;
  if (detail < 256) copy[detail >> 5] &= ~(1u << (detail & 31));
  return copy;
}

// Takes ownership of the record in every case. An overlap with another client's grab gives
// BadAccess, while overlaps within one client are allowed. New grabs go to the head of the list,
// so the latest is tried first.
int AddPassiveGrab(GrabRecord* grab) {
  WindowRecord* window = grab->window;
  for (GrabRecord* g = window->optional ? window->optional->passiveGrabs : nullptr; g; g = g->next) {
    if (PassiveGrabsMatch(g, grab) && !SameClient(g, grab)) {
      FreeGrabRecord(grab);
      return BadAccess;
    }
  }
  if (!EnsureWindowOptional(window)) {
    FreeGrabRecord(grab);
    return BadAlloc;
  }
  grab->next = window->optional->passiveGrabs;
  window->optional->passiveGrabs = grab;
  // Linked before it is registered, because a refused registration deletes the grab through its
  // window's list. Nothing is left to clean up here.
  if (!AddResource(grab->resource, kResourcePassiveGrab, grab)) return BadAlloc;
  return Success;
}

// Unlinks the grab, then frees it. The list pointer lies inside the window's optional block, so it
// must not be used once that block may have been dropped.
int RemovePassiveGrab(void* value, XID) {
  auto* grab = static_cast<GrabRecord*>(value);
  WindowRecord* window = grab->window;
  if (GrabRecord** list = PassiveList(window)) {
    for (GrabRecord** p = list; *p; p = &(*p)->next) {
      if (*p == grab) {
        *p = grab->next;
        break;
      }
    }
    if (!*list) DropWindowOptionalIfUnneeded(window);
  }
  FreeGrabRecord(grab);
  return 0;
}

// Subtracts the pattern from the client's overlapping grabs on the window. The first loop only
// plans deletions, new masks and added grabs. They are applied once the whole plan has succeeded,
// so a false return leaves the list unchanged.
bool RemovePassiveGrabFromList(GrabRecord* pattern) {
  GrabRecord** list = PassiveList(pattern->window);
  if (!list) return true;
  // Limits each kind of planned change separately. A 65th deletion, mask or addition fails the
  // whole request.
  constexpr int kMaxChanges = 64;
  GrabRecord* deletions[kMaxChanges];
  GrabRecord* additions[kMaxChanges];
  struct MaskChange {
    GrabDetail* detail;
    uint32_t* mask;
  } masks[kMaxChanges];
  int deleted = 0, added = 0, changed = 0;
  bool ok = true;
  auto newMask = [&](GrabDetail* d, unsigned value) {
    if (changed >= kMaxChanges) return (ok = false);
    uint32_t* m = ExcludeDetailFromMask(d->allowedMask, value);
    if (!m) return (ok = false);
    masks[changed++] = MaskChange{d, m};
    return true;
  };
  for (GrabRecord* g = *list; g && ok; g = g->next) {
    if (!SameClient(g, pattern) || !PassiveGrabsMatch(g, pattern)) continue;
    // A grab wholly inside the pattern is deleted. The remaining branches handle a partial overlap
    // by narrowing the wildcard of the grab with an exclusion.
    if (GrabCovers(pattern, g)) {
      if (deleted < kMaxChanges) deletions[deleted++] = g;
      else ok = false;
    } else if (g->detail.exact == kAnyDetail && g->modifiers.exact != kAnyModifier) {
      newMask(&g->detail, pattern->detail.exact);
    } else if (g->modifiers.exact == kAnyModifier && g->detail.exact != kAnyDetail) {
      newMask(&g->modifiers, pattern->modifiers.exact);
    } else if (pattern->detail.exact != kAnyDetail && pattern->modifiers.exact != kAnyModifier) {
      // Here the grab is wild in both parts and the pattern in neither, so one mask cannot express
      // the hole. Removing button 3 with modifier 4 takes button 3 out of the old grab and adds a
      // grab of button 3 with any modifier except 4.
      if (!newMask(&g->detail, pattern->detail.exact)) break;
      GrabRecord* split = CreateGrabRecord(ClientSlotOfId(g->resource), g->device, g->window, g->eventMask,
                                           g->flags & kGrabOwnerEvents, (g->flags & kGrabKeyboardAsync) ? 1 : 0,
                                           (g->flags & kGrabPointerAsync) ? 1 : 0, g->modifierDevice, kAnyModifier,
                                           g->type, pattern->detail.exact, g->confineTo, g->cursor);
      if (!split || added >= kMaxChanges) {
        if (split) FreeGrabRecord(split);
        ok = false;
        break;
      }
      additions[added++] = split;
      // Starts from the old grab's modifier mask, so exclusions made by earlier ungrabs carry over
      // to the split. The mask belongs to the split at once and is freed with it on failure.
      split->modifiers.allowedMask = ExcludeDetailFromMask(g->modifiers.allowedMask, pattern->modifiers.exact);
      if (!split->modifiers.allowedMask) ok = false;
    } else if (pattern->detail.exact == kAnyDetail) {
      newMask(&g->modifiers, pattern->modifiers.exact);
    } else {
      newMask(&g->detail, pattern->detail.exact);
    }
  }
  if (!ok) {
    for (int i = 0; i < added; ++i) FreeGrabRecord(additions[i]);
    for (int i = 0; i < changed; ++i) Xdealloc(masks[i].mask);
    return false;
  }
  for (int i = 0; i < changed; ++i) {
    // The old mask is freed only now. Each grab is visited once and gets at most one new mask, so
    // no mask is freed twice.
    Xdealloc(masks[i].detail->allowedMask);
    masks[i].detail->allowedMask = masks[i].mask;
  }
  for (int i = 0; i < added; ++i) {
    GrabRecord* g = additions[i];
    g->next = *list;
    *list = g;
    AddResource(g->resource, kResourcePassiveGrab, g);  // a refusal unlinks and frees the new grab
  }
  // Deletions come last, because removing the final grab may drop the window's optional block,
  // into which list points.
  for (int i = 0; i < deleted; ++i) ReleaseResourceByType(deletions[i]->resource, kResourcePassiveGrab, 0);
  return true;
}

namespace {

// Builds a fully specific pattern from the event and activates the first overlapping grab on the
// window. Returns true once a grab has been activated, whether or not its client accepted the
// event.
bool TryWindowPassiveGrabs(WindowRecord* window, InputDevice* device, WireEvent* events, int count) {
  GrabRecord pattern = {};
  pattern.window = window;
  pattern.device = device;
  pattern.type = events[0].bytes[0];
  pattern.detail.exact = events[0].bytes[1];
  // The state is read low byte first. Bytes 0x04 and 0x01 give 0x0104, which a grab for modifiers
  // 4 does not match, but an any-modifier grab without exclusions does.
  pattern.modifiers.exact = static_cast<uint16_t>(events[0].bytes[28] | (events[0].bytes[29] << 8));
  for (GrabRecord* g = window->optional ? window->optional->passiveGrabs : nullptr; g; g = g->next) {
    // Copied from the candidate so that the modifier device comparison inside PassiveGrabsMatch
    // cannot reject it.
    pattern.modifierDevice = g->modifierDevice;
    if (!PassiveGrabsMatch(g, &pattern)) continue;
    if (g->confineTo && (!WindowIsRealized(g->confineTo) || !RegionHasBoxes(&g->confineTo->borderSize))) continue;
    device->activateGrab(device, g, ServerClock, true);
    FillEventWindowFields(events, g->window, 0, true);
    uint8_t code = events[0].bytes[0] & 0x7F;
    // The event's own filter serves as the mask, so the triggering event is offered to the client
    // even if the grab did not select that type.
    OfferEventsToClient(ClientOfId(g->resource), events, count, EventFilters[code], EventFilters[code], device->grab);
    // A synchronous grab has just frozen the device without an event. Saving the trigger changes
    // that to kFrozenWithEvent, which is what a later replay request requires.
    if (device->sync.state == kFrozenNoEvent) {
      SaveEvents(device, events, count);
      device->sync.state = kFrozenWithEvent;
    }
    return true;
  }
  return false;
}

bool HasPassiveGrabs(WindowRecord* w) { return w->optional && w->optional->passiveGrabs; }

}  // namespace

// Searches for a grab in trace order from index first. A device with a focus checks the focus
// trace and then continues below it towards the pointer, while other devices use only the
// pointer's trace.
bool TryPassiveGrabs(InputDevice* device, WireEvent* events, int first, int count) {
  int traceCount;
  WindowRecord** trace = SpriteTrace(&traceCount);
  int i = first;
  if (FocusClass* focus = device->focus) {
    for (; i < focus->traceCount; ++i) {
      WindowRecord* w = focus->trace[i];
      if (HasPassiveGrabs(w) && TryWindowPassiveGrabs(w, device, events, count)) return true;
    }
    if (focus->kind == kFocusNone || i >= traceCount) return false;
    // Continues only if the pointer lies inside the focus window. With focus trace R, A, B and
    // pointer trace R, A, B, C, index 2 agrees and C is tried. With R, A, D, C it differs and the
    // search ends.
    if (i > first && focus->traceCount > 0 && focus->trace[i - 1] != trace[i - 1]) return false;
  }
  for (; i < traceCount; ++i) {
    WindowRecord* w = trace[i];
    if (HasPassiveGrabs(w) && TryWindowPassiveGrabs(w, device, events, count)) return true;
  }
  return false;
}
