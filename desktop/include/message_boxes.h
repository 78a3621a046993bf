// The one family of message boxes through which the server talks to the user. Every text may be a
// string-table id (a value below 0x10000, see TextById) or a text.
#pragma once
#include <windows.h>

// A box without an owner suspends X painting (paints are only collected) and disables the server's windows
// while it is open; their exposures go to X afterwards. Returns MessageBox's answer.
int ShowMessage(HWND owner, const char* text, UINT style);
// System-modal warning, without that bookkeeping (usable before the server runs).
int WarningBox(HWND owner, const char* text);
bool AskYesNo(HWND owner, const char* text);
bool AskOkCancel(HWND owner, const char* text);
// AskOkCancel's box: system modal without an owner, and in the 16-bit configuration also when the owner is
// system modal itself (a topmost window).
UINT AskOkCancelStyle(HWND owner, bool sixteenBit);
int InformationBox(HWND owner, const char* text);
int SystemWarningBox(HWND owner, const char* text);
// Repeats until Retry; Cancel asks whether to end the X session, and OK there ends the server at once.
void RetryOrEndSession(HWND owner, const char* text);
// 1 for Retry, 0 for Ignore; Abort asks whether to end the X session (OK ends it, Cancel asks again).
int AbortRetryIgnoreOrEnd(HWND owner, const char* text);

// The box itself: tests replace it to answer without a user (null restores MessageBoxA).
using MessageBoxFunction = int (*)(HWND owner, const char* text, const char* title, UINT style);
MessageBoxFunction SetMessageBoxFunction(MessageBoxFunction function);
