// Host access control as connection acceptance and the settings call it.
#pragma once
#include <cstdint>

struct ClientRecord;

// Every client counts as local for host-list and access-control changes (option "-ac").
extern int AllClientsLocal;

void AddSelfAddress(int protocol, const char* hostName);
void AddSpecialHostAddresses();
void ReadHostsFile();
bool IsHostRefused(const void* commsAddress, int length);
void LetXdmcpDecideAccess();
void SetHostAccessControl(int value);
// The SpecialHost setting: a host whose addresses count as the server's own.
extern char SpecialHost[32];
// The hosts file (INI key Hosts).
extern char HostsFileName[260];

// The X requests' side: ChangeHosts, ListHosts and SetAccessControl. Each answers an X error code and leaves
// the offending value in the client's error value.
int InsertHostForClient(ClientRecord* client, int family, int length, const uint8_t* address);
int DeleteHostForClient(ClientRecord* client, int family, int length, const uint8_t* address);
// The ListHosts body, newest first: {family, unused, address length (16 bits), address padded to 4}. The
// data (null when count is 0) is the caller's to free with Xdealloc; length is in bytes.
int GetAllowedHostList(uint8_t** data, int* count, int* length, int* enabled);
int ApplyAccessControlRequest(ClientRecord* client, int value);
