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

// Event codes the window model sends.
enum : uint8_t {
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
};

// Event-mask bits.
enum : uint32_t {
  kExposureMask = 0x8000,
  kVisibilityChangeMask = 0x10000,
  kStructureNotifyMask = 0x20000,
  kResizeRedirectMask = 0x40000,
  kSubstructureNotifyMask = 0x80000,
  kSubstructureRedirectMask = 0x100000,
  kPropertyChangeMask = 0x400000,
  kColormapChangeMask = 0x800000,
  kPropagateMask = 0x3F4F,
};

struct GrabRecord;

// Windows that share a do-not-propagate mask share one entry; entry 0 is never shared.
struct NoPropagateEntry {
  uint32_t mask;
  int32_t references;
};
extern NoPropagateEntry NoPropagateMaskTable[8];

int SelectWindowEvents(WindowRecord* window, ClientRecord* client, uint32_t mask);
int SetDoNotPropagateMask(WindowRecord* window, ClientRecord* client, uint32_t mask, int* optionalTouched);
void RecomputeDeliverableEvents(WindowRecord* window);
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
