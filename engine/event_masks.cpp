// Event selections on windows: the owner's mask, other clients' masks, the do-not-propagate masks, the
// filters that say which mask bit selects each event, and the device events each window can still receive.
#include <cstring>

#include "client.h"
#include "event_selections.h"
#include "events.h"
#include "grabs.h"
#include "heap.h"
#include "input.h"
#include "log.h"
#include "resource.h"
#include "sundry.h"
#include "window.h"

// Keeps what each client selected on a window and derives from it the summaries that delivery
// reads. SelectWindowEvents and SetDoNotPropagateMask change the stored masks, then
// RecomputeDeliverableEvents refreshes the window and its subtree. The owner's mask sits in the
// window; other clients have list entries tied to resources, so releasing a resource unlinks its
// entry. Do-not-propagate masks are shared through a small reference-counted table, with a private
// copy when that is full. ResetEventMaskState must run before the filters are used.
uint32_t EventFilters[128];
uint32_t CriticalEvents[8];
uint32_t LastEventMask;
NoPropagateEntry NoPropagateMaskTable[8];

namespace {

// Structure (0x20000) and substructure (0x80000) together. DeliverWindowEvents compares a filter
// with exactly this pair to decide on separate rounds for window and parent.
constexpr uint32_t kStructureAndSubstructure = 0xA0000;

// One filter for a range of codes, both ends included.
struct FilterEntry {
  uint8_t first, last;
  uint32_t filter;
};

// Codes without an entry (13, 14, 29-31, 33 and the extension codes) select with 0: only the owner.
constexpr FilterEntry kCoreFilters[] = {
    {0, 1, kNeverMatchingFilter},
    {kKeyPress, kKeyPress, 0x1},
    {kKeyRelease, kKeyRelease, 0x2},
    {kButtonPress, kButtonPress, 0x4},
    {kButtonRelease, kButtonRelease, 0x8},
    {kMotionNotify, kMotionNotify, 0x40},
    {kEnterNotify, kEnterNotify, 0x10},
    {kLeaveNotify, kLeaveNotify, 0x20},
    {kFocusIn, kFocusOut, kFocusChangeMask},
    {kKeymapNotify, kKeymapNotify, kKeymapStateMask},
    {12, 12, kExposureMask},
    {kVisibilityNotify, kVisibilityNotify, kVisibilityChangeMask},
    {kCreateNotify, kCreateNotify, kSubstructureNotifyMask},
    {kDestroyNotify, kMapNotify, kStructureAndSubstructure},
    {kMapRequest, kMapRequest, kSubstructureRedirectMask},
    {kReparentNotify, kConfigureNotify, kStructureAndSubstructure},
    {kConfigureRequest, kConfigureRequest, kSubstructureRedirectMask},
    {kGravityNotify, kGravityNotify, kStructureAndSubstructure},
    {kResizeRequest, kResizeRequest, kResizeRedirectMask},
    {kCirculateNotify, kCirculateNotify, kStructureAndSubstructure},
    {kCirculateRequest, kCirculateRequest, kSubstructureRedirectMask},
    {kPropertyNotify, kPropertyNotify, kPropertyChangeMask},
    {kColormapNotify, kColormapNotify, kColormapChangeMask},
};

// Ownership is not stored: it follows from the client slot coded in the window's id.
bool IsWindowOwner(const WindowRecord* window, const ClientRecord* client) {
  return ClientSlotOfId(window->drawable.id) == client->index;
}

bool SelectionBelongsTo(const OtherClientSelection* entry, const ClientRecord* client) {
  return ClientSlotOfId(entry->resource) == client->index;
}

// A client has at most one entry per window, because SelectWindowEvents changes an existing entry
// instead of adding another.
OtherClientSelection* FindSelection(WindowRecord* window, const ClientRecord* client) {
  if (!window->optional) return nullptr;
  for (OtherClientSelection* e = window->optional->otherClients; e; e = e->next)
    if (SelectionBelongsTo(e, client)) return e;
  return nullptr;
}

// Index 0 stands for no shared entry: the mask is then empty or held privately in the optional
// part.
uint32_t DoNotPropagateIndex(const WindowRecord* window) {
  return (window->flags & kWindowDontPropagateMask) >> kWindowDontPropagateShift;
}

void SetDoNotPropagateIndex(WindowRecord* window, uint32_t index) {
  window->flags = (window->flags & ~kWindowDontPropagateMask) | (index << kWindowDontPropagateShift);
}

// Bits held exclusively that a client other than the requester already holds.
bool ExclusiveBitsTaken(WindowRecord* window, ClientRecord* client, uint32_t mask) {
  uint32_t wanted = mask & kAtMostOneClientMask;
  if (!wanted) return false;
  uint32_t others = window->optional ? window->optional->otherEventMasks : 0;
  // A quick way out using the stored unions. They don't tell who holds a bit, so a hit still needs
  // the checks below, which leave out the requester's own selection.
  if (!((window->eventMask | others) & wanted)) return false;
  if (!IsWindowOwner(window, client) && (window->eventMask & wanted)) return true;
  if (!window->optional) return false;
  for (OtherClientSelection* e = window->optional->otherClients; e; e = e->next)
    if (!SelectionBelongsTo(e, client) && (e->mask & wanted)) return true;
  return false;
}

int AddOtherClientSelection(WindowRecord* window, ClientRecord* client, uint32_t mask) {
  if (!EnsureWindowOptional(window)) return BadAlloc;
  auto* entry = static_cast<OtherClientSelection*>(Xalloc(sizeof(OtherClientSelection)));
  if (!entry) return BadAlloc;
  entry->resource = FakeClientID(client->index);
  entry->mask = mask;
  entry->next = window->optional->otherClients;
  // The entry has to be linked before AddResource, because the delete function run on failure
  // expects to find it in the list.
  window->optional->otherClients = entry;
  // On failure the resource table has already run the delete function, which unlinked the entry.
  if (!AddResource(entry->resource, kResourceOtherClient, window)) return BadAlloc;
  return Success;
}

// A client that stops asking for motion hints on the hint window would otherwise never see motion there.
void ForgetMotionHintIfDropped(WindowRecord* window, uint32_t oldMask, uint32_t newMask) {
  if (PointerMotionHintWindow() != window || CorePointerGrab()) return;
  if ((newMask & kPointerMotionHintMask) && !(oldMask & kPointerMotionHintMask)) SetPointerMotionHintWindow(nullptr);
}

// Visits one window of the subtree. Parents must come before children, since a child builds on its
// parent's finished deliverableEvents.
int RecomputeOne(WindowRecord* w, void*) {
  uint32_t others = 0;
  if (w->optional) {
    for (OtherClientSelection* e = w->optional->otherClients; e; e = e->next) others |= e->mask;
    // Delivery and ExclusiveBitsTaken rely on this union, so it must be rebuilt after any change
    // to the list.
    w->optional->otherEventMasks = others;
  }
  uint32_t deliverable = (w->eventMask | others) & 0xFFFF;
  // Inherits what the parent can receive, less the bits this window stops. If the parent has 0x5
  // and this window stops 0x4, only 0x1 is passed down.
  if (w->parent) deliverable |= w->parent->deliverableEvents & ~EffectiveDoNotPropagateMask(w) & kPropagateMask;
  w->deliverableEvents = static_cast<uint16_t>(deliverable);
  return kVisitDescend;
}

}  // namespace

