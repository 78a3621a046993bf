/*
 * Sends window messages by way of the deferred-call queue, where they can still be cancelled by
 * window, and keeps the table of modeless dialogs that get first refusal of messages taken from
 * the Windows queue. MyPostMessage wraps a message in a heap record, and PostDeferredMessage later
 * hands it to Windows.
 */
#include "posted_messages.h"

#include "deferred_calls.h"
#include "heap.h"
#include "log.h"

namespace {

void PostDeferredCall(void* argument) { PostDeferredMessage(static_cast<PostedMessage*>(argument)); }

bool IsPostedMessageFor(void* argument, HWND window) {
  return static_cast<PostedMessage*>(argument)->window == window;
}

}  // namespace

int MyPostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* record = static_cast<PostedMessage*>(Xalloc(sizeof(PostedMessage)));
  if (!record) {
    WriteLog("MyPostMessage fails (Xalloc size %x)\n", static_cast<unsigned>(sizeof(PostedMessage)));
    return 0;
  }
  *record = PostedMessage{window, message, wParam, lParam};
  // The record now belongs to the deferred call, so it must not be touched here again.
  ScheduleOwningDeferredCall(0, 0, PostDeferredCall, record, Xdealloc);
  return 1;
}

// Frees the record whether or not Windows accepted the message.
BOOL PostDeferredMessage(PostedMessage* record) {
  BOOL posted = PostMessageA(record->window, record->message, record->wParam, record->lParam);
  if (!posted) {
    WriteLog("PostMessage fails (hWnd %x, msg %x, wp %x, lp %lx )\n",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(record->window)), record->message,
             static_cast<unsigned>(record->wParam), static_cast<long>(record->lParam));
  }
  Xdealloc(record);
  return posted;
}

// The queue does not know the record's layout: it hands each candidate back here to be tested.
int CancelPostedMessages(HWND window) {
  return CancelDeferredCallsWhere(
      0, PostDeferredCall,
      [](void* argument, void* context) { return IsPostedMessageFor(argument, static_cast<HWND>(context)); },
      window);
}

DialogRegistryRecord DialogRegistry;

// Takes the first empty slot and returns -1 when the table is full. A null dialog marks a slot as
// empty.
int RegisterModelessDialog(HWND dialog, uintptr_t helpContext) {
  for (auto& slot : DialogRegistry.slots) {
    if (slot.dialog) continue;
    slot.dialog = dialog;
    slot.helpContext = helpContext;
    ++DialogRegistry.used;
    return 0;
  }
  return -1;
}

int UnregisterModelessDialog(HWND dialog) {
  for (auto& slot : DialogRegistry.slots) {
    // A null handle must not match, or an empty slot would be cleared again and the count would
    // fall below the real number.
    if (!dialog || slot.dialog != dialog) continue;
    slot = {};
    --DialogRegistry.used;
    return 0;
  }
  return -1;
}

uintptr_t FindDialogHelpContext(HWND dialog) {
  for (const auto& slot : DialogRegistry.slots)
    if (dialog && slot.dialog == dialog) return slot.helpContext;
  return 0;
}

// True means a dialog has already processed the message, so the caller must not dispatch it again.
bool OfferToModelessDialogs(MSG* message) {
  if (DialogRegistry.used == 0) return false;
  for (const auto& slot : DialogRegistry.slots)
    if (slot.dialog && IsDialogMessageA(slot.dialog, message)) return true;
  return false;
}
