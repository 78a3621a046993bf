// The grab requests (GrabPointer ... AllowEvents) and the installation of every input request handler.
#include "client.h"
#include "cursor.h"
#include "dispatch.h"
#include "events.h"
#include "grabs.h"
#include "input_device.h"
#include "input_requests.h"
#include "protocol_bytes.h"
#include "resource.h"
#include "sprite.h"
#include "sundry.h"
#include "swap.h"
#include "utilities.h"
#include "window.h"

namespace {

// Only the three bits of event types that may not be selected through a pointer grab.
// RequestCard16 fills at most the low 16 bits of a mask, so testing against this constant covers
// the whole field.
constexpr uint32_t kNotGrabbableMask = 0x8003;  // KeyPress, KeyRelease, Exposure

// Records the offending value for the error report and passes the error code through, so a handler
// can validate and leave in one return statement.
int Fail(ClientRecord* client, int error, XID value) {
  client->errorValue = value;
  return error;
}

// Sends a grab's outcome as a normal reply with the status in byte 1. A refused grab is therefore
// not a protocol error: the client gets a reply either way. The status is written after
// StartReply, so preparing the header cannot overwrite it.
void ReplyGrabStatus(ClientRecord* client, int status) {
  uint8_t reply[32];
  StartReply(reply, client, 0);
  reply[1] = static_cast<uint8_t>(status);
  WriteReplyToClient(client, sizeof reply, reply);
}

// The border region must also be non-empty, because a realized window can be entirely clipped away
// or off screen and would leave the pointer no place to stay.
bool ConfineWindowIsUsable(WindowRecord* w) { return WindowIsRealized(w) && RegionHasBoxes(&w->borderSize); }

// A freeze held by the requesting client itself does not count, so a client can grab one device
// while its grab of another keeps this one frozen.
bool FrozenByOtherClient(InputDevice* d, ClientRecord* client) {
  return d->sync.other && !GrabIsOfClient(d->sync.other, client);
}

// Both ends are inclusive. With a last grab at 500 and the server clock at 900, times 500 to 900
// pass, while 499 and 901 are refused. The lower bound keeps a delayed request from undoing a
// newer grab.
bool TimeIsValid(ServerTime time, InputDevice* d) {
  return CompareTimeStamps(time, ServerClock) <= 0 && CompareTimeStamps(time, d->grabTime) >= 0;
}

int CheckBool(ClientRecord* client, uint8_t value) { return value > 1 ? Fail(client, BadValue, value) : Success; }

// The wildcard 0x8000 is accepted only on its own. Otherwise just the low eight modifier bits may
// be set, so 0x8001 or 0x0100 gives BadValue.
int CheckModifiers(ClientRecord* client, uint16_t modifiers) {
  return modifiers != 0x8000 && modifiers > 0xFF ? Fail(client, BadValue, modifiers) : Success;
}

// The flags of an active grab of a core device.
uint32_t ActiveCoreGrabFlags(bool ownerEvents, bool pointerAsync, bool keyboardAsync) {
  uint32_t flags = kGrabCoreDevice | kGrabCoreModifierDevice;
  if (ownerEvents) flags |= kGrabOwnerEvents;
  // A mode of 1 sets the async flag. Mode 0 leaves it off, which ApplySyncModes later receives as
  // 0 and turns into a freeze.
  if (pointerAsync) flags |= kGrabPointerAsync;
  if (keyboardAsync) flags |= kGrabKeyboardAsync;
  return flags;
}

// The grab window, confine-to window and cursor that GrabPointer and GrabButton name at the same offsets.
struct PointerGrabTargets {
  WindowRecord* window = nullptr;
  WindowRecord* confineTo = nullptr;
  CursorRecord* cursor = nullptr;
};

// Fills the targets from the request, treating a zero confine-to or cursor id as none and leaving
// that pointer null. The grab window is mandatory. On an error the struct may be partly filled, so
// callers must return without using it.
int LookupPointerGrabTargets(ClientRecord* client, PointerGrabTargets* targets) {
  XID windowId = RequestCard32(client, 4), confineId = RequestCard32(client, 12), cursorId = RequestCard32(client, 16);
  targets->window = LookupClientWindow(windowId, client);
  if (!targets->window) return Fail(client, BadWindow, windowId);
  if (confineId) {
    targets->confineTo = LookupClientWindow(confineId, client);
    if (!targets->confineTo) return Fail(client, BadWindow, confineId);
  }
  if (cursorId) {
    targets->cursor = static_cast<CursorRecord*>(LookupResourceByType(cursorId, kResourceCursor));
    if (!targets->cursor) return Fail(client, BadCursor, cursorId);
  }
  return Success;
}

}  // namespace

