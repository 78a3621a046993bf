// One thread serves both Windows and X. The pump leaves user input in the queue (through a one-message
// lookahead) so that the dispatch loop, not the wait for work, turns it into X events.
#include "window_procedures.h"

#include "connection.h"
#include "dc_record.h"
#include "pending_services.h"
#include "pointer_input.h"
#include "posted_messages.h"
#include "shell.h"

int InputCountdown = 0;
int WmUserInFlight = 0;
bool InModalLoop = false;
HWND ModalLoopWindow = nullptr;
int PaintNesting = 0;

namespace {

struct Lookahead {
  bool held;
  MSG message;
} lookahead;

constexpr int kInputCountdownStart = 5;

bool IsUserInput(UINT message) {
  switch (message) {
    case WM_CLOSE:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
      return true;
    default:
      return message >= WM_LBUTTONDOWN && message <= WM_MBUTTONDBLCLK;
  }
}

// The queue's status tells an empty queue without a peek: under Wine a peek that finds nothing gives the
// processor away whatever its flags, and on a busy machine the client just woken by our reply can then keep
// it for a whole time slice between two batches of requests. The status call turns waiting display events
// into messages as a peek does.
bool QueueMayHoldMessages() {
  return lookahead.held || HIWORD(GetQueueStatus(QS_ALLINPUT | QS_ALLPOSTMESSAGE)) != 0;
}

}  // namespace

bool PeekWithLookahead(MSG* message, HWND window, UINT flags) {
  if (lookahead.held) {
    *message = lookahead.message;
    if (flags & PM_REMOVE) lookahead.held = false;
    return true;
  }
  if (!PeekMessageA(message, window, 0, 0, flags | PM_REMOVE)) return false;
  if (!(flags & PM_REMOVE)) lookahead = Lookahead{true, *message};
  return true;
}

int PumpWindowsMessages() {
  ServerRunning = true;
  sysForgetWindowsAbove();
  if (ShellQuitting) return 2;
  if (HeldPressIsDue()) return 1;
  MSG message;
  while (QueueMayHoldMessages() && PeekWithLookahead(&message, nullptr, PM_NOREMOVE | PM_NOYIELD)) {
    if (IsUserInput(message.message) || message.message == WM_MOUSEMOVE) {
      // The 1-second tick's synthetic motion does not count as the user's.
      if (!(message.message == WM_MOUSEMOVE && message.wParam == 0xFFFF)) InputCountdown = kInputCountdownStart;
      DispatchUserMessages();
      return 1;
    }
    if (DispatchOneMessage() == 3) return 2;
  }
  // The queue was just found empty, WM_USER messages included: only a wait can have let new ones in.
  if (InputCountdown == 0) {
    WaitMessage();
    DispatchUserMessages();
  }
  return 0;
}

int DispatchOneMessage() {
  SendHeldPressIfDue();
  MSG message;
  if (!PeekWithLookahead(&message, nullptr, PM_REMOVE)) return ShellQuitting ? 2 : 0;
  if (message.message == WM_QUIT) {
    ExitCode = static_cast<int>(message.wParam);
    return 3;
  }
  if (OfferToModelessDialogs(&message)) return 1;
  DispatchMessageA(&message);
  return 1;
}

void DrainMessageQueue() {
  while (DispatchOneMessage() == 1) {
  }
  DispatchUserMessages();
}

void DispatchUserMessages() {
  // A held lookahead WM_USER must keep its place: it is dispatched with the queue's turn, not here.
  MSG message;
  while (PeekMessageA(&message, nullptr, WM_USER, WM_USER, PM_NOYIELD | PM_REMOVE)) {
    if (OfferToModelessDialogs(&message)) continue;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

void ProcessWindowsInput() {
  DrainMessageQueue();
  WindowsInputPending = 0;
}

int PostUserMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  int queued = MyPostMessage(window, message, wParam, lParam);
  if (queued && message == WM_USER) ++WmUserInFlight;
  return queued;
}

void DestroyServerWindow(HWND window) {
  if (!window) return;
  if (lookahead.held && lookahead.message.hwnd == window) lookahead.held = false;
  DropHeldPressOf(window);
  CancelPostedMessages(window);
  RemoveSystemMenuItems(window);
  DestroyWindow(window);
  if (ModalLoopWindow == window) ModalLoopWindow = nullptr;
}

bool DeferCommsBusyMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (CommsCallDepth == 0) return false;
  switch (message) {
    case WM_CREATE:
    case WM_QUERYDRAGICON:
      return false;
    case WM_CLOSE:
      *result = 0;
      return true;
    case WM_DESTROY:
    case WM_MOVE:
    case WM_SIZE:
    case WM_SHOWWINDOW:
    case WM_WINDOWPOSCHANGED:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_SYSCHAR:
    case WM_SYSCOMMAND:
    case WM_USER:
      break;
    default:
      bool ours = (message >= WM_LBUTTONDOWN && message <= WM_MBUTTONDBLCLK) ||
                  (QuillonMessageId && message == QuillonMessageId) || (DesktopMessageId && message == DesktopMessageId);
      if (!ours) {
        *result = DefWindowProcA(window, message, wParam, lParam);
        return true;
      }
  }
  MyPostMessage(window, message, wParam, lParam);
  *result = 0;
  return true;
}
