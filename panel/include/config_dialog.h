// The control panel and its configuration dialogs as the rest of the server calls them.
#pragma once
#include <cstdint>
#include <string>

// Opens the control panel (or brings the open one to the front); modal in a "-config" run.
void OpenControlPanel(uint32_t shellFlags);
// Runs the configuration page of the given template (page number << 8), owned by the panel or the active
// window.
void RunConfigurationDialog(int templateId);
// The protocol-error HINTS dialog: names the error and the request and offers the help topic.
void ShowHintsDialog(int error, int major, unsigned helpContext);
// The default XDMCP display class: the display-id prefix and the visual class name, at most 31 characters.
std::string XdmcpDisplayClass(int visualClass);
// Takes over the changed settings that the Windows side applies while the server runs.
void InstallPanelSettingsReceivers();
