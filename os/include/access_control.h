// Host access control as connection acceptance and the settings call it.
#pragma once
#include <cstdint>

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
