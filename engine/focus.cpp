// The keyboard focus: FocusIn and FocusOut with every detail, SetInputFocus and GetInputFocus, and what
// input forgets when a window is unmapped or destroyed.
#include <cstring>

#include "client.h"
#include "dispatch.h"
#include "event_selections.h"
#include "events.h"
#include "grabs.h"
#include "heap.h"
#include "input.h"
#include "input_device.h"
#include "protocol_bytes.h"
#include "resource.h"
#include "sprite.h"
#include "swap.h"
#include "utilities.h"
#include "window.h"
#include "window_manager_hooks.h"

namespace {

bool IsFocusKind(XID kind) { return kind == kFocusNone || kind == kFocusPointerRoot; }

// Sends the focus event to the window's clients and, after a FocusIn, the keyboard state to those
// that selected it.
void SendFocusEvent(uint8_t code, int detail, WindowRecord* window, int mode) {
  WireEvent e = {};
  e.bytes[0] = code;
  e.bytes[1] = static_cast<uint8_t>(detail);
  StoreCard32(e.bytes + 4, window->drawable.id);
  e.bytes[8] = static_cast<uint8_t>(mode);
  DeliverToWindowClients(window, &e, 1, kFocusChangeMask, nullptr, 0);
  // Joins the window's own mask with the one in the optional record, which may be absent, so the
  // keymap is built only when some client wants it.
  uint32_t selected = window->eventMask | (window->optional ? window->optional->otherEventMasks : 0);
  if (code == kFocusIn && (selected & kKeymapStateMask)) {
    WireEvent keymap = {};
    keymap.bytes[0] = kKeymapNotify;
    InputDevice* k = CoreKeyboardDevice();
    // Byte 0 of the event holds its code, leaving 31 bytes, so the copy starts at the second byte
    // of the key map. Without a keyboard they stay zero.
    if (k && k->key) std::memcpy(keymap.bytes + 1, k->key->down + 1, 31);
    DeliverToWindowClients(window, &keymap, 1, kKeymapStateMask, nullptr, 0);
  }
}

void OnEveryRoot(uint8_t code, int detail, int mode) {
  for (int i = 0; RootWindowTable && i < OutputInfo.numScreens; ++i)
    if (RootWindowTable[i]) SendFocusEvent(code, detail, RootWindowTable[i], mode);
}

// FocusOut Pointer from the window under the pointer up to, not including, stop.
void FocusOutPointerBranch(WindowRecord* stop, int mode) {
  // A null stop lets the walk run through the root.
  for (WindowRecord* w = SpriteWindow(); w && w != stop; w = w->parent) SendFocusEvent(kFocusOut, kNotifyPointer, w, mode);
}

// Recursing to the parent before sending turns the upward links into top-down order. With root > A
// > B, stop = root and w = B, A gets its event before B and the root gets none.
void FocusInDown(WindowRecord* stop, WindowRecord* w, int detail, int mode) {
  if (!w || w == stop) return;
  FocusInDown(stop, w->parent, detail, mode);
  SendFocusEvent(kFocusIn, detail, w, mode);
}

void FocusInPointerBranch(WindowRecord* stop, int mode) { FocusInDown(stop, SpriteWindow(), kNotifyPointer, mode); }

// FocusOut on the windows strictly between window and ancestor, bottom up.
void FocusOutBetween(WindowRecord* window, WindowRecord* ancestor, int detail, int mode) {
  // Starts at the parent because the window itself gets its own event, with another detail, from
  // GenerateFocusChange.
  for (WindowRecord* w = window->parent; w && w != ancestor; w = w->parent) SendFocusEvent(kFocusOut, detail, w, mode);
}

// FocusIn on the windows strictly between ancestor and window, top down.
void FocusInBetween(WindowRecord* ancestor, WindowRecord* window, int detail, int mode) {
  FocusInDown(ancestor, window->parent, detail, mode);
}

int RootDetail(XID kind) { return kind == kFocusNone ? kNotifyDetailNone : kNotifyPointerRoot; }

void ClearTrace(FocusClass* focus) { focus->traceCount = 0; }

// Stores the path from the root to the window, root first. If the array cannot grow, the old one
// is kept but its count drops to 0, so that no stale path is read.
bool RebuildTrace(FocusClass* focus, WindowRecord* window) {
  int depth = 0;
  for (WindowRecord* w = window; w; w = w->parent) ++depth;
  if (focus->traceSize < depth) {
    auto* grown = static_cast<WindowRecord**>(Xrealloc(focus->trace, sizeof(WindowRecord*) * (depth + 1)));
    if (!grown) {
      focus->traceCount = 0;
      return false;
    }
    focus->trace = grown;
    focus->traceSize = depth + 1;
  }
  // Filled from the back while climbing: for root > A > B, depth is 3 and B goes to slot 2, A to 1
  // and the root to 0.
  int i = depth;
  for (WindowRecord* w = window; w; w = w->parent) focus->trace[--i] = w;
  focus->traceCount = depth;
  return true;
}

// Keeps kind, window and trace in step. When a window is given its id replaces the kind argument.
void SetFocus(FocusClass* focus, XID kind, WindowRecord* window) {
  focus->kind = window ? window->drawable.id : kind;
  focus->window = window;
  if (window)
    RebuildTrace(focus, window);
  else
    ClearTrace(focus);
}

}  // namespace

