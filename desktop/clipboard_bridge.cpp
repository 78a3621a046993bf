// The clipboard bridge: in selection mode the server owns the bridged selection whenever the Windows
// clipboard is the master copy, answers X clients' conversions from it, and fetches a new X owner's data
// into it; in cut-buffer mode the bridged cut buffer on the root mirrors the Windows clipboard.
#include "clipboard_bridge.h"

#include <cstdio>
#include <cstring>

#include "client.h"
#include "clipboard_hooks.h"
#include "deferred_calls.h"
#include "dispatch.h"
#include "events.h"
#include "heap.h"
#include "host_window.h"
#include "ini.h"
#include "log.h"
#include "message_boxes.h"
#include "properties.h"
#include "protocol_bytes.h"
#include "resource.h"
#include "selections.h"
#include "server_settings.h"
#include "window.h"
#include "window_manager_hooks.h"

// Keeps one X selection or cut buffer in step with the Windows clipboard. StartClipboardBridge
// installs the converters and a hook table, then SetBridgedSelection picks the mode. In selection
// mode, losing the selection sends a SelectionRequest to the new owner; its SelectionNotify brings
// the data in through a property on the first root, and the selection is then taken back unless
// ManualCutAndPaste is set. Requests from X clients are converted as they arrive. These paths
// share BridgeMode and BridgedAtom, so the setters change the two in a fixed order.
ClipboardBridgeState ClipboardBridge = {0, "STRING", {}};

