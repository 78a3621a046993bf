// The request handlers of input: devices, focus, the pointer and grabs.
#pragma once
#include "client.h"

// Declares the request handlers for key and button mappings, device controls, focus, pointer
// position and grabs. InstallInputRequestHandlers works on the caller's handler table. Each
// handler receives just the client record.
void InstallInputRequestHandlers(RequestHandler* table);

int HandleSetModifierMapping(ClientRecord* client);
int HandleGetModifierMapping(ClientRecord* client);
int HandleChangeKeyboardMapping(ClientRecord* client);
int HandleGetKeyboardMapping(ClientRecord* client);
int HandleSetPointerMapping(ClientRecord* client);
int HandleGetPointerMapping(ClientRecord* client);
int HandleChangeKeyboardControl(ClientRecord* client);
int HandleGetKeyboardControl(ClientRecord* client);
int HandleBell(ClientRecord* client);
int HandleChangePointerControl(ClientRecord* client);
int HandleGetPointerControl(ClientRecord* client);
int HandleGetMotionEvents(ClientRecord* client);
int HandleQueryKeymap(ClientRecord* client);
// By the protocol's Bell rule, percent (-100 to 100) shifts the base instead of replacing it: base
// 50 with percent 50 gives 50 - 25 + 50 = 75, and with percent -50 gives 25.
int BellVolume(int base, int percent);

int HandleSetInputFocus(ClientRecord* client);
int HandleGetInputFocus(ClientRecord* client);
int HandleQueryPointer(ClientRecord* client);
int HandleWarpPointer(ClientRecord* client);

// By the protocol, a refused grab is reported as a status in the reply, not as an error.
int HandleGrabPointer(ClientRecord* client);
int HandleUngrabPointer(ClientRecord* client);
int HandleGrabButton(ClientRecord* client);
int HandleUngrabButton(ClientRecord* client);
int HandleChangeActivePointerGrab(ClientRecord* client);
int HandleGrabKeyboard(ClientRecord* client);
int HandleUngrabKeyboard(ClientRecord* client);
int HandleGrabKey(ClientRecord* client);
int HandleUngrabKey(ClientRecord* client);
int HandleAllowEvents(ClientRecord* client);
