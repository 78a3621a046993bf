// The comms layer as the operating-system layer reaches it: one table of its entry points. The Windows
// build binds VED32 by name when the table is first needed; when the library or one of its calls is
// missing, the table of an absent comms layer stands in, whose transports all answer "not loaded". The host
// build has no comms layer: it starts with the absent table and tests install scripted ones.
#pragma once
#include "comms.h"

#define QUILLON_COMMS_ENTRY_POINTS(X)                                                                      \
  X(nl_initialise) X(nl_terminate) X(nl_GetConfiguration) X(nl_socket) X(nl_setsockopt) X(nl_bind)        \
  X(nl_listen) X(nl_connect) X(nl_accept) X(nl_socketioctl) X(nl_select) X(nl_readsocket)                 \
  X(nl_writesocket) X(nl_writesocketv) X(nl_closesocket) X(nl_recvfrom) X(nl_sendto) X(nl_getpeername)    \
  X(nl_gethostbyname) X(nl_gethostbynameandproto) X(nl_gethostbyaddr) X(nl_gethostnamebyproto)            \
  X(nl_sethostentbyproto) X(nl_gethostentbyproto) X(nl_endhostentbyproto) X(nl_htons) X(nl_htonl)

struct CommsEntryPoints {
#define QUILLON_COMMS_FIELD(name) decltype(&::name) name;
  QUILLON_COMMS_ENTRY_POINTS(QUILLON_COMMS_FIELD)
#undef QUILLON_COMMS_FIELD
};

// The table in force, bound on first use.
const CommsEntryPoints& Comms();
// Installs a table (null: the build's own) and returns the previous one, null when none was bound yet.
const CommsEntryPoints* SetCommsEntryPoints(const CommsEntryPoints* table);

// No comms layer: every transport answers "not loaded", no protocol is configured, nothing is ready.
extern const CommsEntryPoints kAbsentCommsLayer;
// The build's own binding (os/win32_comms_binding.cpp, os/host_comms_binding.cpp).
const CommsEntryPoints* BindCommsLayer();

// Windows builds: the entry point of the given name in a loaded comms DLL (its module handle), or null.
using CommsEntryLookup = void* (*)(void* module, const char* name);
// Loads the DLL once and binds every entry point through the lookup; the absent table when any is missing.
const CommsEntryPoints* BindCommsLibrary(const char* fileName, CommsEntryLookup lookUp);
