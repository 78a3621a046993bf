/*
 * Shows the server's message boxes and turns the answers into results for callers. Box resolves
 * the text and title and calls the replaceable boxFunction. ShowMessage wraps it for boxes without
 * an owner: it disables the server's own windows and clears ServerRunning while the box is up,
 * then undoes both. The question and error helpers build on ShowMessage, and the last two repeat
 * their box until the user picks an answer that lets the program go on.
 */
#include "message_boxes.h"

#include "heap.h"
#include "host_window_ops.h"
#include "ini.h"
#include "log.h"
#include "shell.h"
#include "desktop_texts.h"
#include "window_utilities.h"

namespace {

int CallMessageBoxA(HWND owner, const char* text, const char* title, UINT style) {
  return MessageBoxA(owner, text, title, style);
}

MessageBoxFunction boxFunction = CallMessageBoxA;

// Accepts either a string or a text id carried in the pointer value. A loaded text lives inside
// this object and text points into it, so the object must outlive the box and must not be copied.
struct BoxText {
  char loaded[257];
  const char* text;
  explicit BoxText(const char* given) : text(given) {
    if (!IsTextId(given)) return;
    loaded[0] = '\0';
    MyLoadString(static_cast<unsigned>(reinterpret_cast<uintptr_t>(given)), loaded, sizeof loaded);
    text = loaded;
  }
};

// The owner's caption, or the server title when it has none.
void BoxTitle(HWND owner, char* title, int size) {
  if (owner && GetWindowTextA(owner, title, size) > 0) return;
  if (MyLoadString(kTextServerTitle, title, size) == 0) lstrcpynA(title, ServerTitle, size);
}

int Box(HWND owner, const char* text, UINT style) {
  BoxText body(text);
  char title[64];
  BoxTitle(owner, title, sizeof title);
  return boxFunction(owner, body.text, title, style);
}

}  // namespace

// Null brings back the plain Windows box; the returned function lets a caller restore the earlier
// one.
MessageBoxFunction SetMessageBoxFunction(MessageBoxFunction function) {
  MessageBoxFunction previous = boxFunction;
  boxFunction = function ? function : CallMessageBoxA;
  return previous;
}

// With an owner this is just the box. Without one, the active top window becomes the owner if it
// belongs to this server.
int ShowMessage(HWND owner, const char* text, UINT style) {
  if (owner) return Box(owner, text, style);
  HWND active = GetActiveTopWindow();
  HWND boxOwner = IsServerWindow(active) ? active : nullptr;
  // The old value is put back rather than true, so a box shown before start-up or inside another
  // box leaves ServerRunning false.
  bool wasRunning = ServerRunning;
  ServerRunning = false;  // paints of host windows are only collected while the box is up
  EnableOwnWindows(false);
  int answer = Box(boxOwner, text, style);
  EnableOwnWindows(true);
  ServerRunning = wasRunning;
  // Runs after ServerRunning is restored, to deliver the paints collected meanwhile.
  if (wasRunning) FlushHostExposures();
  return answer;
}

// Goes straight to Box, so even without an owner the server's windows stay enabled and
// ServerRunning is unchanged.
int WarningBox(HWND owner, const char* text) { return Box(owner, text, MB_SYSTEMMODAL | MB_ICONWARNING); }

bool AskYesNo(HWND owner, const char* text) { return ShowMessage(owner, text, MB_ICONQUESTION | MB_YESNO) == IDYES; }

UINT AskOkCancelStyle(HWND owner, bool sixteenBit) {
  UINT style = MB_ICONWARNING | MB_OKCANCEL;
  if (!owner) return style | MB_SYSTEMMODAL;
  // Win32 has no system-modal window; its system-modal boxes are topmost windows, so a topmost owner is
  // the nearest thing to one, and the box then stays above it as system modal and topmost.
  bool ownerSystemModal = (GetWindowLongA(owner, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
  // A topmost owner in a 16-bit build adds both flags; a 32-bit build or an ordinary owner keeps
  // the plain warning style.
  if (sixteenBit && ownerSystemModal) style |= MB_SYSTEMMODAL | MB_TOPMOST;
  return style;
}

bool AskOkCancel(HWND owner, const char* text) {
  return ShowMessage(owner, text, AskOkCancelStyle(owner, IsSixteenBitBuild())) == IDOK;
}

int InformationBox(HWND owner, const char* text) { return ShowMessage(owner, text, MB_ICONINFORMATION); }

int SystemWarningBox(HWND owner, const char* text) {
  return ShowMessage(owner, text, MB_SYSTEMMODAL | MB_ICONWARNING);
}

// Returns only on Retry. Cancel asks whether to end the session, and declining shows the first box
// again.
void RetryOrEndSession(HWND owner, const char* text) {
  while (ShowMessage(owner, text, MB_ICONERROR | MB_RETRYCANCEL) != IDRETRY) {
    if (AskOkCancel(owner, TextById(kTextEndsXSession))) EmergencyShutdown();
  }
}

// Returns 1 for Retry and 0 for Ignore; any other answer leads to the question about ending the
// session, and declining it repeats the box.
int AbortRetryIgnoreOrEnd(HWND owner, const char* text) {
  for (;;) {
    int answer = ShowMessage(owner, text, MB_ICONERROR | MB_ABORTRETRYIGNORE);
    if (answer == IDRETRY) return 1;
    if (answer == IDIGNORE) return 0;
    if (AskOkCancel(owner, TextById(kTextEndsXSession))) EmergencyShutdown();
  }
}