namespace {

constexpr unsigned kTextSelectionNotProvided = 1510;
// True from StartClipboardBridge until StopClipboardBridge. Outside that span a settings change
// stores the new selection name but leaves the selections alone.
bool bridgeRunning = false;

Atom Intern(const char* name) { return AtomForName(name, static_cast<uint32_t>(std::strlen(name)), true); }
Atom WinClipboardAtom() { return Intern("WIN_CLIPBOARD"); }
Atom TargetAtom() { return Intern(ClipboardBridge.clipboardTarget); }

WindowRecord* FirstRoot() { return RootWindowTable ? RootWindowTable[0] : nullptr; }

WindowRecord* LookupWindow(XID id) { return static_cast<WindowRecord*>(LookupResourceByType(id, kResourceWindow)); }

ClientRecord* CreatorOf(XID id) {
  int slot = ClientSlotOfId(id);
  return slot < ClientTableEnd ? ClientTable[slot] : nullptr;
}

// The window id must be tested as well as the client, because DisownBridgedSelection clears the id
// and leaves ownerClient as it was.
bool OwnedByX(const SelectionRecord* record) {
  return record->ownerWindowId != 0 && record->ownerClient && record->ownerClient != ServerClient;
}

// The source may fill its array without a NUL. Size must be at least 1. With size 8 and the source
// "PRIMARY2", n is 8, gets cut to 7, and "PRIMARY" plus the NUL is stored.
void CopyText(char* destination, size_t size, const char* source, size_t sourceSize) {
  size_t n = strnlen(source, sourceSize);
  if (n >= size) n = size - 1;
  std::memcpy(destination, source, n);
  destination[n] = '\0';
}

// ---- Events

void HandleSelectionClear(Atom selection) {
  if (BridgeMode != kBridgeSelection || selection != BridgedAtom || ManualCutAndPaste) return;
  // Looked up now rather than when the event arrived: after a delay the selection may have another
  // owner, or be back with the server, and then there is nothing to fetch.
  SelectionRecord* record = FindSelectionRecord(selection);
  if (record && OwnedByX(record)) FetchSelectionToClipboard(record);
}

void DeferredSelectionClear(void* argument) {
  HandleSelectionClear(LoadCard32(static_cast<WireEvent*>(argument)->bytes + 12));
  Xdealloc(argument);
}

void ReleaseDeferredEvent(void* argument) { Xdealloc(argument); }

// With no timeout the fetch starts at once. Otherwise the event is copied, since the deferred call
// runs after this method has returned and the caller's event may be gone.
void OnSelectionClear(const WireEvent* event) {
  if (ClipboardBridge.clipboardTimeout <= 0) {
    HandleSelectionClear(LoadCard32(event->bytes + 12));
    return;
  }
  auto* copy = static_cast<WireEvent*>(Xalloc(sizeof(WireEvent)));
  if (!copy) return;
  *copy = *event;
  ScheduleOwningDeferredCall(ClipboardBridge.clipboardTimeout, 0, DeferredSelectionClear, copy, ReleaseDeferredEvent);
}

void WarnNotProvided(Atom selection) {
  char format[128] = "", text[256];
  MyLoadString(kTextSelectionNotProvided, format, sizeof format);
  const char* name = NameOfAtom(selection);
  std::snprintf(text, sizeof text, format, name ? name : "");
  WarningBox(RootWindow, text);
}

// Second half of a fetch begun by FetchSelectionToClipboard. The event must name the root as
// requestor and the bridged selection, or it is ignored.
void OnSelectionNotify(const WireEvent* event) {
  WindowRecord* root = FirstRoot();
  Atom selection = LoadCard32(event->bytes + 12), target = LoadCard32(event->bytes + 16);
  Atom property = LoadCard32(event->bytes + 20);
  if (!root || LoadCard32(event->bytes + 8) != root->drawable.id || selection != BridgedAtom ||
      BridgeMode != kBridgeSelection)
    return;
  if (property == WinClipboardAtom()) {
    // Emptied once, before converting, because a MULTIPLE answer may put several formats on the
    // clipboard one after another.
    EmptyWindowsClipboard();
    PropertyToClipboard(root, property, target);
    RemoveWindowProperty(root, property);
  } else if (property == kAtomNone && ManualCutAndPaste) {
    WarnNotProvided(selection);
  }
  // Done after the property has been read, and also when the owner refused, so the server can
  // answer for the selection again. A null name keeps the current BridgedAtom.
  if (!ManualCutAndPaste) qwmSetSelectionOwner(nullptr);
}

// Converts first and answers afterwards, so the property is already filled when the requestor gets
// its SelectionNotify. A requestor window that no longer exists gets no answer.
void OnSelectionRequest(const WireEvent* event) {
  XID requestorId = LoadCard32(event->bytes + 12);
  WindowRecord* requestor = LookupWindow(requestorId);
  if (!requestor) return;
  Atom selection = LoadCard32(event->bytes + 16), target = LoadCard32(event->bytes + 20);
  Atom property = LoadCard32(event->bytes + 24);
  if (property == kAtomNone) property = WinClipboardAtom();
  bool ok = selection == BridgedAtom && ClipboardToProperty(requestor, property, target);
  WireEvent answer = {};
  answer.bytes[0] = kSelectionNotify;
  // The answer carries the request's own timestamp, which lets the client match the two.
  std::memcpy(answer.bytes + 4, event->bytes + 4, 4);
  StoreCard32(answer.bytes + 8, requestorId);
  StoreCard32(answer.bytes + 12, selection);
  StoreCard32(answer.bytes + 16, target);
  // A property of None is how X tells the requestor that the conversion failed.
  StoreCard32(answer.bytes + 20, ok ? property : kAtomNone);
  if (ClientRecord* client = CreatorOf(requestorId)) OfferEventsToClient(client, &answer, 1, 0, 0, nullptr);
}

// ---- The engine's calls

void TakeBridgedSelection(const char* name) {
  if (name) {
    DisownBridgedSelection(BridgedAtom);
    BridgedAtom = Intern(name);
  }
  WindowRecord* root = FirstRoot();
  if (BridgeMode != kBridgeSelection || !root || !ServerClient || BridgedAtom == kAtomNone) return;
  SelectionRecord* record = FindSelectionRecord(BridgedAtom);
  // Sent while the record still names the client that loses the selection, so it has to come
  // before the owner fields are overwritten.
  if (record && OwnedByX(record)) SendSelectionClear(record, ServerClock);
  if (!record) record = AddSelectionRecord(BridgedAtom);
  if (!record) {
    WriteLog("qwmSetSelectionOwner: cannot add new owner\n");
    return;
  }
  // TimestampToX later reports this time as the moment the server became owner.
  record->lastTimeChanged = ServerClock;
  record->ownerWindowId = root->drawable.id;
  record->ownerWindow = root;
  record->ownerClient = ServerClient;
}

void OpenAndEmptyClipboard() {
  OpenedClipboard clipboard;
  if (clipboard.open) EmptyClipboard();
}

// The requested target is ignored: the type stored with the property picks the converter. An owner
// asked for one target that answers with type STRING is therefore read as text.
bool CopyPropertyToClipboard(WindowRecord* window, Atom property, Atom) {
  if (BridgeMode == kBridgeCutBuffer) property = BridgedAtom;
  PropertyRecord* record = FindWindowProperty(window, property);
  return record && ConvertXToClipboard(window, record->data, record->format, record->length, record->type) == 0;
}

bool CopyClipboardToProperty(WindowRecord* window, Atom property, Atom target) {
  uint8_t* data = nullptr;
  int format = 8;
  uint32_t count = 0;
  if (BridgeMode == kBridgeCutBuffer) {
    // A clipboard without usable text still replaces the cut buffer, with an empty STRING, so that
    // no stale text stays behind. In selection mode a failure leaves the property untouched.
    if (ConvertClipboardToX(window, &data, &format, &count, kAtomString, property) != 0) {
      Xdealloc(data);
      data = nullptr;
      format = 8;
      count = 0;
    }
    return ReplaceWindowProperty(data, window, property, kAtomString, count, format, false) == Success;
  }
  if (ConvertClipboardToX(window, &data, &format, &count, target, property) != 0) {
    Xdealloc(data);
    return false;
  }
  return ReplaceWindowProperty(data, window, property, target, count, format, true) == Success;
}

// The four functions are local to this file and are reached only through this table.
const ClipboardBridgeHookTable kBridgeHooks = {TakeBridgedSelection, OpenAndEmptyClipboard, CopyPropertyToClipboard,
                                               CopyClipboardToProperty};

}  // namespace

