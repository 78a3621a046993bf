// Active and passive grabs.
#pragma once
#include <cstdint>

#include "x_types.h"

// Ends every grab the client holds (disconnection).
void ReleaseClientGrabs(ClientRecord* client);
int RemovePassiveGrab(void* value, XID id);

struct InputDevice;

// An active or passive grab. Details and modifiers match exactly, or (exact value Any) every value whose
// bit is set in the allowed mask.
struct GrabDetail {
  uint16_t exact;
  uint32_t* allowedMask;  // eight words, or null
};
enum : uint32_t {
  kGrabOwnerEvents = 0x1,
  kGrabKeyboardAsync = 0x2,
  kGrabPointerAsync = 0x4,
  kGrabCoreDevice = 0x8,
  kGrabCoreModifierDevice = 0x10,
};
struct GrabRecord {
  GrabRecord* next;  // the window's next passive grab
  XID resource;  // a server-internal id of the grabbing client
  InputDevice* device;
  WindowRecord* window;
  uint32_t flags;
  uint8_t type;  // the event code that activates a passive grab
  GrabDetail modifiers;
  InputDevice* modifierDevice;
  GrabDetail detail;
  WindowRecord* confineTo;
  CursorRecord* cursor;
  uint32_t eventMask;
};

// The core pointer's active grab, or null.
GrabRecord* CorePointerGrab();
// Starts a grab of the core pointer (automatic: implied by a delivered button press).
void StartCorePointerGrab(GrabRecord* grab, ServerTime time, bool automatic);
