// Event delivery and the per-generation event state.
#pragma once
#include <cstdint>

#include "x_types.h"

// One X event or error as it goes on the wire.
struct WireEvent {
  uint8_t bytes[32];
};

// Writes events to a client in its byte order; events for the server's own client go to the window manager.
void WriteClientEvents(ClientRecord* client, int count, WireEvent* events);
void InitEventState();

// Event codes.
enum : uint8_t {
  kKeyPress = 2,
  kKeyRelease = 3,
  kButtonPress = 4,
  kButtonRelease = 5,
  kMotionNotify = 6,
  kEnterNotify = 7,
  kLeaveNotify = 8,
  kFocusIn = 9,
  kFocusOut = 10,
  kKeymapNotify = 11,
  kVisibilityNotify = 15,
  kCreateNotify = 16,
  kDestroyNotify = 17,
  kUnmapNotify = 18,
  kMapNotify = 19,
  kMapRequest = 20,
  kReparentNotify = 21,
  kConfigureNotify = 22,
  kConfigureRequest = 23,
  kGravityNotify = 24,
  kResizeRequest = 25,
  kCirculateNotify = 26,
  kCirculateRequest = 27,
  kPropertyNotify = 28,
  kSelectionClear = 29,
  kSelectionRequest = 30,
  kSelectionNotify = 31,
  kColormapNotify = 32,
  kClientMessage = 33,
  kLastCoreEvent = 34,
  kSendEventBit = 0x80,
  kExtensionEventBit = 0x40,
};

// Event-mask bits.
enum : uint32_t {
  kButtonPressMask = 0x4,
  kPointerMotionHintMask = 0x80,
  kButtonMotionMask = 0x2000,
  kKeymapStateMask = 0x4000,
  kExposureMask = 0x8000,
  kVisibilityChangeMask = 0x10000,
  kStructureNotifyMask = 0x20000,
  kResizeRedirectMask = 0x40000,
  kSubstructureNotifyMask = 0x80000,
  kSubstructureRedirectMask = 0x100000,
  kPropertyChangeMask = 0x400000,
  kColormapChangeMask = 0x800000,
  kFocusChangeMask = 0x200000,
  kOwnerGrabButtonMask = 0x1000000,
  kPropagateMask = 0x3F4F,
  kAtMostOneClientMask = 0x140004,  // SubstructureRedirect, ResizeRedirect, ButtonPress
  kNeverMatchingFilter = 0x80000000u,
};

// Per event code the mask that selects it; 0 means only the window's owner may get it.
extern uint32_t EventFilters[128];
// Event codes whose delivery marks the client's output urgent (a 256-bit set).
extern uint32_t CriticalEvents[8];
// The highest event-mask bit in use; a valid mask has no bit above it.
extern uint32_t LastEventMask;
inline bool IsCriticalEvent(uint8_t code) { return (CriticalEvents[code >> 5] >> (code & 31)) & 1; }
inline bool IsValidEventMask(uint32_t mask) { return (mask & ~(LastEventMask | (LastEventMask - 1))) == 0; }
// The event-mask state of a new generation.
void ResetEventMaskState();
// Extension hooks.
uint32_t NextFreeEventMask();
void SetMaskForEvent(uint32_t mask, int code);
void SetCriticalEvent(int code);

struct GrabRecord;
struct InputDevice;

// Windows that share a do-not-propagate mask share one entry; entry 0 is never shared.
struct NoPropagateEntry {
  uint32_t mask;
  int32_t references;
};
extern NoPropagateEntry NoPropagateMaskTable[8];

int SelectWindowEvents(WindowRecord* window, ClientRecord* client, uint32_t mask);
int SetDoNotPropagateMask(WindowRecord* window, ClientRecord* client, uint32_t mask, int* optionalTouched);
void RecomputeDeliverableEvents(WindowRecord* window);
// The window's do-not-propagate mask: its optional record's, else its shared table entry's.
uint32_t EffectiveDoNotPropagateMask(const WindowRecord* window);
uint32_t ClientEventMaskOnWindow(WindowRecord* window, ClientRecord* client);
// 1 delivered, 0 not wanted, -1 blocked by another client's grab.
int OfferEventsToClient(ClientRecord* client, WireEvent* events, int count, uint32_t mask, uint32_t filter,
                        GrabRecord* grab);
// Events about a window: the number of deliveries.
int DeliverWindowEvents(WindowRecord* window, WireEvent* events, int count, WindowRecord* otherParent);
// 0 when the selecting client is the requester, 2 when nobody selected the filter, else OfferEventsToClient's
// answer (1: the request was redirected).
int OfferToRedirectingClient(WindowRecord* window, WireEvent* events, int count, uint32_t filter,
                             ClientRecord* requester);
// The number of clients reached, else the negative count of attempts blocked by grabs, else 0.
int DeliverToWindowClients(WindowRecord* window, WireEvent* events, int count, uint32_t filter, GrabRecord* grab,
                           int maskIndex);
// Root, event window, child, event position and same-screen of a device event for the window.
void FillEventWindowFields(WireEvent* event, WindowRecord* window, XID child, bool computeChild);
// A device event from the window up the tree to the first window whose clients take it.
int PropagateDeviceEvent(WindowRecord* window, WireEvent* event, GrabRecord* grab, WindowRecord* stopWindow,
                         InputDevice* device, int count);
int HandleSendEvent(ClientRecord* client);