// ---- Start, stop and settings

void StartClipboardBridge() {
  RegisterClipboardConverters();
  SetClipboardBridgeHooks(&kBridgeHooks);
  bridgeRunning = true;
  // Comes last because taking the selection needs the hooks, and requests may follow that need the
  // converters.
  SetBridgedSelection(ClipboardSelectionName);
}

void StopClipboardBridge() {
  bridgeRunning = false;
  // Cancelled before the converters and hooks go, so that no delayed fetch starts on a stopped
  // bridge.
  CancelDeferredCalls(0, DeferredSelectionClear, nullptr, true);
  UnregisterClipboardConverters();
  SetClipboardBridgeHooks(nullptr);
}

void ApplyClipboardSettings(const ServerSettings& s) {
  // Seconds become milliseconds. The limit keeps the product within a signed 32-bit int: 1999999
  // gives 1999999000, while zero, negative or larger settings give 0, meaning no delay.
  ClipboardBridge.clipboardTimeout = s.ClipboardTimeout > 0 && s.ClipboardTimeout < 2000000 ? s.ClipboardTimeout * 1000 : 0;
  CopyText(ClipboardBridge.clipboardTarget, sizeof ClipboardBridge.clipboardTarget, s.ClipboardTarget,
           sizeof s.ClipboardTarget);
  if (!ClipboardBridge.clipboardTarget[0]) std::strcpy(ClipboardBridge.clipboardTarget, "STRING");
  ManualCutAndPaste = s.ManualCutAndPaste != 0;
  char name[sizeof s.ClipboardSelection + 1];
  CopyText(name, sizeof name, s.ClipboardSelection, sizeof s.ClipboardSelection);
  if (!name[0]) std::strcpy(name, "PRIMARY");
  // Compared before the stored name is overwritten, so applying unchanged settings does not take
  // the selection away from an X client.
  bool changed = std::strcmp(name, ClipboardSelectionName) != 0;
  std::strcpy(ClipboardSelectionName, name);
  if (changed && bridgeRunning) SetBridgedSelection(ClipboardSelectionName);
}

