// Windows messages posted later through the deferred-call queue, from places where a direct PostMessage
// would re-enter the window procedures; and the registry of open modeless dialogs.
#pragma once
#include <windows.h>

#include <cstdint>

struct PostedMessage {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// 1 when queued; 0 when no record could be had (logged, the message is lost).
int MyPostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The deferred call behind MyPostMessage: posts, logs a failure, frees the record.
BOOL PostDeferredMessage(PostedMessage* record);
// Cancels the messages queued for a window; returns how many.
int CancelPostedMessages(HWND window);

constexpr int kDialogRegistrySlots = 32;
struct DialogRegistryRecord {
  struct Slot {
    HWND dialog;
    uintptr_t helpContext;
  } slots[kDialogRegistrySlots];
  int used;
};
extern DialogRegistryRecord DialogRegistry;
// 0, or -1 when every slot is taken.
int RegisterModelessDialog(HWND dialog, uintptr_t helpContext);
// 0, or -1 when the dialog is not registered.
int UnregisterModelessDialog(HWND dialog);
uintptr_t FindDialogHelpContext(HWND dialog);
// Offers a message to the registered dialogs in slot order; true when one took it.
bool OfferToModelessDialogs(MSG* message);
