// Host access control: the allowed hosts, the server's own ("self") addresses, and the rules that admit a
// connecting client by the address of its host.
#pragma once
#include <cstdint>

struct ClientRecord;

// Host families of the X protocol, and the one used inside the server for a connection with no address.
enum : int { kFamilyInternet = 0, kFamilyDecnet = 1, kFamilyChaos = 2, kFamilySpx = 100, kFamilyLocal = 256 };

struct HostEntry {
  uint16_t family;
  uint16_t length;
  uint8_t* address;  // stored with the entry
  HostEntry* next;
};

extern HostEntry* AllowedHosts;  // newest first
extern HostEntry* SelfAddresses;
extern int HostAccessControl;
extern int LocalHostAllowed;
extern int XdmcpDecidesAccess;
// Every client counts as local for host-list and access-control changes (option "-ac").
extern int AllClientsLocal;
// The SpecialHost setting: a host whose addresses count as the server's own.
extern char SpecialHost[32];
// The hosts file (INI key Hosts): one host name per line.
extern char HostsFileName[260];

// A comms address as a host family (-1 when it has none), its address bytes and their length.
int ConvertPeerAddress(const uint8_t* commsAddress, int* length, const uint8_t** address);

void AddSelfAddress(int protocol, const char* hostName);
void AddPeerAsSelfAddress(const uint8_t* commsAddress, int length);
void AddSpecialHostAddresses();
void RebuildSelfAddresses();
void AllowSelfAddresses();
void AllowLocalHost();
void LetXdmcpDecideAccess();
void ClearAccessModes();
void ReadHostsFile();
bool AddAllowedHost(int family, const uint8_t* address, int length);
bool ResolveHostName(const char* name, uint8_t* address, int* length, int* family);
bool AllowHostByName(const char* name);
void ClearAllowedHosts();
bool IsLocalConnection(ClientRecord* client);
bool IsHostRefused(const void* commsAddress, int length);
int HostAddressLengthValid(int family, const uint8_t* address, int length);
void SetHostAccessControl(int value);

// The X requests' side: ChangeHosts, ListHosts and SetAccessControl. Each answers an X error code and leaves
// the offending value in the client's error value.
int InsertHostForClient(ClientRecord* client, int family, int length, const uint8_t* address);
int DeleteHostForClient(ClientRecord* client, int family, int length, const uint8_t* address);
// The ListHosts body, newest first: {family, unused, address length (16 bits), address padded to 4}. The
// data (null when count is 0) is the caller's to free with Xdealloc; length is in bytes.
int GetAllowedHostList(uint8_t** data, int* count, int* length, int* enabled);
int ApplyAccessControlRequest(ClientRecord* client, int value);

// For the host page of the control panel: the names of the allowed hosts, and the hosts file's writing.
using AllowedHostCallback = void (*)(const char* hostName, void* data);
int EnumerateAllowedHostNames(AllowedHostCallback callback, void* data);
void* OpenHostsFileForWrite(const char* name);
void WriteHostsFileLine(const char* name, void* file);
void CloseHostsFile(void* file);
