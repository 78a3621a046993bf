// The configuration dialogs as the server calls them outside the control panel.
#pragma once

// Runs the configuration dialog on the page of the given template, owned by the active window.
void RunConfigurationDialog(int templateId);
// The protocol-error HINTS dialog: names the error and the request and offers the help topic.
void ShowHintsDialog(int error, int major, unsigned helpContext);
