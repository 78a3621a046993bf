// Windows fonts for X bitmap fonts through font files: written from the program's template for font-server
// fonts, or font modules of font directories added as they stand.
#pragma once
#include <windows.h>

#include <cstdint>

#include "font_record.h"

// The module whose "OLDEXE" resource of type "EXE" is the template; given once at start-up.
void SetResourceModule(HINSTANCE module);
const uint8_t* LockTemplateResource(HINSTANCE module, const char* name, const char* type, HGLOBAL* handle,
                                    uint32_t* length);
void ReleaseTemplateResource(HGLOBAL handle);

// Writes the font's file to the temporary directory and installs it: FontOk, the installation's failure,
// or 0 when no file was made. Nothing stays on disk unless the font was installed.
int BuildFontResourceFile(FontRecord* font);
// Reads the face name from the module's "FNAME" resource, adds the file to Windows and creates the font
// handle; FontOk or FontAllocFailed (the font then stands as it was).
FontStatus InstallFontResourceFile(const uint8_t* module, uint32_t size, FontRecord* font, const char* fileName);
// The font handle of the installed face: 0, or -1 when Windows gives another face.
int CreateInstalledWinFont(FontRecord* font);
HFONT CreateWinFontByFace(int height, bool fixedPitch, const char* face);
// Put in front of the font's own unload method while it is installed.
void UnloadInstalledWinFont(FontRecord* font);

// Hands the font system these services.
void InstallFontResourceFiles();