void ResetEventMaskState() {
  std::memset(EventFilters, 0, sizeof EventFilters);
  for (const FilterEntry& e : kCoreFilters)
    for (int code = e.first; code <= e.last; ++code) EventFilters[code] = e.filter;
  std::memset(CriticalEvents, 0, sizeof CriticalEvents);
  // Word is code / 32 and bit is code % 32: codes 2 to 5 set bits 2 to 5 of word 0, which is 0x3C.
  for (int code = kKeyPress; code <= kButtonRelease; ++code) CriticalEvents[code >> 5] |= 1u << (code & 31);
  // NextFreeEventMask shifts before it returns, so the first mask handed out is the bit just above
  // this one.
  LastEventMask = kOwnerGrabButtonMask;
  std::memset(NoPropagateMaskTable, 0, sizeof NoPropagateMaskTable);
}

uint32_t NextFreeEventMask() {
  LastEventMask <<= 1;
  return LastEventMask;
}

// Core codes are refused, so an extension can't change the filters set by ResetEventMaskState.
void SetMaskForEvent(uint32_t mask, int code) {
  if (code <= kLastCoreEvent || code >= 128) FatalServerError("SetMaskForEvent: bogus event number");
  EventFilters[code] = mask;
}

void SetCriticalEvent(int code) {
  if (code < 0 || code >= 128) FatalServerError("SetCriticalEvent: bogus event number");
  CriticalEvents[code >> 5] |= 1u << (code & 31);
}

// The optional part takes precedence whenever it exists, so SetDoNotPropagateMask must keep its
// copy in step with the shared entry.
uint32_t EffectiveDoNotPropagateMask(const WindowRecord* window) {
  if (window->optional) return window->optional->dontPropagateMask;
  return NoPropagateMaskTable[DoNotPropagateIndex(window)].mask;
}

