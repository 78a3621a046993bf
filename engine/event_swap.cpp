// Events and errors in the order of a client that reads most significant byte first. Each swapper reads
// the 32-byte event and writes its swapped form into an output that starts as zeros: bytes that are not
// fields of the event (pads) go out as zeros.
#include <initializer_list>

#include "events.h"
#include "log.h"
#include "swap.h"

EventSwapProc EventSwapTable[128];

namespace {

// Bit n of a mask marks a field (or a copied byte) at byte n of the event.
constexpr uint32_t At(std::initializer_list<int> offsets) {
  uint32_t mask = 0;
  for (int offset : offsets) mask |= 1u << offset;
  return mask;
}

struct EventLayout {
  uint32_t copied;  // single bytes carried across unchanged; byte 0, the code, always is
  uint32_t fields16;
  uint32_t fields32;
};

constexpr uint32_t kSequence = At({2});
constexpr EventLayout kDeviceEvent = {At({1, 30}), kSequence | At({20, 22, 24, 26, 28}), At({4, 8, 12, 16})};
constexpr EventLayout kCrossingEvent = {At({1, 30, 31}), kDeviceEvent.fields16, kDeviceEvent.fields32};
constexpr EventLayout kFocusEvent = {At({1, 8}), kSequence, At({4})};
constexpr EventLayout kCirculateEvent = {At({1, 16}), kSequence, At({4, 8, 12})};

// Codes 2 to 34 but KeymapNotify and ClientMessage, which have swappers of their own.
constexpr EventLayout kEventLayouts[35] = {
    {},                                                                  // 0: errors
    {},                                                                  // 1: replies
    kDeviceEvent,                                                        // 2 KeyPress
    kDeviceEvent,                                                        // 3 KeyRelease
    kDeviceEvent,                                                        // 4 ButtonPress
    kDeviceEvent,                                                        // 5 ButtonRelease
    kDeviceEvent,                                                        // 6 MotionNotify
    kCrossingEvent,                                                      // 7 EnterNotify
    kCrossingEvent,                                                      // 8 LeaveNotify
    kFocusEvent,                                                         // 9 FocusIn
    kFocusEvent,                                                         // 10 FocusOut
    {},                                                                  // 11 KeymapNotify
    {0, kSequence | At({8, 10, 12, 14, 16}), At({4})},                   // 12 Expose
    {At({20}), kSequence | At({8, 10, 12, 14, 16, 18}), At({4})},        // 13 GraphicsExpose
    {At({10}), kSequence | At({8}), At({4})},                            // 14 NoExpose
    {At({8}), kSequence, At({4})},                                       // 15 VisibilityNotify
    {At({22}), kSequence | At({12, 14, 16, 18, 20}), At({4, 8})},        // 16 CreateNotify
    {0, kSequence, At({4, 8})},                                          // 17 DestroyNotify
    {At({12}), kSequence, At({4, 8})},                                   // 18 UnmapNotify
    {At({12}), kSequence, At({4, 8})},                                   // 19 MapNotify
    {0, kSequence, At({4, 8})},                                          // 20 MapRequest
    {At({20}), kSequence | At({16, 18}), At({4, 8, 12})},                // 21 ReparentNotify
    {At({26}), kSequence | At({16, 18, 20, 22, 24}), At({4, 8, 12})},    // 22 ConfigureNotify
    {At({1}), kSequence | At({16, 18, 20, 22, 24, 26}), At({4, 8, 12})}, // 23 ConfigureRequest
    {0, kSequence | At({12, 14}), At({4, 8})},                           // 24 GravityNotify
    {0, kSequence | At({8, 10}), At({4})},                               // 25 ResizeRequest
    kCirculateEvent,                                                     // 26 CirculateNotify
    kCirculateEvent,                                                     // 27 CirculateRequest
    {At({16}), kSequence, At({4, 8, 12})},                               // 28 PropertyNotify
    {0, kSequence, At({4, 8, 12})},                                      // 29 SelectionClear
    {0, kSequence, At({4, 8, 12, 16, 20, 24})},                          // 30 SelectionRequest
    {0, kSequence, At({4, 8, 12, 16, 20})},                              // 31 SelectionNotify
    {At({12, 13}), kSequence, At({4, 8})},                               // 32 ColormapNotify
    {},                                                                  // 33 ClientMessage
    {At({4, 5, 6}), kSequence, 0},                                       // 34 MappingNotify
};

void ApplyLayout(const EventLayout& layout, const uint8_t* event, uint8_t* output) {
  output[0] = event[0];
  for (int at = 1; at < 32; ++at) {
    uint32_t bit = 1u << at;
    if (layout.copied & bit) output[at] = event[at];
    if (layout.fields16 & bit) {
      output[at] = event[at + 1];
      output[at + 1] = event[at];
    }
    if (layout.fields32 & bit) {
      for (int i = 0; i < 4; ++i) output[at + i] = event[at + 3 - i];
    }
  }
}

void SwapErrorEvent(const uint8_t* event, uint8_t* output) {
  ApplyLayout({At({1, 10}), kSequence | At({8}), At({4})}, event, output);
}

void SwapCoreEvent(const uint8_t* event, uint8_t* output) {
  ApplyLayout(kEventLayouts[event[0] & 0x7F], event, output);
}

void SwapKeymapNotifyEvent(const uint8_t* event, uint8_t* output) {
  for (int i = 0; i < 32; ++i) output[i] = event[i];
}

// The data goes across by its format; with any other format it is not carried over.
void SwapClientMessageEvent(const uint8_t* event, uint8_t* output) {
  ApplyLayout({At({1}), kSequence, At({4, 8})}, event, output);
  const uint8_t* data = event + 12;
  uint8_t* out = output + 12;
  switch (event[1]) {
    case 8:
      for (int i = 0; i < 20; ++i) out[i] = data[i];
      break;
    case 16:
      for (int i = 0; i < 20; i += 2) {
        out[i] = data[i + 1];
        out[i + 1] = data[i];
      }
      break;
    case 32:
      for (int i = 0; i < 20; i += 4)
        for (int b = 0; b < 4; ++b) out[i + b] = data[i + 3 - b];
      break;
    default:
      break;
  }
}

struct EventSwapTableFiller {
  EventSwapTableFiller() {
    EventSwapTable[0] = SwapErrorEvent;
    EventSwapTable[1] = FatalNotImplementedEvent;
    for (int code = 2; code <= 34; ++code) EventSwapTable[code] = SwapCoreEvent;
    EventSwapTable[11] = SwapKeymapNotifyEvent;
    EventSwapTable[33] = SwapClientMessageEvent;
  }
} FillEventSwapTable;

}  // namespace

void FatalNotImplemented() { FatalServerError("Not implemented"); }
void FatalNotImplementedReply(ClientRecord*, int, void*) { FatalNotImplemented(); }
void FatalNotImplementedEvent(const uint8_t*, uint8_t*) { FatalNotImplemented(); }