// Counts a window as its own ancestor; a null window gives false.
bool IsInclusiveAncestorWindow(const WindowRecord* ancestor, const WindowRecord* window) {
  for (const WindowRecord* w = window; w; w = w->parent)
    if (w == ancestor) return true;
  return false;
}

// Resolves a device that follows the keyboard to the keyboard's present focus. The window is null
// unless the focus is a real window, and the result is then its id.
XID DeviceFocus(InputDevice* device, WindowRecord** window) {
  *window = nullptr;
  if (!device || !device->focus) return kFocusPointerRoot;
  FocusClass* focus = device->focus;
  if (focus->kind == kFocusFollowKeyboard) {
    InputDevice* keyboard = CoreKeyboardDevice();
    // The keyboard cannot follow itself; this case and a missing keyboard focus both fall back to
    // PointerRoot.
    if (keyboard == device || !keyboard || !keyboard->focus) return kFocusPointerRoot;
    focus = keyboard->focus;
  }
  *window = focus->window;
  return focus->window ? focus->window->drawable.id : focus->kind;
}

XID CoreKeyboardFocus(WindowRecord** window) { return DeviceFocus(CoreKeyboardDevice(), window); }

// Only sends events and leaves the focus record alone, so callers read the old focus first and
// store the new one afterwards. The cases depend on whether each end is a window and, if both are,
// on how they lie in the tree.
void GenerateFocusChange(InputDevice*, XID fromKind, WindowRecord* from, XID toKind, WindowRecord* to, int mode) {
  // Two null windows are the same focus only if their kinds agree: a change from None to
  // PointerRoot still sends events.
  if (from == to && (from || fromKind == toKind)) return;
  WindowRecord* pointer = SpriteWindow();
  if (!from && !to) {
    if (fromKind == kFocusPointerRoot) FocusOutPointerBranch(nullptr, mode);
    OnEveryRoot(kFocusOut, RootDetail(fromKind), mode);
    OnEveryRoot(kFocusIn, RootDetail(toKind), mode);
    if (toKind == kFocusPointerRoot) FocusInPointerBranch(SpriteRootWindow(), mode);
    return;
  }
  if (!to) {
    // The pointer's branch leaves before the focus window does, keeping FocusOut events in
    // bottom-up order.
    if (IsAncestorWindow(from, pointer)) FocusOutPointerBranch(from, mode);
    SendFocusEvent(kFocusOut, kNotifyNonlinear, from, mode);
    FocusOutBetween(from, nullptr, kNotifyNonlinearVirtual, mode);
    OnEveryRoot(kFocusIn, RootDetail(toKind), mode);
    if (toKind == kFocusPointerRoot) FocusInPointerBranch(SpriteRootWindow(), mode);
    return;
  }
  if (!from) {
    if (fromKind == kFocusPointerRoot) FocusOutPointerBranch(nullptr, mode);
    OnEveryRoot(kFocusOut, RootDetail(fromKind), mode);
    // A null ancestor makes the windows above the new focus, root included, get the virtual event.
    FocusInBetween(nullptr, to, kNotifyNonlinearVirtual, mode);
    SendFocusEvent(kFocusIn, kNotifyNonlinear, to, mode);
    if (IsAncestorWindow(to, pointer)) FocusInPointerBranch(to, mode);
    return;
  }
  // The focus moves up to an enclosing window.
  if (IsAncestorWindow(to, from)) {
    SendFocusEvent(kFocusOut, kNotifyAncestor, from, mode);
    FocusOutBetween(from, to, kNotifyVirtual, mode);
    SendFocusEvent(kFocusIn, kNotifyInferior, to, mode);
    // The pointer's branch gains focus events only if it lies inside the new focus but off the
    // path just left. If A holds B and C and focus goes from B to A, a pointer in C gets FocusIn
    // Pointer; a pointer in B does not.
    if (IsAncestorWindow(to, pointer) && !IsInclusiveAncestorWindow(from, pointer) && !IsAncestorWindow(pointer, from))
      FocusInPointerBranch(to, mode);
    return;
  }
  // The mirror case, down to an inner window: the pointer's branch is told before the outer window
  // loses focus.
  if (IsAncestorWindow(from, to)) {
    if (IsAncestorWindow(from, pointer) && !IsInclusiveAncestorWindow(to, pointer) && !IsAncestorWindow(pointer, to))
      FocusOutPointerBranch(from, mode);
    SendFocusEvent(kFocusOut, kNotifyInferior, from, mode);
    FocusInBetween(from, to, kNotifyVirtual, mode);
    SendFocusEvent(kFocusIn, kNotifyAncestor, to, mode);
    return;
  }
  // Neither window encloses the other. For root > A > B and root > C, moving from B to C sends
  // FocusOut to B and then A, and FocusIn to C; the root, being common, gets nothing.
  WindowRecord* common = NearestSharedAncestor(from, to);
  if (IsAncestorWindow(from, pointer)) FocusOutPointerBranch(from, mode);
  SendFocusEvent(kFocusOut, kNotifyNonlinear, from, mode);
  FocusOutBetween(from, common, kNotifyNonlinearVirtual, mode);
  FocusInBetween(common, to, kNotifyNonlinearVirtual, mode);
  SendFocusEvent(kFocusIn, kNotifyNonlinear, to, mode);
  if (IsAncestorWindow(to, pointer)) FocusInPointerBranch(to, mode);
}

