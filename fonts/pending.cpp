// The font system as the engine calls it, until font path elements and font opening land: no path
// element exists, so nothing is opened and nothing is held per client.
#include "font_system.h"

void InitFontSystem() {}
void ShutdownFontSystem() {}
int SetFontPathFromString(const char*) { return 85; }
// With no font path there is no font to open; the engine keeps DefaultTextFont null until fonts land.
bool OpenServerDefaultFont(const char*) { return true; }
void ResetFontPrivateSlots() {}
void ForgetClientFonts(ClientRecord*) {}
int ReleaseFont(void*, uint32_t) { return 0; }
