// The 16-bit configuration binds the comms layer VEZUDUZ by ordinal at run time, as the 32-bit server binds
// VED32 by name; a missing library or ordinal shows as a transport that is not loaded.
#include <windows.h>

#include <cstring>

#include "comms_binding.h"

namespace {

struct EntryOrdinal {
  const char* name;
  int ordinal;
};

const EntryOrdinal kOrdinals[] = {
    {"nl_initialise", 35},     {"nl_terminate", 36},         {"nl_GetConfiguration", 41},
    {"nl_socket", 2},          {"nl_setsockopt", 12},        {"nl_bind", 5},
    {"nl_listen", 4},          {"nl_connect", 26},           {"nl_accept", 3},
    {"nl_socketioctl", 11},    {"nl_select", 9},             {"nl_readsocket", 6},
    {"nl_writesocket", 7},     {"nl_writesocketv", 8},       {"nl_closesocket", 10},
    {"nl_recvfrom", 24},       {"nl_sendto", 25},            {"nl_getpeername", 13},
    {"nl_gethostbyname", 27},  {"nl_gethostbynameandproto", 101}, {"nl_gethostbyaddr", 29},
    {"nl_gethostnamebyproto", 105}, {"nl_sethostentbyproto", 44}, {"nl_gethostentbyproto", 45},
    {"nl_endhostentbyproto", 46},   {"nl_htons", 15},        {"nl_htonl", 14},
};

void* LookUpByOrdinal(void* module, const char* name) {
  for (const EntryOrdinal& entry : kOrdinals) {
    if (std::strcmp(entry.name, name) == 0)
      return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), MAKEINTRESOURCEA(entry.ordinal)));
  }
  return nullptr;
}

}  // namespace

const CommsEntryPoints* BindCommsLayer() { return BindCommsLibrary("VEZUDUZ.dll", LookUpByOrdinal); }
