// Services of the desktop shell and the GDI back end that the operating-system layer calls, until those
// subsystems install their own through SetOsPlatform at start-up.
#include "pending.h"

// No deferred-call queue yet: nothing is scheduled, so no housekeeping tick runs.
void PendingScheduleDeferredCall(uint32_t, int, DeferredFunction, void*) {}
void PendingCancelDeferredCalls(int) {}
// No GDI resource cache yet: nothing to trim.
void PendingPeriodicCacheTrim() {}
// No device layer or connections yet: nothing to tear down.
void PendingEmergencyTeardown() {}

// ---- Appliers of the settings and options that the Windows-only subsystems receive: the screen size,
// middle-button chord, window-management options, clipboard, keyboard map and Vk keycodes, shell files and
// delays (desktop); colour mode, graphics mode, visual class, resolution, save-unders, fast mode, colour
// options, extensions, store-colours delay, hard planes (GDI back end); the Windows font options and
// automatic aliasing (Windows fonts); the Program Starter menu. Nothing receives them yet.

void PendingApplyShellFiles(const char*, const char*, const char*, const char*) {}
void PendingApplyHardPlanes(int) {}
void PendingApplyDesktopSettings(const ServerSettings&, bool) {}
void PendingApplyBackEndSettings(const ServerSettings&) {}
void PendingApplyWindowsFontSettings(const ServerSettings&) {}
void PendingApplyChangedSettings(const ServerSettings&, const ServerSettings&, bool) {}
void PendingRebuildProgramStarterMenu() {}
void PendingApplyDefaultVisualClass(int) {}
void PendingApplyMonitorResolution(int) {}

const SettingsReceiverTable kPendingSettingsReceivers = {
    PendingApplyShellFiles,          PendingApplyHardPlanes,          PendingApplyDesktopSettings,
    PendingApplyBackEndSettings,     PendingApplyWindowsFontSettings, PendingApplyChangedSettings,
    PendingRebuildProgramStarterMenu, PendingApplyDefaultVisualClass, PendingApplyMonitorResolution,
};

// ---- Host access control, authorization and the XDMCP display side until they land: no host list is
// kept and access control is off, no authority file is read (so no authorization is ever valid and the
// host decides), and XDMCP stays off.
#include "access_control.h"
#include "authorization.h"
#include "xdmcp.h"

int AllClientsLocal = 0;
char SpecialHost[32] = "";
char HostsFileName[260] = "";
uint16_t XdmcpPort = 177;

void AddSelfAddress(int, const char*) {}
void AddSpecialHostAddresses() {}
void ReadHostsFile() {}
bool IsHostRefused(const void*, int) { return false; }
void LetXdmcpDecideAccess() {}
void SetHostAccessControl(int) {}
// With no host list kept, no client may change it, and the list reads as empty with access control off.
int InsertHostForClient(ClientRecord*, int, int, const uint8_t*) { return 10; }
int DeleteHostForClient(ClientRecord*, int, int, const uint8_t*) { return 10; }
int GetAllowedHostList(uint8_t** data, int* count, int* length, int* enabled) {
  *data = nullptr;
  *count = *length = *enabled = 0;
  return 0;
}
int ApplyAccessControlRequest(ClientRecord*, int) { return 10; }

int ValidateAuthorization(unsigned, const char*, unsigned, const char*) { return -1; }
void SetAuthorizationFile(const char*) {}
int ReadAuthorityFile() { return 0; }
void ResetAllAuthorizations() {}

void InitXdmcp() {}
void CloseXdmcp() {}
void ResetXdmcp() {}
void NoteXdmcpSessionClient(int) {}
void XdmcpClientClosed(int) {}
void SetXdmcpManagerName(int, char**, int) {}
void SetXdmcpQueryHost(const char*) {}
void SetXdmcpIndirectHost(const char*) {}
void SetXdmcpBroadcast() {}
void DisableXdmcp() {}
void SetXdmcpOneSession(bool) {}
void SetXdmcpSelectFirst(bool) {}
void SetXdmcpRetransmitBase(int) {}
void SetXdmcpDisplayClass(const char*, int) {}
void SetXdmcpDisplayId(const char*, int) {}
void SetXdmcpKey(const char*, int) {}
