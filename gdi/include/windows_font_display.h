// The display's Windows fonts for the "Microsoft Windows Fonts" element, and the receiver of their settings.
#pragma once

// Hands the font system the display's font services and installs the FontsOptions / MinFontSize /
// MaxFontSize receiver; before the settings are applied.
void InstallWindowsFonts();