// The device must have a focus class. Events go out before the record changes, and a rejected or
// outdated request alters neither focus nor its time.
int ChangeInputFocus(ClientRecord* client, InputDevice* device, XID focusId, int revertTo, uint32_t time,
                     bool followAllowed) {
  AdvanceServerClock();
  // Following the keyboard adds a fourth revert value, so the limit is 3 when it is allowed and 2
  // otherwise.
  if (revertTo < 0 || revertTo > (followAllowed ? 3 : 2)) {
    client->errorValue = static_cast<XID>(revertTo);
    return BadValue;
  }
  ServerTime when = ClientTimeToServerTime(time);
  FocusClass* focus = device->focus;
  XID kind = focusId;
  WindowRecord* window = nullptr;
  if (focusId == kFocusFollowKeyboard && followAllowed) {
    // Events need the actual target, so the keyboard's present focus stands in for the symbolic
    // value here.
    kind = CoreKeyboardFocus(&window);
  } else if (!IsFocusKind(focusId)) {
    window = LookupClientWindow(focusId, client);
    if (!window) {
      client->errorValue = focusId;
      return BadWindow;
    }
    if (!WindowIsRealized(window)) return BadMatch;
  }
  // A time ahead of the server clock or before the last focus change makes the request a silent
  // no-op, reported as Success. A time equal to either is accepted.
  if (CompareTimeStamps(when, ServerClock) > 0 || CompareTimeStamps(when, focus->time) < 0) return Success;
  WindowRecord* oldWindow = nullptr;
  XID oldKind = DeviceFocus(device, &oldWindow);
  GenerateFocusChange(device, oldKind, oldWindow, window ? window->drawable.id : kind, window,
                      device->grab ? kNotifyWhileGrabbed : kNotifyNormal);
  focus->time = when;
  focus->revertTo = revertTo;
  if (focusId == kFocusFollowKeyboard && followAllowed) {
    // The symbolic kind is stored, not the window found above, so DeviceFocus picks up later
    // changes of the keyboard's focus.
    focus->kind = kFocusFollowKeyboard;
    focus->window = nullptr;
    ClearTrace(focus);
  } else {
    SetFocus(focus, kind, window);
  }
  // The hook hears of a window or of None, with a null window for None; PointerRoot is not passed
  // on.
  if (qwmIsRunning && (window || kind == kFocusNone)) qwmSetFocus(window, window != nullptr);
  return Success;
}