// Replaces the client's whole selection on the window; bits missing from the new mask are dropped.
// Both refusals come before any change, so a rejected request leaves the old selection in force.
int SelectWindowEvents(WindowRecord* window, ClientRecord* client, uint32_t mask) {
  if (!IsValidEventMask(mask)) {
    client->errorValue = mask;
    return BadValue;
  }
  if (ExclusiveBitsTaken(window, client, mask)) return BadAccess;
  uint32_t oldMask;
  if (IsWindowOwner(window, client)) {
    oldMask = window->eventMask;
    window->eventMask = mask;
  } else if (OtherClientSelection* entry = FindSelection(window, client)) {
    if (!mask) {
      // Releasing the resource unlinks the entry and recomputes the masks through
      // RemoveOtherClientSelection. The entry is freed by then, so nothing below may touch it.
      ReleaseResourceByType(entry->resource, kResourceOtherClient, 0);
      return Success;
    }
    oldMask = entry->mask;
    entry->mask = mask;
  } else {
    oldMask = 0;
    if (int error = AddOtherClientSelection(window, client, mask)) return error;
  }
  ForgetMotionHintIfDropped(window, oldMask, mask);
  RecomputeDeliverableEvents(window);
  return Success;
}

int SetDoNotPropagateMask(WindowRecord* window, ClientRecord* client, uint32_t mask, int* optionalTouched) {
  if ((mask & ~kPropagateMask) && !BugCompatibilityMode) {
    client->errorValue = mask;
    return BadValue;
  }
  uint32_t oldIndex = DoNotPropagateIndex(window);
  // The old reference is given up before the search, so an entry used by this window alone counts
  // as free and can be taken again.
  if (oldIndex) --NoPropagateMaskTable[oldIndex].references;
  int index = 0;
  if (mask) {
    int freeEntry = 0;
    index = -1;
    // Counts down from 7, so the lowest free entry is the one remembered. Entry 0 is skipped
    // because it stands for the empty mask. A free entry's old mask is not compared, as it may be
    // overwritten at any time.
    for (int i = 7; i >= 1; --i) {
      NoPropagateEntry& e = NoPropagateMaskTable[i];
      if (e.references == 0) {
        freeEntry = i;
      } else if (e.mask == mask) {
        index = i;
        break;
      }
    }
    if (index < 0 && freeEntry) {
      index = freeEntry;
      NoPropagateMaskTable[index].mask = mask;
    }
  }
  if (index >= 0) {
    SetDoNotPropagateIndex(window, static_cast<uint32_t>(index));
    if (index) ++NoPropagateMaskTable[index].references;
    // EffectiveDoNotPropagateMask reads the optional part first, so a stale copy there would hide
    // the new shared mask.
    if (window->optional) {
      window->optional->dontPropagateMask = mask;
      *optionalTouched = 1;
    }
  } else {
    // Every shared entry holds another mask: this window keeps its own.
    if (!EnsureWindowOptional(window)) {
      // The window still carries its old index, so the reference dropped above is taken back to
      // keep the count right.
      if (oldIndex) ++NoPropagateMaskTable[oldIndex].references;
      return BadAlloc;
    }
    // Index 0 keeps the window from being counted as a user of a shared entry while its mask is
    // private.
    SetDoNotPropagateIndex(window, 0);
    window->optional->dontPropagateMask = mask;
    *optionalTouched = 1;
  }
  RecomputeDeliverableEvents(window);
  return Success;
}

void RecomputeDeliverableEvents(WindowRecord* window) { VisitWindowSubtree(window, RecomputeOne, nullptr); }

// Delete function of an other-client selection: value is the window, id the entry's resource. The
// entry must be in the list; a missing one is fatal.
int RemoveOtherClientSelection(void* value, XID id) {
  auto* window = static_cast<WindowRecord*>(value);
  OtherClientSelection** link = window->optional ? &window->optional->otherClients : nullptr;
  while (link && *link && (*link)->resource != id) link = &(*link)->next;
  if (!link || !*link) FatalServerError("client not on event list");
  OtherClientSelection* entry = *link;
  *link = entry->next;
  Xdealloc(entry);
  // Runs while the optional part still exists, so its union is cleared of the removed client's
  // bits before the part may be dropped.
  RecomputeDeliverableEvents(window);
  if (!window->optional->otherClients) DropWindowOptionalIfUnneeded(window);
  return Success;
}

// Gives back the window's shared mask reference and removes the other clients' selections. Setting
// the index to 0 makes a second call harmless to the reference count.
void ForgetWindowEventSelections(WindowRecord* window) {
  uint32_t index = DoNotPropagateIndex(window);
  if (index) --NoPropagateMaskTable[index].references;
  SetDoNotPropagateIndex(window, 0);
  // Each release may drop the optional part along with the last entry, so the pointer is tested
  // again every time.
  while (window->optional && window->optional->otherClients) {
    OtherClientSelection* head = window->optional->otherClients;
    ReleaseResourceByType(head->resource, kResourceOtherClient, 0);
    // An entry whose resource is already gone from its client's table is unlinked directly.
    if (window->optional && window->optional->otherClients == head) RemoveOtherClientSelection(window, head->resource);
  }
}

// Returns 0 for a client with no selection here.
uint32_t ClientEventMaskOnWindow(WindowRecord* window, ClientRecord* client) {
  if (IsWindowOwner(window, client)) return window->eventMask;
  OtherClientSelection* entry = FindSelection(window, client);
  return entry ? entry->mask : 0;
}
