// The XDMCP display side: queries a display manager (directly, by broadcast or through another host),
// requests and manages a session, keeps it alive, and ends or resets the server when the session ends.
#pragma once
#include <cstdint>

enum XdmcpStateValue : int {
  kXdmQuery = 0,
  kXdmBroadcast = 1,
  kXdmIndirect = 2,
  kXdmCollectQuery = 3,
  kXdmCollectBroadcast = 4,
  kXdmCollectIndirect = 5,
  kXdmStartConnection = 6,
  kXdmAwaitRequestResponse = 7,
  kXdmAwaitManageResponse = 8,
  kXdmManage = 9,
  kXdmRunSession = 10,
  kXdmOff = 11,
  kXdmAwaitUserInput = 12,
  kXdmKeepAlive = 13,
  kXdmAwaitAliveResponse = 14,
};

extern uint16_t XdmcpPort;  // default 177
extern int XdmcpState;
extern int XdmcpFirstState;
extern int XdmcpRetries;
extern uint32_t XdmcpTimerDue;  // MillisecondClock time of the next retransmission or keepalive; 0 none
extern uint32_t KeepaliveDormancy;  // seconds
extern int XdmcpSocket;
extern uint32_t XdmcpSessionId;
// When the user last gave input (a device event's clock); the wait compares it with its value at the start.
extern uint32_t (*XdmcpInputTime)();

void InitXdmcp();
void CloseXdmcp();
void ResetXdmcp();
void NoteXdmcpSessionClient(int socket);
void XdmcpClientClosed(int socket);
// Addresses offered to the manager for connections to this display. Once the special host's addresses
// (special) are known, only they are offered: the settings name that host for this purpose.
void AddXdmcpConnectionAddress(int type, const uint8_t* address, int length, bool special = false);
void AddBroadcastAddress(const uint8_t address[4]);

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

// The block and wakeup handlers that the wait for work runs.
void XdmcpBeforeWait(void* data, struct WaitTimeout* timeout, uint32_t* readMask);
void XdmcpAfterWait(void* data, int result, uint32_t* readMask);

// The chooser: the willing managers collected, one after the other (false after the last), and the
// connection to the one the user picked. The dialog that shows them is installed by the control panel; with
// none the display keeps collecting.
bool NextWillingManager(char* hostName, int* hostLength, char* status, int* statusLength);
void ResetWillingManagerWalk();
bool ChooseWillingManager(int index);
bool RunManagerChooser();
extern bool (*ManagerChooserDialog)();
