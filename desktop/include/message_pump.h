// The message pumps of the desktop shell, as the engine calls them.
#pragma once

// Drains the Windows input queue, turning keyboard and mouse messages into X device events.
void ProcessWindowsInput();
// Pumps pending Windows messages; non-zero when user input waits or the server is quitting.
int PumpWindowsMessages();
// Empties the Windows message queue at the end of a generation.
void DrainMessageQueue();
