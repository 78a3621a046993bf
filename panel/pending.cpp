// The dialogs the server opens outside the control panel, until the control panel lands.
#include "config_dialog.h"

#include "log.h"

// The drawing benchmark page is not built yet: the "-optimize" run ends at once.
void RunConfigurationDialog(int) {}

// No HINTS dialog yet: the hint goes to the log so that it is not lost.
void ShowHintsDialog(int error, int major, unsigned helpContext) {
  WriteLog("Protocol error hint: error %d, request %d, help context %u\n", error, major, helpContext);
}
