// The Windows side of the message pumps: the lookahead, deferred posts and the server's window procedures.
#pragma once
#include <windows.h>

#include "message_pump.h"

// PeekMessage with a one-message lookahead: a message peeked without PM_REMOVE is held and returned first.
bool PeekWithLookahead(MSG* message, HWND window, UINT flags);
int PostUserMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void DestroyServerWindow(HWND window);
// The guard every server window procedure calls first while the comms layer is inside a call.
bool DeferCommsBusyMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

extern int InputCountdown;
extern int WmUserInFlight;
extern bool InModalLoop;
extern HWND ModalLoopWindow;
extern int PaintNesting;
extern int CommsCallDepth;

LRESULT CALLBACK WTYWNDPROC(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK WTYSUBWNDPROC(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK WTYCONTROLPROC(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