int HandleSetInputFocus(ClientRecord* client) {
  if (client->requestLength != 3) return BadLength;
  InputDevice* keyboard = CoreKeyboardDevice();
  if (!keyboard || !keyboard->focus) return BadImplementation;
  // The false argument limits revertTo to 0 to 2 and leaves the follow-keyboard value to be looked
  // up as a window id.
  int error = ChangeInputFocus(client, keyboard, RequestCard32(client, 4), client->request[1],
                               RequestCard32(client, 8), false);
  return error ? error : client->status;
}

int HandleGetInputFocus(ClientRecord* client) {
  if (client->requestLength != 1) return BadLength;
  InputDevice* keyboard = CoreKeyboardDevice();
  uint8_t reply[32];
  StartReply(reply, client, 0);
  FocusClass* focus = keyboard ? keyboard->focus : nullptr;
  // Without a keyboard focus the reply names PointerRoot with a revert value of 0.
  StoreCard32(reply + 8, focus ? (focus->window ? focus->window->drawable.id : focus->kind) : kFocusPointerRoot);
  reply[1] = static_cast<uint8_t>(focus ? focus->revertTo : 0);
  WriteReplyToClient(client, sizeof reply, reply);
  return client->status;
}

// Ends active grabs first, then moves the focus away while the window still has its parent link,
// which the focus events need.
void ForgetWindowInInput(WindowRecord* window, int freeResources) {
  InputDevice* pointer = CorePointerDevice();
  InputDevice* keyboard = CoreKeyboardDevice();
  // A pointer grab also ends when the window only confined the pointer.
  if (pointer && pointer->grab && (pointer->grab->window == window || pointer->grab->confineTo == window))
    pointer->deactivateGrab(pointer);
  if (keyboard && keyboard->grab && keyboard->grab->window == window) keyboard->deactivateGrab(keyboard);
  FocusClass* focus = keyboard ? keyboard->focus : nullptr;
  // A root window has no parent and keeps the focus here.
  if (focus && focus->window == window && window->parent) {
    // Read after the grab above may have ended, so the mode reflects a grab that is still active.
    int mode = keyboard->grab ? kNotifyWhileGrabbed : kNotifyNormal;
    switch (focus->revertTo) {
      case 0:
      case 1: {
        XID kind = focus->revertTo == 0 ? kFocusNone : kFocusPointerRoot;
        GenerateFocusChange(keyboard, window->drawable.id, window, kind, nullptr, mode);
        SetFocus(focus, kind, nullptr);
        break;
      }
      default: {
        // Climbs to the nearest realized ancestor, stopping at the root in any case.
        WindowRecord* parent = window->parent;
        while (parent->parent && !WindowIsRealized(parent)) parent = parent->parent;
        GenerateFocusChange(keyboard, window->drawable.id, window, parent->drawable.id, parent, mode);
        SetFocus(focus, parent->drawable.id, parent);
        // A fallback to an ancestor happens once: if that ancestor later goes too, the focus
        // reverts to None.
        focus->revertTo = 0;
        break;
      }
    }
  }
  if (PointerMotionHintWindow() == window) SetPointerMotionHintWindow(nullptr);
  // With zero the window keeps its event selections and passive grabs.
  if (freeResources) {
    ForgetWindowEventSelections(window);
    // Each release is expected to unlink the head grab, so the head is read afresh every round.
    // The optional record is tested again because releasing a grab may remove it.
    while (window->optional && window->optional->passiveGrabs) {
      GrabRecord* grab = window->optional->passiveGrabs;
      ReleaseResourceByType(grab->resource, kResourcePassiveGrab, 0);
      if (window->optional && window->optional->passiveGrabs == grab) break;  // not a resource: stop, do not spin
    }
  }
}