// ---- The bridge

void SetBridgedSelection(const char* name) {
  Atom atom = AtomForName(name, static_cast<uint32_t>(std::strlen(name)), false);
  if (atom >= kAtomCutBuffer0 && atom <= kAtomCutBuffer7) {
    // Must run before the mode changes: it reads the old BridgeMode and BridgedAtom to give up the
    // selection held so far.
    SetBridgedCutBuffer(atom);
    BridgeMode = kBridgeCutBuffer;
    return;
  }
  // Set before taking the selection, because TakeBridgedSelection returns early in any other mode.
  BridgeMode = kBridgeSelection;
  qwmSetSelectionOwner(name);
}

// Returns 1 when a record existed, 0 otherwise. An X client that owned the selection is told it
// lost it; the server itself gets no event.
int DisownBridgedSelection(Atom selection) {
  SelectionRecord* record = selection != kAtomNone ? FindSelectionRecord(selection) : nullptr;
  if (!record) return 0;
  if (OwnedByX(record)) SendSelectionClear(record, ServerClock);
  record->ownerWindowId = 0;
  record->ownerWindow = nullptr;
  return 1;
}

void SetBridgedCutBuffer(Atom cutBuffer) {
  if (BridgeMode == kBridgeSelection) DisownBridgedSelection(BridgedAtom);
  BridgedAtom = cutBuffer;
  if (WindowRecord* root = FirstRoot()) ReplaceWindowProperty(nullptr, root, cutBuffer, kAtomString, 0, 8, true);
}

// Only sends the request, posing as the root window. The data arrives later, in OnSelectionNotify.
void FetchSelectionToClipboard(SelectionRecord* record) {
  WindowRecord* root = FirstRoot();
  if (!record || !root || !record->ownerClient) return;
  Atom target = TargetAtom(), winClipboard = WinClipboardAtom();
  if (target == Intern("MULTIPLE")) {
    const char* const kPairs[] = {"STRING", "PIXMAP", "BITMAP", "COLORMAP"};
    // Every pair uses one atom as both target and property, so the STRING data is to arrive in a
    // root property also called STRING.
    for (int i = 0; i < 4; ++i) ClipboardBridge.multipleRequest[2 * i] = ClipboardBridge.multipleRequest[2 * i + 1] = Intern(kPairs[i]);
    auto* list = static_cast<uint8_t*>(Xalloc(sizeof ClipboardBridge.multipleRequest));
    if (list) {
      std::memcpy(list, ClipboardBridge.multipleRequest, sizeof ClipboardBridge.multipleRequest);
      // The list has the type MULTIPLE, so if the owner leaves it in place, the converter lookup
      // by type finds MultipleToClipboard. The count is 8 atoms, not bytes.
      ReplaceWindowProperty(list, root, winClipboard, target, 8, 32, true);
    }
  }
  WireEvent event = {};
  event.bytes[0] = kSelectionRequest;
  StoreCard32(event.bytes + 4, ServerClock.milliseconds);
  StoreCard32(event.bytes + 8, record->ownerWindowId);
  StoreCard32(event.bytes + 12, root->drawable.id);
  StoreCard32(event.bytes + 16, record->selection);
  StoreCard32(event.bytes + 20, target);
  StoreCard32(event.bytes + 24, winClipboard);
  OfferEventsToClient(record->ownerClient, &event, 1, 0, 0, nullptr);
}