// Validates the request, works out a status, and activates the grab only on kGrabSuccess.
// Malformed fields and unknown ids return errors, while conflicts with the current state of the
// device go into the reply.
int HandleGrabPointer(ClientRecord* client) {
  if (client->requestLength != 6) return BadLength;
  // The clock moves forward before the request time is checked, because TimeIsValid refuses times
  // later than ServerClock and a stale clock would reject a fresh timestamp.
  AdvanceServerClock();
  const uint8_t* r = client->request;
  uint8_t ownerEvents = r[1], pointerMode = r[10], keyboardMode = r[11];
  uint32_t mask = RequestCard16(client, 8);
  if (pointerMode > 1) return Fail(client, BadValue, pointerMode);
  if (keyboardMode > 1) return Fail(client, BadValue, keyboardMode);
  if (int e = CheckBool(client, ownerEvents)) return e;
  if ((mask & kNotGrabbableMask) && !BugCompatibilityMode) return Fail(client, BadValue, mask);
  PointerGrabTargets targets;
  if (int e = LookupPointerGrabTargets(client, &targets)) return e;
  WindowRecord *window = targets.window, *confineTo = targets.confineTo;
  CursorRecord* cursor = targets.cursor;
  InputDevice* pointer = CorePointerDevice();
  if (!pointer) return BadImplementation;
  ServerTime time = ClientTimeToServerTime(RequestCard32(client, 20));
  GrabRecord* current = pointer->grab;
  int status = kGrabSuccess;
  // The order decides which status is reported when several apply: a foreign grab wins over an
  // unviewable window, then comes a frozen device, then a bad time. A client's own active grab is
  // no obstacle and is simply replaced.
  if (InputHooks.isForeignCapture() || (current && !GrabIsOfClient(current, client)))
    status = kAlreadyGrabbed;
  else if (!WindowIsRealized(window) || (confineTo && !ConfineWindowIsUsable(confineTo)))
    status = kGrabNotViewable;
  else if (FrozenByOtherClient(pointer, client))
    status = kGrabFrozen;
  else if (!TimeIsValid(time, pointer))
    status = kGrabInvalidTime;
  if (status == kGrabSuccess) {
    CursorRecord* oldCursor = nullptr;
    // The current grab lives in the device's activeGrab slot, which activation overwrites without
    // releasing its cursor. The cursor is therefore taken out here and released after activation,
    // once ChooseCursor has run for the new grab. A confinement that the new grab does not
    // continue is widened to the root window first.
    if (current) {
      if (current->confineTo && !confineTo && SpriteRootWindow()) ConfinePointerTo(SpriteRootWindow(), false, false);
      oldCursor = current->cursor;
      current->cursor = nullptr;
    }
    GrabRecord grab = {};
    // Any id of the client would do here, since ownership is compared by client slot and not by
    // the whole id.
    grab.resource = client->idBase;
    grab.device = pointer;
    grab.window = window;
    grab.flags = ActiveCoreGrabFlags(ownerEvents, pointerMode, keyboardMode);
    grab.eventMask = mask;
    grab.confineTo = confineTo;
    grab.cursor = cursor;
    // A stack record is enough because StartPointerGrab copies it into the device. It also takes
    // its own cursor reference, so none is added here.
    pointer->activateGrab(pointer, &grab, time, false);
    if (oldCursor) ReleaseCursor(oldCursor, 0);
  }
  ReplyGrabStatus(client, status);
  return client->status;
}

