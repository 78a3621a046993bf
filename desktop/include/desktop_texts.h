// String-table ids of the desktop layer's texts (resources/strings.txt).
#pragma once

// Names string-table entries by number; every value stays below 0x10000, the bound under which the
// message box functions take their text argument as an id instead of a pointer, so a new id must
// too.
enum : unsigned {
  kTextServerTitle = 340,
  kTextRootWindowTitle = 341,
  kTextLowerCommand = 346,
  kTextControlPanelItem = 407,
  kTextHelpPopup = 410,
  kTextClientsPopup = 412,
  kTextRestartItem = 415,
  kTextDiagnosticsNote = 529,
  kTextBeingConfigured = 1610,
  kTextEndsXSession = 1700,
  kTextMayTerminateClient = 1705,
  kTextInsufficientMemory = 2900,
  kTextCannotLoadKeyMap = 4015,
  kTextRootClass = 8292,
  kTextFrameClass = 8492,
  kTextControlClass = 8522,
  kTextIniFile = 8534,
  kKeyOldAppName = 10292,
  kKeyServerRestart = 10582,
  kKeyHelpFile = 11192,
};