void FetchSelectionToClipboard(LPARAM request) {
  FetchSelectionToClipboard(FindSelectionRecord(static_cast<Atom>(request)));
}

// Takes over data on every path: kept in the record, or freed when count is 0 or memory runs out.
// Callers must not touch it afterwards, nor pass the block the property already holds. Count is in
// items of the given format.
int ReplaceWindowProperty(uint8_t* data, WindowRecord* window, Atom property, Atom type, uint32_t count, int format,
                          bool notify) {
  PropertyRecord* record = FindWindowProperty(window, property);
  if (!record) {
    record = static_cast<PropertyRecord*>(EnsureWindowOptional(window) ? Xalloc(sizeof(PropertyRecord)) : nullptr);
    if (!record) {
      Xdealloc(data);
      return BadAlloc;
    }
    record->name = property;
    // Cleared because the shared code below frees the old data, which a new record does not have.
    record->data = nullptr;
    record->next = window->optional->properties;
    window->optional->properties = record;
  }
  Xdealloc(record->data);
  record->data = count ? data : nullptr;
  if (!count) Xdealloc(data);
  record->type = type;
  record->format = static_cast<uint16_t>(format);
  record->length = count;
  if (notify) SendPropertyNotify(window, property, kPropertyNewValue);
  return Success;
}

int CanPasteToX() { return CountConvertible(BridgeMode == kBridgeCutBuffer ? kAtomString : TargetAtom()); }

bool XSelectionAvailable() {
  if (BridgeMode == kBridgeCutBuffer) {
    WindowRecord* root = FirstRoot();
    PropertyRecord* record = root ? FindWindowProperty(root, BridgedAtom) : nullptr;
    return record && record->length > 0;
  }
  SelectionRecord* record = FindSelectionRecord(BridgedAtom);
  return record && OwnedByX(record);
}

// A selection is only requested here and arrives later; a cut buffer is read from the root and
// converted before this returns.
void CopyXSelectionToClipboard() {
  if (BridgeMode == kBridgeSelection) {
    if (SelectionRecord* record = FindSelectionRecord(BridgedAtom)) FetchSelectionToClipboard(record);
    return;
  }
  if (WindowRecord* root = FirstRoot()) {
    EmptyWindowsClipboard();
    PropertyToClipboard(root, BridgedAtom, kAtomString);
  }
}

// In selection mode no data moves: owning the selection is enough, as clients ask for it when they
// paste. A cut buffer has to be filled now.
void PasteClipboardToX() {
  if (BridgeMode == kBridgeSelection) {
    qwmSetSelectionOwner(nullptr);
  } else if (WindowRecord* root = FirstRoot()) {
    ClipboardToProperty(root, BridgedAtom, kAtomString);
  }
}

void UpdateEditMenu(HMENU menu) {
  EnableMenuItem(menu, 0x10E0, MF_BYCOMMAND | (XSelectionAvailable() ? MF_ENABLED : MF_GRAYED));
  EnableMenuItem(menu, 0x10F0, MF_BYCOMMAND | (CanPasteToX() > 0 ? MF_ENABLED : MF_GRAYED));
}

bool ClipboardBridgeEvent(const WireEvent* event) {
  // The mask drops the top bit, which marks events sent by another client through SendEvent: 0x9F
  // becomes 0x1F, a SelectionNotify.
  switch (event->bytes[0] & 0x7F) {
    case kSelectionClear:
      OnSelectionClear(event);
      return true;
    case kSelectionNotify:
      OnSelectionNotify(event);
      return true;
    case kSelectionRequest:
      OnSelectionRequest(event);
      return true;
    case kPropertyNotify:
      // A requestor deleting the property shows it has read the pixmap id, which starts that
      // export's expiry time. The event is only watched, so the result stays false.
      if (event->bytes[16] == kPropertyDeleted) TouchExportedPixmap(LoadCard32(event->bytes + 4), LoadCard32(event->bytes + 8));
      return false;
    default:
      return false;
  }
}