// Shared by the pointer and keyboard requests. A missing device, a grab owned by someone else or a
// time outside the valid range is ignored without an error, so a late ungrab cannot end a newer
// grab.
int HandleUngrabDevice(ClientRecord* client, InputDevice* device) {
  if (client->requestLength != 2) return BadLength;
  AdvanceServerClock();
  ServerTime time = ClientTimeToServerTime(RequestCard32(client, 4));
  if (device && GrabIsOfClient(device->grab, client) && TimeIsValid(time, device)) device->deactivateGrab(device);
  return client->status;
}

int HandleUngrabPointer(ClientRecord* client) { return HandleUngrabDevice(client, CorePointerDevice()); }
int HandleUngrabKeyboard(ClientRecord* client) { return HandleUngrabDevice(client, CoreKeyboardDevice()); }

// Works like HandleGrabPointer but without confinement or cursor. The time is tested before the
// freeze here, so a request failing both reports kGrabInvalidTime.
int HandleGrabKeyboard(ClientRecord* client) {
  if (client->requestLength != 4) return BadLength;
  AdvanceServerClock();
  const uint8_t* r = client->request;
  uint8_t ownerEvents = r[1], pointerMode = r[12], keyboardMode = r[13];
  if (keyboardMode > 1) return Fail(client, BadValue, keyboardMode);
  if (pointerMode > 1) return Fail(client, BadValue, pointerMode);
  if (int e = CheckBool(client, ownerEvents)) return e;
  XID windowId = RequestCard32(client, 4);
  WindowRecord* window = LookupClientWindow(windowId, client);
  if (!window) return Fail(client, BadWindow, windowId);
  InputDevice* keyboard = CoreKeyboardDevice();
  if (!keyboard) return BadImplementation;
  ServerTime time = ClientTimeToServerTime(RequestCard32(client, 8));
  int status = kGrabSuccess;
  if (keyboard->grab && !GrabIsOfClient(keyboard->grab, client))
    status = kAlreadyGrabbed;
  else if (!WindowIsRealized(window))
    status = kGrabNotViewable;
  else if (!TimeIsValid(time, keyboard))
    status = kGrabInvalidTime;
  else if (FrozenByOtherClient(keyboard, client))
    status = kGrabFrozen;
  if (status == kGrabSuccess) {
    GrabRecord grab = {};
    grab.resource = client->idBase;
    grab.device = keyboard;
    grab.window = window;
    grab.flags = ActiveCoreGrabFlags(ownerEvents, pointerMode, keyboardMode);
    // The mask is fixed to the two key event bits, since the request carries no event mask of its
    // own.
    grab.eventMask = 0x3;
    keyboard->activateGrab(keyboard, &grab, time, false);
  }
  ReplyGrabStatus(client, status);
  return client->status;
}

// Changes the cursor and event mask of the client's active pointer grab in place, leaving its
// window, modes and grab time alone. Bad ids and masks are errors even when there is no grab, but
// a missing or foreign grab or an invalid time leaves everything unchanged and still succeeds.
int HandleChangeActivePointerGrab(ClientRecord* client) {
  if (client->requestLength != 4) return BadLength;
  uint32_t mask = RequestCard16(client, 12);
  if ((mask & kNotGrabbableMask) && !BugCompatibilityMode) return Fail(client, BadValue, mask);
  XID cursorId = RequestCard32(client, 4);
  CursorRecord* cursor = nullptr;
  if (cursorId) {
    cursor = static_cast<CursorRecord*>(LookupResourceByType(cursorId, kResourceCursor));
    if (!cursor) return Fail(client, BadCursor, cursorId);
  }
  InputDevice* pointer = CorePointerDevice();
  ServerTime time = ClientTimeToServerTime(RequestCard32(client, 8));
  if (!pointer || !GrabIsOfClient(pointer->grab, client) || !TimeIsValid(time, pointer)) return client->status;
  GrabRecord* grab = pointer->grab;
  CursorRecord* old = grab->cursor;
  // The new cursor is referenced before the old one is released. If both are the same cursor with
  // a count of 1, it goes to 2 and back to 1 instead of reaching zero while still in use.
  if (cursor) ++cursor->references;
  grab->cursor = cursor;
  ChooseCursor();
  if (old) ReleaseCursor(old, 0);
  grab->eventMask = mask;
  return client->status;
}

