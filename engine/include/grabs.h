// Active and passive grabs.
#pragma once
#include <cstdint>

#include "x_types.h"

// Ends every grab the client holds (disconnection).
void ReleaseClientGrabs(ClientRecord* client);
int RemovePassiveGrab(void* value, XID id);

struct InputDevice;
struct WireEvent;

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

// Grab status of the grab replies.
enum : int { kGrabSuccess = 0, kAlreadyGrabbed = 1, kGrabInvalidTime = 2, kGrabNotViewable = 3, kGrabFrozen = 4 };

// Activation and deactivation procedures of the core devices.
void StartPointerGrab(InputDevice* mouse, GrabRecord* grab, ServerTime time, bool automatic);
void EndPointerGrab(InputDevice* mouse);
void StartKeyboardGrab(InputDevice* keyboard, GrabRecord* grab, ServerTime time, bool passive);
void EndKeyboardGrab(InputDevice* keyboard);

GrabRecord* CreateGrabRecord(int clientIndex, InputDevice* device, WindowRecord* window, uint32_t eventMask,
                             bool ownerEvents, int keyboardMode, int pointerMode, InputDevice* modifierDevice,
                             uint16_t modifiers, uint8_t type, uint16_t detail, WindowRecord* confineTo,
                             CursorRecord* cursor);
void FreeGrabRecord(GrabRecord* grab);
int AddPassiveGrab(GrabRecord* grab);
bool RemovePassiveGrabFromList(GrabRecord* pattern);
bool PassiveGrabsMatch(const GrabRecord* a, const GrabRecord* b);
bool GrabCovers(const GrabRecord* a, const GrabRecord* b);
uint32_t* ExcludeDetailFromMask(const uint32_t* mask, unsigned detail);

bool TryPassiveGrabs(InputDevice* device, WireEvent* events, int first, int count);
void DeliverThroughGrab(WireEvent* events, InputDevice* device, bool ending, int count);
void UpdateFreezeStates();
void SetFrozen(InputDevice* device, bool frozen);
void ApplySyncModes(InputDevice* device, int thisMode, int otherMode);
void ApplyAllowEvents(ClientRecord* client, ServerTime time, InputDevice* device, int newState);
bool GrabIsOfClient(const GrabRecord* grab, const ClientRecord* client);
