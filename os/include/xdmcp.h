// The XDMCP display side as the rest of the operating-system layer calls it.
#pragma once
#include <cstdint>

extern uint16_t XdmcpPort;  // default 177

void InitXdmcp();
void CloseXdmcp();
void ResetXdmcp();
void NoteXdmcpSessionClient(int socket);
void XdmcpClientClosed(int socket);

// Settings from the command line and the control panel.
void SetXdmcpManagerName(int argumentCount, char** arguments, int index);
void SetXdmcpQueryHost(const char* host);
void SetXdmcpIndirectHost(const char* host);
void SetXdmcpBroadcast();
void DisableXdmcp();
void SetXdmcpOneSession(bool flag);
void SetXdmcpSelectFirst(bool flag);
void SetXdmcpRetransmitBase(int seconds);
void SetXdmcpDisplayClass(const char* text, int length);
void SetXdmcpDisplayId(const char* text, int length);
void SetXdmcpKey(const char* text, int length);