int HandleAllowEvents(ClientRecord* client) {
  if (client->requestLength != 2) return BadLength;
  ServerTime time = ClientTimeToServerTime(RequestCard32(client, 4));
  // Indexed directly by the request's mode byte, so the order of the entries is part of the
  // protocol. Mode 4, for example, selects the keyboard with kFreezeNextEvent. The kNotGrabbed
  // entries ask ApplyAllowEvents to replay the saved event.
  static const struct {
    bool keyboard;
    int state;
  } kModes[] = {{false, kThawed}, {false, kFreezeNextEvent}, {false, kNotGrabbed}, {true, kThawed},
                {true, kFreezeNextEvent}, {true, kNotGrabbed}, {true, kThawedBoth}, {true, kFreezeBothNextEvent}};
  uint8_t mode = client->request[1];
  // The bound comes from the table's size, so modes 0 to 7 pass and 8 gives BadValue before the
  // table is read.
  if (mode >= sizeof kModes / sizeof kModes[0]) return Fail(client, BadValue, mode);
  InputDevice* device = kModes[mode].keyboard ? CoreKeyboardDevice() : CorePointerDevice();
  if (device) ApplyAllowEvents(client, time, device, kModes[mode].state);
  return client->status;
}

// Registers a passive grab that takes effect later, when a matching button press arrives. Whether
// the windows are viewable is not checked now: TryWindowPassiveGrabs tests the confine-to window
// at each press.
int HandleGrabButton(ClientRecord* client) {
  if (client->requestLength != 6) return BadLength;
  const uint8_t* r = client->request;
  uint8_t ownerEvents = r[1], pointerMode = r[10], keyboardMode = r[11];
  uint32_t mask = RequestCard16(client, 8);
  uint16_t modifiers = RequestCard16(client, 22);
  if (pointerMode > 1) return Fail(client, BadValue, pointerMode);
  if (keyboardMode > 1) return Fail(client, BadValue, keyboardMode);
  if (int e = CheckModifiers(client, modifiers)) return e;
  if (int e = CheckBool(client, ownerEvents)) return e;
  if (mask & kNotGrabbableMask) return Fail(client, BadValue, mask);
  PointerGrabTargets targets;
  if (int e = LookupPointerGrabTargets(client, &targets)) return e;
  WindowRecord *window = targets.window, *confineTo = targets.confineTo;
  CursorRecord* cursor = targets.cursor;
  if (BugCompatibilityMode) mask |= kButtonPressMask | 0x8;
  // The record takes its own cursor reference. AddPassiveGrab then owns the record and frees it on
  // a conflict, so it must not be touched after that call, even on an error.
  GrabRecord* grab = CreateGrabRecord(client->index, CorePointerDevice(), window, mask, ownerEvents, keyboardMode,
                                      pointerMode, CoreKeyboardDevice(), modifiers, kButtonPress, r[20], confineTo,
                                      cursor);
  if (!grab) return BadAlloc;
  int error = AddPassiveGrab(grab);
  return error ? error : client->status;
}

int HandleGrabKey(ClientRecord* client) {
  if (client->requestLength != 4) return BadLength;
  const uint8_t* r = client->request;
  uint8_t ownerEvents = r[1], key = r[10], pointerMode = r[11], keyboardMode = r[12];
  uint16_t modifiers = RequestCard16(client, 8);
  if (int e = CheckBool(client, ownerEvents)) return e;
  if (pointerMode > 1) return Fail(client, BadValue, pointerMode);
  if (keyboardMode > 1) return Fail(client, BadValue, keyboardMode);
  InputDevice* keyboard = CoreKeyboardDevice();
  if (!keyboard || !keyboard->key) return BadImplementation;
  // Key 0 means any key and skips the range test. Other keys must lie within the keyboard's
  // keycode range, both ends included.
  if (key && (key < keyboard->key->symbols.minKeycode || key > keyboard->key->symbols.maxKeycode))
    return Fail(client, BadValue, key);
  if (int e = CheckModifiers(client, modifiers)) return e;
  XID windowId = RequestCard32(client, 4);
  WindowRecord* window = LookupClientWindow(windowId, client);
  if (!window) return Fail(client, BadWindow, windowId);
  GrabRecord* grab = CreateGrabRecord(client->index, keyboard, window, 0x3, ownerEvents, keyboardMode, pointerMode,
                                      keyboard, modifiers, kKeyPress, key, nullptr, nullptr);
  if (!grab) return BadAlloc;
  int error = AddPassiveGrab(grab);
  return error ? error : client->status;
}

