// The description of the server and the display written to the log at every screen set-up.
#pragma once

void LogServerDiagnostics();
// Forgets that the full dump was written (tests: every run of the server starts with it unwritten).
void ResetDiagnosticsForTests();
