// The message pumps of the desktop shell, as the engine calls them, and the window procedures' helpers.
#pragma once
#include <cstdint>

// Drains the Windows input queue, turning keyboard and mouse messages into X device events.
void ProcessWindowsInput();
// Pumps pending Windows messages: 2 when the session ends, 1 when user input waits (left queued), 0 else.
int PumpWindowsMessages();
// Empties the Windows message queue at the end of a generation.
void DrainMessageQueue();

// 3 for WM_QUIT (its wParam becomes ExitCode), 1 when a message was handled, 0 (2 while quitting) when none.
int DispatchOneMessage();
void DispatchUserMessages();