namespace {

// Builds a pattern on the stack from the request and lets RemovePassiveGrabFromList cut it out of
// the client's grabs on the window. An ungrab that matches nothing still succeeds.
int UngrabPassive(ClientRecord* client, InputDevice* device, uint8_t type) {
  if (client->requestLength != 3) return BadLength;
  uint8_t detail = client->request[1];
  uint16_t modifiers = RequestCard16(client, 8);
  InputDevice* keyboard = CoreKeyboardDevice();
  if (!device || !keyboard) return BadImplementation;
  if (type == kKeyPress && detail && keyboard->key &&
      (detail < keyboard->key->symbols.minKeycode || detail > keyboard->key->symbols.maxKeycode))
    return Fail(client, BadValue, detail);
  if (int e = CheckModifiers(client, modifiers)) return e;
  XID windowId = RequestCard32(client, 4);
  WindowRecord* window = LookupClientWindow(windowId, client);
  if (!window) return Fail(client, BadWindow, windowId);
  // The pattern is never linked or stored. Fields left at zero include both allowedMask pointers,
  // so a wildcard in the request covers every value.
  GrabRecord pattern = {};
  pattern.resource = client->idBase;
  pattern.device = device;
  pattern.window = window;
  pattern.type = type;
  pattern.detail.exact = detail;
  pattern.modifiers.exact = modifiers;
  pattern.modifierDevice = keyboard;
  // Failure here means that the change could not be planned in full, in which case the existing
  // grabs are left as they were.
  if (!RemovePassiveGrabFromList(&pattern)) return BadAlloc;
  return client->status;
}

}  // namespace

int HandleUngrabButton(ClientRecord* client) { return UngrabPassive(client, CorePointerDevice(), kButtonPress); }
int HandleUngrabKey(ClientRecord* client) { return UngrabPassive(client, CoreKeyboardDevice(), kKeyPress); }

// The index is the major opcode of the core protocol request, so the table needs room up to at
// least 119. Slots not assigned here, such as 36, 37 and 40, keep what they held.
void InstallInputRequestHandlers(RequestHandler* table) {
  table[26] = HandleGrabPointer;
  table[27] = HandleUngrabPointer;
  table[28] = HandleGrabButton;
  table[29] = HandleUngrabButton;
  table[30] = HandleChangeActivePointerGrab;
  table[31] = HandleGrabKeyboard;
  table[32] = HandleUngrabKeyboard;
  table[33] = HandleGrabKey;
  table[34] = HandleUngrabKey;
  table[35] = HandleAllowEvents;
  table[38] = HandleQueryPointer;
  table[39] = HandleGetMotionEvents;
  table[41] = HandleWarpPointer;
  table[42] = HandleSetInputFocus;
  table[43] = HandleGetInputFocus;
  table[44] = HandleQueryKeymap;
  table[100] = HandleChangeKeyboardMapping;
  table[101] = HandleGetKeyboardMapping;
  table[102] = HandleChangeKeyboardControl;
  table[103] = HandleGetKeyboardControl;
  table[104] = HandleBell;
  table[105] = HandleChangePointerControl;
  table[106] = HandleGetPointerControl;
  table[116] = HandleSetPointerMapping;
  table[117] = HandleGetPointerMapping;
  table[118] = HandleSetModifierMapping;
  table[119] = HandleGetModifierMapping;
}
