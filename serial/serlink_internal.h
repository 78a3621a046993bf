// Shared inside serlink: the library's instances, the comms layer's calls it uses, and its texts.
#pragma once
#include <windows.h>

#include "serlink.h"

namespace serlink {

extern HINSTANCE OwnInstance;
// The language resource library when one was loaded, else the own instance.
extern HINSTANCE ResourceInstance;

// The comms layer's configuration and message calls, bound by ordinal from the comms layer in the process
// (VEZUDUZ, or VED32, which carries the same ordinals); null when neither is there.
struct CommsCalls {
  CommsNode(COMMSAPI* ConfigPath)(const char*, int*);
  CommsNode(COMMSAPI* ConfigChild)(CommsNode, const char*, int, int*);
  const char*(COMMSAPI* ConfigString)(CommsNode, int*);
  int32_t(COMMSAPI* ConfigInteger)(CommsNode, int*);
  CommsNode(COMMSAPI* ConfigSetString)(CommsNode, const char*, const char*, int*);
  CommsNode(COMMSAPI* ConfigSetInteger)(CommsNode, const char*, int32_t, int*);
  int(COMMSAPI* ConfigRelease)(CommsNode, int*);
  int(COMMSAPI* CommsMessage)(void*, int, int, const char*, int, int*);
  int(COMMSAPI* CommsHelp)(void*, int, int*);
};
const CommsCalls* Comms();

// A string of the resource instance ("" when missing).
void LoadText(unsigned id, char* buffer, int size);
// Shows a string through the comms layer's message call.
void ShowText(unsigned id);

constexpr unsigned kTextOptionsTitle = 503;
constexpr unsigned kTextInvalidPort = 506;
constexpr unsigned kTextCannotOpen = 507;
constexpr unsigned kTextModuleName = 4001;
constexpr unsigned kTextDescription = 4002;
constexpr unsigned kTextVersion = 4003;

// Hands a dialog's message to CTL3D for the 3-D look; true (with the dialog procedure's result) when
// CTL3D handled it. Nothing happens without CTL3D or before Windows 3.10.
bool Ctl3dDialogMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam, INT_PTR* result);

const char* ModuleName();
// The library's start: instances, language library, module strings, debug log.
void StartLibrary(HINSTANCE instance);

}  // namespace serlink
